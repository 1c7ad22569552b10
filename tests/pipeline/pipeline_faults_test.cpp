// Scan roots whose build fails: an enumeration that breaks off (injected through the OS layer's
// system-call table, see os_faults.h) and a table that cannot grow (a file-size limit). The roots
// after a failed one are rebuilt without checks, and the partial tree is not trusted by later
// queries.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include "os.h"
#include "os_faults.h"
#include "pipeline_machine.h"

namespace pipeline {
namespace {

class FailedRoots : public PipelineMachine {
  protected:
    void SetUp() override {
        PipelineMachine::SetUp();
        tree(L"C:\\a", {"a1.txt"});
        tree(L"C:\\b", {"b1.txt", "b2.txt", "b3.txt"});
        tree(L"C:\\c", {"c1.txt"});
        cache_ = openCache();
    }
    void TearDown() override {
        faults_.clear();
        if (cache_) closeCache(cache_);
        PipelineMachine::TearDown();
    }
    int run(FsQuery& query, uint32_t maxAgeSeconds = 3600) {
        results_.files.clear();
        return cache_->runQuery(&results_, &query, 60000, maxAgeSeconds);
    }

    // Enumerations of that folder break off before their first entry other than "." and "..".
    void breakOff(const wchar_t* folder) {
        faults_.failRead(native(folder), 0, 1 << 30, os::kErrorGenFailure);
    }

    fstest::EnumerationFaults faults_;
    std::unique_ptr<FS_Cache2> cache_;
    TestResultList results_;
};

const std::vector<std::string> kAll = {"C:\\a\\|a1.txt|0", "C:\\b\\|b1.txt|0", "C:\\b\\|b2.txt|0",
                                       "C:\\b\\|b3.txt|0", "C:\\c\\|c1.txt|0"};

TEST_F(FailedRoots, TheRootsAfterAFailedBuildAreRebuiltWithoutChecks) {
    TestQuery query = queryOf({L"$all::C:\\a", L"$all::C:\\b", L"$all::C:\\c"});
    ASSERT_EQ(run(query), kCacheSuccess);
    ASSERT_EQ(answer(results_), kAll);

    ageDirectory(*cache_, L"C:\\b", 100);
    breakOff(L"C:\\b");
    TraceCapture trace;
    ASSERT_EQ(run(query, 50), kCacheSuccess) << "a root that cannot be read is no failure";
    EXPECT_TRUE(
        trace.contains("IMPORTANT: (ACCESS FAILED) File system access on 'C:\\b' "
                       "(drive: 'C:', type: 2, fs: 'NTFS')"));
    EXPECT_EQ(cachedRoots(trace), std::vector<std::string>{"C:\\a"});
    EXPECT_EQ(rebuiltRoots(trace), (std::vector<std::string>{"C:\\b", "C:\\c"}));
    // a and b were checked; c was not, and its valid tree went all the same.
    EXPECT_EQ(countPipeline(trace, "(cacheValid check2)"), 2);
    EXPECT_TRUE(
        trace.contains("FS_Cache2::executeQueryCacheOnlyEx - Existing tree for 'C:\\c' "
                       "in the cache is not valid. Removing it, then recreating."));
    EXPECT_EQ(answer(results_), (std::vector<std::string>{"C:\\a\\|a1.txt|0", "C:\\c\\|c1.txt|0"}));
    EXPECT_FALSE(cache_->isBroken());

    // The partial tree of b is not trusted: the next query builds it again, even though it was
    // stamped moments ago, and serves the others from the cache.
    faults_.clear();
    trace.clear();
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\b"});
    EXPECT_EQ(cachedRoots(trace), (std::vector<std::string>{"C:\\a", "C:\\c"}));
    EXPECT_EQ(answer(results_), kAll);
}

TEST_F(FailedRoots, AQueryAfterAFailedBuildExaminesItsRootsEvenWithUnchangedPaths) {
    TestQuery both = queryOf({L"C:\\a", L"C:\\b"});
    ASSERT_EQ(run(both), kCacheSuccess);

    // Other paths, so that the roots are examined; b is stale and its walk breaks off.
    TestQuery onlyB = queryOf({L"C:\\b"});
    ageDirectory(*cache_, L"C:\\b", 100);
    breakOff(L"C:\\b");
    ASSERT_EQ(run(onlyB, 50), kCacheSuccess);
    EXPECT_TRUE(results_.files.empty());

    // The same paths again: without the failure this query would check nothing and answer
    // from the partial tree.
    faults_.clear();
    TraceCapture trace;
    ASSERT_EQ(run(onlyB), kCacheSuccess);
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\b"});
    EXPECT_EQ(answer(results_), (std::vector<std::string>{"C:\\b\\|b1.txt|0", "C:\\b\\|b2.txt|0",
                                                          "C:\\b\\|b3.txt|0"}));

    // And the first query's paths, whose digest was the last one before the failure.
    ASSERT_EQ(run(both), kCacheSuccess);
    EXPECT_EQ(results_.files.size(), 4u);
}

TEST_F(FailedRoots, NoFolderOfAPartialTreeIsTrusted) {
    tree(L"C:\\p", {"x/1.txt", "x/2.txt", "x/3.txt", "x/y/4.txt", "z.txt"});
    const std::vector<std::string> allOfX = {"C:\\p\\x\\y\\|4.txt|0", "C:\\p\\x\\|1.txt|0",
                                             "C:\\p\\x\\|2.txt|0", "C:\\p\\x\\|3.txt|0"};
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "a new cache object" : "the same cache object");
        closeCache(cache_);
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
        cache_ = openCache();
        // The walk of x breaks off after its first entry: x and the folders walked before the
        // break were stamped as they were entered, but they do not hold everything.
        TestQuery whole = queryOf({L"C:\\p"});
        breakOff(L"C:\\p\\x");
        ASSERT_EQ(run(whole), kCacheSuccess);
        faults_.clear();
        if (reopen) {
            closeCache(cache_);
            cache_ = openCache();
        }

