// fscanner's configuration files: booleans in the usual spellings, warnings for what the program
// does not know, the user's own file and how --config replaces it, and "~" in path options.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

// What follows the line of every usage error.
const std::string kUsageHint = "Try 'fscanner --help'.\n";

namespace fs = std::filesystem;

// The tests expect this status together with kUsageHint at the end of standard error.
constexpr int kExitUsage = 64;

// The tests write a configuration file, query an empty folder with it and compare standard error
// as exact text. The cache directory that -v names shows which setting won, so no test has to look
// inside the cache.
class FscannerConfigFile : public FscannerTest {
  protected:
    // Both folders must exist before a test starts: cacheQuery scans "empty", and writeConfig
    // opens a file in "conf", which a stream does not create.
    void SetUp() override {
        fstest::makeDirs(native("empty"));
        fstest::makeDirs(native("conf"));
    }
    // A file below C:\conf.
    std::string writeConfig(const std::string& name, const std::string& text) {
        const std::string path = native("conf/" + name);
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the program starts. A file of the same name is replaced, which lets loops reuse
        // one name.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string providerSection(const std::string& lines) {
        return "[fscanner.provider_remote_cache]\n" + lines;
    }
    // The cache directory a query of the empty folder works in, as -v names it; the trace goes to
    // a file, so that standard error holds only the program's own lines.
    fsprogram::Outcome cacheQuery(std::vector<std::string> arguments,
                                  const std::vector<std::string>& environment = {}) {
        // The list is taken by value because it is extended here. The folder comes last, after the
        // caller's options and the added ones, and is the only path of the query.
        arguments.insert(arguments.end(), {"-v", "--log", native("trace.log"), native("empty")});
        return run(arguments, environment);
    }
    static std::string cacheLine(const std::string& directory) {
        return "fscanner: cache directory: " + directory + "\n";
    }
    // The lines of standard error before the summary.
    static std::string beforeSummary(const std::string& err) {
        // The search text relies on the queried folder being empty; with a file in it the count
        // would not be 0. If the summary is not found, all of the text is returned, so a failed
        // comparison shows everything the program said.
        const size_t summary = err.find("fscanner: 0 files in ");
        return summary == std::string::npos ? err : err.substr(0, summary);
    }
};

