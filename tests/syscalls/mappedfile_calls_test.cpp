// A mapped file sets its length on disk only when it has to: a file opened or created and
// closed without growing is closed as it is, one that grew is cut back to its contents.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "file_bytes.h"
#include "fs_fixtures.h"
#include "os.h"
#include "store/fileaccess.h"
#include "store/mappedfile.h"

namespace {

#if defined(_WIN32)
const char* const kLengthEntry = "SetEndOfFile";
#else
const char* const kLengthEntry = "ftruncate";
#endif

uint64_t lengthCalls() {
    uint64_t calls = os::systemCallCount(kLengthEntry);
#if !defined(_WIN32)
    calls += os::systemCallCount("posix_fallocate");
#endif
    return calls;
}

TEST(MappedFileLength, SetOnlyWhenTheFileGrew) {
    fstest::TempDir dir;
    std::wstring folder;
    ASSERT_TRUE(os::fromNativePath(dir.path().c_str(), &folder));
    const std::wstring path = folder + L"\\mapped.dat";
    const std::string native = dir.path() + "/mapped.dat";
    const fstest::Bytes original = {'a', 'b', 'c', 'd', 'e', 'f'};
    const uint8_t two[2] = {'X', 'Y'};

    struct Case {
        const char* what;
        bool create;
        std::function<bool(AbstractMmFile*)> work;
        bool lengthSet;
        fstest::Bytes expected;
    };
    const Case cases[] = {
        {"opened and read", false, [](AbstractMmFile* f) { return f->contents() != nullptr; },
         false, original},
        {"written inside",
         false,
         [&](AbstractMmFile* f) { return writeAt(f, 1, two, 2); },
         false,
         {'a', 'X', 'Y', 'd', 'e', 'f'}},
        {"appended to",
         false,
         [&](AbstractMmFile* f) { return appendTo(f, two, 2); },
         true,
         {'a', 'b', 'c', 'd', 'e', 'f', 'X', 'Y'}},
        {"created and left empty", true, [](AbstractMmFile*) { return true; }, false, {}},
        {"created and written",
         true,
         [&](AbstractMmFile* f) { return appendTo(f, two, 2); },
         true,
         {'X', 'Y'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fstest::writeBytes(native, original);
        AbstractMmFile* file = createMmFile(path.c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(c.create ? file->create() : file->open()) << os::lastError();
        EXPECT_TRUE(c.work(file));
        const uint64_t before = lengthCalls();
        EXPECT_TRUE(file->close());
        EXPECT_EQ(lengthCalls() > before, c.lengthSet);
        delete file;
        EXPECT_EQ(fstest::readBytes(native), c.expected);
    }
}

}  // namespace
