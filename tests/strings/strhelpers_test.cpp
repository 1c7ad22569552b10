// Wide-text helpers: case, comparisons, the two wildcard matchers, edits and numbers.
#include "base/strhelpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/casefold.h"
#include "base/wildcard.h"

namespace {

// Switches LC_CTYPE to a Unicode locale for one test so that towlower maps more than ASCII.
class UnicodeLocale {
  public:
    UnicodeLocale() {
        const char* old = setlocale(LC_CTYPE, nullptr);
        saved_ = old ? old : "C";
        active_ = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    ~UnicodeLocale() { setlocale(LC_CTYPE, saved_.c_str()); }
    bool active() const { return active_; }

  private:
    std::string saved_;
    bool active_ = false;
};

// ---- wildcardMatch ----

struct MatchCase {
    const wchar_t* pattern;
    const wchar_t* text;
    bool caseSensitive;
    bool expected;
};

class WildcardMatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardMatchTable, Matches) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(wildcardMatch(c.pattern, c.text, c.caseSensitive), c.expected)
        << "pattern [" << testing::PrintToString(std::wstring(c.pattern)) << "] text ["
        << testing::PrintToString(std::wstring(c.text)) << "] case " << c.caseSensitive;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatchTable,
    ::testing::Values(
        // file-name patterns without case
        MatchCase{L"*.EXE", L"setup.exe", false, true},
        MatchCase{L"*.EXE", L"SETUP.EXE", false, true},
        MatchCase{L"*.EXE", L"setup.exe1", false, false},
        MatchCase{L"*.COM", L"a.com", false, true}, MatchCase{L"a?c", L"abc", false, true},
        MatchCase{L"a?c", L"ac", false, false}, MatchCase{L"*", L"", false, true},
        MatchCase{L"*", L"anything at all", false, true},
        // with case
        MatchCase{L"*.EXE", L"setup.exe", true, false},
        MatchCase{L"*.EXE", L"setup.EXE", true, true}, MatchCase{L"ABC", L"abc", true, false},
        MatchCase{L"ABC", L"abc", false, true},
        // empty pattern / empty text
        MatchCase{L"", L"", false, true}, MatchCase{L"", L"a", false, false},
        MatchCase{L"a", L"", false, false}, MatchCase{L"?", L"", false, false},
        MatchCase{L"**", L"", false, true}, MatchCase{L"*?", L"", false, false},
        // multiple stars and backtracking past a partial match
        MatchCase{L"a**b", L"ab", false, true}, MatchCase{L"a*b*c", L"aXbYbZc", false, true},
        MatchCase{L"a*b*c", L"aXbYbZ", false, false}, MatchCase{L"*ab", L"aab", false, true},
        MatchCase{L"*aab", L"aaab", false, true}, MatchCase{L"*a*a*a", L"aa", false, false},
        MatchCase{L"*?*?*", L"x", false, false}, MatchCase{L"*?*?*", L"xy", false, true},
        MatchCase{L"*.so.*", L"libc.so.6", false, true},
        MatchCase{L"*.so.*", L"libc.so", false, false},
        MatchCase{L"setup*", L"Setup64.msi", false, true},
        MatchCase{L"setup*", L"xsetup", false, false},
        // backslashes are ordinary units for the name matcher
        MatchCase{L"a\\", L"a\\", false, true}, MatchCase{L"a\\*", L"a\\b\\c", false, true},
        MatchCase{L"*\\", L"dir\\", false, true}, MatchCase{L"*\\", L"dir", false, false},
        // wildcard characters in the text are literal
        MatchCase{L"a*", L"a*", false, true}, MatchCase{L"?", L"*", false, true},
        MatchCase{L"a", L"*", false, false},
        // "?" takes one character, also one above U+FFFF (two units where wchar_t is UTF-16)
        MatchCase{L"?.dat", L"\U0001F600.dat", false, true},
        MatchCase{L"??.dat", L"\U0001F600.dat", false, false},
        MatchCase{L"????.txt", L"f0\U0001F600.txt", false, false},
        MatchCase{L"???.txt", L"f0\U0001F600.txt", true, true},
        MatchCase{L"*?", L"\U0001F600", false, true},
        MatchCase{L"*??", L"\U0001F600", false, false},
        MatchCase{L"a*?b", L"a\U0001F600\U0001F601b", false, true},
        MatchCase{L"*\U0001F600?", L"x\U0001F600\U0001F600\U0001F600", false, true},
        MatchCase{L"\U0001F600*", L"\U0001F600\U0001F601", true, true},
        // case-blind means one fixed form for each group of letters, in every locale
        MatchCase{L"k*", L"\u212A.txt", false, true}, MatchCase{L"\u212A*", L"K.TXT", false, true},
        MatchCase{L"\u03C9", L"\u2126", false, true},
        MatchCase{L"\u03D1?", L"\u03F4x", false, true},
        MatchCase{L"\u00DF", L"\u1E9E", false, true}, MatchCase{L"s*", L"\u017Fetup", false, true},
        MatchCase{L"i*", L"\u0130stanbul", false, false},
        MatchCase{L"k*", L"\u212A.txt", true, false}));