TEST_F(FscannerConfigFile, GlobalCacheTakesTheUsualSpellingsOfABoolean) {
    struct Case {
        const char* value;
        bool global;
    };
    const Case cases[] = {
        {"true", true},   {"yes", true}, {"YES", true}, {"On", true},   {"1", true},
        {"false", false}, {"no", false}, {"0", false},  {"OFF", false}, {"False", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Every case gets a new home. With a shared one, the fsc_dir.dat of an earlier case could
        // satisfy the check for a later one.
        const std::string home = native("home" + std::to_string(++n));
        fstest::makeDirs(home);
        const std::string config = writeConfig(
            "bool.ini", providerSection("home = " + home + "\nglobalCache = " + c.value + "\n"));
        const fsprogram::Outcome r = cacheQuery({"--config", config});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // A global cache lies directly in home, a user's own in a subfolder named "__" and the
        // user, so the directory alone tells how the boolean was read.
        const std::string directory = c.global ? home : home + "/__" + user();
        EXPECT_EQ(beforeSummary(r.err), cacheLine(directory));
        EXPECT_TRUE(fs::exists(directory + "/fsc_dir.dat")) << "the provider works there";
    }
}

TEST_F(FscannerConfigFile, ABooleanThatIsNoneIsAUsageErrorNamingFileAndLine) {
    // One folder name serves all values because it must never come into being. "y" and "2" are
    // here as near misses: "yes" and "1" are accepted, their shortened or neighbouring forms are
    // not.
    for (const char* value : {"maybe", "", "2", "true false", "y"}) {
        SCOPED_TRACE(value);
        const std::string config = writeConfig(
            "bad.ini", "# the cache\n" + providerSection("home = " + native("h") +
                                                         "\nglobalCache = " + value + "\n"));
        const fsprogram::Outcome r = cacheQuery({"--config", config});
        EXPECT_EQ(r.exitCode, kExitUsage);
        // The 4 counts the comment line, the section header, home and then globalCache. Standard
        // error is compared as a whole, so a cache line or a summary before the error would fail
        // the test too.
        EXPECT_EQ(r.err, "fscanner: " + config + ":4: globalCache: '" + value +
                             "' is no boolean (1/0, yes/no, true/false, on/off)\n" + kUsageHint);
        EXPECT_FALSE(fs::exists(native("h"))) << "nothing is made for a usage error";
    }
}

TEST_F(FscannerConfigFile, UnknownSectionsAndKeysAreWarningsNamingFileAndLine) {
    // The numbers at the right are the lines of the finished file, which the expected warnings
    // name; a line added here shifts all those after it. Keys may stand before the first section,
    // where common_trace_path is known and verbose is not.
    const std::string config = writeConfig("unknown.ini",
                                           "common_trace_path = " + native("traces") +
                                               "\n"                                  // 1
                                               "verbose = yes\n"                     // 2
                                               "[common]\n"                          // 3
                                               "trace_nested_folder_limit = 2\n"     // 4
                                               "trace_nested_folder_limt = 3\n"      // 5
                                               "[fscanner.provider_remote_cache]\n"  // 6
                                               "home = " +
                                               native("h") +
                                               "\n"                                 // 7
                                               "globalcache = true\n"               // 8
                                               "[fscanner.provider_remote_cach]\n"  // 9
                                               "home = " +
                                               native("elsewhere") + "\n");  // 10
    fstest::makeDirs(native("traces"));
    const fsprogram::Outcome r = cacheQuery({"--config", config});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string at = "fscanner: warning: " + config + ":";
    EXPECT_EQ(beforeSummary(r.err),
              at + "2: unknown key verbose at the top\n" + at +
                  "5: unknown key trace_nested_folder_limt in [common]\n" + at +
                  "8: unknown key globalcache in [fscanner.provider_remote_cache]\n" + at +
                  "9: unknown section [fscanner.provider_remote_cach]\n" +
                  cacheLine(native("h") + "/__" + user()));
    // What the program knows is used all the same; the misspelt keys change nothing.
    EXPECT_TRUE(fs::exists(native("h/__" + user() + "/fsc_dir.dat")));
    EXPECT_FALSE(fs::exists(native("elsewhere")));
    EXPECT_TRUE(fs::exists(native("traces/traceQUIL_scanned_dirs.log")));

    // -q: no warnings.
    const fsprogram::Outcome quiet = run({"-q", "--config", config, native("empty")});
    // This query goes through run and not cacheQuery, which would add -v. The empty standard error
    // means that the summary is gone as well as the warnings.
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(FscannerConfigFile, TheUsersOwnFileIsReadUnlessConfigNamesAnother) {
    const std::string xdg = native("xdg");
    const std::string dotConfig = native("home/.config");
    fstest::makeDirs(xdg + "/fscanner");
    fstest::makeDirs(dotConfig + "/fscanner");
    // The last line of this file has no line break, unlike the one below, so both endings have to
    // be read.
    std::ofstream(xdg + "/fscanner/config") << providerSection("home = " + native("from_xdg"));
    std::ofstream(dotConfig + "/fscanner/config")
        << providerSection("home = " + native("from_home") + "\n");
    // This file sets no home. If the user's file were read in addition to it, the cache would land
    // in from_xdg and not in the default place.
    const std::string named =
        writeConfig("named.ini", "# nothing about the cache: the default home\n");
    const std::string defaultHome = native("home/.cache/fscanner");

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        // Empty for the case that changes HOME, where the default directory moves along with it
        // and is worked out in the loop.
        std::string directory;  // the cache directory
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", {}, {"XDG_CONFIG_HOME=" + xdg}, native("from_xdg")},
        {"~/.config without XDG_CONFIG_HOME", {}, {}, native("from_home")},
        {"a relative XDG_CONFIG_HOME is ignored", {}, {"XDG_CONFIG_HOME=xdg"}, native("from_home")},
        {"--config instead of the user's file",
         {"--config", named},
         {"XDG_CONFIG_HOME=" + xdg},
         defaultHome},
        {"--cache-dir over the user's file", {"--cache-dir", native("opt")}, {}, native("opt")},
        {"no user file",
         {},
         {"XDG_CONFIG_HOME=" + native("nowhere"), "HOME=" + native("nohome")},
         ""},
    };
    // The user's files stay in place for all cases, so each case differs only in its options and
    // environment. Without XDG_CONFIG_HOME the file below home/.config counts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fsprogram::Outcome r = cacheQuery(c.arguments, c.environment);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (c.directory.empty()) {
            // HOME is nohome here, so neither place holds a configuration file, and the default is
            // built from the new HOME: nohome/.cache/fscanner.
            EXPECT_EQ(beforeSummary(r.err),
                      cacheLine(native("nohome/.cache/fscanner") + "/__" + user()));
        } else {
            EXPECT_EQ(beforeSummary(r.err), cacheLine(c.directory + "/__" + user()));
        }
    }

    // A user's file that cannot be used stops the program as a named one does, unless --config
    // names another.
    std::ofstream(dotConfig + "/fscanner/config") << "[fscanner.provider_remote_cache\n";
    // No environment is passed, so the file below home/.config, just overwritten, is the one that
    // is read. The missing bracket is on its first line, hence the ":1:".
    const fsprogram::Outcome broken = cacheQuery({});
    EXPECT_EQ(broken.exitCode, kExitUsage);
    EXPECT_EQ(broken.err, "fscanner: " + dotConfig +
                              "/fscanner/config:1: unterminated [section]\n" + kUsageHint);
    EXPECT_EQ(cacheQuery({"--config", named}).exitCode, 0);
    // The file has to go first, because a folder cannot be created under a name that is taken.
    fs::remove(dotConfig + "/fscanner/config");
    fs::create_directory(dotConfig + "/fscanner/config");
    const fsprogram::Outcome folder = cacheQuery({});
    EXPECT_EQ(folder.exitCode, kExitUsage);
    // The message names the file but no line, as nothing was read from it.
    EXPECT_EQ(folder.err, "fscanner: the configuration file " + dotConfig +
                              "/fscanner/config is not a regular file\n" + kUsageHint);
}

