// The cache build's answers to enumeration faults, a full disk and waits, on both systems: the
// tree lies in a sandbox folder (C:\ through the drive table on POSIX, its own path on Windows)
// and the faults come through the OS layer's system-call table (os_faults.h).
#include <gtest/gtest.h>

#include <cstdio>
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
        const std::vector<std::wstring> names = fileNamesInOrder();
        return std::multiset<std::wstring>(names.begin(), names.end());
    }

    // The names of the file records, in record order.
    std::vector<std::wstring> fileNamesInOrder() const {
        std::vector<std::wstring> out;
        FS_Table* table = cache_->filesTable();
        FieldList values = cloneFields(table->columns());
        uint32_t n = 0;
        for (bool more = table->firstRecord(n); more; more = table->nextRecord(n)) {
            if (!table->readRecord(n, values)) continue;
            const wchar_t* name = values.at(0)->getText();
            out.emplace_back(name != nullptr ? name : L"");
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

// A folder of more entries than the walk lists at once, files and folders mixed: wherever its
// listing stops, what was listed before is recorded as one entry after the other would have it.
TEST_F(BuildFaultsBoth, AListingThatStopsAnywhereInABigFolderKeepsWhatCameBefore) {
    // 100 files and 3 folders of one file each; the names tell which entry of "big" a record
    // belongs to.
    const std::string big = sandbox_.root().string() + "/big";
    fstest::makeDirs(big);
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        fstest::writeFile(big + "/" + name, "x");
    }
    for (int i = 0; i < 3; ++i) {
        const std::string folder = big + "/d" + std::to_string(i);
        fstest::makeDirs(folder);
        fstest::writeFile(folder + "/in" + std::to_string(i) + ".txt", "y");
    }
    ASSERT_EQ(build(L"big"), kBuildDone);
    const std::vector<std::wstring> whole = fileNamesInOrder();
    ASSERT_EQ(whole.size(), 103u);
    // The entry of "big" that each record comes from, in the order the walk met them.
    auto entryOf = [](const std::wstring& name) {
        return name.rfind(L"in", 0) == 0 ? L"d" + name.substr(2, 1) : name;
    };
    // What a build keeps when the listing breaks off after `entries` entries.
    auto before = [&](size_t entries) {
        std::vector<std::wstring> kept;
        std::set<std::wstring> seen;
        for (const std::wstring& name : whole) {
            seen.insert(entryOf(name));
            if (seen.size() > entries) break;
            kept.push_back(name);
        }
        return kept;
    };
    for (int after : {0, 1, 2, 15, 16, 17, 31, 32, 33, 64, 65, 99, 100, 102, 103}) {
        for (const uint32_t error : {os::kErrorSharingViolation, os::kErrorGenFailure}) {
            const bool waited = error == os::kErrorSharingViolation;
            SCOPED_TRACE("after " + std::to_string(after) +
                         (waited ? " entries, held open twice" : " entries, a failure"));
            openCache();
            faults_.clear();
            clock_.clear();
            faults_.failRead(native(at(L"big")), after, waited ? 2 : 1, error);
            EXPECT_EQ(build(L"big"), waited ? kBuildDone : kBuildEnumerationFailed);
            EXPECT_EQ(clock_.sleeps(), std::vector<uint32_t>(waited ? 2 : 0, 2000));
            EXPECT_EQ(fileNamesInOrder(), waited ? whole : before(static_cast<size_t>(after)));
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
