// Files hashed ahead of the walk: the pool of hashers on its own (clean sums handed over, every
// failure and every file no hasher began left to the caller, the deadline cutting a long file
// short), and the cache build with checksums, whose tables and trace are the same bytes with any
// number of hashers as the walk alone writes them, also for files that are listed but cannot
// be read when they are hashed.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "build_fixture.h"
#include "cache/hashahead.h"
#include "corebase.h"
#include "os_faults.h"

using namespace buildtest;

namespace {

constexpr uint32_t kStored = kChecksumCrc32 | kChecksumCrc32First1k | kChecksumMd5;

FileChecksums sumsOf(const std::wstring& path) {
    FileChecksums sums;
    sums.flags = kStored;
    EXPECT_EQ(computeFileChecksums(sums, path.c_str()), 0);
    return sums;
}

void expectSameSums(const FileChecksums& a, const FileChecksums& b) {
    EXPECT_EQ(a.crc32, b.crc32);
    EXPECT_EQ(a.crc32First1k, b.crc32First1k);
    EXPECT_EQ(0, std::memcmp(a.md5, b.md5, sizeof a.md5));
}

// Waits (really: the test's clock may be a fake one) until the pool has begun `count` files.
bool waitUntilBegun(const HashAhead& pool, uint64_t count) {
    for (int i = 0; i < 10000; ++i) {
        const HashAhead::Figures f = pool.figures();
        if (f.begun >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class HashAheadTest : public BuildTest {
  protected:
    std::unique_ptr<HashAhead> start(uint32_t hashers, uint32_t maxFiles = 65536) {
        HashAhead::Options options;
        options.hashers = hashers;
        options.flags = kStored;
        options.maxFiles = maxFiles;
        return HashAhead::start(options);
    }
};

// Sums a hasher computed are those of the one-file checksummer; what was never queued, what was
// forgotten and what a hasher could not open are the caller's to compute.
TEST_F(HashAheadTest, HandsOverCleanSumsAndLeavesTheRestToTheCaller) {
    tree(L"C:\\h", {"a.txt=alpha", "empty.txt=", "pipe|", "forgotten.txt=f"});
    fstest::writeFile(native(L"C:\\h") + "/big.bin", std::string(300000, 'q'));
    std::unique_ptr<HashAhead> pool = start(3);
    ASSERT_TRUE(pool);
    for (const wchar_t* name :
         {L"a.txt", L"empty.txt", L"big.bin", L"pipe", L"missing.txt", L"forgotten.txt"}) {
        EXPECT_TRUE(pool->queue((std::wstring(L"C:\\h\\") + name).c_str(), 1));
    }
    EXPECT_TRUE(pool->queue(L"C:\\h\\a.txt", 1)) << "a path known already is no error";
    pool->forget(L"C:\\h\\forgotten.txt");
    // Every file but the forgotten one begun: the clean results are then certain to be handed
    // over (the caller waits for a hasher that is at its file).
    ASSERT_TRUE(waitUntilBegun(*pool, 5));

    struct Case {
        const wchar_t* name;
        bool handedOver;
    };
    const Case cases[] = {
        {L"a.txt", true},         {L"empty.txt", true},      {L"big.bin", true},
        {L"pipe", false},         {L"forgotten.txt", false}, {L"missing.txt", false},
        {L"never-queued", false},
    };
    // Each file is asked for twice: the second time it is no longer known.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::wstring(c.name) + L" round " + std::to_wstring(round));
            const std::wstring path = std::wstring(L"C:\\h\\") + c.name;
            FileChecksums sums;
            const bool taken = pool->take(path.c_str(), &sums);
            EXPECT_EQ(taken, c.handedOver && round == 0);
            if (taken) expectSameSums(sums, sumsOf(path));
        }
    }
    const HashAhead::Figures f = pool->figures();
    EXPECT_EQ(f.queued, 6u);
    EXPECT_EQ(f.taken, 3u);
    EXPECT_EQ(f.taken + f.leftToWalk, 14u);
}

// A file the pool has no room for is refused, and room comes back as files are taken.
TEST_F(HashAheadTest, RefusesFilesBeyondItsBound) {
    tree(L"C:\\h", {"1=1", "2=2", "3=3"});
    std::unique_ptr<HashAhead> pool = start(1, 2);
    ASSERT_TRUE(pool);
    EXPECT_TRUE(pool->queue(L"C:\\h\\1", 1));
    EXPECT_TRUE(pool->queue(L"C:\\h\\2", 1));
    EXPECT_FALSE(pool->queue(L"C:\\h\\3", 1));
    FileChecksums sums;
    ASSERT_TRUE(waitUntilBegun(*pool, 2));
    pool->take(L"C:\\h\\1", &sums);
    pool->take(L"C:\\h\\2", &sums);
    EXPECT_TRUE(pool->queue(L"C:\\h\\3", 1));
    const HashAhead::Figures f = pool->figures();
    EXPECT_EQ(f.refused, 1u);
    EXPECT_EQ(f.peakFiles, 2u);
}

// The deadline stops a hasher in the middle of a long file: the walk waiting for it gets no sums
// (it hashes the file itself), long before the file could have been read to its end.
TEST_F(HashAheadTest, TheDeadlineCutsALongFileShort) {
    tree(L"C:\\h", {});
    const std::string big = native(L"C:\\h") + "/large.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((std::streamoff(1) << 31) - 1);  // 2 GiB, sparse: hashing it takes seconds
        out.put('x');
    }
    fstest::FakeClock clock;
    HashAhead::Options options;
    options.hashers = 2;
    options.flags = kStored;
    options.hasDeadline = true;
    options.deadlineTick = os::tickCount() + 1000;
    std::unique_ptr<HashAhead> pool = HashAhead::start(options);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->queue(L"C:\\h\\large.bin", uint64_t(1) << 31));
    ASSERT_TRUE(waitUntilBegun(*pool, 1));
    os::sleepMs(1500);  // the fake clock passes the deadline
    FileChecksums sums;
    EXPECT_FALSE(pool->take(L"C:\\h\\large.bin", &sums));
    EXPECT_EQ(pool->figures().waited, 1u);
    // A file queued after the deadline is not begun either.
    tree(L"C:\\h", {"small=s"});
    ASSERT_TRUE(pool->queue(L"C:\\h\\small", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pool->take(L"C:\\h\\small", &sums));
    EXPECT_EQ(pool->figures().begun, 1u);
    std::filesystem::remove(big);
}

class BuildHashersTest : public BuildTest {
  protected:
    // Folders of several files, sizes around the reading chunk and the quick fingerprint's 1024
    // bytes, a large file, empty files, names beyond ASCII, links to a file and to nothing, a
    // FIFO, and a folder whose own files are excluded.
    void SetUp() override {
        BuildTest::SetUp();
        tree(L"C:\\gen",
             {"empty=", "k1=" + std::string(1024, 'k'), "k2=" + std::string(1025, 'k'),
              "linkfile->k1", "dangling->nothing", "pipe|", "own/x.txt=x", "own/sub/y.txt=y",
              "change/keep.txt=keep", "change/vanish.txt=v", "change/unreadable.txt=u"});
        const std::string root = native(L"C:\\gen");
        fstest::writeFile(root + "/large.bin", std::string(5 * 1024 * 1024 + 7, '\x5a'));
        fstest::writeFile(root + "/chunk.bin", std::string(65536, 'c'));
        fstest::writeFile(root + "/chunk1.bin", std::string(65537, 'c'));
        fstest::writeFile(root + "/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", "non-ascii");
        for (int a = 0; a < 5; ++a) {
            const std::string level1 = root + "/d" + std::to_string(a);
            for (int b = 0; b < 4; ++b) {
                const std::string level2 = level1 + "/e" + std::to_string(b);
                fstest::makeDirs(level2);
                for (int f = 0; f < 6; ++f) {
                    fstest::writeFile(
                        level2 + "/f" + std::to_string(f),
                        std::string(static_cast<size_t>(a * 7919 + b * 1031 + f * 257),
                                    static_cast<char>('a' + a + f)));
                }
            }
        }
    }

