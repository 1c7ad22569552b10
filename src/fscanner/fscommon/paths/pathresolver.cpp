// The path resolver: path entries written in the path language (media, drive or drive selector,
// wildcards, special folders) become concrete (path, drive) pairs on the listed drives.
#include <cwchar>
#include <map>
#include <string>

#include "VelLogWrapper.h"
#include "base/limits.h"
#include "base/strhelpers.h"
#include "base/wildcard.h"
#include "corebase.h"
#include "os.h"
#include "paths/pathform.h"
#include "paths/pathhelper.h"
#include "paths/specialfolders.h"

using pathform::asciiLower;
using pathform::normalizeRest;
using pathform::orEmpty;
using pathform::throttleEvery;

namespace {

bool beginsSearchable(const std::wstring& rest) {
    return !rest.empty() && (rest[0] == L'*' || rest[0] == L'?' || rest[0] == L'\\');
}

uint32_t mediaMaskOf(const std::wstring& media) {
    if (compareNoCase(media.c_str(), L"$local") == 0) return mdLocalDriveGroup;
    if (compareNoCase(media.c_str(), L"$remote") == 0) return mdRemoteDriveGroup;
    if (compareNoCase(media.c_str(), L"$all") == 0) return mdAllDriveGroups;
    if (compareNoCase(media.c_str(), L"$other") == 0) return mdOtherDriveGroup;
    return 0;
}

// A drive selector is a media name followed by a colon ("$local:").
uint32_t driveSelectorMaskOf(const std::wstring& selector) {
    if (selector.empty() || selector.back() != L':') return 0;
    return mediaMaskOf(selector.substr(0, selector.size() - 1));
}

const wchar_t* defaultMediaOf(uint32_t defaultMediaMask) {
    switch (defaultMediaMask) {
        case mdRemoteDriveGroup:
            return L"$remote";
        case mdOtherDriveGroup:
            return L"$other";
        case mdAllDriveGroups:
            return L"$all";
        default:
            return L"$local";
    }
}

// On a drive that tells letter case apart, D1 and d1 are two folders and must be two candidates.
std::wstring candidateKey(const std::wstring& path, const DriveEntry& drive) {
    const std::wstring driveText =
        orEmpty(drive.driveName) + std::wstring(orEmpty(drive.fileSystemName));
    if (drive.caseSensitive) return path + asciiLower(driveText);
    return asciiLower(path + driveText);
}

bool isLetterDrive(const std::wstring& drivePart) {
    return drivePart.size() == 2 && drivePart[1] == L':' &&
           ((drivePart[0] >= L'A' && drivePart[0] <= L'Z') ||
            (drivePart[0] >= L'a' && drivePart[0] <= L'z'));
}

// The path with each wildcard-free component in the letter case it has on disk: the system
// answers a look-up of one entry with its stored name. The root of a build is stored so, and a
// query's answer then does not depend on how an earlier query spelled the folder. Components
// from the first wildcard on, or from the first one that cannot be looked up, stay as written.
std::wstring onDiskForm(const std::wstring& path) {
    const size_t colon = path.find(L':');
    if (colon == std::wstring::npos || colon + 1 >= path.size() || path[colon + 1] != L'\\') {
        return path;
    }
    std::wstring out = path.substr(0, colon + 2);
    size_t i = colon + 2;
    while (i < path.size()) {
        size_t j = path.find(L'\\', i);
        if (j == std::wstring::npos) j = path.size();
        const std::wstring part = path.substr(i, j - i);
        if (part.empty() || hasWildcard(part.c_str()) || out.size() + part.size() >= kPathChars)
            break;
        os::FindData data;
        os::FindHandle* handle = os::findFirstFile((out + part).c_str(), &data);
        if (handle == nullptr) break;
        os::findClose(handle);
        // A short name (PROGRA~1) is answered with the long one: that is another spelling, not
        // another case, and stays as written.
        if (compareNoCase(data.name, part.c_str()) != 0) break;
        out += data.name;
        if (j < path.size()) out += L'\\';
        i = j + 1;
    }
    if (i < path.size()) out += path.substr(i);
    return out;
}

// Candidates are kept by key; the first value under a key wins and iteration follows the key.
typedef std::map<std::wstring, ResolvedPath> CandidateMap;

void addCandidates(CandidateMap& parents, CandidateMap& resolved, const DriveEntry& drive,
                   const std::wstring& typedRoot, const std::wstring& typedPath, bool recursive) {
    // On a drive that tells case apart, the typed form is the on-disk form. Only fixed and RAM
    // drives are asked: resolving must not wait for a network share that is gone, or have the
    // system ask for a disk in an empty drive.
    const bool askDisk =
        !drive.caseSensitive && (drive.driveType & (kDriveTypeFixed | kDriveTypeRamdisk)) != 0;
    const std::wstring root = askDisk ? onDiskForm(typedRoot) : typedRoot;
    const std::wstring path = askDisk ? onDiskForm(typedPath) : typedPath;
    // A wildcard path is found by searching below its root, so the root is scanned as a tree.
    bool rootRecursive = hasWildcard(path.c_str()) ? true : recursive;
    parents.emplace(candidateKey(root, drive),
                    ResolvedPath(PathEntry(root.c_str(), rootRecursive), drive));
    resolved.emplace(candidateKey(path, drive),
                     ResolvedPath(PathEntry(path.c_str(), recursive), drive));
}

// One run of the resolver: the lookups over the drive list, built once, and the candidates the
// entries give, collected by key until the run keeps those on valid drives.
class Resolution {
  public:
    Resolution(PathHelper& helper, VelLogWrapper* log, const DriveEntryList& driveList)
        : helper_(helper), log_(log), driveList_(driveList) {
        for (size_t d = 0; d < driveList.size(); ++d) {
            throttleEvery(d, CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL);
            const DriveEntry& drive = driveList[d];
            if (drive.driveName == nullptr) continue;
            std::wstring fileSystem = orEmpty(drive.fileSystemName);
            driveMap_.emplace(asciiLower(drive.driveName + fileSystem), drive);
            fileSystems_.insert(asciiLower(fileSystem));
        }
    }

