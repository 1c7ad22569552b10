// The query plan: the drive list, change detection of the query's lists, the resolution of the
// paths into scan roots and extraction lists, and the exclusions that each build gets.
#include "cache/queryplan.h"

#include <algorithm>
#include <cstdio>

#include "VelLogWrapper.h"
#include "base/utf16.h"
#include "corebase.h"

namespace {

// The plan's steps are traced as steps of the query pipeline.
const char* const kPipeline = "executeQueryCacheOnlyEx";

// The host's lists may be absent; an absent list is an empty one.
const PathEntryList& pathsOrEmpty(const PathEntryList* list) {
    // Being static, the empty list outlives the call, so the returned reference stays valid for as
    // long as the caller keeps it.
    static const PathEntryList kEmpty;
    return list != nullptr ? *list : kEmpty;
}
const FileSystemNameList& namesOrEmpty(const FileSystemNameList* list) {
    static const FileSystemNameList kEmpty;
    return list != nullptr ? *list : kEmpty;
}

// An entry may carry a null path; it sorts like an empty one, ahead of every path that has text.
const wchar_t* textOrEmpty(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

// Exclusion lists are digested in path order; the order is that of the 16-bit units, so that a
// digest written on one platform is recognised on the other.
void sortByPathUnits(PathEntryList& list) {
    // The sort is stable, so entries with equal paths keep the order in which they were gathered
    // and the result is the same on each run.
    std::stable_sort(list.begin(), list.end(), [](const PathEntry& a, const PathEntry& b) {
        // Comparing wchar_t values directly would give another order where wchar_t has 32 bits:
        // U+1F600 is greater than U+FF21, but its first 16-bit unit, 0xD83D, is less than 0xFF21.
        return utf16::toUnits(textOrEmpty(a.path)) < utf16::toUnits(textOrEmpty(b.path));
    });
}

}  // namespace

// Traces the CPU threshold, then fills fullDriveList_ with the drives of all groups. The threshold
// is only parsed for the trace here and has no influence on the drive list. resolve() prunes the
// list made here, so this has to run before it.
void QueryPlan::listDrives(FsQuery* query, DriveHelper& driveHelper) {
    const char* cpuThreshold = query->getCpuThreshold();
    int first = 0;
    int second = 0;
    long third = 0;
    long fourth = 0;
    // sscanf returns how many numbers it converted, so a text such as "1:2:3" yields 3 and is
    // traced as 0:0:0:0, just like an absent setting. The null test must stand first, since sscanf
    // may not be given a null text.
    if (cpuThreshold == nullptr ||
        std::sscanf(cpuThreshold, "%d:%d:%ld:%ld", &first, &second, &third, &fourth) < 4) {
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       "IMPORTANT: %s::%s - CpuThreshold is set to: 0:0:0:0", className_,
                       kPipeline);
    } else if (fourth == 0 || static_cast<int64_t>(third) + static_cast<int64_t>(fourth) == 0) {
        // With a fourth number of zero the share is the whole. A sum of zero, as from -5 and 5,
        // also ends here, which keeps the division below from having a zero divisor.
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       "IMPORTANT: %s::%s - CpuThreshold is set to : 100%% (%s).", className_,
                       kPipeline, cpuThreshold);
    } else {
        // The share is the third number's part of the third and fourth together: "0:0:30:10" gives
        // 30 / 40, traced as 75.0%. The first two numbers do not enter into it.
        const float share = static_cast<float>(third) /
                            (static_cast<float>(third) + static_cast<float>(fourth)) * 100.0f;
        log_->traceMIN(__LINE__, __FILE__, kPipeline,
                       "IMPORTANT: %s::%s - CpuThreshold is set to: %0.1f%% (%s).", className_,
                       kPipeline, static_cast<double>(share), cpuThreshold);
    }

    fullDriveList_.clear();
    driveHelper.setDriveListOption(query->getDriveListOption());
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildDriveList 1", className_,
                   kPipeline);
    driveHelper.buildDriveList(fullDriveList_, mdAllDriveGroups);

    // The drives are pruned and their roots listed once, by resolve(), with the query's own
    // filters: at the first query nothing was stored yet that a pruning here could use. The
    // progress lines of the first query stay as they always were.
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK fileSystemDriveListPruning 1",
                   className_, kPipeline);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildPathList 1", className_,
                   kPipeline);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildPathList 2", className_,
                   kPipeline);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK buildPathList 3", className_,
                   kPipeline);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK differencePathList 1",
                   className_, kPipeline);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK differencePathList 2",
                   className_, kPipeline);
}

