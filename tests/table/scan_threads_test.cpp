// A scan whose stored names are matched on helper threads must deliver exactly the records that
// a scan on one thread delivers, in the same order: over generated tables (compact and plain,
// with deleted records, non-ASCII names and names that fold onto ASCII), criteria of every
// shape, parts of every size, a record whose body runs past the data, and a table that changes
// under the walk.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "criteria/criteriaevaluator.h"
#include "store/recordformat.h"
#include "store/recordset.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;

// Pieces of names: plain ASCII, the extensions the criteria look for in both letter cases, and
// characters that fold onto ASCII (Kelvin sign, long s) or are no ASCII at all.
const wchar_t* const kPieces[] = {L"lib",    L"LIB",    L"c",      L".so", L".SO", L".6",
                                  L"setup",  L"Setup",  L".exe",   L"x",   L"k",   L"\u212A",
                                  L"\u017F", L"\u00E5", L"\u00DF", L"_",   L"1"};

std::wstring randomName(std::mt19937& rng) {
    std::wstring name;
    const uint32_t count = rng() % 5;
    for (uint32_t i = 0; i < count; ++i) name += kPieces[rng() % std::size(kPieces)];
    return name;
}

// `records` files-table records with random names and numbers; about one in five deleted.
void fill(FS_Table& table, uint32_t records, std::mt19937& rng, bool deleteSome = true) {
    FieldList values = cloneFields(table.columns());
    for (uint32_t i = 0; i < records; ++i) {
        findField(values, L"FILENAME")->setText(randomName(rng).c_str());
        findField(values, L"SHORTFILENAME")->setText(i % 3 == 0 ? L"SHORT~1" : L"");
        findField(values, L"ATTR")->setInt32(rng() % 2 == 0 ? 0x20 : 0x10);
        findField(values, L"SIZE")->setInt64(static_cast<int64_t>(rng() % 100000));
        findField(values, L"PATHID")->setInt32(1 + rng() % 5);
        findField(values, L"MD5")->setText(L"");
        findField(values, L"CRC32")->setInt32(rng());
        findField(values, L"Q32")->setInt32(0);
        ASSERT_TRUE(table.appendRecord(values));
    }
    if (!deleteSome) return;
    for (uint32_t r = 0; r < records; ++r) {
        if (rng() % 5 == 0) {
            ASSERT_TRUE(table.deleteRecord(r));
        }
    }
}

struct Delivered {
    std::vector<uint32_t> records;
    std::vector<std::wstring> names;
    bool operator==(const Delivered&) const = default;
};

// What a walk with the criteria delivers, with `threads` threads and parts of at least
// `chunk` entries; the table is scanned on several threads whatever its size.
Delivered walk(FS_Table& table, const std::wstring& criteria, bool caseSensitive, uint32_t threads,
               uint32_t chunk, bool impatient = false) {
    Delivered out;
    RecordSet* recordSet = nullptr;
    table.openRecordSet(recordSet);
    EXPECT_NE(recordSet, nullptr);
    if (recordSet == nullptr) return out;
    recordSet->setScanThreads(threads, 1, chunk, impatient);
    CriteriaEvaluator evaluator(criteria.c_str());
    recordSet->setCriteria(&evaluator, caseSensitive);
    for (bool more = recordSet->moveFirst(); more; more = recordSet->moveNext()) {
        out.records.push_back(recordSet->currentRecord());
        const wchar_t* name = recordSet->getText(L"FILENAME");
        out.names.push_back(name != nullptr ? name : L"(null)");
    }
    recordSet->setCriteria(nullptr, caseSensitive);
    table.closeRecordSet(recordSet);
    return out;
}