    // Adds the candidates of one entry; an entry that no drive takes is kept as unresolved, one
    // whose special folders cannot be expanded is dropped.
    void resolveEntry(const PathEntry& entry, uint32_t defaultMediaMask);

    // Moves the candidates on valid drives to the caller's lists: every resolved path, and the
    // roots and unresolved paths that the kept drives include.
    void keepValid(const PathEntryList& driveRootPaths, const PathEntryList& removedDriveRootPaths,
                   ResolvedPathList& parentResolvedList, ResolvedPathList& resolvedList,
                   ResolvedPathList& unresolvedList);

  private:
    // The steps of one entry. Each returns whether it added a candidate.
    bool resolveOnDrives(const PathEntry& entry, const std::wstring& media, std::wstring& pathName);
    bool resolveOnSelectedDrives(const PathEntry& entry, const std::wstring& selector,
                                 const std::wstring& rest, uint32_t mediaMask);
    bool resolveOnAnyDrive(const PathEntry& entry, const std::wstring& pathName,
                           uint32_t mediaMask);
    bool resolveOnOneDrive(const PathEntry& entry, std::wstring pathName, uint32_t mediaMask);

    // The rest of a path in its one form, made full by the system where it has no wildcard.
    std::wstring fullRest(const std::wstring& drivePart, const std::wstring& rest);
    // A path without drive part is put on the current directory's drive when it is rooted
    // (\temp), else on any drive ("?:").
    void placeOnADrive(const std::wstring& rest, std::wstring& drivePart, std::wstring& pathName);

    bool isValid(uint32_t driveTypeMask, const wchar_t* path) {
        return helper_.isValidPath(driveMap_, fileSystems_, driveTypeMask, path);
    }
    void addCandidate(const DriveEntry& drive, const std::wstring& root, const std::wstring& path,
                      bool recursive) {
        addCandidates(parents_, resolved_, drive, root, path, recursive);
    }

    PathHelper& helper_;
    VelLogWrapper* log_;
    const DriveEntryList& driveList_;
    DriveMap driveMap_;
    FileSystemSet fileSystems_;
    CandidateMap parents_;
    CandidateMap resolved_;
    ResolvedPathList unresolved_;
};

void Resolution::resolveEntry(const PathEntry& entry, uint32_t defaultMediaMask) {
    wchar_t expanded[kPathChars];
    if (expandSpecialFolders(entry.path, expanded, kPathChars) != 0) return;

    std::wstring text(expanded);
    std::wstring media;
    std::wstring pathName;
    size_t mediaEnd = text.find(L"::");
    if (mediaEnd == std::wstring::npos) {
        media = defaultMediaOf(defaultMediaMask);
        pathName = text;
    } else {
        media = text.substr(0, mediaEnd);
        pathName = text.substr(mediaEnd + 2);
    }
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - NEXT path, media: '%ls', pathName: '%ls', "
                   "recursive: '%s'\n",
                   media.c_str(), pathName.c_str(), entry.recursive ? "true" : "false");

