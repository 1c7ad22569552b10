// The operating-system layer: the small set of services the scanner needs from the system,
// with one backend per platform (posix/, win32/) chosen at build time.
//
// Every path crossing this interface is a wide Windows-form path (C:\dir\file). The POSIX backend
// translates drive-form paths to native ones through its drive table and maps names losslessly;
// the Win32 backend hands paths to the system unchanged. Failures set a Win32-style error number
// that os::lastError() returns (per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace os {

// ---- errors (Win32 numbering on every platform) ----
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorNoMoreFiles = 18;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorFileTooLarge = 223;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorNoToken = 1008;
constexpr uint32_t kErrorServiceDatabaseLocked = 1055;
// Further numbers the POSIX backend reports for errno values without a closer match.
constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorCallNotImplemented = 120;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorCancelled = 1223;
constexpr uint32_t kErrorNoneMapped = 1332;
constexpr uint32_t kErrorCantResolveFilename = 1921;

uint32_t lastError();
void setLastError(uint32_t error);
// The system's words for an error number of lastError(), without a final period ("No space left
// on device" on POSIX, the system's message text on Windows); "error N" when it has none.
std::string errorText(uint32_t error);

// ---- time ----
uint32_t tickCount();  // milliseconds since an arbitrary start, wraps at 2^32
void sleepMs(uint32_t milliseconds);

// ---- file attributes (Win32 values) ----
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kAttrOffline = 0x1000;

// ---- drives ----
// System drive types (GetDriveTypeW numbering).
constexpr uint32_t kDriveUnknown = 0;
constexpr uint32_t kDriveNoRootDir = 1;
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;
constexpr uint32_t kDriveCdrom = 5;
constexpr uint32_t kDriveRamdisk = 6;

// GetLogicalDriveStringsW semantics: fills buf with "C:\\0D:\\0\0"; returns the characters written
// without the final terminator, or, when bufChars is too small, the size needed (with it); 0 on
// failure.
uint32_t getLogicalDriveStrings(uint32_t bufChars, wchar_t* buf);
// The system drive type of a root such as C:\ (kDrive... values).
uint32_t getDriveType(const wchar_t* root);
// The volume's file-system name (such as NTFS, ext4); false when the volume cannot be read.
bool getVolumeFileSystemName(const wchar_t* root, wchar_t* fsName, uint32_t fsNameChars);
// Whether the file system holding a drive's root tells names apart by letter case (ext4, xfs,
// btrfs, tmpfs ...), so that D1 and d1 are two folders there. False on Windows, for case-blind
// file systems (FAT, exFAT, SMB shares), for a root in a case-folding folder, and when the root
// cannot be looked at.
bool isCaseSensitiveVolume(const wchar_t* root);

// One drive of the drive table, as the host program shows it (--drives).
struct DriveTableEntry {
    wchar_t letter = L'C';
    std::string nativeRoot;  // native root ("/" or "C:\\" on Windows)
    uint32_t typeBit = 2;    // 1 removable, 2 fixed, 4 remote, 8 CD-ROM, 16 RAM disk
    std::wstring fileSystemName;
};
std::vector<DriveTableEntry> driveTable();
// Reads the drive table again (from FSCANNER_DRIVES or the mount table); tests that change the
// environment call it.
void reloadDriveTable();
// What was wrong with the entries of FSCANNER_DRIVES that the table skipped, one line each
// ("'X:=rel': the root must be an absolute native path"); empty on Windows and for the mount
// table.
std::vector<std::string> driveTableProblems();
// The drive table this module has read, as a block of bytes for another module of the same
// process: the provider library keeps a copy of this layer of its own, which would otherwise
// read the mount table (and look at every drive's root) a second time. Empty on Windows, where
// the system answers every drive question itself.
std::string driveTableImage();
// Takes a table given by driveTableImage() in place of reading one: false, with the table left
// as it was, for bytes that are no such image (and always on Windows).
bool adoptDriveTableImage(const char* image, size_t size);

