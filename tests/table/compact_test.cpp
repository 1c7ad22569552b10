// Compaction: the threshold, renumbering, rebuilt indexes, and what stays on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fs_fixtures.h"
#include "table_fixture.h"
#include "trace_capture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace tabletest;

// Each test makes a table on disk, closes it, and compacts it through a second FS_Table object, so
// what is checked afterwards comes from the files and not from state left in memory.
class Compact : public TableTest {
  protected:
    // A closed table "t" with `total` records of IDs 0.., the first `deleted` of them deleted,
    // with an index on PATHNAME.
    void build(uint32_t total, uint32_t deleted, bool withIndex = true) {
        // An ASSERT that fails in here returns from build() alone; the calling test runs on with
        // an incomplete table, so the first failure reported is the one to read.
        FS_Table table(L"t", dir(), true);
        declareIdPath(table);
        ASSERT_TRUE(table.create());
        if (withIndex) {
            ASSERT_TRUE(table.addIndex(L"t_PATHNAME", L"PATHNAME"));
        }
        for (uint32_t id = 0; id < total; ++id) {
            // Two path values make exactly two index keys, whatever the number of records.
            ASSERT_TRUE(appendIdPath(table, id, id % 2 ? L"odd" : L"even"));
        }
        // In a new table the record numbers equal the IDs, so deleting records 0 to `deleted` - 1
        // deletes the same IDs and leaves the highest ones live.
        for (uint32_t r = 0; r < deleted; ++r) ASSERT_TRUE(table.deleteRecord(r));
        table.close();
    }
    // The names come sorted by character code, so expected lists must be written in that order:
    // "t_PATHNAME.idx" stands before "t_idx.dat" because capitals sort first.
    std::vector<std::string> files() {
        const std::set<std::string> names = fstest::namesIn(sandbox_.root().string());
        return std::vector<std::string>(names.begin(), names.end());
    }
};

// The deleted records are measured against the live ones, not the total, and must exceed the
// percentage: 30 against 100 is not over 30, while 31 against 100 is, though 31 of all 131 would
// be about 24 percent. With no live record, one deleted record is enough; with none deleted, even
// a limit of 0 does not compact.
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
        // The counts are traced whether or not the compaction then goes ahead, so this line is
        // expected in every case.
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
        // Entries include deleted records until a compaction: 100 live and 30 deleted stay 130
        // entries, while 100 and 31 shrink to 100.
        EXPECT_EQ(table.entryCount(), c.compacted ? c.stored : c.stored + c.deleted);
        table.close();
        // All cases share one folder and the table name "t", so the table has to go before the
        // next build().
        table.drop();
    }
}

