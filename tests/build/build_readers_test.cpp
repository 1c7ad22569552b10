// The cache build with directories read ahead by reader threads: the same tables, byte for byte,
// as the walk alone writes; the same answer and trace when a reader meets an error; readers that
// stop at the walk's deadline.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "os_faults.h"

using namespace buildtest;

namespace {

class BuildReadersTest : public BuildTest {
  protected:
    // A tree of some breadth and depth, with what the walk treats apart: hidden and read-only
    // entries, executables, an empty folder, links to a folder and to a file, a FIFO, files of
    // several sizes for the checksums, a folder that is excluded, and a folder large enough for
    // the readers to share the look at its entries, with folders of its own.
    void SetUp() override {
        BuildTest::SetUp();
        tree(L"C:\\gen", {"top.txt=top", ".hidden/h.exe=x", "empty/", "skip/s1.txt",
                          "skip/deep/s2.txt", "linkdir->a0", "linkfile->top.txt", "pipe|"});
        for (int a = 0; a < 6; ++a) {
            const std::string level1 = native(L"C:\\gen") + "/a" + std::to_string(a);
            for (int b = 0; b < 5; ++b) {
                const std::string level2 = level1 + "/b" + std::to_string(b);
                fstest::makeDirs(level2 + "/c");
                for (int f = 0; f < 7; ++f) {
                    fstest::writeFile(level2 + "/f" + std::to_string(f) + ".dat",
                                      std::string(static_cast<size_t>(a * 977 + b * 131 + f * 17),
                                                  static_cast<char>('a' + f)));
                }
                fstest::writeFile(level2 + "/c/run.COM", "c");
            }
            fstest::writeFile(level1 + "/l1.txt", std::to_string(a));
        }
        ::chmod((native(L"C:\\gen") + "/a1/b1/f1.dat").c_str(), 0444);
        const std::string big = native(L"C:\\gen") + "/big";
        fstest::makeDirs(big);
        for (int f = 0; f < kBigFiles; ++f) {
            fstest::writeFile(big + (f % 17 == 0 ? "/.g" : "/g") + std::to_string(f) + ".bin",
                              std::string(static_cast<size_t>(f % 50), 'g'));
        }
        for (int d = 0; d < 6; ++d) {
            fstest::makeTree(big, {"sub" + std::to_string(d) + "/in.txt=" + std::to_string(d)});
        }
        fstest::makeTree(big, {"zlink->g1.bin", "zdir->sub2"});
        ::chmod((big + "/g3.bin").c_str(), 0444);
    }
    // More than the readers look at alone by default, in several parts.
    static constexpr int kBigFiles = 700;

    struct Built : BuiltCache {
        TreeBuilder::ReadAheadFigures figures;
    };

    // Builds C:\gen into a new cache with that many readers and closes the cache.
    Built buildWith(uint32_t readers, uint32_t checksumFlags, int32_t budget = 600000) {
        Built out;
        openCache(checksumFlags);
        cache->builder().setReaders(readers);
        EXPECT_EQ(cache->builder().readersInUse(), readers);
        static_cast<BuiltCache&>(out) =
            buildAndClose(L"C:\\gen", {PathEntry(L"C:\\gen\\skip", true)}, budget,
                          [&] { out.figures = cache->builder().lastReadAhead(); });
        return out;
    }

    static void expectSameRecords(const Built& one, const Built& many) {
        ASSERT_EQ(one.directories.size(), many.directories.size());
        for (size_t i = 0; i < one.directories.size(); ++i) {
            const DirRecord& a = one.directories[i];
            const DirRecord& b = many.directories[i];
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.shortName, b.shortName);
            EXPECT_EQ(a.parentId, b.parentId);
        }
        ASSERT_EQ(one.files.size(), many.files.size());
        for (size_t i = 0; i < one.files.size(); ++i) {
            const FileRecord& a = one.files[i];
            const FileRecord& b = many.files[i];
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.attr, b.attr);
            EXPECT_EQ(a.size, b.size);
            EXPECT_EQ(a.pathId, b.pathId) << i;
            EXPECT_EQ(a.md5, b.md5) << i;
            EXPECT_EQ(a.crc32, b.crc32);
            EXPECT_EQ(a.q32, b.q32);
        }
    }
};

