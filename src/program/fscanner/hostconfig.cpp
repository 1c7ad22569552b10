// The host's configuration object and its file format.
#include "hostconfig.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hosttext.h"

namespace {

// A configuration file is a few lines; anything larger is no configuration file.
constexpr size_t kMaxFileBytes = size_t{1} << 20;

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string HostConfig::getValue(const char* section, const char* key, const char* def) const {
    const auto sectionIt = values_.find(section != nullptr ? section : "");
    if (sectionIt != values_.end() && key != nullptr) {
        const auto keyIt = sectionIt->second.find(key);
        if (keyIt != sectionIt->second.end()) return keyIt->second;
    }
    return def != nullptr ? def : "";
}

bool HostConfig::has(const std::string& section, const std::string& key) const {
    const auto sectionIt = values_.find(section);
    return sectionIt != values_.end() && sectionIt->second.count(key) != 0;
}

void HostConfig::set(const std::string& section, const std::string& key, const std::string& value) {
    values_[section][key] = value;
}

bool HostConfig::load(const std::string& nativePath, std::string* error) {
    // Only a regular file of a sane size is read: a FIFO would block the program and a device
    // such as /dev/zero would feed it until memory runs out.
    const std::filesystem::path path = fileSystemPath(nativePath);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && status.type() != std::filesystem::file_type::regular) {
        *error = "the configuration file " + nativePath + " is not a regular file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the configuration file " + nativePath;
        return false;
    }
    std::string contents(kMaxFileBytes + 1, '\0');
    file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (file.bad()) {
        *error = "cannot read the configuration file " + nativePath;
        return false;
    }
    contents.resize(static_cast<size_t>(file.gcount()));
    if (contents.size() > kMaxFileBytes) {
        *error = "the configuration file " + nativePath + " is larger than 1 MiB";
        return false;
    }
    std::istringstream in(contents);
    std::string section;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        if (text.front() == '[') {
            if (text.back() != ']') {
                *error = nativePath + ":" + std::to_string(number) + ": unterminated [section]";
                return false;
            }
            section = trim(text.substr(1, text.size() - 2));
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos || trim(text.substr(0, equals)).empty()) {
            *error = nativePath + ":" + std::to_string(number) + ": expected \"key = value\"";
            return false;
        }
        set(section, trim(text.substr(0, equals)), trim(text.substr(equals + 1)));
    }
    return true;
}
