// What a query on a warm cache asks of the system, counted by the OS layer's system-call table:
// each table file opened and mapped once, nothing cut back, grown or rewritten, and the files of
// the cache left byte for byte as they were. The bounds are the figures of a warm exact query,
// so that an extra open, an index opened that the query does not walk, or a truncation fails
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "fs_fixtures.h"
#include "fs_remote2cacheprovider.h"
#include "host_objects.h"
#include "os.h"
#include "store/checkmemo.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>

#include <cerrno>
#endif

namespace {

// The calls of the kinds a cache's files cost, by backend.
struct FileCalls {
    uint64_t opens = 0;
    uint64_t closes = 0;
    uint64_t cutsOrGrowths = 0;  // the length of a file set
    uint64_t mappings = 0;
    uint64_t unmappings = 0;
    uint64_t deletions = 0;
};

FileCalls countedFileCalls() {
    FileCalls c;
#if defined(_WIN32)
    c.opens = os::systemCallCount("CreateFileW");
    c.closes = os::systemCallCount("CloseHandle");
    c.cutsOrGrowths = os::systemCallCount("SetEndOfFile");
    c.mappings = os::systemCallCount("MapViewOfFile");
    c.unmappings = os::systemCallCount("UnmapViewOfFile");
    c.deletions = os::systemCallCount("DeleteFileW");
#else
    c.opens = os::systemCallCount("open") + os::systemCallCount("openat");
    c.closes = os::systemCallCount("close");
    c.cutsOrGrowths = os::systemCallCount("ftruncate") + os::systemCallCount("posix_fallocate");
    c.mappings = os::systemCallCount("mmap");
    c.unmappings = os::systemCallCount("munmap");
    c.deletions = os::systemCallCount("unlink");
#endif
    return c;
}

// A warm exact query opens 10 files through the table: the data, position and index list files
// of both tables, the index it looks the name up in, the directories' ID and path indexes, and
// the counter; it maps all 10. The indexes that it does not walk stay closed (before, all 7 were
// opened and mapped: 15 opens), and the update flag is not made by a query that changes
// nothing (before, it was created at the open and deleted at the close). One more open lists
// the cache folder for the files of a compaction cut short, which are deleted only when they
// are there (before, each of the 13 names was deleted blindly at every open); on Windows that
// listing is no file open. A scan needs one index less. On Windows a mapping has a handle of its
// own, closed with the view. One more open reads and maps the check memo beside the counter.
#if defined(_WIN32)
constexpr uint64_t kOpenBound = 11;
constexpr uint64_t kCloseBound = 22;
#else
constexpr uint64_t kOpenBound = 12;
constexpr uint64_t kCloseBound = 12;
#endif
constexpr uint64_t kMappingBound = 11;

#if !defined(_WIN32)
// The opens of the mount table. The drive table is read once per module (and the provider
// library is handed the host's): a query that read it again would pay for the kernel writing
// out every mount of the machine.
int g_mountTableOpens = 0;
// The listings of the shared-memory folder for the objects of named mutexes that killed
// processes left: a start looks at the stamp of the last sweep instead (the first queries of
// the test have swept and stamped it, if it was due).
int g_sharedFolderListings = 0;
int countMountTableOpens(const char* path, int flags, mode_t mode) {
    if (path != nullptr && std::string(path) == "/proc/self/mountinfo") ++g_mountTableOpens;
    if (path != nullptr && std::string(path) == "/dev/shm") ++g_sharedFolderListings;
    using Fn = int (*)(const char*, int, mode_t);
    return reinterpret_cast<Fn>(os::defaultSystemCall("open"))(path, flags, mode);
}
#endif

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
    // One provider's life: a query of a folder below the home, then the close and compaction
    // of its destruction. The provider's answer, and the names found, sorted.
    int run(const std::wstring& folder, const std::wstring& criteria,
            std::vector<std::wstring>* found) {
        TestQuery query;
        query.includedPaths.emplace_back((home_ + L"\\" + folder).c_str(), true);
        query.criteria = criteria;
        TestResultList results;
        int answer;
        {
            FsProviderOptions options;
            FS_RemoteCacheProvider2 provider(&options, cachePath_.c_str());
            answer = provider.executeQueryEx(&results, &query, 3600, 10000);
        }
        found->clear();
        for (const TestResultList::File& f : results.files) found->push_back(f.directory + f.name);
        std::sort(found->begin(), found->end());
        return answer;
    }
    std::vector<std::wstring> query(const std::wstring& criteria) {
        std::vector<std::wstring> found;
        EXPECT_EQ(run(L"data", criteria, &found), 0);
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
    // The first query builds the cache. Once its files are older than the margin of their
    // clock, each kind of query records in the check memo what it found whole, once; from then
    // on a warm query writes nothing at all.
    ASSERT_EQ(query(L"[FILENAME] == \"a.txt\""), expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (const Case& c : cases) ASSERT_EQ(query(c.criteria), c.found) << c.what;
    const std::map<std::string, fstest::Bytes> before = cacheFiles();
    ASSERT_EQ(before.count("fsc_dir.checked"), 1u);

#if !defined(_WIN32)
    ASSERT_TRUE(os::setSystemCall("open", reinterpret_cast<os::SystemCall>(&countMountTableOpens)));
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::resetSystemCallCounts();
#if !defined(_WIN32)
        g_mountTableOpens = 0;
        g_sharedFolderListings = 0;
#endif
        const uint64_t fullChecks = CheckMemo::fullChecksRun();
        EXPECT_EQ(query(c.criteria), c.found);
        const FileCalls calls = countedFileCalls();
        EXPECT_EQ(CheckMemo::fullChecksRun(), fullChecks) << "files found whole checked again";
#if !defined(_WIN32)
        EXPECT_EQ(g_mountTableOpens, 0) << "the mount table was read again";
        EXPECT_EQ(g_sharedFolderListings, 0) << "the shared-memory folder was listed";
#endif
        EXPECT_LE(calls.opens, kOpenBound) << "opens";
        EXPECT_LE(calls.closes, kCloseBound) << "closes";
        EXPECT_LE(calls.mappings, kMappingBound) << "mappings";
        EXPECT_LE(calls.unmappings, kMappingBound) << "unmappings";
        // Nothing was written: no file is cut back or grown, made or deleted.
        EXPECT_EQ(calls.cutsOrGrowths, 0u) << "lengths set";
        EXPECT_EQ(calls.deletions, 0u) << "files deleted";
        EXPECT_EQ(cacheFiles(), before) << "a warm query rewrote a cache file";
    }
#if !defined(_WIN32)
    // The count sees a reading of the table.
    g_mountTableOpens = 0;
    os::reloadDriveTable();
    EXPECT_EQ(g_mountTableOpens, 1);
    g_sharedFolderListings = 0;
    os::mutexRemoveAbandoned();
    EXPECT_EQ(g_sharedFolderListings, 1);
    os::setSystemCall("open", nullptr);
#endif
}

// The update flag's file cannot be made: every other file opens as usual.
#if defined(_WIN32)
bool isFlagPath(const wchar_t* path) {
    const std::wstring p = path != nullptr ? path : L"";
    return p.size() >= 7 && p.compare(p.size() - 7, 7, L".cuflag") == 0;
}
HANDLE WINAPI refuseFlag(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE pattern) {
    if (disposition != OPEN_EXISTING && isFlagPath(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    using Fn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    return reinterpret_cast<Fn>(os::defaultSystemCall("CreateFileW"))(path, access, share, security,
                                                                      disposition, flags, pattern);
}
const char* const kCreateEntry = "CreateFileW";
#else
int refuseFlag(const char* path, int flags, mode_t mode) {
    const std::string p = path != nullptr ? path : "";
    if ((flags & O_CREAT) != 0 && p.size() >= 7 && p.compare(p.size() - 7, 7, ".cuflag") == 0) {
        errno = EACCES;
        return -1;
    }
    using Fn = int (*)(const char*, int, mode_t);
    return reinterpret_cast<Fn>(os::defaultSystemCall("open"))(path, flags, mode);
}
const char* const kCreateEntry = "open";
#endif

// A query that only reads needs no update flag; one that would change the cache cannot go on
// without it, and leaves the cache as it was.
TEST_F(WarmQueryCalls, WithoutTheUpdateFlagAQueryReadsButChangesNothing) {
    const std::wstring data = home_ + L"\\data\\";
    const std::vector<std::wstring> expected = {data + L"a.txt", data + L"sub\\a.txt"};
    ASSERT_EQ(query(L"[FILENAME] == \"a.txt\""), expected);
    fstest::makeTree(native(home_ + L"\\"), {"other/o.txt"});
    const std::map<std::string, fstest::Bytes> before = cacheFiles();

    ASSERT_TRUE(os::setSystemCall(kCreateEntry, reinterpret_cast<os::SystemCall>(&refuseFlag)));
    std::vector<std::wstring> found;
    EXPECT_EQ(run(L"data", L"[FILENAME] == \"a.txt\"", &found), 0) << "a warm tree is read";
    EXPECT_EQ(found, expected);
    EXPECT_NE(run(L"other", L"1", &found), 0) << "a tree to build is refused";
    EXPECT_EQ(found, std::vector<std::wstring>{});
    os::setSystemCall(kCreateEntry, nullptr);
    EXPECT_EQ(cacheFiles(), before) << "the cache was changed without its update flag";

    EXPECT_EQ(run(L"other", L"1", &found), 0);
    EXPECT_EQ(found, std::vector<std::wstring>{home_ + L"\\other\\o.txt"});
}

}  // namespace
