// Small free functions on wide text: letter case, comparisons, the name and path wildcard
// matchers, search and edit helpers, number formatting and parsing, the current time.
#include "strhelpers.h"

#include <cstring>
#include <ctime>
#include <cwctype>

namespace {

// Both builds must agree on case: Windows maps one UTF-16 unit at a time, so on a 32-bit
// wchar_t only the units a UTF-16 build could hold in one unit are mapped.
inline bool isSingleUnit(wchar_t ch) {
    return (static_cast<uint32_t>(ch) >> 16) == 0;  // always so where wchar_t is 16 bits
}

inline bool unitsEqual(wchar_t a, wchar_t b, bool caseSensitive) {
    return caseSensitive ? a == b : lowerUnit(a) == lowerUnit(b);
}

// One pattern unit against one text unit: "?" takes any unit.
inline bool unitMatches(wchar_t patternUnit, wchar_t textUnit, bool caseSensitive) {
    return patternUnit == L'?' || unitsEqual(patternUnit, textUnit, caseSensitive);
}

// The star phase of both matchers, entered at a star with text left. Only the most recent star
// is retried: with just "*" and "?" that finds a match whenever one exists, in linear
// backtracking. True when the match is decided; otherwise the text is used up and p is where
// the pattern stands. With path rules, a pattern that has ended where the path holds a
// backslash also matches when prefix matching is on or that backslash ends the path.
inline bool starPhase(const wchar_t*& p, const wchar_t*& s, bool caseSensitive, bool pathRules,
                      bool prefix) {
    const wchar_t* restart = nullptr;  // pattern position after the last star
    const wchar_t* retry = nullptr;    // where the text resumes when that star takes one more
    while (*s) {
        if (*p == L'*') {
            if (*++p == L'\0') return true;
            restart = p;
            retry = s + 1;
        } else if (unitMatches(*p, *s, caseSensitive)) {
            ++p;
            ++s;
        } else {
            if (pathRules && *p == L'\0' && *s == L'\\' && (prefix || s[1] == L'\0')) return true;
            p = restart;
            s = retry++;
        }
    }
    return false;
}

}  // namespace

wchar_t lowerUnit(wchar_t ch) {
    return isSingleUnit(ch) ? static_cast<wchar_t>(towlower(static_cast<wint_t>(ch))) : ch;
}

wchar_t upperUnit(wchar_t ch) {
    return isSingleUnit(ch) ? static_cast<wchar_t>(towupper(static_cast<wint_t>(ch))) : ch;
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
        if (la != lb) return static_cast<int>(la) - static_cast<int>(lb);
    }
    // One text ended: the raw units make the shorter text compare lower.
    return static_cast<int>(*a) - static_cast<int>(*b);
}

int compareNoCaseN(const wchar_t* a, const wchar_t* b, size_t n) {
    if (n == 0 || a == b) return 0;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == L'\0' || b[i] == L'\0') return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        const wchar_t la = lowerUnit(a[i]);
        const wchar_t lb = lowerUnit(b[i]);
        if (la != lb) return static_cast<int>(la) - static_cast<int>(lb);
    }
    return 0;
}

int compareN(const wchar_t* a, const wchar_t* b, size_t n, bool caseSensitive) {
    if (caseSensitive) return wcsncmp(a, b, n);
    return compareNoCaseN(a, b, n);
}

int compareText(const wchar_t* a, const wchar_t* b, bool caseSensitive) {
    if (!caseSensitive) return compareNoCase(a, b);
    for (;; ++a, ++b) {
        const uint32_t ua = static_cast<uint32_t>(*a);
        const uint32_t ub = static_cast<uint32_t>(*b);
        if (ua != ub) return ua < ub ? -1 : 1;
        if (ua == 0) return 0;
    }
}

bool hasWildcard(const wchar_t* text) {
    if (text == nullptr) return false;
    for (; *text; ++text) {
        if (*text == L'*' || *text == L'?') return true;
    }
    return false;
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

bool wildcardMatch(const wchar_t* p, const wchar_t* s, bool caseSensitive) {
    // Literal phase: up to the first star every unit must match.
    while (*s && *p != L'*') {
        if (!unitMatches(*p, *s, caseSensitive)) return false;  // includes the pattern ending
        ++p;
        ++s;
    }
    // Star phase.
    if (*s && starPhase(p, s, caseSensitive, false, false)) return true;
    while (*p == L'*') ++p;
    return *p == L'\0';
}

bool pathPatternMatch(const wchar_t* p, const wchar_t* s, bool prefix, bool caseSensitive) {
    const wchar_t* const start = s;
    bool starsSkipped = false;

    if (*s == L'\0') goto pathEnded;

    // Literal phase.
    while (*p != L'*') {
        if (unitMatches(*p, *s, caseSensitive)) {
            ++p;
            ++s;
            if (*s == L'\0') goto pathEnded;
        } else if (*p != L'\0' || !prefix) {
            return false;
        } else {
            // The pattern is used up and prefix matching is on: it matches when it covered
            // whole leading directories of the path.
            return s > start && (*s == L'\\' || s[-1] == L'\\');
        }
    }

    // Star phase.
    if (starPhase(p, s, caseSensitive, true, prefix)) return true;

pathEnded:
    if (*p == L'*') {
        while (*p == L'*') ++p;
        starsSkipped = true;
    }
    if (*p == L'\0') return true;
    if (starsSkipped || *p != L'\\') return false;
    // A trailing backslash (or backslash and one star) names the directory itself.
    return p[1] == L'\0' || (p[1] == L'*' && p[2] == L'\0');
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
