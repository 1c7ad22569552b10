// The compiled form of the wildcard matcher: a pattern compiled once must answer, for every
// subject, what the plain matcher answers case-sensitively.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/wildcard.h"

namespace {

bool compiledMatch(const wchar_t* pattern, const std::wstring& subject) {
    const WildcardPattern compiled(pattern);
    return compiled.matches(wildcardSubject(subject.c_str(), subject.size()));
}

struct PatternCase {
    const wchar_t* pattern;
    std::wstring subject;
    bool expected;
};

class WildcardPatternTable : public ::testing::TestWithParam<PatternCase> {};

TEST_P(WildcardPatternTable, MatchesAsThePlainMatcher) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(compiledMatch(c.pattern, c.subject), c.expected);
    EXPECT_EQ(wildcardMatch(c.pattern, c.subject.c_str(), true), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardPatternTable,
    ::testing::Values(
        // No star: the length is fixed.
        PatternCase{L"", L"", true}, PatternCase{L"", L"a", false},
        PatternCase{L"a?c", L"abc", true}, PatternCase{L"a?c", L"abbc", false},
        PatternCase{L"abc", L"ABC", false},
        // Stars at either end, in the middle, and several in a row.
        PatternCase{L"*", L"", true}, PatternCase{L"**", L"x", true},
        PatternCase{L"*.so.*", L"libz.so.1", true}, PatternCase{L"*.so.*", L"libz.so", false},
        PatternCase{L"a*b*c", L"aXbYc", true}, PatternCase{L"a*b*c", L"acb", false},
        // The first and the last piece may not overlap.
        PatternCase{L"ab*ba", L"aba", false}, PatternCase{L"ab*ba", L"abba", true},
        PatternCase{L"*a*a", L"a", false}, PatternCase{L"*a*a", L"aa", true},
        // A middle piece that first fits too early must be tried further on.
        PatternCase{L"*aab*", L"aaab", true}, PatternCase{L"x*a?b*y", L"xaaacby", true},
        // The subject ends at its first zero unit.
        PatternCase{L"ab", std::wstring(L"ab\0c", 4), true},
        PatternCase{L"ab*c", std::wstring(L"ab\0c", 4), false},
        // "?" takes one character, also one that UTF-16 holds as a surrogate pair.
        PatternCase{L"a?b", L"a\U0001F600b", true}, PatternCase{L"a??b", L"a\U0001F600b", false},
        PatternCase{L"*?b", L"\U0001F600b", true}));

// Generated patterns and subjects, with a character beyond U+FFFF among them.
TEST(WildcardPattern, AgreesWithThePlainMatcherOnGeneratedPairs) {
    std::mt19937 rng(31337);
    const std::wstring patternUnits[] = {L"a", L"b", L".", L"*", L"?", L"\U0001F600"};
    const std::wstring subjectUnits[] = {L"a", L"b", L".", L"\U0001F600"};
    int matched = 0;
    const int rounds = 100000;
    for (int i = 0; i < rounds; ++i) {
        std::wstring pattern, subject;
        const int pl = static_cast<int>(rng() % 8);
        const int sl = static_cast<int>(rng() % 12);
        for (int k = 0; k < pl; ++k) pattern += patternUnits[rng() % 6];
        for (int k = 0; k < sl; ++k) subject += subjectUnits[rng() % 4];
        const bool expected = wildcardMatch(pattern.c_str(), subject.c_str(), true);
        matched += expected;
        ASSERT_EQ(compiledMatch(pattern.c_str(), subject), expected)
            << "pattern " << testing::PrintToString(pattern) << " subject "
            << testing::PrintToString(subject);
    }
    EXPECT_GT(matched, rounds / 50);
    EXPECT_LT(matched, rounds - rounds / 50);
}

}  // namespace
