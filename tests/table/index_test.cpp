// Hash indexes: key forms and buckets, the slot layout of index files, lookups that skip
// deleted records, the index list file, and indexes that come and go with their files.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;

// Starting from zero, each unit is added and the sum multiplied by 37; the low 16 bits are the
// bucket. "0" gives 48 * 37 = 1776, and "12" gives (1813 + 50) * 37 = 68931, which leaves 3395.
// These numbers fix positions in index files, so a change to the hash would make existing files
// unusable.
TEST(IndexKey, BucketsOfKnownKeys) {
    struct Case {
        const wchar_t* key;
        uint32_t bucket;
    } cases[] = {{L"0", 1776}, {L"1", 1813}, {L"12", 3395}, {L"C:", 28333}, {L"", 0}};
    for (const Case& c : cases) EXPECT_EQ(keyBucket(c.key), c.bucket) << c.key;
}

// Integers are keyed by the decimal digits of their unsigned value, so an 8-bit -1 has the key
// 255, and texts are keyed in upper case, which makes path lookups ignore case. The bucket taken
// directly from the field must be the one its key text gives.
TEST(IndexKey, KeysOfEachFieldType) {
    FieldList list = makeFields({{L"B", kFieldInt8},
                                 {L"S", kFieldInt16},
                                 {L"I", kFieldInt32},
                                 {L"L", kFieldInt64},
                                 {L"T", kFieldText},
                                 {L"H", kFieldHex}});
    list.at(0)->setInt8(0xFF);
    list.at(1)->setInt16(0xFFFF);
    list.at(2)->setInt32(0xFFFFFFFF);
    list.at(3)->setInt64(4294967296ll);  // only the low 32 bits count
    list.at(4)->setText(L"c:\\windows\\x");
    struct Case {
        uint32_t position;
        const wchar_t* key;
    } cases[] = {{0, L"255"}, {1, L"65535"}, {2, L"4294967295"}, {3, L"0"}, {4, L"C:\\WINDOWS\\X"}};
    for (const Case& c : cases) {
        std::wstring key;
        ASSERT_TRUE(fieldKey(*list.at(c.position), &key));
        EXPECT_EQ(key, c.key);
        uint32_t bucket = 0;
        ASSERT_TRUE(fieldKeyBucket(*list.at(c.position), &bucket));
        EXPECT_EQ(bucket, keyBucket(c.key)) << c.key;
    }
    std::wstring key;
    uint32_t bucket = 0;
    // A byte string has no key, so both functions report failure for it.
    EXPECT_FALSE(fieldKey(*list.at(5), &key));
    EXPECT_FALSE(fieldKeyBucket(*list.at(5), &bucket));
}

// Records are filed by the bucket of the field, while a lookup may start from the digits as text.
// If the two ever differed for a number, its records would be in the index but could not be found.
TEST(IndexKey, IntegerBucketsAreTheBucketsOfTheirDigits) {
    // Every digit count, the edges between them and values that end in zeros.
    const uint32_t values[] = {0,           1,           9,          10,         11,
                               99,          100,         101,        999,        1000,
                               10000,       65535,       65536,      99999,      100000,
                               999999,      1000000,     9999999,    10000000,   99999999,
                               100000000,   999999999,   1000000000, 2147483647, 2147483648u,
                               4000000000u, 4294967295u, 1234567890, 3000000001u};
    FieldList list = makeFields({{L"I", kFieldInt32}});
    for (const uint32_t value : values) {
        list.at(0)->setInt32(value);
        const std::wstring digits = std::to_wstring(value);
        uint32_t bucket = 0;
        ASSERT_TRUE(fieldKeyBucket(*list.at(0), &bucket));
        EXPECT_EQ(bucket, keyBucket(digits.c_str())) << value;
    }
}