// Compares the query's lists with the stored ones and replaces those that differ. resolve() reads
// the stored included paths and file-system filters, so this must run first for the same query.
bool QueryPlan::noteQueryLists(FsQuery* query) {
    bool pathsChanged = true;
    const PathEntryList& includedPaths = pathsOrEmpty(query->getIncludedPaths());
    const PathEntryList& excludedPaths = pathsOrEmpty(query->getExcludedPaths());
    // The first query counts as changed even when its lists are empty: they would equal the still
    // empty stored lists, and the plan would never be resolved.
    if (firstQuery_ == 0 && includedPaths == storedIncludedPaths_ &&
        excludedPaths == storedExcludedPaths_) {
        pathsChanged = false;
    } else {
        storedIncludedPaths_ = includedPaths;
        storedExcludedPaths_ = excludedPaths;
    }

    bool fileSystemsChanged = true;
    const FileSystemNameList& includedFileSystems = namesOrEmpty(query->getIncludedFileSystems());
    const FileSystemNameList& excludedFileSystems = namesOrEmpty(query->getExcludedFileSystems());
    const bool sameFileSystems = includedFileSystems == storedIncludedFileSystems_ &&
                                 excludedFileSystems == storedExcludedFileSystems_;
    // Other file-system filters choose other drives, and so other scan roots, for the same
    // path lists: those roots must be examined, whatever the paths digest says.
    if (!sameFileSystems) lastPathsDigest_.clear();
    // Changed paths also set the file-system flag, even with equal filters. Storing equal filters
    // again does no harm, and the result is true either way.
    if (!pathsChanged && sameFileSystems) {
        fileSystemsChanged = false;
    } else {
        storedIncludedFileSystems_ = includedFileSystems;
        storedExcludedFileSystems_ = excludedFileSystems;
    }
    return firstQuery_ != 0 || pathsChanged || fileSystemsChanged;
}

// Rebuilds everything derived from the query's lists: first the pruned drives, then the roots of
// the kept and removed drives, then the resolved paths, and last the extraction lists. Each step
// reads what the one before it filled, so the order matters.
void QueryPlan::resolve(FsQuery* query, DriveHelper& driveHelper, PathHelper& pathHelper) {
    const bool caseSensitive = query->isCaseSensitive();
    const PathEntryList excludedCopy = pathsOrEmpty(query->getExcludedPaths());

    prunedDriveList_.clear();
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 fileSystemDriveListPruning",
                   className_, kPipeline);
    driveHelper.fileSystemDriveListPruning(fullDriveList_, prunedDriveList_,
                                           storedIncludedFileSystems_, storedExcludedFileSystems_,
                                           caseSensitive, excludedCopy);

    fullDriveRoots_.clear();
    prunedDriveRoots_.clear();
    removedDriveRoots_.clear();
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 buildPathList 1", className_,
                   kPipeline);
    PathHelper::buildPathList(fullDriveList_, fullDriveRoots_);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 buildPathList 2", className_,
                   kPipeline);
    PathHelper::buildPathList(prunedDriveList_, prunedDriveRoots_);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 differencePathList", className_,
                   kPipeline);
    // Takes both root lists as input, so it has to follow the two buildPathList calls.
    PathHelper::differencePathList(fullDriveRoots_, prunedDriveRoots_, removedDriveRoots_);

    // All results are emptied together, so that no path of an earlier query is left among the new
    // ones.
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

    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 pathResolver 1", className_,
                   kPipeline);
    // Included paths are resolved for the local drive group, the excluded ones below for all drive
    // groups.
    pathHelper.pathResolver(storedIncludedPaths_, prunedDriveList_, prunedDriveRoots_,
                            removedDriveRoots_, includedParents_, includedResolved_,
                            includedExcluded_, includedUnresolved_, mdLocalDriveGroup);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 pathResolver 2", className_,
                   kPipeline);
    pathHelper.pathResolver(excludedCopy, prunedDriveList_, prunedDriveRoots_, removedDriveRoots_,
                            excludedParents_, excludedResolved_, excludedExcluded_,
                            excludedUnresolved_, mdAllDriveGroups);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 pathDriveAccumulator",
                   className_, kPipeline);
    PathHelper::pathDriveAccumulator(includedParents_, accumulatedScanRoots_, true);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 1", className_,
                   kPipeline);
    PathHelper::extractPathList(includedResolved_, mdLocalDriveGroup, extractionIncludeList_);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 2", className_,
                   kPipeline);
    PathHelper::extractPathList(excludedResolved_, mdLocalDriveGroup, extractionExcludeList_);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 3", className_,
                   kPipeline);
    // Remote paths, and those of other drives below, share one list kept apart from the local
    // includes; finishExtractionLists() decides whether they are served.
    PathHelper::extractPathList(includedResolved_, mdRemoteDriveGroup, otherDriveIncludeList_);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 4", className_,
                   kPipeline);
    PathHelper::extractPathList(includedResolved_, mdOtherDriveGroup, otherDriveIncludeList_);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK2 extractPathList 5", className_,
                   kPipeline);
}

