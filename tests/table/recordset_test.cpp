// Record sets: walks by scan and by index, with criteria, with deletes and updates between the
// steps, and the handle operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "criteria/criteriaevaluator.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;

// FILENAME, PATHID; records 0..7 with PATHIDs 7 3 7 7 1 7 3 2 and names n0..n7.
class RecordSets : public TableTest {
  protected:
    // Builds a fresh compact table on each call, so a test that loops over both modes closes and
    // drops the old one first. The ASSERT macros here return only from this helper, not from the
    // test that called it.
    void open(bool withIndex) {
        table_ = std::make_unique<FS_Table>(L"f", dir(), true);
        table_->addField(L"FILENAME", kFieldText);
        table_->addField(L"PATHID", kFieldInt32);
        ASSERT_TRUE(table_->create());
        // Added while the table is still empty, so the appends below are what fill both indexes.
        if (withIndex) {
            ASSERT_TRUE(table_->addIndex(L"f_PATHID", L"PATHID"));
            ASSERT_TRUE(table_->addIndex(L"f_FILENAME", L"FILENAME"));
        }
        const uint32_t pathIds[] = {7, 3, 7, 7, 1, 7, 3, 2};
        // One list in the shape of the columns serves every append, which works because both
        // fields are overwritten in each round.
        FieldList values = cloneFields(table_->columns());
        for (uint32_t i = 0; i < 8; ++i) {
            values.at(0)->setText((L"n" + std::to_wstring(i)).c_str());
            values.at(1)->setInt32(pathIds[i]);
            ASSERT_TRUE(table_->appendRecord(values));
        }
        table_->openRecordSet(rs_);
        ASSERT_NE(rs_, nullptr);
    }
    // The names delivered by moveFirst / moveNext.
    std::vector<std::wstring> walk() {
        std::vector<std::wstring> names;
        // Starts again from the first match on each call, whatever the position was. The cap of
        // 100 turns a walk that never ends into a failed comparison instead of a hang.
        for (bool more = rs_->moveFirst(); more && names.size() < 100; more = rs_->moveNext()) {
            names.push_back(rs_->getText(L"FILENAME"));
        }
        return names;
    }
    std::unique_ptr<FS_Table> table_;
    // Set by open() through a reference parameter; closing goes through the table that handed it
    // out.
    RecordSet* rs_ = nullptr;
};

using Names = std::vector<std::wstring>;

// An empty expression counts as no criteria: the walk stays a scan although both indexes exist.
// Deleting records 0 and 7 covers both ends, since moveFirst has to step over a deleted record and
// moveNext has to stop before one.
TEST_F(RecordSets, WithoutCriteriaEveryLiveRecordInRecordOrder) {
    open(true);
    EXPECT_EQ(walk(), Names({L"n0", L"n1", L"n2", L"n3", L"n4", L"n5", L"n6", L"n7"}));
    CriteriaEvaluator empty(L"");
    ASSERT_TRUE(rs_->setCriteria(&empty, true));
    ASSERT_TRUE(table_->deleteRecord(0));
    ASSERT_TRUE(table_->deleteRecord(7));
    EXPECT_EQ(walk(), Names({L"n1", L"n2", L"n3", L"n4", L"n5", L"n6"}));
    EXPECT_EQ(rs_->index(), nullptr);
}

// PATHID 7 is held by records 0, 2, 3 and 5, and the index hands them out last appended first: 5,
// 3, 2, 0. The key is kept as text, L"7", although the column is an integer.
TEST_F(RecordSets, IndexKeyWalksTheBucketNewestFirst) {
    open(true);
    CriteriaEvaluator criteria(L"[PATHID]==7");
    ASSERT_TRUE(rs_->setCriteria(&criteria, true));
    ASSERT_NE(rs_->index(), nullptr);
    EXPECT_STREQ(rs_->index()->columnName(), L"PATHID");
    EXPECT_STREQ(rs_->indexKey(), L"7");
    EXPECT_EQ(walk(), Names({L"n5", L"n3", L"n2", L"n0"}));
    // The expression decides among the candidates.
    CriteriaEvaluator narrower(L"[PATHID]==7 && [FILENAME]!=\"n3\"");
    // The key is still 7, so n3 is among the candidates and is dropped by the second half of the
    // expression.
    ASSERT_TRUE(rs_->setCriteria(&narrower, true));
    EXPECT_EQ(walk(), Names({L"n5", L"n2", L"n0"}));
}

