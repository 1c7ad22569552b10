// The cache engine: the provider's database of directories and files in one cache directory.
// FS_CacheBase keeps the machine-wide access lock, the tables and the state files beside them
// (counter, update flag), and the order of the steps of a query; each step is a class of its own
// with the state that only it uses:
//   queryplan          which drives and scan roots a query's lists name, and its exclusions
//   validitydigests    the paths, provider and exclusion digests that say which trees are trusted
//   treebuilder        the walk of a tree into the tables
//   recordlookups      the fixed lookups of directory and file records
//   resultextractor    the search of the files table that answers the query
//   cacheschema.cpp    the two table layouts and findPath; cacheremove.cpp the removal of a tree
//   cachequery.cpp     runQuery and the order of the steps; cachebase.cpp the object, the lock,
//                      create/open/close/compact and the state files
// Memory: the host's allocator only where the host interface hands memory across (the result
// list, path entries, what the host frees); standard containers everywhere inside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FsProvider.h"
#include "PathEntry.h"
#include "base/limits.h"
#include "cache/cachestatus.h"
#include "cache/queryplan.h"
#include "cache/recordlookups.h"
#include "cache/resultextractor.h"
#include "cache/treebuilder.h"
#include "cache/validitydigests.h"
#include "paths/drivehelper.h"
#include "paths/pathhelper.h"
#include "store/checkmemo.h"

class AbstractSync;
class CriteriaEvaluator;
class FS_Table;
class Field;
class FieldList;
class RecordSet;
class SyntaxValue;
class VelLogWrapper;

// Creation dispositions of create().
constexpr uint32_t FS_CACHE_CREATE = 0;
constexpr uint32_t FS_CACHE_OPEN = 1;
constexpr uint32_t FS_CACHE_OPEN_ALWAYS = 2;

// A directory-counter value at or above this marks a damaged counter file.
constexpr uint32_t kDirectoriesIndexLimit = 0xF3333334;

class FS_CacheBase {
  public:
    FS_CacheBase(const wchar_t* directoriesTableName, const wchar_t* filesTableName,
                 const wchar_t* cachePath, bool compactIntegers, bool useUpdateFlag,
                 FsProviderOptions* options, const wchar_t* providerName);
    // Not virtual: the owner destroys the object as the concrete class.
    ~FS_CacheBase();
    FS_CacheBase(const FS_CacheBase&) = delete;
    FS_CacheBase& operator=(const FS_CacheBase&) = delete;

    // The test by which a cache build decides whether a file is recorded.
    virtual bool acceptFile(FsQuery* query, const wchar_t* fileName) = 0;

    // ---- object, files and locking ----
    CacheStatus create(uint32_t timeout, uint32_t creationDisposition);
    CacheStatus lock(uint32_t timeoutMs);
    void unlock();
    bool close();
    bool compact();
    bool removeCacheFiles();
    bool insideCacheUpdate();
    // False when the update flag file could not be made (then a crash would go unnoticed).
    bool beginCacheUpdate();
    // Before anything in the cache directory changes: the update flag file made, once per
    // open (an open does not make it, so that a query that only reads writes nothing). False
    // when it could not be made; then nothing may be changed.
    bool beginChanges();
    void endCacheUpdate();
    bool writeCounter();
    // directory, one backslash unless it ends in one, name, extension; new[]'d, or null.
    static wchar_t* buildFilePath(const wchar_t* directory, const wchar_t* name,
                                  const wchar_t* extension);

    // Before the first change to the tables since they were opened (the query pipeline calls
    // it before it removes or builds a tree): every index checked, and every directory record
    // read (directoryRecordsWhole), so that no directory ID is handed out twice and no tree is
    // built a second time beside one that its path index does not reach. A query that only
    // reads needs none of it and checks only the indexes it walks. Once per open; false with
    // the damaged file named (the cache must then not be changed nor answer from it).
    bool tablesReadyForChanges(std::wstring* damagedFile);

    // ---- the query entry (the provider calls runQuery) ----
    CacheStatus runQuery(FsResultList* results, FsQuery* query, uint32_t timeoutMs,
                         uint32_t maxAgeSeconds);
    CacheStatus executeQueryCacheOnlyEx(FsResultList* results, FsQuery* query, uint32_t timeoutMs,
                                        uint32_t maxAgeSeconds);

    // ---- schema ----
    bool createDirectoriesTable(FS_Table** slot, const wchar_t* name);
    bool createFilesTable(FS_Table** slot, const wchar_t* name);
    // Whether an opened table has the columns and indexes that creating it gives it; if not,
    // *damagedFile names its data file (columns) or its index list (indexes).
    static bool hasSchemaLayout(FS_Table* table, bool directories, std::wstring* damagedFile);
    bool findPath(RecordSet* directories, RecordSet* parentSteps, const wchar_t* path,
                  bool caseSensitive);

    // ---- result extraction ----
    ResultExtractor& extractor() { return extractor_; }

