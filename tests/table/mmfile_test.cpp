// The mapped file: logical and mapped sizes, growth in 32 KiB steps, reads at the end, seeks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/mappedfile.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;

// Exercises one mapped file through its public calls, on real files in the fixture's sandbox. A
// test makes the object from a path, calls create or open, then writes, reads and seeks at one
// shared position, and closes. Two sizes are kept apart throughout: the logical size, which is
// what was written, and the larger size on disk while the file is open. Close cuts the second back
// to the first, so tests check the disk size before closing and the exact bytes after it.
class MmFile : public TableTest {
  protected:
    // The caller owns the returned object. Nothing is opened or created on disk yet, so each test
    // picks create or open itself.
    std::unique_ptr<AbstractMmFile> file(const wchar_t* name = L"f.bin") {
        return std::unique_ptr<AbstractMmFile>(createMmFile(path(name).c_str()));
    }
    // While a file is open this includes the slack: after a 5-byte write it gives 32768, where
    // logicalSize gives 5.
    uint32_t diskSize(AbstractFile& f) {
        uint32_t size = 0;
        EXPECT_TRUE(f.getSize(&size));
        return size;
    }
};

TEST_F(MmFile, FactoryAndLifeCycle) {
    EXPECT_EQ(createMmFile(nullptr), nullptr);
    auto f = file();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->open());  // does not exist
    EXPECT_FALSE(f->close());
    ASSERT_TRUE(f->create());
    // An object holds one file at a time: until close, both create and open are refused, even
    // though the path is valid.
    EXPECT_FALSE(f->create());
    EXPECT_FALSE(f->open());
    EXPECT_TRUE(f->close());
    EXPECT_FALSE(f->close());
    ASSERT_TRUE(f->open());  // now it exists: empty
    EXPECT_TRUE(f->close());
}

TEST_F(MmFile, EmptyFileReadsNothingAndFirstWriteGrowsByOneStep) {
    setFileBytes("f.bin", {});
    auto f = file();
    ASSERT_TRUE(f->open());
    // An empty file has no bytes to map, so there is no view until the first write grows it.
    EXPECT_EQ(f->contents(), nullptr);
    char buffer[8];
    EXPECT_EQ(f->read(buffer, 8), 0u);
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(f->write("hello", 5), 5u);
    EXPECT_EQ(diskSize(*f), 32768u);
    EXPECT_EQ(f->logicalSize(), 5u);
    EXPECT_EQ(f->tell(), 5u);
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fileBytes("f.bin"), Bytes({'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(MmFile, LargeWriteGrowsByStepPlusItsRoundedLength) {
    auto f = file();
    ASSERT_TRUE(f->create());
    std::vector<uint8_t> data(40000, 0x5A);
    EXPECT_EQ(f->write(data.data(), 40000), 40000u);
    // The growth is the length rounded down to whole steps plus one step: 40000 gives 32768 +
    // 32768 = 65536.
    EXPECT_EQ(diskSize(*f), 65536u);
    // Within the mapped size: no growth.
    EXPECT_EQ(f->write(data.data(), 20000), 20000u);
    EXPECT_EQ(diskSize(*f), 65536u);
    // 60000 + 6000 = 66000 passes 65536 by 464 bytes, so one more step is added.
    EXPECT_EQ(f->write(data.data(), 6000), 6000u);
    EXPECT_EQ(diskSize(*f), 65536u + 32768u);
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fileBytes("f.bin").size(), 66000u);
}

TEST_F(MmFile, ReadsStopAtTheLogicalEnd) {
    setFileBytes("f.bin", {1, 2, 3, 4});
    auto f = file();
    ASSERT_TRUE(f->open());
    uint8_t buffer[8] = {0};
    EXPECT_EQ(f->read(buffer, 4), 4u);
    // Reaching the end exactly does not set eof; only a read that gets less than it asked for
    // does.
    EXPECT_FALSE(f->eof());
    EXPECT_EQ(f->read(buffer, 1), 0u);
    EXPECT_TRUE(f->eof());
    ASSERT_TRUE(f->seek(2, kSeekFromStart));
    EXPECT_EQ(f->read(buffer, 8), 2u);
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(f->tell(), 4u);
}

TEST_F(MmFile, SeeksStayWithinTheLogicalSize) {
    setFileBytes("f.bin", {1, 2, 3, 4, 5});
    auto f = file();
    ASSERT_TRUE(f->open());
    ASSERT_TRUE(f->seek(2, kSeekFromStart));
    // The cases share one position and depend on their order: a refused seek must leave the
    // position where the previous case put it. From 4, an offset of -5 would land at -1 and is
    // refused, while -4 lands at 0.
    struct Case {
        int32_t offset;
        uint32_t origin;
        bool ok;
        uint32_t position;
    } cases[] = {
        {0, kSeekFromEnd, true, 5},
        {1, kSeekFromEnd, false, 5},
        {-1, kSeekFromEnd, true, 4},
        {-5, kSeekFromCurrent, false, 4},
        {-4, kSeekFromCurrent, true, 0},
        {-1, kSeekFromCurrent, false, 0},
        {-1, kSeekFromStart, false, 0},
        {6, kSeekFromStart, false, 0},
        {5, kSeekFromStart, true, 5},
        {0, 4, false, 5},
        {0, 0, false, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f->seek(c.offset, c.origin), c.ok) << c.offset << "/" << c.origin;
        EXPECT_EQ(f->tell(), c.position) << c.offset << "/" << c.origin;
    }
}

TEST_F(MmFile, OverwriteInsideAndExtendAcrossTheEnd) {
    auto f = file();
    ASSERT_TRUE(f->create());
    f->write("abcdef", 6);
    ASSERT_TRUE(f->seek(2, kSeekFromStart));
    f->write("XY", 2);
    ASSERT_TRUE(f->seek(5, kSeekFromStart));
    // Starts on the last byte: '1' replaces 'f', and '2' and '3' extend the size from 6 to 8.
    f->write("123", 3);
    EXPECT_EQ(f->logicalSize(), 8u);
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fileBytes("f.bin"), Bytes({'a', 'b', 'X', 'Y', 'e', '1', '2', '3'}));
}

