// Lossless mapping between native names (bytes) and wide names.
//
// Bytes are decoded as UTF-8. A byte that does not start a valid sequence becomes U+DC00 + byte
// (U+DC80..U+DCFF), and the characters a Windows name cannot hold (\ : * ? " < > |) become
// U+F000 + the character. The UTF-8 form of those nine private-use characters is itself escaped
// byte by byte, so that a native name which really contains them still comes back unchanged.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
// The wide fast path widens bytes into 32-bit units.
static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit here");
#endif

#include "posix_detail.h"

namespace os {
namespace detail {

namespace {

constexpr wchar_t kByteEscapeBase = 0xDC00;
constexpr wchar_t kReservedBase = 0xF000;

constexpr bool isReservedAscii(unsigned c) {
    switch (c) {
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// Decodes one strict UTF-8 sequence at s[0..n); returns its length (0 when invalid).
size_t decodeUtf8(const unsigned char* s, size_t n, uint32_t* cp) {
    unsigned c = s[0];
    size_t len;
    uint32_t value;
    uint32_t min;
    if (c < 0xC2) return 0;  // continuation bytes and overlong two-byte leads
    if (c < 0xE0) {
        len = 2;
        value = c & 0x1F;
        min = 0x80;
    } else if (c < 0xF0) {
        len = 3;
        value = c & 0x0F;
        min = 0x800;
    } else if (c < 0xF5) {
        len = 4;
        value = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF) return 0;
    if (value >= 0xD800 && value <= 0xDFFF) return 0;  // surrogates are not characters
    // The private-use characters that stand for reserved ASCII are escaped as raw bytes.
    if (value >= kReservedBase && value < kReservedBase + 0x80 &&
        isReservedAscii(value - kReservedBase)) {
        return 0;
    }
    *cp = value;
    return len;
}

// The wide character of each ASCII byte: itself, or the stand-in of a reserved character.
struct AsciiTable {
    wchar_t wide[0x80];
    constexpr AsciiTable() : wide() {
        for (unsigned c = 0; c < 0x80; ++c) {
            wide[c] = isReservedAscii(c) ? static_cast<wchar_t>(kReservedBase + c)
                                         : static_cast<wchar_t>(c);
        }
    }
};
constexpr AsciiTable kAscii;

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

void appendUtf8(uint32_t cp, std::string* out) {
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

#if defined(__SSE2__)
// A set bit for each byte of `bytes` that may not widen unchanged: every non-ASCII byte and every
// reserved character, and also ';' and '=', the two others in the run from ':' to '?' that one
// range test takes (the byte-at-a-time step then decodes them, exactly). Three pairs of
// instructions instead of a comparison with each reserved character.
inline int maybeOddBytes(__m128i bytes) {
    // x | 0x20 is '|' only for '\\' and '|', x | 0x08 is '*' only for '"' and '*'.
    const __m128i slashOrBar =
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('|'));
    const __m128i quoteOrStar =
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x08)), _mm_set1_epi8('*'));
    const __m128i fromColon = _mm_sub_epi8(bytes, _mm_set1_epi8(':'));
    const __m128i colonToQuestion =
        _mm_cmpeq_epi8(_mm_min_epu8(fromColon, _mm_set1_epi8('?' - ':')), fromColon);
    const __m128i odd = _mm_or_si128(_mm_or_si128(slashOrBar, quoteOrStar), colonToQuestion);
    return _mm_movemask_epi8(_mm_or_si128(bytes, odd));
}

// Widens the low `count` bytes of `bytes` (4, 8 or 16) into as many wide characters at `to`.
inline void widen(__m128i bytes, size_t count, wchar_t* to) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    __m128i* at = reinterpret_cast<__m128i*>(to);
    _mm_storeu_si128(at, _mm_unpacklo_epi16(low, zero));
    if (count == 4) return;
    _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(low, zero));
    if (count == 8) return;
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(high, zero));
}

inline __m128i load16(const unsigned char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}
inline __m128i load8(const unsigned char* s) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
}
inline __m128i load4(const unsigned char* s) {
    int32_t word;
    std::memcpy(&word, s, sizeof word);
    return _mm_cvtsi32_si128(word);
}

