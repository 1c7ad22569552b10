// A search through an index must deliver exactly the records a full scan delivers: criteria
// name an index key only when every matching record holds that key. Checked on a real table
// indexed on every column, with written cases and with many generated expressions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search_table.h"

namespace {

using criteriatest::FileRow;
using criteriatest::SearchTable;
using criteriatest::shown;

const std::vector<FileRow>& rows() {
    static const std::vector<FileRow> table = {
        {L"a.txt", L"A.TXT", 32, 5, 1},
        {L"A.TXT", L"", 0, 4294967301LL, 2},  // 2^32 + 5: the low 32 bits are 5
        {L"xa.txt", L"XA~1.TXT", 16, 0, 1},
        {L"a.txt!", L"a?c", 7, -1, 3},  // a short name that reads as a pattern on the right
        {L"", L"*", 1, 7, 0},
        {L"abc", L"ABC", 2, 5, 2},
        {L"a.txt*", L"abc", 5, 16, 4294967295u},
        {L"setup.exe", L"SETUP~1.EXE", 32, 4294967295LL, 1},
    };
    return table;
}

class IndexedSearch : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(table_.created()); }
    SearchTable table_{rows()};
};

// Written cases: what each gives, and that the index walk and the scan agree on it.
struct SearchCase {
    const wchar_t* criteria;
    std::vector<std::wstring> names;  // FILENAME of the matches, in record order
};

TEST_F(IndexedSearch, KeysHoldForEveryMatch) {
    const SearchCase cases[] = {
        // a concatenation is no plain column: its value is not the column's
        {L"[FILENAME] + \"!\" == \"a.txt!\"", {L"a.txt", L"A.TXT"}},
        {L"\"x\" + [FILENAME] == \"xa.txt\"", {L"a.txt", L"A.TXT"}},
        {L"\"*\" == [FILENAME] + \"*\"", {L""}},
        // a comparison nested in another expression names no key for the whole
        {L"([FILENAME] == \"a.txt\") == 0",
         {L"xa.txt", L"a.txt!", L"", L"abc", L"a.txt*", L"setup.exe"}},
        {L"([SIZE] & 7) - ([FILENAME] == \"a.txt\")",
         {L"a.txt", L"A.TXT", L"a.txt!", L"", L"abc", L"setup.exe"}},
        {L"!([FILENAME] == \"a.txt\") && [PATHID] == 1", {L"xa.txt", L"setup.exe"}},
        {L"([PATHID] == 1) + 1 == 1", {L"A.TXT", L"a.txt!", L"", L"abc", L"a.txt*"}},
        // a column on the right of == is the pattern when its value holds * or ?
        {L"\"abc\" == [SHORTFILENAME]", {L"a.txt!", L"", L"abc", L"a.txt*"}},
        {L"\"a.txt!\" == [FILENAME]", {L"a.txt!", L"a.txt*"}},
        // keys that hold: a column against a literal, alone or in a chain of &&
        {L"[FILENAME] == \"a.txt\"", {L"a.txt", L"A.TXT"}},
        {L"[PATHID] == 1 && [SIZE] == 5", {L"a.txt"}},
        {L"([SIZE] == 5 && ([ATTR] == 2 || [ATTR] == 32)) && [PATHID] < 3", {L"a.txt", L"abc"}},
        {L"[SIZE] == 4294967301", {L"A.TXT"}},
        {L"[SIZE] == -1", {L"a.txt!"}},
        {L"5 == [SIZE]", {L"a.txt", L"abc"}},
        {L"[PATHID] == 4294967295", {L"a.txt*"}},
        {L"[PATHID] == -1", {}},  // a 32-bit column reads unsigned
        {L"[SIZE] == 4294967295", {L"setup.exe"}},
        {L"[FILENAME] == \"\"", {L""}},
        {L"[FILENAME] == \"a\" + \".txt\"", {L"a.txt", L"A.TXT"}},
        {L"[SIZE] == 2 + 3", {L"a.txt", L"abc"}},
        // a number against a text does not compile: no key, and nothing matches
        {L"[SIZE] == \"5\"", {}},
        {L"[FILENAME] == 5", {}},
        // or-expressions scan
        {L"[PATHID] == 1 || [SIZE] == 5", {L"a.txt", L"xa.txt", L"abc", L"setup.exe"}},
        {L"[FILENAME] == \"a.txt*\"", {L"a.txt", L"A.TXT", L"a.txt!", L"a.txt*"}},
    };
    for (const SearchCase& c : cases) {
        const std::vector<uint32_t> scanned = table_.scanned(c.criteria, false);
        EXPECT_EQ(table_.names(scanned), c.names) << shown(c.criteria);
        EXPECT_EQ(table_.searched(c.criteria, false), scanned) << shown(c.criteria);
    }
}

TEST_F(IndexedSearch, PlainKeysStillUseTheIndex) {
    // The lookups the cache depends on keep walking one bucket instead of scanning.
    for (const wchar_t* criteria :
         {L"[FILENAME] == \"a.txt\"", L"[PATHID] == 1 && [SIZE] == 5", L"5 == [SIZE]",
          L"([PATHID] == 2 || [PATHID] == 3) && [ATTR] == 7", L"[SIZE] == 2 * 3 - 1",
          L"!([ATTR] == 1) && [SHORTFILENAME] == \"abc\""}) {
        bool usedIndex = false;
        table_.searched(criteria, false, &usedIndex);
        EXPECT_TRUE(usedIndex) << shown(criteria);
    }
    for (const wchar_t* criteria :
         {L"[PATHID] == 1 || [SIZE] == 5", L"([FILENAME] == \"a.txt\") == 0",
          L"\"abc\" == [FILENAME]", L"[FILENAME] == \"a*\"", L"[FILENAME] == {\"a.txt\"}",
          L"[SIZE] == [PATHID]", L"[PATHID] == (\"a\" == \"A\")"}) {
        bool usedIndex = true;
        table_.searched(criteria, false, &usedIndex);
        EXPECT_FALSE(usedIndex) << shown(criteria);
    }
}