// Without the test for empty, an empty digest would match the cleared one and the trees would go
// unexamined.
bool QueryPlan::pathsUnchanged(const std::string& digest) const {
    return !lastPathsDigest_.empty() && lastPathsDigest_ == digest;
}

// An empty digest without a failed build leaves the remembered one as it is.
void QueryPlan::rememberPaths(const std::string& digest, bool anyBuildFailed) {
    if (anyBuildFailed) {
        lastPathsDigest_.clear();
    } else if (!digest.empty()) {
        lastPathsDigest_ = digest;
    }
}

// Gathers the exclusions found among the included paths, then adds those that apply to this root.
// Sorting comes last so that it covers both: the same exclusions listed in another order give the
// same list.
void QueryPlan::exclusionsOfRoot(const ResolvedPath& root, PathEntryList& out) const {
    out.clear();
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK3 extractPathList", className_,
                   kPipeline);
    PathHelper::extractPathList(includedExcluded_, mdAllDriveGroups, out);
    log_->traceMAX(__LINE__, __FILE__, kPipeline, "%s::%s - TCHECK3 fillExclude", className_,
                   kPipeline);
    PathHelper::fillExclude(root, excludedResolved_, out);
    sortByPathUnits(out);
}

// Must take the same steps in the same order as exclusionsOfRoot(), or the two lists for one tree
// would differ.
void QueryPlan::exclusionsBelow(const ResolvedPath& root, const wchar_t* treeRoot,
                                PathEntryList& out) const {
    out.clear();
    PathHelper::extractPathList(includedExcluded_, mdAllDriveGroups, out);
    // The tree root is paired with the scan root's drive, standing in for a resolved path of its
    // own.
    PathHelper::fillExclude(ResolvedPath(PathEntry(treeRoot, true), root.drive), excludedResolved_,
                            out);
    sortByPathUnits(out);
}

// Works on the lists that resolve() filled. The other drives' paths are appended before duplicates
// are removed, so a path present in both lists is covered too. What is appended stays until
// resolve() empties the lists.
void QueryPlan::finishExtractionLists(bool allDriveGroups) {
    if (allDriveGroups) {
        extractionIncludeList_.insert(extractionIncludeList_.end(), otherDriveIncludeList_.begin(),
                                      otherDriveIncludeList_.end());
    }
    PathHelper::removeDuplicatePaths(extractionIncludeList_);
    PathHelper::removeDuplicatePaths(extractionExcludeList_);
}
