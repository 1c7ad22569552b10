// The mapped file's direct write path (writableAt, appendSpace), which the table engine uses to
// store records in place: it must follow exactly the growth and size rules of write(), and a
// failed growth must leave the file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "store/mappedfile.h"
#include "table_fixture.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>

#include "fs_fixtures.h"
#endif

namespace {

using namespace tabletest;

class DirectWrite : public TableTest {};

// The same appends through write() and through appendSpace() give the same sizes on disk, the
// same logical sizes and positions, and the same file after close.
TEST_F(DirectWrite, AppendSpaceGrowsExactlyLikeWrite) {
    const uint32_t lengths[] = {5, 32763, 1, 40000, 70000, 3};
    auto viaWrite = created(L"w.bin");
    auto viaAppend = created(L"a.bin");
    uint8_t fill = 1;
    for (uint32_t length : lengths) {
        std::string bytes(length, static_cast<char>(fill));
        ASSERT_EQ(viaWrite->write(bytes.data(), length), length);
        uint8_t* space = viaAppend->appendSpace(length);
        ASSERT_NE(space, nullptr) << length;
        std::memcpy(space, bytes.data(), length);
        EXPECT_EQ(diskSize(*viaAppend), diskSize(*viaWrite)) << "after " << length;
        EXPECT_EQ(viaAppend->logicalSize(), viaWrite->logicalSize());
        EXPECT_EQ(viaAppend->tell(), viaWrite->tell());
        ++fill;
    }
    ASSERT_TRUE(viaWrite->close());
    ASSERT_TRUE(viaAppend->close());
    EXPECT_EQ(fileBytes("a.bin"), fileBytes("w.bin"));
}

TEST_F(DirectWrite, WritableAtReachesOnlyTheContent) {
    auto f = created(L"f.bin");
    EXPECT_EQ(f->writableAt(0, 1), nullptr);  // nothing mapped yet
    ASSERT_EQ(f->write("abcdef", 6), 6u);
    ASSERT_NE(f->writableAt(0, 6), nullptr);
    EXPECT_EQ(f->writableAt(5, 2), nullptr);  // crosses the logical end into the slack
    EXPECT_EQ(f->writableAt(6, 1), nullptr);
    EXPECT_EQ(f->writableAt(0xFFFFFFFFu, 2), nullptr);  // offset + length wraps
    std::memcpy(f->writableAt(2, 2), "XY", 2);
    EXPECT_EQ(f->tell(), 6u);  // the direct path leaves the position alone
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fileBytes("f.bin"), Bytes({'a', 'b', 'X', 'Y', 'e', 'f'}));
}

#ifndef _WIN32
// Beyond the file-size limit the growth fails: no pointer, and sizes, position and contents stay
// as they were, so the caller can report the failure instead of storing into nothing.
TEST_F(DirectWrite, AppendSpaceBeyondTheFileSizeLimitChangesNothing) {
    auto f = created(L"f.bin");
    ASSERT_EQ(f->write("abc", 3), 3u);
    int code = fstest::runInChild([&]() -> int {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {40 * 1024, 40 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        if (f->appendSpace(32768) != nullptr) return 1;  // needs a second 32 KiB step
        if (f->logicalSize() != 3 || f->tell() != 3) return 2;
        uint32_t size = 0;
        if (!f->getSize(&size) || size != 32768) return 3;
        uint8_t* still = f->appendSpace(10);  // fits the slack: still possible
        if (still == nullptr) return 4;
        std::memcpy(still, "0123456789", 10);
        if (!f->close()) return 5;
        // Read back here: the parent's own handle would cut the file to what it saw.
        if (fileBytes("f.bin") !=
            Bytes({'a', 'b', 'c', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})) {
            return 6;
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "1: grew beyond the limit, 2: sizes moved, 3: disk size moved, "
                          "4: slack refused, 5: close failed, 6: contents";
}
#endif

}  // namespace
