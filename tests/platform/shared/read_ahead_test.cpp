// Directories read ahead by a pool of readers, as both backends give them: a listing holds
// exactly what findFirstFile and findNextFile give for the directory, in their order; anything
// but a clean, whole listing is left to the caller; the pool holds no more than it may. A large
// directory looked at in parts by several threads is no exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "drive_sandbox.h"
#include "fs_fixtures.h"
#include "os.h"
#include "os_faults.h"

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

void expectSameEntries(const std::vector<os::FindData>& expected, const os::FindDataList& got) {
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

// A folder of every kind of entry the backends describe apart, larger than the share sizes the
// tests below use: files of several sizes, hidden and read-only ones, sub-directories and, on
// POSIX, links (to a folder, to a file, to nothing) and a FIFO.
class ReadAheadShareTest : public ReadAheadTest {
  protected:
    void SetUp() override {
        ReadAheadTest::SetUp();
        fstest::makeDirs(box.native("big").string());
        for (int i = 0; i < kBigFiles; ++i) {
            const std::string name = (i % 11 == 0 ? "big/.h" : "big/f") + std::to_string(i);
            fstest::writeFile(box.native(name).string(), std::string(static_cast<size_t>(i), 'b'));
            if (i % 13 == 0) {
                std::filesystem::permissions(box.native(name), std::filesystem::perms::owner_write,
                                             std::filesystem::perm_options::remove);
            }
        }
        for (int i = 0; i < 7; ++i)
            fstest::makeDirs(box.native("big/d" + std::to_string(i)).string());
#if !defined(_WIN32)
        fstest::makeTree(box.root().string(),
                         {"big/ldir->d1", "big/lfile->f2", "big/lnone->gone", "big/fifo|"});
#endif
    }
    static constexpr int kBigFiles = 150;
};

// The rest of an enumeration read at once and described entry by entry is the enumeration's
// own rest, from wherever it is taken: before ".", after the dots, in the middle, at the end.
TEST_F(ReadAheadShareTest, TheRestOfAnEnumerationIsWhatFindNextFileGives) {
    const std::wstring big = pattern(L"big");
    const std::vector<os::FindData> whole = enumerate(big);
    ASSERT_GT(whole.size(), 150u);
    for (const size_t taken : {size_t{1}, size_t{2}, size_t{3}, size_t{70}, whole.size()}) {
        SCOPED_TRACE("after " + std::to_string(taken));
        os::FindData data;
        os::FindHandle* handle = os::findFirstFile(big.c_str(), &data);
        ASSERT_NE(handle, nullptr);
        for (size_t i = 1; i < taken; ++i) ASSERT_TRUE(os::findNextFile(handle, &data));
        os::FindRest* rest = os::findReadRest(handle, 100000);
        ASSERT_NE(rest, nullptr);
        std::vector<os::FindData> got(whole.begin(), whole.begin() + taken);
        // Described from the last entry back, as threads taking parts may.
        std::vector<os::FindData> described(os::findRestCount(rest));
        std::vector<bool> present(described.size());
        for (size_t i = described.size(); i-- > 0;) {
            present[i] = os::findDescribeRest(handle, rest, i, &described[i]);
        }
        for (size_t i = 0; i < described.size(); ++i) {
            if (present[i]) got.push_back(described[i]);
        }
        os::findRestFree(rest);
        os::FindDataList list(got.begin(), got.end());
        expectSameEntries(whole, list);
        // The enumeration is at its end, and still opens what lies below it.
        EXPECT_FALSE(os::findNextFile(handle, &data));
        EXPECT_EQ(os::lastError(), os::kErrorNoMoreFiles);
        const std::wstring below = box.path(L"big\\d3\\*");
        os::FindHandle* child = os::findFirstFileBelow(handle, below.c_str(), &data);
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(data.name, L".");
        os::findClose(child);
        os::findClose(handle);
    }
}

TEST_F(ReadAheadShareTest, ReadingTheRestStopsAtItsLimitAndWhenTold) {
    const std::wstring big = pattern(L"big");
    const size_t left = enumerate(big).size() - 1;
    struct Case {
        const char* what;
        size_t limit;
        bool proceed;
        uint32_t error;  // 0: the rest is read
    };
    const Case cases[] = {
        {"room for every entry", left, true, 0},
        {"one entry too many", left - 1, true, os::kErrorInsufficientBuffer},
        {"told to stop", 100000, false, os::kErrorCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::FindData data;
        os::FindHandle* handle = os::findFirstFile(big.c_str(), &data);
        ASSERT_NE(handle, nullptr);
        int asked = 0;
        auto proceed = [](void* context) {
            const int n = ++*static_cast<int*>(context);
            return n < 0;  // never: the first question stops the reading
        };
        os::FindRest* rest = c.proceed ? os::findReadRest(handle, c.limit)
                                       : os::findReadRest(handle, c.limit, proceed, &asked);
        if (c.error == 0) {
            ASSERT_NE(rest, nullptr);
            EXPECT_EQ(os::findRestCount(rest), left);
        } else {
            EXPECT_EQ(rest, nullptr);
            EXPECT_EQ(os::lastError(), c.error);
        }
        if (!c.proceed) {
            EXPECT_EQ(asked, 1);
        }
        os::findRestFree(rest);
        os::findClose(handle);
    }
}

TEST_F(ReadAheadShareTest, ALargeDirectoryLookedAtInPartsIsListedWhole) {
    // The share sizes: never shared, a directory smaller than the size, shared but in one part
    // (which nobody else can take), and shared in parts of odd sizes by one reader, by a few and
    // by many.
    struct Case {
        uint32_t readers;
        uint32_t shareAfter;
        uint32_t sharePart;
    };
    const std::wstring big = pattern(L"big");
    // Beside the big one, a small directory that the larger share sizes leave alone.
    const std::wstring small = pattern(L"t");
    for (const Case& c : {Case{2, 0, 128}, Case{2, 1000, 128}, Case{3, 5, 1000}, Case{1, 1, 1},
                          Case{3, 5, 7}, Case{8, 40, 16}}) {
        SCOPED_TRACE("readers " + std::to_string(c.readers) + " after " +
                     std::to_string(c.shareAfter) + " part " + std::to_string(c.sharePart));
        os::ReadAheadOptions options;
        options.readers = c.readers;
        options.shareAfter = c.shareAfter;
        options.sharePart = c.sharePart;
        options.fileHook = &noteFile;
        options.extraBytes = sizeof(Seen);
        os::ReadAhead* pool = os::readAheadStart(options);
        ASSERT_NE(pool, nullptr);
        os::readAheadQueue(pool, {}, {big, small});
        uint64_t offered = 0;  // directories whose rest comes in more than one part
        for (const std::wstring& folder : {big, small}) {
            const std::vector<os::FindData> expected = enumerate(folder);
            if (c.shareAfter != 0 && expected.size() > c.shareAfter + c.sharePart) ++offered;
            os::ReadAheadListing listing;
            ASSERT_TRUE(os::readAheadTake(pool, folder, &listing));
            expectSameEntries(expected, listing.entries);
            // The hook's bytes went along with their entries.
            ASSERT_EQ(listing.extra.size(), listing.entries.size() * sizeof(Seen));
            for (size_t i = 0; i < listing.entries.size(); ++i) {
                Seen seen;
                std::memcpy(&seen, listing.extra.data() + i * sizeof(Seen), sizeof seen);
                const os::FindData& entry = listing.entries[i];
                const size_t pathLength = folder.size() - 1 + std::wcslen(entry.name);
                if (entry.attributes & os::kAttrDirectory) {
                    EXPECT_EQ(seen.mark, 0u) << entry.name;
                } else {
                    EXPECT_EQ(seen.mark, 0x5EE4u) << entry.name;
                    EXPECT_EQ(seen.pathLength, pathLength) << entry.name;
                }
            }
            os::readAheadRecycle(pool, &listing);
        }
        os::ReadAheadStats stats;
        os::readAheadStop(pool, &stats);
        EXPECT_EQ(stats.listed, 2u);
        EXPECT_EQ(stats.leftToWalk, 0u);
        EXPECT_EQ(stats.shared, offered);
        EXPECT_LE(stats.peakEntries, options.maxEntries);
    }
}

#if !defined(_WIN32)
// Entries removed after the names were read and before they are looked at leave the listing,
// as findNextFile passes over an entry removed before it comes to it; the hook's bytes of the
// others stay beside their entries. (The Win32 find functions give each entry whole when they
// read it: there is no such gap.)
std::wstring g_removeWhenSeen;
std::vector<std::string> g_toRemove;
void removeLater(void* context, const wchar_t* path, const os::FindData& entry, void* slot) {
    noteFile(context, path, entry, slot);
    if (entry.name != g_removeWhenSeen) return;
    for (const std::string& file : g_toRemove) std::remove(file.c_str());
}

TEST_F(ReadAheadShareTest, EntriesRemovedBeforeTheirPartLeaveTheListing) {
    const std::wstring big = pattern(L"big");
    const std::vector<os::FindData> before = enumerate(big);
    // A file in the first part, and files after it (the hook of one reader alone sees the
    // parts in order): in its part, in the next, further on and last.
    size_t seen = 4;
    while (seen < before.size() && (before[seen].attributes & os::kAttrDirectory) != 0) ++seen;
    ASSERT_LT(seen + 40, before.size());
    g_removeWhenSeen = before[seen].name;
    g_toRemove.clear();
    for (const size_t later : {seen + 1, seen + 9, seen + 30, before.size() - 1}) {
        g_toRemove.push_back(box.native("big").string() + "/" +
                             std::filesystem::path(before[later].name).string());
    }
    os::ReadAheadOptions options;
    options.readers = 1;
    options.shareAfter = 3;
    options.sharePart = 8;
    options.fileHook = &removeLater;
    options.extraBytes = sizeof(Seen);
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    os::readAheadQueue(pool, {}, {big});
    os::sleepMs(200);  // the reader lists it alone
    os::ReadAheadListing listing;
    ASSERT_TRUE(os::readAheadTake(pool, big, &listing));
    const std::vector<os::FindData> after = enumerate(big);
    EXPECT_EQ(after.size() + g_toRemove.size(), before.size());
    expectSameEntries(after, listing.entries);
    ASSERT_EQ(listing.extra.size(), listing.entries.size() * sizeof(Seen));
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        Seen seen;
        std::memcpy(&seen, listing.extra.data() + i * sizeof(Seen), sizeof seen);
        const os::FindData& entry = listing.entries[i];
        if ((entry.attributes & os::kAttrDirectory) == 0) {
            EXPECT_EQ(seen.mark, 0x5EE4u) << entry.name;
            EXPECT_EQ(seen.pathLength, big.size() - 1 + std::wcslen(entry.name)) << entry.name;
        }
    }
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_EQ(stats.shared, 1u);
    EXPECT_EQ(stats.listed, 1u);
}
#endif

// The parts of a directory are taken by whoever is free: with one reader, the thread waiting
// for the directory (or the reader, when that thread lists the directory itself).
std::atomic<int> g_slowFiles{0};
void slowFile(void*, const wchar_t*, const os::FindData&, void*) {
    ++g_slowFiles;
    os::sleepMs(1);
}

TEST_F(ReadAheadShareTest, TheCallerWaitingForADirectoryTakesPartsOfIt) {
    os::ReadAheadOptions options;
    options.readers = 1;
    options.shareAfter = 3;
    options.sharePart = 4;
    options.fileHook = &slowFile;
    g_slowFiles = 0;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    const std::wstring big = pattern(L"big");
    os::readAheadQueue(pool, {}, {big});
    os::ReadAheadListing listing;
    ASSERT_TRUE(os::readAheadTake(pool, big, &listing));
    expectSameEntries(enumerate(big), listing.entries);
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_EQ(stats.shared, 1u);
    EXPECT_GE(stats.partsByOthers, 1u);
    EXPECT_GE(g_slowFiles.load(), kBigFiles);
}

// An error anywhere in a large directory, before its rest is read or in the rest, leaves the
// whole directory to the caller, as any listing that is not clean.
TEST_F(ReadAheadShareTest, AnErrorInALargeDirectoryLeavesItToTheCaller) {
    struct Case {
        const char* what;
        bool atStart;
        int after;
    };
    const Case cases[] = {
        {"at its start", true, 0},
        {"before its rest", false, 3},
        {"in its rest", false, 60},
        {"at its last entry", false, kBigFiles + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::ReadAheadStats stats;
        {
            fstest::EnumerationFaults faults;
            if (c.atStart) {
                faults.failStart(box.native("big").string(), 1000, os::kErrorAccessDenied);
            } else {
                faults.failRead(box.native("big").string(), c.after, 1000, os::kErrorGenFailure);
            }
            os::ReadAheadOptions options;
            options.readers = 3;
            options.shareAfter = 10;
            options.sharePart = 8;
            os::ReadAhead* pool = os::readAheadStart(options);
            ASSERT_NE(pool, nullptr);
            const std::wstring big = pattern(L"big");
            const std::wstring small = pattern(L"wide");
            os::readAheadQueue(pool, {}, {big, small});
            os::sleepMs(20);  // the readers are at them, or done
            os::ReadAheadListing listing;
            EXPECT_FALSE(os::readAheadTake(pool, big, &listing));
            ASSERT_TRUE(os::readAheadTake(pool, small, &listing));
            expectSameEntries(enumerate(small), listing.entries);
            os::readAheadStop(pool, &stats);
            EXPECT_EQ(faults.openEnumerations(), 0u);
        }
        EXPECT_EQ(stats.listed, 1u);
        EXPECT_EQ(stats.leftToWalk, 1u);
        EXPECT_EQ(stats.overCap, 0u);
    }
}

TEST_F(ReadAheadShareTest, ALargeDirectoryBeyondWhatThePoolMayHoldIsLeftToTheCaller) {
    os::ReadAheadOptions options;
    options.readers = 2;
    options.shareAfter = 10;
    options.sharePart = 8;
    options.maxEntries = 100;
    os::ReadAhead* pool = os::readAheadStart(options);
    ASSERT_NE(pool, nullptr);
    const std::wstring big = pattern(L"big");
    os::readAheadQueue(pool, {}, {big});
    os::ReadAheadListing listing;
    EXPECT_FALSE(os::readAheadTake(pool, big, &listing));
    os::ReadAheadStats stats;
    os::readAheadStop(pool, &stats);
    EXPECT_EQ(stats.overCap, 1u);
    EXPECT_LE(stats.peakEntries, options.maxEntries);
    EXPECT_EQ(stats.shared, 0u);
}

// The deadline passing while a large directory is looked at in parts: every thread lets go of
// it within 100 ms, the listing is thrown away, and the pool stops at once.
std::atomic<uint32_t> g_lastFileTick{0};
void slowFileAt(void*, const wchar_t*, const os::FindData&, void*) {
    g_lastFileTick = os::tickCount();
    os::sleepMs(2);
}

TEST_F(ReadAheadShareTest, TheDeadlineInTheMiddleOfALargeDirectoryStopsEveryPart) {
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "waited for" : "stopped meanwhile");
        os::ReadAheadOptions options;
        options.readers = 3;
        options.shareAfter = 4;
        options.sharePart = 6;
        options.fileHook = &slowFileAt;
        options.hasDeadline = true;
        const uint32_t start = os::tickCount();
        options.deadlineTick = start + 60;
        g_lastFileTick = start;
        os::ReadAhead* pool = os::readAheadStart(options);
        ASSERT_NE(pool, nullptr);
        const std::wstring big = pattern(L"big");
        os::readAheadQueue(pool, {}, {big});
        os::ReadAheadStats stats;
        if (taken) {
            os::ReadAheadListing listing;
            EXPECT_FALSE(os::readAheadTake(pool, big, &listing));
            EXPECT_LE(static_cast<int32_t>(os::tickCount() - options.deadlineTick), 100);
        } else {
            os::sleepMs(90);
        }
        os::readAheadStop(pool, &stats);
        EXPECT_LE(static_cast<int32_t>(g_lastFileTick.load() - options.deadlineTick), 100);
        EXPECT_EQ(stats.listed, 0u);
    }
}

TEST(ProcessorCount, IsAtLeastOne) {
    EXPECT_GE(os::processorCount(), 1u);
}

}  // namespace
