// Path resolution and the path-list operations around it, and the expansion of special-folder
// names in query paths.
#include "paths/pathhelper.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "VelLogWrapper.h"
#include "base/strhelpers.h"
#include "base/wildcard.h"
#include "corebase.h"
#include "os.h"

namespace {

// Turns the path entries of a query into concrete paths on the listed drives, together with the
// folders that must be scanned to answer them. An entry has its special-folder names expanded, is
// split into media, drive and rest, has the rest normalized, and is then paired with the drives
// that its media admits. The pairs collect in two maps ordered by key and are tested once more
// before they reach the caller's lists. The remaining methods reduce, compare and match such
// lists, and work on their arguments alone. The logger is the one member that the resolver and its
// validity test share.
constexpr size_t kPathChars = 260;  // working path buffers, terminator included

// Map keys and file-system names are lower-cased in ASCII only, so that keys do not depend on the
// locale.
std::wstring asciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

const wchar_t* orEmpty(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

// Calls the throttle on the first of every `factor` units of work.
void throttleEvery(size_t index, int factor) {
    // A factor of zero or less counts as 1, which keeps the modulus below from dividing by zero
    // and throttles at every index. With a factor of 10 the throttle runs at index 0, 10, 20 and
    // so on.
    size_t n = factor > 0 ? static_cast<size_t>(factor) : 1;
    if (index % n == 0) CpuThreshold::doIteration();
}

// A rest must start at the root or with a wildcard to be searched for. One that still begins with
// a plain name, or is empty, makes pathResolver give up on the entry.
bool beginsSearchable(const std::wstring& rest) {
    return !rest.empty() && (rest[0] == L'*' || rest[0] == L'?' || rest[0] == L'\\');
}

bool containsWildcard(const std::wstring& text) {
    return hasWildcard(text.c_str());
}

// Zero is the answer for an unknown media name. Callers test for it before using the mask, since a
// zero mask would admit no drive.
uint32_t mediaMaskOf(const std::wstring& media) {
    if (compareNoCase(media.c_str(), L"$local") == 0) return mdLocalDriveGroup;
    if (compareNoCase(media.c_str(), L"$remote") == 0) return mdRemoteDriveGroup;
    if (compareNoCase(media.c_str(), L"$all") == 0) return mdAllDriveGroups;
    if (compareNoCase(media.c_str(), L"$other") == 0) return mdOtherDriveGroup;
    return 0;
}

// A drive selector is a media name followed by a colon ("$local:").
uint32_t driveSelectorMaskOf(const std::wstring& selector) {
    // Without the closing colon the text is no selector. With it, "$local:" loses its last
    // character and is looked up as "$local".
    if (selector.empty() || selector.back() != L':') return 0;
    return mediaMaskOf(selector.substr(0, selector.size() - 1));
}

const wchar_t* defaultMediaOf(uint32_t defaultMediaMask) {
    // The mask is compared as a whole, not bit by bit, so a combination that equals none of the
    // three cases falls back to "$local".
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
    // The path stands first in the key because isValidPath later receives the key itself and looks
    // for a drive name at its beginning. C:\X on drive C: with NTFS gives c:\xc:ntfs. Drive and
    // file system take part so that equal paths on different drive entries stay apart.
    const std::wstring driveText =
        orEmpty(drive.driveName) + std::wstring(orEmpty(drive.fileSystemName));
    // Even here the drive name and file system are lower-cased; the path alone keeps its case.
    if (drive.caseSensitive) return path + asciiLower(driveText);
    return asciiLower(path + driveText);
}

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Tells a real letter drive from "?:", "*:", an empty drive part or a selector such as "$local:".
// For those, pathResolver has to borrow a drive before it can ask for a full path.
bool isLetterDrive(const std::wstring& drivePart) {
    return drivePart.size() == 2 && drivePart[1] == L':' &&
           ((drivePart[0] >= L'A' && drivePart[0] <= L'Z') ||
            (drivePart[0] >= L'a' && drivePart[0] <= L'z'));
}

// The one form of the part of a path after its drive: backslashes only, no empty, "." or ".."
// components (".." never climbs above the root), no trailing separator. C:\\x, C:\x\ and
// C:\y\..\x are all C:\x, so that one folder is one tree in the cache. A relative part stays
// relative (only its empty and "." components go).
std::wstring normalizeRest(const std::wstring& rest) {
    // Whether the text starts at the root decides two things below: what happens to a ".." with
    // nothing left to remove, and whether the result begins with a backslash.
    const bool rooted = !rest.empty() && isSeparator(rest[0]);
    std::vector<std::wstring> parts;
    size_t i = 0;
    while (i < rest.size()) {
        // j stops at the next separator or at the end, and i continues one past it. Two separators
        // in a row therefore yield an empty part, which is dropped, and a trailing separator
        // yields no part at all.
        size_t j = i;
        while (j < rest.size() && !isSeparator(rest[j])) ++j;
        std::wstring part = rest.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == L".") continue;
        // The stack of kept parts resolves "..": \a\..\..\b pushes a, pops it, ignores the second
        // ".." at the root and gives \b. Without a root, a ".." that has no name before it is
        // kept, so a\..\..\b gives ..\b.
        if (part == L".." && (rooted || (!parts.empty() && parts.back() != L".."))) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    // A rooted text whose parts have all gone still gives a single backslash, while a relative one
    // gives an empty text.
    std::wstring out = rooted ? L"\\" : L"";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k != 0) out += L'\\';
        out += parts[k];
    }
    return out;
}