// The records, every cache file and the trace are the same whatever the number of readers, with
// and without checksums; only the directories' scan times may differ, which lie in the
// directories table's records alone.
TEST_F(BuildReadersTest, SameTablesAndTraceWithAnyNumberOfReaders) {
    for (const uint32_t flags : {0u, 0xE0u}) {
        const Built one = buildWith(1, flags);
        ASSERT_EQ(one.status, kBuildDone);
        ASSERT_GT(one.files.size(), 200u);
        EXPECT_EQ(one.figures.listed, 0u) << "one reader is the walk alone";
        if (flags != 0) {
            EXPECT_NE(one.files[0].md5, L"0");
        }
        for (const uint32_t readers : {2u, 8u}) {
            SCOPED_TRACE("readers " + std::to_string(readers) + " flags " + std::to_string(flags));
            const Built many = buildWith(readers, flags);
            EXPECT_EQ(many.status, kBuildDone);
            expectSameRecords(one, many);
            EXPECT_EQ(one.trace, many.trace);
            // Every directory the walk entered came from the readers.
            EXPECT_EQ(many.figures.listed, one.directories.size() - 1);
            EXPECT_EQ(many.figures.leftToWalk, 0u);
            EXPECT_LE(many.figures.peakDirectories, os::ReadAheadOptions().maxDirectories);
            EXPECT_EQ(many.figures.shared, 1u) << "the big folder, in parts";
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
    }
}

// A reader's error on a folder is thrown away: the walk reads that folder itself and meets the
// error where it would alone, so the answer, the records and the trace are the same.
TEST_F(BuildReadersTest, AReadersErrorGivesTheSameAnswerAndTraceAsTheWalkAlone) {
    struct Case {
        const char* what;
        const wchar_t* folder;
        bool atStart;
        int after;
        uint32_t error;
    };
    const Case cases[] = {
        {"access denied at the start", L"C:\\gen\\a2", true, 0, os::kErrorAccessDenied},
        {"failure at the start of a leaf", L"C:\\gen\\a3\\b4\\c", true, 0, os::kErrorGenFailure},
        {"read failure in the middle", L"C:\\gen\\a1\\b2", false, 3, os::kErrorGenFailure},
        {"read failure at the first entry", L"C:\\gen\\a4", false, 0, os::kErrorAccessDenied},
        {"sharing violation held", L"C:\\gen\\a5\\b0", true, 0, os::kErrorSharingViolation},
        // In the folder whose entries the readers share: before the share, in the part read
        // at once, near its end.
        {"large folder, failure at the start", L"C:\\gen\\big", true, 0, os::kErrorAccessDenied},
        {"large folder, failure before the share", L"C:\\gen\\big", false, 100,
         os::kErrorGenFailure},
        {"large folder, failure in the shared part", L"C:\\gen\\big", false, 400,
         os::kErrorGenFailure},
        {"large folder, failure at its end", L"C:\\gen\\big", false, kBigFiles + 7,
         os::kErrorAccessDenied},
    };
    fstest::FakeClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Built> builds;
        for (const uint32_t readers : {1u, 6u}) {
            fstest::EnumerationFaults faults;
            // A fault that lasts: every enumeration of the folder meets it, the readers' too.
            if (c.atStart) {
                faults.failStart(native(c.folder), 1000, c.error);
            } else {
                faults.failRead(native(c.folder), c.after, 1000, c.error);
            }
            builds.push_back(buildWith(readers, 0));
            EXPECT_EQ(faults.openEnumerations(), 0u);
        }
        EXPECT_EQ(builds[0].status, builds[1].status);
        expectSameRecords(builds[0], builds[1]);
        EXPECT_EQ(builds[0].trace, builds[1].trace);
        EXPECT_GE(builds[1].figures.leftToWalk, 1u);
    }
}

// The readers stop at the walk's deadline, however far the walk is: none starts reading a
// directory later than 100 ms after it, and the build answers that it timed out.
pthread_t g_walkThread;
std::atomic<uint32_t> g_deadline{0};
uint32_t g_budget = 0;
std::atomic<int> g_lateReads{0};
std::atomic<int> g_readerReads{0};
fstest::SystemCallOverride* g_slowReads = nullptr;

long slowGetDents(int fd, void* buffer, size_t bytes) {
    if (!pthread_equal(pthread_self(), g_walkThread)) {
        // The build begins with a reader's read of its root: the deadline counts from there.
        const uint32_t now = os::tickCount();
        if (g_readerReads++ == 0) g_deadline = now + g_budget;
        if (static_cast<int32_t>(now - g_deadline.load()) > 100) ++g_lateReads;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    return g_slowReads->previous<long (*)(int, void*, size_t)>()(fd, buffer, bytes);
}

TEST_F(BuildReadersTest, TheDeadlineStopsTheReaders) {
    fstest::SystemCallOverride slow("getdents64", &slowGetDents);
    ASSERT_TRUE(slow.installed());
    g_slowReads = &slow;
    g_walkThread = pthread_self();
    g_lateReads = 0;
    g_readerReads = 0;
    const int32_t budget = 300;
    g_budget = budget;
    g_deadline = os::tickCount() + 3600000;  // until the first read sets it
    const Built built = buildWith(4, 0, budget);
    EXPECT_EQ(built.status, kBuildTimedOut);
    EXPECT_GT(g_readerReads.load(), 0);
    EXPECT_EQ(g_lateReads.load(), 0);
    g_slowReads = nullptr;
}

}  // namespace

#endif  // !_WIN32
