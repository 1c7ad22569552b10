// Directory enumeration and the file operations by path on the system's own calls: what each
// entry carries (name, attributes, 64-bit size), the end and the errors of an enumeration, and
// directory creation, removal, renaming and stdio streams with names beyond ASCII.
#ifdef _WIN32

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "os.h"
#include "win32_fixture.h"

// After <windows.h>, which it needs.
#include <winioctl.h>

namespace {

using win32test::Bytes;

class Enumeration : public win32test::Win32Test {
  protected:
    // Every entry of "dir\*" by name.
    std::map<std::wstring, os::FindData> list(const std::wstring& pattern) {
        std::map<std::wstring, os::FindData> entries;
        os::FindData data;
        os::FindHandle* h = os::findFirstFile(pattern.c_str(), &data);
        EXPECT_NE(h, nullptr) << os::lastError();
        if (h == nullptr) return entries;
        do {
            entries[data.name] = data;
        } while (os::findNextFile(h, &data));
        EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_NO_MORE_FILES));
        os::findClose(h);
        return entries;
    }
};

TEST_F(Enumeration, EntriesCarryTheirAttributesAndSizes) {
    writeFile(path(L"plain.txt"), Bytes(10, 'x'));
    writeFile(path(L"readonly.txt"), Bytes(3, 'r'));
    writeFile(path(L"hidden.txt"), {});
    ASSERT_TRUE(SetFileAttributesW(path(L"readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(path(L"hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(CreateDirectoryW(path(L"sub").c_str(), nullptr));

    auto entries = list(dir() + L"\\*");
    ASSERT_EQ(entries.size(), 6u);  // ".", ".." and the four
    struct Case {
        const wchar_t* name;
        uint32_t set;
        uint32_t clear;
        uint64_t size;
    } cases[] = {
        {L".", os::kAttrDirectory, 0, 0},
        {L"..", os::kAttrDirectory, 0, 0},
        {L"sub", os::kAttrDirectory, os::kAttrReadOnly | os::kAttrHidden, 0},
        {L"plain.txt", 0, os::kAttrDirectory | os::kAttrReadOnly | os::kAttrHidden, 10},
        {L"readonly.txt", os::kAttrReadOnly, os::kAttrDirectory | os::kAttrHidden, 3},
        {L"hidden.txt", os::kAttrHidden, os::kAttrDirectory | os::kAttrReadOnly, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        ASSERT_EQ(entries.count(c.name), 1u);
        const os::FindData& d = entries[c.name];
        EXPECT_EQ(d.attributes & c.set, c.set);
        EXPECT_EQ(d.attributes & c.clear, 0u);
        if (!(d.attributes & os::kAttrDirectory)) {
            EXPECT_EQ(d.size, c.size);
        }
        EXPECT_LT(wcslen(d.shortName), 13u);
    }
}

TEST_F(Enumeration, SizesBeyondFourGigabytesKeepTheirHighPart) {
    const std::wstring file = path(L"big.bin");
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Sparse where the file system offers it, so that no disk space is taken.
    DWORD ignored = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = 0x100000123LL;
    bool sized = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    if (!sized) GTEST_SKIP() << "the file system holds no file of this size";

    os::FindData data;
    os::FindHandle* found = os::findFirstFile(file.c_str(), &data);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(data.size, 0x100000123ull);
    EXPECT_STREQ(data.name, L"big.bin");
    os::findClose(found);
}

TEST_F(Enumeration, PlainPathGivesThatEntryAndWildcardsFilter) {
    writeFile(path(L"one.log"), {1});
    writeFile(path(L"two.txt"), {2});
    auto single = list(path(L"one.log"));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single.begin()->first, L"one.log");
    auto logs = list(dir() + L"\\*.log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs.begin()->first, L"one.log");
    EXPECT_EQ(list(dir() + L"\\*.*").size(), 4u);
}

TEST_F(Enumeration, FailuresGiveTheSystemsErrors) {
    writeFile(path(L"file.txt"), {1});
    struct Case {
        std::wstring pattern;
        uint32_t error;  // 0: any error (Windows says 267, Wine 123 for a file used as a folder)
    } cases[] = {
        {path(L"absent.txt"), ERROR_FILE_NOT_FOUND},
        {path(L"absent\\*"), ERROR_PATH_NOT_FOUND},
        {path(L"absent\\deeper\\*"), ERROR_PATH_NOT_FOUND},
        {path(L"file.txt\\*"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern.begin(), c.pattern.end()));
        os::FindData data;
        os::setLastError(0);
        EXPECT_EQ(os::findFirstFile(c.pattern.c_str(), &data), nullptr);
        if (c.error != 0) {
            EXPECT_EQ(os::lastError(), c.error);
        } else {
            EXPECT_NE(os::lastError(), 0u);
        }
    }
    os::FindData data;
    EXPECT_EQ(os::findFirstFile(nullptr, &data), nullptr);
    EXPECT_FALSE(os::findNextFile(nullptr, &data));
    os::findClose(nullptr);
}

class FileOperations : public win32test::Win32Test {};

TEST_F(FileOperations, DirectoriesAreCreatedOnceAndRemovedWhenEmpty) {
    const std::wstring sub = path(L"sub");
    ASSERT_TRUE(os::createDirectory(sub.c_str()));
    EXPECT_FALSE(os::createDirectory(sub.c_str()));
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(os::createDirectory(path(L"a\\b").c_str()));  // no parents are made
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));

    writeFile(path(L"sub\\f"), {1});
    EXPECT_FALSE(os::removeDirectory(sub.c_str()));
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(os::deleteFile(path(L"sub\\f").c_str()));
    EXPECT_FALSE(os::deleteFile(path(L"sub\\f").c_str()));
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(os::removeDirectory(sub.c_str()));
}

TEST_F(FileOperations, MoveReplacesAnExistingTarget) {
    writeFile(path(L"from"), {1, 2});
    writeFile(path(L"to"), {9, 9, 9});
    ASSERT_TRUE(os::moveFile(path(L"from").c_str(), path(L"to").c_str()));
    EXPECT_EQ(readFile(path(L"to")), Bytes({1, 2}));
    EXPECT_EQ(GetFileAttributesW(path(L"from").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(os::moveFile(path(L"from").c_str(), path(L"to").c_str()));
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileOperations, StreamsOpenNamesBeyondAsciiInTheModeGiven) {
    // e-acute, a CJK ideograph and a character outside the basic plane (a surrogate pair).
    const std::wstring file = path(L"caf\u00e9_\u6f22_\U0001F600.txt");
    FILE* out = os::openFile(file.c_str(), "wb");
    ASSERT_NE(out, nullptr) << errno;
    std::fputs("a\nb", out);
    std::fclose(out);
    EXPECT_EQ(readFile(file), Bytes({'a', '\n', 'b'}));

    // Text mode is the runtime's: line ends become CR LF on this system.
    out = os::openFile(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("a\nb", out);
    std::fclose(out);
    EXPECT_EQ(readFile(file), Bytes({'a', '\r', '\n', 'b'}));

    errno = 0;
    EXPECT_EQ(os::openFile(path(L"absent\\x").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os::openFile(nullptr, "rb"), nullptr);
}

}  // namespace

#endif  // _WIN32
