// Name relations decided on a record's stored bytes must answer exactly as the evaluation of the
// decoded record does. Checked on generated names and patterns over an alphabet of ASCII
// letters, wildcards and the characters whose case folds are unusual (the Kelvin sign, long s,
// dotted and dotless i, sharp s and its capital, the ohm and angstrom signs beside omega and
// A with ring, a surrogate pair), once against the evaluator alone and once through record sets
// over a table, walking the FILENAME index and scanning.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "search_table.h"

namespace {

using criteriatest::FileRow;
using criteriatest::SearchTable;
using criteriatest::shown;

// Pieces names and patterns are made of: plain ASCII more often than the rest, so that both
// the byte path and the general one are taken often.
const std::vector<std::wstring>& nameParts() {
    static const std::vector<std::wstring> parts = {
        L"a",
        L"A",
        L"k",
        L"K",
        L"s",
        L"S",
        L"i",
        L"I",
        L".",
        L"so",
        L"SO",
        L"x",
        L"_",
        L"1",
        L"\u212A",  // Kelvin sign, folds to k
        L"\u017F",  // long s, folds to s
        L"\u0130",  // capital I with dot
        L"\u0131",  // dotless i
        L"\u00DF",
        L"\u1E9E",  // sharp s, capital sharp s
        L"\u03A9",
        L"\u2126",
        L"\u03C9",  // omega, ohm sign, small omega
        L"\u00C5",
        L"\u212B",
        L"\u00E5",  // A with ring, angstrom sign, small a with ring
        std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},  // a surrogate pair as two units
    };
    return parts;
}

std::wstring randomText(std::mt19937& rng, size_t maxParts, bool wildcards) {
    const std::vector<std::wstring>& parts = nameParts();
    std::wstring text;
    const size_t count = rng() % (maxParts + 1);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pick = rng() % 10;
        if (wildcards && pick == 0) {
            text += L'*';
        } else if (wildcards && pick == 1) {
            text += L'?';
        } else if (pick < 6) {
            text += parts[rng() % 14];  // the ASCII ones
        } else {
            text += parts[rng() % parts.size()];
        }
    }
    return text;
}

std::vector<std::wstring> randomNames(std::mt19937& rng, size_t count) {
    std::vector<std::wstring> names;
    for (size_t i = 0; i < count; ++i) names.push_back(randomText(rng, 6, false));
    // Every fold of the alphabet against its ASCII image, and the empty name.
    for (const wchar_t* fixed :
         {L"k", L"K", L"\u212A", L"s", L"\u017F", L"S", L"i", L"\u0130", L"\u03C9", L"\u2126",
          L"\u00E5", L"\u212B", L"lib.so", L"LIB.SO", L"lib.\u017Fo", L""}) {
        names.push_back(fixed);
    }
    return names;
}

// A relation of FILENAME with a literal of every shape the byte path takes: equality, a
// wildcard pattern, a set literal, their negation, and as a term of an && chain.
std::wstring randomCriteria(std::mt19937& rng) {
    const std::wstring pattern = randomText(rng, 4, true);
    std::wstring relation;
    switch (rng() % 4) {
        case 0:
            relation = L"[FILENAME] == \"" + randomText(rng, 4, false) + L"\"";
            break;
        case 1:
            relation = L"[FILENAME] == \"" + pattern + L"\"";
            break;
        case 2:
            relation = L"[FILENAME] != \"" + pattern + L"\"";
            break;
        default: {
            relation = L"[FILENAME] == {";
            const uint32_t items = 1 + rng() % 3;
            for (uint32_t i = 0; i < items; ++i) {
                relation += L" \"" + randomText(rng, 4, true) + L"\"";
            }
            relation += L"}";
            break;
        }
    }
    switch (rng() % 4) {
        case 0:
            return L"[SIZE] > 3 && " + relation;
        case 1:
            return relation + L" && [PATHID] == 1";
        default:
            return relation;
    }
}

// A relation of FILENAME with one pattern of the shapes that the byte path compares directly
// (a literal, "lit*", "*lit", "*lit*") as a text or as a set of that one item, its literal
// drawn from the whole alphabet, so that its folds meet names of every kind.
std::wstring shapedCriteria(std::mt19937& rng) {
    const std::wstring literal = randomText(rng, 3, false);
    std::wstring pattern;
    switch (rng() % 4) {
        case 0:
            pattern = literal;
            break;
        case 1:
            pattern = literal + L"*";
            break;
        case 2:
            pattern = L"*" + literal;
            break;
        default:
            pattern = L"*" + literal + L"*";
            break;
    }
    std::wstring relation;
    switch (rng() % 3) {
        case 0:
            relation = L"[FILENAME] == \"" + pattern + L"\"";
            break;
        case 1:
            relation = L"[FILENAME] != \"" + pattern + L"\"";
            break;
        default:
            relation = L"[FILENAME] == {\"" + pattern + L"\"}";
            break;
    }
    return rng() % 4 == 0 ? relation + L" && [PATHID] == 1" : relation;
}

