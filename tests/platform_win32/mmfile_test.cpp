// Mapped files on the system's own calls: creation and truncation, growing and cutting back the
// file around its mapping, sharing between openers, and the errors callers see.
#ifdef _WIN32

#include <cstring>

#include "os.h"
#include "win32_fixture.h"

namespace {

using win32test::Bytes;

class MappedFile : public win32test::Win32Test {};

TEST_F(MappedFile, GrowsWhileUnmappedAndIsCutBackToItsContents) {
    const std::wstring file = path(L"grow.dat");
    os::NativeFile* f = os::fileOpen(file.c_str(), true);
    ASSERT_NE(f, nullptr) << os::lastError();
    uint64_t size = 1;
    ASSERT_TRUE(os::fileGetSize(f, &size));
    EXPECT_EQ(size, 0u);

    // An empty file has nothing to map; the system says so.
    void* view = nullptr;
    EXPECT_EQ(os::fileMap(f, &view), nullptr);
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_FILE_INVALID));

    ASSERT_TRUE(os::fileSetEnd(f, 65536));
    ASSERT_TRUE(os::fileGetSize(f, &size));
    EXPECT_EQ(size, 65536u);
    os::FileMapping* m = os::fileMap(f, &view);
    ASSERT_NE(m, nullptr) << os::lastError();
    const uint8_t* bytes = static_cast<const uint8_t*>(view);
    EXPECT_EQ(bytes[0], 0u);  // the stretched part reads as zeros
    EXPECT_EQ(bytes[65535], 0u);
    std::memcpy(view, "hello", 5);
    static_cast<uint8_t*>(view)[65535] = 0x7F;

    // The size of a mapped file cannot change: the engine must unmap before it resizes.
    EXPECT_FALSE(os::fileSetEnd(f, 5));
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_USER_MAPPED_FILE));

    ASSERT_TRUE(os::fileUnmap(m));
    ASSERT_TRUE(os::fileSetEnd(f, 5));
    ASSERT_TRUE(os::fileGetSize(f, &size));
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(os::fileClose(f));
    EXPECT_EQ(readFile(file), Bytes({'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(MappedFile, OpenExistingKeepsTheBytesAndCreateAlwaysTruncates) {
    const std::wstring file = path(L"keep.dat");
    writeFile(file, {1, 2, 3, 4});

    os::NativeFile* f = os::fileOpen(file.c_str(), false);
    ASSERT_NE(f, nullptr) << os::lastError();
    void* view = nullptr;
    os::FileMapping* m = os::fileMap(f, &view);
    ASSERT_NE(m, nullptr) << os::lastError();
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(view), static_cast<uint8_t*>(view) + 4),
              Bytes({1, 2, 3, 4}));
    static_cast<uint8_t*>(view)[1] = 9;
    ASSERT_TRUE(os::fileUnmap(m));
    ASSERT_TRUE(os::fileClose(f));
    EXPECT_EQ(readFile(file), Bytes({1, 9, 3, 4}));

    f = os::fileOpen(file.c_str(), true);
    ASSERT_NE(f, nullptr) << os::lastError();
    ASSERT_TRUE(os::fileClose(f));
    EXPECT_EQ(sizeOnDisk(file), 0u);
}

TEST_F(MappedFile, TwoOpenersShareTheFileAndSeeEachOthersStores) {
    const std::wstring file = path(L"shared.dat");
    writeFile(file, Bytes(4096, 0));
    os::NativeFile* a = os::fileOpen(file.c_str(), false);
    os::NativeFile* b = os::fileOpen(file.c_str(), false);
    ASSERT_NE(a, nullptr) << os::lastError();
    ASSERT_NE(b, nullptr) << os::lastError();
    void* viewA = nullptr;
    void* viewB = nullptr;
    os::FileMapping* ma = os::fileMap(a, &viewA);
    os::FileMapping* mb = os::fileMap(b, &viewB);
    ASSERT_NE(ma, nullptr);
    ASSERT_NE(mb, nullptr);
    static_cast<volatile uint8_t*>(viewA)[100] = 42;
    EXPECT_EQ(static_cast<volatile uint8_t*>(viewB)[100], 42u);
    EXPECT_TRUE(os::fileUnmap(ma));
    EXPECT_TRUE(os::fileUnmap(mb));
    EXPECT_TRUE(os::fileClose(a));
    EXPECT_TRUE(os::fileClose(b));
}

TEST_F(MappedFile, MissingFilesAndFoldersGiveTheirErrors) {
    struct Case {
        std::wstring file;
        bool createAlways;
        uint32_t error;
    } cases[] = {
        {path(L"absent.dat"), false, ERROR_FILE_NOT_FOUND},
        {path(L"no\\such\\folder.dat"), false, ERROR_PATH_NOT_FOUND},
        {path(L"no\\such\\folder.dat"), true, ERROR_PATH_NOT_FOUND},
        {dir(), false, ERROR_ACCESS_DENIED},  // a directory is no file to map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
        EXPECT_EQ(os::fileOpen(c.file.c_str(), c.createAlways), nullptr);
        EXPECT_EQ(os::lastError(), c.error);
    }
    EXPECT_EQ(os::fileOpen(nullptr, true), nullptr);
    EXPECT_FALSE(os::fileClose(nullptr));
    EXPECT_FALSE(os::fileUnmap(nullptr));
}

}  // namespace

#endif  // _WIN32
