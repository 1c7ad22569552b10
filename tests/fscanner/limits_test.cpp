// fscanner at the limits of the cache: a cache folder that fills up (a small file system of its
// own, or a file-size limit) fails the query with the system's reason instead of answering short,
// and the next run on free space answers exactly what is on disk; paths too long for the cache's
// buffers are named with the limit, and the other paths are still answered.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Drive C: is the sandbox: a folder below it of `driveChars` characters in drive form (C:\...),
// as a relative native path of components of at most 100 characters.
std::string folderOfLength(const std::string& stem, size_t driveChars) {
    std::string relative = stem;
    size_t length = 3 + stem.size();  // "C:\" and the stem
    char letter = 'a';
    while (length < driveChars) {
        const size_t part = std::min<size_t>(100, driveChars - length - 1);
        relative += "/" + std::string(part, letter++);
        length += 1 + part;
    }
    return relative;
}

class FscannerLimits : public FscannerTest {
  protected:
    // Many files with long names: far more records than 2 MiB of tables hold, with or without
    // their indexes.
    void SetUp() override {
        for (int d = 0; d < 16; ++d) {
            const std::string folder = native("data/folder" + std::to_string(d));
            fstest::makeDirs(folder);
            for (int f = 0; f < 1000; ++f) {
                fstest::writeFile(folder + "/" + std::string(140, 'n') + std::to_string(f), "");
            }
        }
        fstest::makeDirs(cacheHome());
    }

