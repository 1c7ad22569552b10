// The tree builder: records a directory tree into the directories and files tables, depth-first,
// within a time budget, waiting out sharing violations, leaving excluded paths, reparse points
// and over-long paths alone, and listing the top levels in the scanned-directories trace. It
// counts what it walked and notes the first record that could not be written. One build at a
// time: not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FsProvider.h"
#include "PathEntry.h"
#include "paths/pathhelper.h"

class FS_CacheBase;
class HashAhead;
class RecordSet;
struct FileChecksums;
class VelLogWrapper;
namespace os {
struct FindData;
struct FindHandle;
struct ReadAhead;
struct ReadAheadListing;
}  // namespace os

// Results of build() and scan(): a walk that failed to enumerate a folder or to write a record
// leaves a tree that is not whole; one that timed out leaves the cache to be given up.
enum BuildResult : int32_t {
    kBuildDone = 0,
    kBuildEnumerationFailed = 1,
    kBuildTimedOut = 2,
};

class TreeBuilder {
  public:
    // The cache decides which files are recorded and finds the records of paths.
    TreeBuilder(FS_CacheBase& cache, VelLogWrapper* log, const char* className);
    ~TreeBuilder();
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    // The class name that the trace lines begin with.
    void setClassName(const char* className) { className_ = className; }
    // Whether every recorded file gets its checksums.
    void setChecksumsKept(bool kept) { checksumsRequested_ = kept ? 1 : 0; }
    // How many threads list directories ahead of the walk: 1 walks alone, as always; 0 takes
    // as many as the processors, at most kDefaultReaderLimit. Readers only change how soon the
    // walk has a directory's entries, never what it records or traces: the tables are the same
    // bytes with any number. While a CPU throttle is on the walk is alone whatever is set, as
    // the throttle holds the process to a share of one processor by sleeping the thread that
    // measures, which would leave the other readers running.
    void setReaders(uint32_t readers) { readers_ = readers; }
    static constexpr uint32_t kDefaultReaderLimit = 8;
    // The readers a build would start now (1: none, the walk reads alone).
    uint32_t readersInUse() const;
    // What the readers of the last build did: directories taken from them, directories the walk
    // read itself, and the most directories and entries held at once.
    struct ReadAheadFigures {
        uint64_t listed = 0;
        uint64_t leftToWalk = 0;
        uint32_t peakDirectories = 0;
        uint32_t peakEntries = 0;
        uint64_t overCap = 0;
        uint64_t listedByWalk = 0;
        uint64_t shared = 0;  // directories whose entries several threads looked at
    };
    const ReadAheadFigures& lastReadAhead() const { return lastReadAhead_; }
    // How many threads hash the files of a build with checksums ahead of the walk, while
    // readers list its folders: 0 (the default) takes as many as there are readers. The sums
    // and every error are the walk's own with any number.
    void setHashers(uint32_t hashers) { hashers_ = hashers; }
    // What the hashers of the last build did: files queued to them, sums the walk took from
    // them (and of those, how many it waited for), files the walk asked for and hashed itself,
    // files not queued because the hashers held all they may, and the most files and bytes held
    // at once.
    struct HashAheadFigures {
        uint64_t queued = 0;
        uint64_t taken = 0;
        uint64_t waited = 0;
        uint64_t leftToWalk = 0;
        uint64_t refused = 0;
        uint64_t begun = 0;  // files a hasher began (those taken among them)
        uint32_t peakFiles = 0;
        uint64_t peakBytesAhead = 0;
    };
    const HashAheadFigures& lastHashAhead() const { return lastHashAhead_; }

    // Records the missing ancestors of the path, stamps the path's own record and walks it.
    BuildResult build(FsQuery* query, const ResolvedPath& path, RecordSet* directories,
                      uint32_t& directoryCounter, RecordSet* files, RecordSet* parentSteps,
                      const PathEntryList& exclusions, bool caseSensitive, int32_t timeBudget);
    // Walks one directory below the record parentId, and its sub-directories when recursive.
    BuildResult scan(FsQuery* query, const ResolvedPath& path, RecordSet* directories,
                     uint32_t& directoryCounter, RecordSet* files, int32_t parentId,
                     const PathEntryList& exclusions, bool caseSensitive, int32_t timeBudget,
                     int traceDepth);

    uint32_t directoriesScanned() const { return directoriesScanned_; }
    uint32_t filesScanned() const { return filesScanned_; }
    // Set by build and scan when a record could not be written to a table (the build then
    // answers 1, as for a failed enumeration). The pipeline clears it before every build and
    // gives the cache up when a build ends with it set: the tables may be inconsistent.
    bool tableWriteFailed() const { return tableWriteFailed_ != 0; }
    // The system's error number of the first of those writes (0 when the system told none).
    uint32_t tableWriteError() const { return tableWriteError_; }
    void clearTableWriteFailure() { tableWriteFailed_ = 0; }
    // A record that the pipeline itself could not write after a build.
    void setTableWriteFailed() { tableWriteFailed_ = 1; }

