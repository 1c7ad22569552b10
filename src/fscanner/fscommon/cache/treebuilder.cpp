// The tree builder: the walk of a directory tree into the directories and files tables.
#include "cache/treebuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "TracePhrases.h"
#include "VelLogWrapper.h"
#include "base/checksums.h"
#include "base/limits.h"
#include "base/strhelpers.h"
#include "cache/cachebase.h"
#include "cache/hashahead.h"
#include "cache/scantrace.h"
#include "corebase.h"
#include "os.h"
#include "paths/directorycheck.h"
#include "paths/pathhelper.h"
#include "store/table.h"

namespace {

// A directory that another process holds open exclusively is retried after this wait, with
// attempt numbers below kAttemptLimit (so at most 31 waits per enumeration call).
constexpr uint32_t kSharingViolationWaitMs = 2000;
constexpr int kAttemptLimit = 32;

// A walk reports its progress through the files after every so many of them: often enough for a
// status line, seldom enough to cost nothing beside the walk.
constexpr uint32_t kFilesPerProgressLine = 1024;

// Sums stored in the files table when the cache keeps checksums.
constexpr uint32_t kStoredChecksums = kChecksumCrc32 | kChecksumCrc32First1k | kChecksumMd5;

// Columns of the directories table.
constexpr const wchar_t* kId = L"ID";
constexpr const wchar_t* kPathName = L"PATHNAME";
constexpr const wchar_t* kShortPathName = L"SHORTPATHNAME";
constexpr const wchar_t* kParentId = L"PARENTID";
constexpr const wchar_t* kCreationTime = L"CREATIONTIME";
// Columns of the files table.
constexpr const wchar_t* kFileName = L"FILENAME";
constexpr const wchar_t* kShortFileName = L"SHORTFILENAME";
constexpr const wchar_t* kAttr = L"ATTR";
constexpr const wchar_t* kSize = L"SIZE";
constexpr const wchar_t* kPathId = L"PATHID";
constexpr const wchar_t* kMd5 = L"MD5";
constexpr const wchar_t* kCrc32 = L"CRC32";
constexpr const wchar_t* kQ32 = L"Q32";

// Bits of the attribute code stored in ATTR.
constexpr uint32_t kCodeSystem = 0x0400;
constexpr uint32_t kCodeNotSystem = 0x2000;
constexpr uint32_t kCodeHidden = 0x0800;
constexpr uint32_t kCodeReadOnly = 0x8000;
constexpr uint32_t kCodeNotReadOnly = 0x0124;
constexpr uint32_t kCodeAlways = 0x0092;
constexpr uint32_t kCodeExecutable = 0x0248;

uint32_t secondsNow() {
    return static_cast<uint32_t>(currentTime());
}

// What is left of `budget` milliseconds counted from the tick `start` (wrap-safe).
int32_t budgetLeft(uint32_t start, int32_t budget) {
    const int64_t elapsed = static_cast<uint32_t>(os::tickCount() - start);
    const int64_t left = static_cast<int64_t>(budget) - elapsed;
    return left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
}

// One unit of a name against one upper-case ASCII letter, without letter case. ASCII units are
// compared directly (no letter of EXE or COM has a locale-dependent lower case); others through
// the case mapping, as the name matcher compares them.
bool sameLetter(wchar_t unit, wchar_t upper) {
    if (unit == upper || unit == upper + (L'a' - L'A')) return true;
    return unit >= 0x80 && lowerUnit(unit) == lowerUnit(upper);
}

// Whether the name ends in `extension` (a dot and three upper-case letters) without letter case:
// the same answer as the name matcher gives for "*" + extension, without its backtracking walk
// over every character of every file name.
bool endsWithNoCase(const wchar_t* name, size_t length, const wchar_t (&extension)[5]) {
    if (length < 4) return false;
    const wchar_t* tail = name + length - 4;
    if (tail[0] != L'.') return false;
    for (int i = 1; i < 4; ++i) {
        if (!sameLetter(tail[i], extension[i])) return false;
    }
    return true;
}

bool isExecutableName(const wchar_t* name, size_t length) {
    return endsWithNoCase(name, length, L".EXE") || endsWithNoCase(name, length, L".COM");
}

// The attribute code of a file from its system attributes and its name (the long name, of
// `nameLength` characters, or the short one when there is no long name).
uint32_t attributeCode(const os::FindData& data, size_t nameLength) {
    uint32_t code = kCodeAlways;
    code |= (data.attributes & os::kAttrSystem) ? kCodeSystem : kCodeNotSystem;
    if (data.attributes & os::kAttrHidden) code |= kCodeHidden;
    code |= (data.attributes & os::kAttrReadOnly) ? kCodeReadOnly : kCodeNotReadOnly;
    const bool longName = data.name[0] != L'\0';
    const wchar_t* name = longName ? data.name : data.shortName;
    if (isExecutableName(name, longName ? nameLength : std::wcslen(name))) {
        code |= kCodeExecutable;
    }
    return code;
}

bool isDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// A reader's work on a file it listed: the file goes to the hashers, by the path the walk
// hashes it by (the walk leaves a path too long for its buffer without sums).
void queueForHashing(void* hashers, const wchar_t* path, const os::FindData& entry, void*) {
    if (std::wcslen(path) >= 2 * kPathChars) return;
    static_cast<HashAhead*>(hashers)->queue(path, entry.size);
}

// Stops the hashers of a build when it ends, however it ends, after its readers (which queue
// files for them) have stopped.
class HashAheadScope {
  public:
    HashAheadScope(HashAhead*& pool, std::unique_ptr<HashAhead> started,
                   TreeBuilder::HashAheadFigures& figures)
        : pool_(pool), owned_(std::move(started)), figures_(figures) {
        pool_ = owned_.get();
    }
    ~HashAheadScope() {
        pool_ = nullptr;
        if (!owned_) return;
        const HashAhead::Figures f = owned_->figures();
        owned_.reset();
        figures_.queued = f.queued;
        figures_.taken = f.taken;
        figures_.waited = f.waited;
        figures_.leftToWalk = f.leftToWalk;
        figures_.refused = f.refused;
        figures_.begun = f.begun;
        figures_.peakFiles = f.peakFiles;
        figures_.peakBytesAhead = f.peakBytesAhead;
    }
    HashAheadScope(const HashAheadScope&) = delete;
    HashAheadScope& operator=(const HashAheadScope&) = delete;