    if (!resolveOnDrives(entry, media, pathName)) {
        unresolved_.emplace_back(PathEntry(pathName.c_str(), entry.recursive), DriveEntry());
    }
}

bool Resolution::resolveOnDrives(const PathEntry& entry, const std::wstring& media,
                                 std::wstring& pathName) {
    uint32_t mediaMask = mediaMaskOf(media);
    if (mediaMask == 0) {
        log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                       "PathHelper::pathResolver - media type ['%ls'] not supported!\n",
                       media.c_str());
        return false;
    }

    std::wstring drivePart;
    std::wstring rest;
    size_t colon = pathName.find(L':');
    if (colon == std::wstring::npos) {
        rest = pathName;
    } else {
        drivePart = pathName.substr(0, colon + 1);
        rest = pathName.substr(colon + 1);
    }
    rest = fullRest(drivePart, rest);
    pathName = drivePart + rest;
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - pathName without driver: '%ls', drive: "
                   "'%ls'\n",
                   rest.c_str(), drivePart.c_str());

    if (!drivePart.empty() && drivePart[0] == L'$') {
        return resolveOnSelectedDrives(entry, drivePart, rest, mediaMask);
    }
    if (!beginsSearchable(rest)) return false;
    if (drivePart.empty()) placeOnADrive(rest, drivePart, pathName);
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - drive is '%ls'\n", drivePart.c_str());

    if (drivePart == L"?:" || drivePart == L"*:") {
        return resolveOnAnyDrive(entry, pathName, mediaMask);
    }
    return resolveOnOneDrive(entry, pathName, mediaMask);
}

std::wstring Resolution::fullRest(const std::wstring& drivePart, const std::wstring& rest) {
    // The rest is brought into its one form before anything compares or stores it. A
    // wildcard-free rest also goes through the full-path service: a relative rest becomes
    // absolute against the current directory, and the system's own rules of spelling (on
    // Windows, trailing dots and blanks of a name) apply. A rooted rest is given a drive of its
    // own for that, so that its form does not depend on whether the current directory lies on a
    // drive.
    bool haveResult = false;
    std::wstring result;
    const std::wstring normalized = normalizeRest(rest);
    if (hasWildcard(normalized.c_str())) {
        result = normalized;
        haveResult = true;
    } else {
        const bool rooted = !normalized.empty() && normalized[0] == L'\\';
        const std::wstring input =
            rooted ? (isLetterDrive(drivePart) ? drivePart : std::wstring(L"C:")) + normalized
                   : rest;
        wchar_t full[kPathChars];
        if (input.size() < kPathChars && os::fullPath(input.c_str(), full, kPathChars)) {
            full[kPathChars - 1] = L'\0';
            result = full;
            haveResult = true;
        }
    }
    if (!haveResult) return normalized;
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - real pathName is: '%ls'\n", result.c_str());
    size_t resultColon = result.find(L':');
    return normalizeRest(resultColon == std::wstring::npos ? result
                                                           : result.substr(resultColon + 1));
}

void Resolution::placeOnADrive(const std::wstring& rest, std::wstring& drivePart,
                               std::wstring& pathName) {
    if (rest[0] != L'\\') {
        drivePart = L"?:";
        pathName = drivePart + pathName;
        return;
    }
    // \temp means the drive of the current directory.
    wchar_t current[kPathChars];
    if (!os::fullPath(L".", current, kPathChars)) return;
    current[kPathChars - 1] = L'\0';
    std::wstring currentPath(current);
    size_t currentColon = currentPath.find(L':');
    if (currentColon == std::wstring::npos) return;
    std::wstring currentDrive = currentPath.substr(0, currentColon + 1);
    if (currentDrive.size() + pathName.size() < kPathChars) pathName = currentDrive + pathName;
}

