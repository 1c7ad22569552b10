// fscanner's -j/--jobs and the configuration key jobs: how many threads read folders ahead of a
// build. Any number answers the same files; numbers outside 1 to 64 are usage errors, from the
// command line as from the configuration file, whose value the option overrides.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

constexpr int kExitUsage = 64;  // the exit status of a usage error

class FscannerJobs : public FscannerTest {
  protected:
    void SetUp() override {
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) {
                const std::string folder =
                    "data/d" + std::to_string(a) + "/e" + std::to_string(b) + "/";
                tree({folder + "one.txt=1", folder + "two.txt=22", folder + "deep/three.txt=333"});
            }
        }
    }
};

TEST_F(FscannerJobs, AnyNumberOfReadersAnswersTheSameFilesAndSums) {
    std::vector<std::string> first;
    for (const char* jobs : {"1", "2", "8", "64"}) {
        SCOPED_TRACE(jobs);
        // A fresh build each time: the cache of the last one goes first.
        ASSERT_EQ(query({"-q", "--reset"}).exitCode, 0);
        const fsprogram::Outcome built =
            query({"-q", "-j", jobs, "--checksums", "--format", "tsv", "C:\\data"});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        const std::vector<std::string> lines = built.sortedOut();
        ASSERT_EQ(lines.size(), 48u);
        if (first.empty()) {
            first = lines;
        } else {
            EXPECT_EQ(lines, first);
        }
    }
}

TEST_F(FscannerJobs, NumbersOutsideOneToSixtyFourAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string config;  // the provider section's jobs value; empty: no configuration file
        int exitCode;
    };
    const Case cases[] = {
        {{"--jobs", "0"}, "", kExitUsage},
        {{"--jobs", "65"}, "", kExitUsage},
        {{"-j", "many"}, "", kExitUsage},
        {{"--jobs", "-2"}, "", kExitUsage},
        {{}, "0", kExitUsage},
        {{}, "65", kExitUsage},
        {{}, "four", kExitUsage},
        {{}, "3", 0},
        // The option overrides the file, a bad value there included.
        {{"--jobs", "2"}, "many", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        if (!c.config.empty()) {
            std::ofstream(native("jobs.ini"))
                << "[fscanner.provider_remote_cache]\njobs = " << c.config << "\n";
            arguments.insert(arguments.end(), {"--config", native("jobs.ini")});
        }
        arguments.push_back("C:\\data");
        SCOPED_TRACE(c.config + " " + (c.arguments.empty() ? "" : c.arguments[1]));
        const fsprogram::Outcome r = query(arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == kExitUsage) {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("jobs"), std::string::npos) << r.err;
        }
    }
}

}  // namespace

#endif  // !_WIN32
