// The lossless mapping between native names (bytes) and wide names.
#include <gtest/gtest.h>

#include <string>

#include "os.h"

namespace {

// Wide text from code units (surrogate values cannot be written as literals).
std::wstring units(std::initializer_list<uint32_t> list) {
    std::wstring s;
    for (uint32_t u : list) s.push_back(static_cast<wchar_t>(u));
    return s;
}

struct NameCase {
    const char* what;
    std::string native;
    std::wstring wide;
};

// Each native name, its wide form, and back.
const NameCase kNames[] = {
    {"plain ASCII", "readme.txt", L"readme.txt"},
    {"UTF-8 letters",
     "gr\xC3\xBC\xC3\x9F"
     "e",
     L"gr\u00FC\u00DFe"},
    {"three-byte UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
    {"beyond U+FFFF stays one wchar_t", "\xF0\x9F\x98\x80.txt",
     std::wstring(1, wchar_t(0x1F600)) + L".txt"},
    {"backslash", "a\\b", L"a\uF05Cb"},
    {"colon", "c:d", L"c\uF03Ad"},
    {"star and question mark", "*?", L"\uF02A\uF03F"},
    {"quote, angles and bar", "\"<>|", L"\uF022\uF03C\uF03E\uF07C"},
    {"a lone continuation byte", "a\x80z", units({'a', 0xDC80, 'z'})},
    {"Latin-1 bytes", "caf\xE9", units({'c', 'a', 'f', 0xDCE9})},
    {"a truncated sequence", "\xE6\x97", units({0xDCE6, 0xDC97})},
    {"an overlong slash", "\xC0\xAF", units({0xDCC0, 0xDCAF})},
    {"an encoded surrogate", "\xED\xA0\x80", units({0xDCED, 0xDCA0, 0xDC80})},
    {"above U+10FFFF", "\xF4\x90\x80\x80", units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
    {"0xFF", "\xFF", units({0xDCFF})},
    // The private-use characters that stand for reserved characters cannot stand for
    // themselves as well; a native name that really holds one is escaped byte by byte.
    {"a real U+F02A", "\xEF\x80\xAA", units({0xDCEF, 0xDC80, 0xDCAA})},
    // Other private-use characters are ordinary.
    {"an ordinary private-use character", "\xEF\x80\x80", L"\uF000"},
    {"a real U+DC80 cannot be UTF-8", "\xED\xB2\x80", units({0xDCED, 0xDCB2, 0xDC80})},
    {"empty", "", L""},
};

TEST(NameMapping, NativeToWideAndBack) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(os::nameFromNative(c.native), c.wide);
        EXPECT_EQ(os::nameToNative(c.wide), c.native);
    }
}

// Appending gives the same bytes as the conversion on its own, after whatever the text held,
// and only the characters asked for.
TEST(NameMapping, AppendingAddsTheNativeFormToTheText) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        std::string text = "dir/";
        os::appendNameToNative(c.wide.data(), c.wide.size(), &text);
        EXPECT_EQ(text, "dir/" + c.native);
        os::appendNameToNative(c.wide.data(), c.wide.size(), &text);
        EXPECT_EQ(text, "dir/" + c.native + c.native);
    }
    std::string text;
    const std::wstring name = L"abc\u00E9def";
    os::appendNameToNative(name.data(), 3, &text);
    EXPECT_EQ(text, "abc");
    os::appendNameToNative(name.data() + 3, 1, &text);
    EXPECT_EQ(text, "abc\xC3\xA9");
}

// The first and last value of every range the decoder tells apart: the shortest form of each
// length, the surrogates, the private-use characters that stand for reserved ones, the end of
// the code space. A valid sequence is one character; anything else is escaped byte by byte.
TEST(NameMapping, RangeEdgesOfTheDecoder) {
    const NameCase edges[] = {
        {"U+0080, the first two-byte value", "\xC2\x80", units({0x80})},
        {"U+07FF, the last two-byte value", "\xDF\xBF", units({0x7FF})},
        {"U+007F written in two bytes", "\xC1\xBF", units({0xDCC1, 0xDCBF})},
        {"U+0800, the first three-byte value", "\xE0\xA0\x80", units({0x800})},
        {"U+07FF written in three bytes", "\xE0\x9F\xBF", units({0xDCE0, 0xDC9F, 0xDCBF})},
        {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", units({0xD7FF})},
        {"U+D800, the first surrogate", "\xED\xA0\x80", units({0xDCED, 0xDCA0, 0xDC80})},
        {"U+DBFF, the last high surrogate", "\xED\xAF\xBF", units({0xDCED, 0xDCAF, 0xDCBF})},
        {"U+DC00, the first low surrogate", "\xED\xB0\x80", units({0xDCED, 0xDCB0, 0xDC80})},
        {"U+DFFF, the last surrogate", "\xED\xBF\xBF", units({0xDCED, 0xDCBF, 0xDCBF})},
        {"U+E000, just above the surrogates", "\xEE\x80\x80", units({0xE000})},
        {"U+F021, just below the first reserved stand-in", "\xEF\x80\xA1", units({0xF021})},
        {"U+F022, the stand-in for a quote", "\xEF\x80\xA2", units({0xDCEF, 0xDC80, 0xDCA2})},
        {"U+F05C, the stand-in for a backslash", "\xEF\x81\x9C", units({0xDCEF, 0xDC81, 0xDC9C})},
        {"U+F07C, the stand-in for a bar", "\xEF\x81\xBC", units({0xDCEF, 0xDC81, 0xDCBC})},
        {"U+F07D, just above the last stand-in", "\xEF\x81\xBD", units({0xF07D})},
        {"U+F0DC, a stand-in for a byte above 0x7F", "\xEF\x83\x9C", units({0xF0DC})},
        {"U+FFFF, the last three-byte value", "\xEF\xBF\xBF", units({0xFFFF})},
        {"U+FFFF written in four bytes", "\xF0\x8F\xBF\xBF",
         units({0xDCF0, 0xDC8F, 0xDCBF, 0xDCBF})},
        {"U+10000, the first four-byte value", "\xF0\x90\x80\x80", units({0x10000})},
        {"U+10FFFF, the last character", "\xF4\x8F\xBF\xBF", units({0x10FFFF})},
        {"a lead byte above F4", "\xF5\x80\x80\x80", units({0xDCF5, 0xDC80, 0xDC80, 0xDC80})},
        {"a four-byte sequence cut short", "\xF0\x90\x80", units({0xDCF0, 0xDC90, 0xDC80})},
        {"a lead byte followed by a new sequence", "\xE0\xC2\x80", units({0xDCE0, 0x80})},
        {"an escaped byte between characters", "\xC3\xA9\xBF\xC3\xA9", units({0xE9, 0xDCBF, 0xE9})},
    };
    for (const NameCase& c : edges) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(os::nameFromNative(c.native), c.wide);
        EXPECT_EQ(os::nameToNative(c.wide), c.native);
        EXPECT_EQ(os::nameToNative(os::nameFromNative(c.native)), c.native);
    }
}

