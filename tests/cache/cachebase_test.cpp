// The cache object: construction, the machine-wide access lock, create with its dispositions,
// the counter and update flag files, close, compact and removal of the cache files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#if defined(_WIN32)
#include <windows.h>  // GetModuleFileNameA: the lock helper lies beside this program
#endif

#include "base/namedmutex.h"
#include "cache_machine.h"
#include "paths/pathhelper.h"
#include "store/mappedfile.h"
#include "trace_capture.h"

namespace {

// ---- construction ----

class CacheConstruction : public CacheMachine {};

#if !defined(_WIN32)  // D:\cache and C:\work are folders of the hermetic drive table
TEST_F(CacheConstruction, NamesTheMutexAndTheStateFilesAfterTheCacheDirectory) {
    fstest::makeDirs(native(L"D:\\cache"));
    // The capture has to exist before the cache is constructed, because one of the lines looked
    // for below is written by the base class constructor.
    TraceCapture trace;
    FS_Cache2 cache(L"fsc_dir", L"fsc_fil", L"D:\\cache", true, true, &options_,
                    L"provider_remote_cache2");
    ASSERT_TRUE(cache.isInitialized());
    EXPECT_FALSE(cache.isOpened());
    EXPECT_FALSE(cache.isBroken());
    EXPECT_EQ(std::wstring(cache.cachePath()), L"D:\\cache");
    EXPECT_EQ(std::wstring(cache.accessMutexName()), L"D__cache_c_mutex");
    EXPECT_EQ(systemMutexName(cache.accessMutexName()), L"Global\\D__cache_c_mutex");
    // Traced while the object is still the base class.
    EXPECT_TRUE(
        trace.contains("FS_CacheBase::FS_CacheBase - accessMutex name is 'D__cache_c_mutex'"));

    // The files it writes, seen on disk.
    ASSERT_EQ(cache.create(0, FS_CACHE_CREATE), kCacheSuccess);
    EXPECT_EQ(readBytes(native(L"D:\\cache\\fsc_dir.counter")), u32le(0));
    EXPECT_TRUE(exists(native(L"D:\\cache\\fsc_dir.cuflag")));
    // The digest files are written on request and not by create, so each is asked for before it is
    // looked up. An empty exclusion list still leaves an ex_hash file behind.
    EXPECT_TRUE(cache.digests().writeProviderDigest());
    EXPECT_EQ(readBytes(native(L"D:\\cache\\pr_hash")).size(), 16u);
    cache.digests().updateMd5OfExclude({}, L"C:\\");
    EXPECT_TRUE(exists(native(L"D:\\cache\\ex_hash")));
    // After the construction, trace lines carry the concrete class.
    EXPECT_TRUE(trace.contains("FS_Cache2::create - retValue is SUCCESS"));
    EXPECT_TRUE(cache.close());
}

// A relative path is completed from the current directory of the hermetic drive table: rel under
// C:\work becomes C:\work\rel. The mutex name is built from that full path, giving
// C__work_rel_c_mutex, so a relative and an absolute spelling of one folder produce the same name.
TEST_F(CacheConstruction, ResolvesARelativeCachePath) {
    drives_.chdir(L"C:\\work");
    fstest::makeDirs(native(L"C:\\work\\rel"));
    FS_Cache2 cache(L"fsc_dir", L"fsc_fil", L"rel", true, true, &options_, L"p");
    ASSERT_TRUE(cache.isInitialized());
    EXPECT_EQ(std::wstring(cache.cachePath()), L"C:\\work\\rel");
    EXPECT_EQ(std::wstring(cache.accessMutexName()), L"C__work_rel_c_mutex");
}
#endif  // !_WIN32

// Walks the constructor's ways to fail and checks that the object left behind is inert. The
// 259-character path is the accepted edge: nobody creates that folder here, yet the object is
// initialised, so construction does not depend on the folder being there.
TEST_F(CacheConstruction, AFailedStepLeavesTheObjectUninitialised) {
    const std::wstring longest = L"D:\\" + std::wstring(256, L'x');  // 259 characters
    const std::wstring tooLong = longest + L"y";                     // 260 characters
    // The two flags are separate because a missing argument and an over-long path both fail, but
    // just the over-long one leaves the realPath line in the trace.
    struct Case {
        const char* what;
        const wchar_t* directories;
        const wchar_t* files;
        const wchar_t* path;
        bool initialised;
        bool realPathTrace;
    };
    const Case cases[] = {
        {"259 characters", L"fsc_dir", L"fsc_fil", longest.c_str(), true, false},
        {"260 characters", L"fsc_dir", L"fsc_fil", tooLong.c_str(), false, true},
        {"no path", L"fsc_dir", L"fsc_fil", nullptr, false, false},
        {"no directories name", nullptr, L"fsc_fil", cacheDir_.c_str(), false, false},
        {"no files name", L"fsc_dir", nullptr, cacheDir_.c_str(), false, false},
    };
    const std::string realPathFailed =
        "FS_CacheBase::FS_CacheBase - cachePathName name is NULL, pathHelper.realPath() failed!";
    for (const Case& c : cases) {
        // The recent lines outlive a cache object. Without the clearing, the line traced for the
        // 260-character case would still be found in the null path case, which expects none.
        getVelLogFs()->clearRecentLines();
        FS_Cache2 cache(c.directories, c.files, c.path, true, true, &options_, L"p");
        EXPECT_EQ(cache.isInitialized(), c.initialised) << c.what;
        EXPECT_EQ(recentlyTraced(realPathFailed), c.realPathTrace) << c.what;
        if (!c.initialised) {
            // An object without a mutex answers with the general failure for the three
            // dispositions and for lock, not with a time-out, so a caller can tell it from a busy
            // cache. Closing it still succeeds, as there is nothing to close, while compact
            // reports false.
            for (uint32_t disposition : {FS_CACHE_CREATE, FS_CACHE_OPEN, FS_CACHE_OPEN_ALWAYS}) {
                EXPECT_EQ(cache.create(0, disposition), kCacheGeneralFailure) << c.what;
            }
            EXPECT_FALSE(cache.isOpened()) << c.what;
            EXPECT_EQ(cache.lock(0), kCacheGeneralFailure) << c.what << ": no mutex was made";
            EXPECT_TRUE(cache.close()) << c.what;
            EXPECT_FALSE(cache.compact()) << c.what;
        }
    }
}

TEST_F(CacheConstruction, CopiesTheOptionsItNeeds) {
    // The filter is kept by address, as the comparison with &filter below shows. It is declared
    // outside the loop so that it outlives the probes that point to it.
    ChecksumFilter filter;
    struct Case {
        uint32_t flags;
        bool checksums;
    };
    // The values sit around the bits that matter: 0x20 and 0x80 each switch checksums on by
    // themselves, 0x1F sets the five bits below 0x20 and does not, and neither does 0x100, the bit
    // above 0x80.
    for (const Case& c : {Case{0, false}, Case{0x20, true}, Case{0x80, true}, Case{0x1F, false},
                          Case{0x100, false}}) {
        FsProviderOptions options;
        options.checksumFlags = c.flags;
        options.fileFilter = &filter;
        options.cacheAllDriveGroups = 1;
        // Only what the construction copied is visible afterwards, so look through a subclass.
        struct Probe final : FS_CacheBase {
            using FS_CacheBase::FS_CacheBase;
            bool acceptFile(FsQuery*, const wchar_t*) override { return true; }
            bool checksums() const { return checksumsRequested_ != 0; }
            ChecksumFilter* filter() const { return extractor_.fileFilter(); }
            bool allGroups() const { return cacheAllDriveGroups_ != 0; }
        } probe(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true, true, &options, L"p");
        // Assigning a default object wipes the flags, the filter and the group setting in place. A
        // probe that had kept a pointer to the options would now read the defaults, and the three
        // checks would fail.
        options = FsProviderOptions();  // later changes of the host's options do not matter
        EXPECT_EQ(probe.checksums(), c.checksums) << std::hex << c.flags;
        EXPECT_EQ(probe.filter(), &filter);
        EXPECT_TRUE(probe.allGroups());
    }
}

// The slot is shared by the whole process, not held per object, so this test needs no other cache
// object alive when it starts; otherwise the first check would not see kTlsOutOfIndexes.
TEST_F(CacheConstruction, OneThreadSlotForTheProcessTheLatestConstructionWins) {
    EXPECT_EQ(FS_CacheBase::threadSlot(), os::kTlsOutOfIndexes);
    auto first = makeCache();
    const uint32_t slotOfFirst = FS_CacheBase::threadSlot();
    ASSERT_NE(slotOfFirst, os::kTlsOutOfIndexes);
    // Marking the first slot on this thread gives the later null check its meaning: if the second
    // construction simply went on with the marked slot, the mark would still be read back.
    ASSERT_TRUE(os::tlsSetValue(slotOfFirst, first.get()));

    auto second = makeCache();
    const uint32_t slot = FS_CacheBase::threadSlot();
    ASSERT_NE(slot, os::kTlsOutOfIndexes);
    // A fresh slot: no thread is marked in it yet.
    EXPECT_EQ(os::tlsGetValue(slot), nullptr);

    // Destroying one object does not take the slot away from the other.
    first.reset();
    EXPECT_EQ(FS_CacheBase::threadSlot(), slot);
    EXPECT_TRUE(os::tlsSetValue(slot, second.get()));
    // The slot belongs to the latest construction, so it goes when that object does. After this
    // the static value is back at kTlsOutOfIndexes, the state the test began with.
    second.reset();
    EXPECT_EQ(FS_CacheBase::threadSlot(), os::kTlsOutOfIndexes);
}

TEST(CacheFilePath, JoinsDirectoryNameAndExtension) {
    struct Case {
        const wchar_t* directory;
        const wchar_t* name;
        const wchar_t* extension;
        const wchar_t* expected;  // null: no path
    };
    const Case cases[] = {
        {L"D:\\cache", L"fsc_dir", L".counter", L"D:\\cache\\fsc_dir.counter"},
        {L"D:\\cache\\", L"fsc_dir", L".cuflag", L"D:\\cache\\fsc_dir.cuflag"},
        {L"C:\\", L"n", L"", L"C:\\n"},
        {L"", L"n", L".x", L"\\n.x"},
        {nullptr, L"n", L".x", nullptr},
        {L"C:\\", nullptr, L".x", nullptr},
        {L"C:\\", L"n", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The path comes from new[] and belongs to the caller, hence the delete[] at the end of
        // the loop. That line also runs for the null results, where delete[] does nothing.
        wchar_t* path = FS_CacheBase::buildFilePath(c.directory, c.name, c.extension);
        if (c.expected == nullptr) {
            EXPECT_EQ(path, nullptr);
        } else {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::wstring(path), c.expected);
        }
        delete[] path;
    }
}

// ---- the access lock ----

#ifndef FSC_CACHE_LOCK_HELPER
#error "FSC_CACHE_LOCK_HELPER names the helper program"
#endif

// Runs the helper in another process on the cache directory: it locks with the time-out and
// prints the status; "keep" makes it end while still holding the mutex.
int lockInOtherProcess(const std::wstring& cacheDir, uint32_t timeoutMs, bool keep = false) {
    const std::string arguments = std::to_string(timeoutMs) + (keep ? " keep" : "");
#if defined(_WIN32)
    // The helper beside this program, through cmd: /c takes a line that begins with a quote in
    // one more pair of quotes.
    char self[MAX_PATH] = {0};
    // The return value of GetModuleFileNameA is the number of characters written, and it becomes
    // the length of the string. The call is finished before the string is built, so self is filled
    // by the time it is read.
    const std::string program(self, GetModuleFileNameA(nullptr, self, MAX_PATH));
    // Adding 1 keeps the separator: for C:\t\x.exe the last backslash is at index 4, and the first
    // 5 characters are C:\t\. With no separator at all, npos + 1 wraps to 0 and the helper's bare
    // name is used.
    const std::string helper =
        program.substr(0, program.find_last_of("\\/") + 1) + "cache_lock_helper.exe";
    const std::string command =
        "\"\"" + helper + "\" \"" + narrow(cacheDir.c_str()) + "\" " + arguments + "\"";
    FILE* pipe = _popen(command.c_str(), "r");
#else
    // The single quotes keep the shell from eating the backslashes of a path such as D:\name. They
    // also mean that the folder name must not contain a single quote itself.
    const std::string command =
        std::string(FSC_CACHE_LOCK_HELPER) + " '" + narrow(cacheDir.c_str()) + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
#endif
    // 1000 says the pipe could not be opened and 1001 that the helper printed no number. Both lie
    // outside the cache's own status values, so a helper that did not run cannot pass for a lock
    // result.
    if (pipe == nullptr) return 1000;
    int status = 1000;
    if (std::fscanf(pipe, "%d", &status) != 1) status = 1001;
#if defined(_WIN32)
    _pclose(pipe);
#else
    // pclose waits until the helper has ended. With "keep" this matters: when the function
    // returns, the process that held the mutex is already gone, so the caller meets an abandoned
    // mutex and not one still in use.
    pclose(pipe);
#endif
    return status;
}

class CacheLock : public CacheMachine {};

// The unlock is the sole difference between the two helper runs, so the change from timed out to
// success can be put down to it. The second time-out is generous because it is an upper limit, not
// a delay.
TEST_F(CacheLock, AnotherProcessWaitsUntilTheOwnerReleases) {
    auto cache = makeCache();
    ASSERT_EQ(cache->lock(1000), kCacheSuccess);
    EXPECT_EQ(lockInOtherProcess(cacheDir_, 50), kCacheLockTimedOut);
    cache->unlock();
    EXPECT_EQ(lockInOtherProcess(cacheDir_, 5000), kCacheSuccess);
}

// The time-out of 0 leaves no room for waiting: the mutex must be handed over at once, and taking
// it from an owner that ended without releasing it has to be reported as plain success.
TEST_F(CacheLock, AnOwnerThatDiedHoldingTheMutexDoesNotBlockTheCache) {
    ASSERT_EQ(lockInOtherProcess(cacheDir_, 5000, true), kCacheSuccess);
    auto cache = makeCache();
    EXPECT_EQ(cache->lock(0), kCacheSuccess);
    cache->unlock();
}

TEST_F(CacheLock, AnotherThreadTimesOutTheOwnerMayLockAgain) {
    auto cache = makeCache();
    auto other = makeCache();  // a second object on the same directory meets the same mutex
    ASSERT_EQ(cache->lock(1000), kCacheSuccess);
    EXPECT_EQ(cache->lock(0), kCacheSuccess) << "the owner takes it again";

    TraceCapture trace;
    int status = 0;
    // The attempt has to come from another thread. Ownership goes with the thread, so calling
    // other->lock here would count as the owner taking the mutex again and would succeed. The join
    // makes status ready to read.
    std::thread([&] { status = other->lock(20); }).join();
    EXPECT_EQ(status, kCacheLockTimedOut);
    // The whole sequence is compared, so an additional or reordered line under this prefix fails
    // the test. The -52 in the last line is the value of kCacheLockTimedOut.
    const std::vector<TraceCapture::Line> expected = {
        {VELLOG_MAX, "FS_Cache2::lock - waiting for accessMutex [timeout: 20]..."},
        {VELLOG_MAX, "FS_Cache2::lock - accessMutex TIMED_OUT!"},
        {VELLOG_MAX, "FS_Cache2::lock - exit. [retValue is -52]"},
    };
    EXPECT_EQ(trace.startingWith("FS_Cache2::lock"), expected);

    // Two ownerships need two releases.
    cache->unlock();
    // Two locks and one release leave one ownership, so the other thread still times out. The next
    // release brings the count to zero, and the attempt after it succeeds.
    std::thread([&] { status = other->lock(0); }).join();
    EXPECT_EQ(status, kCacheLockTimedOut);
    cache->unlock();
    trace.clear();
    std::thread([&] {
        status = other->lock(1000);
        // The release is made on the thread that took the mutex, since a thread cannot give up a
        // mutex that another one owns. Doing it after the join would leave the mutex with a thread
        // that has ended.
        other->unlock();
    }).join();
    EXPECT_EQ(status, kCacheSuccess);
    EXPECT_TRUE(trace.contains("FS_Cache2::lock - accessMutex SUCCESS!"));
    EXPECT_TRUE(trace.contains("FS_Cache2::unlock - accessMutex RELEASED!"));
}

// Time is measured inside the waiting thread, around the lock call alone, so starting the thread
// does not count towards the wait.
TEST_F(CacheLock, ALockOnAnOwnedCacheGivesUpAfterItsTimeOut) {
    auto cache = makeCache();
    auto other = makeCache();
    ASSERT_EQ(cache->lock(1000), kCacheSuccess);
    for (uint32_t timeoutMs : {0u, 300u}) {
        int status = 0;
        long long elapsed = -1;
        std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            status = other->lock(timeoutMs);
            elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        }).join();
        EXPECT_EQ(status, kCacheLockTimedOut) << timeoutMs;
        // The lower bound allows 20 ms for coarse timers and the upper one is wide for busy
        // machines: a time-out of 300 must take from 280 to 1600 ms, and a time-out of 0 at most
        // 1000 ms.
        EXPECT_GE(elapsed + 20, static_cast<long long>(timeoutMs));
        EXPECT_LE(elapsed, 2 * static_cast<long long>(timeoutMs) + 1000) << timeoutMs;
    }
    cache->unlock();
}