// Generated expressions: typed, so that most of them compile, and built from the values the
// table holds, so that equalities hit.
class ExpressionMaker {
  public:
    explicit ExpressionMaker(uint32_t seed) : random_(seed) {}

    std::wstring numeric(int depth) {
        const int choice = pick(depth <= 0 ? 3 : 14);
        switch (choice) {
            case 0:
                return numberLiteral();
            case 1:
                return numberColumn();
            case 2:
                return keyShape();
            case 3:
                return numeric(depth - 1) + binaryOperator() + numeric(depth - 1);
            case 4:
                return numeric(depth - 1) + L" && " + numeric(depth - 1);
            case 5:
                return numeric(depth - 1) + L" || " + numeric(depth - 1);
            case 6:
                return L"!" + parenthesised(numeric(depth - 1));
            case 7:
                return L"-" + parenthesised(numeric(depth - 1));
            case 8:
                return parenthesised(numeric(depth - 1));
            case 9:
                return text(depth - 1) + relationalOperator() + text(depth - 1);
            case 10:
                return numeric(depth - 1) + relationalOperator() + numeric(depth - 1);
            case 11:
                return keyShape() + L" && " + numeric(depth - 1);
            case 12:
                return parenthesised(numeric(depth - 1)) + L" && " + keyShape();
            default:
                return parenthesised(keyShape()) + relationalOperator() + numeric(depth - 1);
        }
    }

  private:
    int pick(int count) { return static_cast<int>(random_() % static_cast<uint32_t>(count)); }
    template <size_t N>
    const wchar_t* oneOf(const wchar_t* const (&choices)[N]) {
        return choices[pick(static_cast<int>(N))];
    }
    static std::wstring parenthesised(const std::wstring& inner) { return L"(" + inner + L")"; }

    std::wstring numberLiteral() {
        static const wchar_t* const numbers[] = {L"0",          L"1",  L"2",    L"5",
                                                 L"7",          L"16", L"32",   L"4294967301",
                                                 L"4294967295", L"-1", L"2 + 3"};
        return oneOf(numbers);
    }
    std::wstring numberColumn() {
        static const wchar_t* const columns[] = {L"[ATTR]", L"[SIZE]", L"[PATHID]"};
        return oneOf(columns);
    }
    std::wstring textLiteral() {
        static const wchar_t* const texts[] = {L"\"a.txt\"",
                                               L"\"A.TXT\"",
                                               L"\"xa.txt\"",
                                               L"\"a.txt!\"",
                                               L"\"\"",
                                               L"\"abc\"",
                                               L"\"ABC\"",
                                               L"\"x\"",
                                               L"\"!\"",
                                               L"\"*\"",
                                               L"\"a?c\"",
                                               L"\"*.txt\"",
                                               L"\"a.txt*\"",
                                               L"{\"*.txt\" \"abc\"}",
                                               L"\"a\" + \".txt\""};
        return oneOf(texts);
    }
    std::wstring textColumn() { return pick(2) ? L"[FILENAME]" : L"[SHORTFILENAME]"; }
    std::wstring text(int depth) {
        switch (pick(depth <= 0 ? 2 : 4)) {
            case 0:
                return textLiteral();
            case 1:
                return textColumn();
            case 2:
                return text(depth - 1) + L" + " + text(depth - 1);
            default:
                return parenthesised(text(depth - 1));
        }
    }
    // A column against a value: the form that names a key, on either side.
    std::wstring keyShape() {
        if (pick(2)) {
            return pick(2) ? numberColumn() + L" == " + numberLiteral()
                           : numberLiteral() + L" == " + numberColumn();
        }
        return pick(3) ? textColumn() + L" == " + textLiteral()
                       : textLiteral() + L" == " + textColumn();
    }
    std::wstring binaryOperator() {
        static const wchar_t* const operators[] = {L" + ", L" - ", L" & ", L" | ", L" * "};
        return oneOf(operators);
    }
    std::wstring relationalOperator() {
        static const wchar_t* const operators[] = {L" == ", L" == ", L" != ", L" < ", L" >= "};
        return oneOf(operators);
    }

    std::mt19937 random_;
};

TEST_F(IndexedSearch, GeneratedExpressionsGiveTheScansAnswer) {
    ExpressionMaker maker(20261225u);
    int indexed = 0;
    int matched = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::wstring criteria = maker.numeric(3);
        for (bool caseSensitive : {false, true}) {
            bool usedIndex = false;
            const std::vector<uint32_t> searched =
                table_.searched(criteria, caseSensitive, &usedIndex);
            const std::vector<uint32_t> scanned = table_.scanned(criteria, caseSensitive);
            ASSERT_EQ(searched, scanned) << shown(criteria) << " case " << caseSensitive;
            if (usedIndex) ++indexed;
            if (!scanned.empty()) ++matched;
        }
    }
    // The comparison means something only if many searches walked an index and found records.
    EXPECT_GT(indexed, 1000);
    EXPECT_GT(matched, 1000);
}

}  // namespace
