// The cache object: construction and destruction, the access lock, creating, opening, closing,
// compacting and removing the cache, and the counter and update-flag files beside the tables.
#include "cache/cachebase.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "TracePhrases.h"
#include "VelLogWrapper.h"
#include "base/coding.h"
#include "base/namedmutex.h"
#include "cache/scantrace.h"
#include "corebase.h"
#include "os.h"
#include "paths/pathhelper.h"
#include "store/compaction.h"
#include "store/fields.h"
#include "store/fileaccess.h"
#include "store/mappedfile.h"
#include "store/recordformat.h"
#include "store/table.h"

namespace {

// The share of deleted records, in percent of the live ones, beyond which compact() rewrites a
// table.
constexpr uint32_t kCompactPercent = 30;

// One slot for the whole process. Every construction allocates a fresh one and frees the one it
// replaces (nobody uses an older slot: all objects read the current one); the last object to go
// frees the slot in use.
std::mutex g_slotLock;
uint32_t g_threadSlot = os::kTlsOutOfIndexes;
uint32_t g_slotUsers = 0;

void acquireThreadSlot() {
    std::lock_guard<std::mutex> guard(g_slotLock);
    const uint32_t slot = os::tlsAlloc();
    if (g_threadSlot != os::kTlsOutOfIndexes) os::tlsFree(g_threadSlot);
    g_threadSlot = slot;
    ++g_slotUsers;
}

void releaseThreadSlot() {
    std::lock_guard<std::mutex> guard(g_slotLock);
    if (g_slotUsers > 0 && --g_slotUsers == 0 && g_threadSlot != os::kTlsOutOfIndexes) {
        os::tlsFree(g_threadSlot);
        g_threadSlot = os::kTlsOutOfIndexes;
    }
}

// Whether a file can be opened for reading (it is closed again at once).
bool fileOpens(const wchar_t* path) {
    FILE* file = os::openFile(path, "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// Whether a record whose text holds a unit beyond ASCII is reached through the index from its
// own key. ASCII keys fold the same way in every cache ever written, so only the others can
// lie in a bucket that their key no longer names.
bool indexReachesRecord(FS_Table* table, TableIndex* index, const Field& field, uint32_t record) {
    const wchar_t* text = field.getText();
    if (text == nullptr) return true;
    bool ascii = true;
    for (const wchar_t* unit = text; *unit != 0; ++unit) {
        if (static_cast<uint32_t>(*unit) >= 0x80u) ascii = false;
    }
    if (ascii) return true;
    std::wstring key;
    if (!fieldKey(field, &key)) return true;
    uint32_t found = 0;
    uint32_t cursor = 0;
    for (bool more = table->findFirstByKey(index, key.c_str(), found, cursor); more;
         more = table->findNextByKey(index, found, cursor)) {
        if (found == record) return true;
    }
    return false;
}

// Deletes a file; one that is not there counts as deleted.
bool removeIfThere(const wchar_t* path) {
    if (os::deleteFile(path)) return true;
    const uint32_t error = os::lastError();
    return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound;
}

// Creates (truncates) a file and writes the bytes; true only when everything was stored.
bool writeWholeFile(const wchar_t* path, const void* bytes, uint32_t length) {
    AbstractMmFile* file = createMmFile(path);
    if (file == nullptr) return false;
    bool ok = file->create();
    if (ok && length > 0) ok = file->write(bytes, length) == length;
    const bool closed = ok && file->close();
    // The error of the step that failed outlives the clean-up: the caller reports it.
    const uint32_t error = os::lastError();
    delete file;
    if (!closed) os::setLastError(error);
    return closed;
}

}  // namespace

uint32_t FS_CacheBase::threadSlot() {
    std::lock_guard<std::mutex> guard(g_slotLock);
    return g_threadSlot;
}

// ---- construction and destruction ----

FS_CacheBase::FS_CacheBase(const wchar_t* directoriesTableName, const wchar_t* filesTableName,
                           const wchar_t* cachePath, bool compactIntegers, bool useUpdateFlag,
                           FsProviderOptions* options, const wchar_t* providerName)
    : plan_(getVelLogFs(), "FS_CacheBase"),
      digests_(getVelLogFs(), "FS_CacheBase"),
      builder_(*this, getVelLogFs(), "FS_CacheBase"),
      extractor_(lookups_, getVelLogFs(), "FS_CacheBase") {
    // 1. Every field starts cleared by its initialiser: class name "FS_CacheBase", the change
    // flags 1, the last paths digest empty, initialised, opened and broken 0.

    // 2. The provider record and the option words.
    if (options != nullptr) {
        extractor_.setChecksums(options->fileFilter, (options->checksumFlags & 0xE0) != 0);
        cacheAllDriveGroups_ = options->cacheAllDriveGroups;
        checksumsRequested_ = (options->checksumFlags & 0xE0) != 0 ? 1 : 0;
    }
    digests_.setProvider(providerName, checksumsRequested_ != 0);
    builder_.setChecksumsKept(checksumsRequested_ != 0);

    // 3. The thread slot of the WOW64 switch.
    acquireThreadSlot();

    // 4.
    log_ = getVelLogFs();
    compactIntegers_ = compactIntegers ? 1 : 0;
    useUpdateFlag_ = useUpdateFlag ? 1 : 0;

    // 5, 6.
    if (directoriesTableName == nullptr || filesTableName == nullptr || cachePath == nullptr) {
        return;
    }
    directoriesTableName_ = directoriesTableName;
    filesTableName_ = filesTableName;

    // 7. The resolved path comes in the host's heap; the object keeps its own copy.
    wchar_t* resolved = PathHelper::realPath(cachePath);
    if (resolved != nullptr) {
        cachePath_ = resolved;
        quilm_free(resolved);
    }
    if (cachePath_.empty()) {
        log_->traceMAX(__LINE__, __FILE__, "FS_CacheBase",
                       "%s::%s - cachePathName name is NULL, pathHelper.realPath() failed!",
                       className_, "FS_CacheBase");
        return;
    }

    // 8.
    digests_.setDirectory(cachePath_.c_str());

    // 9. The access mutex is named after the directory, so every user of it meets the same one.
    accessMutexName_ = cachePath_ + L"_c_mutex";
    for (wchar_t& c : accessMutexName_) {
        if (c == L'\\' || c == L':') c = L'_';
    }
    log_->traceMAX(__LINE__, __FILE__, "FS_CacheBase", "%s::%s - accessMutex name is '%ls'",
                   className_, "FS_CacheBase", accessMutexName_.c_str());
    accessMutex_ = createNamedMutex(accessMutexName_.c_str());
    if (accessMutex_ == nullptr) {
        log_->traceMAX(__LINE__, __FILE__, "FS_CacheBase", "%s::%s - accessMutex name is NULL",
                       className_, "FS_CacheBase");
        return;
    }

    // 10, 11. The variables and the fixed criteria, bound together.
    switch (lookups_.make()) {
        case RecordLookups::Made::kReady:
            break;
        case RecordLookups::Made::kVariablesMissing:
            log_->traceMAX(__LINE__, __FILE__, "FS_CacheBase", "%s::%s - defaultVariables error!",
                           className_, "FS_CacheBase");
            return;
        case RecordLookups::Made::kEvaluatorsMissing:
            log_->traceMAX(__LINE__, __FILE__, "FS_CacheBase",
                           "%s::%s - criteriaEvaluator creation error!", className_,
                           "FS_CacheBase");
            return;
    }
    initialized_ = 1;
}

FS_CacheBase::~FS_CacheBase() {
    releaseThreadSlot();
    if (filesTable_ != nullptr) {
        filesTable_->closeRecordSet(filesRs_);
        delete filesTable_;
        filesTable_ = nullptr;
    }
    if (directoriesTable_ != nullptr) {
        directoriesTable_->closeRecordSet(directoriesRs_);
        directoriesTable_->closeRecordSet(parentStepsRs_);
        delete directoriesTable_;
        directoriesTable_ = nullptr;
    }
    filesRs_ = directoriesRs_ = parentStepsRs_ = nullptr;
    extractor_.setTables(nullptr, nullptr);
    delete accessMutex_;
    accessMutex_ = nullptr;
    delete folderMutex_;
    folderMutex_ = nullptr;
    ScanTrace::close(builder_.scanTraceSlot());
    // The working lists are members and go with the object.
}

FS_Cache2::FS_Cache2(const wchar_t* directoriesTableName, const wchar_t* filesTableName,
                     const wchar_t* cachePath, bool compactIntegers, bool useUpdateFlag,
                     FsProviderOptions* options, const wchar_t* providerName)
    : FS_CacheBase(directoriesTableName, filesTableName, cachePath, compactIntegers, useUpdateFlag,
                   options, providerName) {
    setClassName("FS_Cache2");
}

void FS_CacheBase::setClassName(const char* className) {
    className_ = className;
    plan_.setClassName(className);
    digests_.setClassName(className);
    builder_.setClassName(className);
    extractor_.setClassName(className);
}

bool FS_Cache2::acceptFile(FsQuery* query, const wchar_t* fileName) {
    return query->acceptFileName(fileName);
}

// ---- the access lock ----

int FS_CacheBase::lockFolder(uint32_t timeoutMs) {
    const uint32_t started = os::tickCount();
    // A name that is pointed at another folder while we wait leads to a mutex we do not hold:
    // the lock is taken again for the folder it names now (a few times at most).
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::wstring identity;
        if (!os::folderIdentity(cachePath_.c_str(), &identity)) {
            // No folder (yet): there are no files to share, and the access mutex alone decides.
            folderHeld_.push_back(0);
            return kWaitOwned;
        }
        if (folderMutex_ == nullptr || identity != folderIdentity_) {
            for (uint8_t held : folderHeld_) {
                // The folder was replaced while this object holds the old one's lock.
                if (held != 0) return kWaitFailed;
            }
            delete folderMutex_;
            const std::wstring name = L"fsc_cache_" + identity + L"_c_mutex";
            folderMutex_ = createNamedMutex(name.c_str());
            folderIdentity_ = identity;
            if (folderMutex_ == nullptr) return kWaitFailed;
        }
        uint32_t remaining = timeoutMs;
        if (timeoutMs != os::kInfinite) {
            const uint32_t elapsed = os::tickCount() - started;
            remaining = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        }
        const int waited = folderMutex_->wait(remaining);
        if (waited != kWaitOwned) return waited;
        std::wstring now;
        if (!os::folderIdentity(cachePath_.c_str(), &now) || now == identity) {
            folderHeld_.push_back(1);
            return kWaitOwned;
        }
        folderMutex_->release();
    }
    return kWaitFailed;
}

void FS_CacheBase::unlockFolder() {
    if (folderHeld_.empty()) return;
    if (folderHeld_.back() != 0 && folderMutex_ != nullptr) folderMutex_->release();
    folderHeld_.pop_back();
}

CacheStatus FS_CacheBase::lock(uint32_t timeoutMs) {
    if (accessMutex_ == nullptr) return kCacheGeneralFailure;
    log_->traceMAX(__LINE__, __FILE__, "lock",
                   "%s::%s" FSC_TRACE_CACHE_LOCK_WAITING " [timeout: %d]...", className_, "lock",
                   static_cast<int>(timeoutMs));
    // The folder's own mutex first, then the one named after the path: whoever holds a named
    // one has got past the folder's, so waiting for a named one never blocks a folder holder.
    const uint32_t started = os::tickCount();
    int waited = lockFolder(timeoutMs);
    if (waited == kWaitOwned) {
        uint32_t remaining = timeoutMs;
        if (timeoutMs != os::kInfinite) {
            const uint32_t elapsed = os::tickCount() - started;
            remaining = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        }
        waited = accessMutex_->wait(remaining);
        if (waited != kWaitOwned) unlockFolder();
    }
    CacheStatus result;
    switch (waited) {
        case kWaitOwned:
            log_->traceMAX(__LINE__, __FILE__, "lock",
                           "%s::%s" FSC_TRACE_CACHE_LOCK_WAITED "SUCCESS!", className_, "lock");
            result = kCacheSuccess;
            break;
        case kWaitTimedOut:
            log_->traceMAX(__LINE__, __FILE__, "lock",
                           "%s::%s" FSC_TRACE_CACHE_LOCK_WAITED "TIMED_OUT!", className_, "lock");
            result = kCacheLockTimedOut;
            break;
        default:
            log_->traceMAX(__LINE__, __FILE__, "lock",
                           "%s::%s" FSC_TRACE_CACHE_LOCK_WAITED "FAILED!", className_, "lock");
            result = kCacheGeneralFailure;
            break;
    }
    log_->traceMAX(__LINE__, __FILE__, "lock", "%s::%s" FSC_TRACE_EXIT FSC_TRACE_RETURN_VALUE "%d]",
                   className_, "lock", result);
    return result;
}

void FS_CacheBase::unlock() {
    if (accessMutex_ == nullptr) return;
    log_->traceMAX(__LINE__, __FILE__, "unlock", "%s::%s - accessMutex RELEASED!", className_,
                   "unlock");
    accessMutex_->release();
    unlockFolder();
}

// ---- create and open ----

CacheStatus FS_CacheBase::create(uint32_t timeout, uint32_t creationDisposition) {
    log_->traceMAX(__LINE__, __FILE__, "create", "%s::%s - entering... [timeout = %d]", className_,
                   "create", static_cast<int>(timeout));
    CacheStatus result = kCacheGeneralFailure;
    if (initialized_ != 0) {
        if (opened_ != 0) {
            log_->traceMAX(__LINE__, __FILE__, "create",
                           "%s::%s - retValue is CACHE_ALREADY_OPENED!", className_, "create");
            result = kCacheAlreadyOpened;
        } else {
            bool ok = false;
            switch (creationDisposition) {
                case FS_CACHE_CREATE:
                    log_->traceMAX(__LINE__, __FILE__, "create",
                                   "%s::%s - creationDisposition is FS_CACHE_CREATE", className_,
                                   "create");
                    ok = createTables();
                    break;
                case FS_CACHE_OPEN:
                    log_->traceMAX(__LINE__, __FILE__, "create",
                                   "%s::%s - creationDisposition is FS_CACHE_OPEN", className_,
                                   "create");
                    ok = openCache();
                    break;
                case FS_CACHE_OPEN_ALWAYS:
                    log_->traceMAX(__LINE__, __FILE__, "create",
                                   "%s::%s - creationDisposition is FS_CACHE_OPEN_ALWAYS",
                                   className_, "create");
                    ok = openCache() || createTables();
                    break;
                default:
                    break;
            }
            if (ok) {
                log_->traceMAX(__LINE__, __FILE__, "create", "%s::%s - retValue is SUCCESS",
                               className_, "create");
                opened_ = 1;
                result = kCacheSuccess;
            } else if (creationDisposition != FS_CACHE_OPEN) {
                // New tables could not be made: the system's reason, for the operator.
                const uint32_t error = os::lastError();
                if (error != os::kErrorSuccess) traceCacheWriteFailure("create", error);
            }
            digests_.loadMd5File();
        }
    }
    log_->traceMAX(__LINE__, __FILE__, "create", "%s" FSC_TRACE_CACHE_OPEN_EXIT "%d", className_,
                   result);
    return result;
}

bool FS_CacheBase::openCache() {
    log_->traceMAX(__LINE__, __FILE__, "openCache", "%s::%s - entering...", className_,
                   "openCache");
    bool ok = false;
    compactionDecided_ = 0;
    updateFlagWritten_ = 0;
    memo_.clear();
    memoRemoved_ = 0;
    if (initialized_ != 0) {
        log_->traceMAX(__LINE__, __FILE__, "openCache", "%s::%s - cacheInitialized is true",
                       className_, "openCache");
        bool valid = !insideCacheUpdate();
        if (valid) {
            valid = false;
            const std::wstring counterPath = stateFilePath(L".counter");
            AbstractMmFile* counter =
                counterPath.empty() ? nullptr : createMmFile(counterPath.c_str());
            if (counter != nullptr && counter->open()) {
                uint8_t bytes[4];
                // A counter file cut short keeps the value already held, until the table says
                // which IDs are taken (cacheFilesWhole).
                if (counter->read(bytes, 4) == 4) directoriesIndex_ = decodeFixed32(bytes);
                counter->close();
                valid = directoriesIndex_ < kDirectoriesIndexLimit;
            }
            delete counter;
        }
        if (valid) loadCheckMemo();
        if (!valid) {
            log_->traceMAX(__LINE__, __FILE__, "openCache",
                           "%s::%s() - cache corrupted or directoriesIndex invalid", className_,
                           "openCache");
            broken_ = 1;
        } else if (!openTable(&filesTable_, filesTableName_.c_str())) {
            log_->traceMAX(__LINE__, __FILE__, "openCache", "%s::%s - open tbFiles failed!",
                           className_, "openCache");
            traceDamagedFile(openFailureOf(filesTableName_.c_str()));
        } else if (!openTable(&directoriesTable_, directoriesTableName_.c_str())) {
            log_->traceMAX(__LINE__, __FILE__, "openCache", "%s::%s - open tbDirectories failed!",
                           className_, "openCache");
            traceDamagedFile(openFailureOf(directoriesTableName_.c_str()));
            delete filesTable_;
            filesTable_ = nullptr;
        } else if (std::wstring failed; !cacheFilesWhole(&failed)) {
            // Answers from such files would miss files or list them twice, and a rebuild on
            // top of them would not help: the cache goes as a whole.
            traceDamagedFile(failed);
            broken_ = 1;
            delete filesTable_;
            filesTable_ = nullptr;
            delete directoriesTable_;
            directoriesTable_ = nullptr;
        } else {
            log_->traceMAX(__LINE__, __FILE__, "openCache", "%s::%s() - directoriesIndex = %d",
                           className_, "openCache", static_cast<int>(directoriesIndex_));
            // The update flag is made before the first change (beginChanges), not here: a
            // query that only reads leaves nothing behind that a crash could make untrue.
            broken_ = 0;
            openRecordSets();
            log_->traceMAX(__LINE__, __FILE__, "openCache", "%s::%s - cache opened!", className_,
                           "openCache");
            ok = true;
        }
    }
    log_->traceMAX(__LINE__, __FILE__, "openCache", "%s::%s" FSC_TRACE_EXIT "%d", className_,
                   "openCache", ok ? 1 : 0);
    return ok;
}

bool FS_CacheBase::openTable(FS_Table** slot, const wchar_t* name) {
    log_->traceMAX(__LINE__, __FILE__, "openTable", "%s::%s - entering... [%ls]", className_,
                   "openTable", name);
    FS_Table* table = new (std::nothrow) FS_Table(name, cachePath_.c_str(), compactIntegers_);
    if (table != nullptr) table->setCheckMemo(&memo_);
    if (table != nullptr && !table->open()) {
        delete table;
        table = nullptr;
    }
    *slot = table;
    log_->traceMAX(__LINE__, __FILE__, "openTable",
                   "%s::%s" FSC_TRACE_EXIT FSC_TRACE_RETURN_VALUE "%d]", className_, "openTable",
                   table != nullptr ? 1 : 0);
    return table != nullptr;
}

void FS_CacheBase::openRecordSets() {
    filesRs_ = directoriesRs_ = parentStepsRs_ = nullptr;
    extractor_.setTables(filesTable_, directoriesTable_);
    if (filesTable_ != nullptr) filesTable_->openRecordSet(filesRs_);
    if (directoriesTable_ != nullptr) {
        directoriesTable_->openRecordSet(directoriesRs_);
        directoriesTable_->openRecordSet(parentStepsRs_);
    }
}

bool FS_CacheBase::cacheFilesWhole(std::wstring* damagedFile) {
    changesChecked_ = 0;
    if (!filesTable_->verifyRecordFiles(damagedFile) ||
        !directoriesTable_->verifyRecordFiles(damagedFile) ||
        !hasSchemaLayout(filesTable_, false, damagedFile) ||
        !hasSchemaLayout(directoriesTable_, true, damagedFile)) {
        return false;
    }
    // Files of a compaction that was cut short are of no use any more. One listing of the
    // folder tells which are there (almost always none); without it every one is deleted.
    std::vector<std::wstring> names;
    const bool listed =
        folderEntryNames(filesTable_->directory(), TableCompaction::kTemporaryNames, &names);
    const bool oneFolder =
        std::wcscmp(filesTable_->directory(), directoriesTable_->directory()) == 0;
    filesTable_->removeCompactionLeftovers(listed ? &names : nullptr);
    directoriesTable_->removeCompactionLeftovers(listed && oneFolder ? &names : nullptr);
    return true;
}

bool FS_CacheBase::directoryRecordsWhole(std::wstring* damagedFile) {
    FS_Table* table = directoriesTable_;
    const bool compact = table->isCompact();
    // Directory IDs come from the counter: one below an ID in use would hand that ID out again,
    // and the files of two directories would mix. Every record is read for its highest ID, but
    // only as far as that takes: the ID where it lies, and a path only when its stored bytes
    // hold more than ASCII.
    FieldList values = cloneFields(table->columns());
    const int idPosition = findFieldPosition(values, L"ID");
    if (idPosition < 0) {
        *damagedFile = table->dataFilePath();
        return false;
    }
    Field* id = values.at(static_cast<uint32_t>(idPosition));
    // Folders are found by their path through the path indexes: a path whose key lies in
    // another bucket (a cache written when letter case folded differently) would not be found,
    // and its tree would be built a second time beside the first. ASCII keys fold the same way
    // in every cache ever written, so only the others are looked up.
    struct PathColumn {
        int position;
        TableIndex* index;
    };
    std::vector<PathColumn> pathColumns;
    for (const wchar_t* column : {L"PATHNAME", L"SHORTPATHNAME"}) {
        const int position = findFieldPosition(values, column);
        TableIndex* index = table->findIndexByColumn(column);
        if (position >= 0 && index != nullptr) pathColumns.push_back({position, index});
    }
    std::vector<uint32_t> offsets(values.size() + 1, 0);
    const BodyLayout layout(values, compact);
    uint32_t highest = 0;
    uint32_t record = 0;
    for (bool more = table->firstRecord(record); more; more = table->nextRecord(record)) {
        const uint8_t* body = nullptr;
        size_t size = 0;
        if (!table->recordBody(record, &body, &size) || !layout.lay(body, size, offsets.data()) ||
            !decodeRecordField(body, size, compact, offsets[idPosition],
                               static_cast<uint32_t>(idPosition), *id)) {
            *damagedFile = table->dataFilePath();
            return false;
        }
        const uint32_t value = static_cast<uint32_t>(id->getInt32());
        if (value > highest) highest = value;
        for (const PathColumn& column : pathColumns) {
            const uint32_t position = static_cast<uint32_t>(column.position);
            const uint8_t* text = nullptr;
            uint32_t bytes = 0;
            if (storedText(body, size, compact, offsets[position], &text, &bytes)) {
                bool ascii = true;
                for (uint32_t i = 0; i < bytes; ++i) ascii = ascii && text[i] < 0x80;
                if (ascii) continue;
            }
            Field* path = values.at(position);
            if (!decodeRecordField(body, size, compact, offsets[position], position, *path)) {
                *damagedFile = table->dataFilePath();
                return false;
            }
            if (!indexReachesRecord(table, column.index, *path, record)) {
                *damagedFile = column.index->filePath() != nullptr ? column.index->filePath() : L"";
                return false;
            }
        }
    }
    // A path index that the look-ups above checked on their way may be damaged.
    if (!table->indexDamage().empty()) {
        *damagedFile = table->indexDamage();
        return false;
    }
    if (highest > directoriesIndex_) {
        // The tables are whole: the counter is raised to cover them (and stored again), which
        // loses nothing.
        const std::wstring counterPath = stateFilePath(L".counter");
        log_->traceMIN(__LINE__, __FILE__, "openCache",
                       "IMPORTANT: %s::%s - damaged cache file '%ls': directory counter %u below "
                       "the highest directory ID %u, raised",
                       className_, "openCache", counterPath.c_str(), directoriesIndex_, highest);
        directoriesIndex_ = highest;
        if (directoriesIndex_ >= kDirectoriesIndexLimit) {
            log_->traceMAX(__LINE__, __FILE__, "openCache",
                           "%s::%s() - cache corrupted or directoriesIndex invalid", className_,
                           "openCache");
            *damagedFile = table->dataFilePath();
            return false;
        }
        writeCounter();
    }
    return true;
}

bool FS_CacheBase::indexDamageFound() {
    for (FS_Table* table : {filesTable_, directoriesTable_}) {
        if (table != nullptr && !table->indexDamage().empty()) {
            damageFound_ = table->indexDamage();
            return true;
        }
    }
    return false;
}

bool FS_CacheBase::recreateDamagedCache() {
    traceDamagedFile(damageFound_);
    damageFound_.clear();
    extractor_.setTables(nullptr, nullptr);
    filesRs_ = directoriesRs_ = parentStepsRs_ = nullptr;
    delete filesTable_;
    filesTable_ = nullptr;
    delete directoriesTable_;
    directoriesTable_ = nullptr;
    // Every tree is built anew on the new tables.
    plan_.rememberPaths(std::string(), true);
    refreshForced_ = 1;
    if (createTables()) return true;
    broken_ = 1;
    return false;
}

bool FS_CacheBase::tablesReadyForChanges(std::wstring* damagedFile) {
    if (changesChecked_ != 0) return true;
    // A change goes into every index of its table: each must be whole before it takes one.
    if (!filesTable_->verifyIndexes(damagedFile) ||
        !directoriesTable_->verifyIndexes(damagedFile) || !directoryRecordsWhole(damagedFile)) {
        return false;
    }
    changesChecked_ = 1;
    return true;
}

void FS_CacheBase::traceDamagedFile(const std::wstring& path) {
    log_->traceMIN(__LINE__, __FILE__, "openCache",
                   "IMPORTANT: %s::%s - damaged cache file '%ls', the cache is not used",
                   className_, "openCache", path.c_str());
}

std::wstring FS_CacheBase::openFailureOf(const wchar_t* name) {
    // Only after a failed open, to name the file: the table is opened once more to learn it.
    FS_Table table(name, cachePath_.c_str(), compactIntegers_);
    if (table.open()) return std::wstring();
    return table.openFailure();
}

bool FS_CacheBase::createTables() {
    compactionDecided_ = 0;
    // New tables are a change: whatever memo is there goes (beginCacheUpdate).
    memoRemoved_ = 0;
    if (initialized_ == 0) return false;
    if (!createFilesTable(&filesTable_, filesTableName_.c_str())) return false;
    if (!createDirectoriesTable(&directoriesTable_, directoriesTableName_.c_str())) {
        delete filesTable_;
        filesTable_ = nullptr;
        return false;
    }
    bool ok = beginCacheUpdate();
    if (ok) {
        // A compaction that was cut short may have left its files beside the old tables.
        filesTable_->removeCompactionLeftovers();
        directoriesTable_->removeCompactionLeftovers();
        changesChecked_ = 1;
        broken_ = 0;
        openRecordSets();
        directoriesIndex_ = 0;
        // A new cache without its counter would be taken for a damaged one at the next open.
        ok = writeCounter();
        if (!ok) endCacheUpdate();
    }
    if (!ok) {
        delete filesTable_;
        filesTable_ = nullptr;
        delete directoriesTable_;
        directoriesTable_ = nullptr;
        filesRs_ = directoriesRs_ = parentStepsRs_ = nullptr;
        extractor_.setTables(nullptr, nullptr);
    }
    return ok;
}

// ---- state files ----

void FS_CacheBase::traceCacheWriteFailure(const char* function, uint32_t error) {
    const std::string words =
        error != os::kErrorSuccess ? os::errorText(error) : "the system gave no reason";
    log_->traceMIN(__LINE__, __FILE__, function,
                   FSC_TRACE_OPERATOR "%s::%s" FSC_TRACE_CACHE_WRITE_FAILED
                                      "%ls" FSC_TRACE_ERROR_NUMBER "%u" FSC_TRACE_SYSTEM_WORDS "%s",
                   className_, function, cachePath_.c_str(), error, words.c_str());
}

wchar_t* FS_CacheBase::buildFilePath(const wchar_t* directory, const wchar_t* name,
                                     const wchar_t* extension) {
    if (directory == nullptr || name == nullptr || extension == nullptr) return nullptr;
    const size_t ld = wcslen(directory);
    const size_t ln = wcslen(name);
    const size_t le = wcslen(extension);
    const bool separator = ld == 0 || directory[ld - 1] != L'\\';
    const size_t total = ld + (separator ? 1 : 0) + ln + le;
    wchar_t* path = new (std::nothrow) wchar_t[total + 1];
    if (path == nullptr) return nullptr;
    wchar_t* p = path;
    wmemcpy(p, directory, ld);
    p += ld;
    if (separator) *p++ = L'\\';
    wmemcpy(p, name, ln);
    p += ln;
    wmemcpy(p, extension, le);
    p[le] = L'\0';
    return path;
}

std::wstring FS_CacheBase::stateFilePath(const wchar_t* extension) const {
    if (cachePath_.empty()) return std::wstring();
    std::unique_ptr<wchar_t[]> path(
        buildFilePath(cachePath_.c_str(), directoriesTableName_.c_str(), extension));
    return path != nullptr ? std::wstring(path.get()) : std::wstring();
}

bool FS_CacheBase::writeCounter() {
    const std::wstring path = stateFilePath(L".counter");
    if (path.empty()) return false;
    uint8_t bytes[4];
    encodeFixed32(bytes, directoriesIndex_);
    return writeWholeFile(path.c_str(), bytes, 4);
}

bool FS_CacheBase::beginCacheUpdate() {
    if (!dropCheckMemo()) return false;
    if (useUpdateFlag_ == 0) return true;
    const std::wstring path = stateFilePath(L".cuflag");
    if (path.empty()) return false;
    log_->traceMAX(__LINE__, __FILE__, "beginCacheUpdate", "%s::%s - begin cache update: %ls",
                   className_, "beginCacheUpdate", path.c_str());
    const bool written = writeWholeFile(path.c_str(), nullptr, 0);
    if (written) updateFlagWritten_ = 1;
    return written;
}

bool FS_CacheBase::beginChanges() {
    if (!dropCheckMemo()) return false;
    if (useUpdateFlag_ == 0 || updateFlagWritten_ != 0) return true;
    return beginCacheUpdate();
}

void FS_CacheBase::loadCheckMemo() {
    // Without the update flag in use, a flag that another user of the folder left still means
    // a change that did not finish: its files may differ from their stamps.
    const std::wstring flag = stateFilePath(L".cuflag");
    if (useUpdateFlag_ == 0 && (flag.empty() || fileOpens(flag.c_str()))) return;
    memo_.load(stateFilePath(L".checked"), os::fileTimeNow());
}

bool FS_CacheBase::dropCheckMemo() {
    // Our own writes go through shared mappings, which need not move a file's times (tmpfs
    // does not at every store): stamps cannot be trusted to tell them, so the memo goes first.
    memo_.disable();
    if (memoRemoved_ != 0) return true;
    const std::wstring path = stateFilePath(L".checked");
    if (path.empty()) return true;
    if (!removeIfThere(path.c_str())) return false;
    memoRemoved_ = 1;
    return true;
}

void FS_CacheBase::saveCheckMemo() {
    if (!memo_.enabled() || !memo_.gained()) return;
    // Written under the cache's lock, which this object holds from the open to the close.
    memoRemoved_ = 0;
    const std::wstring path = stateFilePath(L".checked");
    if (!memo_.save(path)) {
        // Only the work it saves is lost: the next open checks in full and writes it again.
        log_->traceMAX(__LINE__, __FILE__, "close", "%s::%s - check memo '%ls' not written",
                       className_, "close", path.c_str());
    }
}

void FS_CacheBase::endCacheUpdate() {
    if (useUpdateFlag_ == 0) return;
    // A cache that was only read has no flag of ours to remove.
    if (updateFlagWritten_ == 0) return;
    updateFlagWritten_ = 0;
    const std::wstring path = stateFilePath(L".cuflag");
    if (path.empty()) return;
    log_->traceMAX(__LINE__, __FILE__, "endCacheUpdate", "%s::%s - end cache update: %ls",
                   className_, "endCacheUpdate", path.c_str());
    if (!removeIfThere(path.c_str())) {
        // The next open takes the cache for one that was not closed and builds it anew.
        log_->traceMIN(__LINE__, __FILE__, "endCacheUpdate",
                       "IMPORTANT: %s::%s - update flag file '%ls' not removed (error %u)",
                       className_, "endCacheUpdate", path.c_str(), os::lastError());
    }
}

bool FS_CacheBase::insideCacheUpdate() {
    if (useUpdateFlag_ == 0) {
        log_->traceMAX(__LINE__, __FILE__, "insideCacheUpdate", "%s::%s - cacheChecker disabled!",
                       className_, "insideCacheUpdate");
        return false;
    }
    const std::wstring path = stateFilePath(L".cuflag");
    const bool inside = !path.empty() && fileOpens(path.c_str());
    log_->traceMAX(__LINE__, __FILE__, "insideCacheUpdate", "%s::%s - inside cache update = %s",
                   className_, "insideCacheUpdate", inside ? "true" : "false");
    return inside;
}

// ---- close, compact, remove ----

bool FS_CacheBase::close() {
    if (initialized_ == 0) return true;
    // An object that never opened the cache has nothing of its own on disk; above all the update
    // flag file may belong to another process that is working on the cache right now.
    if (opened_ == 0) return true;
    // The tables' headers are what compact() decides from; read while they are still open.
    compactionDecided_ = 0;
    directoriesNeedCompaction_ = filesNeedCompaction_ = 1;
    const bool bothOpen = filesTable_ != nullptr && directoriesTable_ != nullptr &&
                          filesTable_->isOpen() && directoriesTable_->isOpen();
    if (bothOpen) {
        directoriesNeedCompaction_ = directoriesTable_->compactionNeeded(kCompactPercent) ? 1 : 0;
        filesNeedCompaction_ = filesTable_->compactionNeeded(kCompactPercent) ? 1 : 0;
    }
    // Closing a table deletes its record sets.
    bool closed = true;
    if (filesTable_ != nullptr && !filesTable_->close()) closed = false;
    if (directoriesTable_ != nullptr && !directoriesTable_->close()) closed = false;
    filesRs_ = directoriesRs_ = parentStepsRs_ = nullptr;
    extractor_.setTables(nullptr, nullptr);
    if (broken_ == 0) {
        if (!closed) {
            // A table file not cut back to its contents: the update flag file stays (or is
            // made now, when nothing was changed before), so that the next open builds the
            // cache anew instead of reading the slack.
            beginChanges();
            log_->traceMIN(__LINE__, __FILE__, "close",
                           "IMPORTANT: %s::%s - cache tables not closed cleanly", className_,
                           "close");
            return false;
        }
        saveCheckMemo();
        memo_.clear();
        endCacheUpdate();
        compactionDecided_ = bothOpen ? 1 : 0;
        return true;
    }
    if (filesTable_ != nullptr && directoriesTable_ != nullptr) {
        // The update flag file stays, so that whoever opens the directory next rebuilds.
        beginChanges();
        return removeTablesAndCounters() && closed;
    }
    return closed;
}

bool FS_CacheBase::removeTablesAndCounters() {
    compactionDecided_ = 0;
    bool removed = filesTable_->drop();
    removed = directoriesTable_->drop() && removed;
    const std::wstring counterPath = stateFilePath(L".counter");
    removed = !counterPath.empty() && removeIfThere(counterPath.c_str()) && removed;
    const std::wstring& digestPath = digests_.exclusionDigestPath();
    if (!digestPath.empty()) removed = removeIfThere(digestPath.c_str()) && removed;
    memo_.disable();
    const std::wstring memoPath = stateFilePath(L".checked");
    if (!memoPath.empty()) removed = removeIfThere(memoPath.c_str()) && removed;
    return removed;
}

bool FS_CacheBase::compact() {
    if (initialized_ == 0) return false;
    if (insideCacheUpdate()) {
        broken_ = 1;
        return false;
    }
    if (filesTable_ == nullptr || directoriesTable_ == nullptr) return false;
    if (compactionDecided_ != 0 && directoriesNeedCompaction_ == 0 && filesNeedCompaction_ == 0) {
        // Closed cleanly just now with too few deleted records in either table: nothing to
        // rewrite, and nothing to open, flag or write for it.
        return true;
    }
    // Tables that are gone (removeCacheFiles) have nothing to compact and no flag to keep.
    if (!fileOpens(filesTable_->dataFilePath()) || !fileOpens(directoriesTable_->dataFilePath())) {
        return false;
    }
    // Compaction rewrites both tables; not without the flag that tells a crash afterwards.
    if (!beginCacheUpdate()) return false;
    // A table that close() found below the threshold would only be opened to learn it again.
    const bool decided = compactionDecided_ != 0;
    const bool ok =
        (decided && directoriesNeedCompaction_ == 0
             ? true
             : directoriesTable_->compact(kCompactPercent)) &&
        (decided && filesNeedCompaction_ == 0 ? true : filesTable_->compact(kCompactPercent));
    compactionDecided_ = 0;
    if (!ok) {
        // A compaction that failed may have replaced some files and not others: the update
        // flag file stays, so that the next open builds the cache anew.
        broken_ = 1;
        log_->traceMIN(__LINE__, __FILE__, "compact",
                       "IMPORTANT: %s::%s - cache compaction failed, the cache is built anew "
                       "at the next open",
                       className_, "compact");
        return false;
    }
    endCacheUpdate();
    return true;
}

bool FS_CacheBase::removeCacheFiles() {
    if (filesTable_ == nullptr || directoriesTable_ == nullptr) return false;
    return removeTablesAndCounters();
}
