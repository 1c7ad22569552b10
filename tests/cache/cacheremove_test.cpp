// Tree removal over literal directory and file records: everything below a directory, its files
// and its own record go; nothing else does.
#include <gtest/gtest.h>

#include "cache_machine.h"
#include "store/table.h"

namespace {

class RemoveTree : public CacheMachine {
  public:
    void SetUp() override {
        cache = createdCache();
        ASSERT_TRUE(cache->isOpened());
        const DirectoryRecord directories[] = {
            {1, L"C:\\", 0}, {2, L"a", 1},    {3, L"b", 1},    {4, L"a1", 2},
            {5, L"a11", 4},  {6, L"D:\\", 0}, {7, L"keep", 6},
        };
        for (const DirectoryRecord& d : directories) {
            insertDirectory(cache->directoriesRecordSet(), d);
        }
        const FileRecord files[] = {
            {L"root.txt", 1}, {L"a.txt", 2},    {L"b1.txt", 3}, {L"b2.txt", 3},
            {L"a1.txt", 4},   {L"deep.txt", 5}, {L"d.txt", 6},  {L"keep.txt", 7},
        };
        for (const FileRecord& f : files) insertFile(cache->filesRecordSet(), f);
    }

    std::vector<std::string> directories() const {
        return listRecords(cache->directoriesTable(), {L"ID"});
    }
    std::vector<std::string> files() const {
        return listRecords(cache->filesTable(), {L"FILENAME"});
    }

    std::unique_ptr<FS_Cache2> cache;
};

TEST_F(RemoveTree, ALeafTakesItsFilesAndLeavesItsParent) {
    EXPECT_TRUE(cache->removeTree(cache->directoriesTable(), cache->filesTable(), 5));
    EXPECT_EQ(directories(), (std::vector<std::string>{"1", "2", "3", "4", "6", "7"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"root.txt", "a.txt", "b1.txt", "b2.txt", "a1.txt",
                                                 "d.txt", "keep.txt"}));
}

TEST_F(RemoveTree, ARootTakesEveryLevelBelowItAndNoOtherRoot) {
    EXPECT_TRUE(cache->removeTree(cache->directoriesTable(), cache->filesTable(), 1));
    EXPECT_EQ(directories(), (std::vector<std::string>{"6", "7"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"d.txt", "keep.txt"}));
    // Every level closed its record sets: only the cache's own three remain open.
    EXPECT_EQ(cache->directoriesTable()->recordSetCount(), 2u);
    EXPECT_EQ(cache->filesTable()->recordSetCount(), 1u);
    // The shared lookups still work afterwards.
    EXPECT_TRUE(cache->findPath(cache->directoriesRecordSet(), cache->parentStepsRecordSet(),
                                L"D:\\keep", true));
    EXPECT_FALSE(cache->findPath(cache->directoriesRecordSet(), cache->parentStepsRecordSet(),
                                 L"C:\\", true));
}

TEST_F(RemoveTree, AMiddleDirectoryTakesItsSubtreeOnly) {
    EXPECT_TRUE(cache->removeTree(cache->directoriesTable(), cache->filesTable(), 2));
    EXPECT_EQ(directories(), (std::vector<std::string>{"1", "3", "6", "7"}));
    EXPECT_EQ(files(),
              (std::vector<std::string>{"root.txt", "b1.txt", "b2.txt", "d.txt", "keep.txt"}));
    EXPECT_EQ(cache->directoriesIndex(), 0u) << "removal hands nothing back";
}

TEST_F(RemoveTree, AnUnknownIdRemovesNothing) {
    const std::vector<std::string> before = directories();
    const std::vector<std::string> filesBefore = files();
    EXPECT_TRUE(cache->removeTree(cache->directoriesTable(), cache->filesTable(), 42));
    EXPECT_EQ(directories(), before);
    EXPECT_EQ(files(), filesBefore);
}

TEST_F(RemoveTree, AWideTreeIsRemovedWhole) {
    // Many sub-directories, each with files, appended after the files of other directories, so
    // that the walk of one level meets deletions of the levels below it.
    RecordSet* dirs = cache->directoriesRecordSet();
    RecordSet* fileSet = cache->filesRecordSet();
    for (int32_t i = 0; i < 50; ++i) {
        insertDirectory(dirs, {100 + i, L"s" + std::to_wstring(i), 3});
        for (int j = 0; j < 3; ++j) {
            insertFile(fileSet, {L"f" + std::to_wstring(i) + L"_" + std::to_wstring(j), 100 + i});
        }
    }
    EXPECT_TRUE(cache->removeTree(cache->directoriesTable(), cache->filesTable(), 3));
    EXPECT_EQ(directories(), (std::vector<std::string>{"1", "2", "4", "5", "6", "7"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"root.txt", "a.txt", "a1.txt", "deep.txt", "d.txt",
                                                 "keep.txt"}));
}

}  // namespace
