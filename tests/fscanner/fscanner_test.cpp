// The fscanner program run as a separate process: help and version, usage errors, the drive
// table, the cache directory it chooses, and failures that stop it before a query, on a hermetic
// drive C: in a temporary folder.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;

using FscannerProgram = FscannerTest;

// Counts line ends, not lines: "a\nb" gives 1. A count of 2 therefore also proves that the second
// line of a message is terminated.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Help goes to standard output and leaves standard error empty. Texts are looked for anywhere in
// the output, so order and layout may change freely; the last entry is no option but the
// explanation of an exit status.
TEST_F(FscannerProgram, HelpNamesTheOptionsAndSucceeds) {
    const fsprogram::Outcome r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"PATH",           "--flat",
                               "-x,--exclude",   "--include-fs",
                               "--exclude-fs",   "-c,--criteria",
                               "--name",         "--max-age",
                               "--timeout",      "--cpu",
                               "--skip-refresh", "--case-sensitive",
                               "--checksums",    "--match-md5",
                               "--match-crc32",  "--match-q32",
                               "--cache-dir",    "--global-cache",
                               "--config",       "--format",
                               "--raw-paths",    "--repeat",
                               "--reset",        "--drives",
                               "--log",          "-v",
                               "-q,--quiet",     "--provider",
                               "--version",      "FSCANNER_DRIVES",
                               "-0,--print0",    "--count",
                               "--limit",        "--size",
                               "64 usage error"}) {
        // Streams the missing text, as the loop gives no other sign of which entry failed.
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(r.err, "");
}

TEST_F(FscannerProgram, VersionSucceeds) {
    const fsprogram::Outcome r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    // Finding the text at position 0 makes this a test of the beginning only; whatever follows the
    // program's name is left open.
    EXPECT_EQ(r.out.rfind("fscanner ", 0), 0u) << r.out;
}

