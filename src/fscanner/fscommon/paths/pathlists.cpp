// The path-list operations around the resolver: the lists a query's paths become, their
// differences, nesting and matching, and the one form of a path entry.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/strhelpers.h"
#include "base/wildcard.h"
#include "corebase.h"
#include "os.h"
#include "paths/pathform.h"
#include "paths/pathhelper.h"

using pathform::asciiLower;
using pathform::normalizeRest;
using pathform::orEmpty;
using pathform::throttleEvery;

namespace {

// Null equals only null, and letter case counts. In pathDriveAccumulator two drives without a
// file-system name therefore pass as having the same one, while a named and an unnamed one do not.
bool sameText(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::wcscmp(a, b) == 0;
}

// Null counts as length 0, so the length comparisons in pathDriveAccumulator need no null checks
// of their own.
size_t lengthOf(const wchar_t* text) {
    return text != nullptr ? std::wcslen(text) : 0;
}

}  // namespace

// No drive is filtered out here, whatever its type or its excluded flag; a caller that wants fewer
// roots must shorten driveList first.
void PathHelper::buildPathList(const DriveEntryList& driveList, PathEntryList& pathList) {
    for (const DriveEntry& drive : driveList) {
        CpuThreshold::doIteration();
        pathList.emplace_back(drive.driveName, true);
    }
}

// Compares each element of a with the elements of b until one is equal, so the cost grows with the
// product of both sizes. The order of a is kept, and an entry that a holds twice is appended
// twice.
void PathHelper::differencePathList(const PathEntryList& a, const PathEntryList& b,
                                    PathEntryList& difference) {
    for (size_t i = 0; i < a.size(); ++i) {
        throttleEvery(i, CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL);
        bool inB = false;
        for (const PathEntry& other : b) {
            if (a[i] == other) {
                inB = true;
                break;
            }
        }
        if (!inB) difference.push_back(a[i]);
    }
}

void PathHelper::extractPathList(const ResolvedPathList& resolvedList, uint32_t driveTypeMask,
                                 PathEntryList& pathList) {
    for (size_t i = 0; i < resolvedList.size(); ++i) {
        throttleEvery(i, CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_NORMAL);
        // One common bit is enough. A mask of 0 selects nothing, and neither does the empty drive
        // of an unresolved path, whose type is 0.
        if ((resolvedList[i].drive.driveType & driveTypeMask) != 0) {
            pathList.push_back(resolvedList[i].pathEntry);
        }
    }
}

void PathHelper::fillExclude(const ResolvedPath& base, const ResolvedPathList& resolvedList,
                             PathEntryList& pathList) {
    const wchar_t* basePath = base.pathEntry.path;
    if (basePath == nullptr) return;
    size_t baseLength = std::wcslen(basePath);
    for (const ResolvedPath& e : resolvedList) {
        const wchar_t* p = e.pathEntry.path;
        // Only longer paths qualify, so base itself never lands in the list: with base C:\Data (7
        // characters), C:\Data is skipped and C:\Data\x (9) goes on to the prefix test.
        if (p == nullptr || std::wcslen(p) <= baseLength) continue;
        // On a drive that tells case apart, C:\Data is no prefix of C:\data\x.
        if (compareN(basePath, p, baseLength, base.drive.caseSensitive) != 0) continue;
        if (e.drive.driveType != base.drive.driveType) continue;
        pathList.push_back(e.pathEntry);
    }
}

