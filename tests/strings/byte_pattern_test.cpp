// The byte matcher of stored ASCII names: a compiled pattern answers what the plain byte matcher
// answers, for every shape it compares directly and for the rest, with and without letter case;
// and the test that lets stored bytes stand for their wide text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/strhelpers.h"
#include "base/utf8.h"
#include "base/wildcard.h"

namespace {

struct Folds {
    Folds() {
        for (uint32_t byte = 0; byte < 0x80; ++byte) {
            identity[byte] = static_cast<uint8_t>(byte);
            lower[byte] = static_cast<uint8_t>(lowerUnit(static_cast<wchar_t>(byte)));
        }
    }
    uint8_t identity[0x80];
    uint8_t lower[0x80];
};

const std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool compiledMatch(const std::string& pattern, const std::string& subject, const uint8_t* fold) {
    const std::vector<uint8_t> p = bytesOf(pattern);
    const std::vector<uint8_t> s = bytesOf(subject);
    return BytePattern(p.data(), p.size()).matches(s.data(), s.size(), fold);
}

TEST(BytePattern, ShapesAnswerAsWritten) {
    const Folds folds;
    struct Case {
        const char* pattern;
        const char* subject;
        bool withCase;
        bool withoutCase;
    };
    const Case cases[] = {
        {"*.so", "libc.so", true, true},
        {"*.so", "LIBC.SO", false, true},
        {"*.so", ".so", true, true},
        {"*.so", "so", false, false},
        {"*.so", "libc.so.6", false, false},
        {"lib*", "libz.a", true, true},
        {"lib*", "LIB", false, true},
        {"lib*", "li", false, false},
        {"*x*", "x", true, true},
        {"*x*", "aXa", false, true},
        {"*ab*", "aab", true, true},
        {"*ab*", "ba", false, false},
        {"*aa*", "a", false, false},
        {"libc.so.6", "libc.so.6", true, true},
        {"libc.so.6", "LIBC.SO.6", false, true},
        {"libc.so.6", "libc.so.66", false, false},
        {"", "", true, true},
        {"", "a", false, false},
        {"*", "", true, true},
        {"**", "any", true, true},
        {"***", "", true, true},
        {"*a*b", "xaxb", true, true},
        {"a?c", "aBc", true, true},
        {"*.s?", "x.SO", false, true},
        {"*.so*", "libz.so.1", true, true},
        {"*.so.*", "libz.so", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compiledMatch(c.pattern, c.subject, folds.identity), c.withCase)
            << c.pattern << " on " << c.subject;
        EXPECT_EQ(compiledMatch(c.pattern, c.subject, folds.lower), c.withoutCase)
            << c.pattern << " on " << c.subject << " without case";
    }
}

// Generated patterns of every shape, and others, over a small alphabet so that near misses are
// common: the compiled pattern agrees with the plain byte matcher everywhere.
TEST(BytePattern, AgreesWithThePlainByteMatcherOnGeneratedPairs) {
    const Folds folds;
    std::mt19937 rng(8086);
    const char letters[] = {'a', 'A', 'b', '.', 's', 'S'};
    auto literal = [&](size_t maxLength) {
        std::string text;
        const size_t length = rng() % (maxLength + 1);
        for (size_t i = 0; i < length; ++i) text += letters[rng() % 6];
        return text;
    };
    int matched = 0;
    const int rounds = 60000;
    for (int i = 0; i < rounds; ++i) {
        std::string pattern;
        switch (rng() % 6) {
            case 0:
                pattern = literal(4);
                break;
            case 1:
                pattern = literal(4) + "*";
                break;
            case 2:
                pattern = "*" + literal(4);
                break;
            case 3:
                pattern = "*" + literal(4) + "*";
                break;
            default:
                // Anything else: stars and question marks anywhere.
                for (size_t k = rng() % 7; k > 0; --k) {
                    const uint32_t pick = rng() % 8;
                    pattern += pick == 0 ? '*' : (pick == 1 ? '?' : letters[rng() % 6]);
                }
                break;
        }
        const std::string subject = literal(8);
        const std::vector<uint8_t> p = bytesOf(pattern);
        const std::vector<uint8_t> s = bytesOf(subject);
        const BytePattern compiled(p.data(), p.size());
        for (const uint8_t* fold : {folds.identity, folds.lower}) {
            const bool expected = byteWildcardMatch(p.data(), p.size(), s.data(), s.size(), fold);
            matched += expected;
            ASSERT_EQ(compiled.matches(s.data(), s.size(), fold), expected)
                << "pattern " << pattern << " subject " << subject
                << (fold == folds.lower ? " without case" : "");
        }
    }
    EXPECT_GT(matched, rounds / 10);
    EXPECT_LT(matched, 2 * rounds - rounds / 10);
}

// Bytes stand for their wide text unit for unit only when every one is ASCII and none is zero:
// a zero or a byte of another character is found wherever it lies, also in the words read at a
// time and in the bytes after them.
TEST(PlainAscii, FindsAZeroOrAnotherByteAnywhere) {
    for (size_t length = 0; length <= 40; ++length) {
        std::vector<uint8_t> bytes(length + 8, 0xC3);  // bytes behind the text are never read
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);
        EXPECT_TRUE(isPlainAscii(bytes.data(), length)) << length;
        for (size_t at = 0; at < length; ++at) {
            for (const uint8_t odd : {0x00, 0x80, 0xC5, 0xFF}) {
                const uint8_t kept = bytes[at];
                bytes[at] = odd;
                EXPECT_FALSE(isPlainAscii(bytes.data(), length)) << length << " at " << at;
                bytes[at] = kept;
            }
        }
    }
    const uint8_t edges[] = {0x01, 0x7F, 0x7F, 0x01, 0x7F, 0x01, 0x01, 0x7F, 0x01};
    EXPECT_TRUE(isPlainAscii(edges, sizeof(edges)));
}

}  // namespace
