// The query pipeline: the entry the provider calls for every query, and the order of its steps.
// The query plan turns the query's paths and file-system filters into scan roots on the
// machine's drives; then, per scan root, the pipeline decides whether the cached tree can be
// trusted, removes and rebuilds the trees that cannot, and extracts the matching files into the
// host's result list.
//
// Work that does not depend on the query (the drive list) is done once per cache object; path
// resolution is redone only when the query's path or file-system lists change; and a query whose
// path lists give the same digest as the previous one skips every check and rebuild.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TracePhrases.h"
#include "VelLogWrapper.h"
#include "base/strhelpers.h"
#include "cache/cachebase.h"
#include "cache/scantrace.h"
#include "corebase.h"
#include "os.h"
#include "paths/drivehelper.h"
#include "paths/pathhelper.h"
#include "paths/wow64helper.h"
#include "store/recordset.h"
#include "store/table.h"

namespace {

const char* const kPipeline = "executeQueryCacheOnlyEx";

// Threads that match stored names in a scan of a large files table. Past a few the scan is
// bound by memory rather than by the matching, and the machine is someone's desk.
constexpr uint32_t kScanThreads = 8;

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Whether a tree stamped at creationTime (seconds since 1970, the low 32 bits as CREATIONTIME
// holds them) is at most maxAgeSeconds old at `now`. A tree exactly as old as the maximum is
// still young enough; a stamp ahead of the clock counts as new. The age is worked out in 64
// bits, so that a maximum age beyond the seconds since 1970 trusts every scanned tree instead of
// wrapping round to a limit that trusts none. A CREATIONTIME of 0 marks a directory recorded only
// as an ancestor of a scanned root: it was never walked, so no age makes it fresh.
bool youngEnough(uint32_t creationTime, int64_t now, uint32_t maxAgeSeconds) {
    if (creationTime == 0) return false;
    return now - static_cast<int64_t>(creationTime) <= static_cast<int64_t>(maxAgeSeconds);
}

// A build's budget is a signed number of milliseconds: a time-out beyond its range (such as an
// "infinite" 0xFFFFFFFF) is the longest budget, not a negative one that times out at once.
int32_t buildBudget(uint32_t timeoutMs) {
    return timeoutMs > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX
                                                        : static_cast<int32_t>(timeoutMs);
}

const wchar_t* textOrEmpty(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

}  // namespace

CacheStatus FS_CacheBase::runQuery(FsResultList* results, FsQuery* query, uint32_t timeoutMs,
                                   uint32_t maxAgeSeconds) {
    if (initialized_ == 0 || opened_ == 0 || broken_ != 0 || query == nullptr) {
        return kCacheUnusable;
    }

    const uint32_t indexBefore = directoriesIndex_;
    CacheStatus status = executeQueryCacheOnlyEx(results, query, timeoutMs, maxAgeSeconds);
    if (status == kCacheDamageFound) {
        // Found before anything was answered or written: the tables go as a damaged cache does
        // at its open, and the query runs again on new ones, building its trees.
        status = recreateDamagedCache()
                     ? executeQueryCacheOnlyEx(results, query, timeoutMs, maxAgeSeconds)
                     : kCacheUnusable;
        // New tables have no index to find damaged.
        if (status == kCacheDamageFound) status = kCacheUnusable;
    }
    refreshForced_ = 0;
    if (status == kCacheBuildTimedOut || status == kCacheUnusable) {
        broken_ = 1;
        return status;
    }
    // Whatever the status, the stored counter must not fall behind the IDs handed out: a later
    // process would hand the same IDs out again. A cache that cannot keep that promise is given
    // up, so that the next user rebuilds it.
    if (broken_ == 0 && directoriesIndex_ != indexBefore && !writeCounter()) {
        const uint32_t error = os::lastError();
        log_->traceMAX(__LINE__, __FILE__, "runQuery",
                       "%s::%s - failed to store directoriesIndex %u, cache marked broken",
                       className_, "runQuery", directoriesIndex_);
        broken_ = 1;
        // The answer was given, but a cache that could not be stored is a failure to report.
        traceCacheWriteFailure("runQuery", error);
        return kCacheUnusable;
    }
    return status;
}

CacheStatus FS_CacheBase::executeQueryCacheOnlyEx(FsResultList* results, FsQuery* query,
                                                  uint32_t timeoutMs, uint32_t maxAgeSeconds) {
    switchRedirectionOffOnce();
    const int64_t queryTime = currentTime();
    CpuThreshold::Initialize(query->getCpuThreshold());
    DriveHelper driveHelper(log_);
    PathHelper pathHelper(log_);

    if (plan_.isFirstQuery()) plan_.listDrives(query, driveHelper);

    const bool skipToExtraction =
        query->skipCacheRefresh() && !plan_.isFirstQuery() && refreshForced_ == 0;
    if (!skipToExtraction) {
        if (plan_.noteQueryLists(query)) plan_.resolve(query, driveHelper, pathHelper);

        std::string digest;
        digests_.getMd5OfPaths(plan_.includedPaths(), plan_.excludedPaths(), digest);
        const bool providerTrusted = previousProviderTrusted();
        if (!plan_.pathsUnchanged(digest)) {
            bool anyBuildFailed = false;
            const CacheStatus status = refreshTrees(query, providerTrusted, queryTime, timeoutMs,
                                                    maxAgeSeconds, anyBuildFailed);
            if (status != kCacheSuccess) return status;
            // After a failed build the next query must examine its roots whatever its paths.
            plan_.rememberPaths(digest, anyBuildFailed);
        }
        plan_.noteQueryDone();
    }

    plan_.finishExtractionLists(cacheAllDriveGroups_ != 0);
    // A query held to a share of the CPU keeps to one thread.
    if (filesRs_ != nullptr) {
        filesRs_->setScanThreads(
            CpuThreshold::isActive() ? 1 : std::min<uint32_t>(os::processorCount(), kScanThreads));
    }
    const CacheStatus status = extractor_.extractResults(
        results, query->getCriteria(), plan_.fullDriveList(), plan_.extractionIncludes(),
        plan_.extractionExcludes(), filesRs_, directoriesRs_, query->isCaseSensitive(), timeoutMs);
    // Other walks of the files table (builds, removals) stay on their own thread.
    if (filesRs_ != nullptr) filesRs_->setScanThreads(1);
    if (status == kCacheDamageFound) indexDamageFound();
    log_->traceMAX(__LINE__, __FILE__, kPipeline,
                   "%s::%s" FSC_TRACE_EXIT FSC_TRACE_RETURN_VALUE "%d]", className_, kPipeline,
                   status);
    return status;
}

void FS_CacheBase::switchRedirectionOffOnce() {
    // Each thread switches its WOW64 redirection off once; the slot remembers the threads that
    // did. Without a slot every query switches it off again, which is harmless.
    const uint32_t slot = threadSlot();
    if (slot == os::kTlsOutOfIndexes || os::tlsGetValue(slot) == nullptr) {
        Wow64Helper wow64(log_);
        wow64.disableWow64FsRedirection();
        if (slot != os::kTlsOutOfIndexes) os::tlsSetValue(slot, this);
    }
}

bool FS_CacheBase::previousProviderTrusted() {
    // Check 1: a cache last used by another provider is not trusted. The one flag starts here,
    // is only narrowed by the age and exclusion checks, and is set again by every successful
    // build.
    bool valid = false;
    if (digests_.readProviderDigest()) {
        if (digests_.matchesOwnProvider()) {
            valid = true;
            log_->traceMAX(__LINE__, __FILE__, kPipeline,
                           "%s::%s - (cacheValid check1) cache is valid: %s", className_, kPipeline,
                           boolText(true));
        } else {
            log_->traceMAX(__LINE__, __FILE__, kPipeline,
                           "%s::%s - (cacheValid check1) previous provider differs, therefore "
                           "cache is invalid.",
                           className_, kPipeline);
        }
    } else {
        log_->traceMAX(__LINE__, __FILE__, kPipeline,
                       "%s::%s - (cacheValid check1) unable to determine previous provider, "
                       "therefore cache is invalid.",
                       className_, kPipeline);
    }
    // A file that already names this provider, and nothing else, is left as it is. A new one
    // is a change: written under the update flag, since it makes the next open trust the trees.
    if (!(valid && digests_.providerDigestCurrent()) &&
        (!beginChanges() || !digests_.writeProviderDigest())) {
        log_->traceMAX(__LINE__, __FILE__, kPipeline,
                       "%s::%s - (cacheValid check1) failed to update previous cache MD5 for "
                       "future scans!",
                       className_, kPipeline);
    }
    return valid;
}

CacheStatus FS_CacheBase::refreshTrees(FsQuery* query, bool valid, int64_t queryTime,
                                       uint32_t timeoutMs, uint32_t maxAgeSeconds,
                                       bool& anyBuildFailed) {
    const bool caseSensitive = query->isCaseSensitive();
    const int64_t start = currentTime();
    bool anythingBuilt = false;

    for (const ResolvedPath& root : plan_.scanRoots()) {
        CpuThreshold::doIteration();
        ScanRoot scanRoot(root, caseSensitive);
        log_->traceMAX(__LINE__, __FILE__, kPipeline,
                       "%s::%s - scanning [mdLocalDriveGroup] [%ls] path...", className_, kPipeline,
                       scanRoot.path);

        valid = rootTrusted(scanRoot, valid, queryTime, maxAgeSeconds, caseSensitive);
        // The root's record was looked for through indexes checked on that first use: what a
        // damaged one gave is not to be trusted, nor built upon.
        if (indexDamageFound()) {
            ScanTrace::close(builder_.scanTraceSlot());
            return kCacheDamageFound;
        }
        if (scanRoot.found && valid) {
            log_->traceMIN(__LINE__, __FILE__, kPipeline,
                           FSC_TRACE_OPERATOR "%s::%s" FSC_TRACE_ROOT_FROM_CACHE
                                              " for '%ls' "
                                              "(drive: '%ls', type: %d, fs: '%ls')",
                           className_, kPipeline, scanRoot.path, scanRoot.driveName,
                           scanRoot.driveType, scanRoot.fileSystemName);
            continue;
        }

        // The first change since the open: the update flag first, so that a crash from here
        // on is seen by the next open; nothing is changed without it.
        if (!beginChanges()) {
            traceCacheWriteFailure("beginCacheUpdate", os::lastError());
            ScanTrace::close(builder_.scanTraceSlot());
            return kCacheGeneralFailure;
        }
        // What the open left unchecked is checked now.
        if (std::wstring damaged; !tablesReadyForChanges(&damaged)) {
            damageFound_ = damaged;
            ScanTrace::close(builder_.scanTraceSlot());
            return kCacheDamageFound;
        }
        anythingBuilt = true;
        if (scanRoot.found && !removeStaleTree(scanRoot)) {
            ScanTrace::close(builder_.scanTraceSlot());
            return kCacheUnusable;
        }
        const CacheStatus status =
            rebuildRoot(query, scanRoot, timeoutMs, caseSensitive, valid, anyBuildFailed);
        if (status != kCacheSuccess) {
            ScanTrace::close(builder_.scanTraceSlot());
            return status;
        }
    }

    if (anythingBuilt) traceBuildSummary(start);
    ScanTrace::close(builder_.scanTraceSlot());
    return kCacheSuccess;
}

FS_CacheBase::ScanRoot::ScanRoot(const ResolvedPath& resolved, bool caseSensitive)
    : root(resolved),
      path(textOrEmpty(resolved.pathEntry.path)),
      // On a drive that tells letter case apart, d1 and D1 are two trees.
      pathCase(caseSensitive || resolved.drive.caseSensitive),
      driveName(textOrEmpty(resolved.drive.driveName)),
      fileSystemName(textOrEmpty(resolved.drive.fileSystemName)),
      driveType(static_cast<int>(resolved.drive.driveType)) {}

bool FS_CacheBase::rootTrusted(ScanRoot& scanRoot, bool valid, int64_t queryTime,
                               uint32_t maxAgeSeconds, bool caseSensitive) {
    // The record set moves on in the steps below: what is needed of the found record is read
    // now.
    scanRoot.found = findPath(directoriesRs_, parentStepsRs_, scanRoot.path, scanRoot.pathCase);
    scanRoot.foundId = scanRoot.found ? getInt32(directoriesRs_, L"ID") : 0;
    const uint32_t creationTime =
        scanRoot.found ? static_cast<uint32_t>(getInt32(directoriesRs_, L"CREATIONTIME")) : 0;

    // Check 2: the age of the tree.
    if (valid) {
        valid = scanRoot.found && youngEnough(creationTime, queryTime, maxAgeSeconds);
        log_->traceMAX(__LINE__, __FILE__, kPipeline,
                       "%s::%s - (cacheValid check2) cache is valid: %s", className_, kPipeline,
                       boolText(valid));
    }

    plan_.exclusionsOfRoot(scanRoot.root, scanRoot.exclusions);

    // Check 3: the exclusions (and checksums) the tree was built with. The root may have been
    // walked as part of a tree above it, and trees below it may have been built on their own
    // since, each with exclusions of its own: each must have left out nothing that this query
    // asks for.
    if (valid) {
        // The exclusion list of a tree root on this root's drive, as a build of it would get it.
        const ResolvedPath& root = scanRoot.root;
        const ValidityDigests::ExclusionsBelow exclusionsBelow =
            [this, &root](const wchar_t* treeRoot, PathEntryList& out) {
                plan_.exclusionsBelow(root, treeRoot, out);
            };
        // Extraction leaves out the exclusions on local drives only (elsewhere only the build
        // does).
        valid = digests_.recordedTreesServe(scanRoot.path, scanRoot.exclusions, caseSensitive,
                                            (root.drive.driveType & mdLocalDriveGroup) != 0,
                                            exclusionsBelow);
        log_->traceMAX(__LINE__, __FILE__, kPipeline,
                       "%s::%s - (cacheIsValid check3) cache is valid: %s", className_, kPipeline,
                       boolText(valid));
    }

    log_->traceMID(__LINE__, __FILE__, kPipeline, "%s::%s - cacheIsValid for [%ls]: %s.",
                   className_, kPipeline, scanRoot.path, boolText(valid));
    return valid;
}

bool FS_CacheBase::removeStaleTree(const ScanRoot& scanRoot) {
    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                   "%s::%s - Existing tree for '%ls' in the cache is not valid. "
                   "Removing it, then recreating.",
                   className_, kPipeline, scanRoot.path);
    if (!removeTree(directoriesTable_, filesTable_, scanRoot.foundId)) {
        // What stays of the old tree would be listed beside the new one.
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       "IMPORTANT: %s::%s - tree of '%ls' not removed, cache "
                       "marked broken",
                       className_, kPipeline, scanRoot.path);
        return false;
    }
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - tree removed!", className_, kPipeline);
    return true;
}