// With no index to choose, index() and indexKey() are both null and the same four records come in
// record order, 0, 2, 3, 5, the reverse of the index walk.
TEST_F(RecordSets, WithoutAnIndexTheSameCriteriaScan) {
    open(false);
    CriteriaEvaluator criteria(L"[PATHID]==7");
    ASSERT_TRUE(rs_->setCriteria(&criteria, true));
    EXPECT_EQ(rs_->index(), nullptr);
    EXPECT_EQ(rs_->indexKey(), nullptr);
    EXPECT_EQ(walk(), Names({L"n0", L"n2", L"n3", L"n5"}));
    // 70 begins with the digit that four records hold, yet no record equals it, so the scan runs
    // to the end and delivers nothing.
    CriteriaEvaluator none(L"[PATHID]==70");
    ASSERT_TRUE(rs_->setCriteria(&none, true));
    EXPECT_TRUE(walk().empty());
}

// The expression compares with a variable, so the value to look up does not stand in its text; the
// caller states column and value as a key. One evaluator serves both rounds, with the variable and
// the key changed together so that candidates and expression agree.
TEST_F(RecordSets, StatedKeyAndVariablesAsTheCacheUsesThem) {
    open(true);
    FieldList variables = makeFields({{L"pathid", kFieldInt32}});
    CriteriaEvaluator criteria(L"[PATHID]==pathid");
    criteria.setVariables(&variables);
    for (uint32_t id : {3u, 1u}) {
        variables.at(0)->setInt32(id);
        SyntaxValue key;
        key.setName(L"PATHID");
        key.type = SyntaxValue::NUMERIC;
        key.number = id;
        // Stated before setCriteria, after which indexKey() already shows the key of this round.
        criteria.setIndexKey(key);
        ASSERT_TRUE(rs_->setCriteria(&criteria, true));
        EXPECT_EQ(rs_->indexKey(), std::to_wstring(id));
        // PATHID 3 belongs to records 1 and 6, delivered newest first as n6, n1; PATHID 1 belongs
        // to record 4 alone.
        EXPECT_EQ(walk(), id == 3 ? Names({L"n6", L"n1"}) : Names({L"n4"}));
    }
}

// n2 (record 2) and N2 (record 8) are both found under the key N2. With the flag true the
// expression compares case exactly and keeps n2; with false it accepts both, and the newer record
// 8 comes first.
TEST_F(RecordSets, TextKeysAreUpperCasedAndTheCaseFlagDecides) {
    open(true);
    FieldList values = cloneFields(table_->columns());
    values.at(0)->setText(L"N2");
    values.at(1)->setInt32(9);
    ASSERT_TRUE(table_->appendRecord(values));  // record 8
    CriteriaEvaluator criteria(L"[FILENAME]==\"n2\"");
    ASSERT_TRUE(rs_->setCriteria(&criteria, true));
    EXPECT_STREQ(rs_->indexKey(), L"N2");
    EXPECT_EQ(walk(), Names({L"n2"}));
    ASSERT_TRUE(rs_->setCriteria(&criteria, false));
    EXPECT_EQ(walk(), Names({L"N2", L"n2"}));
}

// Deleting the record a walk stands on must not cost it its place: moveNext still finds the
// following match, both in a scan and in an index bucket that has just lost the current entry.
TEST_F(RecordSets, DeletingTheCurrentRecordAndMovingOn) {
    for (bool withIndex : {false, true}) {
        open(withIndex);
        CriteriaEvaluator criteria(L"[PATHID]==7");
        ASSERT_TRUE(rs_->setCriteria(&criteria, true));
        Names seen;
        for (bool more = rs_->moveFirst(); more; more = rs_->moveNext()) {
            seen.push_back(rs_->getText(L"FILENAME"));
            EXPECT_TRUE(rs_->deleteCurrent());
        }
        EXPECT_EQ(seen, withIndex ? Names({L"n5", L"n3", L"n2", L"n0"})
                                  : Names({L"n0", L"n2", L"n3", L"n5"}));
        EXPECT_TRUE(walk().empty());
        // Null criteria lift the filter, so this walk shows that the four records with other
        // PATHIDs survived the deletes.
        rs_->setCriteria(nullptr, true);
        EXPECT_EQ(walk(), Names({L"n1", L"n4", L"n6", L"n7"}));
        // The next round creates a table of the same name in the same directory, so this one has
        // to be gone by then.
        table_->close();
        table_->drop();
    }
}

