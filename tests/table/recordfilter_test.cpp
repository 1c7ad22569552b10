// A record set driven through the filter interface alone, by a small fake filter that records
// what it was asked: the index key decides between a bucket walk and a scan, the filter's
// verdict decides which candidates are delivered, and a filter that accepts everything is
// never asked about a record.
#include "store/recordfilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "table_fixture.h"

namespace {

using namespace tabletest;
using Names = std::vector<std::wstring>;

// States an index key (or none) and accepts every record but the one named `rejected`; keeps
// the names of the records it evaluated, in order.
class FakeFilter : public RecordFilter {
  public:
    bool everything = false;
    bool hasKey = false;
    std::wstring keyColumn;
    std::wstring keyText;
    std::wstring rejected;

    // Names are added before the verdict is returned, so rejected records are listed too.
    Names evaluated;
    const FieldList* bound = nullptr;
    int binds = 0;
    // Stays set once accepts has been given any record but the bound one, so a single check after
    // the walk covers all calls.
    bool sawOtherRecord = false;
    // Starts as true so that a false seen after a walk can only have come from a call to accepts.
    bool lastCaseSensitive = true;

    bool acceptsEverything() const override { return everything; }
    void bindRecord(const FieldList* record) override {
        bound = record;
        ++binds;
    }
    bool indexKey(std::wstring& column, std::wstring& key) override {
        // Without a key the two output strings are left untouched and only the return value
        // counts.
        if (!hasKey) return false;
        column = keyColumn;
        key = keyText;
        return true;
    }
    bool accepts(const FieldList* record, bool caseSensitive) override {
        if (record != bound) sawOtherRecord = true;
        lastCaseSensitive = caseSensitive;
        // Relies on the record having a FILENAME field, which the table built by open does.
        const wchar_t* name = findField(*record, L"FILENAME")->getText();
        evaluated.push_back(name);
        // An empty rejected accepts every record, since no record here has an empty name.
        return rejected != name;
    }
};

// FILENAME, PATHID; records 0..7 with PATHIDs 7 3 7 7 1 7 3 2 and names n0..n7.
class RecordSetFilter : public TableTest {
  protected:
    // Builds the table anew and leaves rs_ on its record set. Its assertions return from this
    // method only, not from the test that called it.
    void open(const std::vector<const wchar_t*>& indexedColumns) {
        table_ = std::make_unique<FS_Table>(L"f", dir(), true);
        table_->addField(L"FILENAME", kFieldText);
        table_->addField(L"PATHID", kFieldInt32);
        ASSERT_TRUE(table_->create());
        // Indexes are added while the table is still empty, so none has to be built over existing
        // records.
        for (const wchar_t* column : indexedColumns) {
            ASSERT_TRUE(table_->addIndex((std::wstring(L"f_") + column).c_str(), column));
        }
        const uint32_t pathIds[] = {7, 3, 7, 7, 1, 7, 3, 2};
        // One set of values serves all eight appends, as both of its fields are set again in each
        // round.
        FieldList values = cloneFields(table_->columns());
        for (uint32_t i = 0; i < 8; ++i) {
            values.at(0)->setText((L"n" + std::to_wstring(i)).c_str());
            values.at(1)->setInt32(pathIds[i]);
            ASSERT_TRUE(table_->appendRecord(values));
        }
        table_->openRecordSet(rs_);
        ASSERT_NE(rs_, nullptr);
    }
    Names walk() {
        Names names;
        // The table has eight records; the limit of 100 turns a walk that never ends into a failed
        // comparison instead of a hang.
        for (bool more = rs_->moveFirst(); more && names.size() < 100; more = rs_->moveNext()) {
            names.push_back(rs_->getText(L"FILENAME"));
        }
        return names;
    }
    std::unique_ptr<FS_Table> table_;
    RecordSet* rs_ = nullptr;
};

// Record order, which is what a scan delivers when nothing is rejected or deleted.
const Names kAll = {L"n0", L"n1", L"n2", L"n3", L"n4", L"n5", L"n6", L"n7"};

// Each case opens a fresh table with its own indexes, sets the filter, checks which index and key
// the record set chose, and then compares both what the walk delivered and what the filter was
// asked. For PATHID 7 the bucket holds records 0, 2, 3 and 5, so n5, n3, n2 and n0 are evaluated
// and all but n3 delivered.
TEST_F(RecordSetFilter, TheKeyChoosesBetweenBucketWalkAndScan) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> indexed;
        bool hasKey;
        const wchar_t* keyColumn;
        const wchar_t* keyText;
        const wchar_t* rejected;
        const wchar_t* usedIndexColumn;  // null: a scan
        // The key as the record set holds it, which may differ from keyText: the text key n6
        // becomes N6.
        const wchar_t* usedKey;
        // Every candidate in the order it was asked about, the rejected one included.
        Names evaluated;
        Names delivered;
    };
    const Case cases[] = {
        {"a key on an indexed column walks only its bucket, newest first",
         {L"PATHID"},
         true,
         L"PATHID",
         L"7",
         L"n3",
         L"PATHID",
         L"7",
         {L"n5", L"n3", L"n2", L"n0"},
         {L"n5", L"n2", L"n0"}},
        {"the same key without an index scans every record in record order",
         {},
         true,
         L"PATHID",
         L"7",
         L"n3",
         nullptr,
         nullptr,
         kAll,
         {L"n0", L"n1", L"n2", L"n4", L"n5", L"n6", L"n7"}},
        {"a key on a column that only another column's index covers scans",
         {L"PATHID"},
         true,
         L"FILENAME",
         L"n1",
         L"",
         nullptr,
         nullptr,
         kAll,
         kAll},
        {"a key that names no column of the table scans",
         {L"PATHID"},
         true,
         L"NOSUCH",
         L"7",
         L"",
         nullptr,
         nullptr,
         kAll,
         kAll},
        {"a text key is put into key form and finds its letter-case twin's bucket",
         {L"FILENAME"},
         true,
         L"FILENAME",
         L"n6",
         L"",
         L"FILENAME",
         L"N6",
         {L"n6"},
         {L"n6"}},
        {"a filter that names no key scans even where every column is indexed",
         {L"PATHID", L"FILENAME"},
         false,
         L"",
         L"",
         L"n0",
         nullptr,
         nullptr,
         kAll,
         {L"n1", L"n2", L"n3", L"n4", L"n5", L"n6", L"n7"}},
        {"a key whose bucket holds no record delivers nothing and evaluates nothing",
         {L"PATHID"},
         true,
         L"PATHID",
         L"99",
         L"",
         L"PATHID",
         L"99",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.indexed);
        FakeFilter filter;
        filter.hasKey = c.hasKey;
        filter.keyColumn = c.keyColumn;
        filter.keyText = c.keyText;
        filter.rejected = c.rejected;
        ASSERT_TRUE(rs_->setCriteria(&filter, false));
        // The choice is checked before the first move, so it must already be made when setCriteria
        // returns.
        if (c.usedIndexColumn == nullptr) {
            EXPECT_EQ(rs_->index(), nullptr);
            EXPECT_EQ(rs_->indexKey(), nullptr);
        } else {
            ASSERT_NE(rs_->index(), nullptr);
            EXPECT_STREQ(rs_->index()->columnName(), c.usedIndexColumn);
            EXPECT_STREQ(rs_->indexKey(), c.usedKey);
        }
        EXPECT_EQ(walk(), c.delivered);
        // An exact match also shows that no candidate was asked about twice and that setCriteria
        // itself evaluated none.
        EXPECT_EQ(filter.evaluated, c.evaluated);
        // The filter is bound once, to the buffer it is then asked about, and gets the case
        // flag the record set was given.
        EXPECT_EQ(filter.binds, 1);
        EXPECT_EQ(filter.bound, &rs_->buffer());
        EXPECT_FALSE(filter.sawOtherRecord);
        // With an empty bucket accepts is never called, so the flag still has its starting value
        // and says nothing.
        if (!c.evaluated.empty()) {
            EXPECT_FALSE(filter.lastCaseSensitive);
        }
        // The next case creates a table of the same name in the same directory, so this one has to
        // be gone first. It is closed while the filter, local to this round, still exists.
        table_->close();
        ASSERT_TRUE(table_->drop());
    }
}

