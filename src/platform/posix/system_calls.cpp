// The POSIX backend's system-call table: the entries' names and the system's own functions.
#include "system_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "../system_call_table.h"

namespace os {
namespace sys {

std::atomic<SystemCall> g_replacements[kEntryCount] = {};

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
        {"open", &g_replacements[kOpen], generic(&systemOpen)},
        {"openat", &g_replacements[kOpenAt], generic(&systemOpenAt)},
        {"close", &g_replacements[kClose], generic(&systemClose)},
        {"getdents64", &g_replacements[kGetDents64], generic(&systemGetDents64)},
        {"posix_fallocate", &g_replacements[kPosixFallocate], generic(&systemPosixFallocate)},
        {"ftruncate", &g_replacements[kFtruncate], generic(&systemFtruncate)},
        {"clock_gettime", &g_replacements[kClockGettime], generic(&systemClockGettime)},
        {"nanosleep", &g_replacements[kNanosleep], generic(&systemNanosleep)},
    };
    static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == kEntryCount, "one slot per entry");
    *count = kEntryCount;
    return kSlots;
}

}  // namespace detail
}  // namespace os
