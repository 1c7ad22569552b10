// The machine's logical drives as the scanner sees them: the drive entry with its type bit, the
// drive list read from the system, its pruning by file-system filters and excluded paths, and the
// lookup of a drive by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FsProvider.h"
#include "PathEntry.h"

class VelLogWrapper;

// Drive-type bits: every listed drive carries exactly one of them.
constexpr uint32_t kDriveTypeRemovable = 1;
constexpr uint32_t kDriveTypeFixed = 2;
constexpr uint32_t kDriveTypeRemote = 4;
constexpr uint32_t kDriveTypeCdrom = 8;
constexpr uint32_t kDriveTypeRamdisk = 16;

// Drive groups (the same masks select the media "$local", "$remote", "$other" and "$all").
constexpr uint32_t mdLocalDriveGroup = 2;
constexpr uint32_t mdRemoteDriveGroup = 4;
constexpr uint32_t mdOtherDriveGroup = 25;
constexpr uint32_t mdAllDriveGroups = 31;

// One listed drive. Both strings live on the host heap and belong to the entry.
class DriveEntry {
  public:
    wchar_t* driveName = nullptr;       // the root without its trailing backslash, such as C:
    wchar_t* fileSystemName = nullptr;  // as the volume reports it, or "Unknown"
    uint32_t driveType = 0;             // the drive's single type bit, 0 for an empty entry
    bool excluded = false;              // set by pruning when an exclusion names the whole drive
    // Whether the drive's file system tells names apart by letter case: paths on it then compare
    // with case whatever the query says (on Windows never).
    bool caseSensitive = false;

    DriveEntry() = default;
    DriveEntry(const wchar_t* name, const wchar_t* fileSystem, uint32_t type);
    // A copy is complete: both strings and every field, `excluded` included.
    DriveEntry(const DriveEntry& other);
    // Moving relocates the entry whole. Containers shift their elements by move, so `excluded`
    // travels with its drive instead of staying at a position.
    DriveEntry(DriveEntry&& other) noexcept;
    DriveEntry& operator=(DriveEntry&& other) noexcept;
    // Assignment copies the two strings, `driveType` and `caseSensitive` and keeps the target's
    // `excluded`. A source missing either string gives a target with no strings and the source's
    // type.
    DriveEntry& operator=(const DriveEntry& other);
    ~DriveEntry();

  private:
    void releaseStrings();
};

typedef std::vector<DriveEntry> DriveEntryList;

class DriveHelper {
  public:
    DriveHelper();
    explicit DriveHelper(VelLogWrapper* log);
    ~DriveHelper() = default;

    // The query's drive-list option, kept for the pipeline; nothing here reads it.
    void setDriveListOption(uint32_t option) { driveListOption_ = option; }
    uint32_t getDriveListOption() const { return driveListOption_; }

    // Appends one entry per logical drive whose type bit is in driveTypeMask. False only when the
    // drive-string buffer cannot be allocated (the list is unchanged then).
    bool buildDriveList(DriveEntryList& driveList, uint32_t driveTypeMask);

    // Appends to prunedDriveList a copy of every drive of fullDriveList that the file-system
    // filters keep and no excluded path names as a whole; a drive dropped by an excluded path is
    // marked `excluded` in fullDriveList.
    void fileSystemDriveListPruning(DriveEntryList& fullDriveList, DriveEntryList& prunedDriveList,
                                    const FileSystemNameList& includedFileSystems,
                                    const FileSystemNameList& excludedFileSystems,
                                    bool caseSensitive, const PathEntryList& excludedPaths);

    // Index of the first drive whose name begins with driveName (which must end in a colon),
    // or -1.
    static int findDrive(const DriveEntryList& driveList, const wchar_t* driveName,
                         bool caseSensitive);

  private:
    VelLogWrapper* log_;
    uint32_t driveListOption_ = 32;
};
