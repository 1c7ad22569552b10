// Directories read ahead by a pool of readers, as both backends give them: a listing holds
// exactly what findFirstFile and findNextFile give for the directory, in their order; anything
// but a clean, whole listing is left to the caller; the pool holds no more than it may.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "drive_sandbox.h"
#include "fs_fixtures.h"
#include "os.h"

namespace {

std::vector<os::FindData> enumerate(const std::wstring& pattern) {
    std::vector<os::FindData> out;
    os::FindData data;
    os::FindHandle* handle = os::findFirstFile(pattern.c_str(), &data);
    if (handle == nullptr) return out;
    do {
        out.push_back(data);
    } while (os::findNextFile(handle, &data));
    os::findClose(handle);
    return out;
}

void expectSameEntries(const std::vector<os::FindData>& expected,
                       const std::vector<os::FindData>& got) {
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(expected[i].name, got[i].name) << i;
        EXPECT_STREQ(expected[i].shortName, got[i].shortName) << i;
        EXPECT_EQ(expected[i].attributes, got[i].attributes) << expected[i].name;
        EXPECT_EQ(expected[i].size, got[i].size) << expected[i].name;
    }
}

// What the test's hook leaves beside a file: a mark and the length of the path it was given.
struct Seen {
    uint32_t mark;
    uint32_t pathLength;
};
void noteFile(void*, const wchar_t* path, const os::FindData& entry, void* slot) {
    Seen seen{0x5EE4u, static_cast<uint32_t>(std::wcslen(path))};
    // The path ends in the entry's name.
    if (std::wcslen(entry.name) > seen.pathLength ||
        std::wcscmp(path + seen.pathLength - std::wcslen(entry.name), entry.name) != 0) {
        seen.mark = 0xBAD;
    }
    std::memcpy(slot, &seen, sizeof seen);
}

class ReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fstest::makeTree(box.root().string(), {"t/one.txt=1", "t/two.bin:3000",
                                               "t/sub/deep/x.txt=x", "t/empty/", "t/.hidden=h"});
        fstest::makeDirs(box.native("wide").string());
        for (int i = 0; i < 40; ++i) {
            fstest::writeFile(box.native("wide/f" + std::to_string(i) + ".txt").string(), "w");
        }
    }
    std::wstring pattern(const std::wstring& folder) const { return box.path(folder + L"\\*"); }

    DriveSandbox box;
};

TEST_F(ReadAheadTest, AListingIsWhatTheFindFunctionsGive) {
    const std::vector<std::wstring> folders = {L"t", L"t\\sub", L"t\\sub\\deep", L"t\\empty",
                                               L"wide"};
    os::ReadAheadOptions options;
    options.readers = 3;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    std::vector<std::wstring> patterns;
    for (const std::wstring& folder : folders) patterns.push_back(pattern(folder));
    os::readAheadQueue(pool, {}, patterns);
    // Taken in another order than queued: each is its own listing, whether a reader made it or
    // the taking thread did, as none had begun it.
    for (size_t i = folders.size(); i-- > 0;) {
        SCOPED_TRACE(patterns[i]);
        os::ReadAheadListing listing;
        ASSERT_TRUE(os::readAheadTake(pool, patterns[i], &listing));
        expectSameEntries(enumerate(patterns[i]), listing.entries);
        EXPECT_TRUE(listing.extra.empty());
        // A listing is handed out once.
        EXPECT_FALSE(os::readAheadTake(pool, patterns[i], &listing));
    }
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_EQ(stats.listed, folders.size());
    EXPECT_EQ(stats.leftToWalk, folders.size());
    EXPECT_LE(stats.peakDirectories, options.maxDirectories);
}

TEST_F(ReadAheadTest, WhatIsNotACleanWholeListingIsLeftToTheCaller) {
    os::ReadAheadOptions options;
    options.readers = 2;
    options.maxEntries = 10;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    const std::wstring missing = pattern(L"no such folder");
    const std::wstring aFile = box.path(L"t\\one.txt\\*");
    const std::wstring tooLarge = pattern(L"wide");  // 42 entries, more than the pool may hold
    const std::wstring small = pattern(L"t\\sub");
    os::readAheadQueue(pool, {}, {missing, aFile, tooLarge});
    os::ReadAheadListing listing;
    EXPECT_FALSE(os::readAheadTake(pool, missing, &listing));
    EXPECT_FALSE(os::readAheadTake(pool, aFile, &listing));
    EXPECT_FALSE(os::readAheadTake(pool, tooLarge, &listing));
    EXPECT_FALSE(os::readAheadTake(pool, pattern(L"t"), &listing)) << "never queued";
    // Queued once the large one is let go: while it is being read, what it holds counts
    // against every other listing too.
    os::readAheadQueue(pool, {1}, {small});
    ASSERT_TRUE(os::readAheadTake(pool, small, &listing));
    expectSameEntries(enumerate(small), listing.entries);
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_LE(stats.peakEntries, options.maxEntries);
    EXPECT_EQ(stats.listed, 1u);
    EXPECT_EQ(stats.leftToWalk, 4u);
}

TEST_F(ReadAheadTest, TheFileHookSeesEveryFileByItsPath) {
    os::ReadAheadOptions options;
    options.readers = 2;
    options.fileHook = &noteFile;
    options.extraBytes = sizeof(Seen);
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    const std::wstring folder = pattern(L"t");
    os::readAheadQueue(pool, {}, {folder});
    os::ReadAheadListing listing;
    ASSERT_TRUE(os::readAheadTake(pool, folder, &listing));
    ASSERT_EQ(listing.extra.size(), listing.entries.size() * sizeof(Seen));
    int files = 0;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        Seen seen;
        std::memcpy(&seen, listing.extra.data() + i * sizeof(Seen), sizeof seen);
        const os::FindData& entry = listing.entries[i];
        if (entry.attributes & os::kAttrDirectory) {
            EXPECT_EQ(seen.mark, 0u) << entry.name;
        } else {
            ++files;
            EXPECT_EQ(seen.mark, 0x5EE4u) << entry.name;
            EXPECT_EQ(seen.pathLength, box.path(L"t\\").size() + std::wcslen(entry.name));
        }
    }
    EXPECT_EQ(files, 3);
    os::readAheadStop(pool);
}

// A pool stopped with work queued and listings not taken lets it all go (the sanitizer builds
// see what would be left).
TEST_F(ReadAheadTest, StoppingWithWorkQueuedEndsEveryReader) {
    EXPECT_EQ(os::readAheadStart(os::ReadAheadOptions{0}), nullptr);
    os::ReadAheadOptions options;
    options.readers = 4;
    options.maxDirectories = 2;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    std::vector<std::wstring> patterns;
    for (int i = 0; i < 50; ++i) {
        patterns.push_back(i % 2 == 0 ? pattern(L"t") + std::to_wstring(i) : pattern(L"wide"));
    }
    os::readAheadQueue(pool, {}, patterns);
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_LE(stats.peakDirectories, 2u);
}

TEST(ProcessorCount, IsAtLeastOne) {
    EXPECT_GE(os::processorCount(), 1u);
}

}  // namespace
