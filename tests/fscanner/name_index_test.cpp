// The criteria text the program makes of --name: a single name without wildcards becomes an
// equality that the files table answers through its FILENAME index, and it selects exactly the
// records that the name set of every other --name selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "hostquery.h"
#include "os.h"
#include "search_table.h"

namespace {

using criteriatest::FileRow;
using criteriatest::SearchTable;
using criteriatest::shown;

// Names that differ only in letter case, ASCII and beyond it, near misses of each, and names with
// the characters a Windows name cannot hold.
const std::vector<FileRow> kRows = {
    {L"libc.so.6", L"", 0x20, 10, 1},
    {L"LIBC.SO.6", L"", 0x20, 20, 2},
    {L"Libc.So.6", L"", 0x20, 30, 3},
    {L"libc.so.60", L"", 0x20, 40, 1},
    {L"libc.so", L"", 0x20, 50, 1},
    {L"xlibc.so.6", L"", 0x20, 60, 1},
    {L"\u00c9cole.txt", L"", 0x20, 1, 4},                        // Écolé with a capital
    {L"\u00e9cole.txt", L"", 0x20, 2, 4},                        // école
    {L"e\u0301cole.txt", L"", 0x20, 3, 4},                       // decomposed: another name
    {L"\u03a3\u039f\u03a6\u0399\u0391", L"", 0x20, 4, 5},        // ΣΟΦΙΑ
    {L"\u03c3\u03bf\u03c6\u03b9\u03b1", L"", 0x20, 5, 5},        // σοφια
    {L"\u03c2\u03bf\u03c6\u03b9\u03b1", L"", 0x20, 6, 5},        // final sigma: folds to σ
    {L"\u041c\u041e\u0421\u041a\u0412\u0410", L"", 0x20, 7, 6},  // МОСКВА
    {L"\u043c\u043e\u0441\u043a\u0432\u0430", L"", 0x20, 8, 6},  // москва
    {L"\u212a.bin", L"", 0x20, 9, 7},                            // KELVIN SIGN folds to k
    {L"k.bin", L"", 0x20, 10, 7},
    {L"K.BIN", L"", 0x20, 11, 7},
    {L"stra\u00dfe", L"", 0x20, 12, 8},  // ß has no simple fold to ss
    {L"strasse", L"", 0x20, 13, 8},
    {L"\u6f22\u5b57.txt", L"", 0x20, 14, 9},
    {L"\U0001F600.txt", L"", 0x20, 15, 9},
    {L"a b.txt", L"", 0x20, 16, 9},
    {L"{braced}", L"", 0x20, 17, 9},
};

std::wstring composed(const std::string& criteria, const std::vector<std::string>& names,
                      bool caseSensitive) {
    std::wstring out;
    std::string error;
    EXPECT_TRUE(composeCriteria(criteria, names, caseSensitive, &out, &error)) << error;
    return out;
}

// The program reads its arguments in the locale, UTF-8 when the environment names none.
class NameIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::setlocale(LC_CTYPE, nullptr);
        previous_ = previous != nullptr ? previous : "C";
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    void TearDown() override { std::setlocale(LC_CTYPE, previous_.c_str()); }

  private:
    std::string previous_;
};

// What --name selected before single names were told apart: the names as one set.
std::wstring nameSet(const std::string& criteria, const std::string& name) {
    return composed(criteria, {name, name}, false);
}

