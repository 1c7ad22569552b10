// The name codec against a plain one-character-at-a-time reference: the codec takes runs of
// ASCII in larger steps, and whatever the step, every name must decode and encode exactly as
// the reference does, including when the output buffer is too small for the whole name.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "os.h"
#include "posix/posix_detail.h"

namespace {

bool refReserved(unsigned c) {
    return c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
           c == '|';
}

// Strict UTF-8, written out long-hand: the lead decides the length and the smallest value, every
// further byte must be a continuation, no surrogates, nothing above U+10FFFF, and the stand-ins
// of the reserved characters are not taken as characters.
size_t refSequence(const unsigned char* s, size_t n, uint32_t* cp) {
    unsigned c = s[0];
    size_t len = c >= 0xC2 && c < 0xE0   ? 2
                 : c >= 0xE0 && c < 0xF0 ? 3
                 : c >= 0xF0 && c < 0xF5 ? 4
                                         : 0;
    if (len == 0 || len > n) return 0;
    uint32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    if (v >= 0xF000 && v < 0xF080 && refReserved(v - 0xF000)) return 0;
    *cp = v;
    return len;
}

std::wstring refDecode(const std::string& native) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(native.data());
    std::wstring out;
    for (size_t i = 0; i < native.size();) {
        unsigned c = s[i];
        uint32_t cp = 0;
        size_t len = c < 0x80 ? 0 : refSequence(s + i, native.size() - i, &cp);
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(refReserved(c) ? 0xF000 + c : c));
            ++i;
        } else if (len == 0) {
            out.push_back(static_cast<wchar_t>(0xDC00 + c));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        }
    }
    return out;
}

void refUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string refEncode(const std::wstring& wide) {
    std::string out;
    for (wchar_t w : wide) {
        uint32_t cp = static_cast<uint32_t>(w);
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));
        } else if (cp >= 0xF000 && cp < 0xF080 && refReserved(cp - 0xF000)) {
            out.push_back(static_cast<char>(cp - 0xF000));
        } else {
            refUtf8(cp > 0x10FFFF ? 0xFFFD : cp, &out);
        }
    }
    return out;
}

// Pieces names are made of: plain ASCII (among it the neighbours of reserved characters), each
// reserved character, control bytes, valid UTF-8 of every length, the stand-ins written as
// UTF-8, and bytes that start no valid sequence.
const std::vector<std::string>& nativePieces() {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    "0",
                                                    ".",
                                                    " ",
                                                    "-",
                                                    "_",
                                                    "~",
                                                    ";",
                                                    "=",
                                                    "\x7F",
                                                    "\x01",
                                                    "\\",
                                                    ":",
                                                    "*",
                                                    "?",
                                                    "\"",
                                                    "<",
                                                    ">",
                                                    "|",
                                                    "\xC3\xA9",
                                                    "\xDF\xBF",
                                                    "\xE6\x97\xA5",
                                                    "\xEF\xBF\xBF",
                                                    "\xF0\x9F\x98\x80",
                                                    "\xF4\x8F\xBF\xBF",
                                                    "\xEF\x80\xAA",
                                                    "\xEF\x81\x9C",
                                                    "\xEF\x80\x80",
                                                    "\x80",
                                                    "\xBF",
                                                    "\xC0\xAF",
                                                    "\xE6\x97",
                                                    "\xED\xA0\x80",
                                                    "\xF5\x80",
                                                    "\xFF",
                                                    "\xF0\x90\x80"};
    return pieces;
}

// Names of many shapes: ASCII runs broken by one odd piece at every offset (wherever steps over
// several bytes at once begin, end or overlap), mixtures,
// and lengths around multiples of eight up to the longest name a directory holds (255 bytes).
std::vector<std::string> generatedNames() {
    std::vector<std::string> names;
    const std::vector<std::string>& pieces = nativePieces();
    for (size_t len = 0; len <= 40; ++len) {
        for (const std::string& odd : pieces) {
            for (size_t at = 0; at <= len; ++at) {
                std::string name(len, 'x');
                name.insert(at, odd);
                names.push_back(name);
            }
        }
    }
    for (size_t len : {247u, 248u, 249u, 254u, 255u}) {
        names.push_back(std::string(len, 'n'));
        for (const std::string& odd : pieces) {
            std::string name(len - odd.size(), 'n');
            names.push_back(name + odd);
            names.push_back(odd + name);
        }
    }
    std::mt19937 random(20261226);
    for (int n = 0; n < 20000; ++n) {
        std::string name;
        const size_t target = random() % 256;
        while (name.size() < target) {
            // Mostly ASCII, as real names are, so that runs of every length occur.
            if (random() % 4 != 0) {
                name.push_back(static_cast<char>(0x20 + random() % 0x5F));
            } else {
                name += pieces[random() % pieces.size()];
            }
        }
        names.push_back(name);
    }
    return names;
}

TEST(NameCodecDifferential, DecodesAndEncodesAsTheReference) {
    for (const std::string& native : generatedNames()) {
        const std::wstring expected = refDecode(native);
        const std::wstring wide = os::nameFromNative(native);
        ASSERT_EQ(wide, expected) << testing::PrintToString(native);
        ASSERT_EQ(os::nameToNative(wide), refEncode(wide)) << testing::PrintToString(native);
        ASSERT_EQ(os::nameToNative(wide), native) << testing::PrintToString(native);
    }
}

// Callers pass a fixed buffer and learn the full length: the characters that fit are written,
// nothing beyond them is touched, and the count is the length of the whole name.
TEST(NameCodecDifferential, ShortOutputBuffersGetThePrefixAndTheFullLength) {
    const wchar_t kUntouched = static_cast<wchar_t>(0x5A5A);
    for (const std::string& native :
         {std::string(40, 'q'), std::string(17, 'a') + "\xC3\xA9" + std::string(20, 'b'),
          std::string("ab:cd*efgh|ijklmnop\xFFqrstuvwxyz0123"), std::string(255, 'w')}) {
        const std::wstring expected = refDecode(native);
        for (size_t cap = 0; cap <= expected.size() + 1; ++cap) {
            std::vector<wchar_t> buffer(cap + 8, kUntouched);
            size_t n = os::detail::decodeName(native.data(), native.size(), buffer.data(), cap);
            ASSERT_EQ(n, expected.size()) << cap;
            const size_t written = std::min(cap, expected.size());
            ASSERT_EQ(std::wstring(buffer.data(), written), expected.substr(0, written)) << cap;
            for (size_t k = written; k < buffer.size(); ++k) {
                ASSERT_EQ(buffer[k], kUntouched) << "cap " << cap << " index " << k;
            }
        }
    }
}

// Wide names the decoder never produces still encode as the reference does, also inside and
// next to runs of ASCII: values beyond the code space, negative units, lone surrogates.
TEST(NameCodecDifferential, EncodesOddWideUnitsInsideAsciiRunsAsTheReference) {
    const uint32_t odd[] = {0x7F,   0x80,   0xFF,   0x100,  0xD800,   0xDC7F,   0xDC80,
                            0xDCFF, 0xDD00, 0xF02A, 0xF0AA, 0x10FFFF, 0x110000, 0xFFFFFFFF};
    for (uint32_t unit : odd) {
        for (size_t len = 0; len <= 24; ++len) {
            for (size_t at = 0; at <= len; ++at) {
                std::wstring wide(len, L'k');
                wide.insert(at, 1, static_cast<wchar_t>(unit));
                ASSERT_EQ(os::nameToNative(wide), refEncode(wide)) << std::hex << unit << " " << at;
            }
        }
    }
}

}  // namespace
