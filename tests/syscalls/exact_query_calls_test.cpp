// What a query on a warm cache asks of the system, counted by the OS layer's system-call table:
// each table file opened and mapped once, nothing cut back, grown or rewritten, and the files of
// the cache left byte for byte as they were. The bounds are the figures of a warm exact query,
// so that an extra open, an index opened that the query does not walk, or a truncation fails
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "fs_fixtures.h"
#include "fs_remote2cacheprovider.h"
#include "host_objects.h"
#include "os.h"

namespace {

// The calls of the kinds a cache's files cost, by backend.
struct FileCalls {
    uint64_t opens = 0;
    uint64_t closes = 0;
    uint64_t cutsOrGrowths = 0;  // the length of a file set
    uint64_t mappings = 0;
    uint64_t unmappings = 0;
};

FileCalls countedFileCalls() {
    FileCalls c;
#if defined(_WIN32)
    c.opens = os::systemCallCount("CreateFileW");
    c.closes = os::systemCallCount("CloseHandle");
    c.cutsOrGrowths = os::systemCallCount("SetEndOfFile");
    c.mappings = os::systemCallCount("MapViewOfFile");
    c.unmappings = os::systemCallCount("UnmapViewOfFile");
#else
    c.opens = os::systemCallCount("open") + os::systemCallCount("openat");
    c.closes = os::systemCallCount("close");
    c.cutsOrGrowths = os::systemCallCount("ftruncate") + os::systemCallCount("posix_fallocate");
    c.mappings = os::systemCallCount("mmap");
    c.unmappings = os::systemCallCount("munmap");
#endif
    return c;
}

// A warm exact query opens 11 files through the table: the data, position and index list files
// of both tables, the index it looks the name up in, the directories' ID and path indexes, the
// counter and the update flag; it maps the 10 that are not empty. The indexes that it does not
// walk stay closed (before, all 7 were opened and mapped: 15 opens). A scan needs one index
// less. On Windows a mapping has a handle of its own, closed with the view.
constexpr uint64_t kOpenBound = 11;
#if defined(_WIN32)
constexpr uint64_t kCloseBound = 21;
#else
constexpr uint64_t kCloseBound = 11;
#endif
constexpr uint64_t kMappingBound = 10;

class WarmQueryCalls : public ::testing::Test {
  protected:
    WarmQueryCalls() {
#if defined(_WIN32)
        os::fromNativePath(dir_.path().c_str(), &home_);
#endif
        cachePath_ = fstest::uniqueCacheFolder(L'C').replace(0, 2, home_);
        fstest::makeDirs(native(cachePath_));
        fstest::makeTree(native(home_ + L"\\"),
                         {"data/a.txt:10", "data/b.txt", "data/sub/a.txt", "data/sub/c.bin:3"});
    }
    static std::string native(const std::wstring& path) {
        std::string out;
        return os::toNativePath(path.c_str(), &out) ? out : std::string();
    }
    // One provider's life: a query, then the close and compaction of its destruction. The
    // names found, sorted.
    std::vector<std::wstring> query(const std::wstring& criteria) {
        TestQuery query;
        query.includedPaths.emplace_back((home_ + L"\\data").c_str(), true);
        query.criteria = criteria;
        TestResultList results;
        {
            FsProviderOptions options;
            FS_RemoteCacheProvider2 provider(&options, cachePath_.c_str());
            EXPECT_EQ(provider.executeQueryEx(&results, &query, 3600, 10000), 0);
        }
        std::vector<std::wstring> found;
        for (const TestResultList::File& f : results.files) found.push_back(f.directory + f.name);
        std::sort(found.begin(), found.end());
        return found;
    }
    // Every file of the cache folder and its bytes.
    std::map<std::string, fstest::Bytes> cacheFiles() const {
        std::map<std::string, fstest::Bytes> files;
        for (const std::string& name : fstest::namesIn(native(cachePath_))) {
            files[name] = fstest::readBytes(native(cachePath_) + "/" + name);
        }
        return files;
    }

#if defined(_WIN32)
    fstest::TempDir dir_;
    std::wstring home_;
#else
    fstest::DriveMachine machine_;
    std::wstring home_ = L"C:";
#endif
    std::wstring cachePath_;
};

TEST_F(WarmQueryCalls, AWarmQueryOpensEachTableFileOnceAndChangesNothing) {
    const std::wstring data = home_ + L"\\data\\";
    const std::vector<std::wstring> expected = {data + L"a.txt", data + L"sub\\a.txt"};
    // The first query builds the cache; the second is the first one it answers warm.
    ASSERT_EQ(query(L"[FILENAME] == \"a.txt\""), expected);
    ASSERT_EQ(query(L"[FILENAME] == \"a.txt\""), expected);
    const std::map<std::string, fstest::Bytes> before = cacheFiles();
    ASSERT_FALSE(before.empty());

    struct Case {
        const char* what;
        std::wstring criteria;
        std::vector<std::wstring> found;
    };
    const Case cases[] = {
        {"exact name", L"[FILENAME] == \"a.txt\"", expected},
        {"exact name that is not there", L"[FILENAME] == \"x\"", {}},
        {"a scan", L"[SIZE] > 5", {data + L"a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::resetSystemCallCounts();
        EXPECT_EQ(query(c.criteria), c.found);
        const FileCalls calls = countedFileCalls();
        EXPECT_LE(calls.opens, kOpenBound) << "opens";
        EXPECT_LE(calls.closes, kCloseBound) << "closes";
        EXPECT_LE(calls.mappings, kMappingBound) << "mappings";
        EXPECT_LE(calls.unmappings, kMappingBound) << "unmappings";
        // Nothing was written: no file is cut back or grown.
        EXPECT_EQ(calls.cutsOrGrowths, 0u) << "lengths set";
        EXPECT_EQ(cacheFiles(), before) << "a warm query rewrote a cache file";
    }
}

}  // namespace
