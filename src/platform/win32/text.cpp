// UTF-16 <-> UTF-8 for the narrow strings of the interface. Written out rather than left to the
// code-page functions so that a name holding an unpaired surrogate survives the round trip.
#include "win32_detail.h"

namespace os {
namespace detail {

namespace {

bool isHigh(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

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

// Decodes one sequence at s[0..n); returns its length, 0 when the bytes do not form one.
// Three-byte forms of surrogates are accepted (they come from wideToUtf8), except a high one
// directly followed by a low one: that pair has a four-byte form and would not round-trip.
size_t decodeOne(const unsigned char* s, size_t n, uint32_t* cp) {
    unsigned c = s[0];
    size_t len;
    uint32_t value;
    uint32_t min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if (c < 0xC2) return 0;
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
    if (isHigh(value) && n >= len + 3) {
        uint32_t next = 0;
        if (s[len] == 0xED && decodeOne(s + len, n - len, &next) == 3 && isLow(next)) return 0;
    }
    *cp = value;
    return len;
}

}  // namespace

void appendWideAsUtf8(const wchar_t* text, size_t length, std::string* out) {
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = static_cast<uint16_t>(text[i]);
        if (isHigh(unit) && i + 1 < length && isLow(static_cast<uint16_t>(text[i + 1]))) {
            uint32_t low = static_cast<uint16_t>(text[++i]);
            appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
        } else {
            appendUtf8(unit, out);
        }
    }
}

std::string wideToUtf8(const wchar_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    appendWideAsUtf8(text, length, &out);
    return out;
}

bool utf8ToWide(const char* text, size_t length, std::wstring* out) {
    out->clear();
    out->reserve(length);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    bool valid = true;
    size_t i = 0;
    while (i < length) {
        uint32_t cp = 0;
        size_t len = decodeOne(s + i, length - i, &cp);
        if (len == 0) {
            out->push_back(static_cast<wchar_t>(0xFFFD));
            valid = false;
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<wchar_t>(cp));
        }
    }
    return valid;
}

}  // namespace detail

std::wstring nameFromNative(const std::string& native) {
    std::wstring out;
    detail::utf8ToWide(native.data(), native.size(), &out);
    return out;
}

std::string nameToNative(const std::wstring& name) {
    return detail::wideToUtf8(name);
}

void appendNameToNative(const wchar_t* name, size_t length, std::string* out) {
    detail::appendWideAsUtf8(name, length, out);
}

}  // namespace os