// The path with each wildcard-free component in the letter case it has on disk: the system
// answers a look-up of one entry with its stored name. The root of a build is stored so, and a
// query's answer then does not depend on how an earlier query spelled the folder. Components
// from the first wildcard on, or from the first one that cannot be looked up, stay as written.
std::wstring onDiskForm(const std::wstring& path) {
    // A look-up needs a fixed starting point, so a text without a colon, or without a backslash
    // directly after it, is returned unchanged.
    const size_t colon = path.find(L':');
    if (colon == std::wstring::npos || colon + 1 >= path.size() || path[colon + 1] != L'\\') {
        return path;
    }
    // The result starts with the drive and its root backslash as written, for example C:\, and
    // grows by one confirmed component per round. Each look-up thus uses the stored names of the
    // folders above it.
    std::wstring out = path.substr(0, colon + 2);
    size_t i = colon + 2;
    while (i < path.size()) {
        size_t j = path.find(L'\\', i);
        if (j == std::wstring::npos) j = path.size();
        const std::wstring part = path.substr(i, j - i);
        // A part with a wildcard would be answered with whichever entry matches first, so the
        // look-ups must stop before it. The length test keeps the looked-up text below 260
        // characters.
        if (part.empty() || containsWildcard(part) || out.size() + part.size() >= kPathChars) break;
        os::FindData data;
        os::FindHandle* handle = os::findFirstFile((out + part).c_str(), &data);
        if (handle == nullptr) break;
        // The name was written into data by the look-up, so the handle can be closed before the
        // name is compared. Closing it here also covers the break that follows.
        os::findClose(handle);
        // A short name (PROGRA~1) is answered with the long one: that is another spelling, not
        // another case, and stays as written.
        if (compareNoCase(data.name, part.c_str()) != 0) break;
        out += data.name;
        if (j < path.size()) out += L'\\';
        // After the last component j is the size of the path, so i ends up past it and the tail
        // copy below adds nothing.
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
    bool rootRecursive = containsWildcard(path) ? true : recursive;
    // emplace leaves an existing value alone, so when two entries lead to the same root on the
    // same drive, the recursive flag of the earlier one stays.
    parents.emplace(candidateKey(root, drive),
                    ResolvedPath(PathEntry(root.c_str(), rootRecursive), drive));
    resolved.emplace(candidateKey(path, drive),
                     ResolvedPath(PathEntry(path.c_str(), recursive), drive));
}

// Two nulls are equal, but null and an empty text are not. The comparison respects letter case.
bool sameText(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::wcscmp(a, b) == 0;
}

size_t lengthOf(const wchar_t* text) {
    return text != nullptr ? std::wcslen(text) : 0;
}

struct SpecialFolder {
    const wchar_t* name;
    int kind;  // 1: a system folder supplied by the shell
    // Handed to getFolderPath when kind is 1; the end marker's value is not used.
    int csidl;
};

const SpecialFolder kSpecialFolders[] = {
    {L"CSIDL_WINDOWS", 1, 36},          {L"CSIDL_PROGRAM_FILES", 1, 38},
    {L"CSIDL_SYSTEM", 1, 37},           {L"CSIDL_COMMON_DESKTOPDIRECTORY", 1, 25},
    {L"CSIDL_COMMON_STARTMENU", 1, 22}, {L"CSIDL_COMMON_STARTUP", 1, 24},
    {L"CSIDL_COMMON_PROGRAMS", 1, 23},  {L"__LAST_ENTRY__", 0, 0},
};

// The first entry whose name begins with `name` (case-sensitive); the end marker takes part, so
// that a name only it begins with is a folder that cannot be supplied.
const SpecialFolder* findSpecialFolder(const std::wstring& name) {
    // The order of the table matters, because a shortened name takes the first entry it begins:
    // CSIDL_COMMON_START finds CSIDL_COMMON_STARTMENU, which stands before CSIDL_COMMON_STARTUP. A
    // name longer than an entry does not match it, since the comparison meets the entry's
    // terminator first.
    for (const SpecialFolder& folder : kSpecialFolders) {
        if (std::wcsncmp(folder.name, name.c_str(), name.size()) == 0) return &folder;
    }
    return nullptr;
}

}  // namespace

