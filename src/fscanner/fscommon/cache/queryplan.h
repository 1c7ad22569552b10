// The query plan: what a query's path lists and file-system filters make of the machine's drives.
// The drive list is made once per cache object, at its first query; the pruned drives, the scan
// roots with the exclusions that their builds get, and the lists that result extraction includes
// and excludes are made again whenever the query's lists change. The plan also remembers the
// digest of the last query's paths, by which a query that changes nothing skips the checks and
// rebuilds of its trees. One cache object, one query at a time: not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "FsProvider.h"
#include "PathEntry.h"
#include "paths/drivehelper.h"
#include "paths/pathhelper.h"

class VelLogWrapper;

class QueryPlan {
  public:
    QueryPlan(VelLogWrapper* log, const char* className) : log_(log), className_(className) {}
    QueryPlan(const QueryPlan&) = delete;
    QueryPlan& operator=(const QueryPlan&) = delete;
    // The class name that the trace lines begin with.
    void setClassName(const char* className) { className_ = className; }

    bool isFirstQuery() const { return firstQuery_ != 0; }
    // After a query that looked at its trees: the next one is no longer the first.
    void noteQueryDone() { firstQuery_ = 0; }

    // The first query's drive list, with the trace of the CPU throttle setting.
    void listDrives(FsQuery* query, DriveHelper& driveHelper);
    // Stores the query's path and file-system lists; true when they differ from the stored
    // ones (always at the first query): then the plan must be resolved again. Other file-system
    // filters choose other scan roots for the same paths, so they also forget the paths digest.
    bool noteQueryLists(FsQuery* query);
    // Prunes the drives by the query's filters and exclusions and resolves the stored path lists
    // into scan roots and the lists of result extraction.
    void resolve(FsQuery* query, DriveHelper& driveHelper, PathHelper& pathHelper);

    // Whether the query's paths digest is the one of the last query whose trees all built: then
    // nothing needs to be looked at. An empty digest (paths that are never served unchecked)
    // never is.
    bool pathsUnchanged(const std::string& digest) const;
    // After the trees of a query were looked at: a failed build has the next query examine its
    // roots whatever its paths; otherwise the digest is remembered.
    void rememberPaths(const std::string& digest, bool anyBuildFailed);

    // The sorted exclusion list of a build of the scan root (traced as the pipeline's step).
    void exclusionsOfRoot(const ResolvedPath& root, PathEntryList& out) const;
    // The exclusion list of another tree root on the scan root's drive, as a build of that tree
    // would get it.
    void exclusionsBelow(const ResolvedPath& root, const wchar_t* treeRoot,
                         PathEntryList& out) const;

    // The include and exclude lists of extraction, without duplicates; with allDriveGroups the
    // included paths on remote and other drives are served from the cache too.
    void finishExtractionLists(bool allDriveGroups);

    const PathEntryList& includedPaths() const { return storedIncludedPaths_; }
    const PathEntryList& excludedPaths() const { return storedExcludedPaths_; }
    const DriveEntryList& fullDriveList() const { return fullDriveList_; }
    const ResolvedPathList& scanRoots() const { return includedParents_; }
    const PathEntryList& extractionIncludes() const { return extractionIncludeList_; }
    const PathEntryList& extractionExcludes() const { return extractionExcludeList_; }

  private:
    VelLogWrapper* log_;
    const char* className_;

    uint8_t firstQuery_ = 1;
    // Digest of the last query's path lists.
    std::string lastPathsDigest_;

    // The query's stored lists.
    PathEntryList storedIncludedPaths_;
    PathEntryList storedExcludedPaths_;
    FileSystemNameList storedIncludedFileSystems_;
    FileSystemNameList storedExcludedFileSystems_;

    // The drives and their roots.
    DriveEntryList fullDriveList_;
    DriveEntryList prunedDriveList_;
    PathEntryList fullDriveRoots_;
    PathEntryList prunedDriveRoots_;
    PathEntryList removedDriveRoots_;

    // The resolved paths.
    ResolvedPathList includedParents_;  // the scan roots
    ResolvedPathList includedResolved_;
    ResolvedPathList includedExcluded_;
    ResolvedPathList includedUnresolved_;
    ResolvedPathList excludedParents_;
    ResolvedPathList excludedResolved_;
    ResolvedPathList excludedExcluded_;
    ResolvedPathList excludedUnresolved_;
    ResolvedPathList accumulatedScanRoots_;

    // What extraction includes and excludes.
    PathEntryList extractionIncludeList_;
    PathEntryList extractionExcludeList_;
    PathEntryList otherDriveIncludeList_;
};
