// Small free functions on wide text: letter case, comparisons, search and edit helpers, number
// formatting and parsing, the current time.
#include "base/strhelpers.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "base/casefold.h"

namespace {

// Letter case is the same on every system and in every locale: a fixed table, one form per
// group of characters that differ only in case, so that two texts equal without case are
// also equal letter by letter in that form, and their index keys (the upper case of that form)
// are equal too. Characters above U+FFFF are not mapped: a UTF-16 build sees them as two
// surrogates, and both builds must agree.
//
// Few blocks of 256 characters hold a letter that changes: each table keeps those blocks only,
// and every other block maps to itself. A fresh process that meets its first name beyond ASCII
// thus fills some kilobytes instead of two tables of the whole plane.
class CaseTable {
  public:
    CaseTable(const casefold::CasePair* pairs, size_t count, wchar_t asciiFrom, int asciiShift) {
        for (size_t i = 0; i < count; ++i) blockOf(pairs[i].from >> 8);
        blockOf(0);  // the ASCII letters
        for (uint32_t c = static_cast<uint32_t>(asciiFrom);
             c < static_cast<uint32_t>(asciiFrom) + 26; ++c) {
            images_[slot(c)] = static_cast<uint16_t>(static_cast<int>(c) + asciiShift);
        }
        for (size_t i = 0; i < count; ++i) images_[slot(pairs[i].from)] = pairs[i].to;
    }
    // ch is below 0x10000.
    uint16_t operator()(uint32_t ch) const {
        const uint16_t block = blocks_[ch >> 8];
        return block == 0 ? static_cast<uint16_t>(ch) : images_[slot(ch)];
    }

  private:
    size_t slot(uint32_t ch) const {
        return static_cast<size_t>(blocks_[ch >> 8]) * 256 + (ch & 0xFF);
    }
    // The block of high byte `high`, made (mapping to itself) when it is new.
    void blockOf(uint32_t high) {
        if (blocks_[high] != 0) return;
        if (images_.empty()) images_.resize(256);  // slot 0: never read, blocks count from 1
        blocks_[high] = static_cast<uint16_t>(images_.size() / 256);
        for (uint32_t low = 0; low < 256; ++low) {
            images_.push_back(static_cast<uint16_t>((high << 8) | low));
        }
    }

    uint16_t blocks_[256] = {};
    std::vector<uint16_t> images_;
};

struct CaseTables {
    CaseTable fold;
    CaseTable key;

    static CaseTable fromPairs(const casefold::CasePair* (*pairsOf)(size_t*), wchar_t asciiFrom,
                               int asciiShift) {
        size_t count = 0;
        const casefold::CasePair* pairs = pairsOf(&count);
        return CaseTable(pairs, count, asciiFrom, asciiShift);
    }
    CaseTables()
        : fold(fromPairs(&casefold::foldPairs, L'A', 0x20)),
          key(fromPairs(&casefold::keyPairs, L'a', -0x20)) {}
};

const CaseTables& caseTables() {
    static const CaseTables tables;
    return tables;
}

inline bool inTable(wchar_t ch) {
    return (static_cast<uint32_t>(ch) >> 16) == 0;  // always so where wchar_t is 16 bits
}

// The place of a unit in UTF-16 order. Where wchar_t holds whole code points, those above
// U+FFFF sort where their surrogate pairs would, below U+E000..U+FFFF, so that texts compare
// alike on every system. (A lone surrogate, which names only hold for bytes that are not UTF-8,
// sorts where a UTF-16 build puts it, except against a pair that it begins.)
inline int64_t orderOf(wchar_t ch) {
    const int64_t c = static_cast<int64_t>(static_cast<uint32_t>(ch));
    if constexpr (sizeof(wchar_t) == 2) {
        return c;
    } else {
        if (c < 0xD800) return c;
        if (c <= 0xDBFF) return 0x10000 + ((c - 0xD800) << 10);
        if (c <= 0xDFFF) return 0x110000 + (c - 0xDC00);
        if (c <= 0xFFFF) return 0x120000 + (c - 0xE000);
        return c;
    }
}

// The difference of two units' places (the places stay below 2^21, so it fits an int).
inline int orderDifference(wchar_t a, wchar_t b) {
    return static_cast<int>(orderOf(a) - orderOf(b));
}

}  // namespace

wchar_t lowerUnit(wchar_t ch) {
    if (static_cast<uint32_t>(ch) < 0x80u) {
        return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch + 0x20) : ch;
    }
    return inTable(ch) ? static_cast<wchar_t>(caseTables().fold(static_cast<uint32_t>(ch))) : ch;
}

