// The cache build when the enumeration fails: sharing violations waited out or given up, time
// budgets used up by the waits, and an enumeration that breaks off. The trees are real; the
// faults are injected into the OS layer's enumeration (see extra.cmake), and the waits advance a
// clock of the test's own instead of sleeping.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <fstream>
#include <map>

#include "../build/build_fixture.h"
#include "cache/scantrace.h"
#include "os.h"

using namespace buildtest;

// ---- the wrapped OS functions ----

extern "C" {
os::FindHandle* __real__ZN2os13findFirstFileEPKwPNS_8FindDataE(const wchar_t*, os::FindData*);
bool __real__ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE(os::FindHandle*, os::FindData*);
void __real__ZN2os9findCloseEPNS_10FindHandleE(os::FindHandle*);
void __real__ZN2os7sleepMsEj(uint32_t);
uint32_t __real__ZN2os9tickCountEv();
}

namespace {

struct Faults {
    // findFirstFile of this pattern fails `firstFailures` times with `firstError`.
    std::wstring firstPattern;
    int firstFailures = 0;
    uint32_t firstError = os::kErrorSharingViolation;
    // findNextFile on the enumeration of this pattern fails `nextFailures` times with
    // `nextError` once `nextAfter` calls have succeeded.
    std::wstring nextPattern;
    int nextAfter = 0;
    int nextFailures = 0;
    uint32_t nextError = os::kErrorSharingViolation;

    // What happened.
    std::map<std::wstring, int> firstCalls;  // by pattern
    int nextFailed = 0;
    std::vector<uint32_t> sleeps;
    uint32_t clockOffset = 0;

    // Enumerations in progress: their pattern and successful findNextFile calls.
    struct Open {
        std::wstring pattern;
        int succeeded = 0;
    };
    std::map<os::FindHandle*, Open> open;
};

Faults g_faults;

}  // namespace

extern "C" {

os::FindHandle* __wrap__ZN2os13findFirstFileEPKwPNS_8FindDataE(const wchar_t* pattern,
                                                               os::FindData* data) {
    const std::wstring p = pattern != nullptr ? pattern : L"";
    ++g_faults.firstCalls[p];
    if (p == g_faults.firstPattern && g_faults.firstFailures > 0) {
        --g_faults.firstFailures;
        os::setLastError(g_faults.firstError);
        return nullptr;
    }
    os::FindHandle* handle = __real__ZN2os13findFirstFileEPKwPNS_8FindDataE(pattern, data);
    if (handle != nullptr) g_faults.open[handle] = {p, 0};
    return handle;
}

bool __wrap__ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE(os::FindHandle* handle,
                                                                 os::FindData* data) {
    auto it = g_faults.open.find(handle);
    if (it != g_faults.open.end() && it->second.pattern == g_faults.nextPattern &&
        it->second.succeeded >= g_faults.nextAfter && g_faults.nextFailures > 0) {
        --g_faults.nextFailures;
        ++g_faults.nextFailed;
        os::setLastError(g_faults.nextError);
        return false;
    }
    const bool ok = __real__ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE(handle, data);
    if (ok && it != g_faults.open.end()) ++it->second.succeeded;
    return ok;
}

void __wrap__ZN2os9findCloseEPNS_10FindHandleE(os::FindHandle* handle) {
    g_faults.open.erase(handle);
    __real__ZN2os9findCloseEPNS_10FindHandleE(handle);
}

void __wrap__ZN2os7sleepMsEj(uint32_t milliseconds) {
    g_faults.sleeps.push_back(milliseconds);
    g_faults.clockOffset += milliseconds;
}

uint32_t __wrap__ZN2os9tickCountEv() {
    return __real__ZN2os9tickCountEv() + g_faults.clockOffset;
}

}  // extern "C"

namespace {

class BuildFaultTest : public BuildTest {
  protected:
    void SetUp() override {
        g_faults = Faults();
        BuildTest::SetUp();
        tree(L"C:\\fx", {"top1.txt", "top2.txt", "a/a1.txt", "a/a2.txt", "a/a3.txt", "a/deep/d.txt",
                         "b/b1.txt"});
    }
    void TearDown() override {
        BuildTest::TearDown();
        EXPECT_TRUE(g_faults.open.empty()) << "an enumeration was left open";
        g_faults = Faults();
    }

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
    g_faults.firstPattern = L"C:\\fx\\a\\*";
    g_faults.firstFailures = 2;

    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    ScanTrace::close(tracingCache->scanTraceSlot());

