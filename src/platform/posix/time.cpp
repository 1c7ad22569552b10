// The tick count and sleeping (through the system-call table, so that tests can steer both).
#include <time.h>

#include <cerrno>

#include "os.h"
#include "system_calls.h"

namespace os {

uint32_t tickCount() {
    struct timespec ts;
    sys::clockGettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);  // wraps at 2^32 like the Win32 tick count
}

int64_t fileTimeNow() {
    struct timespec ts;
    if (sys::clockGettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepMs(uint32_t milliseconds) {
    struct timespec left;
    left.tv_sec = milliseconds / 1000u;
    left.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    while (sys::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace os