  private:
    HashAhead*& pool_;
    std::unique_ptr<HashAhead> owned_;
    TreeBuilder::HashAheadFigures& figures_;
};

// What decides, for the readers, which sub-directories the walk enters: the same test as the
// walk's own (links, mount points and junctions are never entered, nor excluded paths, nor
// paths too long for the cache).
struct EnteredDirectories {
    const PathEntryList* exclusions = nullptr;
    bool caseSensitive = false;
};

bool entersDirectory(void* context, const wchar_t* path, const os::FindData& entry) {
    const EnteredDirectories& entered = *static_cast<const EnteredDirectories*>(context);
    if (isDotEntry(entry.name) || (entry.attributes & os::kAttrReparsePoint)) return false;
    if (std::wcslen(path) >= kPathChars) return false;
    return entered.exclusions->empty() ||
           !PathHelper::isPathMatched(path, *entered.exclusions, entered.caseSensitive, true);
}

// How many entries of a listing ahead of the one in hand are asked into the cache. A reader
// wrote them on another processor, so the walk's first look at each (its attributes, its name's
// length, its short name) is a miss; asked for early enough, the lines come in while the walk
// records the entries before them.
constexpr size_t kEntriesFetchedAhead = 4;

// Inlined where it is used: as a function of its own, the compiler finds that it changes
// nothing and drops the call.
#if defined(__GNUC__) || defined(__clang__)
#define FSC_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define FSC_ALWAYS_INLINE inline
#endif
FSC_ALWAYS_INLINE void prefetchEntry(const os::FindData& entry) {
#if defined(__GNUC__) || defined(__clang__)
    const char* start = reinterpret_cast<const char*>(&entry);
    __builtin_prefetch(start);       // the attributes, the size and the name's beginning
    __builtin_prefetch(start + 64);  // the rest of most names, wherever the entry begins
    __builtin_prefetch(start + 128);
    __builtin_prefetch(entry.shortName);
#else
    (void)entry;
#endif
}

// Stops the readers of a build when it ends, however it ends.
class ReadAheadScope {
  public:
    ReadAheadScope(os::ReadAhead*& pool, TreeBuilder::ReadAheadFigures& figures)
        : pool_(pool), figures_(figures) {}
    ~ReadAheadScope() {
        if (pool_ == nullptr) return;
        os::ReadAheadStats stats;
        os::readAheadStop(pool_, &stats);
        pool_ = nullptr;
        figures_.listed = stats.listed;
        figures_.leftToWalk = stats.leftToWalk;
        figures_.peakDirectories = stats.peakDirectories;
        figures_.peakEntries = stats.peakEntries;
        figures_.overCap = stats.overCap;
        figures_.listedByWalk = stats.listedByWalk;
        figures_.shared = stats.shared;
    }
    ReadAheadScope(const ReadAheadScope&) = delete;
    ReadAheadScope& operator=(const ReadAheadScope&) = delete;