// Relations decided on stored bytes (whole, negated, sets, a term of an && chain), a literal
// that is no ASCII, and criteria that the stored bytes cannot decide at all.
const wchar_t* const kCriteria[] = {
    L"[FILENAME] == \"*.so\"",
    L"[FILENAME] == \"*.SO\"",
    L"[FILENAME] == \"lib*\"",
    L"[FILENAME] == \"*so*\"",
    L"[FILENAME] == \"?.so\"",
    L"[FILENAME] == \"libc.so.6\"",
    L"[FILENAME] == \"k\"",
    L"[FILENAME] == \"\"",
    L"[FILENAME] != \"*.so\"",
    L"[FILENAME] == {\"*.so\" \"setup*\"}",
    L"[FILENAME] == {\"*.exe\"}",
    L"[FILENAME] == \"\u212A*\"",
    L"[FILENAME] == \"*\u017Fo\"",
    L"[SIZE] > 50000 && [FILENAME] == \"*.so\"",
    L"[FILENAME] == \"lib*\" && [PATHID] == 3",
    L"[ATTR] == 16",
    L"[FILENAME] == \"*\"",
};

class ScanThreadsTest : public TableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScanThreadsTest, DeliversWhatOneThreadDelivers) {
    const bool compact = GetParam();
    FS_Table table(L"t", dir(), compact);
    declareFilesColumns(table);
    ASSERT_TRUE(table.create());
    std::mt19937 rng(compact ? 15u : 16u);
    fill(table, 3000, rng);
    for (const wchar_t* criteria : kCriteria) {
        for (const bool caseSensitive : {false, true}) {
            const Delivered one = walk(table, criteria, caseSensitive, 1, 1);
            ASSERT_FALSE(one.records.empty() && std::wstring(criteria) == L"[FILENAME] == \"*\"");
            // Parts of one entry, of a few (many blocks, parts that end on deleted records),
            // and larger than the table (one thread does everything).
            // Impatient: the walk's thread races the helpers for every piece they hold.
            for (const uint32_t threads : {2u, 3u, 8u}) {
                for (const uint32_t chunk : {1u, 7u, 250u, 5000u}) {
                    for (const bool impatient : {false, true}) {
                        EXPECT_EQ(walk(table, criteria, caseSensitive, threads, chunk, impatient),
                                  one)
                            << "criteria " << testing::PrintToString(std::wstring(criteria))
                            << (caseSensitive ? " with case" : "") << ", " << threads
                            << " threads, parts of " << chunk << (impatient ? ", impatient" : "");
                    }
                }
            }
        }
    }
}

