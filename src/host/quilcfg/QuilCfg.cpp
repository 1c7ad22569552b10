// The host's common configuration: keys set by the host or read from a file, with the
// environment as the fallback for the keys that a deployment sets there.
//
// File format: one "key = value" per line, blanks around key and value trimmed. A line whose first
// non-blank character is '#' is a comment, and so is the rest of a line from a '#' that follows a
// blank ("key = value   # note"); a '#' inside a value ("C:\build#2") is kept. "[section]" lines
// and lines without '=' are ignored; a later line for the same key replaces an earlier one.
#include "QuilCfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace {

struct EnvironmentKey {
    const char* key;
    const char* variable;
};

// Keys that the environment may supply when nobody set them explicitly.
constexpr EnvironmentKey kEnvironmentKeys[] = {
    {"common_trace_path", "FSCANNER_COMMON_TRACE_PATH"},
    {"trace_nested_folder_limit", "FSCANNER_TRACE_NESTED_FOLDER_LIMIT"},
};

class Store {
  public:
    void set(const std::string& key, const char* value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value == nullptr) {
            keys_.erase(key);
        } else {
            keys_[key] = value;
        }
    }

    void setAll(const std::map<std::string, std::string>& values) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : values) keys_[entry.first] = entry.second;
    }

    bool get(const std::string& key, std::string& value) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = keys_.find(key);
        if (found == keys_.end()) return false;
        value = found->second;
        return true;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        keys_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> keys_;
};

Store& store() {
    // Never destroyed, so that a module reading its configuration during exit still finds it.
    static Store* const instance = new Store;
    return *instance;
}

// A configuration file is a few lines; anything larger is no configuration file.
constexpr size_t kMaxFileBytes = size_t{1} << 20;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::string withoutComment(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

void parseLine(std::string line, std::map<std::string, std::string>& values) {
    line = trim(withoutComment(line));
    if (line.empty() || line.front() == '[') return;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    std::string key = trim(line.substr(0, equals));
    if (key.empty()) return;
    values[key] = trim(line.substr(equals + 1));
}

}  // namespace

String QuilCfg::getKey(const String& key) {
    const std::string name(static_cast<const char*>(key));
    if (name.empty()) return String();
    try {
        std::string value;
        if (store().get(name, value)) return String(value.c_str());
    } catch (...) {
        return String();  // out of memory: the key reads as unset
    }
    for (const EnvironmentKey& entry : kEnvironmentKeys) {
        if (name == entry.key) {
            const char* fromEnvironment = std::getenv(entry.variable);
            return String(fromEnvironment);
        }
    }
    return String();
}

bool QuilCfg::loadFile(const char* path) {
    if (path == nullptr) return false;
    // Only a regular file is configuration: a FIFO would block the reader and a device such as
    // /dev/zero would feed it for ever.
    std::error_code ec;
    if (std::filesystem::status(path, ec).type() != std::filesystem::file_type::regular) {
        return false;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    // The whole file is read before anything is applied: a file that fails half-way changes
    // nothing.
    bool ok = true;
    try {
        std::map<std::string, std::string> values;
        std::string line;
        bool firstLine = true;
        int c;
        size_t bytes = 0;
        while (true) {
            c = std::fgetc(file);
            // Also a file that grows while it is read.
            if (c != EOF && ++bytes > kMaxFileBytes) {
                ok = false;
                break;
            }
            if (c == EOF || c == '\n') {
                if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
                firstLine = false;
                parseLine(line, values);
                line.clear();
                if (c == EOF) break;
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        if (std::ferror(file)) ok = false;
        if (ok) store().setAll(values);
    } catch (...) {
        ok = false;
    }
    std::fclose(file);
    return ok;
}

void QuilCfg::setKey(const char* key, const char* value) {
    if (key == nullptr) return;
    try {
        store().set(key, value);
    } catch (...) {
        // Out of memory: the key keeps its previous value.
    }
}

void QuilCfg::clear() {
    store().clear();
}