// ---- create and open ----

class CacheCreate : public CacheMachine {
  public:
    // A cache with one directory record and the counter at 1, closed cleanly.
    void buildClosedCache() {
        auto cache = createdCache();
        insertDirectory(cache->directoriesRecordSet(), {1, L"C:\\", 0});
        // insertDirectory adds a table record and does not touch the counter file, which create
        // left at 0. The 1 is therefore written by hand to match the ID just inserted, and closing
        // the cache leaves it in place.
        writeBytes(cacheFile("fsc_dir.counter"), u32le(1));
        // An ASSERT in a helper ends the helper and not the test that called it, so a test using
        // this one goes on after a failed close.
        ASSERT_TRUE(cache->close());
    }
    static size_t directoryCount(FS_Cache2& cache) {
        // Counts by listing the table's live records, so deleted records do not add to the result.
        // The cache has to be open, because the listing works on its directories table.
        return listRecords(cache.directoriesTable(), {L"ID"}).size();
    }
};

TEST_F(CacheCreate, BuildsEmptyTablesWithCounterAndUpdateFlag) {
    TraceCapture trace;
    auto cache = makeCache();
    // The 7 has no effect that is checked here beyond showing up as the time-out in the first
    // trace line. It differs from 0 so that the line proves the argument was passed on.
    ASSERT_EQ(cache->create(7, FS_CACHE_CREATE), kCacheSuccess);
    EXPECT_TRUE(cache->isOpened());
    EXPECT_EQ(cache->directoriesIndex(), 0u);
    ASSERT_NE(cache->filesRecordSet(), nullptr);
    ASSERT_NE(cache->directoriesRecordSet(), nullptr);
    ASSERT_NE(cache->parentStepsRecordSet(), nullptr);
    EXPECT_NE(cache->directoriesRecordSet(), cache->parentStepsRecordSet());
    for (const char* name :
         {"fsc_dir.dat", "fsc_dir.pxx", "fsc_dir_idx.dat", "fsc_dir_PATHNAME.idx",
          "fsc_dir_SHORTPATHNAME.idx", "fsc_dir_ID.idx", "fsc_dir_PARENTID.idx", "fsc_fil.dat",
          "fsc_fil.pxx", "fsc_fil_idx.dat", "fsc_fil_FILENAME.idx", "fsc_fil_SHORTFILENAME.idx",
          "fsc_fil_PATHID.idx"}) {
        EXPECT_TRUE(exists(cacheFile(name))) << name;
    }
    EXPECT_EQ(readBytes(cacheFile("fsc_dir.counter")), u32le(0));
    // The update flag is an empty file: its presence carries the message, and there is no content
    // to read.
    EXPECT_EQ(readBytes(cacheFile("fsc_dir.cuflag")), Bytes());

    // The trace shows the path in drive form with a backslash, so it is put together from
    // cacheDir_. cacheFile would give the native path, which does not match the traced text.
    const std::string flag = narrow(cacheDir_.c_str()) + "\\fsc_dir.cuflag";
    // The order is part of the check: the files table comes before the directories table, and the
    // update begins after both have been made. The two calls report 1 for success, whereas create
    // itself reports 0.
    const std::vector<TraceCapture::Line> expected = {
        {VELLOG_MAX, "FS_Cache2::create - entering... [timeout = 7]"},
        {VELLOG_MAX, "FS_Cache2::create - creationDisposition is FS_CACHE_CREATE"},
        {VELLOG_MAX, "FS_Cache2::createFilesTable - entering..."},
        {VELLOG_MAX, "FS_Cache2::createFilesTable - exit. [retValue is 1]"},
        {VELLOG_MAX, "FS_Cache2::createDirectoriesTable - entering..."},
        {VELLOG_MAX, "FS_Cache2::createDirectoriesTable - exit. [retValue is 1]"},
        {VELLOG_MAX, "FS_Cache2::beginCacheUpdate - begin cache update: " + flag},
        {VELLOG_MAX, "FS_Cache2::create - retValue is SUCCESS"},
        {VELLOG_MAX, "FS_Cache2::create - exit. 0"},
    };
    EXPECT_EQ(trace.startingWith("FS_Cache2::"), expected);
}

