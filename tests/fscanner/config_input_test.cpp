// fscanner's configuration input: only a regular configuration file of a sane size is read, and
// the scanned-directories trace folder comes from the environment as from the file, in drive
// form or as a native folder.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitUsage = 64;  // the exit status of a usage error

class FscannerConfigInput : public FscannerTest {
  protected:
    void SetUp() override { tree({"data/a.txt=a", "data/sub/b.txt=bb"}); }
    std::string scanTrace(const std::string& folder) const {
        return fsprogram::readFile(native(folder) + "/traceQUIL_scanned_dirs.log");
    }
};

TEST_F(FscannerConfigInput, OnlyARegularFileOfASaneSizeIsRead) {
    const std::string fifo = native("config.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = native("big.ini");
    {
        std::ofstream out(big);
        const std::string line = "# " + std::string(1000, 'x') + "\n";
        for (int i = 0; i < 1100; ++i) out << line;
    }
    std::ofstream(native("fine.ini")) << "[common]\ntrace_nested_folder_limit = 3\n";
    struct Case {
        std::string config;
        int exitCode;
        std::string message;  // the one line on standard error, if the run fails
    };
    const Case cases[] = {
        {"/dev/zero", kExitUsage,
         "fscanner: the configuration file /dev/zero is not a regular file"},
        {fifo, kExitUsage, "fscanner: the configuration file " + fifo + " is not a regular file"},
        {native("data"), kExitUsage,
         "fscanner: the configuration file " + native("data") + " is not a regular file"},
        {big, kExitUsage, "fscanner: the configuration file " + big + " is larger than 1 MiB"},
        {native("missing.ini"), kExitUsage,
         "fscanner: cannot read the configuration file " + native("missing.ini")},
        {native("fine.ini"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const auto started = std::chrono::steady_clock::now();
        const fsprogram::Outcome r = query({"-q", "--config", c.config, "C:\\data"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(r.err, c.message + "\nTry 'fscanner --help'.\n");
            EXPECT_EQ(r.out, "");
        }
        // Refused at once, not after reading a device or waiting for a writer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

TEST_F(FscannerConfigInput, TheEnvironmentNamesTheTraceFolderInEitherForm) {
    fstest::makeDirs(native("traces/native"));
    fstest::makeDirs(native("traces/drive"));
    fstest::makeDirs(native("traces/file"));
    struct Case {
        const char* what;
        std::string environment;  // FSCANNER_COMMON_TRACE_PATH
        std::string config;       // a configuration file's line, if any
        const char* folder;       // where the trace lands
    };
    const Case cases[] = {
        {"a native folder", native("traces/native"), "", "traces/native"},
        {"a drive-form folder", "C:\\traces\\drive", "", "traces/drive"},
        {"the file's key wins", native("traces/native"), "common_trace_path = C:\\traces\\file",
         "traces/file"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh cache each time, so that every run scans.
        std::vector<std::string> arguments = {"-q", "--cache-dir",
                                              native("cache_" + std::to_string(++serial))};
        if (!c.config.empty()) {
            std::ofstream(native("trace.ini")) << c.config << "\n";
            arguments.insert(arguments.end(), {"--config", native("trace.ini")});
        }
        arguments.push_back("C:\\data");
        for (const char* folder : {"traces/native", "traces/drive", "traces/file"}) {
            std::error_code ec;
            fs::remove(native(folder) + "/traceQUIL_scanned_dirs.log", ec);
        }
        const fsprogram::Outcome r =
            run(arguments, {"FSCANNER_COMMON_TRACE_PATH=" + c.environment});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(scanTrace(c.folder).find("'C:\\data\\*'"), std::string::npos);
    }

    // A native folder on no drive cannot be named inside the system.
    fstest::TempDir outside;
    const fsprogram::Outcome r =
        query({"-q", "C:\\data"}, {"FSCANNER_COMMON_TRACE_PATH=" + outside.path()});
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_EQ(r.err.rfind("fscanner: FSCANNER_COMMON_TRACE_PATH: ", 0), 0u) << r.err;
}

}  // namespace
#endif  // !_WIN32
