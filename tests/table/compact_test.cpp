// Compaction: the threshold, renumbering, rebuilt indexes, and what stays on disk.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "table_fixture.h"
#include "trace_capture.h"

namespace {

using namespace tabletest;

class Compact : public TableTest {
  protected:
    // A closed table "t" with `total` records of IDs 0.., the first `deleted` of them deleted,
    // with an index on PATHNAME.
    void build(uint32_t total, uint32_t deleted, bool withIndex = true) {
        FS_Table table(L"t", dir(), true);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        if (withIndex) {
            ASSERT_TRUE(table.addIndex(L"t_PATHNAME", L"PATHNAME"));
        }
        for (uint32_t id = 0; id < total; ++id) {
            ASSERT_TRUE(appendIdPath(table, id, id % 2 ? L"odd" : L"even"));
        }
        for (uint32_t r = 0; r < deleted; ++r) ASSERT_TRUE(table.deleteRecord(r));
        table.close();
    }
    std::vector<std::string> files() {
        const std::set<std::string> names = fstest::namesIn(sandbox_.root().string());
        return std::vector<std::string>(names.begin(), names.end());
    }
};

TEST_F(Compact, ThresholdDecidesWhetherToCompact) {
    struct Case {
        uint32_t stored, deleted, percent;
        bool compacted;
    } cases[] = {{100, 30, 30, false}, {100, 31, 30, true}, {0, 0, 30, false},
                 {0, 1, 30, true},     {10, 0, 0, false},   {10, 1, 0, true}};
    for (const Case& c : cases) {
        build(c.stored + c.deleted, c.deleted);
        TraceCapture trace;
        FS_Table table(L"t", dir(), true);
        EXPECT_TRUE(table.compact(c.percent));
        EXPECT_FALSE(table.isOpen());
        std::string counts = "FS_Table::compact - [" + std::to_string(c.percent) +
                             "] [stored: " + std::to_string(c.stored) +
                             "] [deleted: " + std::to_string(c.deleted) + "]";
        EXPECT_TRUE(trace.contains(counts)) << counts;
        EXPECT_EQ(trace.contains("FS_Table::compact - [t] table compact skipped!"), !c.compacted);
        EXPECT_EQ(trace.contains("FS_Table::compact - performing [t] table compact..."),
                  c.compacted);
        ASSERT_TRUE(table.open());
        uint32_t stored = 0, deleted = 0;
        table.counters(&stored, &deleted);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(deleted, c.compacted ? 0u : c.deleted);
        EXPECT_EQ(table.entryCount(), c.compacted ? c.stored : c.stored + c.deleted);
        table.close();
        table.drop();
    }
}

TEST_F(Compact, LiveRecordsAreRenumberedInTheirOldOrder) {
    {
        FS_Table table(L"t", dir(), true);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        for (uint32_t id = 0; id < 4; ++id) ASSERT_TRUE(appendIdPath(table, id, L"p"));
        ASSERT_TRUE(table.deleteRecord(0));
        ASSERT_TRUE(table.deleteRecord(2));
        table.close();
    }
    FS_Table table(L"t", dir(), true);
    ASSERT_TRUE(table.compact(30));
    ASSERT_TRUE(table.open());
    EXPECT_EQ(liveIds(table), std::vector<uint32_t>({1, 3}));
    EXPECT_EQ(table.entryCount(), 2u);
    uint32_t first = 99;
    ASSERT_TRUE(table.firstRecord(first));
    EXPECT_EQ(first, 0u);
    table.close();
    EXPECT_EQ(fileBytes("t.pxx").size(), 8u);
    Bytes data = fileBytes("t.dat");
    EXPECT_EQ(u32At(data, 0), 2u);
    EXPECT_EQ(u32At(data, 4), 0u);
}

TEST_F(Compact, IndexesAreRebuiltWithLiveRecordsOnlyUnderTheirOwnNames) {
    build(10, 6);  // live: 6 even, 7 odd, 8 even, 9 odd
    FS_Table table(L"t", dir(), true);
    ASSERT_TRUE(table.compact(30));
    EXPECT_EQ(files(), std::vector<std::string>({"t.dat", "t.pxx", "t_PATHNAME.idx", "t_idx.dat"}));
    // Two keys, four records: two heads and two overflow slots.
    EXPECT_EQ(fileBytes("t_PATHNAME.idx").size(), 524288u + 2 * 8u);
    ASSERT_TRUE(table.open());
    ASSERT_EQ(table.indexCount(), 1u);
    TableIndex* index = table.findIndexByColumn(L"PATHNAME");
    std::vector<uint32_t> odd;
    uint32_t record = 0, cursor = 0;
    for (bool more = table.findFirstByKey(index, L"ODD", record, cursor); more;
         more = table.findNextByKey(index, record, cursor)) {
        odd.push_back(record);
    }
    EXPECT_EQ(odd, std::vector<uint32_t>({3, 1}));
    FieldList values = cloneFields(table.columns());
    ASSERT_TRUE(table.readRecord(3, values));
    EXPECT_EQ(values.at(0)->getInt32(), 9);
}

TEST_F(Compact, OpenTableIsRefusedAndUnchanged) {
    build(4, 3);
    FS_Table table(L"t", dir(), true);
    ASSERT_TRUE(table.open());
    EXPECT_FALSE(table.compact(30));
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(table.entryCount(), 4u);
}

TEST_F(Compact, MissingTableFails) {
    FS_Table table(L"none", dir(), true);
    EXPECT_FALSE(table.compact(30));
}

TEST_F(Compact, LeftoversOfAnEarlierAttemptAreReplaced) {
    build(6, 4);
    setFileBytes("t_cpt.dat", Bytes(100, 0xEE));
    setFileBytes("t_cpt_idx.dat", Bytes(7, 0x01));
    FS_Table table(L"t", dir(), true);
    ASSERT_TRUE(table.compact(10));
    EXPECT_EQ(files(), std::vector<std::string>({"t.dat", "t.pxx", "t_PATHNAME.idx", "t_idx.dat"}));
    ASSERT_TRUE(table.open());
    EXPECT_EQ(liveIds(table), std::vector<uint32_t>({4, 5}));
}

TEST_F(Compact, PlainTablesCompactToo) {
    {
        FS_Table table(L"t", dir(), false);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        for (uint32_t id = 0; id < 5; ++id) ASSERT_TRUE(appendIdPath(table, id, L"plain"));
        ASSERT_TRUE(table.deleteRecord(1));
        ASSERT_TRUE(table.deleteRecord(2));
        table.close();
    }
    FS_Table table(L"t", dir(), false);
    ASSERT_TRUE(table.compact(0));
    ASSERT_TRUE(table.open());
    EXPECT_EQ(liveIds(table), std::vector<uint32_t>({0, 3, 4}));
}

}  // namespace
