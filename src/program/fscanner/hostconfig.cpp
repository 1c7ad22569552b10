// The host's configuration object, read from the host's configuration files.
#include "hostconfig.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "ConfigFile.h"
#include "hosttext.h"
#include "os.h"

namespace {

// Reads a configuration file, checks it against a fixed table of known keys and answers lookups by
// section and key. The load method parses the whole text, brings boolean and path values into one
// form and only then stores them through set, in the map that getValue and has read. Values given
// to set directly skip those checks. The last write to a key wins, so the order of load and set
// calls decides which source prevails.
enum class Kind { Text, Path, Boolean };

// One row of the table below. The kind decides what load does with the value: Text is stored as
// written, Path has its "~" expanded, Boolean is checked and rewritten. An empty section stands
// for the top of a file.
struct KnownKey {
    const char* section;
    const char* key;
    Kind kind;
};

// The sections and keys the program and the provider read; the common keys at the top of a file
// or under [common].
constexpr KnownKey kKnownKeys[] = {
    {kProviderSection, kHomeKey, Kind::Path},
    {kProviderSection, kGlobalCacheKey, Kind::Boolean},
    {"", "common_trace_path", Kind::Path},
    {"", "trace_nested_folder_limit", Kind::Text},
    {"common", "common_trace_path", Kind::Path},
    {"common", "trace_nested_folder_limit", Kind::Text},
};

// A section is known only through a row of the table, so a new one needs at least one key there,
// or load warns about it.
bool knownSection(const std::string& section) {
    for (const KnownKey& known : kKnownKeys) {
        if (section == known.section) return true;
    }
    return false;
}

// Names are compared exactly, letter case included. The result points into the constant table and
// stays valid; null means the pair is not listed.
const KnownKey* knownKey(const std::string& section, const std::string& key) {
    for (const KnownKey& known : kKnownKeys) {
        if (section == known.section && key == known.key) return &known;
    }
    return nullptr;
}

std::string homeFolder() {
    std::string home;
#if defined(_WIN32)
    if (!os::environmentVariable("USERPROFILE", &home)) home.clear();
#else
    const char* value = std::getenv("HOME");
    if (value != nullptr) home = value;
#endif
    return home;
}

}  // namespace

// Only the "~" is replaced and the separator after it stays: with the home /home/a, "~/x" becomes
// /home/a/x and "~" alone becomes /home/a.
std::string expandHomeFolder(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
#if defined(_WIN32)
    const bool separator = path.size() > 1 && (path[1] == '/' || path[1] == '\\');
#else
    const bool separator = path.size() > 1 && path[1] == '/';
#endif
    if (path.size() > 1 && !separator) return path;  // ~user is no folder of ours to name
    const std::string home = homeFolder();
    if (home.empty()) return path;
    return home + path.substr(1);
}

// Only composes the name and does not look whether the file exists.
std::string userConfigFile() {
    std::filesystem::path folder;
#if defined(_WIN32)
    std::string base;
    if (!os::environmentVariable("APPDATA", &base) || base.empty()) return std::string();
    folder = fileSystemPath(base);
#else
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else if (home != nullptr && home[0] == '/') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return std::string();
    }
#endif
    return nativeText(folder / "fscanner" / "config");
}

// A null section means the top of the file; a null key, or one not stored, gives the default, and
// a null default gives empty text. A key stored with an empty value returns that empty value, not
// the default.
std::string HostConfig::getValue(const char* section, const char* key, const char* def) const {
    const auto sectionIt = values_.find(section != nullptr ? section : "");
    if (sectionIt != values_.end() && key != nullptr) {
        const auto keyIt = sectionIt->second.find(key);
        if (keyIt != sectionIt->second.end()) return keyIt->second;
    }
    return def != nullptr ? def : "";
}

// Tells a key stored with an empty value from an absent one, which getValue with an empty default
// cannot.
bool HostConfig::has(const std::string& section, const std::string& key) const {
    const auto sectionIt = values_.find(section);
    return sectionIt != values_.end() && sectionIt->second.count(key) != 0;
}

void HostConfig::set(const std::string& section, const std::string& key, const std::string& value) {
    values_[section][key] = value;
}

bool HostConfig::load(const std::string& nativePath, std::string* error,
                      std::vector<std::string>* warnings) {
    std::string text;
    switch (configfile::readFile(fileSystemPath(nativePath), &text)) {
        case configfile::ReadStatus::Ok:
            break;
        case configfile::ReadStatus::NotRegular:
            *error = "the configuration file " + nativePath + " is not a regular file";
            return false;
        case configfile::ReadStatus::Unreadable:
            *error = "cannot read the configuration file " + nativePath;
            return false;
        case configfile::ReadStatus::TooLarge:
            *error = "the configuration file " + nativePath + " is larger than 1 MiB";
            return false;
    }
    const configfile::Parsed parsed = configfile::parse(text);
    auto where = [&nativePath](int line) { return nativePath + ":" + std::to_string(line) + ": "; };
    // Only the first malformed line is reported. Every failing return leaves the stored values and
    // *warnings as they were.
    if (!parsed.malformed.empty()) {
        *error = where(parsed.malformed.front().line) + parsed.malformed.front().reason;
        return false;
    }
    // Nothing is applied before the whole file has been checked.
    std::vector<configfile::Entry> values;
    // Sections and keys are checked in separate loops, so the line number is kept to put the
    // warnings in file order afterwards.
    std::vector<std::pair<int, std::string>> unknown;  // by line
    for (const configfile::Section& section : parsed.sections) {
        if (!knownSection(section.name)) {
            unknown.emplace_back(section.line, "unknown section [" + section.name + "]");
        }
    }
    for (const configfile::Entry& entry : parsed.entries) {
        const KnownKey* known = knownKey(entry.section, entry.key);
        if (known == nullptr) {
            // The keys of an unknown section were named with it.
            if (knownSection(entry.section)) {
                unknown.emplace_back(entry.line,
                                     "unknown key " + entry.key +
                                         (entry.section.empty() ? std::string(" at the top")
                                                                : " in [" + entry.section + "]"));
            }
            // An unknown key is stored all the same, unchanged, so getValue can still find it; the
            // warning does not reject it.
            values.push_back(entry);
            continue;
        }
        configfile::Entry value = entry;
        if (known->kind == Kind::Boolean) {
            bool on = false;
            if (!configfile::parseBoolean(entry.value, &on)) {
                *error = where(entry.line) + entry.key + ": '" + entry.value +
                         "' is no boolean (1/0, yes/no, true/false, on/off)";
                return false;
            }
            value.value = on ? "true" : "false";
        } else if (known->kind == Kind::Path) {
            value.value = expandHomeFolder(entry.value);
        }
        values.push_back(std::move(value));
    }
    for (const configfile::Entry& entry : values) set(entry.section, entry.key, entry.value);
    // Stable, so warnings with equal line numbers keep the order they were found in, sections
    // before keys.
    std::stable_sort(unknown.begin(), unknown.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, text] : unknown) warnings->push_back(where(line) + text);
    return true;
}