    // The scanned-directories list: the pipeline opens it for the builds of a query and closes
    // it after them; the walk writes into it while it is open.
    FILE** scanTraceSlot() { return &scanTrace_; }

    // The columns of the two record sets, looked up once per walk.
    struct WalkColumns;

  private:
    // What the enumeration of a folder gave next.
    enum class NextEntry { kEntry, kEnd, kFailed, kTimedOut };

    // Opens the enumeration of the folder (its search pattern), waiting out sharing violations
    // within the budget: null when the folder cannot be opened (it is left out, its siblings
    // are walked) or, with *timedOut set, when the budget ran out while waiting.
    os::FindHandle* openFolder(const wchar_t* pattern, os::FindData* data, int32_t timeBudget,
                               int traceDepth, bool* timedOut);
    // The folder's next entry into *data, waiting out sharing violations within the budget that
    // counts from `start`.
    // One wait of the walk after `call` met a sharing violation: traces the attempt, sleeps and
    // says whether the walk's time budget still has time left (false, traced, when it is spent).
    bool waitAfterSharingViolation(const char* call, int attempt, const wchar_t* pattern,
                                   uint32_t start, int32_t timeBudget);
    // With `firstError`, the first call has already been made and failed with that error.
    NextEntry nextEntry(os::FindHandle* handle, os::FindData* data, const wchar_t* pattern,
                        uint32_t start, int32_t timeBudget, const uint32_t* firstError = nullptr);
    // Records a file of the folder whose record is parentId, when the query accepts its name,
    // with its checksums when the cache keeps them. filePath holds the folder's prefix of
    // prefixLength characters (and room for twice a path). kBuildEnumerationFailed when the
    // record could not be written.
    BuildResult recordFile(FsQuery* query, const WalkColumns& columns, const os::FindData& data,
                           RecordSet* files, int32_t parentId, wchar_t* filePath,
                           size_t prefixLength);
    // The sums of a file the walk records (its name appended to the folder's prefix in
    // filePath): a hasher's, when one computed them cleanly, otherwise the walk's own. False
    // when they could not be computed.
    bool fileChecksums(const wchar_t* name, size_t nameLength, wchar_t* filePath,
                       size_t prefixLength, FileChecksums* sums);
    // The walk has taken the listing of the folder whose prefix (path and separator) is given:
    // the hashers begin its files first.
    void hashFolderFirst(const os::ReadAheadListing& listing, const wchar_t* prefix,
                         size_t prefixLength);
    // A file the walk does not record: the hashers let go of it.
    void forgetAheadSums(const wchar_t* name, wchar_t* filePath, size_t prefixLength);
    // The trace of opening a folder's enumeration (the first attempt's lines).
    void traceOpening(const wchar_t* pattern, int traceDepth);

    // A record of the build could not be written: keeps the system's error (call it before
    // anything else touches the error number) and marks the build's tables as not to be trusted.
    void noteTableWriteFailure(const char* function);
    // The operator line that a walk leaves a folder out because its path is too long for the
    // cache: "IMPORTANT: <class>::<function> - folder '<path>' is too long for the cache (<n>
    // characters, at most 257): what it holds is left out".
    void traceFolderTooLong(const char* function, const wchar_t* folder, size_t length);

    FS_CacheBase& cache_;
    VelLogWrapper* log_;
    const char* className_;
    uint8_t checksumsRequested_ = 0;
    FILE* scanTrace_ = nullptr;
    uint32_t directoriesScanned_ = 0;
    uint32_t filesScanned_ = 0;
    uint32_t filesSinceThrottle_ = 0;  // filesScanned_ modulo the throttle's factor
    uint8_t tableWriteFailed_ = 0;
    uint32_t tableWriteError_ = 0;

    uint32_t readers_ = 1;
    // The readers of the build in progress (null: the walk reads alone), and the place in the
    // walk of the directory being scanned (child positions from the build's root).
    os::ReadAhead* readAhead_ = nullptr;
    std::vector<uint32_t> order_;
    // Room for the runs of entries that the walk lists from a folder it reads itself, one for
    // each level of folders being walked (made on first use, kept for later builds).
    std::vector<os::FindData*> runs_;
    size_t runDepth_ = 0;
    static constexpr size_t kRunEntries = 32;
    class EntryRuns;
    // The run room of the next level (null when no memory is left for it).
    os::FindData* takeRun();
    ReadAheadFigures lastReadAhead_;
    uint32_t hashers_ = 0;
    // The hashers of the build in progress (null: the walk hashes alone).
    HashAhead* hashAhead_ = nullptr;
    HashAheadFigures lastHashAhead_;
};
