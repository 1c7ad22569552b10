// Compiled set literals: item classification, the hash sets and matching, checked against the
// plain wildcard matcher.
#include "criteria/patternset.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/strhelpers.h"
#include "base/wildcard.h"

namespace {

std::wstring lowered(std::wstring text) {
    toLowerInPlace(text.data());
    return text;
}

// A built set from the text between the braces.
struct BuiltSet {
    explicit BuiltSet(const wchar_t* text) {
        set.addItems(text);
        set.build(0);
    }
    // Matches as the evaluator does: on the lower-cased subject. Where that subject is plain
    // ASCII, its stored bytes must be matched alike.
    bool matches(const std::wstring& subject) const {
        const std::wstring low = lowered(subject);
        const bool wide = set.match(low.c_str(), low.size());
        std::vector<uint8_t> bytes;
        for (const wchar_t unit : low) {
            if (unit == 0 || static_cast<uint32_t>(unit) >= 0x80) return wide;
            bytes.push_back(static_cast<uint8_t>(unit));
        }
        std::vector<wchar_t> scratch;
        EXPECT_EQ(set.match(bytes.data(), bytes.size(), scratch), wide)
            << "bytes of " << testing::PrintToString(subject);
        return wide;
    }
    PatternSet set;
};

struct SetCase {
    const wchar_t* items;
    const wchar_t* subject;
    bool expected;
};

class SetMatch : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetMatch, Matches) {
    const SetCase& c = GetParam();
    BuiltSet set(c.items);
    EXPECT_EQ(set.matches(c.subject), c.expected)
        << testing::PrintToString(std::wstring(c.items)) << " vs "
        << testing::PrintToString(std::wstring(c.subject));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetMatch,
    ::testing::Values(
        SetCase{L"\"*\"", L"anything", true}, SetCase{L"\"*\"", L"", true},
        SetCase{L"\"*.exe\" \"*.com\"", L"setup.exe", true},
        SetCase{L"\"*.exe\" \"*.com\"", L"SETUP.EXE", true},
        SetCase{L"\"*.exe\" \"*.com\"", L"a.COM", true},
        SetCase{L"\"*.exe\" \"*.com\"", L"setup.exe.txt", false},
        SetCase{L"\"*.exe\" \"*.com\"", L"exe", false}, SetCase{L"\"*abc\"", L"abc", true},
        SetCase{L"\"abc*\"", L"abc", true}, SetCase{L"\"setup*\"", L"setup", true},
        SetCase{L"\"setup*\"", L"setup.exe", true}, SetCase{L"\"setup*\"", L"xsetup", false},
        SetCase{L"\"a?c\"", L"abc", true}, SetCase{L"\"a?c\"", L"ac", false},
        SetCase{L"\"README\"", L"readme", true}, SetCase{L"\"README\"", L"readme.txt", false},
        SetCase{L"\"*.so.*\"", L"libc.so.6", true}, SetCase{L"\"*.so.*\"", L"libc.so", false},
        SetCase{L"\"a*b\"", L"axxb", true}, SetCase{L"\"a*b\"", L"axxc", false},
        SetCase{L"\"?\"", L"x", true}, SetCase{L"\"?\"", L"xy", false},
        // separators between items are whatever lies outside quotes
        SetCase{L"\"a\",\"b\";junk \"c\"", L"c", true},
        SetCase{L"\"a\",\"b\";junk \"c\"", L"junk", false},
        // an unclosed item runs to the end of the text
        SetCase{L"\"a\" \"*.txt", L"x.txt", true},
        // an empty item is ignored, it does not stand for the empty name
        SetCase{L"\"\" \"a\"", L"", false}, SetCase{L"", L"", false}, SetCase{L"", L"a", false}));