TEST_F(CacheCreate, ASecondCreateAnswersAlreadyOpenedAndDoesNotReloadTheDigests) {
    auto cache = createdCache();
    // Another object stores a digest for C:\x after the first create.
    {
        auto writer = makeCache();
        // The digests can be stored by an object that has not run create, which keeps this writer
        // from disturbing the open tables of the first cache. What it changes is the digest file
        // on disk, and the cache under test already has its own copy in memory.
        writer->digests().updateMd5OfExclude({PathEntry(L"C:\\x\\skip", true)}, L"C:\\x");
    }
    getVelLogFs()->clearRecentLines();
    EXPECT_EQ(cache->create(0, FS_CACHE_OPEN_ALWAYS), kCacheAlreadyOpened);
    EXPECT_TRUE(recentlyTraced("FS_Cache2::create - retValue is CACHE_ALREADY_OPENED!"));
    EXPECT_TRUE(recentlyTraced("FS_Cache2::create - exit. -51"));
    EXPECT_TRUE(cache->isOpened());
    // A match would mean that the refused create had gone back to the file. The expected mismatch
    // shows that the digests in memory are those from the first create.
    EXPECT_FALSE(cache->digests().compareMd5OfExclude({PathEntry(L"C:\\x\\skip", true)}, L"C:\\x"))
        << "the digest file was read again";
}

