// The per-user cache directory on real folders with real modes, its safety check of an existing
// directory, and the locale conversions. The homes are below the sandbox's folder in the
// system's path form: C:\ through the drive table on POSIX, the folder itself on Windows.
#include "base/narrowtext.h"
#include "cache/cachedirectory.h"

#if !defined(_WIN32)
#include <sys/stat.h>  // umask
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VelLogWrapper.h"
#include "corebase.h"
#include "drive_sandbox.h"
#include "os.h"
#include "trace_capture.h"

namespace fs = std::filesystem;

namespace {

std::wstring currentUser() {
    wchar_t name[256] = {0};
    uint32_t size = 256;
    if (!os::getUserName(name, &size)) return std::wstring();
    return name;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t ch : text) out += char(ch);  // the names used here are ASCII
    return out;
}

#if !defined(_WIN32)  // mode bits are POSIX's
fs::perms modeOf(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}
#endif

struct QuilmPath {
    wchar_t* path;
    explicit QuilmPath(wchar_t* p) : path(p) {}
    ~QuilmPath() {
        if (path != nullptr) quilm_free(path);
    }
    QuilmPath(const QuilmPath&) = delete;
    QuilmPath& operator=(const QuilmPath&) = delete;
};

class CacheDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        user_ = currentUser();
        ASSERT_FALSE(user_.empty());
        outstanding_ = quilm_outstanding();
    }
    void TearDown() override { EXPECT_EQ(quilm_outstanding(), outstanding_) << "quilm leak"; }

    // Every line of this system's cache directory code is a MAX line; the logger keeps each
    // without its final newline.
    bool traced(std::string text) const {
        if (!text.empty() && text.back() == '\n') text.pop_back();
        for (const TraceCapture::Line& line : trace_.lines())
            if (line.second == text) return line.first == VELLOG_MAX;
        return false;
    }
    bool tracedContaining(const std::string& part) const {
        for (const TraceCapture::Line& line : trace_.lines())
            if (line.second.find(part) != std::string::npos) return line.first == VELLOG_MAX;
        return false;
    }
    void writeFile(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(drive_.native(relative), std::ios::binary);
        out << bytes;
    }
    fs::path userDir(const std::string& below = "") const {
        fs::path base = below.empty() ? drive_.root() : drive_.native(below);
        return base / ("__" + narrow(user_));
    }

    DriveSandbox drive_;
    TraceCapture trace_;
    std::wstring user_;
    long outstanding_ = 0;
};

// ---- composition ----

TEST_F(CacheDirTest, ComposesWithoutTouchingTheDisk) {
    struct Case {
        const wchar_t* home;
        const wchar_t* user;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\", L"bob", L"C:\\__bob"},
        {L"C:\\data", L"bob", L"C:\\data\\__bob"},
        {L"C:\\data\\", L"bob", L"C:\\data\\__bob"},
        {L"C:\\nope\\deeper", L"bob", L"C:\\nope\\deeper\\__bob"},
        {L"C:\\", L"SYSTEM", L"C:\\__SYSTEM"},
        {L"", L"bob", L"\\__bob"},
        {L"D:\\Cache", L"Mixed.Case User", L"D:\\Cache\\__Mixed.Case User"},
    };
    for (const Case& c : cases) {
        QuilmPath result(getUserCacheDir(c.home, c.user, false));
        ASSERT_NE(result.path, nullptr) << c.home;
        EXPECT_STREQ(result.path, c.expected);
    }
    // Create off: nothing at all appeared on the drive.
    EXPECT_TRUE(fs::is_empty(drive_.root()));
    EXPECT_TRUE(traced("::common - user name is 'SYSTEM'\n"));
    EXPECT_TRUE(traced("::common - full cache path name is 'C:\\__SYSTEM'\n"));
}

TEST_F(CacheDirTest, NoUserNameMeansTheCallingUser) {
    QuilmPath result(getUserCacheDir(L"C:\\data", nullptr, false));
    ASSERT_NE(result.path, nullptr);
    EXPECT_EQ(std::wstring(result.path), L"C:\\data\\__" + user_);
    EXPECT_TRUE(traced("::common - user name is '" + narrow(user_) + "'\n"));
}

// ---- creation ----

