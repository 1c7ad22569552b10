// FS_RemoteCacheProvider2::shutdown with its cache engine on a hermetic machine: the cache files
// go, the administrator also removes the SYSTEM account's cache directory (per-user mode) or the
// whole home (global mode), an ordinary account removes nothing else, the cache lock is waited for
// and kept exactly once.
#if !defined(_WIN32)  // accounts given up by fork and symbolic links are POSIX's
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "fs_fixtures.h"
#include "fs_remote2cacheprovider.h"
#include "host_objects.h"
#include "trace_capture.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

using fstest::namesIn;

bool exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

class Shutdown : public ::testing::Test, public fstest::DriveMachine {
  protected:
    Shutdown() : config_(&options_) {
        // The access mutex is machine-wide and named after the drive-form path.
        home_ = "C:\\home_" + std::to_string(::getpid());
        cachePath_ = std::wstring(home_.begin(), home_.end()) + L"\\__me";
        fstest::makeDirs(native(""));
        fstest::makeDirs(native("__me"));
        config_.set("home", home_);
    }
    // A native path below the home.
    std::string native(const std::string& relative) const {
        const std::string home = drives_.native(std::wstring(home_.begin(), home_.end()));
        return relative.empty() ? home : home + "/" + relative;
    }
    static bool isAdministrator() { return ::geteuid() == 0; }

    fstest::TempDir outside_;  // what planted links lead to
    std::string home_;
    std::wstring cachePath_;
    FsProviderOptions options_;
    TestConfig config_;
    TestQuery query_;
    TestResultList results_;
};

TEST_F(Shutdown, DiscardsTheCacheFilesOfItsDirectory) {
    fstest::makeTree(drives_.root(L'C'), {"data/a.txt"});
    query_.includedPaths.emplace_back(L"C:\\data", true);
    {
        FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
        ASSERT_EQ(provider.executeQueryEx(&results_, &query_, 3600, 1000), 0);
    }
    ASSERT_GT(namesIn(native("__me")).size(), 4u);

    FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
    TraceCapture trace;
    EXPECT_EQ(provider.shutdown(&config_), 0);
    EXPECT_EQ(namesIn(native("__me")), Names{"pr_hash"});
    EXPECT_TRUE(trace.contains("FS_RemoteCacheProvider2::shutdown - enter..."));
    EXPECT_TRUE(trace.contains("FS_Cache2::lock - waiting for accessMutex [timeout: 30000]..."));
    EXPECT_TRUE(trace.contains("FS_Cache2::create - creationDisposition is FS_CACHE_CREATE"));
    EXPECT_TRUE(provider.holdsCacheLock());
}