// ---- special folders ----

int expandSpecialFolders(const wchar_t* input, wchar_t* output, size_t outputChars) {
    // Returns 0 on success, -1 for unusable arguments or a folder that cannot be supplied, and -2
    // when the output is full. With unusable arguments the output is left untouched; in the other
    // cases it is terminated.
    if (input == nullptr || output == nullptr || outputChars == 0) return -1;

    size_t count = 0;
    int status = 0;
    // Every write leaves room for the terminator or ends the expansion.
    auto put = [&](wchar_t c) {
        // One place stays reserved for the terminator. With 260 places the last character accepted
        // goes to index 258, so 259 characters fit and the next one sets -2.
        if (count + 1 >= outputChars) {
            status = -2;
            return false;
        }
        output[count++] = c;
        return true;
    };
    auto putText = [&](const wchar_t* text, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            // put has already recorded the status, so it is enough to stop here; the main loop
            // sees the status and ends too.
            if (!put(text[k])) return false;
        }
        return true;
    };

    size_t length = std::wcslen(input);
    size_t step = 0;
    // step counts rounds, while i jumps over whole names. Throttling by i could skip the multiples
    // of the factor and miss its turns.
    for (size_t i = 0; i < length && status == 0; ++step) {
        throttleEvery(step, CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL);
        wchar_t c = input[i];
        // A percent sign without a partner is ordinary text, so "100%" is copied as it stands.
        // Searching from i + 1 is allowed even for the last character, because the terminator
        // follows it.
        const wchar_t* close = c == L'%' ? std::wcschr(input + i + 1, L'%') : nullptr;
        if (close == nullptr) {
            put(c);
            ++i;
            continue;
        }
        std::wstring name(input + i + 1, close);
        size_t next = static_cast<size_t>(close - input) + 1;
        // A name of 260 characters or more is longer than every table name, so it matches none
        // and is copied like any unknown name.
        const SpecialFolder* folder = findSpecialFolder(name);
        if (folder == nullptr) {
            // The unknown name goes out with both of its percent signs, and the closing one is
            // used up by that. In %a%b% the piece %a% is copied first, then b, and the last
            // percent sign stands alone.
            putText(input + i, next - i);
        } else if (folder->kind == 1) {
            wchar_t folderPath[kPathChars];
            // Starts the buffer as an empty text, and the terminator set after the call bounds the
            // wcslen below whatever was written.
            folderPath[0] = L'\0';
            if (getFolderPath(folder->csidl, folderPath) < 0) {
                status = -1;
            } else {
                folderPath[kPathChars - 1] = L'\0';
                putText(folderPath, std::wcslen(folderPath));
            }
        } else {
            status = -1;
        }
        i = next;
    }
    // Runs after a failure as well, so the caller finds a terminated text holding whatever was
    // written up to that point.
    output[count < outputChars ? count : outputChars - 1] = L'\0';
    return status;
}

int32_t getFolderPath(int csidl, wchar_t* buffer) {
    // The cast makes this code negative, and a negative result is what expandSpecialFolders takes
    // as failure. No length goes along with the buffer; expandSpecialFolders provides 260
    // characters.
    if (buffer == nullptr) return static_cast<int32_t>(0x80070057u);  // E_INVALIDARG
    return os::getFolderPath(csidl, buffer);
}

// ---- PathHelper: the resolver ----

PathHelper::PathHelper() : log_(getVelLogFs()) {}

// The methods use the logger without testing it, so it must not be null.
PathHelper::PathHelper(VelLogWrapper* log) : log_(log) {}

