// The cache build when the enumeration fails: sharing violations waited out or given up, time
// budgets used up by the waits, and an enumeration that breaks off. The trees are real; the
// faults are injected through the OS layer's system-call table (os_faults.h), and the waits
// advance a clock of the test's own instead of sleeping.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <fstream>

#include "../build/build_fixture.h"
#include "cache/scantrace.h"
#include "os.h"
#include "os_faults.h"

using namespace buildtest;

namespace {

class BuildFaultTest : public BuildTest {
  protected:
    void SetUp() override {
        BuildTest::SetUp();
        tree(L"C:\\fx", {"top1.txt", "top2.txt", "a/a1.txt", "a/a2.txt", "a/a3.txt", "a/deep/d.txt",
                         "b/b1.txt"});
    }
    void TearDown() override {
        BuildTest::TearDown();
        EXPECT_EQ(faults_.openEnumerations(), 0u) << "an enumeration was left open";
    }

    // The enumeration of a folder of the tree: `times` starts fail with a sharing violation.
    void holdOpen(const wchar_t* folder, int times) {
        faults_.failStart(native(folder), times, os::kErrorSharingViolation);
    }
    // Once `entries` entries of the folder were read, `times` reads fail with `error`.
    void breakRead(const wchar_t* folder, int entries, int times,
                   uint32_t error = os::kErrorSharingViolation) {
        faults_.failRead(native(folder), entries, times, error);
    }
    int starts(const wchar_t* folder) const { return faults_.starts(native(folder)); }

    fstest::EnumerationFaults faults_;
    fstest::FakeClock clock_;

    std::set<std::wstring> filesIn(const std::wstring& directory) const {
        std::set<std::wstring> out;
        for (const std::wstring& path : filePathSet()) {
            if (path.rfind(directory + L"\\", 0) == 0 &&
                path.find(L'\\', directory.size() + 1) == std::wstring::npos) {
                out.insert(path.substr(directory.size() + 1));
            }
        }
        return out;
    }

    const std::set<std::wstring> allFiles = {
        L"C:\\fx\\top1.txt",  L"C:\\fx\\top2.txt",       L"C:\\fx\\a\\a1.txt", L"C:\\fx\\a\\a2.txt",
        L"C:\\fx\\a\\a3.txt", L"C:\\fx\\a\\deep\\d.txt", L"C:\\fx\\b\\b1.txt"};
};

std::string waitLine(const char* call, int attempt, const char* pattern) {
    return std::string("FS_Cache2::scan - (") + call +
           ") get ERROR_SHARING_VIOLATION: " + std::to_string(attempt) + " attempt on '" + pattern +
           "'. sleeping...";
}

}  // namespace

