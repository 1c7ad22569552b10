// How a large mapped file grows while a table fills it record by record: by a share of its size
// rather than by one small step per 32 KiB, always to whole steps, with the content unchanged
// across every remap, the slack cut off on close, and a growth that finds too little room for the
// share still getting what the write itself needs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os.h"
#include "store/fileaccess.h"
#include "store/mappedfile.h"
#include "table_fixture.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>

#include "fs_fixtures.h"
#endif

namespace {

using namespace tabletest;

// The system call that sets a file's length when it grows.
uint64_t growthCalls() {
#if defined(_WIN32)
    return os::systemCallCount("SetEndOfFile");
#else
    return os::systemCallCount("posix_fallocate");
#endif
}

class MmFileGrowth : public TableTest {};

// Records of a few dozen bytes appended until the file holds 12 MiB, through both append paths
// the table uses: every byte is where it was written after all the remaps, the file on disk is
// always whole steps with room for the content, no step is larger than 8 MiB, and the length is
// set a few dozen times, not once per 32 KiB (which would be 384 times).
TEST_F(MmFileGrowth, ALargeFileGrowsByFewLargeStepsAndKeepsItsContent) {
    constexpr uint32_t kTarget = 12u << 20;
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "appendSpace" : "write");
        const wchar_t* name = direct ? L"direct.bin" : L"written.bin";
        auto f = created(name);
        Bytes expected;
        expected.reserve(kTarget + 64);
        uint32_t lastDisk = 0;
        uint32_t growths = 0;
        const uint64_t callsBefore = growthCalls();
        for (uint32_t n = 0; expected.size() < kTarget; ++n) {
            const uint32_t length = 17 + n % 53;
            uint8_t record[80];
            for (uint32_t i = 0; i < length; ++i) record[i] = static_cast<uint8_t>(n * 7 + i);
            if (direct) {
                uint8_t* at = f->appendSpace(length);
                ASSERT_NE(at, nullptr) << "record " << n;
                std::memcpy(at, record, length);
            } else {
                ASSERT_EQ(f->write(record, length), length) << "record " << n;
            }
            expected.insert(expected.end(), record, record + length);
            // 64 records are less than the smallest step: no growth goes unseen.
            if (n % 64 != 0) continue;
            const uint32_t disk = diskSize(*f);
            if (disk != lastDisk) {
                ASSERT_EQ(disk % MappedFile::kGrowStep, 0u) << disk;
                ASSERT_GE(disk, expected.size());
                ASSERT_LE(disk - lastDisk, (8u << 20) + MappedFile::kGrowStep);
                lastDisk = disk;
                ++growths;
            }
        }
        EXPECT_EQ(f->logicalSize(), expected.size());
        // The content reads back through the current view after every remap.
        ASSERT_NE(f->contents(), nullptr);
        EXPECT_EQ(std::memcmp(f->contents(), expected.data(), expected.size()), 0);
        EXPECT_LE(growths, 40u);
        EXPECT_LE(growthCalls() - callsBefore, 40u);
        ASSERT_TRUE(f->close());
        EXPECT_EQ(fileBytes(direct ? "direct.bin" : "written.bin"), expected);
    }
}

#ifndef _WIN32
// Near a file-size limit (as near a full disk) the share does not fit but the write's own step
// does: the write succeeds, the file grows only by that step, and a write that fits nowhere fails
// and changes nothing.
TEST_F(MmFileGrowth, TooLittleRoomForTheShareStillTakesWhatTheWriteNeeds) {
    auto f = created(L"f.bin");
    std::vector<uint8_t> first(1u << 20, 0x41);
    ASSERT_EQ(f->write(first.data(), static_cast<uint32_t>(first.size())), first.size());
    const uint32_t mapped = diskSize(*f);
    ASSERT_EQ(mapped, (1u << 20) + MappedFile::kGrowStep);
    int code = fstest::runInChild([&]() -> int {
        signal(SIGXFSZ, SIG_IGN);
        // Room for two more steps, not for a quarter of the file.
        const rlim_t limit = mapped + 2 * MappedFile::kGrowStep + 100;
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 90;
        std::vector<uint8_t> more(MappedFile::kGrowStep + 10, 0x42);  // past the slack
        uint8_t* at = f->appendSpace(static_cast<uint32_t>(more.size()));
        if (at == nullptr) return 1;
        std::memcpy(at, more.data(), more.size());
        uint32_t disk = 0;
        if (!f->getSize(&disk) || disk != mapped + 2 * MappedFile::kGrowStep) return 2;
        const uint32_t logical = f->logicalSize();
        if (f->appendSpace(4 * MappedFile::kGrowStep) != nullptr) return 3;
        if (f->logicalSize() != logical || !f->getSize(&disk) ||
            disk != mapped + 2 * MappedFile::kGrowStep) {
            return 4;
        }
        if (!f->close()) return 5;
        Bytes expected(first.begin(), first.end());
        expected.insert(expected.end(), more.begin(), more.end());
        if (fileBytes("f.bin") != expected) return 6;
        return 0;
    });
    EXPECT_EQ(code, 0) << "1: the write failed, 2: grew by other than its own step, 3: grew "
                          "past the limit, 4: a failed growth moved sizes, 5: close failed, 6: "
                          "contents";
}
#endif

}  // namespace
