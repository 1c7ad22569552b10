// The host's query: PATH arguments in the provider's drive form, the criteria text, the checksum
// filter.
#include "hostquery.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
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

wchar_t foldedUnit(wchar_t ch) {
    return ch >= L'A' && ch <= L'Z' ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
}

std::wstring folded(std::wstring text) {
    for (wchar_t& ch : text) ch = foldedUnit(ch);
    return text;
}

std::string asciiLower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The drive letters and special folders a query-language entry names must exist: a typo would
// otherwise be a query that quietly finds nothing. Empty when the entry is fine, else the reason.
std::string checkLanguageEntry(const std::string& argument, const std::wstring& entry,
                               const SpecialFolderCheck& specialFolders) {
    const size_t media = entry.rfind(L"::");
    const std::wstring path = media == std::wstring::npos ? entry : entry.substr(media + 2);
    if (path.size() >= 2 && path[1] == L':' && path[0] < 0x80 &&
        isAsciiLetter(static_cast<char>(path[0]))) {
        const wchar_t letter = static_cast<wchar_t>(std::towupper(path[0]));
        std::vector<std::string> letters;
        bool known = false;
        for (const os::DriveTableEntry& drive : os::driveTable()) {
            known = known || drive.letter == letter;
            letters.push_back(std::string(1, static_cast<char>(drive.letter)) + ":");
        }
        if (!known) {
            return argument + ": there is no drive " + static_cast<char>(letter) + ": (" +
                   (letters.empty() ? std::string("the machine has no drive")
                                    : "the drives: " + joined(letters)) +
                   ")";
        }
    }
    if (specialFolders.isSpecialFolder == nullptr) return std::string();
    for (size_t open = path.find(L'%'); open != std::wstring::npos;) {
        const size_t close = path.find(L'%', open + 1);
        if (close == std::wstring::npos) break;
        const std::wstring name = path.substr(open + 1, close - open - 1);
        // Only the names of the special-folder form are meant; other percent signs are text.
        if (name.rfind(L"CSIDL_", 0) == 0 && specialFolders.isSpecialFolder(name.c_str()) == 0) {
            std::vector<std::string> names;
            if (specialFolders.specialFolderName != nullptr) {
                for (uint32_t i = 0;; ++i) {
                    const wchar_t* known = specialFolders.specialFolderName(i);
                    if (known == nullptr) break;
                    names.push_back(printable(known));
                }
            }
            return argument + ": there is no special folder " + printable(name) +
                   " (the special folders: " + joined(names) + ")";
        }
        open = path.find(L'%', close + 1);
    }
    return std::string();
}

// The system's reason why a native path given as PATH cannot be searched; empty when it can.
// A folder must be readable; a file is searched as its folder.
std::string unsearchable(const std::string& argument, bool* isFile) {
    *isFile = false;
    std::error_code ec;
    const std::filesystem::file_status status =
        std::filesystem::status(fileSystemPath(argument), ec);
    if (!std::filesystem::exists(status)) {
        return ec ? ec.message()
                  : std::make_error_code(std::errc::no_such_file_or_directory).message();
    }
    if (!std::filesystem::is_directory(status)) {
        *isFile = true;
        return std::string();
    }
    std::filesystem::directory_iterator entries(fileSystemPath(argument), ec);
    return ec ? ec.message() : std::string();
}

// Whether a query-language entry is a plain drive path (C:\x, C:) that names one folder or file,
// and its native form.
bool plainDrivePath(const std::wstring& drivePath, std::string* native) {
    if (drivePath.size() < 2 || drivePath[1] != L':' || drivePath[0] >= 0x80 ||
        !isAsciiLetter(static_cast<char>(drivePath[0])) ||
        drivePath.find_first_of(L"*?%") != std::wstring::npos ||
        drivePath.find(L"::") != std::wstring::npos) {
        return false;
    }
    std::wstring path = drivePath;
    if (path.size() == 2) path.push_back(L'\\');
    return os::toNativePath(path.c_str(), native);
}

// Splits the drive form of a file into its folder (with a trailing backslash, as the cache names
// folders) and its name.
void splitFile(const std::wstring& drivePath, std::wstring* folder, std::wstring* name) {
    const size_t media = drivePath.rfind(L"::");
    const size_t start = media == std::wstring::npos ? 0 : media + 2;
    const size_t slash = drivePath.rfind(L'\\');
    const size_t cut = slash == std::wstring::npos || slash < start ? start + 2 : slash + 1;
    *folder = drivePath.substr(start, cut - start);
    if (folder->empty() || folder->back() != L'\\') folder->push_back(L'\\');
    *name = drivePath.substr(cut);
}

