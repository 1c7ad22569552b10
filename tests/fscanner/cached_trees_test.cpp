// fscanner answering from trees it cached earlier, run after run: trees built with exclusions and
// queried without them, maximum ages up to the largest one, a tree built without checksums and
// queried with them, a checksum filter on stored sums, and a damaged counter file.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// What the summary line says about the roots ("1 root rebuilt, 0 read from the cache").
std::string roots(const fsprogram::Outcome& outcome) {
    static const std::regex kRoots("; (.*)\n");
    std::smatch m;
    return std::regex_search(outcome.err, m, kRoots) ? m[1].str() : outcome.err;
}

class FscannerCachedTrees : public FscannerTest {
  protected:
    void SetUp() override {
        tree({"T/top.txt=top", "T/d1/a.txt=a", "T/d1/sub/b.txt=b", "T/d1/sub/deep/c.txt=c",
              "T/d2/d.txt=d"});
    }
    const Lines allOfT = {"T/d1/a.txt", "T/d1/sub/b.txt", "T/d1/sub/deep/c.txt", "T/d2/d.txt",
                          "T/top.txt"};
    const Lines allOfD1 = {"T/d1/a.txt", "T/d1/sub/b.txt", "T/d1/sub/deep/c.txt"};
};

TEST_F(FscannerCachedTrees, ATreeBuiltWithExclusionsAnswersOnlyWhatItHolds) {
    struct Run {
        std::vector<std::string> arguments;
        Lines expected;
    };
    struct Sequence {
        const char* what;
        std::vector<Run> runs;
    };
    const Sequence sequences[] = {
        {"built without a folder, then the folder above it",
         {{{"C:\\T", "-x", "C:\\T\\d1\\sub"}, {"T/d1/a.txt", "T/d2/d.txt", "T/top.txt"}},
          {{"C:\\T\\d1"}, allOfD1}}},
        {"a folder with an exclusion, then the whole tree",
         {{{"C:\\T"}, allOfT},
          {{"C:\\T\\d1", "-x", "C:\\T\\d1\\sub"}, {"T/d1/a.txt"}},
          {{"C:\\T"}, allOfT}}},
        {"a folder rebuilt with an exclusion, then the tree above it",
         {{{"C:\\T\\d1"}, allOfD1},
          {{"C:\\T\\d1", "-x", "C:\\T\\d1\\sub\\deep"}, {"T/d1/a.txt", "T/d1/sub/b.txt"}},
          {{"C:\\T"}, allOfT},
          {{"C:\\T\\d1\\sub"}, {"T/d1/sub/b.txt", "T/d1/sub/deep/c.txt"}}}},
    };
    int number = 0;
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        const std::string cache = native("cache" + std::to_string(++number));
        for (const Run& r : s.runs) {
            std::vector<std::string> arguments = {"-q", "--cache-dir", cache};
            arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
            const fsprogram::Outcome outcome = run(arguments);
            ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
            EXPECT_EQ(outcome.sortedOut(), paths(r.expected)) << r.arguments[0];
        }
    }
}

TEST_F(FscannerCachedTrees, AnyMaximumAgeUpToTheLargestTrustsAFreshTree) {
    ASSERT_EQ(query({"-q", "C:\\T"}).exitCode, 0);
    for (const char* maxAge : {"3600", "2147483647", "2147483648", "4294967295"}) {
        SCOPED_TRACE(maxAge);
        const fsprogram::Outcome outcome = query({"--max-age", maxAge, "C:\\T"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.sortedOut(), paths(allOfT));
        EXPECT_EQ(roots(outcome), "0 roots rebuilt, 1 read from the cache");
    }
    // A folder that was only passed on the way to a scanned one was never walked, whatever the
    // maximum age.
    const fsprogram::Outcome drive = query({"--max-age", "4294967295", "-x", "C:\\" + cacheName(),
                                            "-x", "C:\\home", "-x", "C:\\work", "C:\\"});
    EXPECT_EQ(drive.sortedOut(), paths(allOfT));
    EXPECT_EQ(roots(drive), "1 root rebuilt, 0 read from the cache");
}

TEST_F(FscannerCachedTrees, ATreeCachedWithoutChecksumsIsRebuiltToShowThem) {
    const std::string plainLine = native("T/d2/d.txt") + "\t1\t0x21B6\t0\t00000000\t00000000";
    const std::string sumsLine =
        native("T/d2/d.txt") + "\t1\t0x21B6\t8277e0910d750195b448797616e091ad\t98dd4acc\t98dd4acc";
    struct Run {
        std::vector<std::string> arguments;
        std::string line;
        const char* roots;
    };
    const Run runs[] = {
        {{"C:\\T\\d2"}, plainLine, "1 root rebuilt, 0 read from the cache"},
        {{"--checksums", "C:\\T\\d2"}, sumsLine, "1 root rebuilt, 0 read from the cache"},
        {{"--checksums", "C:\\T\\d2"}, sumsLine, "0 roots rebuilt, 1 read from the cache"},
        // The sums stay in the cache for runs without --checksums.
        {{"C:\\T\\d2"}, sumsLine, "0 roots rebuilt, 1 read from the cache"},
    };
    for (const Run& r : runs) {
        std::vector<std::string> arguments = {"--format", "tsv"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        const fsprogram::Outcome outcome = query(arguments);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.outLines(), Lines{r.line}) << r.arguments[0];
        EXPECT_EQ(roots(outcome), r.roots) << r.arguments[0];
    }
}

TEST_F(FscannerCachedTrees, AChecksumFilterUsesTheSumsOfATreeCachedWithThem) {
    ASSERT_EQ(query({"-q", "--checksums", "C:\\T"}).exitCode, 0);
    // The file changes after the build: the filter matches the sums the cache holds, as the
    // answer shows the size the cache holds, instead of reading every file again.
    tree({"T/d2/d.txt=changed"});
    const fsprogram::Outcome stored =
        query({"-q", "--match-md5", "8277e0910d750195b448797616e091ad", "C:\\T"});
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(stored.sortedOut(), paths({"T/d2/d.txt"}));
    const fsprogram::Outcome changed =
        query({"-q", "--match-md5", "8977dfac2f8e04cb96e66882235f5aba", "C:\\T"});
    EXPECT_EQ(changed.sortedOut(), Lines{});
}

TEST_F(FscannerCachedTrees, ADamagedCounterFileCostsNothing) {
    for (const std::string& counter : {std::string("\x02\x00", 2), std::string(4, '\0')}) {
        SCOPED_TRACE(counter.size());
        std::filesystem::remove_all(cacheHome());
        ASSERT_EQ(query({"-q", "C:\\T\\d1"}).exitCode, 0);
        fstest::writeFile(userCache() + "/fsc_dir.counter", counter);

        const fsprogram::Outcome other = query({"-q", "C:\\T\\d2"});
        EXPECT_EQ(other.exitCode, 0) << other.err;
        EXPECT_EQ(other.sortedOut(), paths({"T/d2/d.txt"}));
        const fsprogram::Outcome both = query({"C:\\T\\d1", "C:\\T\\d2"});
        EXPECT_EQ(both.exitCode, 0) << both.err;
        EXPECT_EQ(both.sortedOut(),
                  paths({"T/d1/a.txt", "T/d1/sub/b.txt", "T/d1/sub/deep/c.txt", "T/d2/d.txt"}));
        EXPECT_EQ(roots(both), "0 roots rebuilt, 2 read from the cache");
    }
}

}  // namespace

#endif  // !_WIN32