TEST_F(FscannerConfigFile, ATildeAtTheStartOfAPathIsTheHomeFolder) {
    const std::string home = native("home");
    // The folders named "~" and "~user" are real ones below work, where the program runs. A ~
    // expanded in the wrong place, or left alone where it should be expanded, therefore leads to a
    // different folder.
    tree({"home/data/a.txt", "home/data/skip/b.txt", "work/~/data/c.txt", "work/~user/d.txt",
          "q/~/"});
    writeConfig("tilde.ini", providerSection("home = ~/from_file\n"));
    // The copy in the home folder lets "--config ~/tilde.ini" find a file only when the ~ of the
    // option is expanded; the home inside the file has a second one to expand.
    fs::copy_file(native("conf/tilde.ini"), home + "/tilde.ini");

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string directory;
    };
    // The program gets these arguments without a shell in between, so any expansion is its own.
    // "~user/z" stays a relative path and ends up below work, and "q/~/z" keeps its ~ because it
    // is not at the start.
    const Case cases[] = {
        {"--cache-dir ~/x", {"--cache-dir", "~/x"}, home + "/x"},
        {"--cache-dir=~/y", {"--cache-dir=~/y"}, home + "/y"},
        {"--cache-dir ~", {"--cache-dir", "~"}, home},
        {"~user is no home of ours", {"--cache-dir", "~user/z"}, native("work/~user/z")},
        {"a ~ elsewhere stays", {"--cache-dir", native("q/~/z")}, native("q/~/z")},
        {"home = ~/... in the file", {"--config", native("conf/tilde.ini")}, home + "/from_file"},
        {"--config ~/...", {"--config", "~/tilde.ini"}, home + "/from_file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fsprogram::Outcome r = cacheQuery(c.arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(beforeSummary(r.err), cacheLine(c.directory + "/__" + user()));
    }

    // The folders to search or leave out, and the log file.
    const fsprogram::Outcome flat = query({"-q", "--flat", "~/data", "-x", "~/data/skip"});
    EXPECT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(flat.sortedOut(), paths({"home/data/a.txt"}));
    // Only the exclusion has a ~ this time and --flat is gone, so skip/b.txt is missing from the
    // answer because of -x alone.
    const fsprogram::Outcome excluded = query({"-q", "-x", "~/data/skip", native("home/data")});
    EXPECT_EQ(excluded.sortedOut(), paths({"home/data/a.txt"}));
    const fsprogram::Outcome logged = query({"-q", "--log", "~/trace.log", native("home/data")});
    EXPECT_EQ(logged.exitCode, 0) << logged.err;
    EXPECT_TRUE(fs::exists(home + "/trace.log"));
    // A PATH is left to the shell, as find leaves it: a quoted ~ is the folder of that name.
    const fsprogram::Outcome literal = query({"-q", "~"});
    // An expanded ~ would have listed the files below home instead. work/~user/d.txt is absent
    // because only the folder named exactly "~" was asked for.
    EXPECT_EQ(literal.sortedOut(), paths({"work/~/data/c.txt"}));
}

}  // namespace
#endif