  private:
    os::ReadAhead*& pool_;
    TreeBuilder::ReadAheadFigures& figures_;
};

// A child directory's ResolvedPath for the recursive call. Its path is the caller's buffer on
// the stack, so that descending costs no allocation for the path; the drive is the parent's.
class ChildPath {
  public:
    ChildPath(wchar_t* buffer, bool recursive, const DriveEntry& drive)
        : resolved_(PathEntry(), drive) {
        resolved_.pathEntry.path = buffer;
        resolved_.pathEntry.recursive = recursive;
    }
    ~ChildPath() { resolved_.pathEntry.path = nullptr; }  // not ours to free
    ChildPath(const ChildPath&) = delete;
    ChildPath& operator=(const ChildPath&) = delete;
    const ResolvedPath& get() const { return resolved_; }

  private:
    ResolvedPath resolved_;
};

}  // namespace

// The columns of the two record sets' buffers, looked up once per walk instead of by name for
// every record. A missing column (or record set) stays null and is not written, as a setter by
// name would not write it either.
struct TreeBuilder::WalkColumns {
    RecordSet* directories = nullptr;
    RecordSet* files = nullptr;
    Field* id = nullptr;
    Field* pathName = nullptr;
    Field* shortPathName = nullptr;
    Field* parentId = nullptr;
    Field* creationTime = nullptr;
    Field* fileName = nullptr;
    Field* shortFileName = nullptr;
    Field* attr = nullptr;
    Field* size = nullptr;
    Field* pathId = nullptr;
    Field* md5 = nullptr;
    Field* crc32 = nullptr;
    Field* q32 = nullptr;

    WalkColumns(RecordSet* directoriesSet, RecordSet* filesSet)
        : directories(directoriesSet), files(filesSet) {
        if (directories != nullptr) {
            const FieldList& d = directories->buffer();
            id = findField(d, kId);
            pathName = findField(d, kPathName);
            shortPathName = findField(d, kShortPathName);
            parentId = findField(d, kParentId);
            creationTime = findField(d, kCreationTime);
        }
        if (files != nullptr) {
            const FieldList& f = files->buffer();
            fileName = findField(f, kFileName);
            shortFileName = findField(f, kShortFileName);
            attr = findField(f, kAttr);
            size = findField(f, kSize);
            pathId = findField(f, kPathId);
            md5 = findField(f, kMd5);
            crc32 = findField(f, kCrc32);
            q32 = findField(f, kQ32);
        }
    }
};

namespace {

using WalkColumns = TreeBuilder::WalkColumns;

void put(Field* field, uint32_t value) {
    if (field != nullptr) field->setInt32(value);
}
void put(Field* field, int64_t value) {
    if (field != nullptr) field->setInt64(value);
}
// A text of a known length (setText would measure it again).
void put(Field* field, const wchar_t* text, size_t length) {
    if (field == nullptr) return;
    if (field->type() == kFieldText) {
        static_cast<TextField*>(field)->assign(text, length);
    } else {
        field->setText(text);
    }
}
// A short name: empty for every entry on most systems, and then not measured.
void putShortName(Field* field, const wchar_t* shortName) {
    put(field, shortName, shortName[0] == L'\0' ? 0 : std::wcslen(shortName));
}

// The columns of the walk in progress on this thread. The outermost scan of a walk looks them up
// and every nested scan on the same record sets reuses them.
thread_local const WalkColumns* t_walkColumns = nullptr;

class WalkColumnsScope {
  public:
    WalkColumnsScope(RecordSet* directories, RecordSet* files) : outer_(t_walkColumns) {
        if (outer_ != nullptr && outer_->directories == directories && outer_->files == files) {
            columns_ = outer_;
        } else {
            own_.emplace(directories, files);
            columns_ = &*own_;
            t_walkColumns = columns_;
        }
    }
    ~WalkColumnsScope() { t_walkColumns = outer_; }
    WalkColumnsScope(const WalkColumnsScope&) = delete;
    WalkColumnsScope& operator=(const WalkColumnsScope&) = delete;
    const WalkColumns& operator*() const { return *columns_; }

  private:
    const WalkColumns* outer_;
    const WalkColumns* columns_ = nullptr;
    std::optional<WalkColumns> own_;
};

}  // namespace

TreeBuilder::TreeBuilder(FS_CacheBase& cache, VelLogWrapper* log, const char* className)
    : cache_(cache), log_(log), className_(className) {}

TreeBuilder::~TreeBuilder() {
    for (os::FindData* run : runs_) delete[] run;
}

void TreeBuilder::noteTableWriteFailure(const char* function) {
    // First, before a trace line or anything else can change the thread's error number.
    const uint32_t error = os::lastError();
    if (tableWriteFailed_ == 0) tableWriteError_ = error;
    tableWriteFailed_ = 1;
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    log->traceMAX(__LINE__, __FILE__, function, "%s::%s - cache table write failed!", className_,
                  function);
}

