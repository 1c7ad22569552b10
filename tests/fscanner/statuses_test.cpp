// What fscanner answers when a PATH cannot be searched, names a file, or names a drive, special
// folder or file system that does not exist; usage errors as one line with a hint; folders a
// build could not read. The real program on a hermetic drive C:.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;

using FscannerStatuses = FscannerTest;
using Lines = std::vector<std::string>;

const std::string kHint = "Try 'fscanner --help'.";

// Every usage error: the line that names the fault, the hint, status 64, and nothing done.
TEST_F(FscannerStatuses, UsageErrorsAreOneLineAndTheHint) {
    tree({"data/a.txt:1"});
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // the first line
    };
    const Case cases[] = {
        // The argument parser's own findings.
        {{"--no-such-option"},
         "fscanner: The following argument was not expected: --no-such-option"},
        {{"--cpu", "1:2:3"}, "fscanner: --cpu: expected four numbers a:b:c:d"},
        {{"--repeat"}, "fscanner: --repeat: 1 required N missing"},
        // The program's.
        {{"-vvvvv", "C:\\data"}, "fscanner: -v given 5 times: there are 4 trace levels"},
        {{"--reset", "C:\\data"}, "fscanner: --reset discards the whole cache and takes no PATH"},
        {{"--reset", "--flat", "C:\\data"},
         "fscanner: --reset discards the whole cache and takes no PATH"},
        {{"--include-fs", "nosuchfs", "C:\\data"},
         "fscanner: --include-fs nosuchfs: no drive has this file system (the drives have: NTFS)"},
        {{"--exclude-fs", "ext9", "C:\\data"},
         "fscanner: --exclude-fs ext9: no drive has this file system (the drives have: NTFS)"},
        {{"Q:\\data"}, "fscanner: Q:\\data: there is no drive Q: (the drives: C:)"},
        {{"$remote::q:\\x"}, "fscanner: $remote::q:\\x: there is no drive Q: (the drives: C:)"},
        {{"-x", "R:", "C:\\data"}, "fscanner: R:: there is no drive R: (the drives: C:)"},
        {{"%CSIDL_NOPE%\\x"},
         "fscanner: %CSIDL_NOPE%\\x: there is no special folder CSIDL_NOPE (the special folders: "
         "CSIDL_WINDOWS, CSIDL_PROGRAM_FILES, CSIDL_SYSTEM, CSIDL_COMMON_DESKTOPDIRECTORY, "
         "CSIDL_COMMON_STARTMENU, CSIDL_COMMON_STARTUP, CSIDL_COMMON_PROGRAMS)"},
        {{"--cache-dir", native("data/a.txt"), "C:\\data"},
         "fscanner: --cache-dir " + native("data/a.txt") + ": Not a directory"},
        {{"--cache-dir", native("no/such"), "C:\\data"},
         "fscanner: --cache-dir " + native("no/such") +
             ": No such file or directory (nor does its parent folder " + native("no") +
             ", which must exist)"},
        {{"--cache-dir", native("no/such") + "/", "C:\\data"},
         "fscanner: --cache-dir " + native("no/such") +
             "/: No such file or directory (nor does its parent folder " + native("no") +
             ", which must exist)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const fsprogram::Outcome r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 64) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.errLines(), (Lines{c.message, kHint}));
        EXPECT_FALSE(fs::exists(drive.native("home/.cache")));
    }
}