// The update puts n2 behind the records already there, under its new name and still with PATHID 7.
// A scan runs towards that end and meets it after n5; an index walk runs from newest to oldest and
// has already passed the place where new entries go.
TEST_F(RecordSets, CompactUpdateIsMetAgainByAScanButNotByAnIndexWalk) {
    for (bool withIndex : {false, true}) {
        open(withIndex);
        CriteriaEvaluator criteria(L"[PATHID]==7");
        ASSERT_TRUE(rs_->setCriteria(&criteria, true));
        Names seen;
        int updates = 0;
        for (bool more = rs_->moveFirst(); more && seen.size() < 20; more = rs_->moveNext()) {
            std::wstring name = rs_->getText(L"FILENAME");
            seen.push_back(name);
            // The new name n2' does not equal n2, so the rewritten record is not updated again
            // when the scan meets it. Without that change of name each update would put another
            // match ahead of the scan, and only the cap of 20 would end it.
            if (name == L"n2") {
                rs_->setText(L"FILENAME", L"n2'");
                EXPECT_TRUE(rs_->updateCurrent());
                ++updates;
            }
        }
        EXPECT_EQ(updates, 1);
        EXPECT_EQ(seen, withIndex ? Names({L"n5", L"n3", L"n2", L"n0"})
                                  : Names({L"n0", L"n2", L"n3", L"n5", L"n2'"}));
        table_->close();
        table_->drop();
    }
}

// moveFirst fills the buffer from record 0, the setters change the buffer alone, and insertRecord
// stores it as a new record. The position stays at record 0, and the index knows the new record at
// once, as the lookup for 42 shows.
TEST_F(RecordSets, InsertingThroughTheBuffer) {
    open(true);
    ASSERT_TRUE(rs_->moveFirst());
    rs_->setText(L"FILENAME", L"fresh");
    rs_->setInt32(L"PATHID", 42);
    EXPECT_TRUE(rs_->insertRecord());
    EXPECT_EQ(rs_->currentRecord(), 0u);
    CriteriaEvaluator criteria(L"[PATHID]==42");
    ASSERT_TRUE(rs_->setCriteria(&criteria, true));
    EXPECT_EQ(walk(), Names({L"fresh"}));
    // walk() has ended with a moveNext that returned false, yet the values of the last delivered
    // record can still be read.
    EXPECT_EQ(rs_->getInt32(L"PATHID"), 42);
    EXPECT_EQ(rs_->getInt64(L"PATHID"), 42);
    // An unknown column is no error: text reads as null and integers as 0, which a caller cannot
    // tell from a stored 0.
    EXPECT_EQ(rs_->getText(L"NOSUCH"), nullptr);
    EXPECT_EQ(rs_->getInt32(L"NOSUCH"), 0);
}

// setCriteria returns true even for an expression that does not parse or names an unknown column.
// The failure shows as an empty walk, not as a walk over every record, so the return value alone
// does not tell a caller that the criteria are usable.
TEST_F(RecordSets, CriteriaThatDoNotCompileMatchNothing) {
    open(true);
    CriteriaEvaluator broken(L"[PATHID]== ==");
    ASSERT_TRUE(rs_->setCriteria(&broken, true));
    EXPECT_TRUE(walk().empty());
    CriteriaEvaluator unknown(L"[NOSUCH]==1");
    ASSERT_TRUE(rs_->setCriteria(&unknown, true));
    EXPECT_TRUE(walk().empty());
}

