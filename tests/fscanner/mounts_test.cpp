// fscanner on a drive with file systems mounted below its root: the walk of the drive stops at
// each mount point, as find -xdev does, and a mounted file system that is a drive of its own is
// searched when the query names that drive. The mounts are real (a RAM file system and a process
// file system mounted by the test), so the tests need the administrator and skip otherwise.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// A file system mounted on a folder for the life of the object.
class Mount {
  public:
    Mount(const std::string& type, const std::string& target) : target_(target) {
        fstest::makeDirs(target);
        mounted_ = ::mount(type.c_str(), target.c_str(), type.c_str(), 0, nullptr) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~Mount() {
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::string target_;
    bool mounted_ = false;
    std::string error_;
};

class FscannerMounts : public FscannerTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs the administrator";
        tree({"top.txt", "folder/inside.txt"});
        ram_ = std::make_unique<Mount>("tmpfs", native("ram"));
        proc_ = std::make_unique<Mount>("proc", native("pseudo"));
        if (!ram_->mounted() || !proc_->mounted()) {
            GTEST_SKIP() << "cannot mount here: " << ram_->error() << proc_->error();
        }
        tree({"ram/in_ram.txt", "ram/deeper/deep.txt"});
    }

    // The sorted drive-form answer; `drives` replaces the sandbox's table when not empty.
    Lines answer(std::vector<std::string> arguments, const std::string& drives = "") {
        arguments.insert(arguments.begin(), {"--cache-dir", cacheHome(), "-q", "--raw-paths"});
        std::vector<std::string> environment;
        if (!drives.empty()) environment.push_back("FSCANNER_DRIVES=" + drives);
        const fsprogram::Outcome outcome = run(arguments, environment);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        // The cache lives on C: too; its own files are no matter here.
        Lines files;
        for (const std::string& line : outcome.sortedOut()) {
            if (line.rfind(cacheDrivePath() + "\\", 0) != 0) files.push_back(line);
        }
        return files;
    }

    std::unique_ptr<Mount> ram_;
    std::unique_ptr<Mount> proc_;
};

TEST_F(FscannerMounts, TheWalkOfADriveStopsAtEveryMountPoint) {
    // Only C:, the sandbox: neither mount is a drive.
    const Lines own = {"C:\\folder\\inside.txt", "C:\\top.txt"};
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Lines expected;
    };
    const Case cases[] = {
        {"the drive's root", {"C:\\"}, own},
        {"the drive's root as a native path", {drive.root().string()}, own},
        {"a folder beyond a mount point", {"C:\\ram\\deeper"}, {}},
        {"a folder of the process file system", {"C:\\pseudo\\self"}, {}},
        {"a mount point itself", {"C:\\ram"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.arguments), c.expected);
    }
}

TEST_F(FscannerMounts, ANativeFolderOnAMountThatIsNoDriveIsNamedInAWarning) {
    const std::string beyond = native("pseudo/1");
    const fsprogram::Outcome outcome =
        run({"--cache-dir", cacheHome(), "--raw-paths", beyond, native("folder")});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.sortedOut(), Lines{"C:\\folder\\inside.txt"});
    EXPECT_NE(
        outcome.err.find("warning: " + beyond +
                         " lies on a file system mounted inside its drive that is no drive of "
                         "its own (--drives lists them); it is not searched"),
        std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.err.find(native("folder") + " lies"), std::string::npos) << outcome.err;
}

TEST_F(FscannerMounts, AMountThatIsADriveIsSearchedThroughThatDrive) {
    const std::string drives =
        drive.table() + ";" + fstest::driveTableEntry(L'D', native("ram"), "ramdisk", "tmpfs");
    const Lines ram = {"D:\\deeper\\deep.txt", "D:\\in_ram.txt"};
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Lines expected;
    };
    const Case cases[] = {
        {"its letter", {"$other::D:\\"}, ram},
        {"its native path", {native("ram")}, ram},
        {"a folder of it by native path", {native("ram/deeper")}, {"D:\\deeper\\deep.txt"}},
        {"the media selector",
         {"$all::?:\\"},
         {"C:\\folder\\inside.txt", "C:\\top.txt", "D:\\deeper\\deep.txt", "D:\\in_ram.txt"}},
        {"the drive holding its mount point", {"C:\\"}, {"C:\\folder\\inside.txt", "C:\\top.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.arguments, drives), c.expected);
    }
}

}  // namespace
#endif  // !_WIN32