    // What a walk of the disk finds below C:\data: the native paths of its files, sorted.
    Lines walkedFiles() const {
        Lines out;
        for (const auto& entry : fs::recursive_directory_iterator(native("data"))) {
            if (entry.is_regular_file()) out.push_back(entry.path().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The first run, in a child process that `limit` sets up (a small file system or a file-size
    // limit), fails with the system's `reason` and answers nothing, as often as it is repeated
    // there; the next run on free space answers exactly what is on disk, and the one after it
    // from the cache.
    void expectFailureThenExactAnswer(const std::function<int()>& limit, const std::string& reason,
                                      int repeatedRuns) {
        const int code = fstest::runInChild([&]() -> int {
            const int setUp = limit();
            if (setUp != 0) return setUp;
            for (int run = 1; run <= repeatedRuns; ++run) {
                SCOPED_TRACE("run " + std::to_string(run) + " with the limit");
                const fsprogram::Outcome r = query({"C:\\data"});
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.out, "") << "no answer from a tree that was not stored";
                const Lines err = r.errLines();
                EXPECT_EQ(err.size(), 2u) << r.err;
                if (err.size() == 2) {
                    const std::string summary =
                        "; 0 roots rebuilt, 0 read from the cache, 1 walked but not stored in the "
                        "cache";
                    EXPECT_EQ(err[0].rfind("fscanner: 0 files in ", 0), 0u) << err[0];
                    EXPECT_NE(err[0].find(summary), std::string::npos) << err[0];
                    EXPECT_EQ(err[1], "fscanner: the query failed: cannot write the cache in " +
                                          userCache() + ": " + reason);
                }
                EXPECT_TRUE(fs::exists(userCache() + "/fsc_dir.cuflag"))
                    << "whoever opens the cache next builds it anew";
            }
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (code == 77) GTEST_SKIP() << "the limit cannot be set up here";
        ASSERT_EQ(code, 0);

        const Lines expected = walkedFiles();
        ASSERT_EQ(expected.size(), 16000u);
        const fsprogram::Outcome rebuilt = query({"C:\\data"});
        EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
        EXPECT_EQ(rebuilt.sortedOut(), expected);
        EXPECT_NE(rebuilt.err.find("; 1 root rebuilt, 0 read from the cache\n"), std::string::npos)
            << rebuilt.err;
        const fsprogram::Outcome cached = query({"C:\\data"});
        EXPECT_EQ(cached.exitCode, 0) << cached.err;
        EXPECT_EQ(cached.sortedOut(), expected);
        EXPECT_NE(cached.err.find("; 0 roots rebuilt, 1 read from the cache\n"), std::string::npos)
            << cached.err;
    }
};

// The cache home on a file system of 2 MiB of its own, in a mount name space of the child's, so
// that nothing of it is seen outside. Afterwards the same folder, now on the sandbox's disk, has
// room.
TEST_F(FscannerLimits, AFullDiskFailsTheQueryAndTheNextRunOnFreeSpaceIsExact) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs the administrator";
    const std::string home = cacheHome();
    expectFailureThenExactAnswer(
        [&]() -> int {
            if (::unshare(CLONE_NEWNS) != 0) return 77;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
            if (::mount("fsctest", home.c_str(), "tmpfs", 0, "size=2m") != 0) return 77;
            return 0;
        },
        "No space left on device", 2);
}

// The program may not grow any file past 1 MiB (SIGXFSZ ignored, so that the growth fails
// instead of ending it); both are inherited by the program the child starts.
TEST_F(FscannerLimits, AFileSizeLimitFailsTheQueryAndTheNextRunIsExact) {
    expectFailureThenExactAnswer(
        []() -> int {
            if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return 77;
            const struct rlimit limit = {1024 * 1024, 1024 * 1024};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 77;
        },
        "File too large", 1);
}

using FscannerPathLimits = FscannerTest;

// A folder of 257 characters in drive form is walked; one of 258 would be answered with no file
// at all, so it is named with the limit and left out, and every other path is still answered.
TEST_F(FscannerPathLimits, PathsTooLongForTheCacheAreNamedAndTheOthersAnswered) {
    const std::string fits = folderOfLength("fits", 257);
    const std::string over = folderOfLength("over", 258);
    const std::string far = folderOfLength("far", 600);
    tree({fits + "/f.txt", over + "/f.txt", "data/a.txt", "data/sub/b.txt"});
    auto tooLong = [](const std::string& path, size_t chars) {
        return "fscanner: the path " + path + " is too long for the cache: its drive form has " +
               std::to_string(chars) + " characters, at most 257 fit";
    };
    std::string overDrive = "C:\\" + over;
    std::replace(overDrive.begin(), overDrive.end(), '/', '\\');

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Lines answered;  // relative to C:\, as paths() takes them
        Lines errors;    // standard error (-q: no summary, no warnings)
        int exitCode;
    };
    const Case cases[] = {
        {"a folder at the limit", {native(fits)}, {fits + "/f.txt"}, {}, 0},
        {"a native path one past it, beside one that fits",
         {native(over), "C:\\data"},
         {"data/a.txt", "data/sub/b.txt"},
         {tooLong(native(over), 258)},
         1},
        {"a drive path of the query language", {overDrive}, {}, {tooLong(overDrive, 258)}, 1},
        {"a path that is not there and far too long",
         {native(far), native(fits)},
         {fits + "/f.txt"},
         {tooLong(native(far), 600)},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const fsprogram::Outcome r = query(arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.errLines(), c.errors);
        EXPECT_EQ(r.sortedOut(), paths(c.answered));
    }
}

// Inside a walk, a folder past the limit cannot be recorded with what it holds: it is named in a
// warning of the run that walks it, and the rest of the tree is answered.
TEST_F(FscannerPathLimits, FoldersTooLongInsideAWalkAreNamed) {
    const std::string fits = folderOfLength("data/fits", 257);
    const std::string over = folderOfLength("data/over", 258);
    const std::string far = folderOfLength("data/far", 300);
    tree({"data/top.txt", fits + "/f.txt", over + "/f.txt", far + "/f.txt"});
    auto warning = [this](const std::string& folder, size_t chars) {
        return "fscanner: warning: " + native(folder) + " (" + std::to_string(chars) +
               " characters, at most 257) is too long for the cache; what it holds is left out";
    };

    const fsprogram::Outcome walked = query({"C:\\data"});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    EXPECT_EQ(walked.sortedOut(), paths({"data/top.txt", fits + "/f.txt"}));
    Lines warnings;
    for (const std::string& line : walked.errLines()) {
        if (line.rfind("fscanner: warning: ", 0) == 0) warnings.push_back(line);
    }
    std::sort(warnings.begin(), warnings.end());
    Lines expected = {warning(over, 258), warning(far, 300)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected) << walked.err;

    // A run from the cache walks nothing and has nothing to name.
    const fsprogram::Outcome cached = query({"C:\\data"});
    EXPECT_EQ(cached.exitCode, 0);
    EXPECT_EQ(cached.sortedOut(), walked.sortedOut());
    EXPECT_EQ(cached.err.find("warning"), std::string::npos) << cached.err;
}

// A current folder deeper than the system's own path limit: made, entered and removed one
// component at a time through descriptors.
class DeepFolder {
  public:
    DeepFolder(const std::string& base, int levels) : name_(100, 'd') {
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, name_.c_str(), 0700);
            const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            ++made_;
        }
        deepest_ = fd;
        path_ = base;
        for (int i = 0; i < made_; ++i) path_ += "/" + name_;
    }
    ~DeepFolder() {
        if (deepest_ >= 0) ::close(deepest_);
        // Bottom up: each folder is removed from its parent, reached from the base down.
        for (int depth = made_; depth > 0; --depth) {
            int fd = ::open(base().c_str(), O_RDONLY | O_DIRECTORY);
            for (int i = 0; i < depth - 1 && fd >= 0; ++i) {
                const int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
                ::close(fd);
                fd = next;
            }
            if (fd < 0) return;
            ::unlinkat(fd, name_.c_str(), AT_REMOVEDIR);
            ::close(fd);
        }
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    int descriptor() const { return deepest_; }
    const std::string& path() const { return path_; }

  private:
    std::string base() const { return path_.substr(0, path_.size() - made_ * (name_.size() + 1)); }

    std::string name_;
    std::string path_;
    int made_ = 0;
    int deepest_ = -1;
};

TEST_F(FscannerPathLimits, ACurrentFolderDeeperThanThePathLimitIsNamedAsTooLong) {
    fstest::makeDirs(native("deep"));
    const DeepFolder deep(native("deep"), PATH_MAX / 100 + 2);
    ASSERT_GE(deep.descriptor(), 0);
    ASSERT_GT(deep.path().size(), static_cast<size_t>(PATH_MAX));
    const size_t driveChars = deep.path().size() - drive.root().string().size() + 2;

    const int code = fstest::runInChild([&]() -> int {
        // Entered by descriptor: its path is too long for chdir.
        if (::fchdir(deep.descriptor()) != 0) return 77;
        const fsprogram::Outcome r = run({"--cache-dir", cacheHome()}, {}, ".");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.errLines(), Lines{"fscanner: the current folder " + deep.path() +
                                      " is too long for the cache: its drive form has " +
                                      std::to_string(driveChars) + " characters, at most 257 fit"});
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    ASSERT_NE(code, 77) << "the deep folder cannot be entered";
    EXPECT_EQ(code, 0);
}

}  // namespace

#endif  // !_WIN32