using CriteriaMaker = std::wstring (*)(std::mt19937&);

std::vector<uint8_t> storedBytes(const std::wstring& name) {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    toUtf8(bytes, name.c_str(), &count);
    bytes.resize(count);
    return bytes;
}

// The evaluator alone: wherever the stored bytes decide, they decide as the evaluation of the
// decoded name does; ASCII names and patterns are decided on the bytes.
void checkBytesDecideAsTheEvaluation(uint32_t seed, CriteriaMaker makeCriteria) {
    std::mt19937 rng(seed);
    const std::vector<std::wstring> names = randomNames(rng, 300);
    FieldList record;
    ASSERT_TRUE(addField(record, L"FILENAME", kFieldText));
    ASSERT_TRUE(addField(record, L"SIZE", kFieldInt64));
    ASSERT_TRUE(addField(record, L"PATHID", kFieldInt32));
    size_t decided = 0;
    size_t undecided = 0;
    for (int round = 0; round < 400; ++round) {
        const std::wstring criteria = makeCriteria(rng);
        for (const bool caseSensitive : {false, true}) {
            CriteriaEvaluator evaluator(criteria.c_str());
            evaluator.setFields(&record);
            ASSERT_GE(evaluator.evaluate(caseSensitive), 0) << shown(criteria);
            std::wstring column;
            ASSERT_TRUE(evaluator.storedTextColumn(column)) << shown(criteria);
            EXPECT_EQ(column, L"FILENAME");
            for (const std::wstring& name : names) {
                record.at(0)->setText(name.c_str());
                record.at(1)->setInt64(static_cast<int64_t>(name.size()));
                record.at(2)->setInt32(name.size() % 2);
                const bool accepted = evaluator.evaluate(caseSensitive) > 0;
                const std::vector<uint8_t> bytes = storedBytes(name);
                const int onBytes =
                    evaluator.acceptsStoredText(bytes.data(), bytes.size(), caseSensitive);
                if (onBytes < 0) {
                    ++undecided;
                    continue;
                }
                ++decided;
                if (onBytes == 1) {
                    EXPECT_TRUE(accepted) << shown(criteria) << " on " << shown(name);
                } else {
                    EXPECT_FALSE(accepted) << shown(criteria) << " on " << shown(name);
                }
            }
        }
    }
    // Both paths were taken, many times.
    EXPECT_GT(decided, 10000u);
    EXPECT_GT(undecided, 10000u);
}

TEST(StoredTextTest, BytesDecideAsTheEvaluationDoes) {
    checkBytesDecideAsTheEvaluation(20260415, randomCriteria);
}

TEST(StoredTextTest, BytesDecideAsTheEvaluationDoesForEachPatternShape) {
    checkBytesDecideAsTheEvaluation(1618, shapedCriteria);
}