TEST_F(CacheDirTest, CreatesAndSecuresTheUserDirectoryBelowTheRoot) {
    QuilmPath result(getUserCacheDir(drive_.home().c_str(), nullptr, true));
    ASSERT_NE(result.path, nullptr);
    EXPECT_EQ(std::wstring(result.path), drive_.path(L"__" + user_));
    ASSERT_TRUE(fs::is_directory(userDir()));
#if !defined(_WIN32)  // mode bits are POSIX's; Windows secures the directory with an access list
    EXPECT_EQ(modeOf(userDir()), fs::perms::owner_all);
#endif
}

TEST_F(CacheDirTest, CreatesTheHomeFirst) {
    QuilmPath result(getUserCacheDir(drive_.path(L"data").c_str(), nullptr, true));
    ASSERT_NE(result.path, nullptr);
    EXPECT_EQ(std::wstring(result.path), drive_.path(L"data\\__" + user_));
    EXPECT_TRUE(fs::is_directory(drive_.native("data")));
    ASSERT_TRUE(fs::is_directory(userDir("data")));
#if !defined(_WIN32)  // mode bits are POSIX's
    EXPECT_EQ(modeOf(userDir("data")), fs::perms::owner_all);
#endif
}

TEST_F(CacheDirTest, SecondCallKeepsTheExistingSecurity) {
    QuilmPath first(getUserCacheDir(drive_.home().c_str(), nullptr, true));
    ASSERT_NE(first.path, nullptr);
#if !defined(_WIN32)  // mode bits are POSIX's
    // Loosened by its owner to group read, which is still private: a second call must not reset it.
    const fs::perms loosened = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(userDir(), loosened);
#endif
    QuilmPath second(getUserCacheDir(drive_.home().c_str(), nullptr, true));
    ASSERT_NE(second.path, nullptr);
    EXPECT_STREQ(second.path, first.path);
#if !defined(_WIN32)
    EXPECT_EQ(modeOf(userDir()), loosened);
#endif
}

TEST_F(CacheDirTest, MissingParentOfTheHomeFails) {
    EXPECT_EQ(getUserCacheDir(drive_.path(L"nope\\data").c_str(), nullptr, true), nullptr);
    EXPECT_TRUE(traced("::common - CreateDirectory(...) failed [rc = 3]!\n"));
    EXPECT_FALSE(fs::exists(drive_.native("nope")));
}

TEST_F(CacheDirTest, HomeThatIsAFileFails) {
    writeFile("data", "not a folder");
    EXPECT_EQ(getUserCacheDir(drive_.path(L"data").c_str(), nullptr, true), nullptr);
    EXPECT_TRUE(tracedContaining("::common - CreateDirectory(...) failed [rc = "));
}

#if !defined(_WIN32)  // Windows trusts an existing directory's access list, not its owner and mode
// Securing for an account the system does not know fails; the directory is still returned, as
// the cache works without the restriction, but a later call refuses it because it is not that
// account's own.
TEST_F(CacheDirTest, UnknownAccountGetsItsDirectoryOnceAndThenIsRefused) {
    const wchar_t* stranger = L"nobody_fsc_test_account";
    QuilmPath first(getUserCacheDir(L"C:\\", stranger, true));
    ASSERT_NE(first.path, nullptr);
    EXPECT_STREQ(first.path, L"C:\\__nobody_fsc_test_account");
    EXPECT_TRUE(fs::is_directory(drive_.native("__nobody_fsc_test_account")));
    EXPECT_EQ(getUserCacheDir(L"C:\\", stranger, true), nullptr);
    EXPECT_TRUE(tracedContaining(
        "::common - cache directory 'C:\\__nobody_fsc_test_account' is not safe to use: "));
}

// The directory is private from the moment it exists, whatever the umask lets through: had it
// been made open and secured afterwards, another user could have put something into it in
// between, and for an account that cannot be secured it would have stayed open for good.
TEST_F(CacheDirTest, ANewDirectoryIsPrivateFromItsCreationOn) {
    const mode_t previous = ::umask(0);
    QuilmPath own(getUserCacheDir(L"C:\\", nullptr, true));
    QuilmPath stranger(getUserCacheDir(L"C:\\", L"nobody_fsc_test_account", true));
    ::umask(previous);
    ASSERT_NE(own.path, nullptr);
    ASSERT_NE(stranger.path, nullptr);
    EXPECT_EQ(modeOf(userDir()), fs::perms::owner_all);
    EXPECT_EQ(modeOf(drive_.native("__nobody_fsc_test_account")), fs::perms::owner_all);
}
#endif  // !_WIN32