TEST_F(CacheCreate, AnUnknownDispositionFailsButStillLoadsTheDigests) {
    const PathEntryList exclusions = {PathEntry(L"C:\\x\\skip", true)};
    makeCache()->digests().updateMd5OfExclude(exclusions, L"C:\\x");

    auto cache = makeCache();
    // 3 is none of the three dispositions. The digests are loaded even so, and the comparison two
    // lines down succeeds although no table was opened.
    EXPECT_EQ(cache->create(0, 3), kCacheGeneralFailure);
    EXPECT_FALSE(cache->isOpened());
    EXPECT_TRUE(cache->digests().compareMd5OfExclude(exclusions, L"C:\\x"));
    // Without any create nothing is loaded.
    EXPECT_FALSE(makeCache()->digests().compareMd5OfExclude(exclusions, L"C:\\x"));
}

TEST_F(CacheCreate, OpenReadsTheCounterOfACleanlyClosedCache) {
    buildClosedCache();
    EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag")));
    auto cache = makeCache();
    getVelLogFs()->clearRecentLines();
    ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
    EXPECT_TRUE(recentlyTraced("FS_Cache2::openCache() - directoriesIndex = 1"));
    EXPECT_TRUE(recentlyTraced("FS_Cache2::openCache - cache opened!"));
    EXPECT_EQ(cache->directoriesIndex(), 1u);
    EXPECT_EQ(directoryCount(*cache), 1u);
    EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag"))) << "an open that only reads writes nothing";
    EXPECT_FALSE(cache->isBroken());
    // The first change makes the flag, once, and a clean close takes it away again.
    ASSERT_TRUE(cache->beginChanges());
    EXPECT_TRUE(exists(cacheFile("fsc_dir.cuflag"))) << "open for update until closed";
    EXPECT_TRUE(cache->beginChanges());
    EXPECT_TRUE(cache->close());
    EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag")));
}

