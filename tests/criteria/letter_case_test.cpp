// Names whose upper and lower cases do not lead back to each other, searched without case
// through the name index and by a scan of a real table: both must find the name that the query
// equals without case, whatever the locale of the process.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "search_table.h"

namespace {

using criteriatest::FileRow;
using criteriatest::SearchTable;
using criteriatest::shown;

const std::vector<FileRow>& rows() {
    // clang-format off
    static const std::vector<FileRow> table = {
        {L"\u212A.txt", L"", 0, 1, 1},          // Kelvin sign
        {L"k2.txt", L"", 0, 2, 1},
        {L"\u2126.dat", L"", 0, 3, 1},          // ohm sign
        {L"\u03F4eta", L"", 0, 4, 1},           // capital theta symbol
        {L"stra\u1E9Ee", L"", 0, 5, 1},         // capital sharp s
        {L"\u0130stanbul", L"", 0, 6, 1},       // capital I with dot
        {L"\u017Fetup", L"", 0, 7, 1},          // long s
        {L"\u00C9T\u00C9", L"", 0, 8, 1},
        {L"\u13A0\u13A1", L"", 0, 9, 1},        // Cherokee
        {L"\U00010400.txt", L"", 0, 10, 1},     // above U+FFFF: not folded on any system
    };
    // clang-format on
    return table;
}

struct CaseQuery {
    const wchar_t* literal;
    std::vector<std::wstring> expected;  // names found without case
};

const CaseQuery kQueries[] = {
    {L"k.TXT", {L"\u212A.txt"}},
    {L"K.txt", {L"\u212A.txt"}},
    {L"\u212A2.TXT", {L"k2.txt"}},
    {L"\u03C9.DAT", {L"\u2126.dat"}},
    {L"\u03A9.dat", {L"\u2126.dat"}},
    {L"\u03B8ETA", {L"\u03F4eta"}},
    {L"\u03D1eta", {L"\u03F4eta"}},
    {L"STRA\u00DFE", {L"stra\u1E9Ee"}},
    {L"SETUP", {L"\u017Fetup"}},
    {L"\u00E9t\u00E9", {L"\u00C9T\u00C9"}},
    {L"\uAB70\uAB71", {L"\u13A0\u13A1"}},
    {L"\u0130STANBUL", {L"\u0130stanbul"}},
    // letters of their own, not case variants
    {L"istanbul", {}},
    {L"\u0131stanbul", {}},
    {L"strasse", {}},
    {L"\U00010428.txt", {}},
};

class LetterCaseSearch : public ::testing::TestWithParam<const char*> {};

TEST_P(LetterCaseSearch, IndexAndScanFindTheNameInTheOtherCase) {
    const char* old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (setlocale(LC_CTYPE, GetParam()) == nullptr) GTEST_SKIP() << "no locale " << GetParam();
    SearchTable indexed(rows(), true);
    SearchTable plain(rows(), false);
    ASSERT_TRUE(indexed.created());
    ASSERT_TRUE(plain.created());
    for (const CaseQuery& q : kQueries) {
        const std::wstring criteria = std::wstring(L"[FILENAME] == \"") + q.literal + L"\"";
        bool usedIndex = false;
        const std::vector<uint32_t> searched = indexed.searched(criteria, false, &usedIndex);
        EXPECT_TRUE(usedIndex) << shown(criteria);
        EXPECT_EQ(indexed.names(searched), q.expected) << "index: " << shown(criteria);
        EXPECT_EQ(indexed.scanned(criteria, false), searched) << shown(criteria);
        EXPECT_EQ(plain.names(plain.searched(criteria, false)), q.expected)
            << "scan: " << shown(criteria);
        // With case, only the name itself.
        EXPECT_TRUE(indexed.searched(criteria, true).empty()) << shown(criteria);
    }
    setlocale(LC_CTYPE, saved.c_str());
}

TEST_P(LetterCaseSearch, SetsAndWildcardsFoldTheSameWay) {
    const char* old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (setlocale(LC_CTYPE, GetParam()) == nullptr) GTEST_SKIP() << "no locale " << GetParam();
    SearchTable table(rows(), true);
    ASSERT_TRUE(table.created());
    const struct {
        const wchar_t* criteria;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"[FILENAME] == {\"k.*\" \"*.DAT\"}", {L"\u212A.txt", L"\u2126.dat"}},
        {L"[FILENAME] == {\"\u03B8eta\" \"stra\u00DF*\"}", {L"\u03F4eta", L"stra\u1E9Ee"}},
        {L"[FILENAME] == \"\u212A*\"", {L"\u212A.txt", L"k2.txt"}},
        {L"[FILENAME] == \"?eta\"", {L"\u03F4eta"}},
        {L"[FILENAME] == {\"?.txt\"}", {L"\u212A.txt", L"\U00010400.txt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.names(table.searched(c.criteria, false)), c.expected) << shown(c.criteria);
    }
    setlocale(LC_CTYPE, saved.c_str());
}

INSTANTIATE_TEST_SUITE_P(Locales, LetterCaseSearch, ::testing::Values("C", "C.UTF-8"));

}  // namespace
