// The query the host hands to the provider, built from the command line: the path lists in the
// provider's drive form, the file-system filters, the criteria text and the query's switches;
// and the checksum filter of the --match options.
#pragma once

#include <string>
#include <vector>

#include "FsProvider.h"
#include "settings.h"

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
// stands) rather than a native path: it holds "::" or "%CSIDL_", begins with "?:", "*:" or "$",
// or is a drive path such as C:\x or C:.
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

// Fills the query from the settings. warnings receives the native paths that do not exist.
bool buildQuery(const Settings& settings, HostQuery* query, std::vector<std::string>* warnings,
                std::string* error);

// The checksum filter of --match-md5, --match-crc32 and --match-q32. False with *error set for a
// value that is not hexadecimal of the right length.
bool buildChecksumFilter(const Settings& settings, ChecksumFilter* filter, std::string* error);