// Works in three steps: index the drives, turn each entry into candidates or an unresolved entry,
// then filter the candidates into the output lists. Results are appended to the resolved, parent
// and unresolved lists, so a caller that wants just this call's results passes them empty;
// excludedList is emptied. The return value is true whatever was found, so the lists tell the
// outcome.
bool PathHelper::pathResolver(const PathEntryList& pathList, const DriveEntryList& driveList,
                              const PathEntryList& driveRootPaths,
                              const PathEntryList& removedDriveRootPaths,
                              ResolvedPathList& parentResolvedList, ResolvedPathList& resolvedList,
                              ResolvedPathList& excludedList, ResolvedPathList& unresolvedList,
                              uint32_t defaultMediaMask) {
    const int smallFactor = CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL;
    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                   "PathHelper::pathResolver - entering... [pathList size is %d]\n",
                   static_cast<int>(pathList.size()));

    DriveMap driveMap;
    FileSystemSet fileSystems;
    for (size_t d = 0; d < driveList.size(); ++d) {
        throttleEvery(d, smallFactor);
        const DriveEntry& drive = driveList[d];
        if (drive.driveName == nullptr) continue;
        std::wstring fileSystem = orEmpty(drive.fileSystemName);
        // The key joins name and file system, for example c:ntfs for C: on NTFS. isValidPath
        // builds the same form from the beginning of a path, so both places must change together.
        // The first drive under a key stays.
        driveMap.emplace(asciiLower(drive.driveName + fileSystem), drive);
        // Collected separately because a path does not say which file system it lies on;
        // isValidPath tries those gathered here.
        fileSystems.insert(asciiLower(fileSystem));
    }

    CandidateMap parentCandidates;
    CandidateMap resolvedCandidates;
    ResolvedPathList unresolvedCandidates;

    for (size_t e = 0; e < pathList.size(); ++e) {
        throttleEvery(e, smallFactor);
        const PathEntry& entry = pathList[e];
        bool unresolved = true;

        wchar_t expanded[kPathChars];
        // This continue also passes over the unresolved test at the end of the round, so an entry
        // that fails to expand, or does not fit into 260 characters, appears in no output list.
        if (expandSpecialFolders(entry.path, expanded, kPathChars) != 0) continue;

        std::wstring text(expanded);
        std::wstring media;
        std::wstring pathName;
        // $remote::C:\x splits into the media $remote and the path C:\x. Without a double colon
        // the whole text is the path and the default mask supplies the media.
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

        // The steps below either add candidates and clear `unresolved`, or give up on the entry;
        // both end in the unresolved test after the block.
        do {
            uint32_t mediaMask = mediaMaskOf(media);
            if (mediaMask == 0) {
                log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                               "PathHelper::pathResolver - media type ['%ls'] not supported!\n",
                               media.c_str());
                break;
            }

            std::wstring drivePart;
            std::wstring rest;
            // The colon stays with the drive part, so ?:\temp gives "?:" and \temp. The branches
            // below compare the drive part together with its colon.
            size_t colon = pathName.find(L':');
            if (colon == std::wstring::npos) {
                rest = pathName;
            } else {
                drivePart = pathName.substr(0, colon + 1);
                rest = pathName.substr(colon + 1);
            }

            // The rest is brought into its one form before anything compares or stores it. A
            // wildcard-free rest also goes through the full-path service: a relative rest
            // becomes absolute against the current directory, and the system's own rules of
            // spelling (on Windows, trailing dots and blanks of a name) apply. A rooted rest is
            // given a drive of its own for that, so that its form does not depend on whether
            // the current directory lies on a drive.
            bool haveResult = false;
            std::wstring result;
            // Normalizing comes before the wildcard test because the result also decides whether
            // the rest is rooted. \a\.\b* becomes \a\b* and skips the full-path service.
            const std::wstring normalized = normalizeRest(rest);
            if (containsWildcard(normalized)) {
                result = normalized;
                haveResult = true;
            } else {
                const bool rooted = !normalized.empty() && normalized[0] == L'\\';
                // For ?:\temp the service is asked about C:\temp. The borrowed C: is cut off again
                // below and does not reach the result. A relative rest is passed as typed.
                const std::wstring input =
                    rooted
                        ? (isLetterDrive(drivePart) ? drivePart : std::wstring(L"C:")) + normalized
                        : rest;
                wchar_t full[kPathChars];
                // An input that is too long, or that the service refuses, is no reason to drop the
                // entry: the normalized text is used instead.
                if (input.size() < kPathChars && os::fullPath(input.c_str(), full, kPathChars)) {
                    full[kPathChars - 1] = L'\0';
                    result = full;
                    haveResult = true;
                }
            }
            if (haveResult) {
                log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                               "PathHelper::pathResolver - real pathName is: '%ls'\n",
                               result.c_str());
                size_t resultColon = result.find(L':');
                // The service answers with a drive of its own, which is removed here, and the
                // remainder is normalized again so that both ways end in the same form.
                rest = normalizeRest(
                    resultColon == std::wstring::npos ? result : result.substr(resultColon + 1));
            } else {
                rest = normalized;
            }
            // The drive part that was typed returns in front of the new rest. With the current
            // directory D:\work, a plain sub becomes \work\sub here, and the code for a missing
            // drive further down makes it D:\work\sub.
            pathName = drivePart + rest;
            log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                           "PathHelper::pathResolver - pathName without driver: '%ls', drive: "
                           "'%ls'\n",
                           rest.c_str(), drivePart.c_str());

            if (!drivePart.empty() && drivePart[0] == L'$') {
                // A drive selector: every drive of its group that the media also admits.
                uint32_t selectorMask = driveSelectorMaskOf(drivePart);
                if (selectorMask == 0) {
                    log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                                   "PathHelper::pathResolver - drive type ['%ls'] not supported!\n",
                                   drivePart.c_str());
                    break;
                }
                log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                               "PathHelper::pathResolver - '%ls' received on path: '%ls'\n",
                               drivePart.c_str(), rest.c_str());
                if (!beginsSearchable(rest)) break;
                std::wstring tail = rest;
                while (!tail.empty() && tail[0] == L'\\') tail.erase(0, 1);
                for (const DriveEntry& drive : driveList) {
                    CpuThreshold::doIteration();
                    // A drive needs a type bit that is present in the selector and in the media at
                    // once, so each of the two narrows the other.
                    if ((drive.driveType & selectorMask & mediaMask) == 0) continue;
                    if (drive.driveName == nullptr) continue;
                    std::wstring p = drive.driveName;
                    while (!p.empty() && p.back() == L'\\') p.pop_back();
                    p += L'\\';
                    p += tail;
                    std::wstring root = getSearchRoot(p.c_str());
                    // The type was tested above against both masks, so the widest mask is enough;
                    // what remains is whether the path begins with a drive in the index.
                    if (isValidPath(driveMap, fileSystems, mdAllDriveGroups, p.c_str())) {
                        addCandidates(parentCandidates, resolvedCandidates, drive, root, p,
                                      entry.recursive);
                        // One admitted drive is enough for the entry to count as resolved, even if
                        // others in the group were passed over.
                        unresolved = false;
                    }
                }
                break;
            }

            if (!beginsSearchable(rest)) break;
            if (drivePart.empty()) {
                // drivePart stays empty in this branch while pathName gains the drive, so control
                // passes the any-drive block and reaches the code for one specific drive.
                if (rest[0] == L'\\') {
                    // \temp means the drive of the current directory.
                    wchar_t current[kPathChars];
                    if (os::fullPath(L".", current, kPathChars)) {
                        current[kPathChars - 1] = L'\0';
                        std::wstring currentPath(current);
                        size_t currentColon = currentPath.find(L':');
                        if (currentColon != std::wstring::npos) {
                            std::wstring currentDrive = currentPath.substr(0, currentColon + 1);
                            // If the joined text would reach 260 characters, pathName keeps no
                            // drive. The colon test further down then finds none and the entry
                            // stays unresolved.
                            if (currentDrive.size() + pathName.size() < kPathChars) {
                                pathName = currentDrive + pathName;
                            }
                        }
                    }
                } else {
                    // A rest that starts with a wildcard and has no drive is tried on the drives
                    // the media admits: *.exe becomes ?:*.exe, and drive C: turns that into
                    // C:*.exe with the search root C:\.
                    drivePart = L"?:";
                    pathName = drivePart + pathName;
                }
            }
            log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                           "PathHelper::pathResolver - drive is '%ls'\n", drivePart.c_str());

            if (drivePart == L"?:" || drivePart == L"*:") {
                // Any drive that the media admits.
                log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                               "PathHelper::pathResolver - searchPath is '%ls'\n",
                               pathName.c_str());
                // Everything after this colon is carried over to each admitted drive, and the
                // placeholder before it is replaced.
                size_t pathColon = pathName.find(L':');
                for (size_t d = 0; d < driveList.size(); ++d) {
                    const DriveEntry& drive = driveList[d];
                    log_->traceMAX(
                        __LINE__, __FILE__, "pathResolver",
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
                    std::wstring root = getSearchRoot(p.c_str());
                    if (isValidPath(driveMap, fileSystems, mediaMask, p.c_str())) {
                        addCandidates(parentCandidates, resolvedCandidates, drive, root, p,
                                      entry.recursive);
                        unresolved = false;
                    }
                }
                break;
            }

            // One specific drive.
            std::wstring root = getSearchRoot(pathName.c_str());
            size_t rootColon = root.find(L':');
            // No colon means that no drive could be found for the path, and the entry goes to the
            // unresolved test.
            if (rootColon == std::wstring::npos) break;
            std::wstring rootDrive = root.substr(0, rootColon + 1);
            int index = DriveHelper::findDrive(driveList, rootDrive.c_str(), false);
            if (index < 0) break;
            // The media still applies to a drive named outright: $remote::C:\x stays unresolved
            // when C: is not of a remote type.
            if (!isValidPath(driveMap, fileSystems, mediaMask, pathName.c_str())) break;
            // The drive is written as the drive list names it (c:\x is C:\x).
            const DriveEntry& drive = driveList[static_cast<size_t>(index)];
            // The first two characters are replaced in the path and in its root alike, so both
            // names must be exactly two characters long. Otherwise the typed form stays.
            if (drive.driveName != nullptr && rootDrive.size() == 2 &&
                std::wcslen(drive.driveName) == 2) {
                pathName.replace(0, 2, drive.driveName);
                root.replace(0, 2, drive.driveName);
            }
            addCandidates(parentCandidates, resolvedCandidates, drive, root, pathName,
                          entry.recursive);
            unresolved = false;
        } while (false);

        // pathName is in whatever form the steps had reached, without its media name. No drive was
        // matched, so a default DriveEntry goes with it.
        if (unresolved) {
            unresolvedCandidates.emplace_back(PathEntry(pathName.c_str(), entry.recursive),
                                              DriveEntry());
        }
    }

    // The map iterates by key, so the output order follows the keys and not the order of the
    // query.
    for (const auto& candidate : resolvedCandidates) {
        CpuThreshold::doIteration();
        if (isValidPath(driveMap, fileSystems, mdAllDriveGroups, candidate.first.c_str())) {
            resolvedList.push_back(candidate.second);
        }
    }
    for (const auto& candidate : parentCandidates) {
        // A scan root must pass one more test than a resolved path: the drive root patterns must
        // not rule it out. A path can therefore be listed as resolved while its root is missing
        // from the parent list.
        if (isValidPath(driveMap, fileSystems, mdAllDriveGroups, candidate.first.c_str()) &&
            isPathIncluded(candidate.second.pathEntry.path, driveRootPaths,
                           removedDriveRootPaths)) {
            parentResolvedList.push_back(candidate.second);
        }
    }
    for (const ResolvedPath& candidate : unresolvedCandidates) {
        CpuThreshold::doIteration();
        // An unresolved entry is reported if it at least begins with a listed drive. $remote::C:\x
        // on a local C: can be reported as C:\x, while Z:\x without a listed Z: is left out.
        if (isValidPath(driveMap, fileSystems, mdAllDriveGroups, candidate.pathEntry.path) &&
            isPathIncluded(candidate.pathEntry.path, driveRootPaths, removedDriveRootPaths)) {
            unresolvedList.push_back(candidate);
        }
    }
    excludedList.clear();

    // Guards the loops below, so that the lists are not walked when this trace level is off.
    if (log_->istraceActive(4)) {
        log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                       "PathHelper::pathResolver - list info...\n");
        for (const ResolvedPath& r : resolvedList) {
            log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                           "PathHelper::pathResolver - resolved path ['%ls'] [%d] ['%ls']\n",
                           orEmpty(r.pathEntry.path), static_cast<int>(r.drive.driveType),
                           orEmpty(r.drive.fileSystemName));
        }
        for (const ResolvedPath& r : parentResolvedList) {
            log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                           "PathHelper::pathResolver - parent resolved path ['%ls'] [%d] ['%ls']\n",
                           orEmpty(r.pathEntry.path), static_cast<int>(r.drive.driveType),
                           orEmpty(r.drive.fileSystemName));
        }
        for (const ResolvedPath& r : excludedList) {
            log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                           "PathHelper::pathResolver - excluded path ['%ls'] [%d] ['%ls']\n",
                           orEmpty(r.pathEntry.path), static_cast<int>(r.drive.driveType),
                           orEmpty(r.drive.fileSystemName));
        }
        for (const ResolvedPath& r : unresolvedList) {
            log_->traceMAX(__LINE__, __FILE__, "pathResolver",
                           "PathHelper::pathResolver - unresolved path ['%ls'] [%d] ['%ls']\n",
                           orEmpty(r.pathEntry.path), static_cast<int>(r.drive.driveType),
                           orEmpty(r.drive.fileSystemName));
        }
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
    // An empty set means that pathResolver indexed no drive with a name, so no path could match.
    if (path == nullptr || fileSystems.empty()) return false;

    // The longest beginning of the path that names a listed drive decides.
    const std::wstring lowered = asciiLower(path);
    for (const std::wstring& fileSystem : fileSystems) {
        CpuThreshold::doIteration();
        // Cuts the text from the end until a key fits. For c:\x and ntfs it tries c:\xntfs,
        // c:\ntfs and then c:ntfs. Going from long to short lets a drive named by a folder, such
        // as C:\mnt, win over C: itself. The empty beginning is not tried.
        for (size_t n = lowered.size(); n > 0; --n) {
            auto found = driveMap.find(asciiLower(lowered.substr(0, n) + fileSystem));
            if (found == driveMap.end()) continue;
            // The first hit decides: with the wrong type the answer is false at once, without
            // looking at shorter beginnings or further file systems.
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

// Returns the deepest folder above the first wildcard, with its trailing backslash: C:\a\b*\c
// gives C:\a\. A path without a wildcard comes back unchanged, and null gives an empty text.
std::wstring PathHelper::getSearchRoot(const wchar_t* path) {
    std::wstring whole = orEmpty(path);
    std::wstring drivePart;
    std::wstring rest = whole;
    size_t colon = whole.find(L':');
    if (colon != std::wstring::npos) {
        drivePart = whole.substr(0, colon + 1);
        rest = whole.substr(colon + 1);
    }
    // Searching after the colon keeps the question mark of a "?:" drive from counting as a
    // wildcard.
    size_t wildcard = rest.find_first_of(L"*?");
    if (wildcard == std::wstring::npos) return whole;
    // Walks back from the wildcard and stops before index 0, because a backslash there is the
    // root, which the last line supplies. In C:\*.exe the wildcard is at index 1 of the rest, so
    // the loop does not run and the result is C:\.
    for (size_t pos = wildcard; pos > 1;) {
        --pos;
        if (rest[pos] == L'\\') return drivePart + rest.substr(0, pos + 1);
    }
    return drivePart + L"\\";
}

// ---- PathHelper: path lists ----

void PathHelper::buildPathList(const DriveEntryList& driveList, PathEntryList& pathList) {
    for (const DriveEntry& drive : driveList) {
        CpuThreshold::doIteration();
        // Adds a whole drive as one recursive path. Entries already in the list stay in front.
        pathList.emplace_back(drive.driveName, true);
    }
}

void PathHelper::differencePathList(const PathEntryList& a, const PathEntryList& b,
                                    PathEntryList& difference) {
    // Keeps the order of a, and its repeats as well. Results are added to whatever difference
    // already holds.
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
        // One shared type bit is enough for the entry to be taken.
        if ((resolvedList[i].drive.driveType & driveTypeMask) != 0) {
            pathList.push_back(resolvedList[i].pathEntry);
        }
    }
}

// Collects the paths that begin with the base path and are longer, so that a scan of the base can
// leave them out. For the base C:\Data, C:\Data\x is taken and C:\Data itself is not.
void PathHelper::fillExclude(const ResolvedPath& base, const ResolvedPathList& resolvedList,
                             PathEntryList& pathList) {
    const wchar_t* basePath = base.pathEntry.path;
    if (basePath == nullptr) return;
    size_t baseLength = std::wcslen(basePath);
    for (const ResolvedPath& e : resolvedList) {
        const wchar_t* p = e.pathEntry.path;
        // The length test comes first: it drops the base itself and makes sure that the comparison
        // below has baseLength characters to read in p.
        if (p == nullptr || std::wcslen(p) <= baseLength) continue;
        // On a drive that tells case apart, C:\Data is no prefix of C:\data\x.
        if (compareN(basePath, p, baseLength, base.drive.caseSensitive) != 0) continue;
        if (e.drive.driveType != base.drive.driveType) continue;
        pathList.push_back(e.pathEntry);
    }
}

// With accumulate set, the new paths join the old ones and both reductions below run over the
// combined list. Input and output must be two different lists, since output is cleared or grows
// while input is read.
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
        if (x.drive.excluded || y.drive.excluded) return false;
        if (x.pathEntry.path == nullptr || y.pathEntry.path == nullptr) return false;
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
            if (lengthOf(output[i].pathEntry.path) >= lengthOf(output[j].pathEntry.path)) {
                output.erase(output.begin() + static_cast<std::ptrdiff_t>(i));
                // Another element now stands at index i. The flag keeps the outer loop from
                // advancing, so that this element is compared as well.
                removedI = true;
                break;
            }
            // j is not advanced, because the next element has moved into its place.
            output.erase(output.begin() + static_cast<std::ptrdiff_t>(j));
        }
        if (!removedI) ++i;
    }

    // Duplicates: the same path on drives of the same type; the longer drive name survives.
    for (size_t i = 0; i < output.size();) {
        CpuThreshold::doIteration();
        bool removedI = false;
        for (size_t j = i + 1; j < output.size();) {
            // x and y refer to elements inside output, so they must not be used after either of
            // the erase calls below.
            const ResolvedPath& x = output[i];
            const ResolvedPath& y = output[j];
            if (x.drive.driveType != y.drive.driveType || x.pathEntry.path == nullptr ||
                y.pathEntry.path == nullptr ||
                std::wcscmp(x.pathEntry.path, y.pathEntry.path) != 0) {
                ++j;
                continue;
            }
            // With drive names of equal length the later entry survives, as in the first pass.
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

// Drops an element when an equal one follows, so the last of several equals stays: A, B, A becomes
// B, A. The result tells whether the list changed.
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
        // With recursiveOnly set, a pattern for a single level is passed over entirely instead of
        // being applied to the whole tree.
        if (recursiveOnly && !pattern.recursive) continue;
        bool recursive = recursiveOnly ? true : pattern.recursive;
        if (pathPatternMatch(pattern.path, path, recursive, caseSensitive)) return true;
    }
    return false;
}