// The files of a compaction cut short are found by one listing of the folder: each is removed
// by the next open when it is there alone, and nothing else goes with it.
TEST_F(CacheCreate, OpenRemovesEachCompactionLeftoverThatIsThere) {
    buildClosedCache();
    // A name of the same pattern that is no table's stays.
    writeBytes(cacheFile("notes_cpt.txt"), {1});
    // The names are taken once, after the unrelated file was added, and serve as the expected
    // state for the whole loop. Comparing complete sets also catches a file too many, such as an
    // update flag made by an open that was meant to read.
    const std::set<std::string> cacheNames = fstest::namesIn(native(cacheDir_));
    for (const char* leftover :
         {"fsc_fil_cpt.dat", "fsc_fil_cpt.pxx", "fsc_fil_cpt_idx.dat", "fsc_fil_FILENAME_cpt.idx",
          "fsc_fil_PATHID_cpt.idx", "fsc_dir_cpt.dat", "fsc_dir_cpt_idx.dat",
          "fsc_dir_SHORTPATHNAME_cpt.idx", "fsc_dir_PARENTID_cpt.idx"}) {
        SCOPED_TRACE(leftover);
        writeBytes(cacheFile(leftover), {1, 2, 3});
        auto cache = makeCache();
        ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
        EXPECT_FALSE(exists(cacheFile(leftover)));
        // The check memo that an open may record once the files are old enough is made, not
        // left over.
        std::set<std::string> names = fstest::namesIn(native(cacheDir_));
        // Erasing a name that is not in the set does nothing, so this line fits both outcomes,
        // with and without the memo.
        names.erase("fsc_dir.checked");
        EXPECT_EQ(names, cacheNames);
        EXPECT_EQ(directoryCount(*cache), 1u);
        // The close comes before the next round plants its leftover, so the following open starts
        // from a folder that no object has in use.
        EXPECT_TRUE(cache->close());
    }
}