TEST(PatternSet, ItemsAreClassifiedAndStoredLowerCase) {
    PatternSet set;
    set.addItems(L"\"Exact.TXT\" \"*.EXE\" \"Setup*\" \"a?c\" \"*mid*\" \"m*d\" \"\" \"?x\"");
    set.build(0);
    EXPECT_EQ(set.kinds(),
              PatternSet::EXACT | PatternSet::SUFFIX | PatternSet::PREFIX | PatternSet::GENERAL);
    EXPECT_EQ(set.exactItems(), std::vector<std::wstring>{L"exact.txt"});
    EXPECT_EQ(set.suffixItems(), std::vector<std::wstring>{L".exe"});
    EXPECT_EQ(set.prefixItems(), std::vector<std::wstring>{L"setup"});
    EXPECT_EQ(set.generalItems(), (std::vector<std::wstring>{L"a?c", L"*mid*", L"m*d", L"?x"}));
    EXPECT_FALSE(set.matchAll());
    EXPECT_TRUE(set.built());
}

TEST(PatternSet, MatchAllStopsTheList) {
    PatternSet set;
    set.addItems(L"\"a\" \"*\" \"b\" \"*.c\"");
    set.build(0);
    EXPECT_TRUE(set.matchAll());
    EXPECT_EQ(set.exactItems(), std::vector<std::wstring>{L"a"});
    EXPECT_TRUE(set.suffixItems().empty());
}

TEST(PatternSet, NothingMatchesBeforeBuild) {
    PatternSet set;
    set.addItems(L"\"*\"");
    EXPECT_FALSE(set.match(L"a"));
}

TEST(PatternSet, ItemsBeyondTheLengthTableStillMatch) {
    const std::wstring longName(5000, L'a');
    const std::wstring longSuffix(4100, L'b');
    const std::wstring text =
        L"\"" + longName + L"\" \"*" + longSuffix + L"\" \"" + longSuffix + L"*\"";
    BuiltSet set(text.c_str());
    EXPECT_TRUE(set.matches(longName));
    EXPECT_FALSE(set.matches(longName + L"a"));
    EXPECT_TRUE(set.matches(L"x" + longSuffix));
    EXPECT_TRUE(set.matches(longSuffix + L"x"));
    EXPECT_FALSE(set.matches(L"x" + longSuffix.substr(1) + L"x"));
}

TEST(PatternHashSet, SizeIsThePowerOfTwoAboveThreeTimesTheCount) {
    struct Case {
        int items;
        uint32_t slots;
    };
    for (const Case& c : {Case{1, 16}, Case{5, 16}, Case{6, 32}, Case{10, 32}, Case{11, 64}}) {
        std::wstring text;
        for (int i = 0; i < c.items; ++i) text += L"\"name" + std::to_wstring(i) + L"\" ";
        BuiltSet set(text.c_str());
        EXPECT_EQ(set.set.exactSet().size(), c.slots) << c.items << " items";
    }
}

TEST(PatternHashSet, FindsEveryStringAmongManyCollisions) {
    // Strings that differ only above the low byte of a unit hash alike; with 2000 of them the
    // probe sequences are long.
    std::vector<std::wstring> storage;
    for (int i = 0; i < 2000; ++i) {
        std::wstring s = L"k";
        s += static_cast<wchar_t>(0x100 * (1 + i % 200) + 'a');
        s += std::to_wstring(i / 200);
        storage.push_back(s);
    }
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& s : storage) pointers.push_back(s.c_str());
    PatternHashSet set;
    set.build(pointers, 1);
    EXPECT_EQ(set.size(), 8192u);
    for (const std::wstring& s : storage) EXPECT_TRUE(set.contains(s.c_str())) << s.size();
    EXPECT_FALSE(set.contains(L"k"));
    EXPECT_FALSE(set.contains(L"kz0"));
    // Case flag 1 compares exactly.
    std::wstring upper = storage[0];
    upper[0] = L'K';
    EXPECT_FALSE(set.contains(upper.c_str()));
}

TEST(PatternHashSet, CaseFlagZeroComparesWithoutCase) {
    std::vector<const wchar_t*> pointers{L"abc"};
    PatternHashSet set;
    set.build(pointers, 0);
    EXPECT_TRUE(set.contains(L"abc"));
    EXPECT_FALSE(set.contains(L"abd"));
    EXPECT_FALSE(set.contains(L"ab"));
}

