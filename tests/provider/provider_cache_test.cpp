// FS_RemoteCacheProvider2 with its cache engine: the first query locks the cache directory and
// opens or builds the cache, the provider holds the lock until it is destroyed, and destruction
// closes and compacts the cache. The folders are on a hermetic drive C: where the drive table
// is read (POSIX), in a temporary folder named by its own path on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "fs_fixtures.h"
#include "fs_remote2cacheprovider.h"
#include "host_objects.h"
#include "trace_capture.h"

namespace {

class ProviderWithCache : public ::testing::Test {
  protected:
    ProviderWithCache() {
#if defined(_WIN32)
        os::fromNativePath(dir_.path().c_str(), &home_);
#endif
        // The access mutex is machine-wide and named after the path.
        cachePath_ = fstest::uniqueCacheFolder(L'C').replace(0, 2, home_);
        fstest::makeDirs(file(""));
    }
    static std::string native(const std::wstring& path) {
        std::string out;
        return os::toNativePath(path.c_str(), &out) ? out : std::string();
    }
    std::string file(const std::string& name) const {
        return native(cachePath_) + (name.empty() ? "" : "/" + name);
    }
    static bool exists(const std::string& path) {
        return fstest::exists(path);
    }

#if defined(_WIN32)
    fstest::TempDir dir_;
    std::wstring home_;  // the temporary folder: C:\... without a final backslash
#else
    fstest::DriveMachine machine_;
    std::wstring home_ = L"C:";
#endif
    std::wstring cachePath_;
    FsProviderOptions options_;
    TestQuery query_;
    TestResultList results_;
};

TEST_F(ProviderWithCache, TheFirstQueryLocksAndBuildsTheCacheDestructionClosesAndCompacts) {
    TraceCapture trace;
    {
        FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
        ASSERT_TRUE(provider.hasCache());
        EXPECT_FALSE(exists(file("fsc_dir.dat"))) << "nothing is read or written before a query";

        EXPECT_EQ(provider.executeQueryEx(&results_, &query_, 3600, 1000), 0);
        EXPECT_TRUE(provider.isCacheCreated());
        EXPECT_TRUE(trace.contains("FS_RemoteCacheProvider2::create - cache lock success!"));
        for (const char* name :
             {"fsc_dir.dat", "fsc_fil.dat", "fsc_dir.counter", "fsc_dir.cuflag"}) {
            EXPECT_TRUE(exists(file(name))) << name;
        }

        // Another provider of the same directory waits for the lock in vain meanwhile.
        int answer = -1;
        std::thread([&] {
            FsProviderOptions options;
            FS_RemoteCacheProvider2 other(&options, cachePath_.c_str());
            answer = other.executeQueryEx(&results_, &query_, 3600, 20);
            EXPECT_FALSE(other.isCacheCreated());
        }).join();
        EXPECT_EQ(answer, 2);
        trace.clear();
    }
    EXPECT_TRUE(
        trace.contains("FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - cache db compacted!"));
    EXPECT_TRUE(trace.contains("FS_Cache2::unlock - accessMutex RELEASED!"));
    EXPECT_FALSE(exists(file("fsc_dir.cuflag"))) << "closed cleanly";
    EXPECT_TRUE(exists(file("fsc_dir.dat")));

    // The next provider opens what the first one left and can lock at once.
    FS_RemoteCacheProvider2 next(&options_, cachePath_.c_str());
    trace.clear();
    next.executeQueryEx(&results_, &query_, 3600, 0);
    EXPECT_TRUE(next.isCacheCreated());
    EXPECT_TRUE(trace.contains("FS_Cache2::openCache - cache opened!"));
}

TEST_F(ProviderWithCache, QueriesAreAnsweredFromTheCache) {
    fstest::makeTree(native(home_ + L"\\"), {"data/a.txt:10", "data/sub/b.txt"});
    query_.includedPaths.emplace_back((home_ + L"\\data").c_str(), true);
    FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
    ASSERT_EQ(provider.executeQueryEx(&results_, &query_, 3600, 10000), 0);
    std::vector<std::wstring> found;
    for (const TestResultList::File& f : results_.files) found.push_back(f.directory + f.name);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::wstring>{home_ + L"\\data\\a.txt", home_ + L"\\data\\sub\\b.txt"}));
}

TEST_F(ProviderWithCache, ACacheDirectoryThatCannotHoldTheCacheFailsEveryQuery) {
    fstest::removeTree(file(""));
    FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
    TraceCapture trace;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(provider.executeQueryEx(&results_, &query_, 3600, 1000), 1);
        EXPECT_FALSE(provider.isCacheCreated());
    }
    EXPECT_EQ(trace.count("FS_RemoteCacheProvider2::executeQueryEx - create cache failed with "
                          "error -53"),
              2);
    // The failed attempts gave their lock back: another thread gets it at once.
    int status = -1;
    std::thread([&] {
        FsProviderOptions options;
        FS_RemoteCacheProvider2 other(&options, cachePath_.c_str());
        fstest::makeDirs(file(""));
        status = other.executeQueryEx(&results_, &query_, 3600, 0);
        EXPECT_TRUE(other.isCacheCreated());
    }).join();
    EXPECT_NE(status, 2);
}

}  // namespace
