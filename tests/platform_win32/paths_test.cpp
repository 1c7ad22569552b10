// Paths on the system's own calls: full paths from relative and untidy input, the current
// directory, and the UTF-8 form that the narrow side of the interface holds on this system.
#ifdef _WIN32

#include <string>

#include "os.h"
#include "win32_fixture.h"

namespace {

// Runs a test body with the process's current directory set to a folder, restoring it after.
class CurrentDirectory : public win32test::Win32Test {
  protected:
    void SetUp() override {
        Win32Test::SetUp();
        wchar_t previous[MAX_PATH + 1] = {0};
        ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
        previous_ = previous;
        ASSERT_TRUE(SetCurrentDirectoryW(dir().c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryW(previous_.c_str());
        Win32Test::TearDown();
    }
    std::wstring full(const std::wstring& input) {
        wchar_t out[MAX_PATH] = {0};
        if (!os::fullPath(input.c_str(), out, MAX_PATH)) return L"<failed>";
        return out;
    }

  private:
    std::wstring previous_;
};

TEST_F(CurrentDirectory, FullPathsResolveAgainstItAndTidyUp) {
    const std::wstring cwd = dir();
    const std::wstring drive = cwd.substr(0, 2);
    struct Case {
        std::wstring input;
        std::wstring expected;
    } cases[] = {
        {L"a\\b", cwd + L"\\a\\b"},
        {L".", cwd},
        {L"a\\..\\b", cwd + L"\\b"},
        {L"a\\.\\b\\", cwd + L"\\a\\b\\"},
        {L"a/b//c", cwd + L"\\a\\b\\c"},
        {L"\\top", drive + L"\\top"},  // rooted: on the current directory's drive
        {L"C:\\x\\..\\y", L"C:\\y"},
        {L"C:\\..\\..\\z", L"C:\\z"},  // ".." stops at the root
        {L"C:\\", L"C:\\"},
        {L"C:/x/./y", L"C:\\x\\y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input.begin(), c.input.end()));
        EXPECT_EQ(full(c.input), c.expected);
    }
}

TEST_F(CurrentDirectory, FullPathFailsWhenTheResultDoesNotFitOrThereIsNoPath) {
    wchar_t out[MAX_PATH] = {0};
    const std::wstring expected = dir() + L"\\name";
    const uint32_t exact = static_cast<uint32_t>(expected.size() + 1);
    EXPECT_TRUE(os::fullPath(L"name", out, exact));
    EXPECT_EQ(std::wstring(out), expected);
    EXPECT_FALSE(os::fullPath(L"name", out, exact - 1));
    EXPECT_FALSE(os::fullPath(L"", out, MAX_PATH));
    EXPECT_FALSE(os::fullPath(nullptr, out, MAX_PATH));
    EXPECT_FALSE(os::fullPath(L"x", out, 0));
}

TEST_F(CurrentDirectory, CurrentDirectoryIsReportedWhenItFits) {
    wchar_t out[MAX_PATH] = {0};
    ASSERT_TRUE(os::currentDirectory(out, MAX_PATH));
    EXPECT_EQ(std::wstring(out), dir());
    const uint32_t exact = static_cast<uint32_t>(dir().size() + 1);
    EXPECT_TRUE(os::currentDirectory(out, exact));
    EXPECT_FALSE(os::currentDirectory(out, exact - 1));
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(NativeForm, PathsAreTheSameTextInUtf8) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
        {L"C:\\caf\u00e9", "C:\\caf\xc3\xa9"},
        {L"D:\\\u6f22", "D:\\\xe6\xbc\xa2"},
        {L"C:\\\U0001F600", "C:\\\xf0\x9f\x98\x80"},  // a pair becomes one four-byte sequence
        {L"relative/untouched/..", "relative/untouched/.."},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string native;
        ASSERT_TRUE(os::toNativePath(c.wide.c_str(), &native));
        EXPECT_EQ(native, c.utf8);
        std::wstring back;
        ASSERT_TRUE(os::fromNativePath(c.utf8.c_str(), &back));
        EXPECT_EQ(back, c.wide);
        EXPECT_EQ(os::nameToNative(c.wide), c.utf8);
        EXPECT_EQ(os::nameFromNative(c.utf8), c.wide);
    }
}

TEST(NativeForm, NamesWithUnpairedSurrogatesSurviveTheRoundTrip) {
    const std::wstring names[] = {
        std::wstring(L"a") + wchar_t(0xD800) + L"b",  // high alone
        std::wstring(L"a") + wchar_t(0xDC00),         // low alone
        std::wstring(1, wchar_t(0xDBFF)) + wchar_t(0xDBFF),
        std::wstring(1, wchar_t(0xDC00)) + wchar_t(0xD800),  // reversed: no pair
    };
    for (const std::wstring& name : names) {
        EXPECT_EQ(os::nameFromNative(os::nameToNative(name)), name);
    }
}

TEST(NativeForm, BytesThatAreNoUtf8AreRefusedAsPaths) {
    const std::string bad[] = {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80\xed\xb0\x80"};
    for (const std::string& text : bad) {
        std::wstring out;
        EXPECT_FALSE(os::fromNativePath(text.c_str(), &out));
        EXPECT_NE(os::nameFromNative(text).find(wchar_t(0xFFFD)), std::wstring::npos);
    }
    std::wstring out;
    EXPECT_FALSE(os::fromNativePath(nullptr, &out));
    std::string native;
    EXPECT_FALSE(os::toNativePath(nullptr, &native));
}

TEST(NativeForm, ExecutableDirectoryHoldsThisProgram) {
    const std::string directory = os::executableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), '\\');
    std::wstring wide;
    ASSERT_TRUE(os::fromNativePath(directory.c_str(), &wide));
    wchar_t module[MAX_PATH] = {0};
    ASSERT_NE(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(module).substr(0, wide.size() + 1), wide + L"\\");
}

}  // namespace

#endif  // _WIN32