// The set must answer exactly what "any item matches by wildcardMatch" answers.
TEST(PatternSet, AgreesWithTheWildcardMatcherOnGeneratedNames) {
    std::mt19937 rng(4242);
    const wchar_t itemAlphabet[] = L"abAB.*?";
    const wchar_t nameAlphabet[] = L"abAB.";
    int matches = 0;
    int total = 0;
    for (int round = 0; round < 600; ++round) {
        std::vector<std::wstring> items;
        const int itemCount = 1 + static_cast<int>(rng() % 6);
        std::wstring text;
        for (int i = 0; i < itemCount; ++i) {
            std::wstring item;
            const int length = 1 + static_cast<int>(rng() % 5);
            for (int k = 0; k < length; ++k) {
                // Mostly literal units so that exact, prefix and suffix items are common.
                const unsigned pick = rng() % 10;
                item += pick < 7 ? itemAlphabet[rng() % 5] : itemAlphabet[5 + rng() % 2];
            }
            items.push_back(item);
            text += L"\"" + item + L"\" ";
        }
        BuiltSet set(text.c_str());
        for (int n = 0; n < 200; ++n) {
            std::wstring name;
            const int length = static_cast<int>(rng() % 8);
            for (int k = 0; k < length; ++k) name += nameAlphabet[rng() % 5];
            bool expected = false;
            for (const std::wstring& item : items) {
                expected = expected || wildcardMatch(item.c_str(), name.c_str(), false);
            }
            ++total;
            matches += expected;
            ASSERT_EQ(set.matches(name), expected) << "set " << testing::PrintToString(text)
                                                   << " name " << testing::PrintToString(name);
        }
    }
    EXPECT_GT(matches, total / 20);
    EXPECT_LT(matches, total - total / 20);
}

}  // namespace

// Items with several stars and question marks, against longer names: the places where a piece
// between two stars can stand must be searched, not only the first one.
TEST(PatternSet, ItemsWithSeveralStarsAgreeWithTheWildcardMatcher) {
    std::mt19937 rng(777);
    const wchar_t itemAlphabet[] = L"ab.*?";
    const wchar_t nameAlphabet[] = L"abA.";
    int matches = 0;
    int total = 0;
    for (int round = 0; round < 400; ++round) {
        std::wstring item;
        const int length = 3 + static_cast<int>(rng() % 8);
        for (int k = 0; k < length; ++k) item += itemAlphabet[rng() % 5];
        const std::wstring text = L"\"" + item + L"\"";
        BuiltSet set(text.c_str());
        for (int n = 0; n < 100; ++n) {
            std::wstring name;
            const int nameLength = static_cast<int>(rng() % 15);
            for (int k = 0; k < nameLength; ++k) name += nameAlphabet[rng() % 4];
            const bool expected = wildcardMatch(item.c_str(), name.c_str(), false);
            ++total;
            matches += expected;
            ASSERT_EQ(set.matches(name), expected) << "item " << testing::PrintToString(item)
                                                   << " name " << testing::PrintToString(name);
        }
    }
    EXPECT_GT(matches, total / 50);
}

// General items with a character beyond ASCII (once lower-cased) never match an ASCII name,
// whatever their wildcards; the ASCII items beside them still do.
TEST(PatternSet, GeneralItemsBeyondAsciiLeaveAsciiNamesToTheOthers) {
    const BuiltSet set(L"\"*\u00E9?*\" \"?\u212A*\" \"a*b?\"");
    for (const wchar_t* name : {L"kx", L"ke", L"ab", L"xe.", L"k"}) {
        EXPECT_FALSE(set.matches(name)) << testing::PrintToString(std::wstring(name));
    }
    EXPECT_TRUE(set.matches(L"AxBy"));
    EXPECT_TRUE(set.matches(L"x\u00C9yz"));
    EXPECT_TRUE(set.matches(L"xkz"));  // the Kelvin sign of the item folds to k
}

TEST(PatternSet, GeneralItemsAddedAfterTheBuildAreStillMatched) {
    PatternSet set;
    set.addItems(L"\"a*b*c\"");
    set.build(0);
    set.addItems(L"\"x?z*\"");
    EXPECT_TRUE(set.match(L"aXbYc"));
    EXPECT_TRUE(set.match(L"xyz.txt"));
    EXPECT_FALSE(set.match(L"xz"));
}
