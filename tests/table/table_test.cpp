// Table files and records: the header and body bytes, record numbering, deletes, updates and
// the table's life cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_fixture.h"

namespace {

using namespace tabletest;

class Table : public TableTest {};

TEST_F(Table, HeaderAndFirstBodyHaveTheirExactBytes) {
    for (bool compact : {false, true}) {
        {
            FS_Table table(L"t", dir(), compact);
            declareIdPath(table);
            ASSERT_TRUE(table.create());
            ASSERT_TRUE(appendIdPath(table, 1, L"C:"));
            table.close();
        }
        const Bytes header = {0,   0, 0,   0, 0,   0, 0,   0, 2,   0, 0,   0, 3,   0, 0,   0,
                              4,   0, 0,   0, 'I', 0, 'D', 0, 5,   0, 0,   0, 16,  0, 0,   0,
                              'P', 0, 'A', 0, 'T', 0, 'H', 0, 'N', 0, 'A', 0, 'M', 0, 'E', 0};
        ASSERT_EQ(header.size(), 48u);
        Bytes data = fileBytes("t.dat");
        const Bytes body = compact ? Bytes{0x00, 0x02, 0x04, 0x43, 0x3A}
                                   : Bytes{0x00, 1, 0, 0, 0, 2, 0, 0x43, 0x3A};
        Bytes expected = header;
        expected[0] = 1;  // stored
        expected.insert(expected.end(), body.begin(), body.end());
        EXPECT_EQ(data, expected) << "compact " << compact;
        EXPECT_EQ(fileBytes("t.pxx"), Bytes({48, 0, 0, 0}));
    }
}

TEST_F(Table, OpenRestoresTheColumnsAndRefusesNewOnes) {
    {
        FS_Table table(L"t", dir(), true);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        EXPECT_FALSE(table.addField(L"MORE", kFieldInt32));
        ASSERT_TRUE(appendIdPath(table, 7, L"x"));
        table.close();
        EXPECT_EQ(fieldCount(table.columns()), 0u);
        ASSERT_TRUE(table.open());
        ASSERT_EQ(fieldCount(table.columns()), 2u);
        EXPECT_STREQ(fieldAt(table.columns(), 0)->name(), L"ID");
        EXPECT_EQ(fieldAt(table.columns(), 1)->type(), kFieldText);
        EXPECT_EQ(liveIds(table), std::vector<uint32_t>({7}));
    }
    // Another object for the same files sees the same.
    FS_Table again(L"t", dir(), true);
    ASSERT_TRUE(again.open());
    EXPECT_EQ(liveIds(again), std::vector<uint32_t>({7}));
}

TEST_F(Table, DeletingLeavesAHoleAndCountsIt) {
    FS_Table table(L"t", dir(), true);
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    for (uint32_t id = 10; id < 13; ++id) ASSERT_TRUE(appendIdPath(table, id, L"p"));
    ASSERT_TRUE(table.deleteRecord(0));
    uint32_t stored = 0, deleted = 0;
    ASSERT_TRUE(table.counters(&stored, &deleted));
    EXPECT_EQ(stored, 2u);
    EXPECT_EQ(deleted, 1u);
    uint32_t first = 99;
    ASSERT_TRUE(table.firstRecord(first));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(table.entryCount(), 3u);
    // A record that is not live cannot be deleted again or read.
    EXPECT_FALSE(table.deleteRecord(0));
    FieldList values = cloneFields(table.columns());
    EXPECT_FALSE(table.readRecord(0, values));
    EXPECT_FALSE(table.deleteRecord(3));
    ASSERT_TRUE(table.counters(&stored, &deleted));
    EXPECT_EQ(deleted, 1u);
    table.close();
    EXPECT_EQ(u32At(fileBytes("t.pxx"), 0), 0u);
}

TEST_F(Table, WalksSkipHolesAndStopAtTheLastLiveRecord) {
    FS_Table table(L"t", dir(), true);
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    uint32_t record = 0;
    EXPECT_FALSE(table.firstRecord(record));  // empty position file
    for (uint32_t id = 0; id < 6; ++id) ASSERT_TRUE(appendIdPath(table, id, L"p"));
    for (uint32_t r : {0u, 2u, 4u, 5u}) ASSERT_TRUE(table.deleteRecord(r));
    EXPECT_EQ(liveIds(table), std::vector<uint32_t>({1, 3}));
    record = 3;
    EXPECT_FALSE(table.nextRecord(record));
    record = 0xFFFFFFFF;
    EXPECT_FALSE(table.nextRecord(record));
}

TEST_F(Table, CompactUpdateMovesTheRecordToTheEnd) {
    FS_Table table(L"t", dir(), true);
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    for (uint32_t id = 0; id < 10; ++id) ASSERT_TRUE(appendIdPath(table, id, L"same"));
    FieldList values = cloneFields(table.columns());
    findField(values, L"ID")->setInt32(333);
    findField(values, L"PATHNAME")->setText(L"same");
    ASSERT_TRUE(table.updateRecord(3, values));
    EXPECT_EQ(table.entryCount(), 11u);
    EXPECT_FALSE(table.readRecord(3, values));
    ASSERT_TRUE(table.readRecord(10, values));
    EXPECT_EQ(findField(values, L"ID")->getInt32(), 333);
    uint32_t stored = 0, deleted = 0;
    table.counters(&stored, &deleted);
    EXPECT_EQ(stored, 10u);
    EXPECT_EQ(deleted, 1u);
}

TEST_F(Table, PlainUpdateRewritesInPlaceOnlyWhenTextsKeepTheirLength) {
    struct Case {
        const wchar_t* newText;
        bool inPlace;
    } cases[] = {{L"xyz", true}, {L"\u00E9b", true}, {L"abcd", false}, {L"ab", false}};
    for (const Case& c : cases) {
        FS_Table table(L"t", dir(), false);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        ASSERT_TRUE(appendIdPath(table, 1, L"abc"));
        ASSERT_TRUE(appendIdPath(table, 2, L"def"));
        FieldList values = cloneFields(table.columns());
        findField(values, L"ID")->setInt32(100);
        findField(values, L"PATHNAME")->setText(c.newText);
        ASSERT_TRUE(table.updateRecord(0, values));
        FieldList back = cloneFields(table.columns());
        uint32_t record = c.inPlace ? 0 : 2;
        ASSERT_TRUE(table.readRecord(record, back)) << c.inPlace;
        EXPECT_EQ(back.at(0)->getInt32(), 100);
        EXPECT_STREQ(back.at(1)->getText(), c.newText);
        EXPECT_EQ(table.entryCount(), c.inPlace ? 2u : 3u);
        EXPECT_EQ(table.readRecord(0, back), c.inPlace);
        table.close();
        table.drop();
    }
}

TEST_F(Table, NullValuesRoundTrip) {
    FS_Table table(L"t", dir(), true);
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    FieldList values = cloneFields(table.columns());
    findField(values, L"ID")->setInt32(5);  // PATHNAME stays null
    ASSERT_TRUE(table.appendRecord(values));
    FieldList back = cloneFields(table.columns());
    back.at(1)->setText(L"filled");
    ASSERT_TRUE(table.readRecord(0, back));
    EXPECT_FALSE(back.at(0)->isNull());
    EXPECT_TRUE(back.at(1)->isNull());
}

TEST_F(Table, CreateStartsOverAndDropRemovesEverything) {
    {
        FS_Table table(L"t", dir(), true);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        ASSERT_TRUE(appendIdPath(table, 1, L"a"));
        ASSERT_TRUE(table.addIndex(L"t_ID", L"ID"));
        table.close();
    }
    ASSERT_TRUE(exists("t_idx.dat"));
    ASSERT_TRUE(exists("t_ID.idx"));
    FS_Table table(L"t", dir(), true);
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    EXPECT_FALSE(exists("t_idx.dat"));
    EXPECT_EQ(table.entryCount(), 0u);
    EXPECT_EQ(table.indexCount(), 0u);
    ASSERT_TRUE(table.addIndex(L"t_ID", L"ID"));
    EXPECT_FALSE(table.drop());  // open
    table.close();
    EXPECT_TRUE(table.drop());
    for (const char* file : {"t.dat", "t.pxx", "t_idx.dat", "t_ID.idx"}) {
        EXPECT_FALSE(exists(file)) << file;
    }
}

TEST_F(Table, ClosedFilesHoldTheirContentsOnly) {
    FS_Table table(L"t", dir(), true);
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    ASSERT_TRUE(appendIdPath(table, 1, L"a"));
    table.close();
    EXPECT_EQ(fileBytes("t.dat").size(), 48u + 4u);
    EXPECT_EQ(fileBytes("t.pxx").size(), 4u);
}

TEST_F(Table, WithoutPathsNothingOpens) {
    std::wstring longDir = path(std::wstring(260 - wcslen(dir()), L'd'));
    ASSERT_EQ(longDir.size(), 260u);
    FS_Table tooLong(L"t", longDir.c_str(), true);
    declareIdPath(tooLong);
    EXPECT_FALSE(tooLong.create());
    EXPECT_FALSE(tooLong.open());
    FS_Table noName(nullptr, dir(), true);
    EXPECT_FALSE(noName.create());
    FS_Table missing(L"never_created", dir(), true);
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.isOpen());
    FieldList values;
    EXPECT_FALSE(missing.appendRecord(values));
    uint32_t record = 0;
    EXPECT_FALSE(missing.firstRecord(record));
}