TEST_F(CacheCreate, AnUntrustworthyCacheIsRebuiltEmptyWithOpenAlways) {
    struct Case {
        const char* what;
        // The damage steps are lambdas without captures, which turn into plain function pointers.
        // They cannot reach the fixture by themselves, so it is handed in as an argument.
        void (*damage)(CacheCreate&);
        bool opens;             // FS_CACHE_OPEN succeeds
        uint32_t indexAfter;    // directoriesIndex after FS_CACHE_OPEN_ALWAYS
        size_t recordsAfter;    // directory records after FS_CACHE_OPEN_ALWAYS
        const char* openTrace;  // what openCache says when it refuses
    };
    // This pointer does double duty: the cases that use it are later recognised by comparing
    // addresses, not text. A case that spelled out the same message as a new literal could be
    // taken for one that leaves the cache unmarked.
    const char* corrupt = "FS_Cache2::openCache() - cache corrupted or directoriesIndex invalid";
    const Case cases[] = {
        {"leftover update flag",
         [](CacheCreate& t) { writeBytes(t.cacheFile("fsc_dir.cuflag"), {}); }, false, 0, 0,
         corrupt},
        {"no counter file",
         [](CacheCreate& t) { ::unlink(t.cacheFile("fsc_dir.counter").c_str()); }, false, 0, 0,
         corrupt},
        {"counter at the limit",
         [](CacheCreate& t) { writeBytes(t.cacheFile("fsc_dir.counter"), u32le(0xF3333334)); },
         false, 0, 0, corrupt},
        {"counter just below the limit",
         [](CacheCreate& t) { writeBytes(t.cacheFile("fsc_dir.counter"), u32le(0xF3333333)); },
         true, 0xF3333333, 1, nullptr},
        // A damaged counter is taken from the table: ID 1 is in use.
        {"counter file cut short",
         [](CacheCreate& t) {
             // Two bytes are too few for the 4-byte counter. They are not read as the number
             // 0x0107, which would be 263; the index is taken from the table instead and comes out
             // as 1.
             writeBytes(t.cacheFile("fsc_dir.counter"), {0x07, 0x01});
         },
         true, 1, 1, nullptr},
        {"zero-filled counter",
         [](CacheCreate& t) { writeBytes(t.cacheFile("fsc_dir.counter"), u32le(0)); }, true, 1, 1,
         nullptr},
        {"files table missing",
         [](CacheCreate& t) { ::unlink(t.cacheFile("fsc_fil.dat").c_str()); }, false, 0, 0,
         "FS_Cache2::openCache - open tbFiles failed!"},
        {"directories table missing",
         [](CacheCreate& t) { ::unlink(t.cacheFile("fsc_dir.pxx").c_str()); }, false, 0, 0,
         "FS_Cache2::openCache - open tbDirectories failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from an empty folder keeps the damage of one case, or its rebuilt cache, from
        // deciding the next one.
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
        buildClosedCache();
        c.damage(*this);

        {
            auto cache = makeCache();
            getVelLogFs()->clearRecentLines();
            EXPECT_EQ(cache->create(0, FS_CACHE_OPEN),
                      c.opens ? kCacheSuccess : kCacheGeneralFailure);
            if (c.openTrace != nullptr) {
                EXPECT_TRUE(recentlyTraced(c.openTrace));
                EXPECT_TRUE(recentlyTraced("FS_Cache2::openCache - exit. 0"));
                // Only a cache judged damaged is marked; a missing table is just not opened.
                EXPECT_EQ(cache->isBroken(), c.openTrace == corrupt);
            }
            // A clean close of an opened cache keeps its records and leaves the counter alone.
            if (c.opens) cache->close();
        }

        auto cache = makeCache();
        // FS_CACHE_OPEN_ALWAYS either opens what is there or builds anew, and both count as
        // success. The record count tells which it was: 1 if the old table was kept, 0 if it was
        // rebuilt.
        ASSERT_EQ(cache->create(0, FS_CACHE_OPEN_ALWAYS), kCacheSuccess);
        EXPECT_FALSE(cache->isBroken());
        // The counter is checked against the table before the first change, not by the open.
        std::wstring damaged;
        EXPECT_TRUE(cache->tablesReadyForChanges(&damaged));
        EXPECT_EQ(cache->directoriesIndex(), c.indexAfter);
        EXPECT_EQ(directoryCount(*cache), c.recordsAfter);
        // A rebuilt cache has a new counter of 0 on disk. The cases that open are left out because
        // their counter depends on the case, for example 0xF3333333 just below the limit.
        if (!c.opens) {
            EXPECT_EQ(readBytes(cacheFile("fsc_dir.counter")), u32le(0));
        }
        cache->close();
    }
}

// The index ends as the larger of the counter and the highest ID in the table: with IDs up to 3, a
// counter of 2 becomes 3 and one of 9 stays 9. A lower value would hand out an ID that a directory
// already has, and lowering the 9 would reuse the IDs of removed directories.
TEST_F(CacheCreate, ACounterBehindTheTableIsRaisedToItsHighestId) {
    struct Case {
        const char* what;
        Bytes counter;
        uint32_t index;  // directoriesIndex after the open, and in the counter file
    };
    const Case cases[] = {
        {"cut short", {0x02, 0x00}, 3},
        {"empty", {}, 3},
        {"zero-filled", u32le(0), 3},
        {"below the number of directories", u32le(1), 3},
        {"the next ID is taken", u32le(2), 3},
        {"right", u32le(3), 3},
        {"above the table: IDs of removed directories stay used", u32le(9), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
        {
            auto cache = createdCache();
            insertDirectory(cache->directoriesRecordSet(), {1, L"C:\\", 0});
            insertDirectory(cache->directoriesRecordSet(), {3, L"b", 1});
            // ID 2 goes in after ID 3 on purpose of the check: the highest ID is not in the last
            // record, so looking at the last record alone would give 2.
            insertDirectory(cache->directoriesRecordSet(), {2, L"a", 1});
            ASSERT_TRUE(cache->close());
        }
        writeBytes(cacheFile("fsc_dir.counter"), c.counter);

        auto cache = makeCache();
        ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
        EXPECT_FALSE(cache->isBroken());
        // An open that only answers reads no directory record for it and leaves the counter
        // as it found it; the first change raises it first.
        EXPECT_EQ(readBytes(cacheFile("fsc_dir.counter")), c.counter);
        std::wstring damaged;
        EXPECT_TRUE(cache->tablesReadyForChanges(&damaged));
        EXPECT_EQ(cache->directoriesIndex(), c.index);
        EXPECT_EQ(readBytes(cacheFile("fsc_dir.counter")), u32le(c.index));
        EXPECT_EQ(directoryCount(*cache), 3u);
        cache->close();
    }

    // A table whose highest ID is out of range is as damaged as such a counter.
    fstest::removeTree(native(cacheDir_));
    fstest::makeDirs(native(cacheDir_));
    {
        auto cache = createdCache();
        insertDirectory(cache->directoriesRecordSet(), {1, L"C:\\", 0});
        // The record's ID field is a signed 32-bit number, hence the cast of the limit. The open
        // below still succeeds, because the IDs are not examined until tablesReadyForChanges,
        // which then refuses and names the table file in its argument.
        insertDirectory(cache->directoriesRecordSet(),
                        {static_cast<int32_t>(kDirectoriesIndexLimit), L"a", 1});
        ASSERT_TRUE(cache->close());
    }
    writeBytes(cacheFile("fsc_dir.counter"), u32le(0));
    auto cache = makeCache();
    getVelLogFs()->clearRecentLines();
    ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
    std::wstring damaged;
    EXPECT_FALSE(cache->tablesReadyForChanges(&damaged));
    EXPECT_NE(damaged.find(L"fsc_dir.dat"), std::wstring::npos);
    EXPECT_TRUE(
        recentlyTraced("FS_Cache2::openCache() - cache corrupted or directoriesIndex invalid"));
}

TEST_F(CacheCreate, FailsWhenTheFilesCannotBeMade) {
    struct Case {
        const char* what;
        void (*prepare)(CacheCreate&);
    };
    // A folder standing under a file's name makes the creation of that file fail whoever runs the
    // test, whereas file permissions would not hold back an administrator.
    const Case cases[] = {
        {"no cache directory", [](CacheCreate& t) { fstest::removeTree(t.native(t.cacheDir_)); }},
        // The update flag and the counter are what make a crash visible to the next open.
        {"update flag cannot be made",
         [](CacheCreate& t) { fstest::makeDirs(t.cacheFile("fsc_dir.cuflag")); }},
        {"counter cannot be written",
         [](CacheCreate& t) { fstest::makeDirs(t.cacheFile("fsc_dir.counter")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
        c.prepare(*this);
        for (uint32_t disposition : {FS_CACHE_CREATE, FS_CACHE_OPEN_ALWAYS}) {
            auto cache = makeCache();
            getVelLogFs()->clearRecentLines();
            // With both dispositions a failure at any of the three prepared places must undo what
            // came before it: the object is not open, and neither table is left behind in it.
            EXPECT_EQ(cache->create(0, disposition), kCacheGeneralFailure);
            EXPECT_TRUE(recentlyTraced("FS_Cache2::create - exit. -53"));
            EXPECT_FALSE(cache->isOpened());
            EXPECT_EQ(cache->filesTable(), nullptr);
            EXPECT_EQ(cache->directoriesTable(), nullptr);
        }
    }
}

// A folder where the update flag goes: the flag cannot be made, and the cache is never changed.
TEST_F(CacheCreate, AnOpenCacheWhoseUpdateFlagCannotBeMadeIsNotChanged) {
    buildClosedCache();
    fstest::makeDirs(cacheFile("fsc_dir.cuflag"));
    auto cache = makeCache();
#if defined(_WIN32)
    // A folder does not open as a file: nothing tells of an update, and the cache is read, but
    // the first change is refused.
    ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
    // The refusal comes before a change is made, so the caller must check the result of
    // beginChanges before writing. Reading goes on working, as the record count after it shows.
    EXPECT_FALSE(cache->beginChanges());
    EXPECT_EQ(directoryCount(*cache), 1u);
#else
    // A folder opens for reading as the flag file would: the cache counts as one in update.
    EXPECT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheGeneralFailure);
    EXPECT_EQ(cache->filesTable(), nullptr);
    EXPECT_EQ(cache->directoriesTable(), nullptr);
#endif
}

TEST_F(CacheCreate, TheUpdateFlagIsOptional) {
    // The second of the two flags, false here, switches the update flag off for this object. It
    // then neither looks at the file nor makes or removes it, so a file that exists already does
    // not stop it from opening the cache.
    auto cache = std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true, false,
                                             &options_, L"p");
    writeBytes(cacheFile("fsc_dir.cuflag"), {});  // ignored without the flag
    getVelLogFs()->clearRecentLines();
    EXPECT_FALSE(cache->insideCacheUpdate());
    EXPECT_TRUE(recentlyTraced("FS_Cache2::insideCacheUpdate - cacheChecker disabled!"));
    ASSERT_EQ(cache->create(0, FS_CACHE_CREATE), kCacheSuccess);
    EXPECT_TRUE(cache->close());
    EXPECT_TRUE(exists(cacheFile("fsc_dir.cuflag"))) << "not ours to remove";
    auto again = std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true, false,
                                             &options_, L"p");
    EXPECT_EQ(again->create(0, FS_CACHE_OPEN), kCacheSuccess);
}

TEST_F(CacheCreate, WriteCounterStoresTheIndexLittleEndianAndReportsFailure) {
    auto cache = createdCache();
    ASSERT_TRUE(cache->writeCounter());
    EXPECT_EQ(readBytes(cacheFile("fsc_dir.counter")), u32le(0));
    ::unlink(cacheFile("fsc_dir.counter").c_str());
    // With a folder in the counter's place the file cannot be opened for writing, and writeCounter
    // has to say so through its result.
    fstest::makeDirs(cacheFile("fsc_dir.counter"));
    EXPECT_FALSE(cache->writeCounter());
}

// ---- close, compact, removal ----

class CacheClose : public CacheMachine {
  public:
    std::vector<std::string> tableFiles() const {
        // The list holds just the files of the two tables, seven for the directories and six for
        // the files. The counter, the update flag and the digests are left out because close and
        // removal treat them differently, and the tests check them one by one.
        return {"fsc_dir.dat",
                "fsc_dir.pxx",
                "fsc_dir_idx.dat",
                "fsc_dir_PATHNAME.idx",
                "fsc_dir_ID.idx",
                "fsc_dir_PARENTID.idx",
                "fsc_dir_SHORTPATHNAME.idx",
                "fsc_fil.dat",
                "fsc_fil.pxx",
                "fsc_fil_idx.dat",
                "fsc_fil_FILENAME.idx",
                "fsc_fil_SHORTFILENAME.idx",
                "fsc_fil_PATHID.idx"};
    }
    // A cache with a record, its provider digest and an exclusion digest.
    std::unique_ptr<FS_Cache2> fullCache() const {
        // This function returns a value, so it can use EXPECT but not ASSERT, which needs a void
        // function. The counter stays at 0 although ID 1 is in the table; an open accepts that and
        // the counter is not raised until the first change.
        auto cache = createdCache();
        insertDirectory(cache->directoriesRecordSet(), {1, L"C:\\", 0});
        EXPECT_TRUE(cache->digests().writeProviderDigest());
        cache->digests().updateMd5OfExclude({}, L"C:\\");
        return cache;
    }
};

TEST_F(CacheClose, ACleanCloseKeepsTheCacheAndRemovesTheUpdateFlag) {
    auto cache = fullCache();
    EXPECT_TRUE(cache->close());
    EXPECT_EQ(cache->filesRecordSet(), nullptr) << "closing the tables ends their record sets";
    for (const std::string& name : tableFiles()) EXPECT_TRUE(exists(cacheFile(name))) << name;
    EXPECT_TRUE(exists(cacheFile("fsc_dir.counter")));
    EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag")));
    auto again = makeCache();
    ASSERT_EQ(again->create(0, FS_CACHE_OPEN), kCacheSuccess);
    EXPECT_EQ(listRecords(again->directoriesTable(), {L"ID", L"PATHNAME"}),
              std::vector<std::string>{"1 C:\\"});
}

TEST_F(CacheClose, ABrokenCacheIsDeletedButTheUpdateFlagAndProviderDigestStay) {
    auto cache = fullCache();
    // Marking the cache does not delete anything yet; the deletion happens in close. The flag file
    // left behind is what makes a plain open fail afterwards, while FS_CACHE_OPEN_ALWAYS may
    // rebuild.
    cache->setBroken();
    EXPECT_TRUE(cache->close());
    for (const std::string& name : tableFiles()) EXPECT_FALSE(exists(cacheFile(name))) << name;
    EXPECT_FALSE(exists(cacheFile("fsc_dir.counter")));
    EXPECT_FALSE(exists(cacheFile("ex_hash")));
    EXPECT_TRUE(exists(cacheFile("fsc_dir.cuflag")));
    EXPECT_TRUE(exists(cacheFile("pr_hash")));
    // Whoever opens the directory next starts afresh.
    auto next = makeCache();
    EXPECT_EQ(next->create(0, FS_CACHE_OPEN), kCacheGeneralFailure);
    auto rebuilt = makeCache();
    EXPECT_EQ(rebuilt->create(0, FS_CACHE_OPEN_ALWAYS), kCacheSuccess);
}

TEST_F(CacheClose, AnObjectThatNeverOpenedLeavesAnotherUsersFilesAlone) {
    auto owner = fullCache();  // open for update: its flag file exists
    // As a provider whose first lock timed out: destroyed without ever creating the cache.
    {
        auto latecomer = makeCache();
        EXPECT_TRUE(latecomer->close());
        EXPECT_FALSE(latecomer->compact());
    }
    {
        auto latecomer = makeCache();
        EXPECT_EQ(latecomer->create(0, 3), kCacheGeneralFailure);
        // Being marked broken is not enough for close to delete files: the object must also have
        // opened the cache. Otherwise this latecomer would remove the tables its neighbour is
        // working on. The inner block ends before the files are checked, so the destructor is
        // covered as well.
        latecomer->setBroken();
        EXPECT_TRUE(latecomer->close());
    }
    EXPECT_TRUE(exists(cacheFile("fsc_dir.cuflag")));
    EXPECT_TRUE(exists(cacheFile("fsc_dir.counter")));
    EXPECT_TRUE(exists(cacheFile("ex_hash")));
    EXPECT_TRUE(owner->close());
}

TEST_F(CacheClose, CompactAfterACleanClose) {
    auto cache = fullCache();
    ASSERT_TRUE(cache->close());
    // compact works on a closed cache. It reports success here although no record was deleted, so
    // true means that the cache is in order and not that something was rewritten.
    EXPECT_TRUE(cache->compact());
    EXPECT_FALSE(cache->isBroken());
    EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag")));
    auto again = makeCache();
    ASSERT_EQ(again->create(0, FS_CACHE_OPEN), kCacheSuccess);
    EXPECT_EQ(listRecords(again->directoriesTable(), {L"ID"}), std::vector<std::string>{"1"});
}

// close() reads the tables' counters while they are open; compact() rewrites exactly the tables
// whose deleted records exceed 30 % of the live ones, and opens nothing when neither does.
TEST_F(CacheClose, CompactAfterACleanCloseRewritesOnlyTablesPastTheThreshold) {
#if defined(_WIN32)
    const char* const openEntry = "CreateFileW";
#else
    const char* const openEntry = "open";
#endif
    struct Case {
        uint32_t deleted;  // of ten directories
        bool rewritten;
    };
    // 8 live: 2 deleted is not above 30 % of them; 7 live: 3 deleted is.
    const Case cases[] = {{0, false}, {2, false}, {3, true}};
    // 30 % of 8 live records is 2.4, so 2 deleted ones stay below the threshold; 30 % of 7 is 2.1,
    // and 3 exceed it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        // Each case starts from an empty cache folder.
        for (const std::string& name : fstest::namesIn(native(cacheDir_))) {
            std::remove(cacheFile(name).c_str());
        }
        auto cache = createdCache();
        for (int32_t id = 1; id <= 10; ++id) {
            insertDirectory(cache->directoriesRecordSet(), {id, L"C:\\d" + std::to_wstring(id), 0});
        }
        for (uint32_t record = 0; record < c.deleted; ++record) {
            // Records are numbered from 0 and the IDs from 1, so deleting records 0 to 2 removes
            // the IDs 1 to 3. The expected list further down therefore starts at deleted + 1.
            ASSERT_TRUE(cache->directoriesTable()->deleteRecord(record));
        }
        ASSERT_TRUE(cache->close());
        const Bytes before = readBytes(cacheFile("fsc_dir.dat"));
        // The counts are reset after the file was read for comparison and are looked at before the
        // next file access of the test, so they cover the opens made by compact and no others.
        os::resetSystemCallCounts();
        EXPECT_TRUE(cache->compact());
        if (!c.rewritten) {
            EXPECT_EQ(os::systemCallCount(openEntry), 0u) << "a table was opened";
        }
        EXPECT_FALSE(exists(cacheFile("fsc_dir.cuflag")));
        const Bytes after = readBytes(cacheFile("fsc_dir.dat"));
        // The two header values read below take up the first 8 bytes, so a shorter file has to end
        // the test before they are read.
        ASSERT_GE(after.size(), 8u);
        if (c.rewritten) {
            EXPECT_LT(after.size(), before.size());
            // The number at offset 0 is the count of live records and the one at offset 4 the
            // count of deleted ones. After 3 of 10 were deleted, a rewritten table shows 7 and 0.
            EXPECT_EQ(fstest::u32At(after, 0), 10 - c.deleted);
            EXPECT_EQ(fstest::u32At(after, 4), 0u) << "deleted records stayed";
        } else {
            // Below the threshold the file must stay the same byte for byte, which means that the
            // deleted records are still in it.
            EXPECT_EQ(after, before);
        }
        auto again = makeCache();
        ASSERT_EQ(again->create(0, FS_CACHE_OPEN), kCacheSuccess);
        std::vector<std::string> live;
        for (uint32_t id = c.deleted + 1; id <= 10; ++id) live.push_back(std::to_string(id));
        std::vector<std::string> listed = listRecords(again->directoriesTable(), {L"ID"});
        // The IDs are compared as numbers because as text 10 would come before 2. Sorting also
        // frees the check from the record order, which is not what is tested here.
        std::sort(listed.begin(), listed.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a) < std::stoi(b);
        });
        EXPECT_EQ(listed, live);
        EXPECT_TRUE(again->close());
    }
}