    struct Built : BuiltCache {
        TreeBuilder::HashAheadFigures hashing;
    };

    Built buildWith(uint32_t readers, uint32_t hashers) {
        Built out;
        openCache(0xE0);
        cache->builder().setReaders(readers);
        cache->builder().setHashers(hashers);
        static_cast<BuiltCache&>(out) =
            buildAndClose(L"C:\\gen", {PathEntry(L"C:\\gen\\own", false)}, 600000,
                          [&] { out.hashing = cache->builder().lastHashAhead(); });
        return out;
    }

    static void expectSame(const Built& one, const Built& many) {
        EXPECT_EQ(one.status, many.status);
        ASSERT_EQ(one.files.size(), many.files.size());
        for (size_t i = 0; i < one.files.size(); ++i) {
            const FileRecord& a = one.files[i];
            const FileRecord& b = many.files[i];
            SCOPED_TRACE(a.name);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.pathId, b.pathId);
            EXPECT_EQ(a.md5, b.md5);
            EXPECT_EQ(a.crc32, b.crc32);
            EXPECT_EQ(a.q32, b.q32);
        }
        ASSERT_EQ(one.directories.size(), many.directories.size());
        EXPECT_EQ(one.trace, many.trace);
        ASSERT_EQ(one.cacheFiles.size(), many.cacheFiles.size());
        for (const auto& [name, bytes] : one.cacheFiles) {
            auto other = many.cacheFiles.find(name);
            ASSERT_NE(other, many.cacheFiles.end()) << name;
            if (bytes != other->second) {
                // Only the table holding the scan times may differ, and only in length-
                // preserving ways.
                EXPECT_NE(name.find("fsc_dir"), std::string::npos) << name << " differs";
                EXPECT_EQ(bytes.size(), other->second.size()) << name;
            }
        }
    }