void TreeBuilder::traceFolderTooLong(const char* function, const wchar_t* folder, size_t length) {
    // A folder is walked while its path, a backslash and the star of the search pattern fit the
    // path buffers; one past that is left out, and the operator learns which.
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    log->traceMIN(__LINE__, __FILE__, function,
                  FSC_TRACE_OPERATOR "%s::%s" FSC_TRACE_FOLDER_TOO_LONG_START
                                     "%ls" FSC_TRACE_FOLDER_TOO_LONG_END
                                     "%u characters, at most %u): what it holds is left out",
                  className_, function, folder, static_cast<unsigned>(length),
                  static_cast<unsigned>(kPathChars - 3));
}

uint32_t TreeBuilder::readersInUse() const {
    if (CpuThreshold::isActive()) return 1;
    if (readers_ != 0) return readers_;
    const uint32_t processors = os::processorCount();
    return processors < kDefaultReaderLimit ? processors : kDefaultReaderLimit;
}

BuildResult TreeBuilder::build(FsQuery* query, const ResolvedPath& path, RecordSet* directories,
                               uint32_t& directoryCounter, RecordSet* files, RecordSet* parentSteps,
                               const PathEntryList& exclusions, bool caseSensitive,
                               int32_t timeBudget) {
    static const char* const kFunction = "build";
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - entry.", className_, kFunction);

    BuildResult status = kBuildDone;
    const wchar_t* rootPath = path.pathEntry.path != nullptr ? path.pathEntry.path : L"";

    // fs_isValidPath trims a trailing backslash in place.
    std::wstring workingCopy(rootPath);
    const int traceDepth = ScanTrace::nestingLimit();

    PathEntryList ancestors;
    PathEntryList names;
    PathHelper::splitPathChain(path.pathEntry, ancestors, names);

    // The deepest ancestor already recorded becomes the parent of the ones still missing.
    size_t found = 0;
    int32_t parentId = 0;
    for (; found < ancestors.size(); ++found) {
        if (cache_.findPath(directories, parentSteps, ancestors[found].path, caseSensitive)) {
            parentId = getInt32(directories, kId);
            break;
        }
    }
    bool writeFailed = false;
    for (size_t i = found; i-- > 0;) {
        ++directoryCounter;
        setInt32(directories, kId, directoryCounter);
        setText(directories, kPathName, names[i].path);
        setText(directories, kShortPathName, L"");
        setInt32(directories, kParentId, static_cast<uint32_t>(parentId));
        setInt32(directories, kCreationTime, 0);
        if (!insertRecord(directories)) {
            noteTableWriteFailure(kFunction);
            writeFailed = true;
            break;
        }
        parentId = static_cast<int32_t>(directoryCounter);
    }

    if (!writeFailed) {
        log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - scan %ls dir", className_, kFunction,
                      rootPath);
        if (cache_.findPath(directories, parentSteps, rootPath, caseSensitive)) {
            setInt32(directories, kCreationTime, secondsNow());
            if (!updateCurrent(directories)) {
                noteTableWriteFailure(kFunction);
                writeFailed = true;
            } else if (!exclusions.empty() &&
                       PathHelper::isPathMatched(rootPath, exclusions, caseSensitive,
                                                 path.pathEntry.recursive)) {
                log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - path '%ls' excluded!",
                              className_, kFunction, rootPath);
            } else if (fs_isValidPath(workingCopy.data())) {
                lastReadAhead_ = ReadAheadFigures();
                lastHashAhead_ = HashAheadFigures();
                const uint32_t readers = readersInUse();
                EnteredDirectories entered{&exclusions, caseSensitive};
                const uint32_t deadline =
                    os::tickCount() + static_cast<uint32_t>(timeBudget > 0 ? timeBudget : 0);
                // The hashers go with the readers: the files of the folders they list are hashed
                // on other threads, and while the walk is alone (one reader, or a CPU
                // throttle) it hashes alone too.
                std::unique_ptr<HashAhead> hashers;
                if (readers > 1 && readAhead_ == nullptr && checksumsRequested_) {
                    HashAhead::Options hashing;
                    hashing.hashers = hashers_ != 0 ? hashers_ : readers;
                    hashing.flags = kStoredChecksums;
                    hashing.hasDeadline = true;
                    hashing.deadlineTick = deadline;
                    hashers = HashAhead::start(hashing);
                }
                const HashAheadScope hashAheadScope(hashAhead_, std::move(hashers), lastHashAhead_);
                if (readers > 1 && readAhead_ == nullptr) {
                    os::ReadAheadOptions options;
                    options.readers = readers;
                    if (path.pathEntry.recursive) {
                        options.enters = &entersDirectory;
                        options.entersContext = &entered;
                    }
                    options.hasDeadline = true;
                    options.deadlineTick = deadline;
                    if (hashAhead_ != nullptr) {
                        options.fileHook = &queueForHashing;
                        options.hookContext = hashAhead_;
                    }
                    readAhead_ = os::readAheadStart(options);
                }
                const ReadAheadScope readAheadScope(readAhead_, lastReadAhead_);
                order_.clear();
                status = scan(query, path, directories, directoryCounter, files,
                              getInt32(directories, kId), exclusions, caseSensitive, timeBudget,
                              traceDepth);
                CpuThreshold::doIteration();
            } else {
                log->traceMAX(__LINE__, __FILE__, kFunction,
                              "%s::%s - '%ls' is a symbolic link or is not a directory!",
                              className_, kFunction, rootPath);
            }
        }
    }

    // Records that were not written must not pass for a complete tree.
    if (writeFailed) status = kBuildEnumerationFailed;
    log->traceMAX(__LINE__, __FILE__, kFunction,
                  "%s::%s" FSC_TRACE_EXIT FSC_TRACE_RETURN_VALUE "%d]", className_, kFunction,
                  status);
    return status;
}