// Written cases whose answer turns on a fold: the byte path must leave them to the general
// comparison, or decide them right.
TEST(StoredTextTest, FoldsOntoAsciiAreAnsweredRight) {
    static const wchar_t kPair[] = {wchar_t(0xD83D), wchar_t(0xDE00), 0};
    struct Case {
        const wchar_t* criteria;
        const wchar_t* name;
        bool caseSensitive;
        bool accepted;
    };
    const Case cases[] = {
        {L"[FILENAME] == \"\u212A\"", L"k", false, true},  // Kelvin sign in the literal
        {L"[FILENAME] == \"\u212A\"", L"K", false, true},
        {L"[FILENAME] == \"\u212A\"", L"k", true, false},
        {L"[FILENAME] == \"k\"", L"\u212A", false, true},          // Kelvin sign in the name
        {L"[FILENAME] == \"*.\u017Fo\"", L"lib.SO", false, true},  // long s in a pattern
        {L"[FILENAME] == \"*.so\"", L"lib.\u017Fo", false, true},
        {L"[FILENAME] == {\"*.\u017Fo\"}", L"lib.so", false, true},
        {L"[FILENAME] == {\"*.so\"}", L"LIB.SO", true, true},     // sets ignore case always
        {L"[FILENAME] == \"\u0130\"", L"i", false, false},        // dotted I is no i
        {L"[FILENAME] == \"\u2126\"", L"\u03C9", false, true},    // ohm sign and omega
        {L"[FILENAME] == \"\u212B?\"", L"\u00E5x", false, true},  // angstrom sign and a-ring
        {L"[FILENAME] == \"\u1E9E\"", L"\u00DF", false, true},    // capital and small sharp s
        {L"[FILENAME] != \"K*\"", L"\u212Aelvin", false, false},
        // The shapes compared directly, with a fold on either side.
        {L"[FILENAME] == {\"lib*\"}", L"L\u0130B", false, false},
        {L"[FILENAME] == {\"*k*\"}", L"x\u212Ay", false, true},
        {L"[FILENAME] == {\"*\u212A*\"}", L"xKy", true, true},
        {L"[FILENAME] == \"\u017F*\"", L"SO", false, true},
        {L"[FILENAME] == \"\u017F*\"", L"so", true, false},
        {L"[FILENAME] == {\"*\u00DF\"}", L"x\u1E9E", false, true},
        {L"[FILENAME] == \"*.so\"", L"lib.\u017FO", false, true},
        {L"[FILENAME] == \"*.so\"", L"lib.\u017FO", true, false},
        {L"[FILENAME] == {\"*\u2126\"}", L"x\u03A9", true, true},
        // "?" takes a surrogate pair whole where wide text is UTF-16, two units elsewhere
        {L"[FILENAME] == \"?\"", kPair, false, sizeof(wchar_t) == 2},
        {L"[FILENAME] == \"??\"", kPair, false, sizeof(wchar_t) != 2},
    };
    FieldList record;
    ASSERT_TRUE(addField(record, L"FILENAME", kFieldText));
    for (const Case& c : cases) {
        CriteriaEvaluator evaluator(c.criteria);
        evaluator.setFields(&record);
        record.at(0)->setText(c.name);
        EXPECT_EQ(evaluator.evaluate(c.caseSensitive) > 0, c.accepted)
            << shown(c.criteria) << " on " << shown(c.name);
        std::wstring column;
        ASSERT_TRUE(evaluator.storedTextColumn(column));
        const std::vector<uint8_t> bytes = storedBytes(c.name);
        const int onBytes =
            evaluator.acceptsStoredText(bytes.data(), bytes.size(), c.caseSensitive);
        if (onBytes >= 0) {
            EXPECT_EQ(onBytes == 1, c.accepted) << shown(c.criteria) << " on " << shown(c.name);
        }
    }
}

// Record sets deliver what the evaluation of every decoded record gives, walking the FILENAME
// index (equality names its key) and scanning a table without indexes.
void checkRecordSetsDeliverWhatTheEvaluationGives(uint32_t seed, CriteriaMaker makeCriteria) {
    std::mt19937 rng(seed);
    const std::vector<std::wstring> names = randomNames(rng, 150);
    std::vector<FileRow> rows;
    for (size_t i = 0; i < names.size(); ++i) {
        rows.push_back(FileRow{names[i].c_str(), L"", 0, static_cast<int64_t>(names[i].size()),
                               static_cast<uint32_t>(i % 2)});
    }
    SearchTable indexed(rows, true);
    SearchTable plain(rows, false);
    ASSERT_TRUE(indexed.created());
    ASSERT_TRUE(plain.created());
    size_t matched = 0;
    size_t throughIndex = 0;
    for (int round = 0; round < 300; ++round) {
        const std::wstring criteria = makeCriteria(rng);
        for (const bool caseSensitive : {false, true}) {
            const std::vector<uint32_t> expected = plain.scanned(criteria, caseSensitive);
            bool usedIndex = false;
            EXPECT_EQ(indexed.searched(criteria, caseSensitive, &usedIndex), expected)
                << shown(criteria) << (caseSensitive ? " with case" : "");
            EXPECT_EQ(plain.searched(criteria, caseSensitive), expected)
                << shown(criteria) << (caseSensitive ? " with case" : "");
            matched += expected.size();
            if (usedIndex) ++throughIndex;
        }
    }
    EXPECT_GT(matched, 1000u);
    EXPECT_GT(throughIndex, 50u);
}

TEST(StoredTextTest, RecordSetsDeliverWhatTheEvaluationGives) {
    checkRecordSetsDeliverWhatTheEvaluationGives(715, randomCriteria);
}

TEST(StoredTextTest, RecordSetsDeliverWhatTheEvaluationGivesForEachPatternShape) {
    checkRecordSetsDeliverWhatTheEvaluationGives(2718, shapedCriteria);
}

}  // namespace