// ---- paths ----
// _wfullpath semantics: relative to the current directory, "." and ".." and doubled separators
// removed, links not resolved. False when the result does not fit or cannot be formed.
bool fullPath(const wchar_t* path, wchar_t* out, uint32_t outChars);
// The current directory in drive form (C:\work); false when it lies on no drive.
bool currentDirectory(wchar_t* out, uint32_t outChars);
// Translation between drive-form and native paths (the identity, in UTF-8, on Windows).
bool toNativePath(const wchar_t* drivePath, std::string* native);
bool fromNativePath(const char* native, std::wstring* drivePath);
// Lossless mapping of one native name (bytes) to a wide name and back.
std::wstring nameFromNative(const std::string& native);
std::string nameToNative(const std::wstring& name);
// nameToNative of the length characters at name, appended to *out: a caller that writes many
// names reuses the room of its own text.
void appendNameToNative(const wchar_t* name, size_t length, std::string* out);

// ---- directory enumeration (FindFirstFileW / FindNextFileW / FindClose) ----
struct FindData {
    uint32_t attributes = 0;
    uint64_t size = 0;
    wchar_t name[260] = {0};
    wchar_t shortName[14] = {0};
};
struct FindHandle;
// pattern: "dir\*", "dir\*.*" or a plain path (then the one entry of that path). Null on failure
// with lastError() 2, 3, 5, 32, 267 ...
FindHandle* findFirstFile(const wchar_t* pattern, FindData* data);
// As findFirstFile(pattern), for a pattern "<directory of parent>\<name>\*" below `parent`, an
// enumeration started by either function and not yet closed (read to its end or not): the
// same entries and the same errors, but where the backend can, the directory is opened relative
// to the one the parent holds open instead of by its path. Anything else is findFirstFile. Any
// thread may call it, several at once, for one parent that nobody closes or reads meanwhile.
FindHandle* findFirstFileBelow(FindHandle* parent, const wchar_t* pattern, FindData* data);
// False at the end (lastError() 18) or on failure.
bool findNextFile(FindHandle* handle, FindData* data);
void findClose(FindHandle* handle);

// The rest of an enumeration in two steps, so that several threads can share the look at the
// entries of one large directory: findReadRest reads everything findNextFile would still give
// without looking at the entries, and findDescribeRest then gives entry `index` of that rest as
// findNextFile would have given it. Entries that findNextFile would have passed over (removed
// before they were looked at, names that do not fit or do not match the pattern) are absent:
// false, and *data is unspecified. Any thread may describe any entry, several at once, while
// nobody reads or closes the enumeration.
struct FindRest;
// Null on failure: lastError() is the error that findNextFile would have met, 122 when more
// than `limit` entries are left, and 8 when there is no room. `proceed` (when given) is asked
// between reads of the system and the reading stops (null, lastError() 1223) when it says
// false. After a failure the enumeration is only good for findClose; after success it is at
// its end, and still a parent for findFirstFileBelow.
FindRest* findReadRest(FindHandle* handle, size_t limit, bool (*proceed)(void*) = nullptr,
                       void* context = nullptr);
size_t findRestCount(const FindRest* rest);
bool findDescribeRest(FindHandle* handle, const FindRest* rest, size_t index, FindData* data);
void findRestFree(FindRest* rest);

// ---- threads ----
struct Thread;
// Starts a thread that runs entry(argument). Null when the system cannot start one.
Thread* threadStart(void (*entry)(void*), void* argument);
// Waits until the thread has ended and frees it.
void threadJoin(Thread* thread);
// The processors this process may run on (at least 1).
uint32_t processorCount();

// ---- locks and conditions between the threads of this process ----
// A lock that one thread holds at a time (not re-entrant), and a condition that threads wait on
// under a lock until another wakes them. Create returns null when the system has no room.
struct Lock;
Lock* lockCreate();
void lockAcquire(Lock* lock);
void lockRelease(Lock* lock);
void lockDestroy(Lock* lock);
struct Condition;
Condition* conditionCreate();
// Releases the lock held by the caller, waits until the condition is woken or timeoutMs have
// passed (kInfinite: no limit), and holds the lock again on return. A waiter may also wake for
// no reason, so it tests what it waits for in a loop.
void conditionWait(Condition* condition, Lock* lock, uint32_t timeoutMs);
void conditionWakeOne(Condition* condition);
void conditionWakeAll(Condition* condition);
void conditionDestroy(Condition* condition);