struct PathArguments {
    const std::vector<std::string>* arguments;
    bool included;
    bool recursive;
};

bool addPaths(const SpecialFolderCheck& specialFolders, const PathArguments& kind, HostQuery* query,
              std::vector<std::string>* warnings, std::vector<std::string>* unanswered,
              std::string* error) {
    PathEntryList* list = kind.included ? &query->includedPaths : &query->excludedPaths;
    const bool current = kind.arguments == nullptr;
    std::vector<std::string> currentFolder;
    if (current) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::current_path(ec);
        if (ec) {
            *error = "cannot read the current folder: " + ec.message();
            return false;
        }
        currentFolder.push_back(nativeText(folder));
    }
    for (const std::string& argument : current ? currentFolder : *kind.arguments) {
        std::wstring drivePath;
        bool missing = false;
        if (!translatePath(argument, kind.included, &drivePath, &missing, error)) return false;
        const bool language = isQueryLanguageEntry(argument);
        if (language) {
            *error = checkLanguageEntry(argument, drivePath, specialFolders);
            if (!error->empty()) return false;
        } else if (specialFolders.pathNamesSpecialFolder != nullptr &&
                   specialFolders.pathNamesSpecialFolder(drivePath.c_str()) != 0) {
            // The query language has no way to write such percent signs as text: the provider
            // would search another folder, or none, in this path's place.
            *error = argument +
                     ": its percent signs would be read as a special folder (%NAME% in a "
                     "query path), so this path cannot be searched";
            return false;
        }
        // A drive path without media, wildcards or special folders names one folder or file, as
        // a native path does (on Windows it is the native path).
        std::string native = argument;
        if (language && !plainDrivePath(drivePath, &native)) {
            // The provider's to resolve.
        } else if (!kind.included) {
            if (!language && missing) warnings->push_back(argument + " does not exist");
        } else if (drivePath.size() - (drivePath.rfind(L"::") == std::wstring::npos
                                           ? 0
                                           : drivePath.rfind(L"::") + 2) >
                   kLongestCachedFolder) {
            // Too long for the cache whatever it is; that is what the person hears about.
        } else {
            bool isFile = false;
            const std::string reason = unsearchable(native, &isFile);
            if (!reason.empty()) {
                unanswered->push_back(argument + ": " + reason);
                continue;
            }
            if (isFile) {
                HostQuery::FileArgument file;
                splitFile(drivePath, &file.directory, &file.name);
                const size_t media = drivePath.rfind(L"::");
                std::wstring folder = file.directory;
                if (folder.size() > 3) folder.pop_back();  // C:\dir, but C:\ for a root
                if (media != std::wstring::npos) folder.insert(0, drivePath.substr(0, media + 2));
                file.entry = list->size();
                query->files.push_back(std::move(file));
                query->includedNames.push_back("the path " + argument);
                list->emplace_back(folder.c_str(), false);
                continue;
            }
            if (!language && beyondMountPoint(argument, drivePath)) {
                warnings->push_back(argument +
                                    " lies on a file system mounted inside its drive that is no "
                                    "drive of its own (--drives lists them); it is not searched");
            }
        }
        if (kind.included) {
            query->includedNames.push_back((current ? "the current folder " : "the path ") +
                                           argument);
        }
        list->emplace_back(drivePath.c_str(), kind.recursive);
    }
    return true;
}

// A file whose folder another included path searches needs no entry of its own: the folder's
// files are all answered then, the file among them (and an entry without sub-folders beside a
// recursive one of the same folder would stand for both).
void settleFileArguments(HostQuery* query) {
    if (query->files.empty()) return;
    PathEntryList& included = query->includedPaths;
    std::vector<bool> fileEntry(included.size(), false);
    for (const HostQuery::FileArgument& file : query->files) fileEntry[file.entry] = true;
    std::vector<bool> drop(included.size(), false);
    for (const HostQuery::FileArgument& file : query->files) {
        const std::wstring directory = folded(file.directory);
        for (size_t i = 0; i < included.size(); ++i) {
            if (fileEntry[i]) continue;
            std::wstring path = included[i].path != nullptr ? included[i].path : L"";
            const size_t media = path.rfind(L"::");
            if (media != std::wstring::npos) path.erase(0, media + 2);
            if (path.find_first_of(L"*?%") != std::wstring::npos) continue;
            path = folded(path);
            if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
            if (path == directory ||
                (included[i].recursive && directory.compare(0, path.size(), path) == 0)) {
                drop[file.entry] = true;
            }
        }
    }
    PathEntryList kept;
    std::vector<std::string> keptNames;
    std::vector<size_t> newIndex(included.size(), SIZE_MAX);
    for (size_t i = 0; i < included.size(); ++i) {
        if (drop[i]) continue;
        newIndex[i] = kept.size();
        kept.push_back(std::move(included[i]));
        keptNames.push_back(query->includedNames[i]);
    }
    std::vector<HostQuery::FileArgument> files;
    for (HostQuery::FileArgument& file : query->files) {
        if (drop[file.entry]) continue;
        file.entry = newIndex[file.entry];
        files.push_back(std::move(file));
    }
    included = std::move(kept);
    query->includedNames = std::move(keptNames);
    query->files = std::move(files);
}