os::FindData* TreeBuilder::takeRun() {
    if (runs_.size() <= runDepth_) {
        os::FindData* run = new (std::nothrow) os::FindData[kRunEntries];
        if (run == nullptr) return nullptr;
        runs_.push_back(run);
    }
    return runs_[runDepth_++];
}

// The entries of a folder that the walk reads itself, listed a short run at a time and then
// recorded one by one: the system calls of a run follow each other, and so does the table work,
// instead of taking turns for every entry (each would push the other's code and data out of the
// processor's caches). A run ends after a directory, so that the walk enters each sub-directory
// right after listing it, as it did entry by entry; a listing's failure ends the run it falls
// in and is met, as every later entry is, only after the entries before it were recorded.
class TreeBuilder::EntryRuns {
  public:
    explicit EntryRuns(os::FindData* run) : run_(run) {}
    bool active() const { return run_ != nullptr; }
    // The next entry into *entry: the run's, or the first of a new run, or what the listing
    // says after the run's end.
    NextEntry next(TreeBuilder& builder, os::FindHandle* handle, os::FindData* data,
                   const wchar_t* pattern, uint32_t start, int32_t timeBudget,
                   const os::FindData** entry) {
        if (position_ + 1 < length_) {
            *entry = &run_[++position_];
            return NextEntry::kEntry;
        }
        position_ = 0;
        length_ = 0;
        if (!stopped_) {
            while (length_ < kRunEntries) {
                os::FindData& listed = run_[length_];
                if (!os::findNextFile(handle, &listed)) {
                    stopped_ = true;
                    stop_ = os::lastError();
                    break;
                }
                ++length_;
                if (listed.attributes & os::kAttrDirectory) break;
            }
            if (length_ > 0) {
                *entry = &run_[0];
                return NextEntry::kEntry;
            }
        }
        // The call that ended the run is answered as a call of its own would have been.
        stopped_ = false;
        *entry = data;
        return builder.nextEntry(handle, data, pattern, start, timeBudget, &stop_);
    }

  private:
    os::FindData* run_;
    size_t length_ = 0;
    size_t position_ = 0;
    bool stopped_ = false;
    uint32_t stop_ = 0;
};

