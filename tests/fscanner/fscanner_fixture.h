// A hermetic machine for running fscanner: drive C: is a fresh temporary folder (FSCANNER_DRIVES),
// HOME points into it, the trace level comes from nowhere but the command line, the program
// starts in C:\work, and query() keeps its cache in C:\cache_<sandbox>.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "drive_sandbox.h"
#include "fs_fixtures.h"
#include "os.h"
#include "program.h"

class FscannerTest : public ::testing::Test {
  protected:
    FscannerTest()
        : program_(FSC_FSCANNER_PROGRAM, environment(), scratch.path()),
          shell_("/bin/sh", environment(), scratch.path()) {
        fstest::makeDirs(drive.native("work").string());
        fstest::makeDirs(drive.native("home").string());
    }

    // The program in C:\work (or `directory`).
    fsprogram::Outcome run(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment = {},
                           const std::string& directory = "") {
        return program_.run(arguments, environment,
                            directory.empty() ? drive.native("work").string() : directory);
    }
    // The program in C:\work with its standard output and error as the shell redirection
    // `redirection` makes them (such as ">file 2>&1"); out holds nothing then.
    fsprogram::Outcome runRedirected(const std::string& redirection,
                                     const std::vector<std::string>& arguments) {
        std::vector<std::string> shellArguments = {"-c", "exec \"$0\" \"$@\" " + redirection,
                                                   FSC_FSCANNER_PROGRAM};
        shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
        return shell_.run(shellArguments, {}, drive.native("work").string());
    }
    // A query with its cache home in C:\cache.
    fsprogram::Outcome query(std::vector<std::string> arguments,
                             const std::vector<std::string>& environment = {}) {
        arguments.insert(arguments.begin(), {"--cache-dir", cacheHome()});
        return run(arguments, environment);
    }
    fsprogram::Running start(std::vector<std::string> arguments, int terminalColumns = 0) {
        arguments.insert(arguments.begin(), {"--cache-dir", cacheHome()});
        return startProgram(arguments, terminalColumns);
    }
    // Started in C:\work with exactly these arguments.
    fsprogram::Running startProgram(const std::vector<std::string>& arguments,
                                    int terminalColumns = 0) {
        return program_.start(arguments, {}, drive.native("work").string(), terminalColumns);
    }
    // The program in C:\work as another account (uid and gid `user`).
    fsprogram::Outcome runAs(int user, const std::vector<std::string>& arguments) {
        return program_.start(arguments, {}, drive.native("work").string(), 0, user).finish();
    }

    // The cache home of query(). The cache's access mutex is machine-wide and named after the
    // drive-form path, so tests that run at the same time on machines of their own must not share
    // that path: the name carries the sandbox's.
    std::string cacheName() const { return "cache_" + drive.root().filename().string(); }
    std::string cacheHome() const { return native(cacheName()); }
    std::string cacheDrivePath() const { return "C:\\" + cacheName(); }
    // The per-user cache directory of the account running the tests.
    std::string userCache() const { return cacheHome() + "/__" + user(); }
    std::string native(const std::string& relative) const {
        return drive.native(relative).string();
    }
    void tree(std::initializer_list<std::string> entries) {
        fstest::makeTree(drive.root().string(), entries);
    }

    // In sanitizer builds the leak checker of the program walks the thread-local blocks of the
    // provider it loaded; the sanitizer runtime of this compiler misreads the C library's records
    // of them now and then and stops the program with a fatal error. Not tracking those blocks
    // (they are no heap memory of ours) keeps leak checking on and the runs steady.
    static std::string sanitizerOptions() {
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string value = options != nullptr ? options : "";
        if (!value.empty()) value += ":";
        return "ASAN_OPTIONS=" + value + "intercept_tls_get_addr=0";
    }

    static std::string user() {
        wchar_t name[256] = {0};
        uint32_t size = 256;
        if (!os::getUserName(name, &size)) return std::string();
        return os::nameToNative(name);
    }

    // Native paths below C:\ for relative ones, sorted, as the text format prints them.
    std::vector<std::string> paths(std::vector<std::string> relative) const {
        for (std::string& r : relative) r = native(r);
        std::sort(relative.begin(), relative.end());
        return relative;
    }

    fstest::TempDir scratch;  // standard error files, outside every drive
    DriveSandbox drive;

  private:
    std::vector<std::string> environment() const {
        return {"FSCANNER_DRIVES=" + drive.table(), "-FSCANNER_TRACE_LEVEL",
                "HOME=" + drive.native("home").string(), "-XDG_CACHE_HOME", "-XDG_CONFIG_HOME",
                "-COLUMNS", "-FSCANNER_COMMON_TRACE_PATH", "-FSCANNER_TRACE_NESTED_FOLDER_LIMIT",
                // No locale named: the program chooses UTF-8 itself.
                "-LC_ALL", "-LC_CTYPE", "-LANG", sanitizerOptions()};
    }

    fsprogram::Program program_;
    fsprogram::Program shell_;
};
