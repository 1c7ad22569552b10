// The consistency check of a table's files: intact tables of every history pass, and a file cut
// short, zero-filled or with a broken chain fails it, naming that very file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "table_fixture.h"

namespace {

using namespace tabletest;

class Verify : public TableTest {
  protected:
    void build(bool compact) {
        for (const char* file : buildCheckedTable(dir(), compact)) {
            originals_[file] = fileBytes(file);
        }
    }
    void restore() {
        for (const auto& [file, bytes] : originals_) setFileBytes(file, bytes);
    }
    // Opens "t" and checks it: "" when it passes, else the name of the file it blames (the
    // file that kept it from opening, when it does not open).
    std::string verdict(bool compact) {
        FS_Table table(L"t", dir(), compact);
        std::wstring damaged;
        if (!table.open())
            damaged = table.openFailure();
        else if (table.verify(&damaged))
            return "";
        return nameOf(damaged);
    }
    std::string nameOf(const std::wstring& path) const {
        const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
        return std::string(name.begin(), name.end());
    }
    void setU32(Bytes& bytes, size_t offset, uint32_t value) {
        for (uint32_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    std::map<std::string, Bytes> originals_;
};

TEST_F(Verify, IntactTablesPassWhateverTheirHistory) {
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "compact" : "plain");
        build(compact);
        EXPECT_EQ(verdict(compact), "");
        {
            // Updates (moves in a compact table, in place or moved in a plain one), deletes,
            // and appends after a reopen.
            FS_Table table(L"t", dir(), compact);
            ASSERT_TRUE(table.open());
            FieldList values = cloneFields(table.columns());
            ASSERT_TRUE(table.readRecord(1, values));
            findField(values, L"PATHNAME")->setText(L"SAME");
            ASSERT_TRUE(table.updateRecord(1, values));
            findField(values, L"PATHNAME")->setText(L"a longer text");
            ASSERT_TRUE(table.updateRecord(3, values));
            ASSERT_TRUE(table.deleteRecord(0));
            ASSERT_TRUE(appendIdPath(table, 7, L"same"));
            EXPECT_TRUE(table.verify(nullptr));
            table.close();
        }
        EXPECT_EQ(verdict(compact), "");
        FS_Table table(L"t", dir(), compact);
        ASSERT_TRUE(table.compact(0));
        EXPECT_EQ(verdict(compact), "");
        ASSERT_TRUE(table.drop());
    }
    // An empty table, with and without indexes.
    FS_Table empty(L"t", dir(), true);
    declareIdPath(empty);
    ASSERT_TRUE(empty.create());
    EXPECT_TRUE(empty.verify(nullptr));
    ASSERT_TRUE(empty.addIndex(L"t_ID", L"ID"));
    EXPECT_TRUE(empty.verify(nullptr));
    empty.close();
    EXPECT_EQ(verdict(true), "");
}

TEST_F(Verify, EachFileCutOrZeroFilledIsBlamed) {
    enum Way { kEmpty, kHalf, kZeroFilled };
    for (bool compact : {true, false}) {
        build(compact);
        for (const char* file : {"t.dat", "t.pxx", "t_idx.dat", "t_ID.idx", "t_PATHNAME.idx"}) {
            for (Way way : {kEmpty, kHalf, kZeroFilled}) {
                SCOPED_TRACE(std::string(file) +
                             (way == kEmpty  ? " emptied"
                              : way == kHalf ? " cut in half"
                                             : " zeroed") +
                             (compact ? ", compact" : ", plain"));
                restore();
                const Bytes& whole = originals_[file];
                Bytes damaged =
                    way == kEmpty ? Bytes()
                    : way == kHalf
                        ? Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2))
                        : Bytes(whole.size(), 0);
                setFileBytes(file, damaged);
                // An empty index list is a table without indexes: only its owner, who knows
                // which indexes the table should have, can tell.
                const bool tellable = !(std::string(file) == "t_idx.dat" && way == kEmpty);
                EXPECT_EQ(verdict(compact), tellable ? file : "");
            }
        }
    }
}