BuildResult TreeBuilder::scan(FsQuery* query, const ResolvedPath& path, RecordSet* directories,
                              uint32_t& directoryCounter, RecordSet* files, int32_t parentId,
                              const PathEntryList& exclusions, bool caseSensitive,
                              int32_t timeBudget, int traceDepth) {
    static const char* const kFunction = "scan";
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - scan - ENTRY [deep %d]", className_,
                  kFunction, traceDepth);

    if (timeBudget <= 0) return kBuildTimedOut;

    const wchar_t* dirPath = path.pathEntry.path != nullptr ? path.pathEntry.path : L"";
    const size_t pathLength = std::wcslen(dirPath);
    if (pathLength + 2 >= kPathChars) {
        log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - path too long", className_,
                      kFunction);
        traceFolderTooLong(kFunction, dirPath, pathLength);
        return kBuildDone;
    }

    // prefix = the path and one backslash; the search pattern is the prefix and "*". Both live
    // in `pattern`: the star is written after the prefix and cut off again for child paths.
    wchar_t pattern[kPathChars];
    std::wmemcpy(pattern, dirPath, pathLength);
    size_t prefixLength = pathLength;
    if (prefixLength == 0 || pattern[prefixLength - 1] != L'\\') pattern[prefixLength++] = L'\\';
    pattern[prefixLength] = L'*';
    pattern[prefixLength + 1] = L'\0';

    os::FindData data;
    // The directory's entries as a reader listed them, when one did: the walk goes through them
    // as it would go through the system's answers. Otherwise it asks the system itself.
    os::ReadAheadListing listing;
    bool listed = false;
    size_t position = 0;
    os::FindHandle* handle = nullptr;
    if (readAhead_ != nullptr) {
        if (order_.empty()) {  // the build's root
            os::readAheadQueue(readAhead_, order_, {std::wstring(pattern)});
            order_.push_back(0);
        }
        listed = os::readAheadTake(readAhead_, pattern, &listing) && !listing.entries.empty();
    }
    // The entry in hand: one of the listing's, or the system's answer in `data`. A listed entry
    // is looked at where it is, never copied (an entry is over a kilobyte, the name buffers).
    const os::FindData* entry = &data;
    if (listed) {
        traceOpening(pattern, traceDepth);
        CpuThreshold::doIteration();
        const size_t ahead = std::min(listing.entries.size(), kEntriesFetchedAhead + 1);
        for (size_t i = 0; i < ahead; ++i) prefetchEntry(listing.entries[i]);
        entry = &listing.entries[0];
    } else {
        bool timedOut = false;
        handle = openFolder(pattern, &data, timeBudget, traceDepth, &timedOut);
        if (timedOut) return kBuildTimedOut;
        // A directory that cannot be opened is left out; its siblings are still walked.
        if (handle == nullptr) return kBuildDone;
    }
    // A folder the walk reads itself is listed in short runs of entries, each recorded after it
    // was listed (see EntryRuns).
    EntryRuns runs(listed ? nullptr : takeRun());
    struct RunRelease {
        TreeBuilder* builder;
        bool taken;
        ~RunRelease() {
            if (taken) --builder->runDepth_;
        }
    } runRelease{this, runs.active()};

    // The budget of the rest of this directory counts from here.
    const uint32_t start = os::tickCount();
    const WalkColumnsScope columns(directories, files);
    const bool directoryExcluded =
        !exclusions.empty() && PathHelper::isPathMatched(dirPath, exclusions, caseSensitive, false);
    if (listed && hashAhead_ != nullptr && !directoryExcluded) {
        hashFolderFirst(listing, pattern, prefixLength);
    }
    const bool recursive = path.pathEntry.recursive;

    // Built on the first sub-directory, then reused for every further one.
    std::optional<ChildPath> child;
    wchar_t childPath[kPathChars];
    std::wmemcpy(childPath, pattern, prefixLength);

    uint32_t childPosition = 0;

    // The path of a file being checksummed: the folder's prefix, then the name. It is opened by
    // this wide path, so that a name the current locale cannot write gets its sums too.
    wchar_t filePath[2 * kPathChars];
    std::wmemcpy(filePath, pattern, prefixLength);

    BuildResult status = kBuildDone;
    bool waitTimedOut = false;
    for (;;) {
        const wchar_t* name = entry->name;
        if (entry->attributes & os::kAttrDirectory) {
            // Junctions, links and mount points are never followed.
            if (recursive && !isDotEntry(name) && !(entry->attributes & os::kAttrReparsePoint)) {
                const size_t nameLength = std::wcslen(name);
                if (prefixLength + nameLength >= kPathChars) {
                    log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - path too long!",
                                  className_, kFunction);
                    traceFolderTooLong(kFunction,
                                       (std::wstring(pattern, prefixLength) + name).c_str(),
                                       prefixLength + nameLength);
                } else {
                    std::wmemcpy(childPath + prefixLength, name, nameLength + 1);
                    if (!exclusions.empty() &&
                        PathHelper::isPathMatched(childPath, exclusions, caseSensitive, true)) {
                        log->traceMAX(__LINE__, __FILE__, kFunction,
                                      "%s::%s - path '%ls' excluded!", className_, kFunction,
                                      childPath);
                    } else {
                        ++directoriesScanned_;
                        ++directoryCounter;
                        const uint32_t childId = directoryCounter;
                        const WalkColumns& c = *columns;
                        put(c.id, childId);
                        put(c.pathName, name, nameLength);
                        putShortName(c.shortPathName, entry->shortName);
                        put(c.parentId, static_cast<uint32_t>(parentId));
                        put(c.creationTime, secondsNow());
                        if (!insertRecord(directories)) {
                            noteTableWriteFailure(kFunction);
                            status = kBuildEnumerationFailed;
                        } else {
                            if (!child) child.emplace(childPath, recursive, path.drive);
                            // A directory the walk reads itself hands each sub-directory on as
                            // it meets it, so that the readers still get ahead below it.
                            if (readAhead_ != nullptr && !listed) {
                                os::readAheadQueue(
                                    readAhead_, order_,
                                    {std::wstring(childPath, prefixLength + nameLength) + L"\\*"},
                                    childPosition);
                            }
                            order_.push_back(childPosition);
                            status = scan(query, child->get(), directories, directoryCounter, files,
                                          static_cast<int32_t>(childId), exclusions, caseSensitive,
                                          budgetLeft(start, timeBudget),
                                          traceDepth > 0 ? traceDepth - 1 : 0);
                            order_.pop_back();
                        }
                        ++childPosition;
                    }
                }
            }
        } else if (!directoryExcluded) {
            status = recordFile(query, *columns, *entry, files, parentId, filePath, prefixLength);
        } else if (hashAhead_ != nullptr) {
            forgetAheadSums(name, filePath, prefixLength);
        }
        if (status != kBuildDone) break;

        NextEntry next = NextEntry::kEnd;
        if (!listed && runs.active()) {
            next = runs.next(*this, handle, &data, pattern, start, timeBudget, &entry);
        } else if (!listed) {
            next = nextEntry(handle, &data, pattern, start, timeBudget);
        } else if (++position < listing.entries.size()) {
            entry = &listing.entries[position];
            if (position + kEntriesFetchedAhead < listing.entries.size()) {
                prefetchEntry(listing.entries[position + kEntriesFetchedAhead]);
            }
            next = NextEntry::kEntry;
        }
        if (next == NextEntry::kFailed) status = kBuildEnumerationFailed;
        if (next == NextEntry::kTimedOut) waitTimedOut = true;
        if (next != NextEntry::kEntry) break;
    }

    if (handle != nullptr) os::findClose(handle);
    if (listed) os::readAheadRecycle(readAhead_, &listing);
    if (waitTimedOut) return kBuildTimedOut;
    log->traceMAX(__LINE__, __FILE__, kFunction,
                  "%s::%s - scan - EXIT. " FSC_TRACE_RETURN_VALUE "%d] [deep %d]", className_,
                  kFunction, status, traceDepth);
    return status;
}