    // ---- validity digests ----
    ValidityDigests& digests() { return digests_; }

    // ---- tree removal ----
    bool removeTree(FS_Table* directories, FS_Table* files, int32_t id);

    // ---- cache build ----
    TreeBuilder& builder() { return builder_; }

    // ---- state, for the provider and tests ----
    bool isInitialized() const { return initialized_ != 0; }
    bool isOpened() const { return opened_ != 0; }
    bool isBroken() const { return broken_ != 0; }
    void setBroken() { broken_ = 1; }
    uint32_t directoriesIndex() const { return directoriesIndex_; }
    // Null until the cache directory was resolved (and the mutex named after it).
    const wchar_t* cachePath() const { return cachePath_.empty() ? nullptr : cachePath_.c_str(); }
    const wchar_t* accessMutexName() const {
        return accessMutexName_.empty() ? nullptr : accessMutexName_.c_str();
    }
    uint32_t directoriesScanned() const { return builder_.directoriesScanned(); }
    uint32_t filesScanned() const { return builder_.filesScanned(); }
    bool tableWriteFailed() const { return builder_.tableWriteFailed(); }
    uint32_t tableWriteError() const { return builder_.tableWriteError(); }
    FS_Table* filesTable() const { return filesTable_; }
    FS_Table* directoriesTable() const { return directoriesTable_; }
    RecordSet* filesRecordSet() const { return filesRs_; }
    RecordSet* directoriesRecordSet() const { return directoriesRs_; }
    RecordSet* parentStepsRecordSet() const { return parentStepsRs_; }
    // The process-wide thread-local slot that marks the threads whose WOW64 redirection is
    // already off: one slot for all cache objects, allocated anew by every construction (the
    // latest one is in use), freed with the last object. kTlsOutOfIndexes when there is none.
    static uint32_t threadSlot();

  protected:
    // The class name that the trace lines begin with.
    void setClassName(const char* className);

    // ---- the steps of a query ----
    // A scan root as the pipeline examines it: its path and drive, the case rule of its paths,
    // its record (when the cache holds one) and the exclusions that a build of it gets.
    struct ScanRoot {
        ScanRoot(const ResolvedPath& resolved, bool caseSensitive);
        const ResolvedPath& root;
        const wchar_t* path;
        bool pathCase;
        const wchar_t* driveName;
        const wchar_t* fileSystemName;
        int driveType;
        bool found = false;
        int32_t foundId = 0;
        PathEntryList exclusions;
    };
    // Switches the calling thread's WOW64 redirection off, once per thread.
    void switchRedirectionOffOnce();
    // Check 1: whether the cache was last used by this provider (and records that it now is).
    bool previousProviderTrusted();
    // Every scan root: trusted, or its old tree removed and the root built anew. Success, or
    // the status that gives the cache up (the query then ends without extraction).
    CacheStatus refreshTrees(FsQuery* query, bool valid, int64_t queryTime, uint32_t timeoutMs,
                             uint32_t maxAgeSeconds, bool& anyBuildFailed);
    // Checks 2 and 3 of a scan root, after the checks of the roots before it gave `valid`;
    // finds the root's record and its build exclusions on the way.
    bool rootTrusted(ScanRoot& scanRoot, bool valid, int64_t queryTime, uint32_t maxAgeSeconds,
                     bool caseSensitive);
    // Removes the root's old tree; false (traced) when some of it stays.
    bool removeStaleTree(const ScanRoot& scanRoot);
    // Builds the root and records the outcome: success also for a walk that failed (the next
    // roots are then rebuilt without checks), else the status that gives the cache up.
    CacheStatus rebuildRoot(FsQuery* query, const ScanRoot& scanRoot, uint32_t timeoutMs,
                            bool caseSensitive, bool& valid, bool& anyBuildFailed);
    void traceBuildSummary(int64_t start);

