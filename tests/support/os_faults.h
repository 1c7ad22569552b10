// Faults injected into the OS layer through its system-call table (os::setSystemCall), the same
// way on both backends (header only).
//
//   SystemCallOverride entry("getdents64", &mine);   one entry replaced while the object lives;
//                                                    then the entry holds what it held before.
//   EnumerationFaults faults;                        enumerations of chosen folders (native
//                                                    paths) fail at their start or break off:
//       faults.failStart(folder, times, error)       the next `times` enumerations of the folder
//                                                    fail at once with `error` (os::kError...);
//       faults.failRead(folder, after, times, error) once `after` of its entries other than "."
//                                                    and ".." were read, the next `times` reads
//                                                    of an enumeration of it fail with `error`
//                                                    (later ones read on where it stopped);
//       faults.starts(folder)                        enumerations of the folder begun, failed
//                                                    ones included;
//       faults.readFailures(), faults.openEnumerations(), faults.clear().
//   FakeClock clock;                                 sleeping advances the tick count instead
//       clock.sleeps()                               of waiting; the waits asked for, in ms.
//   DiskFull disk;                                   a file cannot grow: the growth fails with
//                                                    the system's no-space error.
//
// The entries hold plain functions, so each kind keeps its state in one place of the process:
// one object of a kind at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#endif

#include "os.h"

namespace fstest {

template <typename Fn>
os::SystemCall genericCall(Fn function) {
    return reinterpret_cast<os::SystemCall>(reinterpret_cast<void*>(function));
}
template <typename Fn>
Fn typedCall(os::SystemCall call) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(call));
}

class SystemCallOverride {
  public:
    template <typename Fn>
    SystemCallOverride(const char* name, Fn replacement)
        : name_(name), previous_(os::systemCall(name)) {
        installed_ = os::setSystemCall(name, genericCall(replacement));
    }
    ~SystemCallOverride() {
        if (installed_) os::setSystemCall(name_, previous_);
    }
    SystemCallOverride(const SystemCallOverride&) = delete;
    SystemCallOverride& operator=(const SystemCallOverride&) = delete;

    // Whether the backend has the entry (and it was replaced).
    bool installed() const { return installed_; }
    // What the entry held before: where the replacement passes calls on to.
    template <typename Fn>
    Fn previous() const {
        return typedCall<Fn>(previous_);
    }

  private:
    const char* name_;
    os::SystemCall previous_;
    bool installed_ = false;
};

namespace faultdetail {

#if defined(_WIN32)
// The system's errors are the os::kError numbers themselves.
inline void raise(uint32_t error) {
    SetLastError(error);
}
// A folder as the find functions' patterns name it: backslashes, no final one, one case.
using FolderKey = std::wstring;
inline FolderKey keyOfWide(std::wstring path) {
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
        c = static_cast<wchar_t>(towlower(c));
    }
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}
inline FolderKey keyOf(const std::string& nativeFolder) {
    std::wstring wide;
    const int n = MultiByteToWideChar(CP_UTF8, 0, nativeFolder.c_str(), -1, nullptr, 0);
    if (n > 0) {
        wide.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, nativeFolder.c_str(), -1, &wide[0], n);
        wide.resize(static_cast<size_t>(n - 1));
    }
    return keyOfWide(wide);
}
inline bool isDotName(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}
#else
// The errno that the POSIX backend turns into each os::kError number the tests inject.
inline int errnoOf(uint32_t error) {
    switch (error) {
        case os::kErrorSharingViolation:
            return EBUSY;
        case os::kErrorAccessDenied:
            return EACCES;
        case os::kErrorDiskFull:
            return ENOSPC;
        case os::kErrorFileTooLarge:
            return EFBIG;
        case os::kErrorNotEnoughMemory:
            return ENOMEM;
        default:
            return EIO;  // os::kErrorGenFailure
    }
}
inline void raise(uint32_t error) {
    errno = errnoOf(error);
}
// A folder by its device and inode, whatever path or descriptor it was reached by.
struct FolderKey {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FolderKey& other) const {
        return dev != other.dev ? dev < other.dev : ino < other.ino;
    }
    bool operator==(const FolderKey& other) const { return dev == other.dev && ino == other.ino; }
};
inline bool keyOfStat(const struct stat& st, FolderKey* key) {
    if (!S_ISDIR(st.st_mode)) return false;
    key->dev = st.st_dev;
    key->ino = st.st_ino;
    return true;
}
inline FolderKey keyOf(const std::string& nativeFolder) {
    FolderKey key;
    struct stat st;
    if (::stat(nativeFolder.c_str(), &st) == 0) keyOfStat(st, &key);
    return key;
}
inline bool isDotName(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}
// The record layout getdents64 fills (struct linux_dirent64).
constexpr size_t kRecordLengthAt = 16;
constexpr size_t kRecordNameAt = 19;
#endif