    std::map<std::wstring, std::wstring> md5ByName(const Built& built) {
        std::map<std::wstring, std::wstring> out;
        for (const FileRecord& f : built.files) out[f.name] = f.md5;
        return out;
    }
};

TEST_F(BuildHashersTest, SameTablesAndTraceWithAnyNumberOfHashers) {
    const Built alone = buildWith(1, 0);
    ASSERT_EQ(alone.status, kBuildDone);
    EXPECT_EQ(alone.hashing.queued, 0u) << "the walk alone hashes alone";
    std::map<std::wstring, std::wstring> md5 = md5ByName(alone);
    EXPECT_EQ(md5[L"empty"], L"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_NE(md5[L"large.bin"], L"0");
    EXPECT_NE(md5[L"linkfile"], L"0");
    EXPECT_EQ(md5[L"pipe"], L"0");
    EXPECT_EQ(md5[L"dangling"], L"0");
    EXPECT_EQ(md5.count(L"x.txt"), 0u) << "the excluded folder's own files are not recorded";
    EXPECT_EQ(md5.count(L"y.txt"), 1u);
    uint64_t taken = 0;
    for (const uint32_t hashers : {1u, 2u, 8u}) {
        SCOPED_TRACE("hashers " + std::to_string(hashers));
        const Built many = buildWith(4, hashers);
        expectSame(alone, many);
        // Every recorded file was asked for once: from a hasher, or hashed by the walk.
        EXPECT_GT(many.hashing.queued, 0u);
        EXPECT_EQ(many.hashing.taken + many.hashing.leftToWalk, many.files.size());
        EXPECT_EQ(many.hashing.refused, 0u);
        taken += many.hashing.taken;
    }
    EXPECT_GT(taken, 0u) << "the hashers did none of the work";
}

// While a CPU throttle holds the process to a share of a processor, the walk hashes alone: the
// throttle sleeps only the thread that measures, and hashers beside it would run unchecked.
TEST_F(BuildHashersTest, AThrottledBuildHashesOnTheWalksThreadAlone) {
    const Built alone = buildWith(1, 0);
    CpuThreshold::Initialize("10:50:1:1");
    ASSERT_TRUE(CpuThreshold::isActive());
    const Built throttled = buildWith(4, 8);
    CpuThreshold::Initialize(nullptr);
    EXPECT_EQ(throttled.hashing.queued, 0u);
    EXPECT_EQ(throttled.hashing.taken, 0u);
    expectSame(alone, throttled);
}

}  // namespace

#endif  // !_WIN32
