// The host heap's block count and the CPU throttle.
#include "corebase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(_WIN32)
#include <windows.h>  // GetProcessTimes
#endif

namespace {

TEST(QuilmHeap, CountsBlocksUntilTheyAreFreed) {
    const long before = quilm_outstanding();
    std::vector<void*> blocks;
    for (uint32_t size : {1u, 16u, 4096u, 1u << 20}) {
        void* block = quilm_malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xA5, size);  // the whole size is usable
        blocks.push_back(block);
    }
    EXPECT_EQ(quilm_outstanding(), before + 4);
    quilm_free(blocks[1]);
    EXPECT_EQ(quilm_outstanding(), before + 3);
    quilm_free(nullptr);  // harmless, and not counted
    EXPECT_EQ(quilm_outstanding(), before + 3);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i != 1) quilm_free(blocks[i]);
    }
    EXPECT_EQ(quilm_outstanding(), before);
}

TEST(QuilmHeap, ZeroSizeGivesAFreeableBlock) {
    const long before = quilm_outstanding();
    void* a = quilm_malloc(0);
    void* b = quilm_malloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(quilm_outstanding(), before + 2);
    quilm_free(a);
    quilm_free(b);
    EXPECT_EQ(quilm_outstanding(), before);
}

// What a busy loop that calls doIteration used and got: wall-clock, CPU and slept milliseconds.
struct BusyLoop {
    double wallMs = 0;
    double cpuMs = 0;
    double sleptMs = 0;
};

// The process's CPU time in milliseconds (the Windows C runtime's clock() is wall-clock time).
double processCpuMs() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto units = [](const FILETIME& t) {  // 100-nanosecond units
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (units(kernel) + units(user)) / 10000.0;
#else
    return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
#endif
}

// Spins, calling doIteration, until the wall-clock time has passed.
BusyLoop busyFor(std::chrono::milliseconds wall) {
    const uint64_t sleptBefore = CpuThreshold::sleptMilliseconds();
    const double cpuBefore = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + wall;
    volatile unsigned sink = 0;
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 1000; ++i) sink = sink + static_cast<unsigned>(i);
        CpuThreshold::doIteration();
        now = std::chrono::steady_clock::now();
    }
    BusyLoop result;
    result.wallMs = std::chrono::duration<double, std::milli>(now - start).count();
    result.cpuMs = processCpuMs() - cpuBefore;
    result.sleptMs = static_cast<double>(CpuThreshold::sleptMilliseconds() - sleptBefore);
    return result;
}

class CpuThresholdTest : public ::testing::Test {
  protected:
    void TearDown() override { CpuThreshold::Initialize(nullptr); }
};

TEST_F(CpuThresholdTest, SettingsThatDoNotThrottle) {
    const char* settings[] = {
        nullptr,      "",          "garbage",   "10:50:1",
        "10:50:1:",   "10;50;1;1", "10:50:1:0", "10:50:-1:1",
        "10:50:1:-4", "a:50:1:1",  "10:50:x:1", "10:50:1:99999999999999999999999",
    };
    for (const char* setting : settings) {
        SCOPED_TRACE(setting != nullptr ? setting : "(null)");
        CpuThreshold::Initialize(setting);
        EXPECT_FALSE(CpuThreshold::isActive());
        EXPECT_EQ(busyFor(std::chrono::milliseconds(30)).sleptMs, 0.0);
    }
}

TEST_F(CpuThresholdTest, SettingsThatThrottle) {
    const char* settings[] = {"10:50:1:1",          "0:0:1:3",   " 10: 50: 1: 1",
                              "10:50:1:1 and more", "10:50:0:5", "10:50:3:1"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        CpuThreshold::Initialize(setting);
        EXPECT_TRUE(CpuThreshold::isActive());
    }
    // A query without a setting switches the previous query's throttle off.
    CpuThreshold::Initialize(nullptr);
    EXPECT_FALSE(CpuThreshold::isActive());
}

TEST_F(CpuThresholdTest, BusyLoopIsHeldToTheShare) {
    struct Case {
        const char* setting;
        double share;
    };
    const Case cases[] = {{"10:50:1:1", 0.5}, {"10:50:1:3", 0.25}, {"10:50:3:1", 0.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        CpuThreshold::Initialize(c.setting);
        const BusyLoop run = busyFor(std::chrono::milliseconds(300));
        // The bounds are wide on purpose: this shows that the throttle acts, not how precisely.
        // CPU time: at most the share (a loaded machine only gives less).
        EXPECT_LE(run.cpuMs, (c.share + 0.25) * run.wallMs)
            << "cpu " << run.cpuMs << " ms, slept " << run.sleptMs << " ms";
        // Slept: about the rest. A loop that could not get a processor when it wanted one
        // already stays under the share without sleeping, so the lower bound only holds when
        // CPU and sleep together account for the wall time.
        EXPECT_LE(run.sleptMs, (1.0 - c.share + 0.25) * run.wallMs);
        if (run.cpuMs + run.sleptMs >= 0.9 * run.wallMs) {
            EXPECT_GE(run.sleptMs, (1.0 - c.share - 0.25) * run.wallMs)
                << "cpu " << run.cpuMs << " ms";
        }
    }
}

}  // namespace