struct Fault {
    bool armed = false;
    FolderKey folder{};
    int after = 0;
    int times = 0;
    uint32_t error = 0;
};

struct Enumeration {
    FolderKey folder{};
    int delivered = 0;  // entries other than "." and ".."
#if !defined(_WIN32)
    // Records read from the system and not yet handed on: an enumeration of the folder with a
    // read fault gets one entry per read, so that a read can fail after any of them.
    std::vector<char> pending;
    size_t position = 0;
#endif
};

struct EnumerationState {
    std::mutex mutex;
    Fault start;
    Fault read;
    std::map<FolderKey, int> starts;
    int readFailures = 0;
#if defined(_WIN32)
    std::map<HANDLE, Enumeration> open;
#else
    std::map<int, Enumeration> open;
#endif
    SystemCallOverride* entries[3] = {nullptr, nullptr, nullptr};
};
inline EnumerationState& enumerationState() {
    static EnumerationState state;
    return state;
}

struct ClockState {
    std::mutex mutex;
    std::vector<uint32_t> sleeps;
    uint32_t offset = 0;
    SystemCallOverride* tick = nullptr;
};
inline ClockState& clockState() {
    static ClockState state;
    return state;
}

inline SystemCallOverride*& diskEntry() {
    static SystemCallOverride* entry = nullptr;
    return entry;
}

// ---- the replacements ----
#if defined(_WIN32)
// Whether a find pattern ("C:\dir\*") enumerates `folder`; a plain path names one entry.
inline bool patternEnumerates(const wchar_t* pattern, FolderKey* folder) {
    if (pattern == nullptr) return false;
    const wchar_t* last = nullptr;
    for (const wchar_t* p = pattern; *p != 0; ++p) {
        if (*p == L'\\' || *p == L'/') last = p;
    }
    if (last == nullptr ||
        (std::wcschr(last, L'*') == nullptr && std::wcschr(last, L'?') == nullptr)) {
        return false;
    }
    *folder = keyOfWide(std::wstring(pattern, last));
    return true;
}

inline HANDLE WINAPI findFirst(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    EnumerationState& s = enumerationState();
    FolderKey folder;
    const bool enumerates = patternEnumerates(pattern, &folder);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (enumerates) {
            ++s.starts[folder];
            if (s.start.armed && s.start.times > 0 && s.start.folder == folder) {
                --s.start.times;
                raise(s.start.error);
                return INVALID_HANDLE_VALUE;
            }
        }
    }
    auto real = s.entries[0]->previous<HANDLE(WINAPI*)(LPCWSTR, LPWIN32_FIND_DATAW)>();
    HANDLE handle = real(pattern, data);
    if (handle != INVALID_HANDLE_VALUE && enumerates) {
        const DWORD error = GetLastError();
        std::lock_guard<std::mutex> lock(s.mutex);
        Enumeration& e = s.open[handle];
        e.folder = folder;
        e.delivered = isDotName(data->cFileName) ? 0 : 1;
        SetLastError(error);
    }
    return handle;
}