TEST_F(MmFile, UnclosedFileKeepsItsSlackWhichReadsAsZeros) {
    {
        // A file left at its mapped size, as a process that died while it was open leaves it.
        auto f = file();
        ASSERT_TRUE(f->create());
        f->write("xyz", 3);
        // Read before any close, which would cut the file to 3 bytes.
        Bytes onDisk = fileBytes("f.bin");
        EXPECT_EQ(onDisk.size(), 32768u);
        setFileBytes("g.bin", onDisk);
    }
    auto g = file(L"g.bin");
    ASSERT_TRUE(g->open());
    // The file does not record its logical size, so open takes the whole length on disk, slack
    // included.
    EXPECT_EQ(g->logicalSize(), 32768u);
    std::vector<uint8_t> all(32768);
    EXPECT_EQ(g->read(all.data(), 32768), 32768u);
    EXPECT_EQ(all[2], 'z');
    EXPECT_EQ(all[3], 0);
    EXPECT_EQ(all[32767], 0);
}

TEST_F(MmFile, CreateTruncatesAndTheObjectCanBeReused) {
    setFileBytes("f.bin", Bytes(100, 7));
    auto f = file();
    ASSERT_TRUE(f->create());
    EXPECT_EQ(f->logicalSize(), 0u);
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fileBytes("f.bin").size(), 0u);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(f->open());
        // Open starts at position 0; without this seek each round would overwrite the same byte
        // and leave a single 'r'.
        f->seek(0, kSeekFromEnd);
        f->write("r", 1);
        ASSERT_TRUE(f->close());
    }
    EXPECT_EQ(fileBytes("f.bin"), Bytes({'r', 'r', 'r'}));
}

// Closing lets go of every view: the file can be cut back and replaced afterwards (a system
// that refuses to cut a mapped file says so), and no mapping of it is left in the process.
TEST_F(MmFile, ClosedFilesLeaveNothingMapped) {
    auto f = file();
    const Bytes block(40000, 0x6B);  // each write grows the file and maps it anew
    for (int round = 0; round < 20; ++round) {
        // Create empties the file each round, so the final size is that of one round: 40000 +
        // 40000 + 3 = 80003.
        ASSERT_TRUE(f->create()) << "round " << round;
        ASSERT_EQ(f->write(block.data(), static_cast<uint32_t>(block.size())), block.size());
        ASSERT_EQ(f->write(block.data(), static_cast<uint32_t>(block.size())), block.size());
        ASSERT_TRUE(f->close());
        ASSERT_TRUE(f->open());
        f->seek(0, kSeekFromEnd);
        // The earlier close left no slack, so even 3 bytes force a growth on the reopened file.
        ASSERT_EQ(f->write("end", 3), 3u);
        ASSERT_TRUE(f->close());
#ifndef _WIN32
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            // Linux lists each mapped file by its path here, so a view left behind would show up
            // by name.
            ASSERT_EQ(line.find(native("f.bin")), std::string::npos) << "round " << round;
        }
#endif
    }
    EXPECT_EQ(fileBytes("f.bin").size(), 2 * block.size() + 3);
    std::filesystem::remove(sandbox_.native("f.bin"));
    EXPECT_FALSE(exists("f.bin"));
}

TEST_F(MmFile, PathsOutsideEveryDriveOrFolderFail) {
#ifndef _WIN32
    std::unique_ptr<AbstractMmFile> onNoDrive(createMmFile(L"Q:\\nothing\\f.bin"));
    EXPECT_FALSE(onNoDrive->create());
#endif
    // Create makes the file only, not the folders leading to it.
    auto inMissingFolder = file(L"missing\\f.bin");
    EXPECT_FALSE(inMissingFolder->create());
    std::filesystem::create_directory(sandbox_.native("adir"));
    auto aDirectory = file(L"adir");
    EXPECT_FALSE(aDirectory->open());
}

}  // namespace