TEST_F(BuildFaultTest, DirectoryHeldOpenTwiceIsWalkedAfterTwoWaits) {
    openCache(0, /*tracing=*/true);
    fstest::makeDirs(native(L"D:\\logs"));
    QuilCfg::setKey("common_trace_path", "D:\\logs");
    ASSERT_EQ(ScanTrace::open(tracingCache->scanTraceSlot()), 0);
    holdOpen(L"C:\\fx\\a", 2);

    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    ScanTrace::close(tracingCache->scanTraceSlot());

    EXPECT_EQ(filePathSet(), allFiles);
    EXPECT_EQ(clock_.sleeps(), (std::vector<uint32_t>{2000, 2000}));
    EXPECT_EQ(starts(L"C:\\fx\\a"), 3);
    EXPECT_TRUE(trace.contains(waitLine("FindFirstFile", 2, "C:\\fx\\a\\*")));
    EXPECT_TRUE(trace.contains(waitLine("FindFirstFile", 3, "C:\\fx\\a\\*")));
    EXPECT_FALSE(trace.contains(waitLine("FindFirstFile", 4, "C:\\fx\\a\\*")));
    EXPECT_EQ(trace.count("FS_Cache2::scan - scanning C:\\fx\\a\\* dir"), 3);
    // Every attempt is listed in the scanned-directories file.
    std::ifstream in(native(L"D:\\logs\\traceQUIL_scanned_dirs.log"));
    const std::string suffix = " 'C:\\fx\\a\\*'";
    int listed = 0;
    for (std::string line; std::getline(in, line);) {
        listed += line.size() > suffix.size() &&
                  line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    EXPECT_EQ(listed, 3);
}

TEST_F(BuildFaultTest, DirectoryHeldOpenForGoodIsGivenUpAfterThirtyOneWaits) {
    holdOpen(L"C:\\fx\\a", 1000);
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    EXPECT_EQ(starts(L"C:\\fx\\a"), 31);
    EXPECT_EQ(clock_.sleeps().size(), 31u);
    EXPECT_TRUE(trace.contains(waitLine("FindFirstFile", 32, "C:\\fx\\a\\*")));
    EXPECT_FALSE(trace.contains(waitLine("FindFirstFile", 33, "C:\\fx\\a\\*")));
    // The directory is recorded but empty; its siblings are walked.
    EXPECT_EQ(directoriesByPath().count(L"C:\\fx\\a"), 1u);
    EXPECT_EQ(directoriesByPath().count(L"C:\\fx\\a\\deep"), 0u);
    EXPECT_EQ(filePathSet(), (std::set<std::wstring>{L"C:\\fx\\top1.txt", L"C:\\fx\\top2.txt",
                                                     L"C:\\fx\\b\\b1.txt"}));
}

TEST_F(BuildFaultTest, WaitsThatUseUpTheBudgetEndTheBuild) {
    struct Case {
        const char* label;
        int32_t budget;
        size_t waits;
    };
    // The budget is checked after each wait: 3000 ms allow one retry, 2000 ms none.
    for (const Case c : {Case{"3000", 3000, 2}, Case{"2000", 2000, 1}}) {
        SCOPED_TRACE(c.label);
        openCache(0);
        faults_.clear();
        clock_.clear();
        holdOpen(L"C:\\fx", 1000);
        TraceCapture trace;
        EXPECT_EQ(build(L"C:\\fx", true, {}, c.budget), kBuildTimedOut);
        EXPECT_EQ(clock_.sleeps().size(), c.waits);
        EXPECT_TRUE(trace.contains("FS_Cache2::scan - (FindFirstFile) scan timed out!"));
        EXPECT_TRUE(trace.contains("FS_Cache2::build - exit. [retValue is 2]"));
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(BuildFaultTest, EntryHeldOpenTwiceIsReadAfterTwoWaits) {
    breakRead(L"C:\\fx\\a", 1, 2);
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    EXPECT_EQ(filePathSet(), allFiles);
    EXPECT_EQ(clock_.sleeps(), (std::vector<uint32_t>{2000, 2000}));
    EXPECT_TRUE(trace.contains(waitLine("FindNextFile", 2, "C:\\fx\\a\\*")));
    EXPECT_TRUE(trace.contains(waitLine("FindNextFile", 3, "C:\\fx\\a\\*")));
}

TEST_F(BuildFaultTest, EntriesHeldOpenForGoodEndTheDirectoryQuietly) {
    // "." and ".." come first; the first real entry is read, and the enumeration breaks off
    // after it.
    breakRead(L"C:\\fx\\a", 1, 1000);
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    EXPECT_EQ(faults_.readFailures(), 31);
    EXPECT_EQ(clock_.sleeps().size(), 31u);
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 0] [deep 3]"));
    // One entry of a was taken (a file or deep), the rest of the tree is complete.
    const size_t taken =
        filesIn(L"C:\\fx\\a").size() + directoriesByPath().count(L"C:\\fx\\a\\deep");
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(filesIn(L"C:\\fx"), (std::set<std::wstring>{L"top1.txt", L"top2.txt"}));
    EXPECT_EQ(filesIn(L"C:\\fx\\b"), (std::set<std::wstring>{L"b1.txt"}));
}

TEST_F(BuildFaultTest, EnumerationThatBreaksOffFailsTheBuild) {
    breakRead(L"C:\\fx\\a", 1, 1, os::kErrorGenFailure);
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildEnumerationFailed);
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_TRUE(
        trace.contains("FS_Cache2::scan - (FindNextFile) error 31 opening 'C:\\fx\\a\\*' path"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 1] [deep 3]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 1] [deep 4]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::build - exit. [retValue is 1]"));
}

TEST_F(BuildFaultTest, WaitForAnEntryThatUsesUpTheBudgetEndsTheBuild) {
    breakRead(L"C:\\fx\\a", 1, 1000);
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx", true, {}, 5000), kBuildTimedOut);
    EXPECT_EQ(clock_.sleeps().size(), 3u);  // 2000, 4000, 6000 ms of a 5000 ms budget
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - (FindNextFile) scan timed out!"));
    // The directory that timed out writes no exit line; the enclosing one stops with 2.
    EXPECT_FALSE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 2] [deep 3]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 2] [deep 4]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::build - exit. [retValue is 2]"));
}

#endif  // !_WIN32
