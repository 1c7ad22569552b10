// Result extraction: the last step of every query. It searches the files table with the query's
// criteria, rebuilds each file's directory path from the directory tree (findPathById, with a
// small memo of recent directories), keeps the files whose directory the query includes and does
// not exclude, applies the checksum filter and hands every remaining file to the host. One query
// at a time: not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "FsProvider.h"
#include "PathEntry.h"
#include "base/limits.h"
#include "cache/cachestatus.h"
#include "paths/drivehelper.h"

class FS_Table;
class RecordLookups;
class RecordSet;
class VelLogWrapper;

class ResultExtractor {
  public:
    ResultExtractor(RecordLookups& lookups, VelLogWrapper* log, const char* className)
        : lookups_(lookups), log_(log), className_(className) {}
    ResultExtractor(const ResultExtractor&) = delete;
    ResultExtractor& operator=(const ResultExtractor&) = delete;
    // The class name that the trace lines begin with.
    void setClassName(const char* className) { className_ = className; }
    // The host's checksum filter (not owned; null for none) and whether the cache keeps
    // checksums, in which case a file without stored sums has none to compare.
    void setChecksums(ChecksumFilter* filter, bool kept) {
        fileFilter_ = filter;
        checksumsRequested_ = kept ? 1 : 0;
    }
    ChecksumFilter* fileFilter() const { return fileFilter_; }
    // The tables under the record sets that extractResults is given (not owned; null for none):
    // the indexes that an extraction walks are checked through them before the first file is
    // handed out, so that a damaged index is found before anything was answered from it.
    // New tables (a cache made anew hands its directory IDs out again from the start) empty the
    // path-by-ID memo: an ID remembered from the old tables may name another folder now.
    void setTables(FS_Table* files, FS_Table* directories) {
        filesTable_ = files;
        directoriesTable_ = directories;
        pathByIdMemo_.clear();
    }

    // A status of the cache engine: success (also for a query that includes no path), a query
    // that timed out, criteria that do not compile, tables that cannot answer, or an index of
    // the tables found damaged before any file was handed out (kCacheDamageFound).
    CacheStatus extractResults(FsResultList* results, const wchar_t* criteria,
                               const DriveEntryList& driveList, const PathEntryList& includeList,
                               const PathEntryList& excludeList, RecordSet* files,
                               RecordSet* directories, bool caseSensitive, uint32_t timeoutMs);
    // The full path of directory `id` into the buffer of `size` characters; false when a
    // directory of the chain is missing or the path does not fit.
    bool findPathById(RecordSet* directories, int32_t id, wchar_t* buffer, uint32_t size);

  private:
    struct DirectoryMemoEntry {
        std::wstring name;
        int32_t parentId = 0;
    };

    RecordLookups& lookups_;
    VelLogWrapper* log_;
    const char* className_;
    ChecksumFilter* fileFilter_ = nullptr;
    FS_Table* filesTable_ = nullptr;
    FS_Table* directoriesTable_ = nullptr;
    uint8_t checksumsRequested_ = 0;
    std::map<int32_t, DirectoryMemoEntry> pathByIdMemo_;
    // The directory path and the result path of the directory being extracted.
    wchar_t directoryPathBuffer_[kPathChars] = {0};
    wchar_t resultPathBuffer_[kPathChars] = {0};
};