bool TreeBuilder::waitAfterSharingViolation(const char* call, int attempt, const wchar_t* pattern,
                                            uint32_t start, int32_t timeBudget) {
    static const char* const kFunction = "scan";
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    log->traceMAX(__LINE__, __FILE__, kFunction,
                  "%s::%s - (%s) get ERROR_SHARING_VIOLATION: %d attempt on '%ls'. sleeping...",
                  className_, kFunction, call, attempt, pattern);
    os::sleepMs(kSharingViolationWaitMs);
    if (budgetLeft(start, timeBudget) > 0) return true;
    log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - (%s)" FSC_TRACE_SCAN_TIMED_OUT,
                  className_, kFunction, call);
    return false;
}

void TreeBuilder::traceOpening(const wchar_t* pattern, int traceDepth) {
    static const char* const kFunction = "scan";
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    if (traceDepth > 0) {
        ScanTrace::writeDirectory(scanTrace_, pattern);
        log->traceMID(__LINE__, __FILE__, kFunction,
                      "%s::%s" FSC_TRACE_SCANNING "%ls" FSC_TRACE_SCANNING_END, className_,
                      kFunction, pattern);
    } else {
        log->traceMAX(__LINE__, __FILE__, kFunction,
                      "%s::%s" FSC_TRACE_SCANNING "%ls" FSC_TRACE_SCANNING_END, className_,
                      kFunction, pattern);
    }
}

os::FindHandle* TreeBuilder::openFolder(const wchar_t* pattern, os::FindData* data,
                                        int32_t timeBudget, int traceDepth, bool* timedOut) {
    static const char* const kFunction = "scan";
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    const uint32_t start = os::tickCount();
    for (int attempt = 1;;) {
        traceOpening(pattern, traceDepth);
        os::FindHandle* handle = os::findFirstFile(pattern, data);
        const uint32_t error = handle == nullptr ? os::lastError() : os::kErrorSuccess;
        CpuThreshold::doIteration();
        if (handle != nullptr) return handle;
        if (error != os::kErrorSharingViolation) {
            log->traceMAX(__LINE__, __FILE__, kFunction,
                          "%s::%s" FSC_TRACE_FOLDER_UNREADABLE
                          "%u" FSC_TRACE_FOLDER_UNREADABLE_OPENING
                          "%ls" FSC_TRACE_FOLDER_UNREADABLE_END,
                          className_, kFunction, error, pattern);
            return nullptr;
        }
        ++attempt;
        if (!waitAfterSharingViolation("FindFirstFile", attempt, pattern, start, timeBudget)) {
            *timedOut = true;
            return nullptr;
        }
        if (attempt >= kAttemptLimit) return nullptr;
    }
}