// A plain exhaustive matcher: the meaning of "*" and "?" without any cleverness.
bool referenceMatch(const wchar_t* p, const wchar_t* s, bool caseSensitive) {
    if (*p == L'\0') return *s == L'\0';
    if (*p == L'*') {
        for (const wchar_t* t = s;; ++t) {
            if (referenceMatch(p + 1, t, caseSensitive)) return true;
            if (*t == L'\0') return false;
        }
    }
    if (*s == L'\0') return false;
    const bool same = caseSensitive ? *p == *s : lowerUnit(*p) == lowerUnit(*s);
    return (*p == L'?' || same) && referenceMatch(p + 1, s + 1, caseSensitive);
}

TEST(WildcardMatch, AgreesWithExhaustiveSearchOnGeneratedPairs) {
    std::mt19937 rng(20240611);
    const wchar_t patternAlphabet[] = L"abAB*?\\.";
    const wchar_t textAlphabet[] = L"abAB\\.";
    int matched = 0;
    for (int i = 0; i < 200000; ++i) {
        std::wstring pattern, text;
        const int pl = static_cast<int>(rng() % 8);
        const int tl = static_cast<int>(rng() % 10);
        for (int k = 0; k < pl; ++k) pattern += patternAlphabet[rng() % 8];
        for (int k = 0; k < tl; ++k) text += textAlphabet[rng() % 6];
        const bool caseSensitive = (rng() & 1) != 0;
        const bool expected = referenceMatch(pattern.c_str(), text.c_str(), caseSensitive);
        matched += expected;
        ASSERT_EQ(wildcardMatch(pattern.c_str(), text.c_str(), caseSensitive), expected)
            << "pattern [" << testing::PrintToString(pattern) << "] text ["
            << testing::PrintToString(text) << "] case " << caseSensitive;
    }
    // Both outcomes must be well represented, or the comparison proves little.
    EXPECT_GT(matched, 10000);
    EXPECT_LT(matched, 190000);
}

TEST(PathPatternMatch, QuestionMarkTakesOneCharacter) {
    EXPECT_TRUE(pathPatternMatch(L"C:\\?\\x", L"C:\\\U0001F600\\x", false, false));
    EXPECT_FALSE(pathPatternMatch(L"C:\\??\\x", L"C:\\\U0001F600\\x", false, false));
    EXPECT_TRUE(pathPatternMatch(L"C:\\*\\?", L"C:\\d\\\U0001F600", false, false));
    EXPECT_TRUE(pathPatternMatch(L"C:\\?", L"C:\\\U0001F600\\sub", true, false));
}

// ---- pathPatternMatch ----

struct PathCase {
    const wchar_t* pattern;
    const wchar_t* path;
    bool prefix;
    bool caseSensitive;
    bool expected;
};

class PathPatternTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathPatternTable, Matches) {
    const PathCase& c = GetParam();
    EXPECT_EQ(pathPatternMatch(c.pattern, c.path, c.prefix, c.caseSensitive), c.expected)
        << "pattern [" << testing::PrintToString(std::wstring(c.pattern)) << "] path ["
        << testing::PrintToString(std::wstring(c.path)) << "] prefix " << c.prefix << " case "
        << c.caseSensitive;
}