// A body that does not fit in the data ends a scan there; so it does when the helper threads
// have met it first, and nothing after it is delivered. The damage lies in the name the
// criteria read, or behind it in values that the criteria never read: a later text claiming
// more bytes than the data holds, integers that never end.
TEST_P(ScanThreadsTest, EndsAtARecordThatCannotBeRead) {
    const bool compact = GetParam();
    const uint32_t damaged = 2500;
    {
        FS_Table table(L"t", dir(), compact);
        declareFilesColumns(table);
        ASSERT_TRUE(table.create());
        std::mt19937 rng(7);
        fill(table, 3000, rng, false);
        ASSERT_TRUE(table.close());
    }
    const Bytes original = fileBytes("t.dat");
    const Bytes positions = fileBytes("t.pxx");
    const uint32_t offset = u32At(positions, damaged * 4);
    ASSERT_LT(original.size() - offset, 65535u) << "a text must be able to run past the data";
    // Where the damaged body's values begin.
    std::vector<uint32_t> values(9, 0);
    {
        FS_Table table(L"t", dir(), compact);
        declareFilesColumns(table);
        const BodyLayout layout(table.columns(), compact);
        ASSERT_TRUE(layout.lay(original.data() + offset, original.size() - offset, values.data()));
    }
    // The largest byte count there is, in the stored form of the table.
    auto claimAll = [&](Bytes& data, uint32_t at) {
        if (compact) {
            data[at] = 0xFF;
            data[at + 1] = 0xFF;
            data[at + 2] = 0xFE;
        } else {
            data[at] = 0xFF;
            data[at + 1] = 0xFF;
        }
    };
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
        bool compactOnly;
    };
    const Damage damages[] = {
        {"the name's count", [&](Bytes& data) { claimAll(data, offset + values[0]); }, false},
        {"the count of a text behind the name",
         [&](Bytes& data) { claimAll(data, offset + values[5]); }, false},
        {"integers behind the name that never end",
         [&](Bytes& data) {
             for (size_t at = offset + values[6]; at < data.size(); ++at) data[at] |= 1;
         },
         true},
    };
    for (const Damage& damage : damages) {
        if (damage.compactOnly && !compact) continue;
        Bytes data = original;
        damage.apply(data);
        setFileBytes("t.dat", data);
        FS_Table table(L"t", dir(), compact);
        declareFilesColumns(table);
        ASSERT_TRUE(table.open()) << damage.what;
        for (const wchar_t* criteria : {L"[FILENAME] == \"*.so\"", L"[FILENAME] != \"*.so\""}) {
            const Delivered one = walk(table, criteria, false, 1, 1);
            ASSERT_FALSE(one.records.empty());
            EXPECT_LT(one.records.back(), damaged)
                << damage.what << ": the fixture must end the scan early";
            for (const uint32_t chunk : {1u, 100u, 600u}) {
                for (const bool impatient : {false, true}) {
                    EXPECT_EQ(walk(table, criteria, false, 4, chunk, impatient), one)
                        << damage.what << ", parts of " << chunk
                        << (impatient ? ", impatient" : "");
                }
            }
        }
    }
}

// Deleting and updating records during the walk: what the helpers found ahead no longer holds,
// and the walk goes on as one on a single thread does (meeting the moved records again).
TEST_P(ScanThreadsTest, FollowsChangesMadeDuringTheWalk) {
    const bool compact = GetParam();
    // The table is changed under the walk, so each walk has a table of its own, made alike.
    auto changingWalk = [&](uint32_t threads, bool impatient) {
        const std::wstring copyName = L"copy" + std::to_wstring(threads) + (impatient ? L"i" : L"");
        FS_Table copy(copyName.c_str(), dir(), compact);
        declareFilesColumns(copy);
        EXPECT_TRUE(copy.create());
        std::mt19937 same(3);
        fill(copy, 2000, same);
        Delivered out;
        RecordSet* recordSet = nullptr;
        copy.openRecordSet(recordSet);
        recordSet->setScanThreads(threads, 1, 50, impatient);
        CriteriaEvaluator evaluator(L"[FILENAME] == \"*.so\"");
        recordSet->setCriteria(&evaluator, false);
        uint32_t seen = 0;
        for (bool more = recordSet->moveFirst(); more; more = recordSet->moveNext()) {
            const uint32_t record = recordSet->currentRecord();
            const std::wstring name = recordSet->getText(L"FILENAME");
            out.records.push_back(record);
            out.names.push_back(name);
            if (++seen % 3 != 0) continue;
            // The next live record goes, and this one is renamed (moved to the end in a
            // compact table) unless it was renamed already.
            uint32_t next = record;
            if (copy.nextRecord(next)) {
                EXPECT_TRUE(copy.deleteRecord(next));
            }
            if (name != L"moved.so") {
                recordSet->setText(L"FILENAME", L"moved.so");
                EXPECT_TRUE(recordSet->updateCurrent());
            }
        }
        recordSet->setCriteria(nullptr, false);
        copy.closeRecordSet(recordSet);
        EXPECT_TRUE(copy.close());
        return out;
    };
    const Delivered one = changingWalk(1, false);
    ASSERT_GT(one.records.size(), 100u);
    EXPECT_EQ(changingWalk(4, false), one);
    EXPECT_EQ(changingWalk(4, true), one);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScanThreadsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Compact" : "Plain";
                         });

}  // namespace