CacheStatus FS_CacheBase::rebuildRoot(FsQuery* query, const ScanRoot& scanRoot, uint32_t timeoutMs,
                                      bool caseSensitive, bool& valid, bool& anyBuildFailed) {
    const wchar_t* rootPath = scanRoot.path;
    const wchar_t* driveName = scanRoot.driveName;
    const wchar_t* fileSystemName = scanRoot.fileSystemName;
    const int driveType = scanRoot.driveType;

    // A scan root is always walked whole.
    const ResolvedPath buildRoot(PathEntry(rootPath, true), scanRoot.root.drive);
    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                   "IMPORTANT: File system access on '%ls' (drive: '%ls', type: %d, "
                   "fs: '%ls')",
                   rootPath, driveName, driveType, fileSystemName);
    FILE** scanTrace = builder_.scanTraceSlot();
    if (*scanTrace == nullptr) {
        const int error = ScanTrace::open(scanTrace);
        if (error != 0) {
            log_->traceMIN(__LINE__, __FILE__, kPipeline,
                           "%s::%s - Failed to open file to store scanned directories "
                           "list, errno=%d",
                           className_, kPipeline, error);
        }
    }

    builder_.clearTableWriteFailure();
    const BuildResult result = builder_.build(query, buildRoot, directoriesRs_, directoriesIndex_,
                                              filesRs_, parentStepsRs_, scanRoot.exclusions,
                                              scanRoot.pathCase, buildBudget(timeoutMs));
    if (*scanTrace != nullptr) std::fflush(*scanTrace);

    // The trees recorded below the root went with its old tree.
    if (result != kBuildTimedOut) digests_.forgetTreesBelow(rootPath, caseSensitive);
    if (result == kBuildDone) {
        valid = true;
        digests_.updateMd5OfExclude(scanRoot.exclusions, rootPath);
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       FSC_TRACE_OPERATOR FSC_TRACE_ROOT_BUILT
                       " on '%ls' (drive: '%ls', "
                       "type: %d, fs: '%ls')",
                       rootPath, driveName, driveType, fileSystemName);
        return kCacheSuccess;
    }
    if (result == kBuildTimedOut) {
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       FSC_TRACE_OPERATOR FSC_TRACE_ROOT_TIMED_OUT
                       " on '%ls' (drive: "
                       "'%ls', type: %d, fs: '%ls')",
                       rootPath, driveName, driveType, fileSystemName);
        // The cache is given up by the caller; the list is left without a summary.
        return kCacheBuildTimedOut;
    }
    if (builder_.tableWriteFailed()) {
        // The walk went well but its records could not all be stored (a full disk): records
        // may be missing from a table or its indexes, so the cache is given up, and no answer
        // is given from it.
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       FSC_TRACE_OPERATOR FSC_TRACE_ROOT_NOT_STORED
                       " on '%ls' "
                       "(drive: '%ls', type: %d, fs: '%ls')",
                       rootPath, driveName, driveType, fileSystemName);
        broken_ = 1;
        traceCacheWriteFailure(kPipeline, builder_.tableWriteError());
        return kCacheUnusable;
    }
    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                   FSC_TRACE_OPERATOR FSC_TRACE_ROOT_UNREADABLE
                   " on '%ls' "
                   "(drive: '%ls', type: %d, fs: '%ls')",
                   rootPath, driveName, driveType, fileSystemName);
    // Every later root is rebuilt without checks until a build succeeds.
    valid = false;
    anyBuildFailed = true;
    // Its sub-directories were stamped as they were walked: without this record a later query
    // of one of them would trust what the walk left unfinished.
    digests_.markTreeIncomplete(rootPath);
    // The build stamped the root's record before the walk broke off. The tree is partial:
    // without the stamp the next query that examines the root builds it again instead of
    // trusting it.
    if (findPath(directoriesRs_, parentStepsRs_, rootPath, scanRoot.pathCase)) {
        setInt32(directoriesRs_, L"CREATIONTIME", 0);
        // A stamp that stays would have the partial tree trusted.
        if (!updateCurrent(directoriesRs_)) builder_.setTableWriteFailed();
    }
    return kCacheSuccess;
}

void FS_CacheBase::traceBuildSummary(int64_t start) {
    const int64_t elapsed = currentTime() - start;
    const long duration = elapsed > 0 ? static_cast<long>(elapsed) : 0;
    const uint32_t filesScanned = builder_.filesScanned();
    const uint32_t directoriesScanned = builder_.directoriesScanned();
    const int files = static_cast<int>(filesScanned);
    const int directories = static_cast<int>(directoriesScanned);
    if (duration == 0) {
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       "IMPORTANT: BUILDING CACHE SUMMARY - %d files and %d "
                       "directories scanned. Scan duration 0 seconds.",
                       files, directories);
    } else {
        const long hours = duration / 3600;
        const long minutes = (duration % 3600) / 60;
        const long seconds = duration % 60;
        const int rate =
            static_cast<int>((static_cast<int64_t>(filesScanned) + directoriesScanned) / duration);
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       "IMPORTANT: BUILDING CACHE SUMMARY - %d files and %d "
                       "directories scanned. Scan duration '%ld' hours '%ld' minutes "
                       "'%ld' seconds. %d entries per second.",
                       files, directories, hours, minutes, seconds, rate);
    }
    ScanTrace::writeSummary(*builder_.scanTraceSlot(), files, directories, duration);
}