wchar_t upperUnit(wchar_t ch) {
    if (static_cast<uint32_t>(ch) < 0x80u) {
        return (ch >= L'a' && ch <= L'z') ? static_cast<wchar_t>(ch - 0x20) : ch;
    }
    return inTable(ch) ? static_cast<wchar_t>(caseTables().key(static_cast<uint32_t>(ch))) : ch;
}

void toLowerInPlace(wchar_t* text) {
    if (text == nullptr) return;
    for (; *text; ++text) *text = lowerUnit(*text);
}

void toUpperInPlace(wchar_t* text) {
    if (text == nullptr) return;
    for (; *text; ++text) *text = upperUnit(*text);
}

void toUpperCopy(const wchar_t* source, wchar_t* destination) {
    while (*source) *destination++ = upperUnit(*source++);
    *destination = L'\0';
}

int compareNoCase(const wchar_t* a, const wchar_t* b) {
    if (a == b) return 0;
    for (; *a && *b; ++a, ++b) {
        const wchar_t la = lowerUnit(*a);
        const wchar_t lb = lowerUnit(*b);
        if (la != lb) return orderDifference(la, lb);
    }
    // One text ended: the raw units make the shorter text compare lower.
    return orderDifference(*a, *b);
}

int compareNoCaseN(const wchar_t* a, const wchar_t* b, size_t n) {
    if (n == 0 || a == b) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == L'\0' || b[i] == L'\0') return orderDifference(a[i], b[i]);
        const wchar_t la = lowerUnit(a[i]);
        const wchar_t lb = lowerUnit(b[i]);
        if (la != lb) return orderDifference(la, lb);
    }
    return 0;
}

int compareN(const wchar_t* a, const wchar_t* b, size_t n, bool caseSensitive) {
    if (!caseSensitive) return compareNoCaseN(a, b, n);
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return orderDifference(a[i], b[i]);
        if (a[i] == L'\0') return 0;
    }
    return 0;
}

int compareText(const wchar_t* a, const wchar_t* b, bool caseSensitive) {
    if (!caseSensitive) return compareNoCase(a, b);
    for (;; ++a, ++b) {
        if (*a != *b) return orderDifference(*a, *b) < 0 ? -1 : 1;
        if (*a == L'\0') return 0;
    }
}

const wchar_t* findText(const wchar_t* haystack, const wchar_t* needle) {
    if (*needle == L'\0') return haystack;
    for (; *haystack; ++haystack) {
        const wchar_t* h = haystack;
        const wchar_t* n = needle;
        while (*n && *h == *n) ++h, ++n;
        if (*n == L'\0') return haystack;
    }
    return nullptr;
}

const wchar_t* findCharInRange(const wchar_t* first, const wchar_t* last, wchar_t ch) {
    if (first == nullptr || last == nullptr || first > last) return nullptr;
    for (const wchar_t* p = first; p <= last; ++p) {
        if (*p == ch) return p;
    }
    return nullptr;
}

void replaceChar(wchar_t* text, wchar_t from, wchar_t to) {
    if (text == nullptr) return;
    for (; *text; ++text) {
        if (*text == from) *text = to;
    }
}

bool prependText(const wchar_t* prefix, wchar_t* buffer, size_t size) {
    const size_t prefixLength = wcslen(prefix);
    const size_t textLength = wcslen(buffer);
    if (prefixLength + textLength + 2 > size) return false;
    std::memmove(buffer + prefixLength, buffer, (textLength + 1) * sizeof(wchar_t));
    std::memcpy(buffer, prefix, prefixLength * sizeof(wchar_t));
    return true;
}

wchar_t* toDecimal(uint32_t value, wchar_t* buffer) {
    static wchar_t sharedBuffer[11];
    if (buffer == nullptr) buffer = sharedBuffer;
    wchar_t digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; ++i) buffer[i] = digits[count - 1 - i];
    buffer[count] = L'\0';
    return buffer;
}

int64_t parseDecimal64(const wchar_t* text) {
    // Only the first 23 units count; anything but digits among them gives 0. Values beyond
    // the signed 64-bit range saturate at its maximum.
    const int maxUnits = 23;
    int length = 0;
    while (length < maxUnits && text[length] != L'\0') {
        if (text[length] < L'0' || text[length] > L'9') return 0;
        ++length;
    }
    uint64_t value = 0;
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
    for (int i = 0; i < length; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - L'0');
        if (value > (limit - digit) / 10) return INT64_MAX;
        value = value * 10 + digit;
    }
    return static_cast<int64_t>(value);
}

int64_t currentTime() {
    return static_cast<int64_t>(std::time(nullptr));
}
