// Full paths, the current directory and the translation between drive-form and native paths,
// on a hermetic machine (C: and D: in a temporary folder, current directory C:\work\sub).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fs_fixtures.h"
#include "os.h"
#include "posix/posix_detail.h"

namespace {

class PathsTest : public ::testing::Test {
  protected:
    fstest::TempDir dir;
    fstest::HermeticDrives drives{dir.path()};
    void SetUp() override { drives.chdir(L"C:\\work\\sub"); }

    std::wstring full(const wchar_t* path, uint32_t chars = 260) {
        wchar_t out[600];
        if (!os::fullPath(path, out, chars)) return L"<fail>";
        return out;
    }
};

TEST_F(PathsTest, FullPathCases) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {
        {L"C:\\a\\b", L"C:\\a\\b"},
        {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {L"C:\\a\\\\b", L"C:\\a\\b"},
        {L"C:/a/b", L"C:\\a\\b"},
        {L"C:\\a\\b\\", L"C:\\a\\b\\"},  // a trailing separator is kept, as GetFullPathNameW does
        {L"C:\\a\\b\\\\", L"C:\\a\\b\\"},
        {L"C:\\a\\b\\.", L"C:\\a\\b"},
        {L"C:\\a\\b\\..", L"C:\\a"},
        {L"C:\\a\\b\\..\\", L"C:\\a\\"},
        {L"C:\\", L"C:\\"},
        {L"C:\\..\\..", L"C:\\"},  // ".." stops at the root
        {L"C:\\..\\x", L"C:\\x"},
        {L"d:\\Data", L"d:\\Data"},  // the letter keeps its case
        {L"x", L"C:\\work\\sub\\x"},
        {L".", L"C:\\work\\sub"},
        {L"..", L"C:\\work"},
        {L"..\\..\\..\\..", L"C:\\"},
        {L".\\y\\", L"C:\\work\\sub\\y\\"},
        {L".\\", L"C:\\work\\sub\\"},
        {L"\\", L"C:\\"},
        {L"\\top\\x", L"C:\\top\\x"},
        {L"C:", L"C:\\work\\sub"},  // drive-relative on the current drive: the current directory
        {L"C:rel", L"C:\\work\\sub\\rel"},
        {L"c:..\\rel", L"C:\\work\\rel"},
        {L"D:rel", L"D:\\rel"},  // another drive: its root
        {L"D:", L"D:\\"},
        {L"Z:\\nowhere", L"Z:\\nowhere"},  // purely lexical: the drive need not exist
        {L"C:\\a...\\b", L"C:\\a...\\b"},
        {L"C:\\ab\\cd\\..\\..\\e\\", L"C:\\e\\"},  // ".." takes back whole components
        {L"C:\\ab\\cd\\..\\..", L"C:\\"},
        {L"C:\\a\\..\\", L"C:\\"},  // no second separator after the root
        {L"C:\\a/b\\../c", L"C:\\a\\c"},
        {L"C:\\..a\\b.\\...", L"C:\\..a\\b.\\..."},  // only "." and ".." are special
        // Paths that are full and normal but for one place, wherever it lies.
        {L"C:\\.", L"C:\\"},
        {L"C:\\.\\", L"C:\\"},
        {L"C:\\..\\", L"C:\\"},
        {L"C:\\\\", L"C:\\"},
        {L"C:\\\\a", L"C:\\a"},
        {L"C:\\a\\.", L"C:\\a"},
        {L"C:\\a/", L"C:\\a\\"},
        {L"C:\\a\\b/c", L"C:\\a\\b\\c"},
        {L"C:\\a\\b\\\\c", L"C:\\a\\b\\c"},
        // Names that only look like those steps are names.
        {L"C:\\.a\\..b\\...\\a.\\b..\\", L"C:\\.a\\..b\\...\\a.\\b..\\"},
        {L"C:\\\x00e9\\\xf03a", L"C:\\\x00e9\\\xf03a"},
        {L"\\\\server\\share", L"<fail>"},
        {L"", L"<fail>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(full(c.in), c.out) << "input " << testing::PrintToString(std::wstring(c.in));
    }
}

TEST_F(PathsTest, FullPathChecksTheBuffer) {
    EXPECT_EQ(full(L"C:\\abc", 7), L"C:\\abc");  // six characters and the terminator
    EXPECT_EQ(full(L"C:\\abc", 6), L"<fail>");
    EXPECT_EQ(os::lastError(), os::kErrorInsufficientBuffer);
}

TEST_F(PathsTest, FullPathDoesNotResolveLinks) {
    fstest::makeTree(drives.root(L'C'), {"real/deep/", "link->real/deep"});
    EXPECT_EQ(full(L"C:\\link\\.."), L"C:\\");
}

TEST_F(PathsTest, CurrentDirectory) {
    wchar_t out[260];
    ASSERT_TRUE(os::currentDirectory(out, 260));
    EXPECT_STREQ(out, L"C:\\work\\sub");
    EXPECT_FALSE(os::currentDirectory(out, 11));  // needs 12 with the terminator
    drives.chdir(L"D:\\");
    ASSERT_TRUE(os::currentDirectory(out, 260));
    EXPECT_STREQ(out, L"D:\\");
}

TEST_F(PathsTest, CurrentDirectoryOnNoDrive) {
    ASSERT_EQ(::chdir("/"), 0);  // the real root is outside this machine's drives
    wchar_t out[260];
    EXPECT_FALSE(os::currentDirectory(out, 260));
    EXPECT_EQ(full(L"relative"), L"<fail>");
    EXPECT_EQ(full(L"C:\\still\\fine"), L"C:\\still\\fine");
}

TEST_F(PathsTest, ToNativePath) {
    const std::string c = drives.root(L'C');
    const std::string d = drives.root(L'D');
    struct Case {
        const wchar_t* in;
        std::string out;
    };
    const Case cases[] = {
        {L"C:\\", c},
        {L"C:", c + "/work/sub"},
        {L"c:\\a\\b", c + "/a/b"},
        {L"C:\\a\\b\\", c + "/a/b"},
        {L"D:\\x\\..\\y", d + "/y"},
        {L"C:\\..\\..\\etc", c + "/etc"},  // no way out of the drive's folder
        {L"sub2", c + "/work/sub/sub2"},
        {L"C:\\q\uF03Fx\uF05Cy", c + "/q?x\\y"},
        {L"C:\\\uF03A\u00E9", c + "/:\xC3\xA9"},
    };
    for (const Case& k : cases) {
        std::string native;
        ASSERT_TRUE(os::toNativePath(k.in, &native)) << testing::PrintToString(std::wstring(k.in));
        EXPECT_EQ(native, k.out);
    }
    std::string native;
    EXPECT_FALSE(os::toNativePath(L"Q:\\x", &native));
    EXPECT_EQ(os::lastError(), os::kErrorPathNotFound);
}

TEST_F(PathsTest, FromNativePath) {
    const std::string c = drives.root(L'C');
    const std::string d = drives.root(L'D');
    struct Case {
        std::string in;
        const wchar_t* out;
    };
    std::wstring odd = L"C:\\bad";
    odd.push_back(static_cast<wchar_t>(0xDCFF));
    const Case cases[] = {
        {c, L"C:\\"},
        {c + "/", L"C:\\"},
        {c + "/a/b", L"C:\\a\\b"},
        {c + "//a/./b/../c", L"C:\\a\\c"},
        {d + "/x", L"D:\\x"},
        {c + "/q?x\\y", L"C:\\q\uF03Fx\uF05Cy"},
        {"rel/x", L"C:\\work\\sub\\rel\\x"},
        {"..", L"C:\\work"},
        {c + "/bad\xFF", odd.c_str()},
    };
    for (const Case& k : cases) {
        std::wstring out;
        ASSERT_TRUE(os::fromNativePath(k.in.c_str(), &out)) << k.in;
        EXPECT_EQ(out, k.out) << k.in;
    }
    std::wstring out;
    EXPECT_FALSE(os::fromNativePath("/", &out));                // above every drive of this machine
    EXPECT_FALSE(os::fromNativePath((c + "x").c_str(), &out));  // a sibling, not a child
    EXPECT_FALSE(os::fromNativePath("", &out));
}

// Native paths of the drive table and of the paths translated through it, normalized on the
// text alone.
TEST(NativeNormalization, Cases) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/", "/"},
        {"/a/b", "/a/b"},
        {"//a///b//", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/..", "/a"},
        {"/ab/cd/../../ef", "/ef"},
        {"/a/../../..", "/"},  // ".." stops at the root
        {"/..", "/"},
        {"/a/..b/c../...", "/a/..b/c../..."},
        {"/a b/\\x", "/a b/\\x"},  // a backslash is part of a native name
    };
    for (const Case& c : cases) EXPECT_EQ(os::detail::normalizeNative(c.in), c.out) << c.in;
}

TEST(PathsNested, LongestRootWins) {
    // D: lies inside C:'s folder; a path below D:'s folder belongs to D:.
    fstest::TempDir dir;
    fstest::EnvironmentGuard env;
    fstest::makeTree(dir.path(), {"c/d/x/"});
    std::string table = "C:=" + dir.path() + "/c;D:=" + dir.path() + "/c/d";
    env.set("FSCANNER_DRIVES", table.c_str());
    os::reloadDriveTable();
    std::wstring out;
    EXPECT_TRUE(os::fromNativePath((dir.path() + "/c/d/x").c_str(), &out));
    EXPECT_EQ(out, L"D:\\x");
    EXPECT_TRUE(os::fromNativePath((dir.path() + "/c/dx").c_str(), &out));
    EXPECT_EQ(out, L"C:\\dx");
    env.restore();
    os::reloadDriveTable();
}

TEST(PathsNested, RootBehindALinkMatchesTheResolvedCurrentDirectory) {
    // getcwd() reports resolved paths; a drive configured through a link must still match.
    fstest::TempDir dir;
    fstest::EnvironmentGuard env;
    fstest::makeTree(dir.path(), {"real/w/", "alias->real"});
    std::string table = "C:=" + dir.path() + "/alias";
    env.set("FSCANNER_DRIVES", table.c_str());
    os::reloadDriveTable();
    char old[PATH_MAX];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir((dir.path() + "/alias/w").c_str()), 0);
    wchar_t cwd[260];
    EXPECT_TRUE(os::currentDirectory(cwd, 260));
    EXPECT_STREQ(cwd, L"C:\\w");
    ASSERT_EQ(::chdir(old), 0);
    env.restore();
    os::reloadDriveTable();
}

}  // namespace
