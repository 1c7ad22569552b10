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
