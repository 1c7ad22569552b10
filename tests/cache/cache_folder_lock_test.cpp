// One lock per cache folder whatever name reaches it, and no write through a link planted in
// place of a cache file: a second process locks the folder through a link to it, a link to its
// parent, another drive table, a bind mount, and a file name planted as a link to a victim.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#endif

#include "cache_file_names.h"
#include "cache_machine.h"
#include "environment_guard.h"

#ifndef FSC_CACHE_LOCK_HELPER
#error "FSC_CACHE_LOCK_HELPER names the helper program"
#endif

namespace {

#if !defined(_WIN32)

namespace fs = std::filesystem;

// How the second process reaches the cache folder.
struct Alias {
    std::wstring path;       // the drive-form path it is given
    std::string driveTable;  // its FSCANNER_DRIVES (empty: this process's)
    std::string bindSource;  // with bindTarget: a bind mount made in its own mount namespace
    std::string bindTarget;
};

// Runs the lock helper in a new process: it locks the cache at alias.path with the time-out and
// reports the status (1000 and more: the helper could not run).
int lockThrough(const Alias& alias, uint32_t timeoutMs) {
    int out[2];
    if (pipe(out) != 0) return 1000;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 1000;
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (!alias.bindTarget.empty()) {
            // The mount exists only for the helper, so nothing else on the machine sees it.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(alias.bindSource.c_str(), alias.bindTarget.c_str(), nullptr, MS_BIND,
                      nullptr) != 0) {
                std::printf("1002\n");
                std::fflush(stdout);
                _exit(0);
            }
        }
        if (!alias.driveTable.empty()) setenv("FSCANNER_DRIVES", alias.driveTable.c_str(), 1);
        const std::string folder = narrow(alias.path.c_str());
        const std::string timeout = std::to_string(timeoutMs);
        execl(FSC_CACHE_LOCK_HELPER, FSC_CACHE_LOCK_HELPER, folder.c_str(), timeout.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[64];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (text.empty()) return 1001;
    return std::atoi(text.c_str());
}

// Whether this process may make a bind mount in a mount namespace of its own.
bool canBindMount() {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        _exit(unshare(CLONE_NEWNS) == 0 &&
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class CacheFolderLock : public CacheMachine {
  protected:
    // The cache folder's name below D:\ (cacheDir_ is D:\<name>).
    std::wstring leaf() const { return cacheDir_.substr(3); }
    std::string nativeFolder() const { return native(cacheDir_); }
    std::string driveRoot(char letter) const { return native(std::wstring(1, letter) + L":\\"); }

    // Every kind of second name for the cache folder there is on this machine.
    std::vector<std::pair<std::string, Alias>> aliases() const {
        std::vector<std::pair<std::string, Alias>> out;
        fs::create_directory_symlink(nativeFolder(), native(L"C:\\folder_link"));
        out.push_back({"a link to the folder", {L"C:\\folder_link", "", "", ""}});
        fs::create_directory_symlink(driveRoot('D'), native(L"C:\\parent_link"));
        out.push_back({"a link to a parent", {L"C:\\parent_link\\" + leaf(), "", "", ""}});
        const std::string table = fstest::driveTableEntry(L'C', driveRoot('C'), "fixed", "NTFS") +
                                  ";" +
                                  fstest::driveTableEntry(L'E', driveRoot('D'), "fixed", "NTFS");
        out.push_back({"another drive table", {L"E:\\" + leaf(), table, "", ""}});
        out.push_back({"the drive letter in lower case", {L"d:\\" + leaf(), "", "", ""}});
        return out;
    }
};

TEST_F(CacheFolderLock, EveryNameOfTheFolderMeetsOneLock) {
    auto cache = makeCache();
    for (const auto& [what, alias] : aliases()) {
        SCOPED_TRACE(what);
        ASSERT_EQ(cache->lock(1000), kCacheSuccess);
        EXPECT_EQ(lockThrough(alias, 50), kCacheLockTimedOut);
        cache->unlock();
        EXPECT_EQ(lockThrough(alias, 5000), kCacheSuccess);
    }
}

TEST_F(CacheFolderLock, ABindMountOfTheFolderMeetsTheSameLock) {
    if (!canBindMount()) {
        GTEST_SKIP() << "bind mounts need the administrator and a mount namespace of one's own";
    }
    const std::string target = native(L"C:\\bound");
    fs::create_directory(target);
    const Alias alias{L"C:\\bound", "", nativeFolder(), target};
    auto cache = makeCache();
    ASSERT_EQ(cache->lock(1000), kCacheSuccess);
    EXPECT_EQ(lockThrough(alias, 50), kCacheLockTimedOut);
    cache->unlock();
    EXPECT_EQ(lockThrough(alias, 5000), kCacheSuccess);
    // Nothing of the mount outlived the helper.
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(CacheFolderLock, TwoObjectsInOneProcessThroughDifferentNames) {
    fs::create_directory_symlink(nativeFolder(), native(L"C:\\folder_link"));
    auto cache = makeCache();
    FS_Cache2 other(L"fsc_dir", L"fsc_fil", L"C:\\folder_link", true, true, &options_, L"p");
    ASSERT_TRUE(other.isInitialized());
    EXPECT_NE(std::wstring(other.accessMutexName()), std::wstring(cache->accessMutexName()));
    ASSERT_EQ(cache->lock(1000), kCacheSuccess);
    int status = 0;
    std::thread([&] { status = other.lock(20); }).join();
    EXPECT_EQ(status, kCacheLockTimedOut);
    // The owner may take it again through either name, and needs as many releases.
    EXPECT_EQ(other.lock(0), kCacheSuccess);
    other.unlock();
    cache->unlock();
    std::thread([&] {
        status = other.lock(1000);
        if (status == kCacheSuccess) other.unlock();
    }).join();
    EXPECT_EQ(status, kCacheSuccess);
}

TEST_F(CacheFolderLock, ANameThatLeadsNowhereStillLocksByItsName) {
    // Without a folder there is no identity to key by; the access mutex alone decides.
    auto nowhere = std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", L"D:\\no_such_folder", true,
                                               true, &options_, L"p");
    ASSERT_TRUE(nowhere->isInitialized());
    ASSERT_EQ(nowhere->lock(1000), kCacheSuccess);
    EXPECT_EQ(lockThrough({L"D:\\no_such_folder", "", "", ""}, 50), kCacheLockTimedOut);
    nowhere->unlock();
    EXPECT_EQ(lockThrough({L"D:\\no_such_folder", "", "", ""}, 5000), kCacheSuccess);
}

// ---- links planted in place of the cache files ----

class PlantedCacheFiles : public CacheMachine {
  protected:
    // A file of somebody else's, outside the cache folder, and the link to it under `name`.
    void plant(const std::string& name) {
        const std::string victim = victims_.path() + "/" + name;
        writeBytes(victim, kVictim);
        fs::create_symlink(victim, cacheFile(name));
    }
    void expectVictimsUnchanged() const {
        for (const auto& entry : fs::directory_iterator(victims_.path())) {
            EXPECT_EQ(readBytes(entry.path().string()), kVictim) << entry.path();
        }
    }

    const Bytes kVictim = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    fstest::TempDir victims_;
};

TEST_F(PlantedCacheFiles, NoCacheFileIsWrittenThroughALink) {
    for (const char* name : fstest::kCacheFileNames) {
        SCOPED_TRACE(name);
        plant(name);
        {
            // Building a cache replaces the link by a file of its own.
            auto cache = makeCache();
            EXPECT_EQ(cache->create(0, FS_CACHE_OPEN_ALWAYS), kCacheSuccess);
            EXPECT_TRUE(cache->writeCounter());
            EXPECT_TRUE(cache->digests().writeProviderDigest());
            cache->digests().updateMd5OfExclude({}, L"C:\\");
            if (fs::exists(fs::symlink_status(cacheFile(name)))) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cacheFile(name))));
            }
            EXPECT_TRUE(cache->close());
            EXPECT_TRUE(cache->removeCacheFiles());
        }
        expectVictimsUnchanged();
        // Opening an existing cache never writes through a link either: it refuses the file.
        {
            auto cache = makeCache();
            ASSERT_EQ(cache->create(0, FS_CACHE_CREATE), kCacheSuccess);
            EXPECT_TRUE(cache->close());
        }
        if (fs::exists(fs::symlink_status(cacheFile(name)))) {
            fs::remove(cacheFile(name));
            fs::create_symlink(victims_.path() + "/" + name, cacheFile(name));
            auto cache = makeCache();
            cache->create(0, FS_CACHE_OPEN);
            cache->close();
        }
        expectVictimsUnchanged();
        // The next name starts in an empty folder.
        for (const auto& entry : fs::directory_iterator(native(cacheDir_))) fs::remove(entry);
    }
}