// A body that does not fit in the data file ends the walk where it is met, also when its name
// alone would reject it and only a later column runs past the end: a walk must not skip it and
// deliver what follows. Record 1 is pointed at a body appended behind the others whose name
// fits and whose SIZE does not (a compact integer without its end byte, or too few bytes for
// a plain one).
TEST_F(RecordSets, ABodyThatDoesNotFitEndsTheWalkWhereItIsMet) {
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "plain");
        {
            FS_Table table(L"w", dir(), compact);
            table.addField(L"FILENAME", kFieldText);
            table.addField(L"SIZE", kFieldInt64);
            ASSERT_TRUE(table.create());
            FieldList values = cloneFields(table.columns());
            for (const wchar_t* name : {L"a.so", L"b.so", L"c.so"}) {
                values.at(0)->setText(name);
                values.at(1)->setInt64(1);
                ASSERT_TRUE(table.appendRecord(values));
            }
            // Closed before the bytes are read and replaced, so that the files hold all three
            // records and no open table works on them meanwhile.
            ASSERT_TRUE(table.close());
        }
        Bytes data = fileBytes("w.dat");
        Bytes positions = fileBytes("w.pxx");
        // The old size of the data file is the offset at which the appended body will begin.
        const uint32_t broken = static_cast<uint32_t>(data.size());
        // Both bodies start with a byte of null flags, none set, then the length of the name. The
        // compact one gives 10 for five characters, twice the count; the plain one gives 5 in two
        // bytes, low byte first. After the name the plain body has three bytes left where an Int64
        // takes eight.
        const Bytes body = compact ? Bytes{0x00, 10, 'x', '.', 't', 'x', 't', 0x03}
                                   : Bytes{0x00, 5, 0, 'x', '.', 't', 'x', 't', 1, 0, 0};
        data.insert(data.end(), body.begin(), body.end());
        // Each record has a four-byte offset, low byte first, so record 1 owns bytes 4 to 7. An
        // offset of 0x0123 would be written as 23 01 00 00.
        for (uint32_t i = 0; i < 4; ++i) positions[4 + i] = static_cast<uint8_t>(broken >> (8 * i));
        setFileBytes("w.dat", data);
        setFileBytes("w.pxx", positions);

        FS_Table table(L"w", dir(), compact);
        ASSERT_TRUE(table.open());
        RecordSet* rs = nullptr;
        table.openRecordSet(rs);
        ASSERT_NE(rs, nullptr);
        // Covers no filter, a name pattern alone, lists of one and two patterns, and a test on
        // SIZE itself. The patterns would all reject x.txt by name, but the walk has to end there
        // just the same.
        for (const wchar_t* criteria : {L"", L"[FILENAME] == {\"*.so\"}", L"[FILENAME] == \"*.so\"",
                                        L"[FILENAME] == {\"*.so\" \"*.dll\"}", L"[SIZE] == 1"}) {
            CriteriaEvaluator evaluator(criteria);
            ASSERT_TRUE(rs->setCriteria(&evaluator, false));
            Names names;
            for (bool more = rs->moveFirst(); more && names.size() < 10; more = rs->moveNext()) {
                names.push_back(rs->getText(L"FILENAME"));
            }
            EXPECT_EQ(names, Names({L"a.so"})) << testing::PrintToString(std::wstring(criteria));
            // The criteria are taken off before the evaluator they came from goes out of scope.
            rs->setCriteria(nullptr, false);
        }
        FieldList values = cloneFields(table.columns());
        // Reading by number fails for record 1 alone. Record 2 is whole and c.so would match, so
        // the walks above stopped because of the body before it and not for want of a further
        // record.
        EXPECT_FALSE(table.readRecord(1, values));
        EXPECT_TRUE(table.readRecord(2, values));
        table.closeRecordSet(rs);
        ASSERT_TRUE(table.close());
        ASSERT_TRUE(table.drop());
    }
}

