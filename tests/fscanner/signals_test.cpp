// fscanner and signals: a pipe whose reader goes away (fscanner | head), Ctrl-C (SIGINT) on a
// terminal, and the status line while another process holds the cache. The real program,
// through a real pipe and with real signals.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;

class FscannerSignals : public FscannerTest {
  protected:
    // A folder of many files with long names: more than a pipe holds.
    std::string bigFolder(int files) {
        const std::string folder = native("big");
        fstest::makeDirs(folder);
        for (int i = 0; i < files; ++i) {
            fstest::writeFile(folder + "/" + std::string(60, 'f') + std::to_string(i), "");
        }
        return folder;
    }

    // Waits until the terminal of `running` shows `text`, or five seconds have passed.
    static bool terminalShows(fsprogram::Running* running, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            running->drainTerminal();
            if (running->terminalText.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The status line is taken away: the terminal's text ends with "\r<blanks>\r".
    static void expectStatusCleared(const std::string& shown) {
        ASSERT_GE(shown.size(), 2u) << shown;
        EXPECT_EQ(shown.back(), '\r') << shown;
        const size_t start = shown.rfind('\r', shown.size() - 2);
        ASSERT_NE(start, std::string::npos) << shown;
        const std::string blanks = shown.substr(start + 1, shown.size() - start - 2);
        EXPECT_FALSE(blanks.empty());
        EXPECT_EQ(blanks, std::string(blanks.size(), ' ')) << shown;
        EXPECT_EQ(shown.find('\n'), std::string::npos) << "no line besides the status: " << shown;
    }
};

// In a shell pipeline into head: head's line, and fscanner's status is that of SIGPIPE, with
// nothing on standard error but the summary; the cache was closed cleanly.
TEST_F(FscannerSignals, AReaderThatGoesAwayEndsTheProgramBySigpipe) {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "needs bash for the pipeline's status";
    bigFolder(3000);
    fsprogram::Program bash("/bin/bash", {}, scratch.path());
    const std::string errFile = scratch.path() + "/pipeline_err.txt";
    const fsprogram::Outcome r = bash.run(
        {"-c", "\"$0\" \"$@\" 2>'" + errFile + "' | head -1; echo \"status ${PIPESTATUS[0]}\"",
         FSC_FSCANNER_PROGRAM, "--cache-dir", cacheHome(), "C:\\big"},
        {"FSCANNER_DRIVES=" + drive.table(), sanitizerOptions()}, native("work"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = r.outLines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind(native("big") + "/", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "status 141");
    const std::vector<std::string> err = fsprogram::Outcome::lines(fsprogram::readFile(errFile));
    ASSERT_EQ(err.size(), 1u) << fsprogram::readFile(errFile);
    EXPECT_EQ(err[0].rfind("fscanner: 3000 files in ", 0), 0u) << err[0];
    EXPECT_FALSE(fs::exists(userCache() + "/fsc_dir.cuflag")) << "closed cleanly";

    // The whole answer next time, from the cache.
    const fsprogram::Outcome next = query({"C:\\big"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.outLines().size(), 3000u);
    EXPECT_NE(next.err.find("; 0 roots rebuilt, 1 read from the cache"), std::string::npos)
        << next.err;
}

// While another process holds the cache, the status line says so after half a second; Ctrl-C
// then takes the line away and ends the program with 130.
TEST_F(FscannerSignals, TheWaitForAHeldCacheIsShownAndCtrlCEndsIt) {
    bigFolder(3000);
    tree({"data/a.txt"});
    // The first program fills its pipe and waits in the middle of its answer, holding the cache.
    fsprogram::Running holder = start({"-q", "C:\\big"});
    ASSERT_FALSE(holder.readSome(1).empty());

    fsprogram::Running waiting = start({"C:\\data"}, 120);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(terminalShows(&waiting, "waiting for the cache, which another process holds"))
        << waiting.terminalText;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_EQ(waiting.terminalText.rfind("\rwaiting for the cache", 0), 0u) << waiting.terminalText;
    ::kill(waiting.pid, SIGINT);
    const fsprogram::Outcome interrupted = waiting.finish();
    EXPECT_EQ(interrupted.exitCode, 130);
    EXPECT_EQ(interrupted.out, "");
    expectStatusCleared(waiting.terminalText);

    EXPECT_EQ(holder.finish().exitCode, 0);
    const fsprogram::Outcome after = query({"-q", "C:\\data"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.outLines(), paths({"data/a.txt"}));
}

// A wait shorter than half a second is not shown: the status line is the build's.
TEST_F(FscannerSignals, AShortWaitIsNotShown) {
    tree({"data/a.txt"});
    fsprogram::Running running = start({"C:\\data"}, 120);
    const fsprogram::Outcome r = running.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(running.terminalText.find("waiting for the cache"), std::string::npos)
        << running.terminalText;
}

// Ctrl-C in the middle of a build: the status line goes, the status is 130, and the cache is left
// as after a kill: the next query gives the whole answer.
TEST_F(FscannerSignals, CtrlCDuringABuildLeavesACacheTheNextQueryAnswersFrom) {
    const std::string folder = native("wide");
    for (int i = 0; i < 2000; ++i) {
        fstest::makeDirs(folder + "/d" + std::to_string(i));
        fstest::writeFile(folder + "/d" + std::to_string(i) + "/f.txt", "");
    }
    fsprogram::Running building = start({"C:\\wide"}, 120);
    ASSERT_TRUE(terminalShows(&building, "scanning ")) << building.terminalText;
    ::kill(building.pid, SIGINT);
    const fsprogram::Outcome interrupted = building.finish();
    if (interrupted.exitCode == 0) GTEST_SKIP() << "the build was over before the signal came";
    EXPECT_EQ(interrupted.exitCode, 130);
    expectStatusCleared(building.terminalText);

    const fsprogram::Outcome next = query({"-q", "C:\\wide"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.outLines().size(), 2000u);
}

}  // namespace

#endif  // !_WIN32