bool Resolution::resolveOnSelectedDrives(const PathEntry& entry, const std::wstring& selector,
                                         const std::wstring& rest, uint32_t mediaMask) {
    // A drive selector: every drive of its group that the media also admits.
    uint32_t selectorMask = driveSelectorMaskOf(selector);
    if (selectorMask == 0) {
        log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                       "PathHelper::pathResolver - drive type ['%ls'] not supported!\n",
                       selector.c_str());
        return false;
    }
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - '%ls' received on path: '%ls'\n", selector.c_str(),
                   rest.c_str());
    if (!beginsSearchable(rest)) return false;
    std::wstring tail = rest;
    while (!tail.empty() && tail[0] == L'\\') tail.erase(0, 1);
    bool added = false;
    for (const DriveEntry& drive : driveList_) {
        CpuThreshold::doIteration();
        if ((drive.driveType & selectorMask & mediaMask) == 0) continue;
        if (drive.driveName == nullptr) continue;
        std::wstring p = drive.driveName;
        while (!p.empty() && p.back() == L'\\') p.pop_back();
        p += L'\\';
        p += tail;
        std::wstring root = PathHelper::getSearchRoot(p.c_str());
        if (isValid(mdAllDriveGroups, p.c_str())) {
            addCandidate(drive, root, p, entry.recursive);
            added = true;
        }
    }
    return added;
}

bool Resolution::resolveOnAnyDrive(const PathEntry& entry, const std::wstring& pathName,
                                   uint32_t mediaMask) {
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - searchPath is '%ls'\n", pathName.c_str());
    size_t pathColon = pathName.find(L':');
    bool added = false;
    for (size_t d = 0; d < driveList_.size(); ++d) {
        const DriveEntry& drive = driveList_[d];
        log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                       "PathHelper::pathResolver - driveList[%d] is '%ls', type: %d, fs: '%ls'\n",
                       static_cast<int>(d), orEmpty(drive.driveName),
                       static_cast<int>(drive.driveType), orEmpty(drive.fileSystemName));
        CpuThreshold::doIteration();
        if ((drive.driveType & mediaMask) == 0) continue;
        const wchar_t* driveColon =
            drive.driveName != nullptr ? std::wcschr(drive.driveName, L':') : nullptr;
        if (driveColon == nullptr || pathColon == std::wstring::npos) continue;
        std::wstring p(static_cast<const wchar_t*>(drive.driveName), driveColon + 1);
        p += pathName.substr(pathColon + 1);
        std::wstring root = PathHelper::getSearchRoot(p.c_str());
        if (isValid(mediaMask, p.c_str())) {
            addCandidate(drive, root, p, entry.recursive);
            added = true;
        }
    }
    return added;
}

bool Resolution::resolveOnOneDrive(const PathEntry& entry, std::wstring pathName,
                                   uint32_t mediaMask) {
    std::wstring root = PathHelper::getSearchRoot(pathName.c_str());
    size_t rootColon = root.find(L':');
    if (rootColon == std::wstring::npos) return false;
    std::wstring rootDrive = root.substr(0, rootColon + 1);
    int index = DriveHelper::findDrive(driveList_, rootDrive.c_str(), false);
    if (index < 0) return false;
    if (!isValid(mediaMask, pathName.c_str())) return false;
    // The drive is written as the drive list names it (c:\x is C:\x).
    const DriveEntry& drive = driveList_[static_cast<size_t>(index)];
    if (drive.driveName != nullptr && rootDrive.size() == 2 && std::wcslen(drive.driveName) == 2) {
        pathName.replace(0, 2, drive.driveName);
        root.replace(0, 2, drive.driveName);
    }
    addCandidate(drive, root, pathName, entry.recursive);
    return true;
}

void Resolution::keepValid(const PathEntryList& driveRootPaths,
                           const PathEntryList& removedDriveRootPaths,
                           ResolvedPathList& parentResolvedList, ResolvedPathList& resolvedList,
                           ResolvedPathList& unresolvedList) {
    for (const auto& candidate : resolved_) {
        CpuThreshold::doIteration();
        if (isValid(mdAllDriveGroups, candidate.first.c_str())) {
            resolvedList.push_back(candidate.second);
        }
    }
    for (const auto& candidate : parents_) {
        if (isValid(mdAllDriveGroups, candidate.first.c_str()) &&
            PathHelper::isPathIncluded(candidate.second.pathEntry.path, driveRootPaths,
                                       removedDriveRootPaths)) {
            parentResolvedList.push_back(candidate.second);
        }
    }
    for (const ResolvedPath& candidate : unresolved_) {
        CpuThreshold::doIteration();
        if (isValid(mdAllDriveGroups, candidate.pathEntry.path) &&
            PathHelper::isPathIncluded(candidate.pathEntry.path, driveRootPaths,
                                       removedDriveRootPaths)) {
            unresolvedList.push_back(candidate);
        }
    }
}

