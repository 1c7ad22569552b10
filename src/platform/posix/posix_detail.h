// Internals of the POSIX backend shared between its source files and its tests: errno mapping,
// the drive-table parsers (fed with literal text in tests), the drive lookup used by path
// translation, and the lossless name codec.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os.h"

namespace os::detail {

// ---- errors ----
// Win32 error number for an errno value, with no knowledge of the path involved.
uint32_t errorFromErrno(int err);
// Win32 error number for a failed operation on a native path: ENOENT becomes 3 instead of 2 when
// the parent folder is missing too, ENOTDIR (a file in the middle of the path) becomes 3.
uint32_t pathErrorFromErrno(int err, const std::string& nativePath);
// Sets the thread's error from errno (pathErrorFromErrno) and returns false.
bool failFromErrno(int err, const std::string& nativePath);
bool fail(uint32_t error);

// ---- names ----
// Decodes one native name into wide characters; writes at most outChars (no terminator) and
// returns the full decoded length (which may exceed outChars).
size_t decodeName(const char* name, size_t length, wchar_t* out, size_t outChars);
// Appends the native bytes of a wide name to *out.
void encodeName(const wchar_t* name, size_t length, std::string* out);

// ---- native path helpers ----
// "/a//b/./c/" -> "/a/b/c"; ".." removes the previous component and stops at "/".
std::string normalizeNative(const std::string& absolutePath);
// Whether `root` is `path` or a component-wise ancestor of it (both normalized, absolute).
bool nativeHasPrefix(const std::string& path, const std::string& root);
// The process's current directory (native), empty when it cannot be read.
std::string nativeCwd();

// ---- drive-form paths ----
// fullPath without a length limit: the normalized absolute drive-form path.
bool fullPathWide(const wchar_t* path, std::wstring* out);
// A drive-form (or relative) path translated to its native form. Sets lastError() (3 when the
// path lies on no drive) and returns false on failure. *isRoot says whether it names a drive's
// root folder.
bool nativeOf(const wchar_t* path, std::string* native, bool* isRoot = nullptr);

// ---- files that are written ----
// Opens a native path for writing without following a link in its last component, creating it
// when `create` is set (exclusively when it does not exist yet). Only a regular file with one
// name is written, and it is cut to zero length (`truncate`) only after that check. Whatever
// else stands at the name (a planted link, a FIFO, a device, a second name of a file elsewhere)
// is left as it was and refused (lastError() 5), unless the call replaces the file anyway
// (create and truncate): then that name alone is removed and a new file made in its place, so
// that what it led to is never touched. `access` is O_RDWR or O_WRONLY. Returns the descriptor
// (close-on-exec), or -1 with lastError() and errno set.
int openWritableFile(const std::string& nativePath, int access, bool create, bool truncate);

// ---- users ----
// The effective user's login name (bytes); the decimal uid when the system has no entry for it.
std::string currentUserNative();
// The group of the effective user's entry (the effective gid when there is no entry).
gid_t currentUserGroup();

// ---- mount table ----
struct MountEntry {
    int id = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the mounted sub-tree of the source file system
    std::string mountPoint;  // native path, octal escapes decoded
    std::string fsType;
    std::string source;
};
// Appends the whole content of a file, read with plain reads, to *text; false when it does not
// open.
bool readWholeFile(const char* path, std::string* text);

// Parses /proc/self/mountinfo text. Malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(const std::string& text);

// What the drive builder asks the running system; tests replace it.
struct MountProbe {
    // Whether the native path is a directory (mounts of single files are no drives).
    std::function<bool(const std::string&)> isDirectory;
    // Whether the block device is flagged removable in sysfs.
    std::function<bool(unsigned major, unsigned minor)> isRemovable;
};
MountProbe systemMountProbe();

// Pseudo file systems that never become drives.
bool isPseudoFileSystem(const std::string& fsType);
// Drive type bit (1 removable, 2 fixed, 4 remote, 8 CD-ROM, 16 RAM disk) of a mount type.
uint32_t typeBitOfFileSystem(const std::string& fsType);

// The default drive table: C: is "/", every further real file system gets the next letter in
// mount order (D: to Z:). A mount below a pseudo file system (such as /sys/fs/cgroup) is no drive;
// a mount point mounted over again counts once, with its visible (last) mount.
std::vector<DriveTableEntry> drivesFromMounts(const std::vector<MountEntry>& mounts,
                                              const MountProbe& probe);

// The explicit table of FSCANNER_DRIVES: entries separated by ';', each
// "L:=NATIVE_ROOT[|TYPE[|FSNAME]]" with TYPE one of fixed, remote, removable, cdrom, ramdisk
// (default fixed) and FSNAME defaulting to the type of the mount holding the root. A bad entry
// (no letter and colon, no '=', a relative or empty root, an unknown type, a letter given twice)
// is skipped and described in *problems; the good ones still form the table, sorted by letter.
std::vector<DriveTableEntry> parseDriveSpec(const std::string& text,
                                            const std::vector<MountEntry>& mounts,
                                            std::vector<std::string>* problems);

// The type of the mount holding a native path (longest mount-point prefix), empty if none.
std::string fileSystemOfPath(const std::string& nativePath, const std::vector<MountEntry>& mounts);

// ---- the live drive table ----
struct Drive {
    DriveTableEntry entry;
    std::string root;          // normalized native root as configured
    std::string resolvedRoot;  // the root with its links resolved (empty when equal to root)
};
struct DriveTableSnapshot {
    std::vector<Drive> drives;          // sorted by letter
    std::vector<std::string> problems;  // skipped FSCANNER_DRIVES entries
    const Drive* find(wchar_t letter) const;
};
std::shared_ptr<const DriveTableSnapshot> currentDrives();

}  // namespace os::detail