// find's habit: each PATH that cannot be searched is one line with the system's reason, the
// others are answered, and the run fails.
TEST_F(FscannerStatuses, PathsThatCannotBeSearchedFailTheRunButNotTheOthers) {
    tree({"data/a.txt:1", "data/sub/b.txt:2", "other/c.txt:3"});
    const fsprogram::Outcome r =
        query({"-q", native("data"), native("nothing"), "missing/too", native("other")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.sortedOut(), paths({"data/a.txt", "data/sub/b.txt", "other/c.txt"}));
    EXPECT_EQ(r.errLines(), (Lines{"fscanner: " + native("nothing") + ": No such file or directory",
                                   "fscanner: missing/too: No such file or directory"}));

    // A plain drive path is one folder as a native path is; a wildcard is the provider's.
    const fsprogram::Outcome drivePath = query({"-q", "C:\\nothing", "C:\\no*", native("other")});
    EXPECT_EQ(drivePath.exitCode, 1);
    EXPECT_EQ(drivePath.outLines(), paths({"other/c.txt"}));
    EXPECT_EQ(drivePath.errLines(), (Lines{"fscanner: C:\\nothing: No such file or directory"}));

    // Nothing left to search: nothing is opened either.
    const fsprogram::Outcome none = query({native("nothing")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.errLines(),
              (Lines{"fscanner: " + native("nothing") + ": No such file or directory"}));
    // A missing exclusion is only mentioned.
    const fsprogram::Outcome excluded = query({"-x", native("nothing"), native("other")});
    EXPECT_EQ(excluded.exitCode, 0) << excluded.err;
    EXPECT_EQ(excluded.outLines(), paths({"other/c.txt"}));
    EXPECT_EQ(excluded.errLines().front(),
              "fscanner: warning: " + native("nothing") + " does not exist");
}

// A file given as PATH is listed when it meets the criteria, and only it of its folder; its
// folder named too keeps all of its files.
TEST_F(FscannerStatuses, AFileGivenAsPathIsListedWhenItMatches) {
    tree({"data/a.txt:1", "data/b.log:2222", "data/sub/c.txt:3", "top.txt:4"});
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the file", {native("data/a.txt")}, {"data/a.txt"}},
        {"relative", {"../data/b.log"}, {"data/b.log"}},
        {"flat", {"--flat", native("data/a.txt")}, {"data/a.txt"}},
        {"on the drive's root", {native("top.txt")}, {"top.txt"}},
        {"two of one folder",
         {native("data/a.txt"), native("data/b.log")},
         {"data/a.txt", "data/b.log"}},
        {"criteria met", {"--name", "*.txt", native("data/a.txt")}, {"data/a.txt"}},
        {"criteria not met", {"-c", "[SIZE] > 100", native("data/a.txt")}, {}},
        {"its folder too",
         {native("data/a.txt"), native("data")},
         {"data/a.txt", "data/b.log", "data/sub/c.txt"}},
        {"a folder above",
         {native("data/sub/c.txt"), native("data")},
         {"data/a.txt", "data/b.log", "data/sub/c.txt"}},
        {"in drive form", {"C:\\data\\b.log"}, {"data/b.log"}},
        {"beside a folder", {native("top.txt"), native("data/sub")}, {"data/sub/c.txt", "top.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "-q");
        const fsprogram::Outcome r = query(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.sortedOut(), paths(c.expected));
    }
}

// A folder that the walk cannot open: the summary counts it, -v names it with the reason, and
// the rest of the tree is answered. The program runs as an ordinary account, for which a folder
// without rights is unreadable.
TEST_F(FscannerStatuses, FoldersABuildCannotReadAreCountedAndNamedUnderV) {
    const struct passwd* account = ::getpwuid(65534);
    const bool asAdministrator = ::geteuid() == 0;
    if (asAdministrator && account == nullptr) GTEST_SKIP() << "no account 65534";
    tree(
        {"data/a.txt:1", "data/closed1/x.txt:1", "data/open/closed2/y.txt:1", "data/open/b.txt:1"});
    const std::string home = native("shared");
    const std::string otherHome = native("shared2");
    fstest::makeDirs(home);
    fstest::makeDirs(otherHome);
    for (const std::string& folder : {drive.root().string(), native("work"), native("data"),
                                      native("data/open"), home, otherHome}) {
        ::chmod(folder.c_str(), folder == home || folder == otherHome ? 0777 : 0755);
    }
    ::chmod(native("data/closed1").c_str(), 0);
    ::chmod(native("data/open/closed2").c_str(), 0);
    auto runOrdinary = [&](std::vector<std::string> arguments) {
        if (arguments.front() != "--cache-dir")
            arguments.insert(arguments.begin(), {"--cache-dir", home});
        return asAdministrator ? runAs(65534, arguments) : run(arguments);
    };

    const fsprogram::Outcome r = runOrdinary({"-v", "--log", home + "/trace.log", native("data")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.sortedOut(), paths({"data/a.txt", "data/open/b.txt"}));
    const Lines err = r.errLines();
    ASSERT_EQ(err.size(), 4u) << r.err;
    EXPECT_EQ(err[1].rfind("fscanner: 2 files in ", 0), 0u) << err[1];
    EXPECT_NE(err[1].find("; 1 root rebuilt, 0 read from the cache; 2 folders could not be read"),
              std::string::npos)
        << err[1];
    for (const char* folder : {"data/closed1", "data/open/closed2"}) {
        const std::string line =
            "fscanner: cannot read the folder " + native(folder) + ": Permission denied";
        EXPECT_TRUE(err[2] == line || err[3] == line) << r.err;
    }

    // Without -v only the count.
    const fsprogram::Outcome again = runOrdinary({"--cache-dir", otherHome, native("data")});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    ASSERT_EQ(again.errLines().size(), 1u) << again.err;
    EXPECT_NE(again.err.find("; 2 folders could not be read"), std::string::npos) << again.err;
    ::chmod(native("data/closed1").c_str(), 0755);
    ::chmod(native("data/open/closed2").c_str(), 0755);
}

// Folder names that look like the syntax of the command line or of a query path are searched as
// the folders they are, included or excluded; where the query language cannot write a name (its
// percent signs name a special folder), the run says so instead of searching another folder.
TEST_F(FscannerStatuses, FolderNamesThatLookLikeSyntaxAreThoseFolders) {
    const std::vector<std::string> names = {"[backup]", "[a,b]", "{}",   "100%",
                                            "a%20b%2F", "%x%y",  "a::b", "local::x"};
    tree({"work/backup/g.txt:1", "work/a/h.txt:1"});
    for (const std::string& name : names) {
        fs::create_directories(native("work/" + name));
        fstest::makeTree(native("work/" + name), {"f.txt:1"});
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fsprogram::Outcome included = query({"-q", name});
        EXPECT_EQ(included.exitCode, 0) << included.err;
        EXPECT_EQ(included.outLines(), paths({"work/" + name + "/f.txt"}));
        std::vector<std::string> others = {"work/backup/g.txt", "work/a/h.txt"};
        for (const std::string& other : names) {
            if (other != name) others.push_back("work/" + other + "/f.txt");
        }
        const fsprogram::Outcome excluded = query({"-q", "-x", name, "."});
        EXPECT_EQ(excluded.exitCode, 0) << excluded.err;
        EXPECT_EQ(excluded.sortedOut(), paths(others));
    }
    struct Refused {
        std::string name;
        std::vector<std::string> arguments;
    };
    const Refused refused[] = {
        {"%%", {"-q", "%%"}},
        {"%CS%", {"-q", "%CS%"}},
        {"%C%", {"-q", "-x", "%C%", "."}},
        {"%__%", {"-q", "--flat", "%__%"}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        fs::create_directories(native("work/" + r.name));
        const fsprogram::Outcome run = query(r.arguments);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.errLines(),
                  (Lines{"fscanner: " + r.name +
                             ": its percent signs would be read as a special folder (%NAME% in a "
                             "query path), so this path cannot be searched",
                         kHint}));
    }
}

}  // namespace

#endif  // !_WIN32