// A file-system filter must name a file system that some drive has: a misspelt name would keep
// no drive at all, or leave out none.
bool addFileSystems(const char* option, const std::vector<std::string>& names,
                    FileSystemNameList* list, std::string* error) {
    if (names.empty()) return true;
    std::vector<std::string> known;
    for (const os::DriveTableEntry& drive : os::driveTable()) {
        const std::string name = printable(drive.fileSystemName);
        if (std::find(known.begin(), known.end(), name) == known.end()) known.push_back(name);
    }
    for (const std::string& name : names) {
        std::wstring wide;
        if (!widen(name, &wide)) {
            *error = "the file-system name " + name + " cannot be read in the current locale";
            return false;
        }
        const bool exists = std::any_of(known.begin(), known.end(), [&](const std::string& k) {
            return asciiLower(k) == asciiLower(name);
        });
        if (!exists) {
            *error = std::string(option) + " " + name + ": no drive has this file system (" +
                     (known.empty() ? std::string("the machine has no drive")
                                    : "the drives have: " + joined(known)) +
                     ")";
            return false;
        }
        list->push_back(wide);
    }
    return true;
}

}  // namespace

bool isQueryLanguageEntry(const std::string& argument) {
    // Every media ("$local::" and the others) begins with "$": a "::" elsewhere is part of a
    // native name (a folder "a::b"), which the language could not have read as media anyway.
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

std::string trimmedExpression(const std::string& criteria) {
    return trimBlanks(criteria);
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

bool buildQuery(const Settings& settings, const SpecialFolderCheck& specialFolders,
                HostQuery* query, std::vector<std::string>* warnings,
                std::vector<std::string>* unanswered, std::string* error) {
    const bool currentFolder = settings.paths.empty() && settings.flatPaths.empty();
    const PathArguments kinds[] = {
        {currentFolder ? nullptr : &settings.paths, true, true},
        {&settings.flatPaths, true, false},
        {&settings.excludedPaths, false, true},
    };
    for (const PathArguments& kind : kinds) {
        if (!addPaths(specialFolders, kind, query, warnings, unanswered, error)) {
            return false;
        }
    }
    settleFileArguments(query);
    if (!addFileSystems("--include-fs", settings.includedFileSystems, &query->includedFileSystems,
                        error) ||
        !addFileSystems("--exclude-fs", settings.excludedFileSystems, &query->excludedFileSystems,
                        error)) {
        return false;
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

FileArgumentFilter::FileArgumentFilter(const HostQuery& query, FsResultList* next)
    : next_(next), files_(query.files) {
    for (HostQuery::FileArgument& file : files_) {
        file.directory = folded(file.directory);
        fileFolders_.push_back(file.directory);
    }
}

bool FileArgumentFilter::keeps(const wchar_t* directoryPath, const wchar_t* fileName) const {
    if (fileFolders_.empty()) return true;
    const std::wstring directory = folded(directoryPath != nullptr ? directoryPath : L"");
    if (std::find(fileFolders_.begin(), fileFolders_.end(), directory) == fileFolders_.end()) {
        return true;
    }
    const std::wstring name = fileName != nullptr ? fileName : L"";
    return std::any_of(files_.begin(), files_.end(), [&](const HostQuery::FileArgument& file) {
        return file.directory == directory && file.name == name;
    });
}

int FileArgumentFilter::addFileInfo(const wchar_t* directoryPath, const wchar_t* fileName,
                                    int64_t size, uint32_t attributes) {
    if (!keeps(directoryPath, fileName)) return 0;
    return next_->addFileInfo(directoryPath, fileName, size, attributes);
}

int FileArgumentFilter::addFile(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                                uint32_t attributes, const wchar_t* md5, uint32_t crc32,
                                uint32_t q32) {
    if (!keeps(directoryPath, fileName)) return 0;
    return next_->addFile(directoryPath, fileName, size, attributes, md5, crc32, q32);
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