// ---- directories read ahead of a walk ----
// A pool of reader threads that list directories before a walk reaches them, so that a walk
// that handles one directory at a time waits on the system only where the readers have not got
// that far yet. A reader lists a directory with findFirstFile and findNextFile, exactly as the
// walk would, and keeps the listing only when it is clean: a listing that met any error (at its
// start or later, a sharing violation included), that was stopped, that grew beyond what the
// pool may hold or that ran past the deadline is thrown away, and the walk is told to read that
// directory itself. The walk therefore sees every error, in its own calls, where it would see
// it without readers.
struct ReadAhead;
struct ReadAheadOptions {
    uint32_t readers = 1;
    // At most this many directories are being read or held read and not yet taken. What they
    // hold is bounded by maxEntries; this bound is high enough that the readers, who take
    // directories in walk order, are rarely held back by directories the walk meets long after
    // the next one (below a directory just read lie directories the walk enters before its
    // later siblings, which the readers may have read already). In a tree of many small
    // directories it is still the bound that holds the readers back, long before the entries'
    // one: the further ahead they may go, the sooner a large directory is begun, and the less
    // the walk waits for it when it gets there.
    uint32_t maxDirectories = 2048;
    // At most this many entries are held (being read or read and not yet taken); a directory
    // that would go beyond it is left to the walk. Readers begin a directory only while less
    // than three quarters of it is held, so that the listings in progress when the pool fills
    // up have room to end in.
    uint32_t maxEntries = 65536;
    // At most this many listed directories are kept open while their sub-directories wait to be
    // listed, each holding a descriptor, so that those are opened relative to it; beyond it,
    // they are opened by their path.
    uint32_t maxOpenParents = 64;
    // Readers stop when the tick count reaches the deadline (when hasDeadline).
    bool hasDeadline = false;
    uint32_t deadlineTick = 0;
    // Called by a reader for each entry that is not a directory, with the entry's full path, so
    // that work on a file (its checksums) is done ahead too; it fills `extraBytes` bytes at
    // `slot`, which the walk finds beside the entry (`slot` is null when extraBytes is 0).
    void (*fileHook)(void* context, const wchar_t* path, const FindData& entry,
                     void* slot) = nullptr;
    void* hookContext = nullptr;
    uint32_t extraBytes = 0;
    // Whether the walk enters a directory entry of a listing (given with its full path, without
    // a final separator). With it, a reader queues the sub-directories the walk will enter as
    // soon as it has listed their parent, in the order of the listing, so that the readers get
    // ahead of the walk on their own; without it, only what readAheadQueue hands over is read.
    bool (*enters)(void* context, const wchar_t* path, const FindData& entry) = nullptr;
    void* entersContext = nullptr;
    // A directory that goes on after this many entries is shared: the reader at it reads the
    // names of all the rest at once, and the look at them (the system call per entry, most of a
    // listing's time) is split into parts of sharePart entries that idle readers, and the walk
    // when it waits for that directory, take on as well. One reader alone would keep the walk
    // waiting at a directory of some ten thousand entries for tens of milliseconds. 0: never.
    uint32_t shareAfter = 256;
    uint32_t sharePart = 128;
};
// Room for the entries of a listing whose parts are filled in on several threads: a vector
// grown through it makes its new entries without writing them, so that each part is the first
// to touch the memory it fills and no one thread clears a large listing before the parts can
// begin. Every other way of making an entry (a copy, a move) is the usual one.
template <typename T>
struct UnclearedAllocator {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "an entry left unwritten is one that a copy of its bytes makes whole");
    using value_type = T;
    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* items, size_t count) noexcept {
        std::allocator<T>().deallocate(items, count);
    }
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename First, typename... Rest>
    void construct(U* at, First&& first, Rest&&... rest) {
        ::new (static_cast<void*>(at)) U(std::forward<First>(first), std::forward<Rest>(rest)...);
    }
    friend bool operator==(const UnclearedAllocator&, const UnclearedAllocator&) { return true; }
};
using FindDataList = std::vector<FindData, UnclearedAllocator<FindData>>;