        TestQuery x = queryOf({L"C:\\p\\x"});
        TraceCapture trace;
        ASSERT_EQ(run(x), kCacheSuccess);
        EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\p\\x"});
        EXPECT_EQ(answer(results_), allOfX);
        // Rebuilt, x serves again; p, whose walk broke off, does not.
        trace.clear();
        TestQuery xy = queryOf({L"C:\\p\\x\\y"});
        ASSERT_EQ(run(xy), kCacheSuccess);
        EXPECT_TRUE(rebuiltRoots(trace).empty());
        ASSERT_EQ(run(whole), kCacheSuccess);
        EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\p"});
        EXPECT_EQ(results_.files.size(), 5u);
    }
}

// While alive, no file of the process may grow past `bytes`; SIGXFSZ is ignored so that the
// growth fails instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct rlimit limit = previous_;
        limit.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

  private:
    struct rlimit previous_ = {};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

// A table that cannot grow fails the query at that root: the cache is given up, no answer is
// given from it, and the operator line says where and why.
TEST_F(FailedRoots, ATableWriteFailureGivesTheCacheUp) {
    TestQuery small = queryOf({L"$all::C:\\a", L"$all::C:\\c"});
    ASSERT_EQ(run(small), kCacheSuccess);

    const std::string big = native(L"C:\\big");
    fstest::makeDirs(big);
    for (int i = 0; i < 4000; ++i) {
        fstest::writeFile(big + "/a_file_with_a_rather_long_name_" + std::to_string(i) + ".txt",
                          "");
    }
    TestQuery all = queryOf({L"$all::C:\\a", L"$all::C:\\big", L"$all::C:\\c"});
    TraceCapture trace;
    {
        FileSizeLimit limit(128 * 1024);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(run(all), kCacheUnusable);
    }
    EXPECT_TRUE(results_.files.empty());
    EXPECT_TRUE(
        trace.contains("IMPORTANT: (WRITE FAILED) File system access on 'C:\\big' "
                       "(drive: 'C:', type: 2, fs: 'NTFS')"));
    EXPECT_FALSE(
        trace.contains("IMPORTANT: (ACCESS FAILED) File system access on 'C:\\big' "
                       "(drive: 'C:', type: 2, fs: 'NTFS')"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - cache table write failed!"));
    EXPECT_TRUE(
        trace.contains("IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - cache write "
                       "failed in '" +
                       narrow(cache_->cachePath()) + "' (error 223): File too large"));
    EXPECT_EQ(cachedRoots(trace), std::vector<std::string>{"C:\\a"});
    // Nothing more is written into a cache that cannot grow.
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\big"});
    EXPECT_TRUE(cache_->isBroken());
    EXPECT_EQ(run(all), kCacheUnusable);

    // Closing deletes the broken cache; the next object builds everything anew.
    closeCache(cache_);
    cache_ = openCache();
    ASSERT_EQ(run(all), kCacheSuccess);
    EXPECT_EQ(results_.files.size(), 4002u);
}

// A full disk is the same failure with the system's own reason: the table's growth is refused
// (through the system-call table, so that no real disk has to fill up).
TEST_F(FailedRoots, ATableOnAFullDiskGivesTheCacheUp) {
    TestQuery small = queryOf({L"$all::C:\\a", L"$all::C:\\c"});
    ASSERT_EQ(run(small), kCacheSuccess);

    const std::string big = native(L"C:\\big");
    fstest::makeDirs(big);
    for (int i = 0; i < 2000; ++i)
        fstest::writeFile(big + "/file_" + std::to_string(i) + ".txt", "");
    TestQuery all = queryOf({L"$all::C:\\a", L"$all::C:\\big", L"$all::C:\\c"});
    TraceCapture trace;
    {
        fstest::DiskFull disk;
        ASSERT_TRUE(disk.installed());
        EXPECT_EQ(run(all), kCacheUnusable);
    }
    EXPECT_TRUE(results_.files.empty());
    EXPECT_TRUE(
        trace.contains("IMPORTANT: (WRITE FAILED) File system access on 'C:\\big' "
                       "(drive: 'C:', type: 2, fs: 'NTFS')"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - cache table write failed!"));
    EXPECT_TRUE(trace.contains(
        "IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - cache write "
        "failed in '" +
        narrow(cache_->cachePath()) + "' (error 112): " + os::errorText(os::kErrorDiskFull)));
    EXPECT_EQ(cachedRoots(trace), std::vector<std::string>{"C:\\a"});
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\big"});
    EXPECT_TRUE(cache_->isBroken());

    // With room again, a new cache object builds everything anew.
    closeCache(cache_);
    cache_ = openCache();
    ASSERT_EQ(run(all), kCacheSuccess);
    EXPECT_EQ(results_.files.size(), 2002u);
}

// A long-lived cache object that finds an index damaged makes its tables anew, and the new tables
// hand the directory IDs out again from the start: a path remembered for an ID of the old tables
// must not name the files of the new ones.
TEST_F(FailedRoots, TablesMadeAnewAfterDamageForgetThePathsOfTheOldIDs) {
    TestQuery both = queryOf({L"$all::C:\\a", L"$all::C:\\b"});
    ASSERT_EQ(run(both), kCacheSuccess);
    closeCache(cache_);

    // A new object answers from the cache: C:\a's folder IDs go into its path memo, and the
    // name index is not used yet.
    cache_ = openCache();
    TestQuery first = queryOf({L"$all::C:\\a"});
    ASSERT_EQ(run(first), kCacheSuccess);
    ASSERT_EQ(answer(results_), std::vector<std::string>{"C:\\a\\|a1.txt|0"});

    // Zeroed heads: the name index is damaged where the next query first uses it.
    const std::string index = cacheFile("fsc_fil_FILENAME.idx");
    {
        FILE* f = std::fopen(index.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const std::vector<char> zeros(4096, 0);
        ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), f), zeros.size());
        std::fclose(f);
    }
    TestQuery second = queryOf({L"$all::C:\\b"});
    second.criteria = L"[FILENAME] == \"b2.txt\"";
    TraceCapture trace;
    ASSERT_EQ(run(second), kCacheSuccess);
    EXPECT_TRUE(trace.contains("IMPORTANT: FS_Cache2::openCache - damaged cache file '" +
                               narrow(cache_->cachePath()) +
                               "\\fsc_fil_FILENAME.idx', the cache is not used"))
        << "the damage is what made new tables";
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\b"});
    EXPECT_EQ(answer(results_), std::vector<std::string>{"C:\\b\\|b2.txt|0"});
    EXPECT_FALSE(cache_->isBroken());
}

}  // namespace
}  // namespace pipeline

#endif  // !_WIN32
