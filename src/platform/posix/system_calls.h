// The POSIX backend's system-call table: the system functions that tests replace (see
// os::setSystemCall), each with the signature its entry holds, and the calls the backend makes
// through them. A call goes to the replacement when there is one and to the system otherwise.
//
// The entries take fixed arguments where the C library's function is variadic (open, openat),
// and getdents64, which the C library does not wrap everywhere, is the system call itself.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "../system_call_table.h"
#include "os.h"

namespace os::sys {

using OpenFn = int (*)(const char* path, int flags, mode_t mode);
using OpenAtFn = int (*)(int dirfd, const char* path, int flags, mode_t mode);
using CloseFn = int (*)(int fd);
// Reads directory entries (struct linux_dirent64 records) into the buffer: the bytes read, 0 at
// the end, -1 with errno on failure.
using GetDents64Fn = long (*)(int fd, void* buffer, size_t bytes);
// Returns an errno value (0 on success), as posix_fallocate does; errno is not used.
using PosixFallocateFn = int (*)(int fd, off_t offset, off_t length);
using FtruncateFn = int (*)(int fd, off_t length);
using ClockGettimeFn = int (*)(clockid_t clock, struct timespec* now);
using NanosleepFn = int (*)(const struct timespec* wanted, struct timespec* left);
using FstatFn = int (*)(int fd, struct stat* status);
using MmapFn = void* (*)(void* address, size_t length, int protection, int flags, int fd,
                         off_t offset);
using MunmapFn = int (*)(void* address, size_t length);
using UnlinkFn = int (*)(const char* path);
using PwritevFn = ssize_t (*)(int fd, const struct iovec* parts, int count, off_t offset);
using MadviseFn = int (*)(void* address, size_t length, int advice);

enum Entry : size_t {
    kOpen,
    kOpenAt,
    kClose,
    kGetDents64,
    kPosixFallocate,
    kFtruncate,
    kClockGettime,
    kNanosleep,
    kFstat,
    kMmap,
    kMunmap,
    kUnlink,
    kPwritev,
    kMadvise,
    kEntryCount
};

// The replacements, null where the system is called.
extern std::atomic<SystemCall> g_replacements[kEntryCount];
// The calls made through each entry.
extern std::atomic<uint64_t> g_calls[kEntryCount];

// Counts the call and gives what it goes to: the replacement, or null for the system.
template <typename Fn>
Fn replacementOf(Entry entry) {
    return os::detail::countedReplacement<Fn>(g_replacements[entry], g_calls[entry]);
}

// The system's own functions.
int systemOpen(const char* path, int flags, mode_t mode);
int systemOpenAt(int dirfd, const char* path, int flags, mode_t mode);
int systemClose(int fd);
long systemGetDents64(int fd, void* buffer, size_t bytes);
int systemPosixFallocate(int fd, off_t offset, off_t length);
int systemFtruncate(int fd, off_t length);
int systemClockGettime(clockid_t clock, struct timespec* now);
int systemNanosleep(const struct timespec* wanted, struct timespec* left);
int systemFstat(int fd, struct stat* status);
void* systemMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int systemMunmap(void* address, size_t length);
int systemUnlink(const char* path);
ssize_t systemPwritev(int fd, const struct iovec* parts, int count, off_t offset);
int systemMadvise(void* address, size_t length, int advice);

// ---- the calls through the table ----
inline int open(const char* path, int flags, mode_t mode = 0) {
    OpenFn f = replacementOf<OpenFn>(kOpen);
    return f != nullptr ? f(path, flags, mode) : systemOpen(path, flags, mode);
}
inline int openat(int dirfd, const char* path, int flags, mode_t mode = 0) {
    OpenAtFn f = replacementOf<OpenAtFn>(kOpenAt);
    return f != nullptr ? f(dirfd, path, flags, mode) : systemOpenAt(dirfd, path, flags, mode);
}
inline int close(int fd) {
    CloseFn f = replacementOf<CloseFn>(kClose);
    return f != nullptr ? f(fd) : systemClose(fd);
}
inline long getdents64(int fd, void* buffer, size_t bytes) {
    GetDents64Fn f = replacementOf<GetDents64Fn>(kGetDents64);
    return f != nullptr ? f(fd, buffer, bytes) : systemGetDents64(fd, buffer, bytes);
}
inline int posixFallocate(int fd, off_t offset, off_t length) {
    PosixFallocateFn f = replacementOf<PosixFallocateFn>(kPosixFallocate);
    return f != nullptr ? f(fd, offset, length) : systemPosixFallocate(fd, offset, length);
}
inline int ftruncate(int fd, off_t length) {
    FtruncateFn f = replacementOf<FtruncateFn>(kFtruncate);
    return f != nullptr ? f(fd, length) : systemFtruncate(fd, length);
}
inline int clockGettime(clockid_t clock, struct timespec* now) {
    ClockGettimeFn f = replacementOf<ClockGettimeFn>(kClockGettime);
    return f != nullptr ? f(clock, now) : systemClockGettime(clock, now);
}
inline int nanosleep(const struct timespec* wanted, struct timespec* left) {
    NanosleepFn f = replacementOf<NanosleepFn>(kNanosleep);
    return f != nullptr ? f(wanted, left) : systemNanosleep(wanted, left);
}
inline int fstat(int fd, struct stat* status) {
    FstatFn f = replacementOf<FstatFn>(kFstat);
    return f != nullptr ? f(fd, status) : systemFstat(fd, status);
}
inline void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    MmapFn f = replacementOf<MmapFn>(kMmap);
    return f != nullptr ? f(address, length, protection, flags, fd, offset)
                        : systemMmap(address, length, protection, flags, fd, offset);
}
inline int munmap(void* address, size_t length) {
    MunmapFn f = replacementOf<MunmapFn>(kMunmap);
    return f != nullptr ? f(address, length) : systemMunmap(address, length);
}
inline int unlink(const char* path) {
    UnlinkFn f = replacementOf<UnlinkFn>(kUnlink);
    return f != nullptr ? f(path) : systemUnlink(path);
}
inline ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
    PwritevFn f = replacementOf<PwritevFn>(kPwritev);
    return f != nullptr ? f(fd, parts, count, offset) : systemPwritev(fd, parts, count, offset);
}
inline int madvise(void* address, size_t length, int advice) {
    MadviseFn f = replacementOf<MadviseFn>(kMadvise);
    return f != nullptr ? f(address, length, advice) : systemMadvise(address, length, advice);
}

}  // namespace os::sys