TEST_F(Compact, LiveRecordsAreRenumberedInTheirOldOrder) {
    {
        // The inner scope ends this object before another one compacts the table, since an open
        // table is refused.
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
    // Starts at a value no record here has, so the 0 checked below must have been written by the
    // call.
    uint32_t first = 99;
    ASSERT_TRUE(table.firstRecord(first));
    EXPECT_EQ(first, 0u);
    table.close();
    // Four bytes for each of the two remaining records; the entries of the deleted ones are gone.
    EXPECT_EQ(fileBytes("t.pxx").size(), 8u);
    Bytes data = fileBytes("t.dat");
    // The data file starts with the live count and then the deleted count, both of which the
    // compaction must write anew: 2 and 0.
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
    // The paths were appended as "odd" but are looked up as "ODD": the index matches keys in upper
    // case.
    for (bool more = table.findFirstByKey(index, L"ODD", record, cursor); more;
         more = table.findNextByKey(index, record, cursor)) {
        odd.push_back(record);
    }
    // A chain gives the newest record first. IDs 6, 7, 8 and 9 are now records 0 to 3, so the odd
    // IDs 9 and 7 come back as 3 and 1.
    EXPECT_EQ(odd, std::vector<uint32_t>({3, 1}));
    FieldList values = cloneFields(table.columns());
    ASSERT_TRUE(table.readRecord(3, values));
    EXPECT_EQ(values.at(0)->getInt32(), 9);
}

TEST_F(Compact, OpenTableIsRefusedAndUnchanged) {
    // Three deleted against one live is far over the limit of 30, so the refusal below can come
    // only from the table being open.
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
    // Junk under the temporary names, in sizes unrelated to the real ones: had any of it been kept
    // or appended to, the reopened table would not read back as IDs 4 and 5.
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
        // build() always passes true as the last constructor argument, so this table is made by
        // hand with false, and it must be reopened with false as well.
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

TEST_F(Compact, DropAndTheLeftoverSweepRemoveWhatAnInterruptedCompactionLeft) {
    const std::vector<std::string> leftovers = {"t_cpt.dat", "t_cpt.pxx", "t_cpt_idx.dat",
                                                "t_PATHNAME_cpt.idx"};
    build(6, 4);
    // Taken before the leftovers are planted, so the comparison also shows that the sweep removes
    // no file of the table itself.
    const std::vector<std::string> tableFiles = files();
    for (const std::string& name : leftovers) setFileBytes(name, Bytes(64, 0x5A));
    FS_Table table(L"t", dir(), true);
    EXPECT_TRUE(table.removeCompactionLeftovers());
    EXPECT_EQ(files(), tableFiles);
    EXPECT_TRUE(table.removeCompactionLeftovers()) << "nothing left is no failure";

    // Planted a second time because the sweep has removed them; drop() must clear them along with
    // the table's own files, on an object that was never opened.
    for (const std::string& name : leftovers) setFileBytes(name, Bytes(64, 0x5A));
    EXPECT_TRUE(table.drop());
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(Compact, AnUnreadableRecordFailsTheCompactionAndLeavesTheTableAlone) {
    build(6, 4, true);
    // Record 5's entry points at the last byte of the data file: its body cannot be read.
    Bytes positions = fileBytes("t.pxx");
    const uint32_t last = static_cast<uint32_t>(fileBytes("t.dat").size()) - 1;
    // Entries are four bytes, lowest byte first, so record 5 has bytes 20 to 23. Records 4 and 5
    // are the live ones, which means the compaction has to read this entry.
    for (uint32_t i = 0; i < 4; ++i) positions[5 * 4 + i] = static_cast<uint8_t>(last >> (8 * i));
    setFileBytes("t.pxx", positions);
    // The state to compare with is taken after the damage, as the failed compaction must leave
    // even the damaged position file as it found it.
    const std::vector<std::string> before = files();
    const Bytes data = fileBytes("t.dat");
    const Bytes index = fileBytes("t_PATHNAME.idx");

    FS_Table table(L"t", dir(), true);
    EXPECT_FALSE(table.compact(0));
    EXPECT_FALSE(table.isOpen());
    EXPECT_EQ(files(), before) << "no temporary file stays";
    EXPECT_EQ(fileBytes("t.dat"), data);
    EXPECT_EQ(fileBytes("t.pxx"), positions);
    EXPECT_EQ(fileBytes("t_PATHNAME.idx"), index);
}

#ifndef _WIN32

// A rename that the file system refuses: in a sticky folder an ordinary account may create files
// but not replace those of another owner. The compaction runs as that account.
TEST_F(Compact, AFailedRenameIsReportedAndAMixOfOldAndNewIsToldApart) {
    // Root is needed both to chown files and to run the compaction under another account; as root
    // itself, the sticky bit would refuse nothing.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the administrator to give files away";
    const std::string folder = native("sticky");
    fstest::makeDirs(folder);
    // Set by chmod and not at creation, where the umask could strip bits: everyone may write here,
    // but the sticky bit lets only the owner of a file or of the folder replace that file.
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::wstring where = path(L"sticky");
    const std::vector<std::string> tableFiles = {"renamefail.dat", "renamefail.pxx",
                                                 "renamefail_PATHNAME.idx", "renamefail_idx.dat"};
    struct Case {
        const char* what;
        std::vector<std::string> ownFiles;  // given to the account; the rest stay the root's
        // With no file given away, the first replacement already fails and the old table stays
        // complete. With the data and position files given away, these two are replaced and the
        // index is not, which leaves records numbered 0 to 3 beside an index made for 4 to 7.
        const char* blamed;                 // what the check blames afterwards ("" none)
    } cases[] = {
        {"the position file cannot be replaced", {}, ""},
        {"an index file cannot be replaced",
         {"renamefail.dat", "renamefail.pxx"},
         "renamefail_PATHNAME.idx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            FS_Table t(L"renamefail", where.c_str(), true);
            declareIdPath(t);
            ASSERT_TRUE(t.create());
            ASSERT_TRUE(t.addIndex(L"renamefail_PATHNAME", L"PATHNAME"));
            for (uint32_t id = 0; id < 8; ++id)
                ASSERT_TRUE(appendIdPath(t, id, id % 2 ? L"a" : L"b"));
            for (uint32_t r = 0; r < 4; ++r) ASSERT_TRUE(t.deleteRecord(r));
            t.close();
        }
        std::vector<Bytes> before;
        for (const std::string& name : tableFiles) {
            const std::string file = folder + "/" + name;
            // Opens the contents to the other account, so that ownership in the sticky folder, and
            // not a failed read or write, is what stops it.
            ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
            before.push_back(fstest::readBytes(file));
        }
        for (const std::string& name : c.ownFiles) {
            ASSERT_EQ(::chown((folder + "/" + name).c_str(), 65534, 65534), 0);
        }
        const int status = fstest::runAsOrdinaryAccount([&]() {
            FS_Table t(L"renamefail", where.c_str(), true);
            // The result travels back as an exit status: 0 stands for a compaction that returned
            // false.
            return t.compact(0) ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << "the compaction must report the failure";
        EXPECT_EQ(fstest::namesIn(folder),
                  std::set<std::string>(tableFiles.begin(), tableFiles.end()))
            << "the temporary files went";
        FS_Table t(L"renamefail", where.c_str(), true);
        // The table must open even in the mixed case; it is verify() that notices the index does
        // not belong to the records.
        ASSERT_TRUE(t.open());
        std::wstring damaged;
        const bool whole = t.verify(&damaged);
        if (*c.blamed == 0) {
            EXPECT_TRUE(whole);
            for (size_t i = 0; i < tableFiles.size(); ++i) {
                EXPECT_EQ(fstest::readBytes(folder + "/" + tableFiles[i]), before[i])
                    << tableFiles[i];
            }
            EXPECT_EQ(liveIds(t), std::vector<uint32_t>({4, 5, 6, 7}));
        } else {
            // New records, an index of the old numbering that could not go: told apart.
            EXPECT_FALSE(whole);
            EXPECT_NE(damaged.find(L"renamefail_PATHNAME.idx"), std::wstring::npos);
        }
        t.close();
        // Both cases build the same table in this folder, so it is emptied to let the next one
        // create files with fresh owners and modes.
        for (const std::string& name : fstest::namesIn(folder)) {
            std::filesystem::remove(folder + "/" + name);
        }
    }
}

#endif  // _WIN32

}  // namespace