inline BOOL WINAPI findNext(HANDLE handle, LPWIN32_FIND_DATAW data) {
    EnumerationState& s = enumerationState();
    Enumeration* e = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.open.find(handle);
        if (it != s.open.end()) {
            e = &it->second;
            if (s.read.armed && s.read.times > 0 && s.read.folder == e->folder &&
                e->delivered >= s.read.after) {
                --s.read.times;
                ++s.readFailures;
                raise(s.read.error);
                return FALSE;
            }
        }
    }
    auto real = s.entries[1]->previous<BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW)>();
    const BOOL ok = real(handle, data);
    if (ok && e != nullptr && !isDotName(data->cFileName)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++e->delivered;
    }
    return ok;
}

inline BOOL WINAPI findClose(HANDLE handle) {
    EnumerationState& s = enumerationState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open.erase(handle);
    }
    return s.entries[2]->previous<BOOL(WINAPI*)(HANDLE)>()(handle);
}

inline void WINAPI fakeSleep(DWORD milliseconds) {
    ClockState& c = clockState();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.sleeps.push_back(milliseconds);
    c.offset += milliseconds;
}

inline DWORD WINAPI fakeTickCount() {
    ClockState& c = clockState();
    const DWORD now = c.tick->previous<DWORD(WINAPI*)()>()();
    std::lock_guard<std::mutex> lock(c.mutex);
    return now + c.offset;
}

// SetEndOfFile past the file's end: the disk has no room for it.
inline BOOL WINAPI fullSetEndOfFile(HANDLE file) {
    LARGE_INTEGER size;
    LARGE_INTEGER position;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (GetFileSizeEx(file, &size) && SetFilePointerEx(file, zero, &position, FILE_CURRENT) &&
        position.QuadPart > size.QuadPart) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return diskEntry()->previous<BOOL(WINAPI*)(HANDLE)>()(file);
}
#else
// Whether an open is one of an enumeration (a directory opened for reading its entries).
inline bool opensEnumeration(int flags) {
    return (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0;
}

// The common part of open and openat before the system is asked: -1 when the open is to fail.
// `found` tells whether the folder could be looked at.
inline int openFolder(bool found, const FolderKey& folder, int flags) {
    EnumerationState& s = enumerationState();
    if (found && opensEnumeration(flags)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.starts[folder];
        if (s.start.armed && s.start.times > 0 && s.start.folder == folder) {
            --s.start.times;
            raise(s.start.error);
            return -1;
        }
    }
    return 0;
}

inline void rememberOpen(int fd, bool found, const FolderKey& folder, int flags) {
    if (fd < 0 || !found || !opensEnumeration(flags)) return;
    EnumerationState& s = enumerationState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Enumeration& e = s.open[fd];
    e = Enumeration();
    e.folder = folder;
}

inline int openEntry(const char* path, int flags, mode_t mode) {
    FolderKey folder;
    struct stat st;
    const bool found = opensEnumeration(flags) && ::stat(path, &st) == 0 && keyOfStat(st, &folder);
    if (openFolder(found, folder, flags) < 0) return -1;
    const int fd = enumerationState().entries[0]->previous<int (*)(const char*, int, mode_t)>()(
        path, flags, mode);
    const int err = errno;
    rememberOpen(fd, found, folder, flags);
    errno = err;
    return fd;
}

inline int openAtEntry(int dirfd, const char* path, int flags, mode_t mode) {
    FolderKey folder;
    struct stat st;
    const bool found =
        opensEnumeration(flags) && ::fstatat(dirfd, path, &st, 0) == 0 && keyOfStat(st, &folder);
    if (openFolder(found, folder, flags) < 0) return -1;
    const int fd =
        enumerationState().entries[1]->previous<int (*)(int, const char*, int, mode_t)>()(
            dirfd, path, flags, mode);
    const int err = errno;
    rememberOpen(fd, found, folder, flags);
    errno = err;
    return fd;
}

inline int closeEntry(int fd) {
    EnumerationState& s = enumerationState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open.erase(fd);
    }
    return s.entries[2]->previous<int (*)(int)>()(fd);
}

