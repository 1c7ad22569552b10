// The query the host hands to the provider, built from the command line: the path lists in the
// provider's drive form, the file-system filters, the criteria text and the query's switches;
// and the checksum filter of the --match options.
#pragma once

#include <string>
#include <vector>

#include "FsProvider.h"
#include "QueryChecks.h"
#include "settings.h"

// The longest folder the cache walks and names: its path buffers hold 260 characters with the
// terminator, and a walk appends a backslash and a star to the folder's path. A folder past it
// would be answered with no file at all.
constexpr size_t kLongestCachedFolder = 257;

class HostQuery : public FsQuery {
  public:
    PathEntryList includedPaths;
    PathEntryList excludedPaths;
    FileSystemNameList includedFileSystems;
    FileSystemNameList excludedFileSystems;
    std::wstring criteria = L"1";
    bool caseSensitive = false;
    std::string cpuThreshold;  // empty: none
    bool skipRefresh = false;
    // How each entry of includedPaths is named in a message ("the path X", "the current folder
    // X"), one to one.
    std::vector<std::string> includedNames;
    // Files given as PATH: each is searched as its folder without sub-folders, and only the file
    // itself is kept from that folder (unless another path names the folder).
    struct FileArgument {
        std::wstring directory;  // drive form with a trailing backslash, as results carry it
        std::wstring name;       // as the cache stores it
        size_t entry = 0;        // its folder's entry in includedPaths
    };
    std::vector<FileArgument> files;

    const PathEntryList* getIncludedPaths() override { return &includedPaths; }
    const PathEntryList* getExcludedPaths() override { return &excludedPaths; }
    const FileSystemNameList* getIncludedFileSystems() override { return &includedFileSystems; }
    const FileSystemNameList* getExcludedFileSystems() override { return &excludedFileSystems; }
    const wchar_t* getCriteria() override { return criteria.c_str(); }
    bool isCaseSensitive() override { return caseSensitive; }
    uint32_t getDriveListOption() override { return 0; }
    const char* getCpuThreshold() override {
        return cpuThreshold.empty() ? nullptr : cpuThreshold.c_str();
    }
    bool skipCacheRefresh() override { return skipRefresh; }
    // The program filters names through the criteria, which the cache answers; a build records
    // every file so that a later query with other names finds them.
    bool acceptFileName(const wchar_t*) override { return true; }
};

// Whether a PATH argument is an entry of the query path language (passed to the provider as it
// stands) rather than a native path: it holds "%CSIDL_", begins with "?:", "*:" or "$" (as every
// media such as "$local::" does), or is a drive path such as C:\x or C:.
bool isQueryLanguageEntry(const std::string& argument);

// The drive form of one PATH argument: a query-language entry as it stands, a native path
// translated (an included one with the media "$remote::" or "$other::" in front when it lies on a
// drive that is not a fixed one, since a path without media names local drives only; an excluded
// one as it is, exclusions apply on every drive). False with *error set
// when a native path lies on no drive or the text cannot be read in the current locale; *missing
// tells whether a native path names nothing on disk.
bool translatePath(const std::string& argument, bool included, std::wstring* drivePath,
                   bool* missing, std::string* error);

// The criteria text: the --criteria expression (blanks around it dropped) and the --name
// patterns as one set literal, joined by &&; "1" (every file) when there is neither. A single
// pattern without wildcards in a query without letter case is written as an equality with that
// text instead, which the cache answers through its FILENAME index; it selects the same files.
// False when a pattern cannot be written in the language (it holds '"' or '}', or is empty).
bool composeCriteria(const std::string& criteria, const std::vector<std::string>& names,
                     bool caseSensitive, std::wstring* out, std::string* error);

// What the provider library knows of special folders, for the check of query-language entries;
// null functions leave them unchecked.
struct SpecialFolderCheck {
    IsSpecialFolderFn isSpecialFolder = nullptr;
    SpecialFolderNameFn specialFolderName = nullptr;
    PathNamesSpecialFolderFn pathNamesSpecialFolder = nullptr;
};

// The --criteria expression as composeCriteria takes it: the blanks around it dropped.
std::string trimmedExpression(const std::string& criteria);

// Fills the query from the settings. warnings receives what the run should mention (excluded
// paths that do not exist, folders beyond a mount point); unanswered receives one line for each
// included native path that cannot be searched ("PATH: No such file or directory", or the
// system's other reason), which is left out of the query. False with *error set for a usage
// error: a path on no drive, a drive letter or special folder that does not exist, a file-system
// name that no drive has.
bool buildQuery(const Settings& settings, const SpecialFolderCheck& specialFolders,
                HostQuery* query, std::vector<std::string>* warnings,
                std::vector<std::string>* unanswered, std::string* error);

// The results of a query with files given as PATH: passes every file on to `next` but those of
// a folder searched only for such files that are not one of them.
class FileArgumentFilter : public FsResultList {
  public:
    FileArgumentFilter(const HostQuery& query, FsResultList* next);

    int addFileInfo(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                    uint32_t attributes) override;
    int addFile(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                uint32_t attributes, const wchar_t* md5, uint32_t crc32, uint32_t q32) override;

  private:
    bool keeps(const wchar_t* directoryPath, const wchar_t* fileName) const;

    FsResultList* next_;
    std::vector<HostQuery::FileArgument> files_;
    // Folders searched only for the files in them (letter case folded).
    std::vector<std::wstring> fileFolders_;
};

// The checksum filter of --match-md5, --match-crc32 and --match-q32. False with *error set for a
// value that is not hexadecimal of the right length.
bool buildChecksumFilter(const Settings& settings, ChecksumFilter* filter, std::string* error);