// Works in two passes over the joined list. The first removes nested paths and needs equal drive
// type and file-system name; the second merges equal paths that the first left because their
// file-system names differ or a drive is marked excluded.
void PathHelper::pathDriveAccumulator(const ResolvedPathList& input, ResolvedPathList& output,
                                      bool accumulate) {
    if (!accumulate) output.clear();
    for (size_t i = 0; i < input.size(); ++i) {
        throttleEvery(i, CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL);
        output.push_back(input[i]);
    }

    // Nested paths: of two related paths the shorter survives (of equal ones, the later), so
    // that a tree below another scan root is not scanned a second time.
    auto related = [](const ResolvedPath& x, const ResolvedPath& y) {
        if (x.drive.driveType != y.drive.driveType) return false;
        if (!sameText(x.drive.fileSystemName, y.drive.fileSystemName)) return false;
        // A path on an excluded drive neither removes another path in this pass nor is removed by
        // one.
        if (x.drive.excluded || y.drive.excluded) return false;
        if (x.pathEntry.path == nullptr || y.pathEntry.path == nullptr) return false;
        // Comparing only as many characters as the shorter path has makes the test symmetric: it
        // holds whichever of the two is the prefix of the other.
        size_t shorter = std::min(std::wcslen(x.pathEntry.path), std::wcslen(y.pathEntry.path));
        return std::wcsncmp(x.pathEntry.path, y.pathEntry.path, shorter) == 0;
    };
    for (size_t i = 0; i < output.size();) {
        CpuThreshold::doIteration();
        bool removedI = false;
        for (size_t j = i + 1; j < output.size();) {
            if (!related(output[i], output[j])) {
                ++j;
                continue;
            }
            // For C:\a\b (6 characters) at i and C:\a (4) at j, 6 >= 4 drops i and C:\a stays. In
            // the opposite order j is dropped and i goes on to the next element.
            if (lengthOf(output[i].pathEntry.path) >= lengthOf(output[j].pathEntry.path)) {
                output.erase(output.begin() + static_cast<std::ptrdiff_t>(i));
                removedI = true;
                // The erase moved another element into slot i, so the inner loop must end here;
                // the outer loop then starts over at the same i without advancing.
                break;
            }
            output.erase(output.begin() + static_cast<std::ptrdiff_t>(j));
        }
        if (!removedI) ++i;
    }

    // Duplicates: the same path on drives of the same type; the longer drive name survives.
    for (size_t i = 0; i < output.size();) {
        CpuThreshold::doIteration();
        bool removedI = false;
        for (size_t j = i + 1; j < output.size();) {
            // These references are bound anew in each round because the erase calls below
            // invalidate them; x and y must not be used after an erase.
            const ResolvedPath& x = output[i];
            const ResolvedPath& y = output[j];
            if (x.drive.driveType != y.drive.driveType || x.pathEntry.path == nullptr ||
                y.pathEntry.path == nullptr ||
                std::wcscmp(x.pathEntry.path, y.pathEntry.path) != 0) {
                ++j;
                continue;
            }
            // With names of equal length the later element survives, as in the first pass.
            if (lengthOf(y.drive.driveName) >= lengthOf(x.drive.driveName)) {
                output.erase(output.begin() + static_cast<std::ptrdiff_t>(i));
                removedI = true;
                break;
            }
            output.erase(output.begin() + static_cast<std::ptrdiff_t>(j));
        }
        if (!removedI) ++i;
    }
}

// Drops an element as soon as an equal one is found further on, so the survivors stand in the
// order of their last occurrences: A, B, A becomes B, A.
bool PathHelper::removeDuplicatePaths(PathEntryList& pathList) {
    bool removed = false;
    for (size_t i = 0; i < pathList.size();) {
        bool repeated = false;
        for (size_t j = i + 1; j < pathList.size(); ++j) {
            if (pathList[i] == pathList[j]) {
                repeated = true;
                break;
            }
        }
        if (repeated) {
            pathList.erase(pathList.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        } else {
            ++i;
        }
    }
    return removed;
}

bool PathHelper::isPathMatched(const wchar_t* path, const PathEntryList& patterns,
                               bool caseSensitive, bool recursiveOnly) {
    if (path == nullptr) return false;
    for (const PathEntry& pattern : patterns) {
        if (pattern.path == nullptr) continue;
        // With recursiveOnly, a non-recursive pattern is passed over even if it equals the path.
        if (recursiveOnly && !pattern.recursive) continue;
        bool recursive = recursiveOnly ? true : pattern.recursive;
        if (pathPatternMatch(pattern.path, path, recursive, caseSensitive)) return true;
    }
    return false;
}

int PathHelper::findLongestMatch(const wchar_t* path, const PathEntryList& patterns,
                                 bool caseSensitive) {
    if (path == nullptr) return -1;
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        const PathEntry& pattern = patterns[i];
        if (pattern.path == nullptr) continue;
        if (!pathPatternMatch(pattern.path, path, pattern.recursive, caseSensitive)) continue;
        size_t length = std::wcslen(pattern.path);
        // The test for best < 0 lets a matching pattern of length 0 win over no match at all. The
        // strict comparison keeps the earlier of two equally long patterns.
        if (best < 0 || length > bestLength) {
            best = static_cast<int>(i);
            bestLength = length;
        }
    }
    return best;
}

// Matches with letter case on both lists. A null path matches no exclude pattern and so counts as
// included.
bool PathHelper::isPathIncluded(const wchar_t* path, const PathEntryList& includePatterns,
                                const PathEntryList& excludePatterns) {
    int e = findLongestMatch(path, excludePatterns, true);
    if (e < 0) return true;
    int i = findLongestMatch(path, includePatterns, true);
    if (i < 0) return false;
    // A tie goes to the include pattern. With exclude C:\data (7) and include C:\data\keep (12)
    // both matching, 7 <= 12 keeps the path. Both indexes are valid here, and findLongestMatch
    // never returns an entry whose path is null.
    return std::wcslen(excludePatterns[static_cast<size_t>(e)].path) <=
           std::wcslen(includePatterns[static_cast<size_t>(i)].path);
}