INSTANTIATE_TEST_SUITE_P(
    Prefix, PathPatternTable,
    ::testing::Values(PathCase{L"C:\\Windows", L"C:\\Windows\\System32", true, false, true},
                      PathCase{L"C:\\Windows", L"C:\\Windows", true, false, true},
                      PathCase{L"C:\\Windows", L"C:\\WindowsOld", true, false, false},
                      PathCase{L"C:\\Win*", L"C:\\WindowsOld\\x", true, false, true},
                      PathCase{L"C:\\Windows\\", L"C:\\Windows\\System32", true, false, true},
                      PathCase{L"C:\\Windows\\", L"C:\\Windows", true, false, true},
                      PathCase{L"C:\\Windows", L"C:\\Windows\\", true, false, true},
                      PathCase{L"C:\\Windows", L"C:\\Window", true, false, false},
                      PathCase{L"c:\\windows", L"C:\\WINDOWS\\x", true, false, true},
                      PathCase{L"c:\\windows", L"C:\\WINDOWS\\x", true, true, false},
                      PathCase{L"?:\\Windows", L"D:\\Windows\\x", true, false, true},
                      // after a star the pattern must still end at a directory boundary
                      PathCase{L"C:\\W*s", L"C:\\Windows\\x", true, false, true},
                      PathCase{L"C:\\W*s", L"C:\\Windowsx\\y", true, false, false},
                      PathCase{L"C:\\*\\Sys", L"C:\\Windows\\Sys\\drivers", true, false, true},
                      PathCase{L"C:\\*\\Sys", L"C:\\Windows\\System32", true, false, false},
                      // an empty pattern covers no directory
                      PathCase{L"", L"\\x", true, false, false},
                      PathCase{L"", L"", true, false, true}));

INSTANTIATE_TEST_SUITE_P(
    Exact, PathPatternTable,
    ::testing::Values(
        PathCase{L"C:\\Windows", L"C:\\Windows\\System32", false, false, false},
        PathCase{L"C:\\Windows\\", L"C:\\Windows", false, false, true},
        PathCase{L"C:\\Windows\\*", L"C:\\Windows", false, false, true},
        PathCase{L"C:\\Windows\\*", L"C:\\Windows\\System32", false, false, true},
        PathCase{L"C:\\Windows\\", L"C:\\Windows\\", false, false, true},
        PathCase{L"C:\\Windows*", L"C:\\Windows", false, false, true},
        PathCase{L"C:\\Windows", L"C:\\Windows", false, true, true},
        PathCase{L"C:\\windows", L"C:\\Windows", false, true, false},
        PathCase{L"C:\\*\\System32", L"C:\\Windows\\System32", false, false, true},
        PathCase{L"C:\\*\\System32", L"C:\\Windows\\System", false, false, false},
        // a star phase accepts a single trailing backslash on the path, nothing after it
        PathCase{L"C:\\W*s", L"C:\\Windows\\", false, false, true},
        PathCase{L"C:\\W*s", L"C:\\Windows\\x", false, false, false},
        // the directory forms only take a backslash, or a backslash and one star
        PathCase{L"C:\\Windows\\x", L"C:\\Windows", false, false, false},
        PathCase{L"C:\\Windows\\*x", L"C:\\Windows", false, false, false},
        PathCase{L"C:\\Win*\\", L"C:\\Win", false, false, false},
        PathCase{L"", L"", false, false, true}, PathCase{L"", L"C:", false, false, false},
        PathCase{L"*", L"", false, false, true}, PathCase{L"**", L"C:\\a\\b", false, false, true}));

// ---- comparisons ----

TEST(CompareNoCase, ReturnsTheDifferenceAtTheFirstMismatch) {
    EXPECT_LT(compareNoCase(L"abc", L"ABD"), 0);
    EXPECT_EQ(compareNoCase(L"abc", L"ABC"), 0);
    EXPECT_LT(compareNoCase(L"ab", L"abc"), 0);
    EXPECT_GT(compareNoCase(L"abc", L"ab"), 0);
    EXPECT_EQ(compareNoCase(L"abd", L"ABC"), 1);
    // a text that ended compares by raw units: "ab" vs "abc" gives 0 - 'c'
    EXPECT_EQ(compareNoCase(L"ab", L"abc"), -static_cast<int>(L'c'));
    // the lower-cased units are compared: 'Z' (0x5A) lowers to 'z' (0x7A), above '_' (0x5F)
    EXPECT_GT(compareNoCase(L"Z", L"_"), 0);
    const wchar_t* same = L"x";
    EXPECT_EQ(compareNoCase(same, same), 0);
}

TEST(CompareNoCaseN, StopsAfterNUnits) {
    EXPECT_EQ(compareNoCaseN(L"abcX", L"ABCy", 3), 0);
    EXPECT_LT(compareNoCaseN(L"abcX", L"ABCy", 4), 0);
    EXPECT_EQ(compareNoCaseN(L"ab", L"AB", 10), 0);  // ended together before n
    EXPECT_LT(compareNoCaseN(L"ab", L"ABc", 10), 0);
    EXPECT_EQ(compareNoCaseN(L"a", L"b", 0), 0);
}