// The integers of a record as a record set reads them, column by column when asked and all
// at once through the buffer, are those that reading the record whole gives: at every width,
// at the bounds of each, null or not, and (compact) a stored value wider than its column, which
// keeps the column's low bits.
TEST_F(RecordSets, IntegersReadAsTheWholeRecordDecodesThem) {
    struct Row {
        // Held as unsigned bit patterns, so one row type can express the top bit and all ones at
        // every width.
        uint64_t values[4];  // Int8, Int16, Int32, Int64
        bool null;
    };
    // The values lie on both sides of 2^7 and 2^14, just below 2^21, and at the top bit and the
    // all-ones pattern of each column. The last row has a different byte in each place, so a
    // mixed-up byte order would show.
    const Row rows[] = {
        {{0, 0, 0, 0}, false},
        {{1, 127, 128, 16383}, false},
        {{0x7F, 0x3FFF, 0x4000, 0x1FFFFF}, false},
        {{0x80, 0x8000, 0x80000000u, uint64_t{1} << 63}, false},
        {{0xFF, 0xFFFF, 0xFFFFFFFFu, ~uint64_t{0}}, false},
        {{5, 6, 7, 8}, true},
        {{0, 0, 0, 0x0123456789ABCDEFull}, false},
    };
    const wchar_t* const columns[] = {L"A", L"B", L"C", L"D"};
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "plain");
        const uint32_t count = sizeof(rows) / sizeof(rows[0]);
        {
            FS_Table table(L"i", dir(), compact);
            table.addField(L"N", kFieldText);
            table.addField(L"A", kFieldInt8);
            table.addField(L"B", kFieldInt16);
            table.addField(L"C", kFieldInt32);
            table.addField(L"D", kFieldInt64);
            ASSERT_TRUE(table.create());
            FieldList values = cloneFields(table.columns());
            for (const Row& row : rows) {
                values.at(0)->setText(L"n");
                for (uint32_t c = 0; c < 4; ++c) {
                    values.at(c + 1)->setInt64(static_cast<int64_t>(row.values[c]));
                    // Marks B and D in the null row and leaves A and C alone. It runs for every
                    // row because the list is reused and a flag left over from the row before has
                    // to be cleared.
                    values.at(c + 1)->setNull(row.null && c % 2 == 1);
                }
                ASSERT_TRUE(table.appendRecord(values));
            }
            // A last record whose body is replaced below.
            ASSERT_TRUE(table.appendRecord(values));
            ASSERT_TRUE(table.close());
        }
        if (compact) {
            // Values wider than their columns, and the null flags of A and C.
            Bytes body = {0x80 >> 1 | 0x80 >> 3, 0x02, 'w', 0x9C};
            for (const uint64_t wide :
                 {uint64_t{0x12345678}, (uint64_t{1} << 40) + 5, ~uint64_t{0}}) {
                uint8_t out[10];
                // encodeCompact fills the array and returns the number of bytes used. Arguments
                // are evaluated before insert runs, so the bytes are in place when they are
                // copied.
                body.insert(body.end(), out, out + encodeCompact(wide, out));
            }
            Bytes data = fileBytes("i.dat");
            Bytes positions = fileBytes("i.pxx");
            const uint32_t at = static_cast<uint32_t>(data.size());
            data.insert(data.end(), body.begin(), body.end());
            for (uint32_t i = 0; i < 4; ++i) {
                // The extra record has the number count, here 7, so its offset lies in bytes 28 to
                // 31.
                positions[4 * count + i] = static_cast<uint8_t>(at >> (8 * i));
            }
            setFileBytes("i.dat", data);
            setFileBytes("i.pxx", positions);
        }
        FS_Table table(L"i", dir(), compact);
        ASSERT_TRUE(table.open());
        RecordSet* byColumn = nullptr;
        RecordSet* whole = nullptr;
        table.openRecordSet(byColumn);
        table.openRecordSet(whole);
        ASSERT_NE(byColumn, nullptr);
        ASSERT_NE(whole, nullptr);
        // Taken once, before the first step: the same list has to show each record in turn as the
        // set moves.
        FieldList& wholeBuffer = whole->buffer();
        FieldList expected = cloneFields(table.columns());
        uint32_t met = 0;
        // Both sets step together, and the count goes up after every round, the last included, so
        // met ends as the number of records delivered.
        for (bool more = byColumn->moveFirst() && whole->moveFirst(); more;
             more = byColumn->moveNext() && whole->moveNext(), ++met) {
            SCOPED_TRACE(met);
            ASSERT_EQ(byColumn->currentRecord(), whole->currentRecord());
            // The reference for both ways of reading. After the loop the list still holds the last
            // record, which the compact checks below rely on.
            ASSERT_TRUE(table.readRecord(byColumn->currentRecord(), expected));
            // Backwards, so that no column is read in the order the body lies in.
            for (uint32_t c = 4; c >= 1; --c) {
                const Field* want = expected.at(c);
                EXPECT_EQ(byColumn->getInt64(columns[c - 1]), want->getInt64()) << c;
                EXPECT_EQ(byColumn->getInt32(columns[c - 1]), want->getInt32()) << c;
                EXPECT_EQ(wholeBuffer.at(c)->getInt64(), want->getInt64()) << c;
                EXPECT_EQ(wholeBuffer.at(c)->isNull(), want->isNull()) << c;
            }
            if (met < count) {
                // Int8 reads back without a sign: a stored 0xFF gives 255, not -1.
                EXPECT_EQ(expected.at(1)->getInt64(), static_cast<int64_t>(rows[met].values[0]));
                // Holds for the null row too: D is flagged null there and still reads as the 8
                // that was stored, so the flag does not wipe the value.
                EXPECT_EQ(expected.at(4)->getInt64(), static_cast<int64_t>(rows[met].values[3]));
                EXPECT_EQ(expected.at(2)->isNull(), rows[met].null);
            }
        }
        EXPECT_EQ(met, count + 1);
        if (compact) {
            EXPECT_EQ(expected.at(1)->getInt64(), 0x9C);
            EXPECT_EQ(expected.at(2)->getInt64(), 0x5678);
            EXPECT_EQ(expected.at(3)->getInt64(), 5);
            EXPECT_EQ(expected.at(4)->getInt64(), -1);
            EXPECT_TRUE(expected.at(1)->isNull());
            EXPECT_TRUE(expected.at(3)->isNull());
            EXPECT_FALSE(expected.at(2)->isNull());
        }
        table.closeRecordSet(byColumn);
        table.closeRecordSet(whole);
        ASSERT_TRUE(table.close());
        ASSERT_TRUE(table.drop());
    }
}

