// WOW64 redirection on a system without the WOW64 functions: the once-per-process set-up, its
// single trace line, and a switch that does nothing.
#if !defined(_WIN32)  // a system without the WOW64 functions; Windows has them
#include "paths/wow64helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "trace_capture.h"

namespace {

const char kNotFound[] =
    "::isWow64Process - IsWow64Process() not found (win 2K or previous versions)";

TEST(Wow64HelperTest, WithoutIsWow64ProcessNothingIsSwitchedOffAndNothingTraced) {
    Wow64Helper first(getVelLogFs());
    TraceCapture trace;
    Wow64Helper helper(getVelLogFs());
    EXPECT_EQ(Wow64Helper::state(), Wow64Helper::kIsWow64ProcessMissing);
    EXPECT_FALSE(helper.disableWow64FsRedirection());
    EXPECT_FALSE(first.disableWow64FsRedirection());
    EXPECT_TRUE(trace.lines().empty());
}

// A fresh process (the death-test child re-runs this test alone), so that the helpers made here
// are the first of their process. The child reports through its exit code: tens count the set-up
// trace lines, units give the state, 100 flags a switch that claimed success or traced.
TEST(Wow64HelperDeathTest, SetUpRunsOncePerProcessWhateverTheThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TraceCapture trace;
            std::vector<std::thread> threads;
            std::atomic<bool> switched{false};
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&switched] {
                    for (int i = 0; i < 50; ++i) {
                        Wow64Helper helper(getVelLogFs());
                        if (helper.disableWow64FsRedirection()) switched = true;
                    }
                });
            }
            for (std::thread& thread : threads) thread.join();
            Wow64Helper last(getVelLogFs());
            if (last.disableWow64FsRedirection()) switched = true;

            int setUpLines = 0;
            bool wrongLevel = false;
            bool switchTraced = false;
            for (const auto& line : trace.lines()) {
                if (line.second == kNotFound) {
                    ++setUpLines;
                    wrongLevel = wrongLevel || line.first != VELLOG_MAX;
                } else if (line.second.rfind("::wow64DisableWow64FsRedirection", 0) == 0) {
                    switchTraced = true;
                }
            }
            int code = setUpLines * 10 + Wow64Helper::state();
            if (switched || switchTraced || wrongLevel) code += 100;
            std::exit(code);
        },
        ::testing::ExitedWithCode(13), "");
}

}  // namespace

#endif  // !_WIN32