inline SystemCallOverride*& getDentsOverride() {
    static SystemCallOverride* entry = nullptr;
    return entry;
}

inline long getDentsEntry(int fd, void* buffer, size_t bytes) {
    EnumerationState& s = enumerationState();
    auto real = getDentsOverride()->previous<long (*)(int, void*, size_t)>();
    std::unique_lock<std::mutex> lock(s.mutex);
    auto it = s.open.find(fd);
    if (it == s.open.end() || !s.read.armed || !(it->second.folder == s.read.folder)) {
        lock.unlock();
        return real(fd, buffer, bytes);
    }
    Enumeration& e = it->second;
    if (s.read.times > 0 && e.delivered >= s.read.after) {
        --s.read.times;
        ++s.readFailures;
        raise(s.read.error);
        return -1;
    }
    if (e.position >= e.pending.size()) {
        e.pending.assign(64 * 1024, 0);
        e.position = 0;
        const long got = real(fd, e.pending.data(), e.pending.size());
        if (got <= 0) {
            e.pending.clear();
            return got;
        }
        e.pending.resize(static_cast<size_t>(got));
    }
    // The records up to and with the next entry that is not "." or "..".
    const size_t from = e.position;
    while (e.position < e.pending.size()) {
        unsigned short length = 0;
        std::memcpy(&length, e.pending.data() + e.position + kRecordLengthAt, sizeof length);
        const char* name = e.pending.data() + e.position + kRecordNameAt;
        e.position += length;
        if (!isDotName(name)) {
            ++e.delivered;
            break;
        }
    }
    const size_t handed = e.position - from;
    if (handed > bytes) {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(buffer, e.pending.data() + from, handed);
    return static_cast<long>(handed);
}

inline int fakeNanosleep(const struct timespec* wanted, struct timespec* left) {
    ClockState& c = clockState();
    const uint32_t ms = static_cast<uint32_t>(wanted->tv_sec) * 1000u +
                        static_cast<uint32_t>(wanted->tv_nsec / 1000000L);
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.sleeps.push_back(ms);
        c.offset += ms;
    }
    if (left != nullptr) *left = timespec{};
    return 0;
}

inline int fakeClockGettime(clockid_t clock, struct timespec* now) {
    ClockState& c = clockState();
    const int rc = c.tick->previous<int (*)(clockid_t, struct timespec*)>()(clock, now);
    if (rc != 0 || clock != CLOCK_MONOTONIC) return rc;
    std::lock_guard<std::mutex> lock(c.mutex);
    const uint64_t ns = static_cast<uint64_t>(now->tv_nsec) + uint64_t{c.offset % 1000u} * 1000000u;
    now->tv_sec += static_cast<time_t>(c.offset / 1000u + ns / 1000000000u);
    now->tv_nsec = static_cast<long>(ns % 1000000000u);
    return 0;
}

// posix_fallocate answers with the error itself.
inline int fullFallocate(int, off_t, off_t) {
    return ENOSPC;
}
#endif

}  // namespace faultdetail

