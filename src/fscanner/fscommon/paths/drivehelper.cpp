// The drive list: reading the machine's logical drives, pruning them by file system and by
// excluded paths, and finding a drive by name.
#include "paths/drivehelper.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "VelLogWrapper.h"
#include "base/limits.h"
#include "base/strhelpers.h"
#include "base/wildcard.h"
#include "corebase.h"
#include "os.h"
#include "paths/pathhelper.h"

namespace {

// The copy comes from quilm_malloc and must go back through quilm_free. Null input and exhausted
// memory both give null, so readers of an entry's strings have to allow for null.
wchar_t* copyString(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::wcslen(text) + 1;
    wchar_t* copy = static_cast<wchar_t*>(quilm_malloc(static_cast<uint32_t>(n * sizeof(wchar_t))));
    if (copy != nullptr) std::memcpy(copy, text, n * sizeof(wchar_t));
    return copy;
}

// The system's drive types map to one bit each; unknown drives and drives without a root get 0
// and are never listed.
uint32_t driveTypeBit(uint32_t systemType) {
    switch (systemType) {
        case os::kDriveRemovable:
            return kDriveTypeRemovable;
        case os::kDriveFixed:
            return kDriveTypeFixed;
        case os::kDriveRemote:
            return kDriveTypeRemote;
        case os::kDriveCdrom:
            return kDriveTypeCdrom;
        case os::kDriveRamdisk:
            return kDriveTypeRamdisk;
        default:
            return 0;
    }
}

bool endsWith(const std::wstring& text, const wchar_t* tail) {
    size_t n = std::wcslen(tail);
    // The length test must come first: for a text shorter than the tail, the subtraction would
    // wrap around to a huge position.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// An exclusion of "D:\", "D:\*", "D:/" or "D:/*" names the whole drive D:; a trailing "\*" (or
// "/*") is cut, and the rest brought into its one form, so that the pattern can be matched
// against the bare drive name. "D:\\" and "D:\x\.." are more ways of writing the root.
std::wstring withoutTrailingPiece(const wchar_t* pattern) {
    std::wstring p(pattern);
    // "D:\*" is cut to "D:" here, while "D:\" passes unchanged and loses its backslash in the last
    // step.
    if (p.size() >= 2 && (endsWith(p, L"/*") || endsWith(p, L"\\*"))) p.resize(p.size() - 2);
    p = PathHelper::oneForm(p);
    if (!p.empty() && p.back() == L'\\') p.pop_back();  // the root's own separator
    return p;
}

bool sameNameNoCase(const wchar_t* a, const wchar_t* b) {
    // Two nulls count as equal, a null and a text do not; compareNoCase() is reached only with two
    // texts.
    if (a == nullptr || b == nullptr) return a == b;
    return compareNoCase(a, b) == 0;
}

// A null name is found in no list, because the c_str() of a list element is never null.
bool containsNoCase(const FileSystemNameList& names, const wchar_t* name) {
    for (const std::wstring& n : names) {
        if (sameNameNoCase(n.c_str(), name)) return true;
    }
    return false;
}

}  // namespace

// ---- DriveEntry ----

DriveEntry::DriveEntry(const wchar_t* name, const wchar_t* fileSystem, uint32_t type)
    : driveName(copyString(name)), fileSystemName(copyString(fileSystem)), driveType(type) {}

// Each string is copied on its own, so a source with one null string gives a copy with one; copy
// assignment instead keeps both or neither.
DriveEntry::DriveEntry(const DriveEntry& other)
    : driveName(copyString(other.driveName)),
      fileSystemName(copyString(other.fileSystemName)),
      driveType(other.driveType),
      excluded(other.excluded),
      caseSensitive(other.caseSensitive) {}

// Takes over the string pointers without allocating. The noexcept matters: std::vector moves its
// elements when it grows only if that cannot throw, and otherwise copies them.
DriveEntry::DriveEntry(DriveEntry&& other) noexcept
    : driveName(other.driveName),
      fileSystemName(other.fileSystemName),
      driveType(other.driveType),
      excluded(other.excluded),
      caseSensitive(other.caseSensitive) {
    // The source's destructor would otherwise free the strings that this entry now owns.
    other.driveName = nullptr;
    other.fileSystemName = nullptr;
}

DriveEntry& DriveEntry::operator=(DriveEntry&& other) noexcept {
    // Moving an entry onto itself would otherwise free its strings and then keep the dangling
    // pointers.
    if (this != &other) {
        releaseStrings();
        driveName = other.driveName;
        fileSystemName = other.fileSystemName;
        driveType = other.driveType;
        excluded = other.excluded;
        caseSensitive = other.caseSensitive;
        other.driveName = nullptr;
        other.fileSystemName = nullptr;
    }
    return *this;
}

DriveEntry& DriveEntry::operator=(const DriveEntry& other) {
    if (this == &other) return *this;
    wchar_t* name = nullptr;
    wchar_t* fileSystem = nullptr;
    if (other.driveName != nullptr && other.fileSystemName != nullptr) {
        name = copyString(other.driveName);
        fileSystem = copyString(other.fileSystemName);
        if (name == nullptr || fileSystem == nullptr) {
            // Out of host memory: an entry with one string would be neither drive; keep neither.
            if (name != nullptr) quilm_free(name);
            if (fileSystem != nullptr) quilm_free(fileSystem);
            name = nullptr;
            fileSystem = nullptr;
        }
    }
    // Reached also when a copy failed or the source lacks a string: the old strings go, the entry
    // ends up with none, and it still takes the source's type and case flag.
    releaseStrings();
    driveName = name;
    fileSystemName = fileSystem;
    driveType = other.driveType;
    caseSensitive = other.caseSensitive;
    return *this;
}

DriveEntry::~DriveEntry() {
    releaseStrings();
}

void DriveEntry::releaseStrings() {
    if (driveName != nullptr) quilm_free(driveName);
    if (fileSystemName != nullptr) quilm_free(fileSystemName);
    // Nulling the pointers keeps a later call, such as the destructor's, from freeing the same
    // strings twice.
    driveName = nullptr;
    fileSystemName = nullptr;
}

// ---- DriveHelper ----

DriveHelper::DriveHelper() : log_(getVelLogFs()) {}

// The logger is borrowed, not owned, and must not be null, since listing and pruning call it
// without a test.
DriveHelper::DriveHelper(VelLogWrapper* log) : log_(log) {}

bool DriveHelper::buildDriveList(DriveEntryList& driveList, uint32_t driveTypeMask) {
    // The first call passes no buffer and asks only for the length; the extra unit leaves room for
    // a closing terminator.
    uint32_t drivesBufferLen = os::getLogicalDriveStrings(0, nullptr);
    uint32_t bufferChars = drivesBufferLen + 1;
    log_->traceMAX(__LINE__, __FILE__, "buildDriveList",
                   "DriveHelper::buildDriveList - drivesBufferLen = %d (characters)\n",
                   static_cast<int>(drivesBufferLen));
    // A zeroed buffer reads as "no drives" even if the drives changed between the two calls and
    // the system declined to fill it.
    std::vector<wchar_t> buffer;
    try {
        buffer.assign(bufferChars, L'\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    wchar_t* drives = buffer.data();
    uint32_t written = 0;
    if (drivesBufferLen != 0) written = os::getLogicalDriveStrings(bufferChars, drives);
    // No answer, or one that did not fit the buffer, counts as a machine without drives and not as
    // a failure, so the list stays as it was and the result is true.
    if (drivesBufferLen == 0 || written == 0 || written >= bufferChars || drives[0] == L'\0') {
        return true;
    }
    // Guarantees that the wcslen() calls in the walk below stop inside the buffer.
    drives[bufferChars - 1] = L'\0';

    const wchar_t* end = drives + bufferChars;
    // The roots lie back to back, each with its terminator, and an empty string ends them. With
    // "C:\" and "D:\" the walk visits offsets 0 and 4 and stops at the null at 8.
    for (const wchar_t* root = drives; root < end && *root != L'\0';
         root += std::wcslen(root) + 1) {
        log_->traceMAX(__LINE__, __FILE__, "buildDriveList",
                       "DriveHelper::buildDriveList - check for drive '%ls'...\n", root);
        uint32_t bit = driveTypeBit(os::getDriveType(root));
        // A fixed drive has bit 2, so the mask 25 (16 + 8 + 1) skips it. Testing the type first
        // also spares unwanted drives the volume query below.
        if ((bit & driveTypeMask) == 0) continue;

        wchar_t fileSystemName[kPathChars];
        std::wcscpy(fileSystemName, L"Unknown");
        if (!os::getVolumeFileSystemName(root, fileSystemName, kPathChars)) {
            // A volume that does not report its file system is still listed. The name is written
            // again because the failed call may have touched the buffer.
            std::wcscpy(fileSystemName, L"Unknown");
            log_->traceMAX(__LINE__, __FILE__, "buildDriveList",
                           "DriveHelper::buildDriveList - GetVolumeInformation(...) failed!\n");
        }
        fileSystemName[kPathChars - 1] = L'\0';
        log_->traceMAX(__LINE__, __FILE__, "buildDriveList",
                       "DriveHelper::buildDriveList - drive: %ls (%ls), %d\n", root, fileSystemName,
                       static_cast<int>(bit));

        // "C:\" is stored as "C:", the form that pruning and findDrive() compare with.
        std::wstring name(root);
        if (!name.empty() && name.back() == L'\\') name.pop_back();
        driveList.emplace_back(name.c_str(), fileSystemName, bit);
        driveList.back().caseSensitive = os::isCaseSensitiveVolume(root);
    }
    return true;
}

void DriveHelper::fileSystemDriveListPruning(DriveEntryList& fullDriveList,
                                             DriveEntryList& prunedDriveList,
                                             const FileSystemNameList& includedFileSystems,
                                             const FileSystemNameList& excludedFileSystems,
                                             bool caseSensitive,
                                             const PathEntryList& excludedPaths) {
    for (DriveEntry& drive : fullDriveList) {
        CpuThreshold::doIteration();

        // File-system names are compared without case whatever the query's case flag says.
        bool droppedForFileSystem = false;
        // A non-empty include list decides alone and the exclude list is then ignored: with NTFS
        // in both, an NTFS drive is kept. A drive without a file-system name fails any include
        // list and passes any exclude list.
        if (!includedFileSystems.empty()) {
            droppedForFileSystem = !containsNoCase(includedFileSystems, drive.fileSystemName);
        } else if (!excludedFileSystems.empty()) {
            droppedForFileSystem = containsNoCase(excludedFileSystems, drive.fileSystemName);
        }
        if (droppedForFileSystem) {
            log_->traceMAX(
                __LINE__, __FILE__, "fileSystemDriveListPruning",
                "DriveHelper::fileSystemDriveListPruning - drive '%ls' with '%ls' fileSystem "
                "excluded!\n",
                drive.driveName != nullptr ? drive.driveName : L"",
                drive.fileSystemName != nullptr ? drive.fileSystemName : L"");
            // The path test is skipped here, so a drive dropped for its file system does not get
            // the `excluded` mark.
            continue;
        }

        bool excludedByPath = false;
        for (const PathEntry& excludedPath : excludedPaths) {
            CpuThreshold::doIteration();
            if (excludedPath.path == nullptr || drive.driveName == nullptr) continue;
            // Both sides must have the same form: the exclusion "D:\*" becomes "D:" and can then
            // match the drive name "D:".
            std::wstring pattern = withoutTrailingPiece(excludedPath.path);
            if (pathPatternMatch(pattern.c_str(), drive.driveName, excludedPath.recursive,
                                 caseSensitive)) {
                excludedByPath = true;
                break;
            }
        }
        if (excludedByPath) {
            // The mark goes to the caller's full list, since the drive is not added to the pruned
            // one. Nothing in this method clears a mark set earlier.
            drive.excluded = true;
            continue;
        }
        // This is a deep copy, so the two lists own separate strings and can be released in either
        // order.
        prunedDriveList.push_back(drive);
    }
}

int DriveHelper::findDrive(const DriveEntryList& driveList, const wchar_t* driveName,
                           bool caseSensitive) {
    if (driveName == nullptr) return -1;
    size_t n = std::wcslen(driveName);
    // Only a bare drive name is accepted: "C:" passes, while "C:\" or a longer path gives -1.
    if (n == 0 || driveName[n - 1] != L':') return -1;
    for (size_t i = 0; i < driveList.size(); ++i) {
        const wchar_t* name = driveList[i].driveName;
        if (name == nullptr || std::wcslen(name) < n) continue;
        // Only the first n characters count, so a longer stored name that begins with driveName
        // matches too, and the earliest entry wins.
        if (compareN(name, driveName, n, caseSensitive) == 0) return static_cast<int>(i);
    }
    return -1;
}