    EXPECT_EQ(filePathSet(), allFiles);
    EXPECT_EQ(g_faults.sleeps, (std::vector<uint32_t>{2000, 2000}));
    EXPECT_EQ(g_faults.firstCalls[L"C:\\fx\\a\\*"], 3);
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
    g_faults.firstPattern = L"C:\\fx\\a\\*";
    g_faults.firstFailures = 1000;
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    EXPECT_EQ(g_faults.firstCalls[L"C:\\fx\\a\\*"], 31);
    EXPECT_EQ(g_faults.sleeps.size(), 31u);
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
        g_faults = Faults();
        g_faults.firstPattern = L"C:\\fx\\*";
        g_faults.firstFailures = 1000;
        TraceCapture trace;
        EXPECT_EQ(build(L"C:\\fx", true, {}, c.budget), kBuildTimedOut);
        EXPECT_EQ(g_faults.sleeps.size(), c.waits);
        EXPECT_TRUE(trace.contains("FS_Cache2::scan - (FindFirstFile) scan timed out!"));
        EXPECT_TRUE(trace.contains("FS_Cache2::build - exit. [retValue is 2]"));
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(BuildFaultTest, EntryHeldOpenTwiceIsReadAfterTwoWaits) {
    g_faults.nextPattern = L"C:\\fx\\a\\*";
    g_faults.nextAfter = 2;
    g_faults.nextFailures = 2;
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    EXPECT_EQ(filePathSet(), allFiles);
    EXPECT_EQ(g_faults.sleeps, (std::vector<uint32_t>{2000, 2000}));
    EXPECT_TRUE(trace.contains(waitLine("FindNextFile", 2, "C:\\fx\\a\\*")));
    EXPECT_TRUE(trace.contains(waitLine("FindNextFile", 3, "C:\\fx\\a\\*")));
}

TEST_F(BuildFaultTest, EntriesHeldOpenForGoodEndTheDirectoryQuietly) {
    // "." comes from the first call and ".." from the first next call; the third entry is the
    // first real one, and the enumeration breaks off after it.
    g_faults.nextPattern = L"C:\\fx\\a\\*";
    g_faults.nextAfter = 2;
    g_faults.nextFailures = 1000;
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildDone);
    EXPECT_EQ(g_faults.nextFailed, 31);
    EXPECT_EQ(g_faults.sleeps.size(), 31u);
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 0] [deep 3]"));
    // One entry of a was taken (a file or deep), the rest of the tree is complete.
    const size_t taken =
        filesIn(L"C:\\fx\\a").size() + directoriesByPath().count(L"C:\\fx\\a\\deep");
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(filesIn(L"C:\\fx"), (std::set<std::wstring>{L"top1.txt", L"top2.txt"}));
    EXPECT_EQ(filesIn(L"C:\\fx\\b"), (std::set<std::wstring>{L"b1.txt"}));
}

TEST_F(BuildFaultTest, EnumerationThatBreaksOffFailsTheBuild) {
    g_faults.nextPattern = L"C:\\fx\\a\\*";
    g_faults.nextAfter = 2;
    g_faults.nextFailures = 1;
    g_faults.nextError = os::kErrorGenFailure;
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx"), kBuildEnumerationFailed);
    EXPECT_TRUE(g_faults.sleeps.empty());
    EXPECT_TRUE(
        trace.contains("FS_Cache2::scan - (FindNextFile) error 31 opening 'C:\\fx\\a\\*' path"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 1] [deep 3]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 1] [deep 4]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::build - exit. [retValue is 1]"));
}

TEST_F(BuildFaultTest, WaitForAnEntryThatUsesUpTheBudgetEndsTheBuild) {
    g_faults.nextPattern = L"C:\\fx\\a\\*";
    g_faults.nextAfter = 2;
    g_faults.nextFailures = 1000;
    TraceCapture trace;
    EXPECT_EQ(build(L"C:\\fx", true, {}, 5000), kBuildTimedOut);
    EXPECT_EQ(g_faults.sleeps.size(), 3u);  // 2000, 4000, 6000 ms of a 5000 ms budget
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - (FindNextFile) scan timed out!"));
    // The directory that timed out writes no exit line; the enclosing one stops with 2.
    EXPECT_FALSE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 2] [deep 3]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - scan - EXIT. [retValue is 2] [deep 4]"));
    EXPECT_TRUE(trace.contains("FS_Cache2::build - exit. [retValue is 2]"));
}

#endif  // !_WIN32
