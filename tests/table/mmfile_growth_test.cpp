// How a large mapped file grows while a table fills it record by record: by a share of its size
// rather than by one small step per 32 KiB, always to whole steps, with the content unchanged
// across every remap, the slack cut off on close, and a growth that finds too little room for the
// share still getting what the write itself needs. On POSIX the bytes a file gains are written
// with zeros before the view touches them, a warm-up that never reaches the content nor decides
// whether a growth succeeds, and a file being filled keeps one view while it grows.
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
#include <sys/uio.h>

#include <cerrno>

#include "fs_fixtures.h"
#include "os_faults.h"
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

// Appends record `n` of a run (17 to 69 bytes, its bytes counting up from n * step) through
// appendSpace or write, the two append paths a table takes, and adds it to `expected`.
template <typename File>
void appendRecord(File& f, uint32_t n, uint32_t step, bool direct, Bytes* expected) {
    const uint32_t length = 17 + n % 53;
    uint8_t record[80];
    for (uint32_t i = 0; i < length; ++i) record[i] = static_cast<uint8_t>(n * step + i);
    if (direct) {
        uint8_t* at = f->appendSpace(length);
        ASSERT_NE(at, nullptr) << "record " << n;
        std::memcpy(at, record, length);
    } else {
        ASSERT_EQ(f->write(record, length), length) << "record " << n;
    }
    expected->insert(expected->end(), record, record + length);
}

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
            appendRecord(f, n, 7, direct, &expected);
            ASSERT_FALSE(HasFatalFailure());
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

// How the writes of the zeros a growing file gains answer (they only bring its new pages in).
enum class ZeroWrites { AsTheSystemDoes, FailWithEio, FailWithEnospc, Short, InterruptedOnce };

using PwritevFn = ssize_t (*)(int, const struct iovec*, int, off_t);

struct ZeroWriteState {
    ZeroWrites mode = ZeroWrites::AsTheSystemDoes;
    PwritevFn system = nullptr;
    int calls = 0;
};

ZeroWriteState& zeroWriteState() {
    static ZeroWriteState state;
    return state;
}

ssize_t steeredZeroWrite(int fd, const struct iovec* parts, int count, off_t offset) {
    ZeroWriteState& s = zeroWriteState();
    ++s.calls;
    switch (s.mode) {
        case ZeroWrites::FailWithEio:
            errno = EIO;
            return -1;
        case ZeroWrites::FailWithEnospc:
            errno = ENOSPC;
            return -1;
        case ZeroWrites::Short: {
            // At most 1000 bytes of the first part: the caller goes on from where it stopped.
            struct iovec part = parts[0];
            if (part.iov_len > 1000) part.iov_len = 1000;
            return s.system(fd, &part, 1, offset);
        }
        case ZeroWrites::InterruptedOnce:
            if (s.calls == 1) {
                errno = EINTR;
                return -1;
            }
            break;
        case ZeroWrites::AsTheSystemDoes:
            break;
    }
    return s.system(fd, parts, count, offset);
}

// A file opened at a length inside a page, its last bytes changed through the view, then grown
// record by record past several steps and shares: whatever the writes of the gained zeros
// answer, every growth succeeds, no byte below the old end is touched (the zeros start at the
// file's end, not at the start of its page), and the file closes as its contents.
TEST_F(MmFileGrowth, TheZerosAFileGainsNeverReachItsContent) {
    struct Case {
        const char* what;
        ZeroWrites mode;
    };
    const Case cases[] = {
        {"as the system writes them", ZeroWrites::AsTheSystemDoes},
        {"failing (EIO)", ZeroWrites::FailWithEio},
        {"failing (full disk)", ZeroWrites::FailWithEnospc},
        {"short writes", ZeroWrites::Short},
        {"interrupted once", ZeroWrites::InterruptedOnce},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fstest::SystemCallOverride entry("pwritev", &steeredZeroWrite);
        ASSERT_TRUE(entry.installed());
        zeroWriteState() = {c.mode, entry.previous<PwritevFn>(), 0};

        Bytes expected(5000);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 13 + 5);
        setFileBytes("f.bin", expected);
        std::unique_ptr<AbstractMmFile> f(createMmFile(path(L"f.bin").c_str()));
        ASSERT_TRUE(f != nullptr && f->open());
        uint8_t* tail = f->writableAt(4000, 1000);
        ASSERT_NE(tail, nullptr);
        for (uint32_t i = 0; i < 1000; ++i) {
            tail[i] = static_cast<uint8_t>(0xA0 ^ i);
            expected[4000 + i] = tail[i];
        }
        ASSERT_TRUE(f->seek(0, kSeekFromEnd));
        for (uint32_t n = 0; expected.size() < (1u << 20) + 123456; ++n) {
            appendRecord(f, n, 3, n % 2 == 0, &expected);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_GT(zeroWriteState().calls, 0) << "no zeros written: the case tests nothing";
        ASSERT_EQ(f->logicalSize(), expected.size());
        EXPECT_EQ(std::memcmp(f->contents(), expected.data(), expected.size()), 0);
        const uint32_t disk = diskSize(*f);
        EXPECT_GE(disk, expected.size());
        ASSERT_TRUE(f->close());
        EXPECT_EQ(fileBytes("f.bin"), expected);
    }
}

// A table filled from empty keeps the view it was first mapped at while it grows to tens of MiB
// (where address space allows): a new view would tear down the pages mapped so far and fault
// each in again as the table touches it.
TEST_F(MmFileGrowth, AFileBeingFilledKeepsOneView) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "address space too small to reserve ahead";
    auto f = created(L"f.bin");
    const uint64_t mappingsBefore = os::systemCallCount("mmap");
    const uint8_t* view = nullptr;
    uint64_t written = 0;
    for (uint32_t n = 0; written < (24u << 20); ++n) {
        const uint32_t length = 4000 + n % 97;
        uint8_t* at = f->appendSpace(length);
        ASSERT_NE(at, nullptr) << "record " << n;
        std::memset(at, static_cast<int>(n & 0xFF), length);
        written += length;
        if (view == nullptr) view = f->contents();
        ASSERT_EQ(f->contents(), view) << "moved at " << written << " bytes";
    }
    EXPECT_EQ(os::systemCallCount("mmap") - mappingsBefore, 1u);
    ASSERT_TRUE(f->close());
}
#endif

}  // namespace