// Bad arguments must be refused before a cache is made. The rows go through query(), which puts a
// valid --cache-dir in front, so the place where a cache would appear is known and can be checked
// after each run.
TEST_F(FscannerProgram, UsageErrorsExit64WithoutTouchingTheCache) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // empty: the argument parser's own text
    };
    // Values sit just past the limits: 4294967296 is 2^32, one more than 32 unsigned bits hold,
    // and nine hexadecimal digits are one too many for a checksum of eight, with or without 0x. A
    // lone --cache-dir follows the complete one from query(), so it is the second that lacks its
    // value. Messages may stop midway, because only the beginning is compared.
    const Case cases[] = {
        {{"--no-such-option"}, ""},
        {{"--cache-dir"}, ""},  // value missing
        {{"--format", "xml"}, ""},
        {{"--repeat", "0"}, ""},
        {{"--max-age", "-1"}, ""},
        {{"--timeout", "soon"}, ""},
        {{"--timeout", "4294967296"}, ""},
        {{"--cpu", "1:2:3"}, ""},
        {{"--cpu", "1:2:3:x"}, ""},
        {{"--match-md5", "0123"}, "fscanner: --match-md5 '0123': expected 32 hexadecimal digits"},
        {{"--match-md5", "g" + std::string(31, '0')}, "fscanner: --match-md5 'g"},
        // One digit short or over, or twice the length: never cut or padded to a digest.
        {{"--match-md5", std::string(31, 'a')},
         "fscanner: --match-md5 '" + std::string(31, 'a') + "': expected 32 hexadecimal digits"},
        {{"--match-md5", std::string(33, 'a')},
         "fscanner: --match-md5 '" + std::string(33, 'a') + "': expected 32 hexadecimal digits"},
        {{"--match-md5", std::string(64, '0')},
         "fscanner: --match-md5 '" + std::string(64, '0') + "': expected 32 hexadecimal digits"},
        {{"--match-md5", "0x" + std::string(32, '0')}, "fscanner: --match-md5 '0x"},
        {{"--match-md5", std::string(32, '0') + "g"}, "fscanner: --match-md5 '"},
        {{"--match-md5", ""}, "fscanner: --match-md5 '': expected 32 hexadecimal digits"},
        {{"--match-crc32", "123456789"},
         "fscanner: --match-crc32 '123456789': expected 1 to 8 hexadecimal digits"},
        {{"--match-q32", "0x"}, "fscanner: --match-q32 '0x': expected 1 to 8"},
        {{"--match-crc32", "0x123456789"},
         "fscanner: --match-crc32 '0x123456789': expected 1 to 8 hexadecimal digits"},
        {{"--match-crc32", ""}, "fscanner: --match-crc32 '': expected 1 to 8"},
        {{"--match-crc32", "12345678g"}, "fscanner: --match-crc32 '12345678g'"},
        {{"--match-q32", "123456789"}, "fscanner: --match-q32 '123456789': expected 1 to 8"},
        {{"--name", "a\"b"}, "fscanner: --name 'a\"b': a pattern must not be empty or hold"},
        {{"--name", "a}"}, "fscanner: --name 'a}'"},
        {{"--name", ""}, "fscanner: --name '':"},
        {{"/"}, "fscanner: the path / lies on no drive (--drives lists them)"},
        {{"-x", "/"}, "fscanner: the path / lies on no drive"},
        {{"--flat", ""}, "fscanner: an empty path names nothing"},
        {{"--log", "/no/such/folder/log.txt"},
         "fscanner: cannot open the log file /no/such/folder/log.txt"},
    };
    for (const Case& c : cases) {
        // Labels the row with its option and value; the size check is needed because some rows
        // hold a single argument.
        SCOPED_TRACE(c.arguments.front() + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        const fsprogram::Outcome r = query(c.arguments);
        EXPECT_EQ(r.exitCode, 64) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
        // The line that names the fault, then the hint.
        EXPECT_EQ(lineCount(r.err), 2) << r.err;
        EXPECT_EQ(r.errLines().back(), "Try 'fscanner --help'.") << r.err;
        // Rows without a message still had to pass the checks on status, line count and hint
        // above.
        if (!c.message.empty()) {
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        }
        // This file is what a working cache leaves behind, as the cache tests below expect it
        // after a good run. All rows share one cache folder, so a file made by one row would fail
        // the later ones too.
        EXPECT_FALSE(fs::exists(userCache() + "/fsc_dir.dat"));
    }
}

// Adds a second drive to the fixture's table by way of the environment. An entry reads
// drive=folder|type|file system, and each becomes one line with tabs between its fields, the type
// printed as a number: "remote" comes out as 4.
TEST_F(FscannerProgram, DrivesPrintsTheDriveTable) {
    fs::create_directory(drive.native("share"));
    const std::string table =
        drive.table() + ";D:=" + drive.native("share").string() + "|remote|nfs4";
    const fsprogram::Outcome r = run({"--drives"}, {"FSCANNER_DRIVES=" + table});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "C:\t" + drive.root().string() + "\t2\tNTFS\n" + "D:\t" +
                         drive.native("share").string() + "\t4\tnfs4\n");

    // A table that is set but empty is no error: the listing is simply empty and the status 0.
    const fsprogram::Outcome none = run({"--drives"}, {"FSCANNER_DRIVES="});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
}