TEST(CompareN, ChoosesCase) {
    EXPECT_NE(compareN(L"abc", L"ABC", 3, true), 0);
    EXPECT_EQ(compareN(L"abc", L"ABC", 3, false), 0);
    EXPECT_EQ(compareN(L"abcd", L"abce", 3, true), 0);
}

TEST(CompareText, CaseSensitiveGivesMinusOneZeroOne) {
    EXPECT_EQ(compareText(L"abc", L"abd", true), -1);
    EXPECT_EQ(compareText(L"abd", L"abc", true), 1);
    EXPECT_EQ(compareText(L"abc", L"abc", true), 0);
    EXPECT_EQ(compareText(L"ab", L"abc", true), -1);
    EXPECT_EQ(compareText(L"B", L"a", true), -1);  // unit order, 'B' < 'a'
    EXPECT_GT(compareText(L"B", L"a", false), 0);  // without case, 'b' > 'a'
    EXPECT_EQ(compareText(L"ABC", L"abc", false), 0);
}

// The case-blind form and the key form of letters whose lower and upper cases do not lead back
// to each other: every member of a group must give the same forms.
TEST(LetterCase, EachGroupOfLettersHasOneFormInEveryLocale) {
    struct Group {
        std::wstring members;
        wchar_t folded;
        wchar_t key;
    };
    const Group groups[] = {
        {L"Kk\u212A", L'k', L'K'},                            // Kelvin sign
        {L"\u03A9\u03C9\u2126", L'\u03C9', L'\u03A9'},        // omega, ohm sign
        {L"\u0398\u03B8\u03D1\u03F4", L'\u03B8', L'\u0398'},  // theta and its symbols
        {L"\u00DF\u1E9E", L'\u00DF', L'\u00DF'},        // sharp s has no one-letter upper case
        {L"Ss\u017F", L's', L'S'},                      // long s
        {L"\u03A3\u03C3\u03C2", L'\u03C3', L'\u03A3'},  // final sigma
        {L"\u01C4\u01C5\u01C6", L'\u01C6', L'\u01C4'},  // the DZ digraphs, title case between
        {L"\u00C9\u00E9", L'\u00E9', L'\u00C9'},
        {L"\u0130", L'\u0130', L'\u0130'},        // capital I with dot: a letter of its own
        {L"\u0131", L'\u0131', L'I'},             // dotless i: its own letter, in the bucket of I
        {L"\u13A0\uAB70", L'\u13A0', L'\u13A0'},  // Cherokee folds to the capitals
    };
    for (const char* locale : {"C", "C.UTF-8", "tr_TR.UTF-8"}) {
        const char* old = setlocale(LC_CTYPE, nullptr);
        const std::string saved = old ? old : "C";
        if (setlocale(LC_CTYPE, locale) == nullptr) continue;
        for (const Group& group : groups) {
            for (wchar_t member : group.members) {
                const unsigned code = static_cast<unsigned>(member);
                EXPECT_EQ(lowerUnit(member), group.folded) << locale << " " << std::hex << code;
                EXPECT_EQ(upperUnit(member), group.key) << locale << " " << std::hex << code;
            }
            for (wchar_t a : group.members) {
                for (wchar_t b : group.members) {
                    const wchar_t x[] = {a, L'\0'};
                    const wchar_t y[] = {b, L'\0'};
                    EXPECT_EQ(compareNoCase(x, y), 0)
                        << locale << " " << std::hex << static_cast<unsigned>(a) << " "
                        << static_cast<unsigned>(b);
                }
            }
        }
        // ASCII as it always was: the Turkic locales must not move i and I either.
        EXPECT_EQ(upperUnit(L'i'), L'I');
        EXPECT_EQ(lowerUnit(L'I'), L'i');
        setlocale(LC_CTYPE, saved.c_str());
    }
    EXPECT_NE(compareNoCase(L"\u0130", L"i"), 0);
    EXPECT_NE(compareNoCase(L"\u0131", L"I"), 0);
}

