// The query pipeline: the entry the provider calls for every query, and the stages behind it.
// It turns the query's paths and file-system filters into scan roots on the machine's drives,
// decides per scan root whether the cached tree can be trusted, removes and rebuilds the trees
// that cannot, and extracts the matching files into the host's result list.
//
// Work that does not depend on the query (the drive list) is done once per cache object; path
// resolution is redone only when the query's path or file-system lists change; and a query whose
// path lists give the same digest as the previous one skips every check and rebuild.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "VelLogWrapper.h"
#include "base/strhelpers.h"
#include "base/utf16.h"
#include "cache/cachebase.h"
#include "cache/scantrace.h"
#include "corebase.h"
#include "os.h"
#include "paths/drivehelper.h"
#include "paths/pathhelper.h"
#include "paths/wow64helper.h"
#include "store/table.h"

namespace {

const char* const kPipeline = "executeQueryCacheOnlyEx";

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

// The host's lists may be absent; an absent list is an empty one.
const PathEntryList& pathsOrEmpty(const PathEntryList* list) {
    static const PathEntryList kEmpty;
    return list != nullptr ? *list : kEmpty;
}
const FileSystemNameList& namesOrEmpty(const FileSystemNameList* list) {
    static const FileSystemNameList kEmpty;
    return list != nullptr ? *list : kEmpty;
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

// Exclusion lists are digested in path order; the order is that of the 16-bit units, so that a
// digest written on one platform is recognised on the other.
void sortByPathUnits(PathEntryList& list) {
    std::stable_sort(list.begin(), list.end(), [](const PathEntry& a, const PathEntry& b) {
        return utf16::toUnits(textOrEmpty(a.path)) < utf16::toUnits(textOrEmpty(b.path));
    });
}

}  // namespace

int FS_CacheBase::runQuery(FsResultList* results, FsQuery* query, uint32_t timeoutMs,
                           uint32_t maxAgeSeconds) {
    if (initialized_ == 0 || opened_ == 0 || broken_ != 0 || query == nullptr) {
        return kCacheUnusable;
    }

    const uint32_t indexBefore = directoriesIndex_;
    const int status = executeQueryCacheOnlyEx(results, query, timeoutMs, maxAgeSeconds);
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

int FS_CacheBase::executeQueryCacheOnlyEx(FsResultList* results, FsQuery* query, uint32_t timeoutMs,
                                          uint32_t maxAgeSeconds) {
    // ---- Stage 1: preparation ----

    // Each thread switches its WOW64 redirection off once; the slot remembers the threads that
    // did. Without a slot every query switches it off again, which is harmless.
    const uint32_t slot = threadSlot();
    if (slot == os::kTlsOutOfIndexes || os::tlsGetValue(slot) == nullptr) {
        Wow64Helper wow64(log_);
        wow64.disableWow64FsRedirection();
        if (slot != os::kTlsOutOfIndexes) os::tlsSetValue(slot, this);
    }

    const int64_t queryTime = currentTime();
    const char* cpuThreshold = query->getCpuThreshold();
    CpuThreshold::Initialize(cpuThreshold);

    DriveHelper driveHelper(log_);
    PathHelper pathHelper(log_);

    // ---- Stage 2: the drive list, once per cache object ----
    if (firstQuery_ != 0) {
        int first = 0;
        int second = 0;
        long third = 0;
        long fourth = 0;
        if (cpuThreshold == nullptr ||
            std::sscanf(cpuThreshold, "%d:%d:%ld:%ld", &first, &second, &third, &fourth) < 4) {
            log_->traceMIN(__LINE__, __FILE__, kPipeline,
                           "IMPORTANT: %s::%s - CpuThreshold is set to: 0:0:0:0", className_,
                           kPipeline);
        } else if (fourth == 0 || static_cast<int64_t>(third) + static_cast<int64_t>(fourth) == 0) {
            log_->traceMIN(__LINE__, __FILE__, kPipeline,
                           "IMPORTANT: %s::%s - CpuThreshold is set to : 100%% (%s).", className_,
                           kPipeline, cpuThreshold);
        } else {
            const float share = static_cast<float>(third) /
                                (static_cast<float>(third) + static_cast<float>(fourth)) * 100.0f;
            log_->traceMIN(__LINE__, __FILE__, kPipeline,
                           "IMPORTANT: %s::%s - CpuThreshold is set to: %0.1f%% (%s).", className_,
                           kPipeline, static_cast<double>(share), cpuThreshold);
        }

        fullDriveList_.clear();
        driveHelper.setDriveListOption(query->getDriveListOption());
        log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildDriveList 1",
                       className_, kPipeline);
        driveHelper.buildDriveList(fullDriveList_, mdAllDriveGroups);

        log_->traceMAX(__LINE__, __FILE__, kPipeline,
                       "%s::%s - TCHECK fileSystemDriveListPruning 1", className_, kPipeline);
        prunedDriveList_.clear();
        driveHelper.fileSystemDriveListPruning(
            fullDriveList_, prunedDriveList_, storedIncludedFileSystems_,
            storedExcludedFileSystems_, query->isCaseSensitive(), storedExcludedPaths_);

        fullDriveRoots_.clear();
        prunedDriveRoots_.clear();
        removedDriveRoots_.clear();
        log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildPathList 1", className_,
                       kPipeline);
        PathHelper::buildPathList(fullDriveList_, fullDriveRoots_);
        log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildPathList 2", className_,
                       kPipeline);
        PathHelper::buildPathList(prunedDriveList_, prunedDriveRoots_);
        log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildPathList 3", className_,
                       kPipeline);
        log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK differencePathList 1",
                       className_, kPipeline);
        PathHelper::differencePathList(fullDriveRoots_, prunedDriveRoots_, removedDriveRoots_);
        log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK differencePathList 2",
                       className_, kPipeline);
    }

    const bool skipToExtraction = query->skipCacheRefresh() && firstQuery_ == 0;
    if (!skipToExtraction) {
        // ---- Stage 3: change detection ----
        const PathEntryList& includedPaths = pathsOrEmpty(query->getIncludedPaths());
        const PathEntryList& excludedPaths = pathsOrEmpty(query->getExcludedPaths());
        if (firstQuery_ == 0 && includedPaths == storedIncludedPaths_ &&
            excludedPaths == storedExcludedPaths_) {
            pathsChanged_ = 0;
        } else {
            storedIncludedPaths_ = includedPaths;
            storedExcludedPaths_ = excludedPaths;
            pathsChanged_ = 1;
        }

        const FileSystemNameList& includedFileSystems =
            namesOrEmpty(query->getIncludedFileSystems());
        const FileSystemNameList& excludedFileSystems =
            namesOrEmpty(query->getExcludedFileSystems());
        const bool sameFileSystems = includedFileSystems == storedIncludedFileSystems_ &&
                                     excludedFileSystems == storedExcludedFileSystems_;
        // Other file-system filters choose other drives, and so other scan roots, for the same
        // path lists: those roots must be examined, whatever the paths digest says.
        if (!sameFileSystems) lastPathsDigest_.clear();
        if (pathsChanged_ == 0 && sameFileSystems) {
            fileSystemsChanged_ = 0;
        } else {
            storedIncludedFileSystems_ = includedFileSystems;
            storedExcludedFileSystems_ = excludedFileSystems;
            fileSystemsChanged_ = 1;
        }

        if (firstQuery_ != 0 || pathsChanged_ != 0 || fileSystemsChanged_ != 0) {
            const bool caseSensitive = query->isCaseSensitive();
            const PathEntryList excludedCopy = pathsOrEmpty(query->getExcludedPaths());

            prunedDriveList_.clear();
            log_->traceMAX(__LINE__, __FILE__, kPipeline,
                           "%s::%s - TCHECK2 fileSystemDriveListPruning", className_, kPipeline);
            driveHelper.fileSystemDriveListPruning(
                fullDriveList_, prunedDriveList_, storedIncludedFileSystems_,
                storedExcludedFileSystems_, caseSensitive, excludedCopy);

            fullDriveRoots_.clear();
            prunedDriveRoots_.clear();
            removedDriveRoots_.clear();
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 buildPathList 1",
                           className_, kPipeline);
            PathHelper::buildPathList(fullDriveList_, fullDriveRoots_);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 buildPathList 2",
                           className_, kPipeline);
            PathHelper::buildPathList(prunedDriveList_, prunedDriveRoots_);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 differencePathList",
                           className_, kPipeline);
            PathHelper::differencePathList(fullDriveRoots_, prunedDriveRoots_, removedDriveRoots_);

            includedParents_.clear();
            includedResolved_.clear();
            includedExcluded_.clear();
            includedUnresolved_.clear();
            excludedParents_.clear();
            excludedResolved_.clear();
            excludedExcluded_.clear();
            excludedUnresolved_.clear();
            accumulatedScanRoots_.clear();
            extractionIncludeList_.clear();
            extractionExcludeList_.clear();
            otherDriveIncludeList_.clear();
            perRootExclusions_.clear();

            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 pathResolver 1",
                           className_, kPipeline);
            pathHelper.pathResolver(storedIncludedPaths_, prunedDriveList_, prunedDriveRoots_,
                                    removedDriveRoots_, includedParents_, includedResolved_,
                                    includedExcluded_, includedUnresolved_, mdLocalDriveGroup);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 pathResolver 2",
                           className_, kPipeline);
            pathHelper.pathResolver(excludedCopy, prunedDriveList_, prunedDriveRoots_,
                                    removedDriveRoots_, excludedParents_, excludedResolved_,
                                    excludedExcluded_, excludedUnresolved_, mdAllDriveGroups);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 pathDriveAccumulator",
                           className_, kPipeline);
            PathHelper::pathDriveAccumulator(includedParents_, accumulatedScanRoots_, true);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 1",
                           className_, kPipeline);
            PathHelper::extractPathList(includedResolved_, mdLocalDriveGroup,
                                        extractionIncludeList_);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 2",
                           className_, kPipeline);
            PathHelper::extractPathList(excludedResolved_, mdLocalDriveGroup,
                                        extractionExcludeList_);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 3",
                           className_, kPipeline);
            PathHelper::extractPathList(includedResolved_, mdRemoteDriveGroup,
                                        otherDriveIncludeList_);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 4",
                           className_, kPipeline);
            PathHelper::extractPathList(includedResolved_, mdOtherDriveGroup,
                                        otherDriveIncludeList_);
            log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 5",
                           className_, kPipeline);
        }

        // ---- Stage 4: validity checks and rebuilds ----
        std::string digest;
        getMd5OfPaths(storedIncludedPaths_, storedExcludedPaths_, digest);

        // Check 1: a cache last used by another provider is not trusted. The one flag starts
        // here, is only narrowed by the age and exclusion checks, and is set again by every
        // successful build.
        bool valid = false;
        if (readProviderDigest()) {
            if (matchesProviderDigest(providerName_)) {
                valid = true;
                log_->traceMAX(__LINE__, __FILE__, kPipeline,
                               "%s::%s - (cacheValid check1) cache is valid: %s", className_,
                               kPipeline, boolText(true));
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
        if (!writeProviderDigest()) {
            log_->traceMAX(__LINE__, __FILE__, kPipeline,
                           "%s::%s - (cacheValid check1) failed to update previous cache MD5 for "
                           "future scans!",
                           className_, kPipeline);
        }

        if (lastPathsDigest_.empty() || lastPathsDigest_ != digest) {
            const bool caseSensitive = query->isCaseSensitive();
            const int64_t start = currentTime();
            bool anythingBuilt = false;
            bool anyBuildFailed = false;

            for (const ResolvedPath& root : includedParents_) {
                const wchar_t* rootPath = textOrEmpty(root.pathEntry.path);
                // The exclusion list of a tree root on this root's drive, as a build of it would
                // get it.
                const ExclusionsBelow exclusionsBelow = [this, &root](const wchar_t* treeRoot,
                                                                      PathEntryList& out) {
                    out.clear();
                    PathHelper::extractPathList(includedExcluded_, mdAllDriveGroups, out);
                    PathHelper::fillExclude(ResolvedPath(PathEntry(treeRoot, true), root.drive),
                                            excludedResolved_, out);
                    sortByPathUnits(out);
                };
                CpuThreshold::doIteration();
                log_->traceMAX(__LINE__, __FILE__, kPipeline,
                               "%s::%s - scanning [mdLocalDriveGroup] [%ls] path...", className_,
                               kPipeline, rootPath);

                // On a drive that tells letter case apart, d1 and D1 are two trees.
                const bool pathCase = caseSensitive || root.drive.caseSensitive;
                // The record set moves on in the steps below: what is needed of the found
                // record is read now.
                const bool found = findPath(directoriesRs_, directoriesRs2_, rootPath, pathCase);
                const int32_t foundId = found ? getInt32(directoriesRs_, L"ID") : 0;
                const uint32_t creationTime =
                    found ? static_cast<uint32_t>(getInt32(directoriesRs_, L"CREATIONTIME")) : 0;

                // Check 2: the age of the tree.
                if (valid) {
                    valid = found && youngEnough(creationTime, queryTime, maxAgeSeconds);
                    log_->traceMAX(__LINE__, __FILE__, kPipeline,
                                   "%s::%s - (cacheValid check2) cache is valid: %s", className_,
                                   kPipeline, boolText(valid));
                }

                perRootExclusions_.clear();
                log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK3 extractPathList",
                               className_, kPipeline);
                PathHelper::extractPathList(includedExcluded_, mdAllDriveGroups,
                                            perRootExclusions_);
                log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK3 fillExclude",
                               className_, kPipeline);
                PathHelper::fillExclude(root, excludedResolved_, perRootExclusions_);
                sortByPathUnits(perRootExclusions_);

                // Check 3: the exclusions (and checksums) the tree was built with. The root may
                // have been walked as part of a tree above it, and trees below it may have been
                // built on their own since, each with exclusions of its own: each must have left
                // out nothing that this query asks for.
                if (valid) {
                    // Extraction leaves out the exclusions on local drives only (elsewhere only
                    // the build does).
                    valid = recordedTreesServe(rootPath, perRootExclusions_, caseSensitive,
                                               (root.drive.driveType & mdLocalDriveGroup) != 0,
                                               exclusionsBelow);
                    log_->traceMAX(__LINE__, __FILE__, kPipeline,
                                   "%s::%s - (cacheIsValid check3) cache is valid: %s", className_,
                                   kPipeline, boolText(valid));
                }

                log_->traceMID(__LINE__, __FILE__, kPipeline,
                               "%s::%s - cacheIsValid for [%ls]: %s.", className_, kPipeline,
                               rootPath, boolText(valid));

                const wchar_t* driveName = textOrEmpty(root.drive.driveName);
                const wchar_t* fileSystemName = textOrEmpty(root.drive.fileSystemName);
                const int driveType = static_cast<int>(root.drive.driveType);
                if (found && valid) {
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "IMPORTANT: %s::%s - retrieving data from cache for '%ls' "
                                   "(drive: '%ls', type: %d, fs: '%ls')",
                                   className_, kPipeline, rootPath, driveName, driveType,
                                   fileSystemName);
                    continue;
                }

                anythingBuilt = true;
                if (found) {
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "%s::%s - Existing tree for '%ls' in the cache is not valid. "
                                   "Removing it, then recreating.",
                                   className_, kPipeline, rootPath);
                    if (!removeTree(directoriesTable_, filesTable_, foundId)) {
                        // What stays of the old tree would be listed beside the new one.
                        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                       "IMPORTANT: %s::%s - tree of '%ls' not removed, cache "
                                       "marked broken",
                                       className_, kPipeline, rootPath);
                        ScanTrace::close(&scanTrace_);
                        return kCacheUnusable;
                    }
                    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - tree removed!",
                                   className_, kPipeline);
                }

                // A scan root is always walked whole.
                const ResolvedPath buildRoot(PathEntry(rootPath, true), root.drive);
                log_->traceMIN(__LINE__, __FILE__, kPipeline,
                               "IMPORTANT: File system access on '%ls' (drive: '%ls', type: %d, "
                               "fs: '%ls')",
                               rootPath, driveName, driveType, fileSystemName);
                if (scanTrace_ == nullptr) {
                    const int error = ScanTrace::open(&scanTrace_);
                    if (error != 0) {
                        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                       "%s::%s - Failed to open file to store scanned directories "
                                       "list, errno=%d",
                                       className_, kPipeline, error);
                    }
                }

                tableWriteFailed_ = 0;
                const int32_t result =
                    build(query, buildRoot, directoriesRs_, directoriesIndex_, filesRs_,
                          directoriesRs2_, perRootExclusions_, pathCase, buildBudget(timeoutMs));
                if (scanTrace_ != nullptr) std::fflush(scanTrace_);

                // The trees recorded below the root went with its old tree.
                if (result != kBuildTimedOut) forgetTreesBelow(rootPath, caseSensitive);
                if (result == kBuildDone) {
                    valid = true;
                    updateMd5OfExclude(perRootExclusions_, rootPath);
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "IMPORTANT: (OK) File system access on '%ls' (drive: '%ls', "
                                   "type: %d, fs: '%ls')",
                                   rootPath, driveName, driveType, fileSystemName);
                } else if (result == kBuildTimedOut) {
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "IMPORTANT: (TIMEOUT) File system access on '%ls' (drive: "
                                   "'%ls', type: %d, fs: '%ls')",
                                   rootPath, driveName, driveType, fileSystemName);
                    // The cache is given up by the caller; the list is left without a summary.
                    ScanTrace::close(&scanTrace_);
                    return kCacheBuildTimedOut;
                } else if (tableWriteFailed_ != 0) {
                    // The walk went well but its records could not all be stored (a full disk):
                    // records may be missing from a table or its indexes, so the cache is given
                    // up, and no answer is given from it.
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "IMPORTANT: (WRITE FAILED) File system access on '%ls' "
                                   "(drive: '%ls', type: %d, fs: '%ls')",
                                   rootPath, driveName, driveType, fileSystemName);
                    broken_ = 1;
                    traceCacheWriteFailure(kPipeline, tableWriteError_);
                    ScanTrace::close(&scanTrace_);
                    return kCacheUnusable;
                } else {
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "IMPORTANT: (ACCESS FAILED) File system access on '%ls' "
                                   "(drive: '%ls', type: %d, fs: '%ls')",
                                   rootPath, driveName, driveType, fileSystemName);
                    // Every later root is rebuilt without checks until a build succeeds.
                    valid = false;
                    anyBuildFailed = true;
                    // Its sub-directories were stamped as they were walked: without this record
                    // a later query of one of them would trust what the walk left unfinished.
                    markTreeIncomplete(rootPath);
                    // The build stamped the root's record before the walk broke off. The tree
                    // is partial: without the stamp the next query that examines the root
                    // builds it again instead of trusting it.
                    if (findPath(directoriesRs_, directoriesRs2_, rootPath, pathCase)) {
                        setInt32(directoriesRs_, L"CREATIONTIME", 0);
                        // A stamp that stays would have the partial tree trusted.
                        if (!updateCurrent(directoriesRs_)) tableWriteFailed_ = 1;
                    }
                }
            }

            if (anythingBuilt) {
                const int64_t elapsed = currentTime() - start;
                const long duration = elapsed > 0 ? static_cast<long>(elapsed) : 0;
                const int files = static_cast<int>(filesScanned_);
                const int directories = static_cast<int>(directoriesScanned_);
                if (duration == 0) {
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "IMPORTANT: BUILDING CACHE SUMMARY - %d files and %d "
                                   "directories scanned. Scan duration 0 seconds.",
                                   files, directories);
                } else {
                    const long hours = duration / 3600;
                    const long minutes = (duration % 3600) / 60;
                    const long seconds = duration % 60;
                    const int rate = static_cast<int>(
                        (static_cast<int64_t>(filesScanned_) + directoriesScanned_) / duration);
                    log_->traceMIN(__LINE__, __FILE__, kPipeline,
                                   "IMPORTANT: BUILDING CACHE SUMMARY - %d files and %d "
                                   "directories scanned. Scan duration '%ld' hours '%ld' minutes "
                                   "'%ld' seconds. %d entries per second.",
                                   files, directories, hours, minutes, seconds, rate);
                }
                ScanTrace::writeSummary(scanTrace_, files, directories, duration);
            }

            ScanTrace::close(&scanTrace_);
            // After a failed build the next query must examine its roots whatever its paths.
            if (anyBuildFailed) {
                lastPathsDigest_.clear();
            } else if (!digest.empty()) {
                lastPathsDigest_ = digest;
            }
        }
        firstQuery_ = 0;
    }

    // ---- Stage 5: extraction ----
    if (cacheAllDriveGroups_ != 0) {
        extractionIncludeList_.insert(extractionIncludeList_.end(), otherDriveIncludeList_.begin(),
                                      otherDriveIncludeList_.end());
    }
    PathHelper::removeDuplicatePaths(extractionIncludeList_);
    PathHelper::removeDuplicatePaths(extractionExcludeList_);

    const int status = extractResults(results, query->getCriteria(), fullDriveList_,
                                      extractionIncludeList_, extractionExcludeList_, filesRs_,
                                      directoriesRs_, query->isCaseSensitive(), timeoutMs);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - exit. [retValue is %d]", className_,
                   kPipeline, status);
    return status;
}