class EnumerationFaults {
  public:
    EnumerationFaults() {
        faultdetail::EnumerationState& s = faultdetail::enumerationState();
        clear();
#if defined(_WIN32)
        first_ = std::make_unique<SystemCallOverride>("FindFirstFileW", &faultdetail::findFirst);
        next_ = std::make_unique<SystemCallOverride>("FindNextFileW", &faultdetail::findNext);
        close_ = std::make_unique<SystemCallOverride>("FindClose", &faultdetail::findClose);
#else
        first_ = std::make_unique<SystemCallOverride>("open", &faultdetail::openEntry);
        next_ = std::make_unique<SystemCallOverride>("openat", &faultdetail::openAtEntry);
        close_ = std::make_unique<SystemCallOverride>("close", &faultdetail::closeEntry);
        reads_ = std::make_unique<SystemCallOverride>("getdents64", &faultdetail::getDentsEntry);
        faultdetail::getDentsOverride() = reads_.get();
#endif
        s.entries[0] = first_.get();
        s.entries[1] = next_.get();
        s.entries[2] = close_.get();
    }
    ~EnumerationFaults() {
        // Put back in the reverse order of replacing.
        reads_.reset();
        close_.reset();
        next_.reset();
        first_.reset();
        clear();
    }
    EnumerationFaults(const EnumerationFaults&) = delete;
    EnumerationFaults& operator=(const EnumerationFaults&) = delete;

    void failStart(const std::string& nativeFolder, int times, uint32_t error) {
        faultdetail::EnumerationState& s = faultdetail::enumerationState();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.start = {true, faultdetail::keyOf(nativeFolder), 0, times, error};
    }
    void failRead(const std::string& nativeFolder, int after, int times, uint32_t error) {
        faultdetail::EnumerationState& s = faultdetail::enumerationState();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.read = {true, faultdetail::keyOf(nativeFolder), after, times, error};
    }
    // No faults any more and nothing counted; enumerations still open stay known.
    void clear() {
        faultdetail::EnumerationState& s = faultdetail::enumerationState();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.start = faultdetail::Fault();
        s.read = faultdetail::Fault();
        s.starts.clear();
        s.readFailures = 0;
    }

    int starts(const std::string& nativeFolder) const {
        faultdetail::EnumerationState& s = faultdetail::enumerationState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.starts.find(faultdetail::keyOf(nativeFolder));
        return it != s.starts.end() ? it->second : 0;
    }
    int readFailures() const {
        faultdetail::EnumerationState& s = faultdetail::enumerationState();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.readFailures;
    }
    size_t openEnumerations() const {
        faultdetail::EnumerationState& s = faultdetail::enumerationState();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.open.size();
    }

  private:
    std::unique_ptr<SystemCallOverride> first_;
    std::unique_ptr<SystemCallOverride> next_;
    std::unique_ptr<SystemCallOverride> close_;
    std::unique_ptr<SystemCallOverride> reads_;
};

class FakeClock {
  public:
    FakeClock()
#if defined(_WIN32)
        : sleep_("Sleep", &faultdetail::fakeSleep),
          tick_("GetTickCount", &faultdetail::fakeTickCount)
#else
        : sleep_("nanosleep", &faultdetail::fakeNanosleep),
          tick_("clock_gettime", &faultdetail::fakeClockGettime)
#endif
    {
        faultdetail::clockState().tick = &tick_;
        clear();
    }
    ~FakeClock() {
        clear();
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::vector<uint32_t> sleeps() const {
        faultdetail::ClockState& c = faultdetail::clockState();
        std::lock_guard<std::mutex> lock(c.mutex);
        return c.sleeps;
    }
    // Forgets the waits; the clock keeps the time it has advanced by.
    void clear() {
        faultdetail::ClockState& c = faultdetail::clockState();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.sleeps.clear();
    }

  private:
    SystemCallOverride sleep_;
    SystemCallOverride tick_;
};

class DiskFull {
  public:
    DiskFull()
#if defined(_WIN32)
        : entry_("SetEndOfFile", &faultdetail::fullSetEndOfFile)
#else
        : entry_("posix_fallocate", &faultdetail::fullFallocate)
#endif
    {
        faultdetail::diskEntry() = &entry_;
    }
    ~DiskFull() {
        faultdetail::diskEntry() = nullptr;
    }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;
    bool installed() const {
        return entry_.installed();
    }

  private:
    SystemCallOverride entry_;
};

}  // namespace fstest
