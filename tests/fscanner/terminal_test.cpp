// fscanner on a terminal: while a build runs, standard error shows one status line with the folder
// being scanned and how far the run has come, written over in place and taken away before
// anything else is printed.
#if !defined(_WIN32)  // the program is started with fork and exec on a pseudo terminal
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TracePhrases.h"
#include "fscanner_fixture.h"
#include "progress.h"

namespace {

using Segments = std::vector<std::string>;

// What the terminal showed before the first line break, cut at each carriage return.
Segments statusSegments(const std::string& shown) {
    Segments out;
    const std::string head = shown.substr(0, shown.find('\n'));
    size_t start = 0;
    while (start <= head.size()) {
        size_t end = head.find('\r', start);
        if (end == std::string::npos) end = head.size();
        out.push_back(head.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class FscannerTerminal : public FscannerTest {
  protected:
    void SetUp() override {
        tree({"data/a.txt", "data/sub/b.txt", "data/sub/deep/c.txt",
              "data/" + std::string(60, 'l') + "/d.txt"});
    }
};

TEST_F(FscannerTerminal, AStatusLineShowsTheFolderBeingScannedAndGoesAway) {
    fsprogram::Running running = start({"C:\\data"}, 200);
    const fsprogram::Outcome r = running.finish();
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.outLines().size(), 4u);
    const std::string& shown = running.terminalText;

    // "\rscanning <folder>[\r<folder>...]\r<blanks>\r" and then the summary on a line of its own.
    const size_t summary = shown.find("fscanner: 4 files in ");
    ASSERT_NE(summary, std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << "one line besides the status: " << shown;
    EXPECT_NE(shown.find("1 root rebuilt, 0 read from the cache\n", summary), std::string::npos);

    const Segments segments = statusSegments(shown.substr(0, summary));
    ASSERT_GE(segments.size(), 4u) << shown;
    EXPECT_EQ(segments.front(), "") << "the line starts at the left edge";
    // The folder, then how many folders and files were scanned so far and the seconds since the
    // start (files are told in steps of the walk's progress lines: none yet in a tree this small).
    const std::regex status(
        "scanning (.*)  \\(([0-9]+) folders?, ([0-9]+) files?, ([0-9]+\\.[0-9]) s\\)");
    std::smatch first;
    ASSERT_TRUE(std::regex_match(segments[1], first, status)) << segments[1];
    EXPECT_EQ(first[1].str(), native("data"));
    EXPECT_EQ(first[2].str(), "1");
    EXPECT_EQ(first[3].str(), "0");
    EXPECT_EQ(segments[1],
              "scanning " + native("data") + "  (1 folder, 0 files, " + first[4].str() + " s)");
    EXPECT_EQ(segments.back(), "") << "the summary starts at the left edge";
    const std::string& eraser = segments[segments.size() - 2];
    EXPECT_EQ(eraser, std::string(eraser.size(), ' '));
    int folders = 0;
    double seconds = 0;
    for (size_t i = 1; i + 2 < segments.size(); ++i) {
        EXPECT_EQ(segments[i].rfind("scanning " + native("data"), 0), 0u) << segments[i];
        EXPECT_GE(eraser.size(), segments[i].size()) << "everything shown is blanked";
        std::smatch match;
        ASSERT_TRUE(std::regex_match(segments[i], match, status)) << segments[i];
        // Counts and time only grow; the tree has four folders.
        EXPECT_GT(std::stoi(match[2].str()), folders) << segments[i];
        EXPECT_GE(std::stod(match[4].str()), seconds) << segments[i];
        folders = std::stoi(match[2].str());
        seconds = std::stod(match[4].str());
    }
    EXPECT_LE(folders, 4);
}

// The files of the status line come from the walk's progress lines; nothing else may count.
TEST(RunMonitorLines, TheFilesOfTheStatusLineAreCountedFromTheWalksProgressLines) {
    struct Case {
        const char* line;
        uint64_t files;
    } const cases[] = {
        {"FS_Cache2::scan - 1024" FSC_TRACE_MORE_FILES_SCANNED, 1024},
        {"FS_Cache2::scan - 7" FSC_TRACE_MORE_FILES_SCANNED, 7},
        {"FS_Cache2::scan - " FSC_TRACE_MORE_FILES_SCANNED, 0},
        {"FS_Cache2::scan - x1024" FSC_TRACE_MORE_FILES_SCANNED, 0},
        {"FS_Cache2::scan - 1024" FSC_TRACE_MORE_FILES_SCANNED " in C:\\x", 0},
        {"FS_Cache2::scan - scanning C:\\1024 more files scanned\\* dir", 0},
        {FSC_TRACE_MORE_FILES_SCANNED, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunMonitor::moreFilesScanned(c.line), c.files) << c.line;
    }
}

TEST_F(FscannerTerminal, TheStatusLineFitsTheTerminal) {
    fsprogram::Running running = start({"C:\\data"}, 30);
    ASSERT_EQ(running.finish().exitCode, 0);
    const std::string& shown = running.terminalText;
    const Segments segments = statusSegments(shown.substr(0, shown.find("fscanner: ")));
    ASSERT_GE(segments.size(), 4u) << shown;
    // The end of the path is what tells the folders apart; the start gives way.
    EXPECT_EQ(segments[1], "..." + native("data").substr(native("data").size() - 26));
    for (const std::string& segment : segments) EXPECT_LE(segment.size(), 29u) << segment;
}

TEST_F(FscannerTerminal, NoStatusLineWhenNothingIsBuiltOrSomethingElseWritesThere) {
    ASSERT_EQ(query({"-q", "C:\\data"}).exitCode, 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string shown;  // expected at the start of the terminal, "" for nothing at all
    };
    const Case cases[] = {
        {"answered from the cache", {"--cache-dir", cacheHome()}, "fscanner: 4 files in "},
        {"quiet while building", {"-q", "--cache-dir", native("c2")}, ""},
        {"the trace goes there while building",
         {"-v", "--cache-dir", native("c3")},
         "fscanner: cache directory: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("C:\\data");
        fsprogram::Running running = startProgram(arguments, 120);
        ASSERT_EQ(running.finish().exitCode, 0);
        EXPECT_EQ(running.terminalText.find("scanning "), std::string::npos)
            << running.terminalText;
        if (c.shown.empty()) {
            EXPECT_EQ(running.terminalText, "");
        } else {
            EXPECT_NE(running.terminalText.find(c.shown), std::string::npos)
                << running.terminalText;
        }
    }
}

}  // namespace

#endif  // !_WIN32