TEST_F(PlantedCacheFiles, AHardLinkOrAFifoIsReplacedNotWritten) {
    const std::string victim = victims_.path() + "/counter";
    writeBytes(victim, kVictim);
    ASSERT_EQ(::link(victim.c_str(), cacheFile("fsc_dir.counter").c_str()), 0);
    ASSERT_EQ(::mkfifo(cacheFile("fsc_dir.cuflag").c_str(), 0600), 0);
    {
        auto cache = makeCache();
        EXPECT_EQ(cache->create(0, FS_CACHE_CREATE), kCacheSuccess);
        EXPECT_TRUE(cache->writeCounter());
        EXPECT_EQ(readBytes(cacheFile("fsc_dir.counter")), u32le(0));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cacheFile("fsc_dir.cuflag"))));
        cache->close();
    }
    expectVictimsUnchanged();
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
}

#endif  // !_WIN32

// On every system: a second object that names the folder in other letter case (the drive
// letter on POSIX, the whole path on Windows) meets the first one's lock from another thread.
class CacheFolderLockAnyCase : public CacheMachine {};

TEST_F(CacheFolderLockAnyCase, ANameInOtherLetterCaseMeetsTheSameLock) {
    std::wstring other = cacheDir_;
#if defined(_WIN32)
    for (wchar_t& ch : other) ch = static_cast<wchar_t>(towupper(ch));
#else
    other[0] = static_cast<wchar_t>(towlower(other[0]));
#endif
    ASSERT_NE(other, cacheDir_);
    auto cache = makeCache();
    FS_Cache2 second(L"fsc_dir", L"fsc_fil", other.c_str(), true, true, &options_, L"p");
    ASSERT_TRUE(second.isInitialized());
    ASSERT_EQ(cache->lock(1000), kCacheSuccess);
    int status = 0;
    std::thread([&] { status = second.lock(20); }).join();
    EXPECT_EQ(status, kCacheLockTimedOut);
    cache->unlock();
    std::thread([&] {
        status = second.lock(1000);
        if (status == kCacheSuccess) second.unlock();
    }).join();
    EXPECT_EQ(status, kCacheSuccess);
}

}  // namespace