// Returns the index of the longest matching pattern, or -1 for a null path or when none matches. A
// pattern found this way has a path that is not null, which isPathIncluded relies on.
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
        // The comparison is strict, so the earliest of several equally long matches is kept. The
        // length is that of the pattern's text, wildcards included.
        if (best < 0 || length > bestLength) {
            best = static_cast<int>(i);
            bestLength = length;
        }
    }
    return best;
}

bool PathHelper::isPathIncluded(const wchar_t* path, const PathEntryList& includePatterns,
                                const PathEntryList& excludePatterns) {
    int e = findLongestMatch(path, excludePatterns, true);
    // Inclusion is the default: a path that no exclude pattern matches is accepted even if the
    // include list is empty.
    if (e < 0) return true;
    int i = findLongestMatch(path, includePatterns, true);
    if (i < 0) return false;
    // The longer pattern decides and a tie includes. If C:\a (4 characters) is excluded and C:\a\b
    // (6) is included, a path that both match is included.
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
        // At index 0 the subtraction would wrap around to the largest value, and rfind would find
        // the same backslash again, so this case is treated as having none before it.
        size_t previous = backslash == 0 ? std::wstring::npos : p.rfind(L'\\', backslash - 1);
        if (previous == std::wstring::npos) {
            p.resize(backslash + 1);  // the root, such as C:\, names itself
            ancestors.emplace_back(p.c_str(), r);
            names.emplace_back(p.c_str(), r);
            return;
        }
        p.resize(backslash);
        ancestors.emplace_back(p.c_str(), r);
        // p has just been cut at backslash, so the text after previous is exactly the last
        // component that remains.
        names.emplace_back(p.c_str() + previous + 1, r);
        backslash = previous;
    }
}