void PathHelper::splitPathChain(const PathEntry& entry, PathEntryList& ancestors,
                                PathEntryList& names) {
    if (entry.path == nullptr) return;
    const bool r = entry.recursive;
    std::wstring p(entry.path);
    if (p.empty() || p.back() != L'\\') {
        ancestors.emplace_back(p.c_str(), r);
        size_t last = p.rfind(L'\\');
        names.emplace_back(last == std::wstring::npos ? p.c_str() : p.c_str() + last + 1, r);
    }
    size_t backslash = p.rfind(L'\\');
    while (backslash != std::wstring::npos) {
        // At position 0 there is nothing further left to search, and backslash - 1 would wrap
        // around and make rfind search the whole string.
        size_t previous = backslash == 0 ? std::wstring::npos : p.rfind(L'\\', backslash - 1);
        if (previous == std::wstring::npos) {
            p.resize(backslash + 1);  // the root, such as C:\, names itself
            ancestors.emplace_back(p.c_str(), r);
            names.emplace_back(p.c_str(), r);
            return;
        }
        // For C:\a\b, already added above with the name b, the separators stand at 4 and 2. This
        // round cuts to C:\a and takes the name a from position 3; the next finds no earlier
        // separator and ends with C:\.
        p.resize(backslash);
        ancestors.emplace_back(p.c_str(), r);
        names.emplace_back(p.c_str() + previous + 1, r);
        backslash = previous;
    }
}

std::wstring PathHelper::oneForm(const std::wstring& path) {
    const size_t mediaEnd = path.find(L"::");
    // The search for the drive's colon must start behind the media, or it would stop at the "::".
    // In $all::C:\y\..\x the media ends at 4, the name starts at 6, the colon is at 7, and the
    // rest from 8 becomes \x.
    const size_t nameStart = mediaEnd == std::wstring::npos ? 0 : mediaEnd + 2;
    const size_t colon = path.find(L':', nameStart);
    const size_t restStart = colon == std::wstring::npos ? nameStart : colon + 1;
    return path.substr(0, restStart) + normalizeRest(path.substr(restStart));
}

bool PathHelper::pathComparesWithCase(const wchar_t* path, const DriveEntryList& driveList,
                                      bool caseSensitive) {
    if (caseSensitive) return true;
    // The empty string is ruled out before path[1] is read. A path without a drive letter follows
    // the query, which at this point means without case.
    if (path == nullptr || path[0] == L'\0' || path[1] != L':') return false;
    const std::wstring letter = asciiLower(std::wstring(1, path[0]));
    for (const DriveEntry& drive : driveList) {
        if (drive.driveName == nullptr || drive.driveName[0] == L'\0') continue;
        // The first listed drive with this letter decides, even if a later one has the same
        // letter.
        if (asciiLower(std::wstring(1, drive.driveName[0])) == letter) return drive.caseSensitive;
    }
    return false;
}

bool PathHelper::isNormalPath(const wchar_t* path) {
    if (path == nullptr) return false;
    const wchar_t* rest = std::wcschr(path, L':');
    rest = rest != nullptr ? rest + 1 : path;
    // Only one separator is skipped, so C:\\x still shows an empty component and is refused.
    if (*rest == L'\\') ++rest;  // the root's own separator
    // Every component between separators must be a name: not empty, not "." or "..".
    for (const wchar_t* start = rest; *start != L'\0';) {
        const wchar_t* end = std::wcschr(start, L'\\');
        const size_t length =
            end != nullptr ? static_cast<size_t>(end - start) : std::wcslen(start);
        if (length == 0 && end != nullptr) return false;
        if ((length == 1 && start[0] == L'.') ||
            (length == 2 && start[0] == L'.' && start[1] == L'.')) {
            return false;
        }
        if (end == nullptr) break;
        start = end + 1;
    }
    return true;
}

wchar_t* PathHelper::realPath(const wchar_t* path) {
    // A text of exactly kPathChars characters is refused as well, since its terminator would not
    // fit.
    if (path == nullptr || std::wcslen(path) >= kPathChars) return nullptr;
    wchar_t* full = static_cast<wchar_t*>(quilm_malloc(kPathChars * sizeof(wchar_t)));
    if (full == nullptr) return nullptr;
    if (!os::fullPath(path, full, kPathChars)) {
        quilm_free(full);
        return nullptr;
    }
    full[kPathChars - 1] = L'\0';
    return full;
}
