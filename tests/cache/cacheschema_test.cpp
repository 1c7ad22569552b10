// The cache schema: the columns and indexes of the two tables, and findPath over a directories
// table filled with literal records.
#include <gtest/gtest.h>

#include "cache_machine.h"

namespace {

std::vector<std::string> columnsOf(const FS_Table* table) {
    std::vector<std::string> out;
    const FieldList& columns = table->columns();
    for (uint32_t i = 0; i < columns.size(); ++i) {
        out.push_back(narrow(columns.at(i)->name()) + ":" + std::to_string(columns.at(i)->type()));
    }
    return out;
}

std::vector<std::string> indexesOf(const FS_Table* table) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < table->indexCount(); ++i) {
        out.push_back(narrow(table->indexAt(i)->name()) + " on " +
                      narrow(table->indexAt(i)->columnName()));
    }
    return out;
}

class CacheSchema : public CacheMachine {};

TEST_F(CacheSchema, TablesHaveTheirColumnsAndIndexesInOrderAlsoWhenReopened) {
    const std::vector<std::string> fileColumns = {
        "FILENAME:5", "SHORTFILENAME:5", "ATTR:3",  "SIZE:4",
        "PATHID:3",   "MD5:5",           "CRC32:3", "Q32:3"};
    const std::vector<std::string> fileIndexes = {"fsc_fil_FILENAME on FILENAME",
                                                  "fsc_fil_SHORTFILENAME on SHORTFILENAME",
                                                  "fsc_fil_PATHID on PATHID"};
    const std::vector<std::string> directoryColumns = {"ID:3", "PATHNAME:5", "SHORTPATHNAME:5",
                                                       "PARENTID:3", "CREATIONTIME:3"};
    const std::vector<std::string> directoryIndexes = {
        "fsc_dir_PATHNAME on PATHNAME", "fsc_dir_SHORTPATHNAME on SHORTPATHNAME",
        "fsc_dir_ID on ID", "fsc_dir_PARENTID on PARENTID"};

    {
        auto cache = createdCache();
        EXPECT_EQ(columnsOf(cache->filesTable()), fileColumns);
        EXPECT_EQ(indexesOf(cache->filesTable()), fileIndexes);
        EXPECT_EQ(columnsOf(cache->directoriesTable()), directoryColumns);
        EXPECT_EQ(indexesOf(cache->directoriesTable()), directoryIndexes);
        EXPECT_TRUE(cache->filesTable()->isCompact());
        ASSERT_TRUE(cache->close());
    }
    auto cache = makeCache();
    ASSERT_EQ(cache->create(0, FS_CACHE_OPEN), kCacheSuccess);
    EXPECT_EQ(columnsOf(cache->filesTable()), fileColumns);
    EXPECT_EQ(indexesOf(cache->filesTable()), fileIndexes);
    EXPECT_EQ(columnsOf(cache->directoriesTable()), directoryColumns);
    EXPECT_EQ(indexesOf(cache->directoriesTable()), directoryIndexes);
}

TEST_F(CacheSchema, PlainIntegersWhenAskedFor) {
    FS_Cache2 cache(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), false, true, &options_, L"p");
    ASSERT_EQ(cache.create(0, FS_CACHE_CREATE), kCacheSuccess);
    EXPECT_FALSE(cache.filesTable()->isCompact());
    EXPECT_FALSE(cache.directoriesTable()->isCompact());
}

TEST_F(CacheSchema, ATableThatCannotBeCreatedLeavesTheSlotEmpty) {
    auto cache = makeCache();
    fstest::removeTree(native(cacheDir_));
    FS_Table* table = reinterpret_cast<FS_Table*>(&table);  // anything but null
    getVelLogFs()->clearRecentLines();
    EXPECT_FALSE(cache->createFilesTable(&table, L"fsc_fil"));
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(recentlyTraced("FS_Cache2::createFilesTable - exit. [retValue is 0]"));
    table = reinterpret_cast<FS_Table*>(&table);
    EXPECT_FALSE(cache->createDirectoriesTable(&table, L"fsc_dir"));
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(recentlyTraced("FS_Cache2::createDirectoriesTable - exit. [retValue is 0]"));
}

// ---- findPath ----