    // The cache folder's own mutex (see folderMutex_): a wait result of the named mutex.
    int lockFolder(uint32_t timeoutMs);
    void unlockFolder();
    bool openCache();
    bool openTable(FS_Table** slot, const wchar_t* name);
    bool createTables();
    void openRecordSets();
    // Whether the opened tables' records and index lists agree with their layouts and the
    // schema; if not, *damagedFile names the first file that does not. Index chains are not
    // read here: each index is checked where it is first used (TableIndex::ready), and the
    // rest before the first change (tablesReadyForChanges). The files of an interrupted
    // compaction are removed.
    bool cacheFilesWhole(std::wstring* damagedFile);
    // Every directory record readable, its ID below the limit, and each path beyond ASCII
    // reached through its path index; a counter below the highest directory ID is raised to
    // it (and stored).
    bool directoryRecordsWhole(std::wstring* damagedFile);
    // Whether a step found an index of the open tables damaged where it used it; its path then
    // goes to damageFound_.
    bool indexDamageFound();
    // After a step found the tables damaged before anything was answered or written: the cache
    // is given up and created anew, as an open that finds the damage does (false when new
    // tables could not be made).
    bool recreateDamagedCache();
    // A state file beside the tables: the cache directory, the directories table's name and the
    // extension; empty while the cache directory is not known.
    std::wstring stateFilePath(const wchar_t* extension) const;
    // The file that keeps a table of the cache from opening.
    std::wstring openFailureOf(const wchar_t* name);
    void traceDamagedFile(const std::wstring& path);
    // Drops both tables and deletes the counter, exclusion digest and check memo files; false
    // when a file that exists stays.
    bool removeTablesAndCounters();
    // The check memo (store/checkmemo.h) of an open whose update flag is not there: read from its
    // file beside the counter, handed to both tables for their open-time checks.
    void loadCheckMemo();
    // Before the first change of the tables since the open: the memo trusts nothing more and
    // its file is deleted, so that no later open trusts stamps that our writes through the
    // mappings may not have moved. False when the file stays (then nothing may be changed).
    bool dropCheckMemo();
    // At a clean close of tables that nothing changed: the memo written when it gained entries.
    void saveCheckMemo();
    // The operator line that a write into the cache directory failed, with the system's words
    // for `error`: "IMPORTANT: <class>::<function> - cache write failed in '<cache path>'
    // (error <n>): <words>". The host reports the failure from it.
    void traceCacheWriteFailure(const char* function, uint32_t error);

    // Fields, in the order of the design.
    AbstractSync* accessMutex_ = nullptr;
    FS_Table* filesTable_ = nullptr;
    RecordSet* filesRs_ = nullptr;
    std::wstring filesTableName_;
    uint32_t directoriesIndex_ = 0;
    FS_Table* directoriesTable_ = nullptr;
    RecordSet* directoriesRs_ = nullptr;
    RecordSet* parentStepsRs_ = nullptr;
    std::wstring directoriesTableName_;
    std::wstring cachePath_;
    std::wstring accessMutexName_;
    // The mutex of the cache folder itself, keyed by the folder's identity rather than by the
    // name it was reached through: a link to the folder or to a parent, a bind mount or another
    // drive letter reach one folder under several names, and each would otherwise get a lock of
    // its own and write the same files at once. Taken before the access mutex by every lock and
    // released after it; folderHeld_ records, per lock still unreleased, whether it took it.
    AbstractSync* folderMutex_ = nullptr;
    std::wstring folderIdentity_;
    std::vector<uint8_t> folderHeld_;
    uint8_t initialized_ = 0;
    uint8_t opened_ = 0;
    uint8_t broken_ = 0;
    uint8_t compactIntegers_ = 0;
    uint8_t useUpdateFlag_ = 0;
    // Whether this object made the update flag file since it opened or created the tables (and
    // has not removed it yet).
    uint8_t updateFlagWritten_ = 0;
    // Set by a clean close(): what compact() would find in each table, read from the headers of
    // the open tables, so that compact() need not open them again only to learn that nothing
    // is to be done. Cleared by whatever opens, creates or removes the tables afterwards.
    uint8_t compactionDecided_ = 0;
    // Set once tablesReadyForChanges() passed for the tables as they are open now (and for new
    // tables, which need none of it).
    uint8_t changesChecked_ = 0;
    // Set by recreateDamagedCache: the query that runs again on the new tables must examine its
    // roots, whatever the previous query's paths and the host's wish to skip that were.
    uint8_t refreshForced_ = 0;
    // The file that a step found damaged (see kCacheDamageFound).
    std::wstring damageFound_;
    // What the open-time checks found whole (see loadCheckMemo), and whether its file is known
    // to be gone since this object deleted it (so that each change does not delete it again).
    CheckMemo memo_;
    uint8_t memoRemoved_ = 0;
    uint8_t directoriesNeedCompaction_ = 1;
    uint8_t filesNeedCompaction_ = 1;

    // The steps of a query, each with the state that only it uses.
    // What the query's lists make of the machine's drives, and the last query's paths digest.
    QueryPlan plan_;
    // The provider digest and the records of what each tree was built with.
    ValidityDigests digests_;
    // The walk of the trees that are built anew.
    TreeBuilder builder_;
    // The fixed lookups of directory and file records.
    RecordLookups lookups_;
    // The last step of every query.
    ResultExtractor extractor_;

    VelLogWrapper* log_ = nullptr;

    const char* className_ = "FS_CacheBase";

    // Whether the cache keeps checksums, and serves every drive group from the cache.
    uint8_t checksumsRequested_ = 0;
    uint8_t cacheAllDriveGroups_ = 0;
};

// Final: the base destructor is not virtual, so nothing may derive from the concrete class.
class FS_Cache2 final : public FS_CacheBase {
  public:
    FS_Cache2(const wchar_t* directoriesTableName, const wchar_t* filesTableName,
              const wchar_t* cachePath, bool compactIntegers, bool useUpdateFlag,
              FsProviderOptions* options, const wchar_t* providerName);
    bool acceptFile(FsQuery* query, const wchar_t* fileName) override;
};
