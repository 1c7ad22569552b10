// The host's common configuration: keys set by the host or read from a file, with the
// environment as the fallback for the keys that a deployment sets there.
//
// The file format is the host's one (ConfigFile.h); the keys of every section are read, and
// malformed lines are left out.
#include "QuilCfg.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "ConfigFile.h"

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
    // The whole file is read before anything is applied: a file that fails half-way changes
    // nothing.
    try {
        std::string text;
        if (configfile::readFile(path, &text) != configfile::ReadStatus::Ok) return false;
        std::map<std::string, std::string> values;
        // The common keys are one set whatever section holds them; the lines that are no key
        // are the host's to report.
        for (const configfile::Entry& entry : configfile::parse(text).entries) {
            values[entry.key] = entry.value;
        }
        store().setAll(values);
        return true;
    } catch (...) {
        return false;
    }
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