// ---- the safety check of an existing directory ----

#if !defined(_WIN32)  // owners, modes and symbolic links are POSIX's

struct UnsafeCase {
    const char* what;
    fs::perms mode;
    bool expectedUsable;
};

class ExistingDirectoryModes : public CacheDirTest,
                               public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(ExistingDirectoryModes, OnlyAPrivateDirectoryIsUsed) {
    const UnsafeCase& c = GetParam();
    fs::create_directory(userDir());
    fs::permissions(userDir(), c.mode);
    QuilmPath result(getUserCacheDir(L"C:\\", nullptr, true));
    EXPECT_EQ(result.path != nullptr, c.expectedUsable) << c.what;
    EXPECT_EQ(tracedContaining("is not safe to use: "), !c.expectedUsable) << c.what;
    EXPECT_EQ(modeOf(userDir()), c.mode) << c.what << ": the directory must be left as found";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ExistingDirectoryModes,
    ::testing::Values(UnsafeCase{"owner only", fs::perms::owner_all, true},
                      UnsafeCase{"readable by all", fs::perms(0755), true},
                      UnsafeCase{"writable by all", fs::perms(0777), false},
                      UnsafeCase{"writable by the group", fs::perms(0770), false},
                      UnsafeCase{"writable by others", fs::perms(0703), false}));

TEST_F(CacheDirTest, PlantedLinkIsRefused) {
    // Even a link to a directory that is itself private: the cache would live wherever the
    // link's maker points it.
    fs::create_directory(drive_.native("elsewhere"));
    fs::permissions(drive_.native("elsewhere"), fs::perms::owner_all);
    fs::create_directory_symlink(drive_.native("elsewhere"), userDir());
    EXPECT_EQ(getUserCacheDir(L"C:\\", nullptr, true), nullptr);
    EXPECT_TRUE(tracedContaining("::common - cache directory 'C:\\__" + narrow(user_) +
                                 "' is not safe to use: "));
    EXPECT_TRUE(fs::is_symlink(userDir()));
    EXPECT_TRUE(fs::is_empty(drive_.native("elsewhere")));
}

TEST_F(CacheDirTest, DanglingLinkIsRefused) {
    fs::create_directory_symlink(drive_.native("gone"), userDir());
    EXPECT_EQ(getUserCacheDir(L"C:\\", nullptr, true), nullptr);
    EXPECT_FALSE(fs::exists(drive_.native("gone")));
}

#endif  // !_WIN32

TEST_F(CacheDirTest, FileInPlaceOfTheDirectoryIsRefused) {
    writeFile("__" + narrow(user_), "x");
    EXPECT_EQ(getUserCacheDir(drive_.home().c_str(), nullptr, true), nullptr);
    EXPECT_TRUE(tracedContaining("is not safe to use: ") && tracedContaining("not a directory"));
}

// ---- setDirectoryAccess ----

TEST_F(CacheDirTest, SetDirectoryAccess) {
    const std::wstring open = drive_.path(L"open");
    fs::create_directory(drive_.native("open"));
    fs::permissions(drive_.native("open"), fs::perms(0777));
    EXPECT_FALSE(setDirectoryAccess(nullptr, kCacheDirectoryAccessMask, user_.c_str()));
    EXPECT_FALSE(setDirectoryAccess(open.c_str(), 0, user_.c_str()));
    EXPECT_TRUE(setDirectoryAccess(open.c_str(), kCacheDirectoryAccessMask, user_.c_str()));
#if !defined(_WIN32)  // mode bits are POSIX's
    EXPECT_EQ(modeOf(drive_.native("open")), fs::perms::owner_all);
#endif
    EXPECT_FALSE(setDirectoryAccess(drive_.path(L"missing").c_str(), kCacheDirectoryAccessMask,
                                    user_.c_str()));
}

// ---- conversions ----

// The C.UTF-8 locale is POSIX's; the Windows C runtime converts in the ANSI code page, and its
// C locale takes every byte for the code point of the same value.
#if !defined(_WIN32)