TEST_F(RecordSets, HandlesBelongToTheirTable) {
    open(true);
    FS_Table other(L"other", dir(), true);
    other.addField(L"X", kFieldInt32);
    ASSERT_TRUE(other.create());
    // A copy of the handle, because closeRecordSet takes it by reference and sets it to null on
    // success. A table refuses a set it did not open and leaves the handle as it was; a null
    // handle is refused as well.
    RecordSet* foreign = rs_;
    EXPECT_FALSE(other.closeRecordSet(foreign));
    EXPECT_EQ(foreign, rs_);
    EXPECT_EQ(table_->recordSetCount(), 1u);
    RecordSet* second = nullptr;
    table_->openRecordSet(second);
    EXPECT_EQ(table_->recordSetCount(), 2u);
    EXPECT_TRUE(table_->closeRecordSet(second));
    EXPECT_EQ(second, nullptr);
    EXPECT_FALSE(table_->closeRecordSet(second));
    EXPECT_TRUE(table_->closeRecordSet(rs_));
    EXPECT_EQ(table_->recordSetCount(), 0u);
}

// Values are read from the stored record when they are asked for; a change of the table in
// between (an update that moves the record, appends that grow the files, a compaction) must
// not change what the current record reads as.
TEST_F(RecordSets, ValuesReadLaterAreThoseOfTheRecordWhenItWasMet) {
    open(false);
    RecordSet* writer = nullptr;
    table_->openRecordSet(writer);
    ASSERT_NE(writer, nullptr);
    // One way of changing the table under a reader. The lambdas capture nothing, so they convert
    // to plain function pointers and receive the table and the second record set as arguments.
    struct Change {
        const char* what;
        void (*apply)(FS_Table& table, RecordSet* writer);
    };
    // The rounds build on each other: each change meets the table as the one before left it.
    const Change changes[] = {
        {"update that moves the record",
         [](FS_Table&, RecordSet* w) {
             ASSERT_TRUE(w->moveFirst());
             w->setText(L"FILENAME", L"a much longer name than before");
             w->setInt32(L"PATHID", 99);
             ASSERT_TRUE(w->updateCurrent());
         }},
        {"appends that grow the files",
         [](FS_Table& table, RecordSet*) {
             FieldList values = cloneFields(table.columns());
             for (int i = 0; i < 5000; ++i) {
                 values.at(0)->setText((L"grown" + std::to_wstring(i)).c_str());
                 ASSERT_TRUE(table.appendRecord(values));
             }
         }},
        {"delete and compaction",
         [](FS_Table& table, RecordSet*) {
             for (uint32_t record = 1; record < 8; ++record) table.deleteRecord(record);
             table.compact(0);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Accepts 99 as well, so the record rewritten in the first round still matches in the
        // later ones.
        CriteriaEvaluator criteria(L"[PATHID] == 7 || [PATHID] == 99");
        ASSERT_TRUE(rs_->setCriteria(&criteria, true));
        ASSERT_TRUE(rs_->moveFirst());
        const uint32_t met = rs_->currentRecord();
        std::wstring name;
        {
            FieldList values = cloneFields(table_->columns());
            // The expected name comes through the table and not through rs_, so that rs_ is first
            // asked for FILENAME after the change. PATHID is asked for before and after, which
            // covers a value already read as well as one not yet read.
            ASSERT_TRUE(table_->readRecord(met, values));
            name = values.at(0)->getText();
        }
        const int32_t pathId = rs_->getInt32(L"PATHID");
        change.apply(*table_, writer);
        EXPECT_EQ(rs_->getText(L"FILENAME"), name);
        EXPECT_EQ(rs_->getInt32(L"PATHID"), pathId);
        rs_->setCriteria(nullptr, true);
    }
}

// Fields of the buffer written directly, as the tree builder does through the pointers it
// took once, are what an insert stores, however the record before was read.
TEST_F(RecordSets, FieldsWrittenThroughTheBufferAreWhatIsInserted) {
    open(false);
    // Looked up before any move. Moves and inserts have to keep these same Field objects in use,
    // or the pointers would go stale.
    Field* name = findField(rs_->buffer(), L"FILENAME");
    Field* pathId = findField(rs_->buffer(), L"PATHID");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(pathId, nullptr);
    CriteriaEvaluator criteria(L"[PATHID] == 3");
    ASSERT_TRUE(rs_->setCriteria(&criteria, true));
    ASSERT_TRUE(rs_->moveFirst());
    EXPECT_STREQ(name->getText(), L"n1");
    name->setText(L"written");
    pathId->setInt32(3);
    // The buffer came from n1, but the insert adds record 8 and leaves n1 as it was, as the full
    // walk below shows.
    ASSERT_TRUE(rs_->insertRecord());
    rs_->setCriteria(nullptr, true);
    EXPECT_EQ(walk(), Names({L"n0", L"n1", L"n2", L"n3", L"n4", L"n5", L"n6", L"n7", L"written"}));
    CriteriaEvaluator written(L"[FILENAME] == \"written\"");
    ASSERT_TRUE(rs_->setCriteria(&written, true));
    ASSERT_TRUE(rs_->moveFirst());
    EXPECT_EQ(rs_->getInt32(L"PATHID"), 3);
}

// The free functions accept a null handle: moves and record operations return false, reads give 0
// or null, and the setters do nothing, so callers need no check of their own.
TEST(RecordSetHandle, NullHandleDoesNothing) {
    RecordSet* none = nullptr;
    EXPECT_FALSE(setCriteria(none, nullptr, true));
    EXPECT_FALSE(moveFirst(none));
    EXPECT_FALSE(moveNext(none));
    EXPECT_EQ(getInt32(none, L"A"), 0);
    EXPECT_EQ(getInt64(none, L"A"), 0);
    EXPECT_EQ(getText(none, L"A"), nullptr);
    setInt32(none, L"A", 1);
    setInt64(none, L"A", 1);
    setText(none, L"A", L"x");
    EXPECT_FALSE(insertRecord(none));
    EXPECT_FALSE(updateCurrent(none));
    EXPECT_FALSE(deleteCurrent(none));
}

// The same functions on a live handle. The index gives n6 and then n1 for PATHID 3; after n1 is
// deleted as the last match, the next step reports the end.
TEST_F(RecordSets, HandleFunctionsReachTheRecordSet) {
    open(true);
    CriteriaEvaluator criteria(L"[PATHID]==3");
    ASSERT_TRUE(setCriteria(rs_, &criteria, true));
    ASSERT_TRUE(moveFirst(rs_));
    EXPECT_STREQ(getText(rs_, L"FILENAME"), L"n6");
    ASSERT_TRUE(moveNext(rs_));
    EXPECT_EQ(getInt32(rs_, L"PATHID"), 3);
    EXPECT_TRUE(deleteCurrent(rs_));
    EXPECT_FALSE(moveNext(rs_));
}

}  // namespace