TEST_F(CacheClose, CompactRefusesACacheThatIsStillMarkedForUpdate) {
    auto cache = fullCache();
    ASSERT_TRUE(cache->close());
    writeBytes(cacheFile("fsc_dir.cuflag"), {});
    // A flag file found after the close means that someone may be in the middle of an update, so
    // compact leaves the tables alone and marks the cache broken.
    EXPECT_FALSE(cache->compact());
    EXPECT_TRUE(cache->isBroken());
    // Without tables there is nothing to compact.
    auto empty = makeCache();
    ::unlink(cacheFile("fsc_dir.cuflag").c_str());
    EXPECT_FALSE(empty->compact());
}

TEST_F(CacheClose, RemoveCacheFilesDeletesTablesCounterAndExclusionDigests) {
    auto cache = fullCache();
    ASSERT_TRUE(cache->close());
    EXPECT_TRUE(cache->removeCacheFiles());
    for (const std::string& name : tableFiles()) EXPECT_FALSE(exists(cacheFile(name))) << name;
    EXPECT_FALSE(exists(cacheFile("fsc_dir.counter")));
    EXPECT_FALSE(exists(cacheFile("ex_hash")));
    EXPECT_TRUE(exists(cacheFile("pr_hash")));
    // The second removal is made by a fresh object and reports false, because the tables went with
    // the first one. The result thus tells whether there were tables to remove, not whether the
    // folder is free of them.
    EXPECT_FALSE(makeCache()->removeCacheFiles()) << "no tables";
}

}  // namespace
