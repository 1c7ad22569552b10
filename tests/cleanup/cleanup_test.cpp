// Discarding a cache directory: the recursive removal on real trees of a hermetic drive C: (what
// goes, what stays, links that are never followed, drive roots that are never removed, paths that
// do not fit), and the administrator test as the administrator and as an ordinary account.
#if !defined(_WIN32)  // symbolic links, FIFOs and accounts given up by fork are POSIX's
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/cachediscard.h"
#include "drive_sandbox.h"
#include "fs_fixtures.h"
#include "os.h"
#include "trace_capture.h"

namespace fs = std::filesystem;

namespace {

class DeleteDirectoryRecursive : public ::testing::Test {
  protected:
    // What is left below the drive's root, as sorted relative paths ("a/", "a/b.txt").
    std::vector<std::string> leftOver() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(drive.root(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::string relative = fs::relative(it->path(), drive.root()).string();
            if (it->is_directory(ec) && !it->is_symlink(ec)) relative += "/";
            out.push_back(relative);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    DriveSandbox drive;
    fstest::TempDir outside;  // a folder on no drive of the machine
};

TEST_F(DeleteDirectoryRecursive, RemovesATreeButLeavesNamesBeginningWithADot) {
    struct Case {
        const char* name;
        std::vector<std::string> tree;  // below C:\cache
        bool removed;
        std::vector<std::string> left;  // below C:\ afterwards
    };
    const Case cases[] = {
        {"files and folders",
         {"a.txt:10", "sub/b.txt=x", "sub/deeper/c.bin:5000", "empty/"},
         true,
         {}},
        {"an empty folder", {}, true, {}},
        {"a .profile file keeps its folders",
         {"top.txt", "home/.profile=PATH=x", "home/readme", "other/x"},
         false,
         {"cache/", "cache/home/", "cache/home/.profile"}},
        {"a folder whose name begins with a dot is not entered",
         {".config/settings=1", "plain"},
         false,
         {"cache/", "cache/.config/", "cache/.config/settings"}},
        {"pipes and other special files go as files", {"fifo|", "sub/fifo|"}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(drive.native("cache"));
        for (const std::string& line : c.tree) fstest::makeTree(drive.native("cache"), {line});

        EXPECT_EQ(deleteDirectoryRecursive("C:\\cache"), c.removed);
        EXPECT_EQ(leftOver(), c.left);
        fstest::removeTree(drive.native("cache"));
    }
}

TEST_F(DeleteDirectoryRecursive, NamesWithEveryMappedCharacterAreRemovedToo) {
    const std::string root = drive.native("cache");
    fstest::makeDirs(root + "/dir\\with:colon");
    for (const char* name :
         {"back\\slash", "co:lon", "st*ar", "qu?estion", "quo\"te", "le<ss", "gr>eater", "pi|pe",
          "bad\xff\xfe"
          "bytes",
          "dir\\with:colon/x*"}) {
        fstest::writeFile(root + "/" + name, "x");
    }
    fstest::makeDirs(root + "/\xc3\x28invalid/\xe2\x82");

    EXPECT_TRUE(deleteDirectoryRecursive("C:\\cache"));
    EXPECT_FALSE(fs::exists(root));
}

// Links, junctions and mount points are removed as links: what they lead to stays whole, whether
// they lead into the tree, out of it, out of every drive, or nowhere.
TEST_F(DeleteDirectoryRecursive, NeverFollowsALink) {
    fstest::makeTree(outside.path(),
                     {"keep/precious.txt=data", "keep/sub/more.txt:10", "lone.txt=file"});
    fstest::makeTree(drive.root().string(), {"elsewhere/kept.txt=also"});
    fstest::makeTree(
        drive.native("cache").string(),
        {"own/file", "to-outside->" + outside / "keep", "to-file->" + outside / "lone.txt",
         "to-drive->" + drive.native("elsewhere").string(), "to-nothing->missing", "to-inside->own",
         "sub/deeper/link->" + outside / "keep"});

    EXPECT_TRUE(deleteDirectoryRecursive("C:\\cache"));
    EXPECT_FALSE(fs::exists(drive.native("cache")));
    EXPECT_EQ(leftOver(), (std::vector<std::string>{"elsewhere/", "elsewhere/kept.txt"}));
    EXPECT_TRUE(fs::exists(outside / "keep/precious.txt"));
    EXPECT_TRUE(fs::exists(outside / "keep/sub/more.txt"));
    EXPECT_TRUE(fs::exists(outside / "lone.txt"));
}

TEST_F(DeleteDirectoryRecursive, APathThatIsALinkIsRemovedAsALink) {
    fstest::makeTree(outside.path(), {"target/inside.txt=x"});
    fstest::makeTree(drive.root().string(), {"cache->" + outside / "target"});

    EXPECT_TRUE(deleteDirectoryRecursive("C:\\cache"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive.native("cache"))));
    EXPECT_TRUE(fs::exists(outside / "target/inside.txt"));
}

TEST_F(DeleteDirectoryRecursive, NeverRemovesADriveRoot) {
    fstest::makeTree(drive.root().string(), {"system.ini=x", "folder/file"});
    const char* roots[] = {
        "C:\\", "C:", "c:", "C:\\\\", "C:/", "C:\\folder\\..", "C:\\.", "C:\\folder\\..\\."};
    for (const char* root : roots) {
        SCOPED_TRACE(root);
        TraceCapture trace;
        EXPECT_FALSE(deleteDirectoryRecursive(root));
        EXPECT_EQ(leftOver(), (std::vector<std::string>{"folder/", "folder/file", "system.ini"}));
        EXPECT_TRUE(trace.contains(std::string("::deleteDirectoryRecursive - '") + root +
                                   "' is a drive root, not removed"));
    }
    // The current directory in a root is a root too.
    const fs::path before = fs::current_path();
    fs::current_path(drive.root());
    EXPECT_FALSE(deleteDirectoryRecursive("."));
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(drive.native("system.ini")));
}

TEST_F(DeleteDirectoryRecursive, EntriesWhosePathDoesNotFitAreLeftInPlace) {
    // C:\cache\<name> holds 9 + name characters; 259 fit the buffer with its terminator.
    const std::string fits(250, 'f');     // 259 characters
    const std::string tooLong(251, 't');  // 260 characters
    fstest::makeTree(drive.root().string(), {"cache/" + fits, "cache/" + tooLong, "cache/short"});

    TraceCapture trace;
    EXPECT_FALSE(deleteDirectoryRecursive("C:\\cache"));
    EXPECT_EQ(leftOver(), (std::vector<std::string>{"cache/", "cache/" + tooLong}));
    EXPECT_EQ(trace
                  .startingWith("::deleteDirectoryRecursive - path of '" + tooLong +
                                "' in 'C:\\cache' is too long, left in place")
                  .size(),
              1u);

    // A directory whose own pattern does not fit is not enumerated; removing it fails unless it
    // is empty.
    const std::string deep = "cache/" + std::string(240, 'd') + "/" + std::string(9, 'e');
    fstest::makeTree(drive.root().string(), {deep + "/x"});
    EXPECT_FALSE(deleteDirectoryRecursive("C:\\cache"));
    EXPECT_TRUE(fs::exists(drive.native(deep + "/x")));
}

TEST_F(DeleteDirectoryRecursive, WhatIsNoDirectoryIsNotRemoved) {
    fstest::makeTree(drive.root().string(), {"file.txt=x"});
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"a file", "C:\\file.txt"},
        {"nothing there", "C:\\missing"},
        {"on no drive", "Q:\\cache"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(deleteDirectoryRecursive(c.path));
    }
    EXPECT_FALSE(deleteDirectoryRecursive(nullptr));
    EXPECT_TRUE(fs::exists(drive.native("file.txt")));
}

TEST_F(DeleteDirectoryRecursive, RelativePathsAndTrailingSeparators) {
    const fs::path before = fs::current_path();
    fstest::makeTree(drive.root().string(), {"work/cache/a", "other/b/c"});
    fs::current_path(drive.native("work"));
    EXPECT_TRUE(deleteDirectoryRecursive("cache"));
    EXPECT_TRUE(deleteDirectoryRecursive("C:\\other\\b\\"));
    fs::current_path(before);
    EXPECT_EQ(leftOver(), (std::vector<std::string>{"other/", "work/"}));
}

// ---- administrator test ----

// Runs the check in a child process that has given up the administrator's rights.
int inUnprivilegedChild(bool (*check)()) {
    return fstest::runAsOrdinaryAccount([check] { return check() ? 1 : 0; });
}

TEST(Administrator, TheAccessCheckDecidesOnThisSystem) {
    const int byAccess = checkAdministratorByAccess();
    EXPECT_EQ(byAccess, os::checkAdministratorByAccess());
    ASSERT_NE(byAccess, -1) << "the effective user id always decides here";
    EXPECT_EQ(isAdministrator(), byAccess == 1);
    EXPECT_EQ(isAdministrator(), ::geteuid() == 0);
}

TEST(Administrator, AnOrdinaryAccountIsNone) {
    if (::geteuid() != 0) {
        EXPECT_FALSE(isAdministrator());
        return;
    }
    EXPECT_EQ(inUnprivilegedChild(&isAdministrator), 0);
    EXPECT_EQ(inUnprivilegedChild([] { return checkAdministratorByAccess() == 0; }), 1);
}

}  // namespace

#endif  // !_WIN32
