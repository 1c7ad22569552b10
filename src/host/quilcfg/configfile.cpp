// The configuration file format of the host and its modules.
#include "ConfigFile.h"

#include <fstream>

namespace configfile {

namespace {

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

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Parsed parse(const std::string& text) {
    Parsed parsed;
    std::string section;
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (int number = 1; at <= text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string raw = trim(text.substr(at, end - at));
        at = end + 1;
        if (raw.empty() || raw[0] == '#' || raw[0] == ';') continue;
        const std::string line = trim(withoutComment(raw));
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2) {
                parsed.malformed.push_back({number, "unterminated [section]"});
                continue;
            }
            section = trim(line.substr(1, line.size() - 2));
            parsed.sections.push_back({section, number});
            continue;
        }
        const size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? "" : trim(line.substr(0, equals));
        if (key.empty()) {
            parsed.malformed.push_back({number, "expected \"key = value\""});
            continue;
        }
        parsed.entries.push_back({section, key, trim(line.substr(equals + 1)), number});
    }
    return parsed;
}

ReadStatus readFile(const std::filesystem::path& path, std::string* text) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && status.type() != std::filesystem::file_type::regular) {
        return ReadStatus::NotRegular;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return ReadStatus::Unreadable;
    // One byte more than the limit tells a file that is too large, also one that grows while it
    // is read.
    std::string contents(kMaxFileBytes + 1, '\0');
    file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (file.bad()) return ReadStatus::Unreadable;
    contents.resize(static_cast<size_t>(file.gcount()));
    if (contents.size() > kMaxFileBytes) return ReadStatus::TooLarge;
    *text = std::move(contents);
    return ReadStatus::Ok;
}

bool parseBoolean(const std::string& text, bool* value) {
    static const char* const kTrue[] = {"1", "yes", "true", "on"};
    static const char* const kFalse[] = {"0", "no", "false", "off"};
    std::string folded;
    for (char c : text) folded.push_back(lower(c));
    for (const char* word : kTrue) {
        if (folded == word) {
            *value = true;
            return true;
        }
    }
    for (const char* word : kFalse) {
        if (folded == word) {
            *value = false;
            return true;
        }
    }
    return false;
}

}  // namespace configfile