// One line per path of a list the resolver gives; `kind` names the list.
void traceList(VelLogWrapper* log, const ResolvedPathList& list, const char* kind) {
    for (const ResolvedPath& r : list) {
        log->traceMAX(__LINE__, __FILE__, "pathResolver",
                      "PathHelper::pathResolver - %s path ['%ls'] [%d] ['%ls']\n", kind,
                      orEmpty(r.pathEntry.path), static_cast<int>(r.drive.driveType),
                      orEmpty(r.drive.fileSystemName));
    }
}

}  // namespace

PathHelper::PathHelper() : log_(getVelLogFs()) {}

PathHelper::PathHelper(VelLogWrapper* log) : log_(log) {}

bool PathHelper::pathResolver(const PathEntryList& pathList, const DriveEntryList& driveList,
                              const PathEntryList& driveRootPaths,
                              const PathEntryList& removedDriveRootPaths,
                              ResolvedPathList& parentResolvedList, ResolvedPathList& resolvedList,
                              ResolvedPathList& excludedList, ResolvedPathList& unresolvedList,
                              uint32_t defaultMediaMask) {
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - entering... [pathList size is %d]\n",
                   static_cast<int>(pathList.size()));

    Resolution resolution(*this, log_, driveList);
    for (size_t e = 0; e < pathList.size(); ++e) {
        throttleEvery(e, CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL);
        resolution.resolveEntry(pathList[e], defaultMediaMask);
    }
    resolution.keepValid(driveRootPaths, removedDriveRootPaths, parentResolvedList, resolvedList,
                         unresolvedList);
    // The resolver names no excluded path of its own.
    excludedList.clear();

    if (log_->istraceActive(4)) {
        log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                       "PathHelper::pathResolver - list info...\n");
        traceList(log_, resolvedList, "resolved");
        traceList(log_, parentResolvedList, "parent resolved");
        traceList(log_, unresolvedList, "unresolved");
        log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                       "PathHelper::pathResolver - list info end\n");
    }

    log_->traceMidExit(__LINE__, __FILE__, "pathResolver", "PathHelper::pathResolver - exit.\n");
    return true;
}

bool PathHelper::isValidPath(const DriveMap& driveMap, const FileSystemSet& fileSystems,
                             uint32_t driveTypeMask, const wchar_t* path) {
    log_->traceMAX(__LINE__, __FILE__, "isValidPath",
                   "PathHelper::isValidPath - looking for: '%ls', drive type: %d\n", orEmpty(path),
                   static_cast<int>(driveTypeMask));
    if (driveTypeMask == 0) {
        log_->traceMAX(__LINE__, __FILE__, "isValidPath",
                       "PathHelper::isValidPath - media not valid!\n");
        return false;
    }
    if (path == nullptr || fileSystems.empty()) return false;

    // The longest beginning of the path that names a listed drive decides.
    const std::wstring lowered = asciiLower(path);
    for (const std::wstring& fileSystem : fileSystems) {
        CpuThreshold::doIteration();
        for (size_t n = lowered.size(); n > 0; --n) {
            auto found = driveMap.find(asciiLower(lowered.substr(0, n) + fileSystem));
            if (found == driveMap.end()) continue;
            if ((found->second.driveType & driveTypeMask) == 0) return false;
            log_->traceMAX(
                __LINE__, __FILE__, "isValidPath",
                "PathHelper::isValidPath - FOUND: '%ls' with fs name: '%ls' of type: %d\n",
                lowered.substr(0, n).c_str(), fileSystem.c_str(),
                static_cast<int>(found->second.driveType));
            return true;
        }
    }
    return false;
}

std::wstring PathHelper::getSearchRoot(const wchar_t* path) {
    std::wstring whole = orEmpty(path);
    std::wstring drivePart;
    std::wstring rest = whole;
    size_t colon = whole.find(L':');
    if (colon != std::wstring::npos) {
        drivePart = whole.substr(0, colon + 1);
        rest = whole.substr(colon + 1);
    }
    size_t wildcard = rest.find_first_of(L"*?");
    if (wildcard == std::wstring::npos) return whole;
    for (size_t pos = wildcard; pos > 1;) {
        --pos;
        if (rest[pos] == L'\\') return drivePart + rest.substr(0, pos + 1);
    }
    return drivePart + L"\\";
}
