// The POSIX backend's system-call table: the entries' names and the system's own functions.
#include "system_calls.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "../system_call_table.h"

namespace os {
namespace sys {

std::atomic<SystemCall> g_replacements[kEntryCount] = {};
std::atomic<uint64_t> g_calls[kEntryCount] = {};

int systemOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int systemOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    return ::openat(dirfd, path, flags, mode);
}
int systemClose(int fd) {
    return ::close(fd);
}
long systemGetDents64(int fd, void* buffer, size_t bytes) {
    return ::syscall(SYS_getdents64, fd, buffer, bytes);
}
int systemPosixFallocate(int fd, off_t offset, off_t length) {
    return ::posix_fallocate(fd, offset, length);
}
int systemFtruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int systemClockGettime(clockid_t clock, struct timespec* now) {
    return ::clock_gettime(clock, now);
}
int systemNanosleep(const struct timespec* wanted, struct timespec* left) {
    return ::nanosleep(wanted, left);
}
int systemFstat(int fd, struct stat* status) {
    return ::fstat(fd, status);
}
void* systemMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return ::mmap(address, length, protection, flags, fd, offset);
}
int systemMunmap(void* address, size_t length) {
    return ::munmap(address, length);
}

int systemUnlink(const char* path) {
    return ::unlink(path);
}
ssize_t systemPwritev(int fd, const struct iovec* parts, int count, off_t offset) {
    return ::pwritev(fd, parts, count, offset);
}
int systemMadvise(void* address, size_t length, int advice) {
    return ::madvise(address, length, advice);
}

}  // namespace sys

namespace detail {

namespace {
template <typename Fn>
SystemCall generic(Fn function) {
    return reinterpret_cast<SystemCall>(function);
}
}  // namespace

const SystemCallSlot* systemCallSlots(size_t* count) {
    using namespace sys;
    static const SystemCallSlot kSlots[] = {
        {"open", &g_replacements[kOpen], generic(&systemOpen), &g_calls[kOpen]},
        {"openat", &g_replacements[kOpenAt], generic(&systemOpenAt), &g_calls[kOpenAt]},
        {"close", &g_replacements[kClose], generic(&systemClose), &g_calls[kClose]},
        {"getdents64", &g_replacements[kGetDents64], generic(&systemGetDents64),
         &g_calls[kGetDents64]},
        {"posix_fallocate", &g_replacements[kPosixFallocate], generic(&systemPosixFallocate),
         &g_calls[kPosixFallocate]},
        {"ftruncate", &g_replacements[kFtruncate], generic(&systemFtruncate), &g_calls[kFtruncate]},
        {"clock_gettime", &g_replacements[kClockGettime], generic(&systemClockGettime),
         &g_calls[kClockGettime]},
        {"nanosleep", &g_replacements[kNanosleep], generic(&systemNanosleep), &g_calls[kNanosleep]},
        {"fstat", &g_replacements[kFstat], generic(&systemFstat), &g_calls[kFstat]},
        {"mmap", &g_replacements[kMmap], generic(&systemMmap), &g_calls[kMmap]},
        {"munmap", &g_replacements[kMunmap], generic(&systemMunmap), &g_calls[kMunmap]},
        {"unlink", &g_replacements[kUnlink], generic(&systemUnlink), &g_calls[kUnlink]},
        {"pwritev", &g_replacements[kPwritev], generic(&systemPwritev), &g_calls[kPwritev]},
        {"madvise", &g_replacements[kMadvise], generic(&systemMadvise), &g_calls[kMadvise]},
    };
    static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == kEntryCount, "one slot per entry");
    *count = kEntryCount;
    return kSlots;
}

}  // namespace detail
}  // namespace os
