// The check memo of a cache (fsc_dir.checked beside the counter): written at a clean close of a
// cache that nothing changed, it spares the next open the full checks of the files found whole,
// and is never trusted for files that changed, beside an update flag, after a change of our own
// (which deletes it) or when it does not parse.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cache_machine.h"
#include "store/checkmemo.h"

namespace {

// The file without its last `count` bytes.
void dropLast(Bytes& bytes, size_t count) {
    bytes.resize(bytes.size() > count ? bytes.size() - count : 0);
}

// The two tables' records and their seven indexes: what an open and the first change check.
constexpr uint64_t kAllChecks = 9;

class CacheCheckMemo : public CacheMachine {
  protected:
    // A cache with a few records, closed cleanly, then left alone for longer than the margin of
    // its files' clock, so that the next checks of them may record them.
    void buildAgedCache() {
        {
            auto cache = createdCache();
            insertDirectory(cache->directoriesRecordSet(), {1, L"C:\\", 0});
            insertDirectory(cache->directoriesRecordSet(), {2, L"C:\\sub", 1});
            for (int i = 0; i < 5; ++i) {
                insertFile(cache->filesRecordSet(), {L"same.txt", 1 + i % 2, i});
            }
            writeBytes(cacheFile("fsc_dir.counter"), u32le(2));
            ASSERT_TRUE(cache->close());
        }
        age();
    }
    static void age() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
    // One open of the cache that checks what an open and the first change check (every index),
    // then its close: the full checks that ran, or -1 when the open or a check failed.
    int64_t openCheckClose(bool useUpdateFlag = true) {
        const uint64_t before = CheckMemo::fullChecksRun();
        FS_Cache2 cache(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true, useUpdateFlag, &options_,
                        L"provider_remote_cache2");
        if (cache.create(0, FS_CACHE_OPEN) != kCacheSuccess) return -1;
        const bool whole = cache.filesTable()->verifyIndexes(nullptr) &&
                           cache.directoriesTable()->verifyIndexes(nullptr);
        if (!cache.close() || !whole) return -1;
        return static_cast<int64_t>(CheckMemo::fullChecksRun() - before);
    }
    std::string memoFile() const { return cacheFile("fsc_dir.checked"); }
};

TEST_F(CacheCheckMemo, TheSecondOpenOfAnUnchangedCacheMakesNoFullCheck) {
    buildAgedCache();
    EXPECT_FALSE(exists(memoFile())) << "a build leaves no memo";
    EXPECT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
    ASSERT_TRUE(exists(memoFile()));
    const Bytes memo = readBytes(memoFile());
    EXPECT_EQ(openCheckClose(), 0);
    EXPECT_EQ(readBytes(memoFile()), memo) << "rewritten although it gained nothing";
    EXPECT_EQ(openCheckClose(), 0);
}

TEST_F(CacheCheckMemo, AFileRewrittenAfterTheMemoIsCheckedAgain) {
    buildAgedCache();
    ASSERT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
    // The same bytes written again: only its stamp changed. The records check reads the data
    // and the position file, and every index check the position file for the record count.
    struct Case {
        const char* file;
        int64_t checks;
    };
    const Case cases[] = {
        {"fsc_fil_FILENAME.idx", 1},
        {"fsc_dir.dat", 1},
        {"fsc_fil.pxx", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(cacheFile(c.file), readBytes(cacheFile(c.file)));
        EXPECT_EQ(openCheckClose(), c.checks) << "checked at once: too new to be recorded";
        age();
        EXPECT_EQ(openCheckClose(), c.checks) << "recorded now";
        EXPECT_EQ(openCheckClose(), 0);
    }
}

TEST_F(CacheCheckMemo, DamageAfterTheMemoWasRecordedIsFound) {
    struct Case {
        const char* what;
        const char* file;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"position file cut", "fsc_fil.pxx", [](Bytes& b) { dropLast(b, 4); }},
        {"a live position entry zeroed", "fsc_fil.pxx",
         [](Bytes& b) { b[4] = b[5] = b[6] = b[7] = 0; }},
        {"an index zero-filled", "fsc_dir_ID.idx", [](Bytes& b) { b.assign(b.size(), 0); }},
        {"a slot no chain reaches", "fsc_fil_FILENAME.idx",
         [](Bytes& b) {
             b.insert(b.end(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buildAgedCache();
        ASSERT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
        ASSERT_EQ(openCheckClose(), 0);
        Bytes bytes = readBytes(cacheFile(c.file));
        c.damage(bytes);
        writeBytes(cacheFile(c.file), bytes);
        EXPECT_EQ(openCheckClose(), -1) << "the damage was not found";
    }
}

TEST_F(CacheCheckMemo, AChangeDeletesTheMemoAndNoneIsWrittenAfterIt) {
    buildAgedCache();
    ASSERT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
    ASSERT_TRUE(exists(memoFile()));
    {
        auto cache = makeCache();
        ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
        ASSERT_TRUE(cache->beginChanges());
        EXPECT_FALSE(exists(memoFile())) << "kept while the tables change";
        EXPECT_TRUE(cache->filesTable()->verifyIndexes(nullptr));
        ASSERT_TRUE(cache->close());
        EXPECT_FALSE(exists(memoFile())) << "written after a change";
    }
    age();
    EXPECT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
    // The same without the update flag in use.
    ASSERT_TRUE(exists(memoFile()));
    {
        FS_Cache2 cache(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true, false, &options_,
                        L"provider_remote_cache2");
        ASSERT_EQ(cache.create(0, FS_CACHE_OPEN), kCacheSuccess);
        ASSERT_TRUE(cache.beginChanges());
        EXPECT_FALSE(exists(memoFile()));
        ASSERT_TRUE(cache.close());
        EXPECT_FALSE(exists(memoFile()));
    }
}

TEST_F(CacheCheckMemo, AChangeThatCannotDeleteTheMemoDoesNotGoAhead) {
    buildAgedCache();
    ASSERT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
    // A folder where the memo file was: it cannot be deleted as a file.
    std::filesystem::remove(memoFile());
    fstest::makeDirs(memoFile());
    fstest::writeFile(memoFile() + "/keep", "x");
    auto cache = makeCache();
    ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
    EXPECT_FALSE(cache->beginChanges());
    EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag"))) << "the change began";
    cache->close();
}

TEST_F(CacheCheckMemo, AMemoBesideAnUpdateFlagIsNotTrusted) {
    buildAgedCache();
    ASSERT_EQ(openCheckClose(false), static_cast<int64_t>(kAllChecks));
    ASSERT_EQ(openCheckClose(false), 0);
    // Another user of the folder began a change and did not finish it.
    writeBytes(cacheFile("fsc_dir.cuflag"), {});
    EXPECT_EQ(openCheckClose(false), static_cast<int64_t>(kAllChecks));
    // With the flag in use, such a cache is not opened at all.
    EXPECT_EQ(openCheckClose(true), -1);
}

TEST_F(CacheCheckMemo, AMemoThatDoesNotParseIsIgnoredAndReplaced) {
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> damages = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"last byte gone", [](Bytes& b) { b.pop_back(); }},
        {"zero-filled", [](Bytes& b) { b.assign(b.size(), 0); }},
        {"a stamp byte flipped", [](Bytes& b) { b[40] ^= 1; }},
    };
    buildAgedCache();
    ASSERT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
    const Bytes memo = readBytes(memoFile());
    ASSERT_GT(memo.size(), 41u);
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        Bytes bytes = memo;
        damage(bytes);
        writeBytes(memoFile(), bytes);
        EXPECT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
        EXPECT_EQ(readBytes(memoFile()), memo) << "replaced by what the checks found";
        EXPECT_EQ(openCheckClose(), 0);
    }
}

TEST_F(CacheCheckMemo, RemovingTheCacheFilesRemovesTheMemo) {
    buildAgedCache();
    ASSERT_EQ(openCheckClose(), static_cast<int64_t>(kAllChecks));
    ASSERT_TRUE(exists(memoFile()));
    auto cache = makeCache();
    ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
    ASSERT_TRUE(cache->close());
    EXPECT_TRUE(cache->removeCacheFiles());
    EXPECT_FALSE(exists(memoFile()));
}

}  // namespace