std::wstring PathHelper::oneForm(const std::wstring& path) {
    const size_t mediaEnd = path.find(L"::");
    // Starting behind the double colon keeps the colons of the media name from being taken for the
    // drive's colon. $local::C:/x/../y/ becomes $local::C:\y.
    const size_t nameStart = mediaEnd == std::wstring::npos ? 0 : mediaEnd + 2;
    const size_t colon = path.find(L':', nameStart);
    const size_t restStart = colon == std::wstring::npos ? nameStart : colon + 1;
    // This works on the text alone: neither the disk nor the current directory is asked, so a
    // relative rest stays relative, unlike in pathResolver.
    return path.substr(0, restStart) + normalizeRest(path.substr(restStart));
}

bool PathHelper::pathComparesWithCase(const wchar_t* path, const DriveEntryList& driveList,
                                      bool caseSensitive) {
    // The caller's wish for case comes first; the drive can add case sensitivity but not take it
    // away.
    if (caseSensitive) return true;
    // The tests run from left to right, so path[1] is read only when path[0] is not the
    // terminator. A text that does not start with a letter and colon form gets false.
    if (path == nullptr || path[0] == L'\0' || path[1] != L':') return false;
    const std::wstring letter = asciiLower(std::wstring(1, path[0]));
    for (const DriveEntry& drive : driveList) {
        if (drive.driveName == nullptr || drive.driveName[0] == L'\0') continue;
        // The first listed drive whose name begins with the same letter decides, and later ones
        // are not consulted.
        if (asciiLower(std::wstring(1, drive.driveName[0])) == letter) return drive.caseSensitive;
    }
    return false;
}