// What the administrator removes besides the cache files, by configuration.
TEST_F(Shutdown, TheAdministratorRemovesTheSystemOrGlobalCacheDirectory) {
    if (!isAdministrator()) GTEST_SKIP() << "needs the administrator";
    fstest::makeTree(outside_.path(), {"precious/keep.txt=keep"});
    struct Case {
        const char* name;
        bool nullConfig;
        const char* globalCache;  // null: not configured
        std::string removed;      // native, what is gone afterwards
        std::string kept;         // native, what must stay
        std::string traced;       // the directory line
    };
    const std::string root = drives_.root(L'C');
    const Case cases[] = {
        {"per-user mode", false, nullptr, native("__SYSTEM"), native("__me"),
         "Removing directory [" + home_ + "\\__SYSTEM]"},
        {"global mode", false, "true", native(""), outside_ / "precious",
         "Removing directory [" + home_ + "]"},
        {"letter case counts: True is per-user mode", false, "True", native("__SYSTEM"),
         native("__me"), "Removing directory [" + home_ + "\\__SYSTEM]"},
        {"no configuration: per-user mode below C:\\", true, nullptr, root + "/__SYSTEM",
         native("__SYSTEM"), "Removing directory [C:\\__SYSTEM]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fstest::makeDirs(native("__me"));
        fstest::makeTree(native(""), {"__SYSTEM/fsc_dir.dat:10", "__SYSTEM/sub/x",
                                      "__SYSTEM/planted->" + outside_ / "precious"});
        fstest::makeTree(root, {"__SYSTEM/fsc_fil.dat:10"});
        TestConfig config(&options_);
        config.set("home", home_);
        if (c.globalCache != nullptr) config.set("globalCache", c.globalCache);

        TraceCapture trace;
        {
            FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
            EXPECT_EQ(provider.shutdown(c.nullConfig ? nullptr : &config), 0);
        }
        EXPECT_FALSE(exists(c.removed));
        EXPECT_TRUE(exists(c.kept));
        EXPECT_TRUE(exists(outside_ / "precious/keep.txt")) << "a link is never followed";
        EXPECT_TRUE(trace.contains(c.traced));
        EXPECT_EQ(trace.contains("::shutdown[provider_remote_cache2] - Global cache mode enabled"),
                  c.globalCache != nullptr && std::string(c.globalCache) == "true");
        fstest::removeTree(root + "/__SYSTEM");
        fstest::removeTree(native("__SYSTEM"));
        fstest::makeDirs(native(""));
    }
}

TEST_F(Shutdown, AMissingSystemDirectoryIsStillReported) {
    if (!isAdministrator()) GTEST_SKIP() << "needs the administrator";
    FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
    TraceCapture trace;
    EXPECT_EQ(provider.shutdown(&config_), 0);
    EXPECT_TRUE(trace.contains("User is an Administrator  - checking also cache of SYSTEM user"));
    EXPECT_TRUE(trace.contains("Removing directory [" + home_ + "\\__SYSTEM]"));
}

TEST_F(Shutdown, AnOrdinaryAccountRemovesOnlyItsCacheFiles) {
    fstest::makeTree(native(""), {"__SYSTEM/fsc_dir.dat:10"});
    if (isAdministrator()) {
        // The check runs in a child that gave the administrator's rights up.
        ::chmod(dir_.path().c_str(), 0755);
        ::chmod(native("").c_str(), 0777);
        ::chmod(native("__me").c_str(), 0777);
    }
    auto check = [&]() -> int {
        FS_RemoteCacheProvider2 provider(&options_, cachePath_.c_str());
        TraceCapture trace;
        int failures = 0;
        if (provider.shutdown(&config_) != 0) failures |= 1;
        if (!trace.contains("User is not Administrator")) failures |= 2;
        if (trace.contains("Removing directory [" + home_ + "\\__SYSTEM]")) failures |= 4;
        return failures;
    };
    const int failures = isAdministrator() ? fstest::runAsOrdinaryAccount(check) : check();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(exists(native("__SYSTEM/fsc_dir.dat")));
}

// Shutdown waits for the cache that another provider holds, and keeps one ownership of its lock
// however often it is called, so that the destructor's single release frees the cache.
TEST_F(Shutdown, WaitsForTheCacheAndKeepsItsLockOnce) {
    std::promise<void> holding;
    std::promise<void> release;
    std::thread other([&] {
        FsProviderOptions options;
        TestQuery query;
        TestResultList results;
        FS_RemoteCacheProvider2 provider(&options, cachePath_.c_str());
        EXPECT_EQ(provider.executeQueryEx(&results, &query, 3600, 1000), 0);
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();

    FS_RemoteCacheProvider2* provider = new FS_RemoteCacheProvider2(&options_, cachePath_.c_str());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    EXPECT_EQ(provider->shutdown(&config_), 0) << "waits until the other provider is gone";
    releaser.join();
    other.join();

    TraceCapture trace;
    // Once opened, the cache cannot be made anew by the same provider.
    EXPECT_EQ(provider->shutdown(&config_), 1);
    EXPECT_TRUE(trace.contains("FS_RemoteCacheProvider2::shutdown - cache creation failed!"));
    EXPECT_EQ(provider->reset(&config_), 1);
    EXPECT_TRUE(provider->holdsCacheLock());

    auto lockedElsewhere = [&]() {
        int answer = -1;
        std::thread([&] {
            FsProviderOptions options;
            TestQuery query;
            TestResultList results;
            FS_RemoteCacheProvider2 probe(&options, cachePath_.c_str());
            answer = probe.executeQueryEx(&results, &query, 3600, 0);
        }).join();
        return answer == 2;
    };
    EXPECT_TRUE(lockedElsewhere()) << "the provider holds the cache";
    // Another object of the same cache keeps the mutex open in this process, so that only the
    // releases count (closing the last handle gives up every ownership of it).
    FsProviderOptions keeperOptions;
    FS_RemoteCacheProvider2 keeper(&keeperOptions, cachePath_.c_str());
    delete provider;
    EXPECT_FALSE(lockedElsewhere()) << "three shutdowns, one release, and the cache is free";
}

}  // namespace

#endif  // !_WIN32
