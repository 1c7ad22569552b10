// The fscanner program run as a separate process: its options, its exit codes and the cache
// directory it reports, on a hermetic drive C: in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drive_sandbox.h"
#include "os.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string currentUser() {
    wchar_t name[256] = {0};
    uint32_t size = 256;
    if (!os::getUserName(name, &size)) return std::string();
    return os::nameToNative(name);
}

class FscannerProgram : public ::testing::Test {
  protected:
    // environment: "NAME=value" assignments, or "-NAME" to remove a variable; directory: the
    // current folder of the program (empty: the test's own).
    Outcome run(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {},
                const std::string& directory = "") {
        std::string command;
        if (!directory.empty()) command = "cd " + quoted(directory) + " && ";
        // env takes its removals before its assignments.
        std::string removals = " -u FSCANNER_TRACE_LEVEL";
        std::string assignments = " FSCANNER_DRIVES=" + quoted(drive.table());
        for (const std::string& item : environment) {
            if (!item.empty() && item[0] == '-') {
                removals += " -u " + quoted(item.substr(1));
            } else {
                assignments += " " + quoted(item);
            }
        }
        command += "env" + removals + assignments;
        command += " " + quoted(FSC_FSCANNER_PROGRAM);
        for (const std::string& argument : arguments) command += " " + quoted(argument);
        const std::filesystem::path errFile = drive.native("stderr.txt");
        command += " 2>" + quoted(errFile.string());

        Outcome result;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            result.out.append(buffer, got);
        const int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = readAll(errFile);
        std::filesystem::remove(errFile);
        return result;
    }

    void writeFile(const std::string& relative, const std::string& text) {
        std::ofstream(drive.native(relative), std::ios::binary) << text;
    }

    static int lineCount(const std::string& text) {
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    DriveSandbox drive;
    std::string user = currentUser();
};

TEST_F(FscannerProgram, HelpNamesTheOptionsAndSucceeds) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option :
         {"--cache-dir", "--global-cache", "--config", "--drives", "--provider", "--version"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(r.err, "");
}

TEST_F(FscannerProgram, VersionSucceeds) {
    const Outcome r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("fscanner ", 0), 0u) << r.out;
}

TEST_F(FscannerProgram, UsageErrorsExit64) {
    const std::vector<std::string> cases[] = {
        {"--no-such-option"},
        {"--cache-dir"},  // value missing
        {"stray-argument"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        const Outcome r = run(arguments);
        EXPECT_EQ(r.exitCode, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

TEST_F(FscannerProgram, DrivesPrintsTheDriveTable) {
    std::filesystem::create_directory(drive.native("share"));
    const std::string table =
        drive.table() + ";D:=" + drive.native("share").string() + "|remote|nfs4";
    const Outcome r = run({"--drives"}, {"FSCANNER_DRIVES=" + table});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "C:\t" + drive.root().string() + "\t2\tNTFS\n" + "D:\t" +
                         drive.native("share").string() + "\t4\tnfs4\n");
}

// The cache directory the program reports, and whether the provider made it: a per-user folder
// is made by the provider, a global cache home is not.
TEST_F(FscannerProgram, ReportsTheCacheDirectoryItChose) {
    ASSERT_FALSE(user.empty());
    std::filesystem::create_directory(drive.native("conf"));
    std::filesystem::create_directory(drive.native("work"));
    writeFile("conf/global.ini",
              "# one cache for all users\n"
              "[fscanner.provider_remote_cache]\n"
              "home = C:\\from_file\n"
              "globalCache = true\n");
    writeFile("conf/other_section.ini",
              "[fscanner.other]\n"
              "home = C:\\not_ours\n");
    const std::string conf = drive.native("conf").string();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;  // below the drive's root
        bool made;
    };
    const Case cases[] = {
        {"per-user", {"--cache-dir", drive.native("c1").string()}, "c1/__" + user, true},
        {"trailing separator",
         {"--cache-dir", drive.native("c2").string() + "/"},
         "c2/__" + user,
         true},
        {"relative to the current folder", {"--cache-dir", "c3"}, "work/c3/__" + user, true},
        {"the drive's root", {"--cache-dir", drive.root().string()}, "__" + user, true},
        {"global", {"--cache-dir", drive.native("c4").string(), "--global-cache"}, "c4", false},
        {"from the file", {"--config", conf + "/global.ini"}, "from_file", false},
        {"option over the file",
         {"--config", conf + "/global.ini", "--cache-dir", drive.native("c5").string()},
         "c5",
         false},
        {"other sections are not the provider's",
         {"--config", conf + "/other_section.ini", "--cache-dir", drive.native("c6").string()},
         "c6/__" + user,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.arguments, {}, drive.native("work").string());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::filesystem::path expected = (drive.root() / c.expected).lexically_normal();
        EXPECT_EQ(r.out, "cache directory: " + expected.string() + "\n");
        EXPECT_EQ(std::filesystem::is_directory(expected), c.made);
        EXPECT_FALSE(std::filesystem::exists(drive.native("not_ours")));
    }
}

TEST_F(FscannerProgram, DefaultCacheHomeIsTheUsersCacheFolder) {
    ASSERT_FALSE(user.empty());
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::string home;  // below the drive's root
    };
    const Case cases[] = {
        {"XDG_CACHE_HOME",
         {"HOME=" + drive.native("h1").string(), "XDG_CACHE_HOME=" + drive.native("xdg").string()},
         "xdg/fscanner"},
        {"HOME", {"HOME=" + drive.native("h2").string(), "-XDG_CACHE_HOME"}, "h2/.cache/fscanner"},
        {"relative XDG_CACHE_HOME is ignored",
         {"HOME=" + drive.native("h3").string(), "XDG_CACHE_HOME=relative"},
         "h3/.cache/fscanner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run({}, c.environment);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::filesystem::path expected = drive.root() / c.home / ("__" + user);
        EXPECT_EQ(r.out, "cache directory: " + expected.string() + "\n");
        EXPECT_TRUE(std::filesystem::is_directory(expected));
    }
}

TEST_F(FscannerProgram, FailuresSayWhyInOneLine) {
    std::filesystem::create_directory(drive.native("conf"));
    writeFile("conf/broken.ini", "[fscanner.provider_remote_cache]\nhome C:\\x\n");
    const std::string outside = drive.root().parent_path().string();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;  // expected at the start of the line
    };
    const Case cases[] = {
        {"cache home on no drive",
         {"--cache-dir", outside},
         64,
         "fscanner: the cache folder " + outside + " lies on no drive"},
        {"configuration file missing",
         {"--config", drive.native("conf/none.ini").string()},
         64,
         "fscanner: cannot read the configuration file"},
        {"configuration line without =",
         {"--config", drive.native("conf/broken.ini").string()},
         64,
         "fscanner: " + drive.native("conf/broken.ini").string() + ":2: expected"},
        {"provider library missing",
         {"--cache-dir", drive.native("c").string(), "--provider",
          drive.native("nothing.so").string()},
         1,
         "fscanner: cannot load the provider " + drive.native("nothing.so").string()},
        {"per-user folder cannot be made",
         {"--cache-dir", drive.native("no/such/parent").string()},
         1,
         "fscanner: the provider could not be created (last trace: ::common - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "") << "nothing is reported as chosen";
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
    }
}

}  // namespace