// What a reader found in one directory: every entry that findFirstFile and findNextFile gave,
// in their order, and the hook's bytes of each (extraBytes per entry, zero for directories).
struct ReadAheadListing {
    FindDataList entries;
    std::vector<unsigned char> extra;
};
struct ReadAheadStats {
    uint64_t listed = 0;           // directories taken by the walk from a reader
    uint64_t leftToWalk = 0;       // directories the walk asked for and read itself
    uint32_t peakDirectories = 0;  // most directories held at once (being read or read)
    uint32_t peakEntries = 0;      // most entries held at once
    uint64_t overCap = 0;          // listings thrown away for holding more than the pool may
    uint64_t listedByWalk = 0;     // of those taken, listed on the walk's thread (none begun)
    uint64_t shared = 0;           // directories whose entries were looked at in parts
    uint64_t partsByOthers = 0;    // parts looked at by a thread other than the directory's own
};
// Null when not one reader could be started (the walk then reads everything itself).
ReadAhead* readAheadStart(const ReadAheadOptions& options);
// Hands the pool directories the walk will enter, by their find patterns ("C:\\dir\\*"), in the
// order the walk enters them, all below the directory whose place in the walk is
// `parentOrder` (the sequence of child positions from the walk's start; empty for the start
// itself); the first of them is child number `firstPosition` there. Readers take the queued
// directory that comes first in the walk.
void readAheadQueue(ReadAhead* pool, const std::vector<uint32_t>& parentOrder,
                    const std::vector<std::wstring>& patterns, uint32_t firstPosition = 0);
// The listing of a queued directory: true with *listing filled when it was listed cleanly,
// false when the walk is to read it itself (never queued, or its listing thrown away). A
// directory that a reader is at is waited for; one that no reader has begun is listed at once
// on the calling thread, the way a reader lists it, so that the walk never waits for a reader
// to wake up.
bool readAheadTake(ReadAhead* pool, const std::wstring& pattern, ReadAheadListing* listing);
// Gives the buffers of a listing that the walk is done with back to the readers, which fill
// them again: listings are made on the readers' threads and let go on the walk's, and memory
// that goes back to another thread's heap costs the two threads a lock each time.
void readAheadRecycle(ReadAhead* pool, ReadAheadListing* listing);
// Stops every reader (each ends at its next entry), waits for them and frees the pool.
void readAheadStop(ReadAhead* pool, ReadAheadStats* stats = nullptr);

// ---- files and directories ----
bool createDirectory(const wchar_t* path);  // false and 183 when it exists
// Creates a directory that nobody but the named user and the administrators can use from the
// moment it exists (mode 0700; on Windows a DACL of those two, each with the access mask), so
// that no other user can slip anything into it before it is secured. False and 183 when it
// exists.
bool createPrivateDirectory(const wchar_t* path, const wchar_t* userName, uint32_t accessMask);
// The identity of the directory that a path leads to, links followed: the same text for every
// name of one directory (a link to it or to a parent, a bind mount, another drive letter) and a
// different text for another directory. On POSIX the device and inode, on Windows the volume
// serial number and file index. False when the path names no directory.
bool folderIdentity(const wchar_t* path, std::wstring* identity);
bool removeDirectory(const wchar_t* path);
// Whether a plain file stands at the path (not a directory, not a link or other reparse point),
// learnt without opening it. False also when the path cannot be examined.
bool isPlainFile(const wchar_t* path);
bool deleteFile(const wchar_t* path);
bool moveFile(const wchar_t* from, const wchar_t* to);  // replaces an existing target
// stdio stream of a file by path; mode as for fopen ("rb", "wb", "w" ...). Null on failure with
// errno set. A mode that writes never goes through a link in the last component and never
// writes what is not a regular file with one name: a link planted where the file belongs would
// otherwise make the writer fill, truncate or create the link's target. "w" replaces such a
// name (the link itself goes, never what it leads to) by a new file; "a" and "r+" refuse it
// (errno ELOOP, or EACCES for anything but a plain file). Reading follows links.
FILE* openFile(const wchar_t* path, const char* mode);
// Restricts a directory to the named user and the administrators (all access for both).
bool secureDirectory(const wchar_t* path, const wchar_t* userName, uint32_t accessMask);
// Whether an existing directory may be trusted as the named user's private directory: a real
// directory (not a link), owned by that user and writable by nobody else. On failure `why` says
// why in a few words.
bool isPrivateDirectory(const wchar_t* path, const wchar_t* userName, std::string* why);

