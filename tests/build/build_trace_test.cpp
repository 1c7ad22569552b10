// What a cache build tells: the scanned-directories trace file within the nesting limit, and the
// host log lines of build and scan with their levels.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <fstream>

#include "build_fixture.h"
#include "cache/scantrace.h"

using namespace buildtest;

namespace {

// The search patterns listed in a scanned-directories file, in order; the header is checked.
std::vector<std::string> listedPatterns(const std::string& nativePath) {
    std::ifstream in(nativePath);
    std::string line;
    std::vector<std::string> out;
    // getline strips the newline that kHeader ends with, so it is put back before comparing. A
    // file that could not be opened ends up here too, and the caller gets an empty list.
    if (!std::getline(in, line) || line + "\n" != ScanTrace::kHeader) {
        ADD_FAILURE() << "header missing in " << nativePath;
        return out;
    }
    while (std::getline(in, line)) {
        // The first and the last quote delimit the pattern, so a quote inside a folder name stays
        // part of it. A line with a single quote has close equal to open and is reported below.
        size_t open = line.find('\'');
        size_t close = line.rfind('\'');
        if (open == std::string::npos || close <= open) {
            ADD_FAILURE() << "unexpected line: " << line;
            continue;
        }
        // "<time stamp> '<pattern>'"
        EXPECT_EQ(open, ScanTrace::timeStamp().size() + 1) << line;
        out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

}  // namespace

TEST_F(BuildTest, ScannedDirectoriesFileListsTheLevelsWithinTheNestingLimit) {
    tree(L"C:\\tr",
         {"f0", "l1/f1", "l1/l2/f2", "l1/l2/l3/f3", "l1/l2/l3/l4/f4", "l1/l2/l3/l4/l5/f5", "s1/"});
    fstest::makeDirs(native(L"D:\\logs"));
    const std::string file = native(L"D:\\logs\\traceQUIL_scanned_dirs.log");
    // The chain of nested folders, outermost first: index 0 is the build root, so a limit of n
    // lists the first n entries.
    const std::vector<std::string> levels = {"C:\\tr\\*",
                                             "C:\\tr\\l1\\*",
                                             "C:\\tr\\l1\\l2\\*",
                                             "C:\\tr\\l1\\l2\\l3\\*",
                                             "C:\\tr\\l1\\l2\\l3\\l4\\*",
                                             "C:\\tr\\l1\\l2\\l3\\l4\\l5\\*"};
    struct Case {
        const char* limit;  // null: not configured
        size_t listedLevels;
    };
    // Without a limit four levels are listed, and "100000" and "x" give the same result as no
    // limit. "99999" still counts as a limit and exceeds the depth of the tree, so all six levels
    // appear.
    const Case cases[] = {{nullptr, 4}, {"0", 0},      {"1", 1}, {"2", 2},
                          {"99999", 6}, {"100000", 4}, {"x", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit ? c.limit : "(unset)");
        // Each case gets a new cache, so the slot and the tables hold nothing from the case
        // before.
        openCache(0, /*tracing=*/true);
        QuilCfg::setKey("common_trace_path", "D:\\logs");
        QuilCfg::setKey("trace_nested_folder_limit", c.limit);
        ASSERT_EQ(ScanTrace::open(tracingCache->scanTraceSlot()), 0);
        ASSERT_EQ(build(L"C:\\tr"), kBuildDone);
        // Closed before the file is read back, so that the listing is complete on disk.
        ScanTrace::close(tracingCache->scanTraceSlot());

        std::vector<std::string> expected;
        for (size_t i = 0; i < c.listedLevels; ++i) {
            expected.push_back(levels[i]);
            // The folder s1 lies beside l1, so it appears as soon as two levels are listed: limit
            // "2" expects three patterns, limit "1" only the root's.
            if (i == 1) expected.push_back("C:\\tr\\s1\\*");  // a sibling on the second level
        }
        std::vector<std::string> listed = listedPatterns(file);
        // The order in which l1 and s1 are met depends on the file system, so both lists are
        // sorted and only their contents count, duplicates included.
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(BuildTest, WithoutAScannedDirectoriesFileTheBuildRunsAllTheSame) {
    tree(L"C:\\nof", {"a/b.txt"});
    openCache(0, /*tracing=*/true);
    // Tracing is on but ScanTrace::open was not called, so the slot is still null when the build
    // starts.
    ASSERT_EQ(*tracingCache->scanTraceSlot(), nullptr);
    EXPECT_EQ(build(L"C:\\nof"), kBuildDone);
    EXPECT_EQ(filePathSet(), (std::set<std::wstring>{L"C:\\nof\\a\\b.txt"}));
    EXPECT_FALSE(tracingCache->tableWriteFailed());
}

TEST_F(BuildTest, TraceLinesOfBuildAndScan) {
    // One subfolder per level keeps the order of the lines fixed.
    tree(L"C:\\lg\\top", {"x.txt", "d1/d2/y.txt"});
    // The "deep" number starts at this limit and drops by one per level: top has 2, d1 has 1 and
    // d2 has 0, where the "scanning" line changes from VELLOG_MID to VELLOG_MAX.
    QuilCfg::setKey("trace_nested_folder_limit", "2");
    TraceCapture trace;
    ASSERT_EQ(build(L"C:\\lg\\top"), kBuildDone);

    typedef TraceCapture::Line Line;
    // Levels: the directories within the nesting limit are progress lines, the rest detail.
    const std::vector<Line> expected = {
        {VELLOG_MAX, "FS_Cache2::build - entry."},
        {VELLOG_MAX, "FS_Cache2::build - scan C:\\lg\\top dir"},
        {VELLOG_MAX, "FS_Cache2::scan - scan - ENTRY [deep 2]"},
        {VELLOG_MID, "FS_Cache2::scan - scanning C:\\lg\\top\\* dir"},
        {VELLOG_MAX, "FS_Cache2::scan - scan - ENTRY [deep 1]"},
        {VELLOG_MID, "FS_Cache2::scan - scanning C:\\lg\\top\\d1\\* dir"},
        {VELLOG_MAX, "FS_Cache2::scan - scan - ENTRY [deep 0]"},
        {VELLOG_MAX, "FS_Cache2::scan - scanning C:\\lg\\top\\d1\\d2\\* dir"},
        {VELLOG_MAX, "FS_Cache2::scan - scan - EXIT. [retValue is 0] [deep 0]"},
        {VELLOG_MAX, "FS_Cache2::scan - scan - EXIT. [retValue is 0] [deep 1]"},
        {VELLOG_MAX, "FS_Cache2::scan - scan - EXIT. [retValue is 0] [deep 2]"},
        {VELLOG_MAX, "FS_Cache2::build - exit. [retValue is 0]"},
    };
    std::vector<Line> ours;
    for (const Line& l : trace.lines()) {
        // Only lines that begin with these prefixes are kept, so output of other components cannot
        // disturb the comparison.
        if (l.second.rfind("FS_Cache2::build", 0) == 0 ||
            l.second.rfind("FS_Cache2::scan", 0) == 0) {
            ours.push_back(l);
        }
    }
    // Order and levels must both match; the EXIT lines run from deep 0 up to 2 because a folder
    // finishes after its subfolders.
    EXPECT_EQ(ours, expected);
}

#endif  // !_WIN32