// A name of 4 bytes or more that is all plain ASCII (no reserved character), as most names are,
// widened in steps of 16, 8 or 4 bytes, the last step ending at the name's end and overlapping
// the one before: every byte is looked at before anything is written, so that a name with any
// byte that may not widen unchanged is left to the general decoder with nothing written. False
// for such a name.
bool widenPlainAscii(const unsigned char* s, size_t length, wchar_t* out) {
    if (length >= 16) {
        int odd = maybeOddBytes(load16(s + length - 16));
        for (size_t i = 0; i + 16 < length && odd == 0; i += 16) {
            odd = maybeOddBytes(load16(s + i));
        }
        if (odd != 0) return false;
        for (size_t i = 0; i + 16 < length; i += 16) {
            widen(load16(s + i), 16, out + i);
        }
        widen(load16(s + length - 16), 16, out + length - 16);
        return true;
    }
    const size_t step = length >= 8 ? 8 : 4;
    const __m128i first = step == 8 ? load8(s) : load4(s);
    const __m128i last = step == 8 ? load8(s + length - 8) : load4(s + length - 4);
    // The bytes above the loaded ones are zero: neither high nor reserved.
    if ((maybeOddBytes(first) | maybeOddBytes(last)) != 0) return false;
    widen(first, step, out);
    widen(last, step, out + length - step);
    return true;
}
#endif

}  // namespace

size_t decodeName(const char* name, size_t length, wchar_t* out, size_t outChars) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
#if defined(__SSE2__)
    if (length >= 4 && length <= outChars && widenPlainAscii(s, length, out)) return length;
#endif
    size_t produced = 0;
    size_t i = 0;
    while (i < length) {
#if defined(__SSE2__)
        // Sixteen ASCII bytes without a reserved character widen unchanged.
        while (length - i >= 16 && produced + 16 <= outChars) {
            const __m128i bytes = load16(s + i);
            if (maybeOddBytes(bytes) != 0) break;
            widen(bytes, 16, out + produced);
            i += 16;
            produced += 16;
        }
#endif
        // Most names are ASCII: take eight bytes at a time while none has its high bit set and
        // all eight fit in the output; anything else goes through the step below.
        while (length - i >= 8 && produced + 8 <= outChars) {
            uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            if (word & kHighBits) break;
            for (size_t k = 0; k < 8; ++k) out[produced + k] = kAscii.wide[s[i + k]];
            i += 8;
            produced += 8;
        }
        if (i == length) break;
        unsigned c = s[i];
        wchar_t w;
        if (c < 0x80) {
            w = kAscii.wide[c];
            ++i;
        } else {
            uint32_t cp = 0;
            size_t len = decodeUtf8(s + i, length - i, &cp);
            if (len == 0) {
                w = static_cast<wchar_t>(kByteEscapeBase + c);
                ++i;
            } else {
                w = static_cast<wchar_t>(cp);
                i += len;
            }
        }
        if (produced < outChars) out[produced] = w;
        ++produced;
    }
    return produced;
}

void encodeName(const wchar_t* name, size_t length, std::string* out) {
    size_t i = 0;
    while (i < length) {
        // Runs of ASCII (reserved characters included: they stand for themselves here) go out
        // eight at a time.
        while (length - i >= 8) {
            uint32_t any = 0;
            for (size_t k = 0; k < 8; ++k) any |= static_cast<uint32_t>(name[i + k]);
            if (any >= 0x80) break;
            char bytes[8];
            for (size_t k = 0; k < 8; ++k) bytes[k] = static_cast<char>(name[i + k]);
            out->append(bytes, sizeof bytes);
            i += 8;
        }
        if (i == length) break;
        uint32_t cp = static_cast<uint32_t>(name[i++]);
        if (cp >= kByteEscapeBase + 0x80 && cp <= kByteEscapeBase + 0xFF) {
            out->push_back(static_cast<char>(cp - kByteEscapeBase));
        } else if (cp >= kReservedBase && cp < kReservedBase + 0x80 &&
                   isReservedAscii(cp - kReservedBase)) {
            out->push_back(static_cast<char>(cp - kReservedBase));
        } else if (cp > 0x10FFFF) {
            appendUtf8(0xFFFD, out);  // not a character: cannot come from a native name
        } else {
            // Other lone surrogates (never produced by decodeName) go out in the generalized
            // UTF-8 form rather than being dropped.
            appendUtf8(cp, out);
        }
    }
}

}  // namespace detail

std::wstring nameFromNative(const std::string& native) {
    std::wstring out(native.size(), L'\0');  // never more characters than bytes
    size_t n = detail::decodeName(native.data(), native.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

std::string nameToNative(const std::wstring& name) {
    std::string out;
    out.reserve(name.size());
    detail::encodeName(name.data(), name.size(), &out);
    return out;
}

void appendNameToNative(const wchar_t* name, size_t length, std::string* out) {
    detail::encodeName(name, length, out);
}

}  // namespace os