TEST_F(RecordSetFilter, AFilterThatAcceptsEverythingIsNeverAsked) {
    open({L"PATHID"});
    FakeFilter filter;
    filter.everything = true;
    filter.hasKey = true;  // not even its key is looked at
    filter.keyColumn = L"PATHID";
    filter.keyText = L"7";
    // Were the filter asked after all, n3 would be missing from the walk.
    filter.rejected = L"n3";
    ASSERT_TRUE(rs_->setCriteria(&filter, true));
    EXPECT_EQ(rs_->index(), nullptr);
    EXPECT_EQ(walk(), kAll);
    EXPECT_TRUE(filter.evaluated.empty());
    EXPECT_EQ(filter.binds, 0);
    // Deleted records stay out of such a walk too.
    ASSERT_TRUE(table_->deleteRecord(0));
    // Records 0 and 5 are n0 and n5. The criteria are not set again; the next walk simply starts
    // over with moveFirst.
    ASSERT_TRUE(table_->deleteRecord(5));
    EXPECT_EQ(walk(), Names({L"n1", L"n2", L"n3", L"n4", L"n6", L"n7"}));
    EXPECT_TRUE(filter.evaluated.empty());
}

// Goes from a bucket walk to a filtered scan to no filter on one record set, checking that neither
// the index nor the previous filter lingers.
TEST_F(RecordSetFilter, ReplacingTheFilterStartsOver) {
    open({L"PATHID"});
    FakeFilter bucket;
    bucket.hasKey = true;
    bucket.keyColumn = L"PATHID";
    bucket.keyText = L"3";
    ASSERT_TRUE(rs_->setCriteria(&bucket, true));
    // PATHID 3 belongs to records 1 and 6, and the bucket gives the newer one first.
    EXPECT_EQ(walk(), Names({L"n6", L"n1"}));
    FakeFilter scan;
    scan.rejected = L"n1";
    ASSERT_TRUE(rs_->setCriteria(&scan, true));
    // The second filter names no key, so the index chosen for the first one must be let go.
    EXPECT_EQ(rs_->index(), nullptr);
    EXPECT_EQ(walk(), Names({L"n0", L"n2", L"n3", L"n4", L"n5", L"n6", L"n7"}));
    EXPECT_EQ(bucket.evaluated, Names({L"n6", L"n1"})) << "the old filter is not asked again";
    // A null filter removes the criteria, and n1 is delivered again.
    ASSERT_TRUE(rs_->setCriteria(nullptr, true));
    EXPECT_EQ(walk(), kAll);
    // Eight calls come from the one walk under this filter, the rejected n1 included. A larger
    // count would mean it was still asked during the unfiltered walk.
    EXPECT_EQ(scan.evaluated.size(), kAll.size());
}

}  // namespace