// ---- memory-mapped files ----
struct NativeFile;
// Opens for reading and writing, sharing both; createAlways truncates or creates, otherwise the
// file must exist. A link in the last component is never followed and only a regular file with
// one name is opened: the files opened here are written, and one planted as a link would make
// the writer change the link's target. Anything else at the name fails with 5, or, with
// createAlways, is removed itself (never what it leads to) and replaced by a new file.
NativeFile* fileOpen(const wchar_t* path, bool createAlways);
bool fileGetSize(NativeFile* file, uint64_t* size);
bool fileSetEnd(NativeFile* file, uint64_t size);
bool fileClose(NativeFile* file);
// What tells one state of a file from another without reading it: the file's identity (POSIX
// device and inode; Win32 volume serial number and file index), its size, and its last-write
// and change times in nanoseconds since 1970 (POSIX st_mtim and st_ctim; Win32 LastWriteTime
// and ChangeTime, to 100 ns). Equal stamps of one path mean the same file, unchanged, as far as
// the file system's clock can tell.
struct FileStamp {
    uint64_t volume = 0;
    uint64_t fileId = 0;
    uint64_t size = 0;
    int64_t writeTime = 0;
    int64_t changeTime = 0;
    bool operator==(const FileStamp& other) const {
        return volume == other.volume && fileId == other.fileId && size == other.size &&
               writeTime == other.writeTime && changeTime == other.changeTime;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
// The stamp of an open file. On POSIX it comes from the status that the last fileGetSize (or
// fileMap) of the file read, without a call of its own; on Win32 the handle is asked.
bool fileStamp(NativeFile* file, FileStamp* stamp);
// Now on the clock that file times are taken from, in nanoseconds since 1970.
int64_t fileTimeNow();
struct FileMapping;
// Maps the whole file read/write at its current size; *view receives the address.
FileMapping* fileMap(NativeFile* file, void** view);
bool fileUnmap(FileMapping* mapping);
// Lets the system take back the pages of the view from the one that holds `offset` up to the
// last one that ends at or before `offset + length`, so that ranges given one after another
// leave nothing between them: the process stops holding those pages in memory, and a later
// touch reads them again as the file holds them, from the system's cache of it. Nothing written
// through the view is lost (such pages still go to the file), and what the view reads never
// changes by it: only the memory that the process is charged for. For a reader that will not
// come back soon to what it has passed. A range beyond the view is cut to it. False when the
// system refused; the pages are then simply still held. May be called on one mapping from
// several threads at once.
bool fileRelease(FileMapping* mapping, uint64_t offset, uint64_t length);

// ---- named mutex (machine-wide, owned by a thread, re-entrant, abandonment detected) ----
struct NamedMutex;
enum class WaitResult { Signalled, Abandoned, TimedOut, Failed };
constexpr uint32_t kInfinite = 0xFFFFFFFF;
// Creates or opens the mutex of that name (not owned). Null on failure.
NamedMutex* mutexOpen(const wchar_t* name);
WaitResult mutexWait(NamedMutex* mutex, uint32_t timeoutMs);
bool mutexRelease(NamedMutex* mutex);
void mutexClose(NamedMutex* mutex);
// Removes the machine-wide objects of named mutexes that nobody has open any more (their last
// user was killed): a system that destroys a named object with its last handle does this by
// itself. Opening a mutex while this process has none open does it too when the last sweep is
// a few minutes ago, and so does an open that found its own name left behind that way. Nothing
// to do on Windows.
void mutexRemoveAbandoned();
// Where the stamp of the last sweep lives (a native path; null or empty: the user's own beside
// the objects). For tests that age or remove it without touching other processes' sweeps; call
// it while no mutex is being opened. Nothing on Windows.
void mutexSetSweepStamp(const char* path);

// ---- thread-local storage slot ----
constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFF;
uint32_t tlsAlloc();
bool tlsFree(uint32_t slot);
void* tlsGetValue(uint32_t slot);
bool tlsSetValue(uint32_t slot, void* value);

// ---- user, rights, system folders ----
// GetUserNameW semantics: *size in characters in and out (with the terminator).
bool getUserName(wchar_t* buffer, uint32_t* size);
// Access check of the caller's token against an Administrators-only descriptor: 1 administrator,
// 0 not, -1 undecided.
int checkAdministratorByAccess();
// The service-manager database lock probe: 1 administrator, 0 not, -1 no such facility.
int serviceManagerLockProbe();
// SHGetFolderPathW with its fallbacks; HRESULT-style result (negative is failure).
int32_t getFolderPath(int csidl, wchar_t* buffer /* 260 characters */);

// ---- WOW64 ----
// Looks the WOW64 entry points up in the loaded kernel32. False when kernel32 is not loaded.
bool wow64Lookup(bool* haveDisable, bool* haveRevert, bool* haveIsWow64Process);
// IsWow64Process of the current process; false on failure (lastError() set).
bool wow64IsProcess(bool* isWow64);
// Wow64DisableWow64FsRedirection; the system's result (1 success).
int wow64DisableRedirection(void** token);

// ---- dynamic loading (host program) ----
void* loadLibrary(const char* nativePath, std::string* error);
void* librarySymbol(void* library, const char* name);
void freeLibrary(void* library);
// The native directory of the running program (no trailing separator but for the root); empty
// when the system cannot tell.
std::string executableDirectory();

// ---- the system-call table (tests) ----
// Each backend calls the system functions that a test may need to fail or to steer (directory
// enumeration, the opening, growth, mapping and deletion of files, the clock and sleeping)
// through a table of pointers, one entry per function, named after the system function: on
// POSIX "open", "openat", "close", "getdents64", "posix_fallocate", "ftruncate",
// "clock_gettime", "nanosleep", "fstat", "mmap", "munmap", "unlink", "pwritev", "madvise"; on
// Windows "FindFirstFileW", "FindNextFileW", "FindClose", "SetFilePointerEx", "SetEndOfFile",
// "GetTickCount", "Sleep", "CreateFileW", "CloseHandle", "GetFileSizeEx", "CreateFileMappingW",
// "MapViewOfFile", "UnmapViewOfFile", "DeleteFileW", "VirtualUnlock". An entry holds a
// function of the signature that its backend's system_calls.h gives, stored as this generic pointer
// type. Entries are replaced while no other thread uses the layer.
using SystemCall = void (*)();
// Replaces the entry of that name; null puts the system's own function back. False, and nothing
// changed, for a name the backend does not have.
bool setSystemCall(const char* name, SystemCall call);
// What the entry calls now: the replacement, or the system's own function; null for an unknown
// name.
SystemCall systemCall(const char* name);
// The system's own function of the entry, which a replacement passes calls on to; null for an
// unknown name.
SystemCall defaultSystemCall(const char* name);
// The names of the backend's entries, in table order.
std::vector<std::string> systemCallNames();
// How many calls went out through the entry of that name (to the system or to a replacement)
// since the process started or the counts were last reset; 0 for an unknown name. Counted in
// every build, so that what an operation asks of the system can be checked without timing it.
uint64_t systemCallCount(const char* name);
void resetSystemCallCounts();

// ---- environment (host program) ----
// The value of an environment variable in native text (UTF-8 on Windows, read as wide text, so
// that no character is lost to the ANSI code page); false when it is not set.
bool environmentVariable(const char* name, std::string* value);

// ---- terminal (host program) ----
// Whether the standard stream of that number (0 input, 1 output, 2 error) is a terminal.
bool isTerminal(int fd);
// The width in columns of the terminal on that stream; 0 when it cannot tell.
int terminalColumns(int fd);

// ---- signals (host program) ----
// Calls `handler` when the person at the terminal interrupts the program (Ctrl-C: SIGINT on
// POSIX; the console's Ctrl-C and Ctrl-Break events on Windows). It runs inside a signal handler
// (POSIX) or on a thread of the system's (Windows), so it may only write with
// writeStandardError and end with exitNow. Null restores the system's handling.
void onInterrupt(void (*handler)());
// Writes the bytes to standard error as they are, past the C library's buffers; safe inside a
// signal handler.
void writeStandardError(const char* bytes, size_t size);
// Ends the process at once with that status, as a kill would: no exit handlers, no buffers
// flushed, nothing closed, every thread stopped where it is.
[[noreturn]] void exitNow(int status);
// Writes to a pipe whose reader has gone fail (EPIPE) instead of ending the program, so that it
// can close what it holds first.
void ignoreBrokenPipe();
// Ends the process as a writer to a pipe without reader ends: by SIGPIPE on POSIX (the status
// a shell shows is 141). Windows has no such signal: there the process ends with exit status 141,
// the status by which a script learns of it on POSIX and which the shells and tools that carry
// that convention to Windows report.
[[noreturn]] void endForBrokenPipe();

}  // namespace os
