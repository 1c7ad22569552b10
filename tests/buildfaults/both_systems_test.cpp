// The cache build's answers to enumeration faults, a full disk and waits, on both systems: the
// tree lies in a sandbox folder (C:\ through the drive table on POSIX, its own path on Windows)
// and the faults come through the OS layer's system-call table (os_faults.h).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QuilCfg.h"
#include "cache/cachebase.h"
#include "drive_sandbox.h"
#include "fs_fixtures.h"
#include "host_objects.h"
#include "os.h"
#include "os_faults.h"
#include "store/fields.h"
#include "store/table.h"

namespace {

class BuildFaultsBoth : public ::testing::Test {
  protected:
    void SetUp() override {
        QuilCfg::clear();
        fstest::makeTree(sandbox_.root().string(),
                         {"fx/top1.txt", "fx/top2.txt", "fx/a/a1.txt", "fx/a/a2.txt", "fx/a/a3.txt",
                          "fx/a/deep/d.txt", "fx/b/b1.txt"});
        openCache();
    }
    void TearDown() override {
        closeCache();
        EXPECT_EQ(faults_.openEnumerations(), 0u) << "an enumeration was left open";
        QuilCfg::clear();
    }

    void openCache() {
        closeCache();
        const std::wstring folder = sandbox_.path(L"cache" + std::to_wstring(++caches_));
        fstest::makeDirs(native(folder));
        cache_ = std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", folder.c_str(), true, true,
                                             &options_, L"provider_remote_cache2");
        ASSERT_EQ(cache_->create(0, FS_CACHE_CREATE), kCacheSuccess);
        counter_ = cache_->directoriesIndex();
    }
    void closeCache() {
        if (cache_ == nullptr) return;
        cache_->close();
        cache_.reset();
    }

    static std::string native(const std::wstring& path) {
        std::string out;
        return os::toNativePath(path.c_str(), &out) ? out : std::string();
    }
    // A folder of the tree: its path for the cache, and its native path for the faults.
    std::wstring at(const std::wstring& relative) const { return sandbox_.path(relative); }
    std::string nativeAt(const std::wstring& relative) const { return native(at(relative)); }

    int32_t build(const std::wstring& relative, int32_t budget = 600000) {
        ResolvedPath root(PathEntry(at(relative).c_str(), true), DriveEntry(L"C:", L"NTFS", 2));
        return cache_->builder().build(&query_, root, cache_->directoriesRecordSet(), counter_,
                                       cache_->filesRecordSet(), cache_->parentStepsRecordSet(), {},
                                       false, budget);
    }

    // The names of the file records.
    std::multiset<std::wstring> fileNames() const {
        std::multiset<std::wstring> out;
        FS_Table* table = cache_->filesTable();
        FieldList values = cloneFields(table->columns());
        uint32_t n = 0;
        for (bool more = table->firstRecord(n); more; more = table->nextRecord(n)) {
            if (!table->readRecord(n, values)) continue;
            const wchar_t* name = values.at(0)->getText();
            out.insert(name != nullptr ? name : L"");
        }
        return out;
    }

    const std::multiset<std::wstring> allFiles_ = {L"top1.txt", L"top2.txt", L"a1.txt", L"a2.txt",
                                                   L"a3.txt",   L"d.txt",    L"b1.txt"};

    DriveSandbox sandbox_;
    fstest::EnumerationFaults faults_;
    fstest::FakeClock clock_;
    FsProviderOptions options_;
    TestQuery query_;
    std::unique_ptr<FS_Cache2> cache_;
    uint32_t counter_ = 0;
    int caches_ = 0;
};

TEST_F(BuildFaultsBoth, AFolderHeldOpenIsWaitedForOrGivenUp) {
    struct Case {
        const char* what;
        int failures;
        int starts;
        size_t waits;
        std::multiset<std::wstring> files;
    };
    const Case cases[] = {
        {"held open twice: walked after two waits", 2, 3, 2, allFiles_},
        {"held open for good: given up after 31 waits, its siblings walked",
         1000,
         31,
         31,
         {L"top1.txt", L"top2.txt", L"b1.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openCache();
        faults_.clear();
        clock_.clear();
        faults_.failStart(nativeAt(L"fx\\a"), c.failures, os::kErrorSharingViolation);
        EXPECT_EQ(build(L"fx"), kBuildDone);
        EXPECT_EQ(faults_.starts(nativeAt(L"fx\\a")), c.starts);
        EXPECT_EQ(clock_.sleeps(), std::vector<uint32_t>(c.waits, 2000));
        EXPECT_EQ(fileNames(), c.files);
    }
}

TEST_F(BuildFaultsBoth, AnEnumerationThatBreaksOffIsWaitedForOrFailsTheBuild) {
    struct Case {
        const char* what;
        uint32_t error;
        int failures;
        int32_t result;
        size_t waits;
    };
    const Case cases[] = {
        {"an entry held open twice: read after two waits", os::kErrorSharingViolation, 2,
         kBuildDone, 2},
        {"a failure of the device: the build fails at once", os::kErrorGenFailure, 1,
         kBuildEnumerationFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openCache();
        faults_.clear();
        clock_.clear();
        faults_.failRead(nativeAt(L"fx\\a"), 1, c.failures, c.error);
        EXPECT_EQ(build(L"fx"), c.result);
        EXPECT_EQ(faults_.readFailures(), c.failures);
        EXPECT_EQ(clock_.sleeps(), std::vector<uint32_t>(c.waits, 2000));
        if (c.result == kBuildDone) {
            EXPECT_EQ(fileNames(), allFiles_);
        }
    }
}

TEST_F(BuildFaultsBoth, WaitsThatUseUpTheBudgetEndTheBuild) {
    faults_.failStart(nativeAt(L"fx"), 1000, os::kErrorSharingViolation);
    // The budget is checked after each wait: 3000 ms allow one retry.
    EXPECT_EQ(build(L"fx", 3000), kBuildTimedOut);
    EXPECT_EQ(clock_.sleeps().size(), 2u);
    EXPECT_TRUE(fileNames().empty());
}

TEST_F(BuildFaultsBoth, ATableThatCannotGrowOnAFullDiskIsNoted) {
    for (int i = 0; i < 2000; ++i) {
        fstest::writeFile(sandbox_.native("fx/b").string() + "/file_" + std::to_string(i), "");
    }
    {
        fstest::DiskFull disk;
        ASSERT_TRUE(disk.installed());
        build(L"fx");
    }
    EXPECT_TRUE(cache_->builder().tableWriteFailed());
    EXPECT_EQ(cache_->builder().tableWriteError(), os::kErrorDiskFull);
    // With room again, a new cache holds the whole tree.
    openCache();
    EXPECT_EQ(build(L"fx"), kBuildDone);
    EXPECT_EQ(fileNames().size(), allFiles_.size() + 2000);
}

}  // namespace