TEST_F(Table, TableWithoutColumnsHoldsEmptyRecords) {
    FS_Table table(L"empty", dir(), true);
    ASSERT_TRUE(table.create());
    FieldList none;
    ASSERT_TRUE(table.appendRecord(none));
    ASSERT_TRUE(table.appendRecord(none));
    EXPECT_TRUE(table.readRecord(0, none));
    EXPECT_TRUE(table.readRecord(1, none));
    EXPECT_EQ(table.entryCount(), 2u);
}

TEST_F(Table, DirectoryGetsItsSeparatorAndFullForm) {
    std::filesystem::create_directory(sandbox_.native("sub"));
    FS_Table table(L"t", path(L"sub\\..\\sub").c_str(), true);
    EXPECT_EQ(std::wstring(table.directory()), path(L"sub\\"));
    EXPECT_EQ(std::wstring(table.dataFilePath()), path(L"sub\\t.dat"));
    EXPECT_EQ(std::wstring(table.positionFilePath()), path(L"sub\\t.pxx"));
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    table.close();
    EXPECT_TRUE(exists("sub/t.dat"));
}

TEST_F(Table, ManyRecordsSurviveGrowthAndReopen) {
    {
        FS_Table table(L"big", dir(), true);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        for (uint32_t id = 0; id < 20000; ++id) {
            ASSERT_TRUE(appendIdPath(table, id, (L"path" + std::to_wstring(id)).c_str()));
        }
        table.close();
    }
    FS_Table table(L"big", dir(), true);
    ASSERT_TRUE(table.open());
    FieldList values = cloneFields(table.columns());
    for (uint32_t id : {0u, 1u, 9999u, 19999u}) {
        ASSERT_TRUE(table.readRecord(id, values));
        EXPECT_EQ(static_cast<uint32_t>(values.at(0)->getInt32()), id);
        EXPECT_EQ(std::wstring(values.at(1)->getText()), L"path" + std::to_wstring(id));
    }
    uint32_t stored = 0;
    table.counters(&stored, nullptr);
    EXPECT_EQ(stored, 20000u);
}

}  // namespace
