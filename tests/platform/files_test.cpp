// Files and directories by drive-form path, and the security of private directories.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fs_fixtures.h"
#include "os.h"

namespace {

class FilesTest : public ::testing::Test {
  protected:
    fstest::TempDir dir;
    fstest::HermeticDrives drives{dir.path()};
    std::string c(const std::string& rel = "") const {
        return rel.empty() ? drives.root(L'C') : drives.root(L'C') + "/" + rel;
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
};

TEST_F(FilesTest, CreateDirectory) {
    EXPECT_TRUE(os::createDirectory(L"C:\\new"));
    EXPECT_TRUE(exists(c("new")));
    EXPECT_FALSE(os::createDirectory(L"C:\\new"));
    EXPECT_EQ(os::lastError(), os::kErrorAlreadyExists);
    EXPECT_FALSE(os::createDirectory(L"C:\\missing\\new"));  // parents are not created
    EXPECT_EQ(os::lastError(), os::kErrorPathNotFound);
    EXPECT_FALSE(os::createDirectory(L"Q:\\new"));
    EXPECT_EQ(os::lastError(), os::kErrorPathNotFound);
    EXPECT_TRUE(os::createDirectory(L"C:\\new\\with\uF03Acolon\\"));  // trailing separator is fine
    EXPECT_TRUE(exists(c("new/with:colon")));
}

TEST_F(FilesTest, RemoveDirectory) {
    fstest::makeTree(c(), {"empty/", "full/x", "file", "target/keep", "dirlink->target"});
    EXPECT_TRUE(os::removeDirectory(L"C:\\empty"));
    EXPECT_FALSE(exists(c("empty")));
    EXPECT_FALSE(os::removeDirectory(L"C:\\full"));
    EXPECT_EQ(os::lastError(), os::kErrorDirNotEmpty);
    EXPECT_FALSE(os::removeDirectory(L"C:\\file"));
    EXPECT_EQ(os::lastError(), os::kErrorDirectory);
    EXPECT_FALSE(os::removeDirectory(L"C:\\gone"));
    EXPECT_EQ(os::lastError(), os::kErrorFileNotFound);
    // A directory link goes, its target stays whole.
    EXPECT_TRUE(os::removeDirectory(L"C:\\dirlink"));
    EXPECT_FALSE(exists(c("dirlink")));
    EXPECT_TRUE(exists(c("target/keep")));
}

TEST_F(FilesTest, DeleteFile) {
    fstest::makeTree(c(), {"f", "d/", "link->d"});
    EXPECT_TRUE(os::deleteFile(L"C:\\f"));
    EXPECT_FALSE(exists(c("f")));
    EXPECT_FALSE(os::deleteFile(L"C:\\f"));
    EXPECT_EQ(os::lastError(), os::kErrorFileNotFound);
    EXPECT_FALSE(os::deleteFile(L"C:\\nodir\\f"));
    EXPECT_EQ(os::lastError(), os::kErrorPathNotFound);
    EXPECT_FALSE(os::deleteFile(L"C:\\d"));
    EXPECT_EQ(os::lastError(), os::kErrorAccessDenied);
    EXPECT_TRUE(os::deleteFile(L"C:\\link"));  // the link, never the directory behind it
    EXPECT_TRUE(exists(c("d")));
}

TEST_F(FilesTest, MoveFileReplaces) {
    fstest::makeTree(c(), {"a=new", "b=old"});
    EXPECT_TRUE(os::moveFile(L"C:\\a", L"C:\\b"));
    EXPECT_FALSE(exists(c("a")));
    FILE* f = os::openFile(L"C:\\b", "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {0};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
    std::fclose(f);
    EXPECT_STREQ(buf, "new");
    EXPECT_FALSE(os::moveFile(L"C:\\a", L"C:\\c"));
    EXPECT_EQ(os::lastError(), os::kErrorFileNotFound);
    EXPECT_TRUE(os::moveFile(L"C:\\b", L"D:\\b"));  // same file system underneath
}

TEST_F(FilesTest, OpenFile) {
    FILE* f = os::openFile(L"C:\\out.txt", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(exists(c("out.txt")));
    errno = 0;
    EXPECT_EQ(os::openFile(L"C:\\missing\\x", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os::openFile(L"Q:\\x", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

std::wstring me() {
    wchar_t name[256];
    uint32_t size = 256;
    EXPECT_TRUE(os::getUserName(name, &size));
    return name;
}

TEST_F(FilesTest, IsPrivateDirectory) {
    fstest::makeTree(c(), {"good/", "open/", "groupw/", "file", "real/", "link->real"});
    ASSERT_EQ(::chmod(c("good").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(c("open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(c("groupw").c_str(), 0770), 0);
    ASSERT_EQ(::chmod(c("real").c_str(), 0700), 0);
    const std::wstring user = me();
    struct Case {
        const wchar_t* path;
        bool ok;
        const char* why;
    };
    const Case cases[] = {
        {L"C:\\good", true, ""},
        {L"C:\\open", false, "is writable by group or others"},
        {L"C:\\groupw", false, "is writable by group or others"},
        {L"C:\\link", false, "is a symbolic link"},
        {L"C:\\file", false, "is not a directory"},
        {L"C:\\absent", false, "does not exist"},
    };
    for (const Case& k : cases) {
        std::string why = "unset";
        EXPECT_EQ(os::isPrivateDirectory(k.path, user.c_str(), &why), k.ok)
            << testing::PrintToString(std::wstring(k.path));
        EXPECT_EQ(why, k.why) << testing::PrintToString(std::wstring(k.path));
    }
    std::string why;
    EXPECT_TRUE(os::isPrivateDirectory(L"C:\\good", nullptr, &why));  // null: the current user
}

TEST_F(FilesTest, IsPrivateDirectoryChecksTheOwner) {
    fstest::makeTree(c(), {"mine/"});
    ASSERT_EQ(::chmod(c("mine").c_str(), 0700), 0);
    // Some other account of this machine must not trust a directory we own.
    struct passwd* other = ::getpwnam(::geteuid() == 0 ? "nobody" : "root");
    if (other == nullptr) GTEST_SKIP() << "no second account";
    std::wstring otherName = os::nameFromNative(other->pw_name);
    std::string why;
    EXPECT_FALSE(os::isPrivateDirectory(L"C:\\mine", otherName.c_str(), &why));
    EXPECT_EQ(why, "is owned by uid " + std::to_string(::geteuid()));
    EXPECT_FALSE(os::isPrivateDirectory(L"C:\\mine", L"no-such-user-here", &why));
}

TEST_F(FilesTest, SecureDirectory) {
    fstest::makeTree(c(), {"cache/", "real/", "link->real"});
    ASSERT_EQ(::chmod(c("cache").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(c("real").c_str(), 0755), 0);
    const std::wstring user = me();
    EXPECT_TRUE(os::secureDirectory(L"C:\\cache", user.c_str(), 0x001F01FF));
    struct stat st;
    ASSERT_EQ(::stat(c("cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string why;
    EXPECT_TRUE(os::isPrivateDirectory(L"C:\\cache", user.c_str(), &why)) << why;
    // A link is refused and what it points to keeps its mode.
    EXPECT_FALSE(os::secureDirectory(L"C:\\link", user.c_str(), 0x001F01FF));
    ASSERT_EQ(::stat(c("real").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(os::secureDirectory(L"C:\\cache", user.c_str(), 0));
    EXPECT_FALSE(os::secureDirectory(L"C:\\absent", user.c_str(), 0x001F01FF));
}

TEST_F(FilesTest, SecureDirectoryHandsItToTheUserWhenAdministrator) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account 'nobody'";
    fstest::makeTree(c(), {"theirs/"});
    std::wstring name = os::nameFromNative(nobody->pw_name);
    EXPECT_TRUE(os::secureDirectory(L"C:\\theirs", name.c_str(), 0x001F01FF));
    struct stat st;
    ASSERT_EQ(::stat(c("theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string why;
    EXPECT_TRUE(os::isPrivateDirectory(L"C:\\theirs", name.c_str(), &why)) << why;
}

}  // namespace