class FindPath : public CacheMachine {
  public:
    void SetUp() override {
        cache = createdCache();
        ASSERT_TRUE(cache->isOpened());
        const DirectoryRecord records[] = {
            {1, L"C:\\", 0},
            {2, L"x", 1},
            {3, L"bin", 2},
            {4, L"y", 1},
            {5, L"bin", 4},
            {6, L"Program Files", 1, 0, L"PROGRA~1"},
            {7, L"App", 6},
            {8, L"Windows", 1},
            // A chain whose top record claims to be C:\ but hangs below something else.
            {9, L"C:\\", 99},
            {10, L"z", 9},
            {11, L"D:\\", 0},
            {12, L"bin", 11},
            // A root record in the middle of a path does not end the walk early.
            {13, L"top", 0},
            {14, L"w", 13},
            // A short name without a tilde is not looked at.
            {15, L"Long Name", 1, 0, L"LONGNA"},
            {16, L"f", 15},
        };
        for (const DirectoryRecord& r : records) insertDirectory(cache->directoriesRecordSet(), r);
    }

    // The ID of the record findPath positions on, or 0 when it finds none.
    int32_t find(const wchar_t* path, bool caseSensitive) {
        RecordSet* rs = cache->directoriesRecordSet();
        if (!cache->findPath(rs, cache->parentStepsRecordSet(), path, caseSensitive)) return 0;
        return getInt32(rs, L"ID");
    }

    std::unique_ptr<FS_Cache2> cache;
};

TEST_F(FindPath, WalksTheParentChainOfEveryCandidate) {
    struct Case {
        const wchar_t* path;
        bool caseSensitive;
        int32_t id;  // 0: not found
    };
    const Case cases[] = {
        {L"C:\\", true, 1},
        {L"D:\\", false, 11},
        {L"C:\\x", true, 2},
        {L"C:\\x\\bin", true, 3},  // two records named bin, under different parents
        {L"C:\\y\\bin", true, 5},
        {L"D:\\bin", true, 12},
        {L"C:\\bin", true, 0},
        {L"C:\\x\\y\\bin", true, 0},
        {L"C:\\x\\bin\\deeper", true, 0},
        {L"C:\\Program Files\\App", true, 7},
        {L"C:\\PROGRA~1", true, 6},  // the short form matches SHORTPATHNAME
        {L"C:\\PROGRA~1\\App", true, 7},
        {L"C:\\progra~1\\app", false, 7},
        {L"C:\\PROGRA~2\\App", true, 0},
        {L"c:\\WINDOWS", false, 8},
        {L"c:\\WINDOWS", true, 0},
        {L"C:\\Windows", true, 8},
        {L"C:\\z", false, 0},  // its root component has a PARENTID other than 0
        {L"C:\\top\\w", true, 0},
        {L"C:\\Long Name\\f", true, 16},
        {L"C:\\LONGNA\\f", true, 0},
        {L"bin", false, 0},  // a single component must be a root
        {L"E:\\", false, 0},
        {L"", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find(c.path, c.caseSensitive), c.id)
            << narrow(c.path) << (c.caseSensitive ? " (case-sensitive)" : "");
    }
}

TEST_F(FindPath, PositionsTheFirstRecordSetOnTheDirectoryFound) {
    RecordSet* rs = cache->directoriesRecordSet();
    ASSERT_TRUE(cache->findPath(rs, cache->parentStepsRecordSet(), L"C:\\Program Files", true));
    EXPECT_EQ(getInt32(rs, L"ID"), 6);
    EXPECT_EQ(std::wstring(getText(rs, L"SHORTPATHNAME")), L"PROGRA~1");
    EXPECT_EQ(getInt32(rs, L"PARENTID"), 1);
}

TEST_F(FindPath, SkipsRemovedRecords) {
    // The newer of the two bin records goes; the older one under x is still found.
    RecordSet* rs = cache->directoriesRecordSet();
    ASSERT_TRUE(cache->findPath(rs, cache->parentStepsRecordSet(), L"C:\\y\\bin", true));
    ASSERT_TRUE(deleteCurrent(rs));
    EXPECT_EQ(find(L"C:\\y\\bin", true), 0);
    EXPECT_EQ(find(L"C:\\x\\bin", true), 3);
}

}  // namespace