bool PathHelper::isNormalPath(const wchar_t* path) {
    if (path == nullptr) return false;
    const wchar_t* rest = std::wcschr(path, L':');
    rest = rest != nullptr ? rest + 1 : path;
    if (*rest == L'\\') ++rest;  // the root's own separator
    // Every component between separators must be a name: not empty, not "." or "..".
    for (const wchar_t* start = rest; *start != L'\0';) {
        const wchar_t* end = std::wcschr(start, L'\\');
        const size_t length =
            end != nullptr ? static_cast<size_t>(end - start) : std::wcslen(start);
        // An empty component before another separator is refused, so C:\a\\b fails. A single
        // trailing backslash passes, because the loop ends at the terminator behind it.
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
    // Null and texts of 260 characters or more are refused before anything is allocated.
    if (path == nullptr || std::wcslen(path) >= kPathChars) return nullptr;
    // On success the buffer belongs to the caller, who releases it with quilm_free. If the path
    // cannot be resolved it is released here and the result is null.
    wchar_t* full = static_cast<wchar_t*>(quilm_malloc(kPathChars * sizeof(wchar_t)));
    if (full == nullptr) return nullptr;
    if (!os::fullPath(path, full, kPathChars)) {
        quilm_free(full);
        return nullptr;
    }
    full[kPathChars - 1] = L'\0';
    return full;
}
