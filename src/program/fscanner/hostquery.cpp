// The host's query: PATH arguments in the provider's drive form, the criteria text, the checksum
// filter.
#include "hostquery.h"

#include <filesystem>
#include <system_error>

#include "hosttext.h"
#include "os.h"
#include "sizefilter.h"

namespace {

// Drive type bits of the drive table.
constexpr uint32_t kFixedDrive = 2;
constexpr uint32_t kRemoteDrive = 4;

bool isAsciiLetter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// 1 to 8 hexadecimal digits, optionally after "0x".
bool parseHex32(const std::string& text, uint32_t* value) {
    size_t start = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (text.size() == start || text.size() - start > 8) return false;
    uint32_t result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return false;
        result = result << 4 | static_cast<uint32_t>(digit);
    }
    *value = result;
    return true;
}

bool parseMd5(const std::string& text, std::array<uint8_t, 16>* digest) {
    if (text.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        (*digest)[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

std::string trimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether a folder named natively lies on a file system mounted below its drive's root that is
// no drive of its own (such as /proc on a drive rooted at /): a drive's walk never enters another
// file system, so nothing would be found there, and the person should hear why. The system
// reports such a folder, like the mount point on its way, as a reparse point; a link is one too
// and is told apart by its native entry.
bool beyondMountPoint(const std::string& argument, const std::wstring& drivePath) {
    if (isQueryLanguageEntry(argument)) return false;
    std::error_code ec;
    const std::filesystem::path native = std::filesystem::absolute(argument, ec).lexically_normal();
    if (ec || std::filesystem::is_symlink(std::filesystem::symlink_status(native, ec))) {
        return false;
    }
    const size_t media = drivePath.find(L"::");
    const std::wstring path = media == std::wstring::npos ? drivePath : drivePath.substr(media + 2);
    os::FindData data;
    os::FindHandle* handle = os::findFirstFile(path.c_str(), &data);
    if (handle == nullptr) return false;  // a drive's root, or nothing there
    os::findClose(handle);
    const uint32_t mountPoint = os::kAttrDirectory | os::kAttrReparsePoint;
    return (data.attributes & mountPoint) == mountPoint;
}

bool addPaths(const std::vector<std::string>& arguments, bool included, bool recursive,
              PathEntryList* list, std::vector<std::string>* warnings, std::string* error) {
    for (const std::string& argument : arguments) {
        std::wstring drivePath;
        bool missing = false;
        if (!translatePath(argument, included, &drivePath, &missing, error)) return false;
        if (missing) {
            warnings->push_back(argument + " does not exist");
        } else if (included && beyondMountPoint(argument, drivePath)) {
            warnings->push_back(argument +
                                " lies on a file system mounted inside its drive that is no drive "
                                "of its own (--drives lists them); it is not searched");
        }
        list->emplace_back(drivePath.c_str(), recursive);
    }
    return true;
}

}  // namespace

bool isQueryLanguageEntry(const std::string& argument) {
    if (argument.find("::") != std::string::npos) return true;
    if (argument.find("%CSIDL_") != std::string::npos) return true;
    if (argument.rfind("?:", 0) == 0 || argument.rfind("*:", 0) == 0) return true;
    if (!argument.empty() && argument[0] == '$') return true;
    return argument.size() >= 2 && isAsciiLetter(argument[0]) && argument[1] == ':' &&
           (argument.size() == 2 || argument[2] == '\\');
}

bool translatePath(const std::string& argument, bool included, std::wstring* drivePath,
                   bool* missing, std::string* error) {
    *missing = false;
    if (argument.empty()) {
        *error = "an empty path names nothing";
        return false;
    }
    if (isQueryLanguageEntry(argument)) {
        if (widen(argument, drivePath)) return true;
        *error = "the path " + argument + " cannot be read in the current locale";
        return false;
    }

    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(fileSystemPath(argument), ec);
    if (ec) {
        *error = "cannot resolve the path " + argument + ": " + ec.message();
        return false;
    }
    std::string normal = nativeText(absolute.lexically_normal());
    while (normal.size() > 1 && (normal.back() == '/' || normal.back() == '\\')) normal.pop_back();
    if (!os::fromNativePath(normal.c_str(), drivePath)) {
        *error = "the path " + normal + " lies on no drive (--drives lists them)";
        return false;
    }
    // An included path without media names local drives only; a folder named natively is meant
    // whatever its drive, so one on a remote or other drive carries that drive's media.
    // (Exclusions apply on every drive as they stand.)
    if (included) {
        for (const os::DriveTableEntry& drive : os::driveTable()) {
            if (drive.letter != (*drivePath)[0]) continue;
            if (drive.typeBit == kRemoteDrive) {
                drivePath->insert(0, L"$remote::");
            } else if (drive.typeBit != kFixedDrive) {
                drivePath->insert(0, L"$other::");
            }
            break;
        }
    }
    *missing =
        !std::filesystem::exists(std::filesystem::symlink_status(fileSystemPath(normal), ec));
    return true;
}

bool composeCriteria(const std::string& criteria, const std::vector<std::string>& names,
                     bool caseSensitive, std::wstring* out, std::string* error) {
    std::wstring patterns;
    std::wstring lastStored;
    for (const std::string& name : names) {
        // The language has no escapes: a quote would end the item, a brace the set.
        if (name.empty() || name.find_first_of("\"}") != std::string::npos) {
            *error = "--name '" + name + "': a pattern must not be empty or hold '\"' or '}'";
            return false;
        }
        std::wstring wide;
        if (!widen(name, &wide)) {
            *error = "--name '" + name + "' cannot be read in the current locale";
            return false;
        }
        lastStored = storedNamePattern(wide);
        if (!patterns.empty()) patterns += L' ';
        patterns += L'"' + lastStored + L'"';
    }
    // One name without wildcards is an equality with that name. Written as a comparison with a
    // text rather than as a set, it names the key of the FILENAME index, and the cache looks up
    // the few records that carry the name instead of reading every one. Both forms compare
    // unit by unit in the case-blind form, so the answer is the same; but a set ignores letter
    // case whatever the query says and a text only when the query does, so a query with letter
    // case keeps the set.
    const bool oneLiteral = names.size() == 1 && !caseSensitive &&
                            lastStored.find_first_of(L"*?") == std::wstring::npos;
    const std::wstring nameTest = oneLiteral ? L"[FILENAME] == \"" + lastStored + L"\""
                                             : L"[FILENAME] == {" + patterns + L"}";

    const std::string expression = trimBlanks(criteria);
    std::wstring wideExpression;
    if (!widen(expression, &wideExpression)) {
        *error = "the criteria cannot be read in the current locale";
        return false;
    }
    wideExpression = storedNameLiterals(wideExpression);
    if (expression.empty()) {
        *out = names.empty() ? std::wstring(L"1") : nameTest;
    } else if (names.empty()) {
        *out = wideExpression;
    } else {
        *out = L"(" + wideExpression + L") && " + nameTest;
    }
    return true;
}

bool buildQuery(const Settings& settings, HostQuery* query, std::vector<std::string>* warnings,
                std::string* error) {
    if (settings.paths.empty() && settings.flatPaths.empty()) {
        std::error_code ec;
        const std::filesystem::path current = std::filesystem::current_path(ec);
        if (ec) {
            *error = "cannot read the current folder: " + ec.message();
            return false;
        }
        if (!addPaths({nativeText(current)}, true, true, &query->includedPaths, warnings, error)) {
            return false;
        }
    }
    if (!addPaths(settings.paths, true, true, &query->includedPaths, warnings, error) ||
        !addPaths(settings.flatPaths, true, false, &query->includedPaths, warnings, error) ||
        !addPaths(settings.excludedPaths, false, true, &query->excludedPaths, warnings, error)) {
        return false;
    }

    const std::pair<const std::vector<std::string>*, FileSystemNameList*> fileSystems[] = {
        {&settings.includedFileSystems, &query->includedFileSystems},
        {&settings.excludedFileSystems, &query->excludedFileSystems},
    };
    for (const auto& [names, list] : fileSystems) {
        for (const std::string& name : *names) {
            std::wstring wide;
            if (!widen(name, &wide)) {
                *error = "the file-system name " + name + " cannot be read in the current locale";
                return false;
            }
            list->push_back(wide);
        }
    }

    if (!composeCriteria(settings.criteria, settings.names, settings.caseSensitive,
                         &query->criteria, error))
        return false;
    // Each --size is one more test the files must pass.
    for (const std::string& size : settings.sizes) {
        std::wstring term;
        if (!sizeCriteria(size, &term, error)) {
            *error = "--size: " + *error;
            return false;
        }
        query->criteria = query->criteria == L"1" ? term : L"(" + query->criteria + L") && " + term;
    }
    query->caseSensitive = settings.caseSensitive;
    query->cpuThreshold = settings.cpuThreshold;
    query->skipRefresh = settings.skipRefresh;
    return true;
}

bool buildChecksumFilter(const Settings& settings, ChecksumFilter* filter, std::string* error) {
    for (const std::string& text : settings.matchMd5) {
        std::array<uint8_t, 16> digest{};
        if (!parseMd5(text, &digest)) {
            *error = "--match-md5 '" + text + "': expected 32 hexadecimal digits";
            return false;
        }
        filter->md5Values.push_back(digest);
    }
    const std::pair<const std::vector<std::string>*, std::vector<uint32_t>*> sums[] = {
        {&settings.matchCrc32, &filter->crc32Values},
        {&settings.matchQ32, &filter->crc32First1kValues},
    };
    for (const auto& [texts, values] : sums) {
        for (const std::string& text : *texts) {
            uint32_t value = 0;
            if (!parseHex32(text, &value)) {
                const char* option =
                    texts == &settings.matchCrc32 ? "--match-crc32" : "--match-q32";
                *error =
                    std::string(option) + " '" + text + "': expected 1 to 8 hexadecimal digits";
                return false;
            }
            values->push_back(value);
        }
    }
    filter->nonEmpty = filter->md5Values.empty() && filter->crc32Values.empty() &&
                               filter->crc32First1kValues.empty()
                           ? 0
                           : 1;
    return true;
}
