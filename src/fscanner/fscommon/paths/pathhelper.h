// Paths of a query: the resolver that turns path entries written in the path language (media,
// drive or drive selector, wildcards, special folders) into concrete (path, drive) pairs
// (pathresolver.cpp), and the list operations around it that decide what gets scanned and what
// is reported (pathlists.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PathEntry.h"
#include "paths/drivehelper.h"

class VelLogWrapper;

// A path on one drive: the path with its recursive flag and a copy of the drive it lies on (an
// empty drive, no strings and type 0, for a path that could not be resolved).
struct ResolvedPath {
    PathEntry pathEntry;
    DriveEntry drive;

    ResolvedPath() = default;
    ResolvedPath(const PathEntry& entry, const DriveEntry& onDrive)
        : pathEntry(entry), drive(onDrive) {}
};

typedef std::vector<ResolvedPath> ResolvedPathList;

// The resolver's lookup structures over a drive list: drives keyed by lower(driveName followed by
// fileSystemName), such as c:ntfs, and the set of lower-cased file-system names.
typedef std::map<std::wstring, DriveEntry> DriveMap;
typedef std::set<std::wstring> FileSystemSet;

class PathHelper {
  public:
    PathHelper();
    explicit PathHelper(VelLogWrapper* log);
    ~PathHelper() = default;

    // ---- the resolver ----

    // Resolves pathList on the drives of driveList. Appends to parentResolvedList (the
    // wildcard-free roots a scan starts from), resolvedList (the full paths) and unresolvedList
    // (paths that no listed drive of the right media takes, on drives that were not pruned away);
    // empties excludedList. Entries without "::" take the media that defaultMediaMask selects.
    // driveRootPaths and removedDriveRootPaths name the kept and the pruned drives (C:, recursive).
    // Always true.
    bool pathResolver(const PathEntryList& pathList, const DriveEntryList& driveList,
                      const PathEntryList& driveRootPaths,
                      const PathEntryList& removedDriveRootPaths,
                      ResolvedPathList& parentResolvedList, ResolvedPathList& resolvedList,
                      ResolvedPathList& excludedList, ResolvedPathList& unresolvedList,
                      uint32_t defaultMediaMask);

    // Whether the longest beginning of `path` that names a drive of the map is a drive whose type
    // is in driveTypeMask.
    bool isValidPath(const DriveMap& driveMap, const FileSystemSet& fileSystems,
                     uint32_t driveTypeMask, const wchar_t* path);

    // The wildcard-free directory from which a search of `path` must start.
    static std::wstring getSearchRoot(const wchar_t* path);

    // ---- path lists ----

    // Appends (driveName, recursive) for every drive.
    static void buildPathList(const DriveEntryList& driveList, PathEntryList& pathList);
    // Appends every element of a that has no equal element in b.
    static void differencePathList(const PathEntryList& a, const PathEntryList& b,
                                   PathEntryList& difference);
    // Appends the path entry of every element whose drive type is in driveTypeMask.
    static void extractPathList(const ResolvedPathList& resolvedList, uint32_t driveTypeMask,
                                PathEntryList& pathList);
    // Appends the path entry of every element that lies strictly below base (plain text prefix,
    // without case unless base's drive tells case apart) on a drive of the same type.
    static void fillExclude(const ResolvedPath& base, const ResolvedPathList& resolvedList,
                            PathEntryList& pathList);
    // Appends input to output, then removes nested and duplicate entries from output so that no
    // tree is scanned twice. Without accumulate, output is emptied first.
    static void pathDriveAccumulator(const ResolvedPathList& input, ResolvedPathList& output,
                                     bool accumulate);
    // Removes repeated entries in place, keeping the last occurrence; true when any was removed.
    static bool removeDuplicatePaths(PathEntryList& pathList);
    // Whether a pattern of the list matches path. With recursiveOnly, only recursive patterns
    // take part.
    static bool isPathMatched(const wchar_t* path, const PathEntryList& patterns,
                              bool caseSensitive, bool recursiveOnly);
    // Index of the longest pattern that matches path (the first of equal lengths), or -1.
    static int findLongestMatch(const wchar_t* path, const PathEntryList& patterns,
                                bool caseSensitive);
    // Whether path stays in: no exclude pattern matches it, or the longest matching include
    // pattern is at least as long as the longest matching exclude pattern.
    static bool isPathIncluded(const wchar_t* path, const PathEntryList& includePatterns,
                               const PathEntryList& excludePatterns);
    // Appends the path and its ancestors (deepest first, the root C:\ last) and their last
    // components; every element carries the entry's recursive flag.
    static void splitPathChain(const PathEntry& entry, PathEntryList& ancestors,
                               PathEntryList& names);
    // The one form of a path entry's text: after its media ("$all::") and its drive part (up to
    // the first colon), backslashes only, no empty, "." or ".." components, no trailing
    // separator (C:\\x, C:\x\ and C:\y\..\x are all C:\x).
    static std::wstring oneForm(const std::wstring& path);
    // Whether paths on the drive of `path` (found by its letter in the list) compare with letter
    // case: always on a drive whose file system tells case apart, elsewhere as the query says.
    static bool pathComparesWithCase(const wchar_t* path, const DriveEntryList& driveList,
                                     bool caseSensitive);
    // Whether a drive-form path is in the one form the resolver gives every path: no empty, "."
    // or ".." component. Trees stored under another spelling are strays of an older cache.
    static bool isNormalPath(const wchar_t* path);
    // The full path in a new host-heap buffer of kPathChars characters (free it with quilm_free),
    // or null when path has kPathChars characters or more or cannot be resolved.
    static wchar_t* realPath(const wchar_t* path);

  private:
    VelLogWrapper* log_;
};