TreeBuilder::NextEntry TreeBuilder::nextEntry(os::FindHandle* handle, os::FindData* data,
                                              const wchar_t* pattern, uint32_t start,
                                              int32_t timeBudget, const uint32_t* firstError) {
    static const char* const kFunction = "scan";
    VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
    for (int attempt = 1;;) {
        uint32_t error = 0;
        if (firstError != nullptr) {
            error = *firstError;
            firstError = nullptr;
        } else {
            if (os::findNextFile(handle, data)) return NextEntry::kEntry;
            error = os::lastError();
        }
        if (error == os::kErrorNoMoreFiles) return NextEntry::kEnd;
        if (error != os::kErrorSharingViolation) {
            log->traceMAX(__LINE__, __FILE__, kFunction,
                          "%s::%s - (FindNextFile) error %u opening '%ls' path", className_,
                          kFunction, error, pattern);
            return NextEntry::kFailed;
        }
        ++attempt;
        if (!waitAfterSharingViolation("FindNextFile", attempt, pattern, start, timeBudget)) {
            return NextEntry::kTimedOut;
        }
        // A folder held open for this long ends here, as if it had no more entries.
        if (attempt >= kAttemptLimit) return NextEntry::kEnd;
    }
}

BuildResult TreeBuilder::recordFile(FsQuery* query, const WalkColumns& c, const os::FindData& data,
                                    RecordSet* files, int32_t parentId, wchar_t* filePath,
                                    size_t prefixLength) {
    static const char* const kFunction = "scan";
    ++filesScanned_;
    // Every so many files the throttle has its say: counted, not divided out of the count, since
    // the factor is the host library's and a division by it costs more than the rest of this.
    const int factor = CpuThreshold::CPU_THROTTLE_NO_OF_SCANNED_FILES_FACTOR;
    if (++filesSinceThrottle_ >= static_cast<uint32_t>(factor > 0 ? factor : 1)) {
        filesSinceThrottle_ = 0;
        CpuThreshold::doIteration();
    }
    if (filesScanned_ % kFilesPerProgressLine == 0) {
        // How far a long walk has come, for whoever shows the progress of a query.
        VelLogWrapper* log = log_ != nullptr ? log_ : getVelLogFs();
        log->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - %u" FSC_TRACE_MORE_FILES_SCANNED,
                      className_, kFunction, kFilesPerProgressLine);
    }
    const wchar_t* name = data.name;
    if (!cache_.acceptFile(query, name)) {
        if (hashAhead_ != nullptr) forgetAheadSums(name, filePath, prefixLength);
        return kBuildDone;
    }
    const size_t nameLength = std::wcslen(name);
    put(c.fileName, name, nameLength);
    putShortName(c.shortFileName, data.shortName);
    put(c.size, static_cast<int64_t>(data.size));
    put(c.attr, attributeCode(data, nameLength));
    put(c.pathId, static_cast<uint32_t>(parentId));
    FileChecksums sums;
    if (checksumsRequested_ && fileChecksums(name, nameLength, filePath, prefixLength, &sums)) {
        wchar_t md5Text[33];
        md5ToHexWide(sums.md5, md5Text);
        put(c.md5, md5Text, 32);
        put(c.crc32, sums.crc32);
        put(c.q32, sums.crc32First1k);
    } else {
        put(c.md5, L"0", 1);
        put(c.crc32, uint32_t{0});
        put(c.q32, uint32_t{0});
    }
    if (!insertRecord(files)) {
        noteTableWriteFailure(kFunction);
        return kBuildEnumerationFailed;
    }
    return kBuildDone;
}

bool TreeBuilder::fileChecksums(const wchar_t* name, size_t nameLength, wchar_t* filePath,
                                size_t prefixLength, FileChecksums* sums) {
    // A path too long for the buffer is not hashed, by the walk nor by the hashers.
    if (prefixLength + nameLength >= 2 * kPathChars) return false;
    std::wmemcpy(filePath + prefixLength, name, nameLength + 1);
    // A hasher's clean result is the walk's own; anything else the walk computes here, so that
    // a file that cannot be opened or read fails in the walk's call, as it would alone.
    if (hashAhead_ != nullptr && hashAhead_->take(filePath, sums)) return true;
    sums->flags = kStoredChecksums;
    return computeFileChecksums(*sums, filePath) == 0 && sums->valid;
}

void TreeBuilder::forgetAheadSums(const wchar_t* name, wchar_t* filePath, size_t prefixLength) {
    const size_t nameLength = std::wcslen(name);
    if (prefixLength + nameLength >= 2 * kPathChars) return;
    std::wmemcpy(filePath + prefixLength, name, nameLength + 1);
    hashAhead_->forget(filePath);
}

void TreeBuilder::hashFolderFirst(const os::ReadAheadListing& listing, const wchar_t* prefix,
                                  size_t prefixLength) {
    std::vector<std::wstring> paths;
    for (const os::FindData& entry : listing.entries) {
        if (entry.attributes & os::kAttrDirectory) continue;
        const size_t nameLength = std::wcslen(entry.name);
        if (prefixLength + nameLength >= 2 * kPathChars) continue;
        std::wstring& path = paths.emplace_back(prefix, prefixLength);
        path.append(entry.name, nameLength);
    }
    if (!paths.empty()) hashAhead_->hashFirst(paths);
}