TEST(IndexKey, HashRunsOverUtf16Units) {
    // U+1F600 is the pair D83D DE00 on every platform.
    std::wstring text = utf16::fromUnits(u"\xD83D\xDE00", 2);
    // The same hash worked out by hand over two 16-bit units. Hashing the code point as one wide
    // character would give a different bucket where wchar_t is 32 bits wide.
    uint32_t h = ((0xD83Du * 37u) + 0xDE00u) * 37u;
    EXPECT_EQ(keyBucket(text.c_str()), h & 0xFFFF);
    TextField field(L"T");
    field.setText(text.c_str());
    uint32_t bucket = 0;
    ASSERT_TRUE(fieldKeyBucket(field, &bucket));
    EXPECT_EQ(bucket, h & 0xFFFF);
}

class Index : public TableTest {};

// The file starts with 65536 head slots of eight bytes, a record number and the number of the next
// slot, both little-endian. The first insert fills the head; the second moves the head's content
// to a new slot at the end, number 65536, and takes its place. That is why record 9 sits in the
// head and record 5 behind the heads.
TEST_F(Index, NewFileHoldsEmptyHeadsAndChainsListNewestFirst) {
    const uint32_t b = 1234;
    {
        TableIndex index(L"idx", dir(), L"COL");
        ASSERT_TRUE(index.create());
        EXPECT_EQ(index.slotCount(), 65536u);
        ASSERT_TRUE(index.insert(b, 5));
        ASSERT_TRUE(index.insert(b, 9));
        uint32_t record = 0, next = 0;
        ASSERT_TRUE(index.readSlot(b, record, next));
        EXPECT_EQ(record, 9u);
        EXPECT_EQ(next, 65536u);
        // The two inserts left slots 0 to 65536, so 65537 is the first number past the end.
        EXPECT_FALSE(index.readSlot(65537, record, next));
        // Slot 65536 exists by now but is an overflow slot; only the heads below it are valid
        // targets for an insert.
        EXPECT_FALSE(index.insert(65536, 1));  // not a bucket
        ASSERT_TRUE(index.close());
    }
    Bytes bytes = fileBytes("idx.idx");
    ASSERT_EQ(bytes.size(), 524288u + 8u);
    // Untouched heads hold all ones in both words. Zero can't mark an empty slot, since 0 is a
    // valid record number.
    for (uint32_t slot = 0; slot < 65536; ++slot) {
        if (slot == b) continue;
        ASSERT_EQ(u32At(bytes, slot * 8), 0xFFFFFFFFu);
        ASSERT_EQ(u32At(bytes, slot * 8 + 4), 0xFFFFFFFFu);
    }
    // The next slot 65536 is 0x00010000, stored as 0, 0, 1, 0.
    EXPECT_EQ(Bytes(bytes.begin() + b * 8, bytes.begin() + b * 8 + 8),
              Bytes({9, 0, 0, 0, 0, 0, 1, 0}));
    // The moved entry keeps the all-ones next value it had in the head, and this ends the chain.
    EXPECT_EQ(Bytes(bytes.begin() + 524288, bytes.end()),
              Bytes({5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Inserts against a model of the file (heads, then overflow slots in the order they were taken):
// runs into one bucket, as the records of a folder go, buckets all over, and a few that come
// back often, while the file grows through several steps of its mapping.
TEST_F(Index, InsertsGiveTheBytesOfTheChainModel) {
    // Two words per slot, record then next, in the order of the file, so the model can be compared
    // with it word by word at the end.
    std::vector<uint32_t> model(2 * 65536, 0xFFFFFFFFu);
    std::mt19937 random(77);
    {
        TableIndex index(L"idx", dir(), L"COL");
        ASSERT_TRUE(index.create());
        uint32_t bucket = 0;
        for (uint32_t record = 0; record < 300000; ++record) {
            // A quarter of the inserts repeat the last bucket, a quarter go to the first eight,
            // and half go anywhere. This mixes long chains with many short ones.
            switch (random() % 4) {
                case 0:  // the same bucket again
                    break;
                case 1:
                    bucket = static_cast<uint32_t>(random() % 8);
                    break;
                default:
                    bucket = static_cast<uint32_t>(random() % 65536);
                    break;
            }
            ASSERT_TRUE(index.insert(bucket, record)) << record;
            // An empty head is filled in place and takes no overflow slot, so the file grows only
            // from the second record of a bucket onwards.
            if (model[2 * bucket] == 0xFFFFFFFFu) {
                model[2 * bucket] = record;
            } else {
                // The number of the new slot has to be taken before the two words are pushed,
                // because they change the size it is computed from.
                const uint32_t slot = static_cast<uint32_t>(model.size() / 2);
                model.push_back(model[2 * bucket]);
                model.push_back(model[2 * bucket + 1]);
                model[2 * bucket] = record;
                model[2 * bucket + 1] = slot;
            }
        }
        ASSERT_TRUE(index.close());
    }
    const Bytes bytes = fileBytes("idx.idx");
    ASSERT_EQ(bytes.size(), model.size() * 4);
    // The comparison covers the next links too, so a wrong order of overflow slots fails even if
    // lookups would still find their records.
    for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(u32At(bytes, static_cast<uint32_t>(i * 4)), model[i]) << "word " << i;
    }
}

// Two kinds of unusable index: one without a name, which has no paths at all, and one with a name
// that was never opened. Calls on both return false. Note that open does not create a missing
// file; that takes create.
TEST_F(Index, IndexWithoutNamesDoesNothing) {
    TableIndex index(nullptr, dir(), L"COL");
    EXPECT_FALSE(index.hasPaths());
    EXPECT_FALSE(index.create());
    EXPECT_FALSE(index.open());
    EXPECT_FALSE(index.removeFile());
    EXPECT_FALSE(index.insert(0, 0));
    TableIndex closed(L"idx", dir(), L"COL");
    EXPECT_FALSE(closed.close());
    EXPECT_FALSE(closed.insert(0, 0));
    EXPECT_FALSE(closed.open());  // no file yet
}

// A table of ten records where records 5 and 9 share the PATHNAME key.
class IndexedTable : public TableTest {
  protected:
    // The indexes are added while the table is still empty, so their content comes from the
    // appends that follow and not from a scan of stored records.
    void SetUp() override {
        table_ = std::make_unique<FS_Table>(L"t", dir(), true);
        declareIdPath(*table_);
        ASSERT_TRUE(table_->create());
        ASSERT_TRUE(table_->addIndex(L"t_PATHNAME", L"PATHNAME"));
        ASSERT_TRUE(table_->addIndex(L"t_ID", L"ID"));
        for (uint32_t id = 0; id < 10; ++id) {
            const std::wstring path =
                (id == 5 || id == 9) ? L"c:\\Windows" : L"p" + std::to_wstring(id);
            ASSERT_TRUE(appendIdPath(*table_, id, path.c_str()));
        }
    }
    // Collects what a lookup yields, in the order it yields it. The first call takes the key and
    // sets the cursor; each further call continues from the cursor alone. The index is found by
    // its column, so the tests can replace an index by one of another name.
    std::vector<uint32_t> lookup(const wchar_t* column, const wchar_t* key) {
        std::vector<uint32_t> records;
        TableIndex* index = table_->findIndexByColumn(column);
        EXPECT_NE(index, nullptr);
        uint32_t record = 0, cursor = 0;
        for (bool more = table_->findFirstByKey(index, key, record, cursor); more;
             more = table_->findNextByKey(index, record, cursor)) {
            records.push_back(record);
        }
        return records;
    }
    std::unique_ptr<FS_Table> table_;
};

// Both records share one chain, and the later one comes first because inserts go to the head.
// Deleting 9 must not break the way to 5 behind it.
TEST_F(IndexedTable, LookupYieldsTheBucketNewestFirstAndSkipsDeleted) {
    EXPECT_EQ(lookup(L"PATHNAME", L"C:\\WINDOWS"), std::vector<uint32_t>({9, 5}));
    EXPECT_EQ(lookup(L"ID", L"7"), std::vector<uint32_t>({7}));
    // No digit from 0 to 9 falls into the bucket of "70", so nothing is found.
    EXPECT_TRUE(lookup(L"ID", L"70").empty());
    ASSERT_TRUE(table_->deleteRecord(9));
    EXPECT_EQ(lookup(L"PATHNAME", L"C:\\WINDOWS"), std::vector<uint32_t>({5}));
    ASSERT_TRUE(table_->deleteRecord(5));
    EXPECT_TRUE(lookup(L"PATHNAME", L"C:\\WINDOWS").empty());
}

// The ten records have the numbers 0 to 9, so the one appended after reopening is 10, and it must
// reach both indexes.
TEST_F(IndexedTable, ReopenedTableFindsItsIndexesAndKeepsThemCurrent) {
    table_->close();
    ASSERT_TRUE(table_->open());
    ASSERT_EQ(table_->indexCount(), 2u);
    EXPECT_STREQ(table_->indexAt(0)->name(), L"t_PATHNAME");
    EXPECT_STREQ(table_->indexAt(1)->columnName(), L"ID");
    ASSERT_TRUE(appendIdPath(*table_, 42, L"C:\\WINDOWS"));
    EXPECT_EQ(lookup(L"PATHNAME", L"C:\\WINDOWS"), std::vector<uint32_t>({10, 9, 5}));
    EXPECT_EQ(lookup(L"ID", L"42"), std::vector<uint32_t>({10}));
    // A compact update indexes the record anew under its new number.
    FieldList values = cloneFields(table_->columns());
    ASSERT_TRUE(table_->readRecord(5, values));
    findField(values, L"ID")->setInt32(55);
    ASSERT_TRUE(table_->updateRecord(5, values));
    // Records 0 to 10 exist, so the updated copy is 11. Record 5 has dropped out of the path
    // lookup below, although the path itself did not change, and its copy now leads the chain.
    EXPECT_EQ(lookup(L"ID", L"55"), std::vector<uint32_t>({11}));
    EXPECT_EQ(lookup(L"PATHNAME", L"C:\\WINDOWS"), std::vector<uint32_t>({11, 10, 9}));
}

TEST_F(IndexedTable, IndexListFileHasItsExactBytes) {
    Bytes list = fileBytes("t_idx.dat");
    Bytes expected;
    // Builds one entry: two fixed bytes, then index name and column name, each as a 32-bit
    // little-endian byte length and UTF-16LE text without a terminator. "t_ID" gives the length 8
    // and eight bytes of text.
    auto entry = [&](const std::string& name, const std::string& column) {
        expected.push_back(110);
        expected.push_back(0);
        for (const std::string* s : {&name, &column}) {
            uint32_t length = static_cast<uint32_t>(s->size() * 2);
            for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(length >> (8 * i)));
            for (char ch : *s) {
                expected.push_back(static_cast<uint8_t>(ch));
                expected.push_back(0);
            }
        }
    };
    // The entries stand in the order in which the indexes were added.
    entry("t_PATHNAME", "PATHNAME");
    entry("t_ID", "ID");
    EXPECT_EQ(list, expected);
}

// A refusal has no side effects: the list file keeps its bytes, the table keeps its two indexes,
// and no index file is left behind for the name that failed.
TEST_F(IndexedTable, AddIndexRefusesATakenNameAndUnknownColumns) {
    Bytes before = fileBytes("t_idx.dat");
    EXPECT_FALSE(table_->addIndex(L"t_ID", L"PATHNAME"));
    EXPECT_FALSE(table_->addIndex(L"t_X", L"NOSUCH"));
    EXPECT_FALSE(table_->addIndex(nullptr, L"ID"));
    EXPECT_EQ(fileBytes("t_idx.dat"), before);
    EXPECT_EQ(table_->indexCount(), 2u);
    EXPECT_FALSE(exists("t_X.idx"));
}

// An index added to a filled table is built from the records stored so far. It leaves out the
// deleted record 3 and takes in record 10, which has no PATHNAME.
TEST_F(IndexedTable, IndexBuiltLaterCoversExistingRecords) {
    ASSERT_TRUE(table_->deleteRecord(3));
    FieldList values = cloneFields(table_->columns());
    findField(values, L"ID")->setInt32(77);  // PATHNAME null: built indexes take it too
    ASSERT_TRUE(table_->appendRecord(values));
    // Passing true removes the index from the table and hands it to the caller, who must then
    // destroy it; a plain lookup without that argument leaves it with the table.
    std::unique_ptr<TableIndex> pathIndex(table_->findIndex(L"t_PATHNAME", true));
    ASSERT_NE(pathIndex, nullptr);
    // The detached index is ours now.
    std::unique_ptr<TableIndex> detached(table_->findIndexByColumn(L"ID", true));
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(table_->indexCount(), 0u);
    // The column is free to be indexed again, under a new name, while the detached index object
    // still exists.
    ASSERT_TRUE(table_->addIndex(L"t_ID2", L"ID"));
    EXPECT_EQ(lookup(L"ID", L"4"), std::vector<uint32_t>({4}));
    EXPECT_TRUE(lookup(L"ID", L"3").empty());
    EXPECT_EQ(lookup(L"ID", L"77"), std::vector<uint32_t>({10}));
    ASSERT_TRUE(table_->addIndex(L"t_P2", L"PATHNAME"));
    EXPECT_EQ(lookup(L"PATHNAME", L""), std::vector<uint32_t>({10}));
}

// The record has no PATHNAME column, so one index can't get a key from it. A false result
// therefore does not mean that nothing was written: the count rises from 10 to 11, and a caller
// that simply tried again would store the record twice.
TEST_F(IndexedTable, AppendWithoutAnIndexedColumnIsReportedButStored) {
    FieldList values = makeFields({{L"ID", kFieldInt32}});
    values.at(0)->setInt32(5);
    EXPECT_FALSE(table_->appendRecord(values));
    EXPECT_EQ(table_->entryCount(), 11u);
}

TEST_F(IndexedTable, IndexWhoseFileIsGoneDisappearsOnOpen) {
    // The table is closed before its index file is removed and opened again afterwards, since open
    // is the step that looks for the files.
    table_->close();
    std::filesystem::remove(sandbox_.native("t_PATHNAME.idx"));
    ASSERT_TRUE(table_->open());
    ASSERT_EQ(table_->indexCount(), 1u);
    EXPECT_STREQ(table_->indexAt(0)->name(), L"t_ID");
    EXPECT_EQ(table_->findIndexByColumn(L"PATHNAME"), nullptr);
    // Writes the list without the lost index, and the reopened table still has just the one that
    // remains.
    ASSERT_TRUE(table_->saveIndexList());
    table_->close();
    ASSERT_TRUE(table_->open());
    EXPECT_EQ(table_->indexCount(), 1u);
}

// A table that is not compact can overwrite a record where it stands, so the record keeps its
// number 0 while its key goes from 1 to 2. The update has to add an entry for the new key, or a
// lookup for 2 would find nothing.
TEST_F(IndexedTable, PlainTableIndexesAKeyChangedInPlace) {
    FS_Table plain(L"plain", dir(), false);
    declareIdPath(plain);
    ASSERT_TRUE(plain.create());
    ASSERT_TRUE(plain.addIndex(L"plain_ID", L"ID"));
    ASSERT_TRUE(appendIdPath(plain, 1, L"abc"));
    FieldList values = cloneFields(plain.columns());
    ASSERT_TRUE(plain.readRecord(0, values));
    findField(values, L"ID")->setInt32(2);
    ASSERT_TRUE(plain.updateRecord(0, values));
    EXPECT_EQ(plain.entryCount(), 1u);  // in place
    TableIndex* index = plain.findIndexByColumn(L"ID");
    // Starts at 99 so that the expected 0 must have been written by the lookup.
    uint32_t record = 99, cursor = 0;
    ASSERT_TRUE(plain.findFirstByKey(index, L"2", record, cursor));
    EXPECT_EQ(record, 0u);
}

}  // namespace