class Conversions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(Conversions, ToWideString) {
    EXPECT_EQ(toWideString(nullptr), nullptr);
    struct Case {
        const char* text;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"", L""},
        {"C:\\", L"C:\\"},
        {"D:\\caf\xc3\xa9\\\xe2\x82\xac", L"D:\\caf\u00e9\\\u20ac"},
        {"\xf0\x9f\x98\x80", L"\U0001F600"},
        // Not text in the locale: an empty string, not null.
        {"C:\\bad\xff", L""},
        {"\xc3", L""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<wchar_t[]> wide(toWideString(c.text));
        ASSERT_NE(wide, nullptr);
        EXPECT_STREQ(wide.get(), c.expected);
    }
}

TEST_F(Conversions, ToNarrowString) {
    EXPECT_EQ(toNarrowString(nullptr), nullptr);
    struct Case {
        std::wstring text;
        const char* expected;
    };
    const Case cases[] = {
        {L"", ""},
        {L"C:\\Windows", "C:\\Windows"},
        {L"caf\u00e9 \u20ac \U0001F600", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {std::wstring(L"x") + wchar_t(0xDC80), ""},  // an unpaired surrogate has no UTF-8
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> text(toNarrowString(c.text.c_str()));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.expected);
    }
}

// The bounded forms fill the whole buffer: bytes past the text are zeros, a text longer than the
// buffer is cut before a character that would not fit whole, and text that does not convert
// leaves nothing but zeros (digests are taken over these buffers).
TEST_F(Conversions, ToNarrowBufferIsZeroFilledAndBounded) {
    struct Case {
        std::wstring text;
        size_t size;
        std::string expected;  // the whole buffer
    };
    const Case cases[] = {
        {L"C:\\a", 8, std::string("C:\\a\0\0\0\0", 8)},
        {L"abcdef", 4, std::string("abc\0", 4)},
        // Two bytes each: the third character would only half fit.
        {L"\u00e9\u00e9\u00e9", 6, std::string("\xc3\xa9\xc3\xa9\0\0", 6)},
        {std::wstring(L"x") + wchar_t(0xDC80), 4, std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        std::string buffer(c.size, '*');
        toNarrowBuffer(c.text.c_str(), buffer.data(), buffer.size());
        EXPECT_EQ(buffer, c.expected);
    }
    std::string untouched(4, '*');
    toNarrowBuffer(nullptr, untouched.data(), untouched.size());
    EXPECT_EQ(untouched, std::string(4, '\0'));
}

TEST_F(Conversions, ToWideBufferIsZeroFilledAndBounded) {
    struct Case {
        const char* text;
        size_t size;
        bool converts;
        std::wstring expected;  // the whole buffer
    };
    const Case cases[] = {
        {"C:\\caf\xc3\xa9", 9, true, std::wstring(L"C:\\caf\u00e9\0\0", 9)},
        {"abcdef", 4, true, std::wstring(L"abc\0", 4)},
        {"C:\\bad\xff", 9, false, std::wstring(9, L'\0')},
        {nullptr, 3, false, std::wstring(3, L'\0')},
    };
    for (const Case& c : cases) {
        std::wstring buffer(c.size, L'*');
        EXPECT_EQ(toWideBuffer(c.text, buffer.data(), buffer.size()), c.converts);
        EXPECT_EQ(buffer, c.expected);
    }
}

TEST_F(Conversions, ToNarrowReplacingKeepsTheRestOfTheLine) {
    EXPECT_EQ(toNarrowReplacing(nullptr), "");
    EXPECT_EQ(toNarrowReplacing(L"C:\\caf\u00e9\\*"), "C:\\caf\xc3\xa9\\*");
    const std::wstring broken = std::wstring(L"C:\\a") + wchar_t(0xDC80) + L"b\\*";
    EXPECT_EQ(toNarrowReplacing(broken.c_str()), "C:\\a?b\\*");
}

TEST(ConversionsInTheCLocale, NonAsciiIsUnconvertible) {
    std::setlocale(LC_ALL, "C");
    std::unique_ptr<wchar_t[]> wide(toWideString("caf\xc3\xa9"));
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide.get(), L"");
    std::unique_ptr<char[]> text(toNarrowString(L"plain"));
    EXPECT_STREQ(text.get(), "plain");
}
#endif  // !_WIN32

}  // namespace