TEST(CompareText, OrderIsUtf16OrderOnEverySystem) {
    // U+FF01 is one unit above the surrogates that U+1F600 takes in UTF-16, so it sorts after it.
    for (bool caseSensitive : {true, false}) {
        EXPECT_GT(compareText(L"\uFF01", L"\U0001F600", caseSensitive), 0);
        EXPECT_LT(compareText(L"\U0001F600", L"\uFF01", caseSensitive), 0);
        EXPECT_LT(compareText(L"\uD7FF", L"\U0001F600", caseSensitive), 0);
        EXPECT_LT(compareText(L"\U0001F600", L"\U0001F601", caseSensitive), 0);
        EXPECT_LT(compareText(L"a\U0001F600", L"a\uE000", caseSensitive), 0);
        EXPECT_EQ(compareText(L"x\U0001F600", L"x\U0001F600", caseSensitive), 0);
    }
    EXPECT_GT(compareN(L"\uFF01", L"\U0001F600", 2, true), 0);
    EXPECT_GT(compareNoCaseN(L"\uFF01", L"\U0001F600", 2), 0);
}

TEST(LetterCase, MapsOnlyUnitsThatFitOneUtf16Unit) {
    UnicodeLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(lowerUnit(L'\u00C9'), L'\u00E9');
    EXPECT_EQ(upperUnit(L'\u00E9'), L'\u00C9');
    // U+10400 has a lower-case partner, but a UTF-16 build sees two surrogates and maps neither.
    EXPECT_EQ(lowerUnit(static_cast<wchar_t>(0x10400)), static_cast<wchar_t>(0x10400));
    EXPECT_EQ(upperUnit(static_cast<wchar_t>(0x10428)), static_cast<wchar_t>(0x10428));
    EXPECT_FALSE(wildcardMatch(L"\U00010400", L"\U00010428", false));
    EXPECT_TRUE(wildcardMatch(L"\u00C9*", L"\u00E9t\u00E9", false));
}

// Every unit of the Basic Multilingual Plane, and some beyond it, takes the image that the
// pair lists give it (ASCII letters the ASCII one), and every other unit stays as it is: the
// tables behind the two functions keep only the blocks of characters that change.
TEST(LetterCase, EveryUnitTakesTheImageOfItsPairList) {
    std::vector<uint32_t> fold(0x10000);
    std::vector<uint32_t> key(0x10000);
    for (uint32_t c = 0; c < 0x10000; ++c) fold[c] = key[c] = c;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) fold[c] = c + 0x20;
    for (uint32_t c = 'a'; c <= 'z'; ++c) key[c] = c - 0x20;
    size_t count = 0;
    const casefold::CasePair* pairs = casefold::foldPairs(&count);
    ASSERT_GT(count, 1000u);
    for (size_t i = 0; i < count; ++i) fold[pairs[i].from] = pairs[i].to;
    pairs = casefold::keyPairs(&count);
    ASSERT_GT(count, 1000u);
    for (size_t i = 0; i < count; ++i) key[pairs[i].from] = pairs[i].to;

    for (uint32_t c = 0; c < 0x10000; ++c) {
        const wchar_t unit = static_cast<wchar_t>(c);
        ASSERT_EQ(static_cast<uint32_t>(lowerUnit(unit)), fold[c]) << std::hex << c;
        ASSERT_EQ(static_cast<uint32_t>(upperUnit(unit)), key[c]) << std::hex << c;
    }
    if constexpr (sizeof(wchar_t) == 4) {
        for (uint32_t c : {0x10000u, 0x10400u, 0x10428u, 0x1E900u, 0x10FFFFu}) {
            const wchar_t unit = static_cast<wchar_t>(c);
            EXPECT_EQ(static_cast<uint32_t>(lowerUnit(unit)), c) << std::hex << c;
            EXPECT_EQ(static_cast<uint32_t>(upperUnit(unit)), c) << std::hex << c;
        }
    }
}

TEST(LetterCase, InPlaceAndCopy) {
    wchar_t text[] = L"MiXeD 1\\";
    toLowerInPlace(text);
    EXPECT_STREQ(text, L"mixed 1\\");
    toUpperInPlace(text);
    EXPECT_STREQ(text, L"MIXED 1\\");
    toLowerInPlace(nullptr);
    toUpperInPlace(nullptr);
    wchar_t empty[] = L"";
    toUpperInPlace(empty);
    EXPECT_STREQ(empty, L"");

    wchar_t destination[16];
    std::wmemset(destination, L'#', 16);
    toUpperCopy(L"abc", destination);
    EXPECT_STREQ(destination, L"ABC");
    EXPECT_EQ(destination[4], L'#');  // nothing written past the terminator
}

// ---- search and edit ----

TEST(Search, HasWildcard) {
    EXPECT_TRUE(hasWildcard(L"a*"));
    EXPECT_TRUE(hasWildcard(L"?"));
    EXPECT_FALSE(hasWildcard(L"C:\\Windows"));
    EXPECT_FALSE(hasWildcard(L""));
    EXPECT_FALSE(hasWildcard(nullptr));
}