// Every three-byte sequence with the leads E0 to EF and every four-byte sequence around the
// edges of F0 and F4: whatever the decoder makes of them comes back unchanged.
TEST(NameMapping, MultiByteSequencesRoundTrip) {
    for (int lead = 0xE0; lead <= 0xEF; ++lead) {
        for (int second = 0x80; second <= 0xBF; ++second) {
            for (int third : {0x80, 0x81, 0xBE, 0xBF}) {
                const std::string name = {static_cast<char>(lead), static_cast<char>(second),
                                          static_cast<char>(third)};
                ASSERT_EQ(os::nameToNative(os::nameFromNative(name)), name)
                    << std::hex << lead << " " << second << " " << third;
            }
        }
    }
    for (int lead : {0xF0, 0xF4}) {
        for (int second = 0x80; second <= 0xBF; ++second) {
            for (int rest : {0x80, 0xBF}) {
                const std::string name = {static_cast<char>(lead), static_cast<char>(second),
                                          static_cast<char>(rest), static_cast<char>(rest)};
                ASSERT_EQ(os::nameToNative(os::nameFromNative(name)), name)
                    << std::hex << lead << " " << second << " " << rest;
            }
        }
    }
}

// Wide names that no native name decodes to (lone surrogates next to the byte escapes, values
// beyond the code space) still name one native name each, never the byte an escape stands for.
TEST(NameMapping, WideUnitsNextToTheByteEscapesAreNotTakenForBytes) {
    struct Case {
        const char* what;
        std::wstring wide;
        std::string native;
    };
    const Case cases[] = {
        {"U+DC7F, just below the escapes", units({'a', 0xDC7F}), "a\xED\xB1\xBF"},
        {"U+DC80, the first escape", units({'a', 0xDC80}), "a\x80"},
        {"U+DCFF, the last escape", units({'a', 0xDCFF}), "a\xFF"},
        {"U+DD00, just above the escapes", units({'a', 0xDD00}), "a\xED\xB4\x80"},
        {"U+D800, a high surrogate", units({0xD800}), "\xED\xA0\x80"},
        {"U+EFFF, just below the reserved stand-ins", units({0xEFFF}), "\xEE\xBF\xBF"},
        {"U+F02A, the stand-in for a star", units({0xF02A}), "*"},
        {"U+F0AA, a star with its high bit", units({0xF0AA}), "\xEF\x82\xAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(os::nameToNative(c.wide), c.native);
    }
}

TEST(NameMapping, EveryByteValueRoundTrips) {
    // All single bytes and all byte pairs: whatever a directory holds comes back unchanged.
    for (int a = 1; a < 256; ++a) {
        if (a == '/') continue;
        std::string one(1, static_cast<char>(a));
        ASSERT_EQ(os::nameToNative(os::nameFromNative(one)), one) << a;
        for (int b = 1; b < 256; ++b) {
            if (b == '/') continue;
            std::string two = one + static_cast<char>(b);
            ASSERT_EQ(os::nameToNative(os::nameFromNative(two)), two) << a << " " << b;
        }
    }
}

TEST(NameMapping, WideNamesOfWindowsRoundTrip) {
    // Names a Windows volume can hold come back unchanged through their native form.
    const std::wstring names[] = {L"Program Files", L"\u00C4rger.doc",
                                  L"\u4E2D\u6587",  std::wstring(1, wchar_t(0x10FFFF)),
                                  L"\uF03A\uF05C",  units({'a', 0xDC80, 'b'})};
    for (const std::wstring& name : names) {
        EXPECT_EQ(os::nameFromNative(os::nameToNative(name)), name);
    }
}

}  // namespace
