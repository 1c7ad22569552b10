// fscanner on the spellings of a path: letter case on a drive whose file system tells case apart,
// doubled and trailing separators, "." and "..", a drive letter in small case. Each spelling must
// name the one folder it means, one tree in the cache, and every answer must list each file once,
// whatever earlier queries left in the cache and wherever the program is started.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class FscannerPathForms : public FscannerTest {
  protected:
    void SetUp() override {
        tree({"wd/a.txt", "wd/d1/lower.txt", "wd/D1/upper.txt", "wd/sub/b.txt", "wd/sub/x/y.txt"});
    }

    // The sorted drive-form answer of one query on the shared cache, started in `directory`.
    Lines answer(std::vector<std::string> arguments, const std::string& directory = "") {
        arguments.insert(arguments.begin(), {"--cache-dir", cacheHome(), "-q", "--raw-paths"});
        const fsprogram::Outcome outcome = run(arguments, {}, directory);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        return outcome.sortedOut();
    }

    static void expectNoRepeats(const Lines& lines) {
        const std::set<std::string> unique(lines.begin(), lines.end());
        EXPECT_EQ(unique.size(), lines.size()) << "a file is listed twice";
    }

    const Lines allFiles = {"C:\\wd\\D1\\upper.txt", "C:\\wd\\a.txt", "C:\\wd\\d1\\lower.txt",
                            "C:\\wd\\sub\\b.txt", "C:\\wd\\sub\\x\\y.txt"};
    const Lines subFiles = {"C:\\wd\\sub\\b.txt", "C:\\wd\\sub\\x\\y.txt"};
};

TEST_F(FscannerPathForms, CaseTwinsAreTwoFoldersOnACaseSensitiveDrive) {
    if (!os::isCaseSensitiveVolume(L"C:\\")) GTEST_SKIP() << "the temporary folder is case-blind";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Lines expected;
    };
    const Case cases[] = {
        {"the upper-case twin", {"C:\\wd\\D1"}, {"C:\\wd\\D1\\upper.txt"}},
        {"the lower-case twin", {"C:\\wd\\d1"}, {"C:\\wd\\d1\\lower.txt"}},
        {"an exclusion leaves its twin in",
         {"C:\\wd", "-x", "C:\\wd\\D1"},
         {"C:\\wd\\a.txt", "C:\\wd\\d1\\lower.txt", "C:\\wd\\sub\\b.txt", "C:\\wd\\sub\\x\\y.txt"}},
        {"an exclusion in another case leaves out nothing",
         {"C:\\wd\\sub", "-x", "C:\\wd\\SUB\\x"},
         {"C:\\wd\\sub\\b.txt", "C:\\wd\\sub\\x\\y.txt"}},
        {"the flag changes nothing for paths",
         {"--case-sensitive", "C:\\wd\\D1"},
         {"C:\\wd\\D1\\upper.txt"}},
    };
    // The second round is answered from the trees the first one left in the cache.
    for (int round = 1; round <= 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            EXPECT_EQ(answer(c.arguments), c.expected);
        }
        // A folder that exists only in another case is not there.
        const fsprogram::Outcome other = query({"-q", "C:\\wd\\SUB"});
        EXPECT_EQ(other.exitCode, 1);
        EXPECT_EQ(other.out, "");
        EXPECT_EQ(other.err, "fscanner: C:\\wd\\SUB: No such file or directory\n");
    }
}

TEST_F(FscannerPathForms, EverySpellingOfAFolderIsOneTree) {
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"as it is", "C:\\wd\\sub"},
        {"a doubled separator", "C:\\\\wd\\\\sub"},
        {"a trailing separator", "C:\\wd\\sub\\"},
        {"two trailing separators", "C:\\wd\\sub\\\\"},
        {"a forward slash", "C:\\wd/sub"},
        {"a dot", "C:\\wd\\.\\sub"},
        {"a climb back", "C:\\wd\\x\\..\\sub"},
        {"a climb above the root", "C:\\..\\..\\wd\\sub"},
        {"a small drive letter", "c:\\wd\\sub"},
    };
    const std::string outside = scratch.path();  // on no drive
    for (const std::string& directory : {std::string(), outside}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (directory.empty() ? "" : ", started on no drive"));
            EXPECT_EQ(answer({c.path}, directory), subFiles);
        }
    }
    // The folder above finds no second tree of its sub-folder in the cache.
    const Lines whole = answer({"C:\\wd"});
    expectNoRepeats(whole);
    EXPECT_EQ(whole, allFiles);
    const Lines climbed = answer({"C:\\wd\\sub\\.."}, outside);
    expectNoRepeats(climbed);
    EXPECT_EQ(climbed, allFiles);
}

TEST_F(FscannerPathForms, ExclusionsAreResolvedLikeInclusions) {
    struct Case {
        const char* name;
        std::string excluded;
    };
    const Case cases[] = {
        {"a climb back", "C:\\wd\\sub\\y\\..\\x"},
        {"a doubled separator", "C:\\wd\\\\sub\\\\x"},
        {"a trailing separator", "C:\\wd\\sub\\x\\"},
        {"a dot", "C:\\wd\\sub\\.\\x"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cache of its own per case: only the exclusion's spelling differs.
        const std::string cache = native("cache_ex_" + std::to_string(++n));
        const fsprogram::Outcome outcome =
            run({"--cache-dir", cache, "-q", "--raw-paths", "C:\\wd\\sub", "-x", c.excluded}, {},
                scratch.path());
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.sortedOut(), Lines{"C:\\wd\\sub\\b.txt"});
    }
}

}  // namespace
#endif  // !_WIN32