TEST_F(NameIndex, ASingleNameWithoutWildcardsIsLookedUpInTheIndex) {
    SearchTable table(kRows);
    ASSERT_TRUE(table.created());
    struct Case {
        std::string criteria;
        std::string name;  // UTF-8
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"", "libc.so.6", {L"libc.so.6", L"LIBC.SO.6", L"Libc.So.6"}},
        {"", "LIBC.so.6", {L"libc.so.6", L"LIBC.SO.6", L"Libc.So.6"}},
        {"", "libc.so", {L"libc.so"}},
        {"", "\u00c9COLE.TXT", {L"\u00c9cole.txt", L"\u00e9cole.txt"}},
        {"", "e\u0301cole.txt", {L"e\u0301cole.txt"}},
        {"",
         "\u03c3\u03bf\u03c6\u03b9\u03b1",
         {L"\u03a3\u039f\u03a6\u0399\u0391", L"\u03c3\u03bf\u03c6\u03b9\u03b1",
          L"\u03c2\u03bf\u03c6\u03b9\u03b1"}},
        {"",
         "\u041c\u043e\u0441\u043a\u0432\u0430",
         {L"\u041c\u041e\u0421\u041a\u0412\u0410", L"\u043c\u043e\u0441\u043a\u0432\u0430"}},
        {"", "k.bin", {L"\u212a.bin", L"k.bin", L"K.BIN"}},
        {"", "STRASSE", {L"strasse"}},
        {"", "\u6f22\u5b57.txt", {L"\u6f22\u5b57.txt"}},
        {"", "\U0001F600.TXT", {L"\U0001F600.txt"}},
        {"", "a b.txt", {L"a b.txt"}},
        {"", "{braced", {}},
        {"", "nothing", {}},
        // With criteria of their own the name is the key unless they name one first.
        {"[SIZE] > 15", "libc.so.6", {L"LIBC.SO.6", L"Libc.So.6"}},
        {"[PATHID] == 1 || [PATHID] == 3", "libc.so.6", {L"libc.so.6", L"Libc.So.6"}},
        {"[ATTR] != 0", "K.bin", {L"\u212a.bin", L"k.bin", L"K.BIN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("-c '" + c.criteria + "' --name " + c.name);
        const std::wstring criteria = composed(c.criteria, {c.name}, false);
        SCOPED_TRACE(shown(criteria));
        EXPECT_EQ(criteria.find(L"== {"), std::wstring::npos);

        bool usedIndex = false;
        const std::vector<uint32_t> found = table.searched(criteria, false, &usedIndex);
        EXPECT_TRUE(usedIndex);
        // The same records as the set, both through the record set and by evaluating each
        // record, and the ones expected.
        const std::wstring set = nameSet(c.criteria, c.name);
        EXPECT_EQ(found, table.searched(set, false));
        EXPECT_EQ(found, table.scanned(set, false));
        std::vector<std::wstring> names = table.names(found);
        std::vector<std::wstring> expected = c.expected;
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

TEST_F(NameIndex, PatternsSeveralNamesAndLetterCaseKeepTheNameSet) {
    SearchTable table(kRows);
    ASSERT_TRUE(table.created());
    struct Case {
        std::vector<std::string> names;
        bool caseSensitive;
        size_t expected;  // records found
    };
    const Case cases[] = {
        {{"libc.so*"}, false, 5},
        {{"libc.so.?"}, false, 3},
        {{"*"}, false, kRows.size()},
        {{"libc.so.6", "k.bin"}, false, 6},
        // A set ignores letter case even in a query with it, and so must a single name.
        {{"libc.so.6"}, true, 3},
        {{"K.BIN"}, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front() + (c.names.size() > 1 ? " and more" : "") +
                     (c.caseSensitive ? " with letter case" : ""));
        const std::wstring criteria = composed("", c.names, c.caseSensitive);
        EXPECT_EQ(criteria.rfind(L"[FILENAME] == {", 0), 0u) << shown(criteria);
        bool usedIndex = true;
        const std::vector<uint32_t> found = table.searched(criteria, c.caseSensitive, &usedIndex);
        EXPECT_FALSE(usedIndex);
        EXPECT_EQ(found.size(), c.expected);
    }
}

#if !defined(_WIN32)
// Where native names may hold the characters a Windows name cannot, a name with them, or with
// an escaped wildcard, names their private forms and still is a single name.
TEST_F(NameIndex, ReservedCharactersAndEscapedWildcardsStayOneName) {
    const std::wstring colon = os::nameFromNative("co:lon");
    const std::wstring question = os::nameFromNative("q?x");
    const std::wstring star = os::nameFromNative("st*r");
    SearchTable table({{colon.c_str(), L"", 0x20, 1, 1},
                       {L"colon", L"", 0x20, 2, 1},
                       {question.c_str(), L"", 0x20, 3, 1},
                       {L"qax", L"", 0x20, 4, 1},
                       {star.c_str(), L"", 0x20, 5, 1},
                       {L"star", L"", 0x20, 6, 1}});
    ASSERT_TRUE(table.created());
    struct Case {
        std::string name;
        std::wstring expected;
    };
    const Case cases[] = {{"CO:LON", colon}, {"q\\?x", question}, {"st\\*r", star}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring criteria = composed("", {c.name}, false);
        bool usedIndex = false;
        const std::vector<uint32_t> found = table.searched(criteria, false, &usedIndex);
        EXPECT_TRUE(usedIndex) << shown(criteria);
        EXPECT_EQ(found, table.scanned(nameSet("", c.name), false));
        EXPECT_EQ(table.names(found), std::vector<std::wstring>{c.expected});
    }
}
#endif

}  // namespace