TEST(Search, FindText) {
    const wchar_t* hay = L"abcabd";
    EXPECT_EQ(findText(hay, L"abd"), hay + 3);
    EXPECT_EQ(findText(hay, L"abc"), hay);
    EXPECT_EQ(findText(hay, L"ABD"), nullptr);  // exact
    EXPECT_EQ(findText(hay, L"abdx"), nullptr);
    EXPECT_EQ(findText(hay, L""), hay);
    const wchar_t* empty = L"";
    EXPECT_EQ(findText(empty, L""), empty);
    EXPECT_EQ(findText(empty, L"a"), nullptr);
}

TEST(Search, FindCharInRangeIncludesBothEnds) {
    const wchar_t* text = L"a\\b\\c";
    EXPECT_EQ(findCharInRange(text, text + 4, L'\\'), text + 1);
    EXPECT_EQ(findCharInRange(text + 2, text + 4, L'\\'), text + 3);
    EXPECT_EQ(findCharInRange(text + 4, text + 4, L'c'), text + 4);
    EXPECT_EQ(findCharInRange(text, text, L'a'), text);
    EXPECT_EQ(findCharInRange(text + 2, text + 2, L'\\'), nullptr);
    EXPECT_EQ(findCharInRange(text + 3, text + 1, L'\\'), nullptr);  // first after last
    EXPECT_EQ(findCharInRange(text, text + 4, L'z'), nullptr);
}

TEST(Edit, ReplaceChar) {
    wchar_t name[] = L"Global\\C:\\cache";
    replaceChar(name, L'\\', L'_');
    replaceChar(name, L':', L'_');
    EXPECT_STREQ(name, L"Global_C__cache");
    replaceChar(nullptr, L'a', L'b');
}

TEST(Edit, PrependTextNeedsRoomForTextTerminatorAndOneMore) {
    struct Case {
        const wchar_t* prefix;
        const wchar_t* text;
        size_t size;
        bool ok;
        const wchar_t* result;
    };
    const Case cases[] = {
        {L"C:", L"\\x", 6, true, L"C:\\x"},  {L"C:", L"\\x", 5, false, L"\\x"},
        {L"", L"abc", 5, true, L"abc"},      {L"", L"abc", 4, false, L"abc"},
        {L"abc", L"", 5, true, L"abc"},      {L"abcdef", L"gh", 10, true, L"abcdefgh"},
        {L"abcdef", L"gh", 9, false, L"gh"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[16];
        std::wmemset(buffer, L'#', 16);
        wcscpy(buffer, c.text);
        EXPECT_EQ(prependText(c.prefix, buffer, c.size), c.ok) << c.size;
        EXPECT_STREQ(buffer, c.result);
    }
}

// ---- numbers and time ----

TEST(Numbers, ToDecimal) {
    struct Case {
        uint32_t value;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, L"0"}, {7, L"7"}, {10, L"10"}, {1234567, L"1234567"}, {4294967295u, L"4294967295"}};
    for (const Case& c : cases) {
        wchar_t buffer[11];
        EXPECT_EQ(toDecimal(c.value, buffer), buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(Numbers, ToDecimalWithoutBufferSharesOneStaticBuffer) {
    wchar_t* first = toDecimal(12, nullptr);
    EXPECT_STREQ(first, L"12");
    wchar_t* second = toDecimal(4000000000u, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, L"4000000000");
}

TEST(Numbers, ParseDecimal64) {
    struct Case {
        const wchar_t* text;
        int64_t value;
    };
    const Case cases[] = {
        {L"42", 42},
        {L"4a", 0},
        {L"-1", 0},
        {L"", 0},
        {L" 1", 0},
        {L"1 ", 0},
        {L"0", 0},
        {L"007", 7},
        {L"9223372036854775807", INT64_MAX},
        {L"9223372036854775808", INT64_MAX},  // beyond the range: saturates
        {L"99999999999999999999999", INT64_MAX},
        // only the first 23 units are looked at: a non-digit after them does not matter
        {L"00000000000000000000042x", 42},
        {L"0000000000000000000004x2", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDecimal64(c.text), c.value) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(Numbers, CurrentTimeIsSecondsSince1970) {
    const int64_t now = currentTime();
    EXPECT_GT(now, 1600000000);  // after 2020
    EXPECT_LT(now, 4102444800);  // before 2100
}

}  // namespace
