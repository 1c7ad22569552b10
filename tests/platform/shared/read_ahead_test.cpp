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

TEST_F(ReadAheadTest, ADirectoryQueuedAgainIsListedOnceAndLeavesTheOthersQueued) {
    // Handed over again within one batch, and again in later batches beside directories the
    // pool has not seen, while the first is queued, being read or read: each directory is
    // listed once and taken once, and every other directory of those batches is still listed.
    os::ReadAheadOptions options;
    options.readers = 2;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    const std::wstring t = pattern(L"t");
    const std::wstring sub = pattern(L"t\\sub");
    const std::wstring deep = pattern(L"t\\sub\\deep");
    const std::wstring wide = pattern(L"wide");
    const std::wstring empty = pattern(L"t\\empty");
    os::readAheadQueue(pool, {}, {t, sub, t});
    os::readAheadQueue(pool, {0}, {sub, deep});
    os::readAheadQueue(pool, {1}, {wide, t, empty}, 1);
    const std::vector<std::wstring> all = {empty, deep, t, wide, sub};
    for (const std::wstring& folder : all) {
        SCOPED_TRACE(folder);
        os::ReadAheadListing listing;
        ASSERT_TRUE(os::readAheadTake(pool, folder, &listing));
        expectSameEntries(enumerate(folder), listing.entries);
        EXPECT_FALSE(os::readAheadTake(pool, folder, &listing));
    }
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_EQ(stats.listed, all.size());
    EXPECT_EQ(stats.leftToWalk, all.size());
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
    EXPECT_EQ(stats.overCap, 1u) << "only the large one holds more than the pool may";
}

TEST_F(ReadAheadTest, ReadersThatFillThePoolTogetherKeepTheirListings) {
    // Folders of 11 entries and room for 100: the pool fills up while both readers are at a
    // folder (held 99, and one more begun, was 110). Neither may begin one that the two cannot
    // finish within the room, or its listing is thrown away and the caller reads that folder
    // again itself.
    std::vector<std::wstring> patterns;
    for (int f = 0; f < 24; ++f) {
        const std::string folder = "full/d" + std::to_string(f);
        fstest::makeDirs(box.native(folder).string());
        for (int i = 0; i < 11; ++i) {
            fstest::writeFile(box.native(folder + "/e" + std::to_string(i)).string(), "e");
        }
        patterns.push_back(pattern(L"full\\d" + std::to_wstring(f)));
    }
    os::ReadAheadOptions options;
    options.readers = 2;
    options.maxEntries = 100;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    os::readAheadQueue(pool, {}, patterns);
    // Time for the readers to fill the pool before anything is taken.
    os::sleepMs(200);
    for (const std::wstring& p : patterns) {
        os::ReadAheadListing listing;
        ASSERT_TRUE(os::readAheadTake(pool, p, &listing)) << p;
        expectSameEntries(enumerate(p), listing.entries);
        os::readAheadRecycle(pool, &listing);
    }
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_EQ(stats.overCap, 0u);
    EXPECT_EQ(stats.leftToWalk, 0u);
    EXPECT_LE(stats.peakEntries, options.maxEntries);
    EXPECT_GE(stats.peakEntries, 50u) << "the readers filled the pool before the first take";
    EXPECT_EQ(stats.listed, patterns.size());
}