TEST_F(Verify, InconsistentEntriesAndCountersAreBlamedOnTheirFile) {
    build(true);
    const uint32_t entry0 = u32At(originals_["t.pxx"], 0);
    const uint32_t entry1 = u32At(originals_["t.pxx"], 4);
    struct Case {
        const char* what;
        const char* file;
        std::function<void(Bytes& data, Bytes& positions)> damage;
    } cases[] = {
        {"stored one too low", "t.dat", [&](Bytes& d, Bytes&) { setU32(d, 0, 4); }},
        {"deleted one too low", "t.dat", [&](Bytes& d, Bytes&) { setU32(d, 4, 0); }},
        {"entries out of order", "t.pxx",
         [&](Bytes&, Bytes& p) {
             setU32(p, 0, entry1);
             setU32(p, 4, entry0);
         }},
        {"entry inside the header", "t.pxx", [&](Bytes&, Bytes& p) { setU32(p, 0, 4); }},
        {"entry past the data", "t.dat",
         [&](Bytes& d, Bytes& p) { setU32(p, 20, static_cast<uint32_t>(d.size()) + 10); }},
        {"last body cut", "t.dat", [&](Bytes& d, Bytes&) { d.pop_back(); }},
        {"a live entry zeroed", "t.pxx", [&](Bytes&, Bytes& p) { setU32(p, 4, 0); }},
        {"position file not whole entries", "t.pxx", [&](Bytes&, Bytes& p) { p.push_back(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        Bytes data = originals_["t.dat"];
        Bytes positions = originals_["t.pxx"];
        c.damage(data, positions);
        setFileBytes("t.dat", data);
        setFileBytes("t.pxx", positions);
        EXPECT_EQ(verdict(true), c.file);
    }
}

TEST_F(Verify, BrokenChainsAreBlamedOnTheirIndex) {
    for (bool compact : {true, false}) {
        build(compact);
        // "same" went in as records 1, 3, 5 and "other" as 0, 2, 4, alternating: the head of
        // "same" holds 5 -> slot 65539 (3) -> slot 65537 (1), that of "other" 4 -> 65538 (2)
        // -> 65536 (0).
        const uint32_t bucket = keyBucket(L"SAME");
        const Bytes& index = originals_["t_PATHNAME.idx"];
        ASSERT_EQ(index.size(), (65536u + 4u) * 8u);
        ASSERT_EQ(u32At(index, bucket * 8), 5u);
        ASSERT_EQ(u32At(index, bucket * 8 + 4), 65539u);
        uint32_t empty = 0;
        while (u32At(index, empty * 8) != kNoSlot) ++empty;
        struct Case {
            const char* what;
            std::function<void(Bytes&)> damage;
        } cases[] = {
            {"a chain that climbs", [&](Bytes& b) { setU32(b, 65537 * 8 + 4, 65539); }},
            {"a cycle", [&](Bytes& b) { setU32(b, 65539 * 8 + 4, 65539); }},
            {"into the heads", [&](Bytes& b) { setU32(b, 65539 * 8 + 4, 7); }},
            {"past the end", [&](Bytes& b) { setU32(b, bucket * 8 + 4, 70000); }},
            {"an empty head with a successor", [&](Bytes& b) { setU32(b, empty * 8 + 4, 65536); }},
            {"a record that does not exist", [&](Bytes& b) { setU32(b, bucket * 8, 6); }},
            {"a slot no chain reaches",
             [&](Bytes& b) {
                 b.insert(b.end(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
             }},
            {"two chains through one slot",
             [&](Bytes& b) { setU32(b, keyBucket(L"OTHER") * 8 + 4, 65539); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (compact ? ", compact" : ", plain"));
            restore();
            Bytes damaged = index;
            c.damage(damaged);
            setFileBytes("t_PATHNAME.idx", damaged);
            EXPECT_EQ(verdict(compact), "t_PATHNAME.idx");
        }
    }
}

TEST_F(Verify, AListedIndexWhoseFileIsGoneIsBlamed) {
    build(true);
    std::filesystem::remove(sandbox_.native("t_ID.idx"));
    FS_Table table(L"t", dir(), true);
    ASSERT_TRUE(table.open());
    EXPECT_EQ(table.indexCount(), 1u) << "the table still opens, without the index";
    std::wstring damaged;
    EXPECT_FALSE(table.verify(&damaged));
    EXPECT_EQ(nameOf(damaged), "t_ID.idx");
}

}  // namespace

// An open reads no index: each index is opened and checked by its first use, and only its own
// damage is reported, there and by every check after it.
TEST_F(Verify, AnIndexIsCheckedWhereItIsFirstUsed) {
    build(true);
    // A slot that no chain reaches: every walk stays inside the file, so only the check of the
    // whole index finds it.
    Bytes index = originals_["t_PATHNAME.idx"];
    index.insert(index.end(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});

    struct Case {
        const char* what;
        std::function<void(FS_Table&)> use;
        bool findsDamage;
    };
    auto lookUpIn = [](FS_Table& table, const wchar_t* column, const wchar_t* key) {
        uint32_t record = 0;
        uint32_t cursor = 0;
        table.findFirstByKey(table.findIndexByColumn(column), key, record, cursor);
    };
    const Case cases[] = {
        {"a look-up through the whole index", [&](FS_Table& t) { lookUpIn(t, L"ID", L"1"); },
         false},
        {"a look-up through the damaged index",
         [&](FS_Table& t) { lookUpIn(t, L"PATHNAME", L"SAME"); }, true},
        {"an append, which goes into both", [](FS_Table& t) { appendIdPath(t, 9, L"new"); }, true},
        {"the check of every index", [](FS_Table& t) { t.verifyIndexes(nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        setFileBytes("t_PATHNAME.idx", index);
        FS_Table table(L"t", dir(), true);
        ASSERT_TRUE(table.open());
        std::wstring damaged;
        EXPECT_TRUE(table.verifyRecordFiles(&damaged)) << nameOf(damaged);
        for (uint32_t i = 0; i < table.indexCount(); ++i) {
            EXPECT_FALSE(table.indexAt(i)->isOpen()) << "opened by the open";
        }
        c.use(table);
        EXPECT_EQ(nameOf(table.indexDamage()), c.findsDamage ? "t_PATHNAME.idx" : "");
        // Whatever was used first, the whole check blames the damaged index and nothing else.
        EXPECT_FALSE(table.verifyIndexes(&damaged));
        EXPECT_EQ(nameOf(damaged), "t_PATHNAME.idx");
        EXPECT_EQ(nameOf(table.indexDamage()), "t_PATHNAME.idx");
    }
}