// The cache directory the program works in, as -v reports it and as the cache files show: a
// per-user folder below the home, which the provider makes, or the home itself in global mode.
TEST_F(FscannerProgram, TheCacheLivesWhereTheConfigurationSays) {
    // user() returns an empty string when the name cannot be had; the expected folders would then
    // end in a bare "__", so the test stops here instead.
    ASSERT_FALSE(user().empty());
    fs::create_directory(drive.native("conf"));
    fs::create_directory(drive.native("empty"));
    // Each stream is a temporary that is closed at the end of its statement, so the file is
    // complete before the program reads it. This one gives the home in drive form, the next in
    // native form.
    std::ofstream(drive.native("conf/global.ini")) << "# one cache for all users\n"
                                                      "[fscanner.provider_remote_cache]\n"
                                                      "home = C:\\from_file\n"
                                                      "globalCache = true\n";
    std::ofstream(drive.native("conf/native.ini")) << "[fscanner.provider_remote_cache]\n"
                                                      "home = " +
                                                          native("native_home") + "\n";
    // A home key under a foreign section must have no effect; the check for not_ours at the end of
    // the loop depends on it.
    std::ofstream(drive.native("conf/other_section.ini")) << "[fscanner.other]\n"
                                                             "home = C:\\not_ours\n";
    const std::string conf = native("conf");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;      // below the drive's root
        bool global;               // a global home must exist already
        // Empty for most rows, which makes the check for it pass trivially and puts the cache line
        // at position 0.
        std::string warning = "";  // the line about the file before everything else
    };
    // Each row names a different home, so a cache left by one cannot satisfy another. The option
    // replaces only the file's home, not its other keys: with global.ini and --cache-dir c5 the
    // cache lies in c5 itself, without a user folder, because globalCache = true still holds. The
    // relative c3 ends up below work, the folder the program is started in.
    const Case cases[] = {
        {"per-user", {"--cache-dir", native("c1")}, "c1/__" + user(), false},
        {"trailing separator", {"--cache-dir", native("c2") + "/"}, "c2/__" + user(), false},
        {"relative to the current folder", {"--cache-dir", "c3"}, "work/c3/__" + user(), false},
        {"the drive's root", {"--cache-dir", drive.root().string()}, "__" + user(), false},
        {"global", {"--cache-dir", native("c4"), "--global-cache"}, "c4", true},
        {"from the file", {"--config", conf + "/global.ini"}, "from_file", true},
        {"a native home in the file",
         {"--config", conf + "/native.ini"},
         "native_home/__" + user(),
         false},
        {"option over the file",
         {"--config", conf + "/global.ini", "--cache-dir", native("c5")},
         "c5",
         true},
        {"other sections are not the provider's",
         {"--config", conf + "/other_section.ini", "--cache-dir", native("c6")},
         "c6/__" + user(),
         false,
         "fscanner: warning: " + conf + "/other_section.ini:1: unknown section [fscanner.other]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path expected = (drive.root() / c.expected).lexically_normal();
        // Global homes are made before the run; per-user rows leave theirs missing, so those runs
        // also show that the folder is created.
        if (c.global) fs::create_directories(expected);
        std::vector<std::string> arguments = c.arguments;
        // The scanned folder is empty, so nothing is printed as a result and standard output can
        // be required to be empty.
        arguments.insert(arguments.end(), {"-v", "--log", native("trace.log"), native("empty")});
        const fsprogram::Outcome r = run(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << r.err;
        // Searching backwards from the warning's length gives exactly that position only if the
        // cache line starts there, directly after the warning. Without a warning both are 0.
        EXPECT_EQ(
            r.err.rfind("fscanner: cache directory: " + expected.string() + "\n", c.warning.size()),
            c.warning.size())
            << r.err;
        EXPECT_TRUE(fs::exists(expected / "fsc_dir.dat"));
        EXPECT_FALSE(fs::exists(drive.native("not_ours")));
    }
}

// Uses run() and not query(), because a --cache-dir option would hide the default that is tested
// here.
TEST_F(FscannerProgram, DefaultCacheHomeIsTheUsersCacheFolder) {
    ASSERT_FALSE(user().empty());
    struct Case {
        const char* name;
        // Laid over the fixture's environment; a leading "-" removes a variable instead of setting
        // it.
        std::vector<std::string> environment;
        std::string home;  // below the drive's root
    };
    // The test makes none of these homes, so a default home is created along with its missing
    // parents, such as .cache below h2. That differs from --cache-dir, whose parent folder must
    // exist.
    const Case cases[] = {
        {"XDG_CACHE_HOME",
         {"HOME=" + native("h1"), "XDG_CACHE_HOME=" + native("xdg")},
         "xdg/fscanner"},
        {"HOME", {"HOME=" + native("h2"), "-XDG_CACHE_HOME"}, "h2/.cache/fscanner"},
        {"relative XDG_CACHE_HOME is ignored",
         {"HOME=" + native("h3"), "XDG_CACHE_HOME=relative"},
         "h3/.cache/fscanner"},
    };
    fs::create_directory(drive.native("empty"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fsprogram::Outcome r = run({"-q", native("empty")}, c.environment);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const fs::path expected = drive.root() / c.home / ("__" + user());
        EXPECT_TRUE(fs::exists(expected / "fsc_dir.dat"));
    }

    // With both variables removed there is no default left. This ends with status 1 and no usage
    // hint, and the text is compared in full.
    const fsprogram::Outcome homeless = run({native("empty")}, {"-HOME", "-XDG_CACHE_HOME"});
    EXPECT_EQ(homeless.exitCode, 1);
    EXPECT_EQ(homeless.err,
              "fscanner: neither XDG_CACHE_HOME nor HOME names a folder; name a cache folder with "
              "--cache-dir\n");
}

// Separates the two kinds of early failure: bad options and configuration files end with 64 and
// the hint, a provider that cannot be used ends with 1 and its message alone.
TEST_F(FscannerProgram, FailuresBeforeTheQuerySayWhyInOneLine) {
    fs::create_directory(drive.native("conf"));
    // The second line lacks the equals sign, which is why the row below expects ":2:" after the
    // file name.
    std::ofstream(drive.native("conf/broken.ini")) << "[fscanner.provider_remote_cache]\n"
                                                      "home C:\\x\n";
    // The folder that holds the sandbox is above the root of C:, the only drive in the table, so
    // no drive form exists for it.
    const std::string outside = drive.root().parent_path().string();
    // A library beside the program that can be loaded but exports no createProvider. It has to be
    // there, or the run would fail earlier with the message for a provider that cannot be loaded.
    const std::string notAProvider =
        (fs::path(FSC_FSCANNER_PROGRAM).parent_path() / "libVelLogWrapper.so").string();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;  // expected at the start of the line
    };
    // The provider rows give a cache folder whose parent exists, so that the run gets past the
    // cache checks to the loading of the library.
    const Case cases[] = {
        {"cache home on no drive",
         {"--cache-dir", outside},
         64,
         "fscanner: the cache folder " + outside + " lies on no drive"},
        {"configuration file missing",
         {"--config", native("conf/none.ini")},
         64,
         "fscanner: cannot read the configuration file"},
        {"configuration line without =",
         {"--config", native("conf/broken.ini")},
         64,
         "fscanner: " + native("conf/broken.ini") + ":2: expected"},
        {"provider library missing",
         {"--cache-dir", native("c"), "--provider", native("nothing.so")},
         1,
         "fscanner: cannot load the provider " + native("nothing.so")},
        {"a library that is no provider",
         {"--cache-dir", native("c"), "--provider", notAProvider},
         1,
         "fscanner: " + notAProvider + " is no provider: it exports no createProvider"},
        {"cache home whose parent is missing",
         {"--cache-dir", native("no/such/parent")},
         64,
         "fscanner: --cache-dir " + native("no/such/parent") +
             ": No such file or directory (nor does its parent folder " + native("no/such") +
             ", which must exist)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        // An existing folder as the path to scan, so the path cannot be the cause of the failure.
        arguments.push_back(native("work"));
        const fsprogram::Outcome r = run(arguments);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        // A usage error comes with the hint.
        EXPECT_EQ(lineCount(r.err), c.exitCode == 64 ? 2 : 1) << r.err;
        if (c.exitCode == 64) {
            EXPECT_EQ(r.errLines().back(), "Try 'fscanner --help'.");
        }
    }
}

}  // namespace

#endif  // !_WIN32