// What the caller gives back goes on to the readers, kept for the next listings or let go of:
// listings larger than the pool keeps, more listings than it keeps, and the jobs taken. The
// listings made after them are still exactly the folders' own (the sanitizer builds see a
// buffer freed while in use, or one left behind).
TEST_F(ReadAheadTest, ListingsGivenBackLeaveTheNextListingsWhole) {
    std::vector<std::wstring> patterns;
    for (int f = 0; f < 40; ++f) {
        // Every tenth folder holds more entries than a kept buffer may.
        const std::string folder = "given/d" + std::to_string(f);
        fstest::makeDirs(box.native(folder).string());
        const int files = f % 10 == 0 ? 1100 : f % 7;
        for (int i = 0; i < files; ++i) {
            fstest::writeFile(box.native(folder + "/e" + std::to_string(i)).string(), "");
        }
        patterns.push_back(pattern(L"given\\d" + std::to_wstring(f)));
    }
    // Two folders held at a time: the readers begin each folder after one was given back.
    os::ReadAheadOptions options;
    options.readers = 2;
    options.maxDirectories = 2;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    os::readAheadQueue(pool, {}, patterns);
    for (const std::wstring& p : patterns) {
        SCOPED_TRACE(p);
        os::ReadAheadListing listing;
        ASSERT_TRUE(os::readAheadTake(pool, p, &listing));
        expectSameEntries(enumerate(p), listing.entries);
        os::readAheadRecycle(pool, &listing);
    }
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_EQ(stats.listed, patterns.size());
    EXPECT_EQ(stats.overCap, 0u);
    EXPECT_LE(stats.peakDirectories, options.maxDirectories);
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

// A walk of a tree in the order the cache build walks it, taking every directory from the pool
// as the build does: the readers queue what lies below each listing themselves, the walk queues
// what lies below a directory it had to read itself, and every listing goes back to the pool
// once used. Small allowances make the readers rest and resume, the walk list directories no
// reader has begun, and buffers pass from listing to listing.
class ReadAheadWalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int a = 0; a < 5; ++a) {
            for (int b = 0; b < 6; ++b) {
                for (int c = 0; c < 3; ++c) {
                    const std::string dir = "w/a" + std::to_string(a) + "/b" + std::to_string(b) +
                                            "/c" + std::to_string(c);
                    fstest::makeDirs(box.native(dir).string());
                    for (int f = 0; f <= (a * 7 + b * 3 + c) % 9; ++f) {
                        fstest::writeFile(box.native(dir + "/f" + std::to_string(f)).string(),
                                          std::string(static_cast<size_t>(f), 'x'));
                    }
                }
            }
        }
        // One directory larger than the smaller allowance below.
        fstest::makeDirs(box.native("w/a2/big").string());
        for (int f = 0; f < 90; ++f) {
            fstest::writeFile(box.native("w/a2/big/g" + std::to_string(f)).string(), "g");
        }
    }

    static bool entered(void*, const wchar_t*, const os::FindData& entry) {
        return std::wcscmp(entry.name, L".") != 0 && std::wcscmp(entry.name, L"..") != 0;
    }

    void walk(os::ReadAhead* pool, const std::wstring& pattern, std::vector<uint32_t>& order) {
        ++directories;
        os::ReadAheadListing listing;
        const bool listed = os::readAheadTake(pool, pattern, &listing);
        const std::vector<os::FindData> expected = enumerate(pattern);
        if (listed) {
            SCOPED_TRACE(pattern);
            expectSameEntries(expected, listing.entries);
        }
        const std::wstring prefix = pattern.substr(0, pattern.size() - 1);
        uint32_t position = 0;
        for (const os::FindData& entry : expected) {
            if ((entry.attributes & os::kAttrDirectory) == 0 || !entered(nullptr, L"", entry)) {
                continue;
            }
            const std::wstring child = prefix + entry.name + L"\\*";
            if (!listed) os::readAheadQueue(pool, order, {child}, position);
            order.push_back(position++);
            walk(pool, child, order);
            order.pop_back();
        }
        if (listed) os::readAheadRecycle(pool, &listing);
    }

    DriveSandbox box;
    uint64_t directories = 0;
};

TEST_F(ReadAheadWalkTest, EveryDirectoryOfAWalkIsListedAsTheFindFunctionsGiveIt) {
    // The last field: how many directories are kept open for what lies below them (none, one
    // while the others are opened by their path, or as many as needed).
    struct Case {
        uint32_t readers;
        uint32_t maxDirectories;
        uint32_t maxEntries;
        uint32_t maxOpenParents;
    };
    for (const Case& c : {Case{1, 256, 65536, 64}, Case{3, 2, 64, 1}, Case{8, 5, 40, 0},
                          Case{8, 256, 65536, 64}, Case{8, 256, 65536, 1}}) {
        SCOPED_TRACE("readers " + std::to_string(c.readers) + " directories " +
                     std::to_string(c.maxDirectories) + " entries " + std::to_string(c.maxEntries) +
                     " open " + std::to_string(c.maxOpenParents));
        directories = 0;
        os::ReadAheadOptions options;
        options.readers = c.readers;
        options.maxDirectories = c.maxDirectories;
        options.maxEntries = c.maxEntries;
        options.maxOpenParents = c.maxOpenParents;
        options.enters = &entered;
        os::ReadAhead* pool = os::readAheadStart(options);
        ASSERT_NE(pool, nullptr);
        const std::wstring root = box.path(L"w\\*");
        os::readAheadQueue(pool, {}, {root});
        std::vector<uint32_t> order{0};
        walk(pool, root, order);
        os::ReadAheadStats stats;
        os::readAheadStop(pool, &stats);
        EXPECT_EQ(directories, 5u * 6u * 3u + 5u * 6u + 5u + 2u);
        EXPECT_EQ(stats.listed + stats.leftToWalk, directories);
        EXPECT_LE(stats.peakDirectories, c.maxDirectories);
        EXPECT_LE(stats.peakEntries, c.maxEntries);
        if (c.maxEntries < 90) {
            EXPECT_GE(stats.leftToWalk, 1u) << "the big directory is more than may be held";
        } else {
            EXPECT_EQ(stats.leftToWalk, 0u);
        }
    }
}

TEST(ProcessorCount, IsAtLeastOne) {
    EXPECT_GE(os::processorCount(), 1u);
}

}  // namespace
