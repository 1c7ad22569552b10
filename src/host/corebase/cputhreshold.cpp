// The CPU throttle. The setting "a:b:c:d" allows the process c / (c + d) of one processor: a is
// the least time in milliseconds between two measurements, b the longest single sleep.
//
// Every measurement compares the process's CPU time with the wall-clock time since Initialize;
// when the CPU time is ahead of the allowed share, doIteration sleeps until the share is met
// again (at most b at a time). Between measurements doIteration reads only the steady clock, and
// when the throttle is off it does nothing but test one flag.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "corebase.h"

// While the throttle is on, doIteration reads the steady clock on every call (some tens of
// nanoseconds); these keep that read rare in the tightest loops: per character and per path
// entry, per extracted path, per scanned file.
const int CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL = 16;
const int CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_NORMAL = 64;
const int CpuThreshold::CPU_THROTTLE_NO_OF_SCANNED_FILES_FACTOR = 32;

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kDefaultIntervalMs = 20;
constexpr long long kMaxIntervalMs = 10000;
constexpr long long kDefaultMaxSleepMs = 500;
constexpr long long kMaxMaxSleepMs = 10000;
// A share of 0 would mean sleeping for ever; the smallest share kept is one percent.
constexpr double kMinShare = 0.01;

struct Settings {
    long long intervalMs = 0;
    long long maxSleepMs = 0;
    double share = 1.0;
};

// Reads "a:b:c:d": four integers joined by single colons, blanks allowed before each number;
// what follows the fourth number is ignored, as the query pipeline's own reading of the same
// text ignores it. False when the text does not hold four numbers.
bool parseSetting(const char* text, long long (&values)[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != ':') return false;
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE) return false;
        values[i] = value;
        p = end;
    }
    return true;
}

// The CPU time of the whole process in microseconds, negative when the system does not tell.
// std::clock() is that time on POSIX systems, but the Windows C runtime's clock() counts the
// wall-clock time since the process started, which would hold every process at full use.
double processCpuMicroseconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1.0;
    auto units = [](const FILETIME& t) {  // 100-nanosecond units
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (units(kernel) + units(user)) / 10.0;
#else
    const std::clock_t cpu = std::clock();
    if (cpu == static_cast<std::clock_t>(-1)) return -1.0;
    return static_cast<double>(cpu) * 1e6 / static_cast<double>(CLOCKS_PER_SEC);
#endif
}

long long bounded(long long value, long long fallback, long long maximum) {
    if (value <= 0) return fallback;
    return value < maximum ? value : maximum;
}

// Outside the throttle object so that the test at the head of doIteration is one load and one
// branch, with no initialisation guard in front of it.
constinit std::atomic<bool> gActive{false};

class Throttle {
  public:
    void initialize(const char* setting) {
        std::lock_guard<std::mutex> lock(mutex_);
        gActive.store(false, std::memory_order_relaxed);
        long long v[4];
        if (setting == nullptr || !parseSetting(setting, v)) return;
        // No limit: a fourth number of 0 (or below), or a negative share.
        if (v[3] <= 0 || v[2] < 0) return;
        // Without the process's CPU time there is no share to hold.
        const double cpu = processCpuMicroseconds();
        if (cpu < 0) return;

        settings_.intervalMs = bounded(v[0], kDefaultIntervalMs, kMaxIntervalMs);
        settings_.maxSleepMs = bounded(v[1], kDefaultMaxSleepMs, kMaxMaxSleepMs);
        const double share = static_cast<double>(v[2]) / (static_cast<double>(v[2]) + v[3]);
        settings_.share = share < kMinShare ? kMinShare : share;

        startWall_ = Clock::now();
        startCpu_ = cpu;
        nextMeasurement_.store(toTicks(startWall_) + msToTicks(settings_.intervalMs),
                               std::memory_order_relaxed);
        gActive.store(true, std::memory_order_release);
    }

    // Only called while the throttle is on.
    void iterate() {
        const auto now = Clock::now();
        if (toTicks(now) < nextMeasurement_.load(std::memory_order_relaxed)) return;
        measureAndSleep();
    }

    uint64_t sleptMilliseconds() const {
        return sleptMicroseconds_.load(std::memory_order_relaxed) / 1000;
    }

  private:
    static long long toTicks(Clock::time_point t) { return t.time_since_epoch().count(); }
    static long long msToTicks(long long ms) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)).count();
    }

    void measureAndSleep() {
        std::chrono::microseconds pause{0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!gActive.load(std::memory_order_relaxed)) return;
            const auto now = Clock::now();
            // Another thread may have measured meanwhile.
            if (toTicks(now) < nextMeasurement_.load(std::memory_order_relaxed)) return;
            const double wallUs =
                std::chrono::duration<double, std::micro>(now - startWall_).count();
            const double cpuUs = processCpuMicroseconds() - startCpu_;
            // The wall-clock time in which the CPU time used would be exactly the allowed share.
            const double dueUs = cpuUs / settings_.share;
            if (dueUs > wallUs) {
                const double maxUs = static_cast<double>(settings_.maxSleepMs) * 1000.0;
                const double wantUs = dueUs - wallUs;
                pause = std::chrono::microseconds(
                    static_cast<long long>(wantUs < maxUs ? wantUs : maxUs));
            }
            nextMeasurement_.store(toTicks(now + pause) + msToTicks(settings_.intervalMs),
                                   std::memory_order_relaxed);
        }
        if (pause.count() <= 0) return;
        const auto before = Clock::now();
        std::this_thread::sleep_for(pause);
        const auto slept =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before);
        sleptMicroseconds_.fetch_add(static_cast<uint64_t>(slept.count()),
                                     std::memory_order_relaxed);
    }

    std::atomic<long long> nextMeasurement_{0};
    std::atomic<uint64_t> sleptMicroseconds_{0};

    std::mutex mutex_;  // guards the settings and the start of the measurement
    Settings settings_;
    Clock::time_point startWall_{};
    double startCpu_ = 0;  // microseconds
};

Throttle& throttle() {
    // Never destroyed: a provider may still call doIteration from a static destructor.
    static Throttle* const instance = new Throttle;
    return *instance;
}

}  // namespace

void CpuThreshold::Initialize(const char* setting) {
    throttle().initialize(setting);
}

void CpuThreshold::doIteration() {
    if (!gActive.load(std::memory_order_relaxed)) return;
    throttle().iterate();
}

bool CpuThreshold::isActive() {
    return gActive.load(std::memory_order_relaxed);
}

uint64_t CpuThreshold::sleptMilliseconds() {
    return throttle().sleptMilliseconds();
}
