// Current-locale conversions between narrow and wide text.

#include "base/narrowtext.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// Converts text between multibyte and wide form through the C library, so results depend on the
// locale in force at the call. The two allocating functions size their buffers for the longest
// possible result, while the two bounded ones cut at the caller's size. These four clear the
// buffer when a character does not convert; toNarrowReplacing goes on past it.
wchar_t* toWideString(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    wchar_t* wide = new wchar_t[length + 3]();
    // A multibyte text never has more characters than bytes, so length + 1 always suffices.
    if (std::mbstowcs(wide, text, length + 1) == static_cast<size_t>(-1)) {
        std::memset(wide, 0, (length + 3) * sizeof(wchar_t));
    }
    return wide;
}

char* toNarrowString(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::wcslen(text);
    const size_t maxBytes = MB_CUR_MAX;
    // With 4 bytes per character at most, three characters get 15 bytes, of which wcstombs may
    // fill 13, terminator included.
    const size_t size = maxBytes * length + 3;
    char* narrow = new char[size]();
    if (std::wcstombs(narrow, text, maxBytes * length + 1) == static_cast<size_t>(-1)) {
        std::memset(narrow, 0, size);
    }
    return narrow;
}

void toNarrowBuffer(const wchar_t* text, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    std::memset(out, 0, size);
    if (text == nullptr) return;
    if (std::wcstombs(out, text, size - 1) == static_cast<size_t>(-1)) std::memset(out, 0, size);
    out[size - 1] = '\0';
}

bool toWideBuffer(const char* text, wchar_t* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    std::wmemset(out, 0, size);
    if (text == nullptr) return false;
    // Cut text still counts as converted: with size 4, "abcdef" gives "abc" and true.
    if (std::mbstowcs(out, text, size - 1) == static_cast<size_t>(-1)) {
        std::wmemset(out, 0, size);
        return false;
    }
    out[size - 1] = L'\0';
    return true;
}

std::string toNarrowReplacing(const wchar_t* text) {
    std::string narrow;
    if (text == nullptr) return narrow;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        const size_t n = std::wcrtomb(bytes, *p, &state);
        if (n == static_cast<size_t>(-1)) {
            narrow += '?';
            // A failed wcrtomb leaves the state unspecified, so the next character starts from a
            // fresh one.
            state = std::mbstate_t{};
        } else {
            narrow.append(bytes, n);
        }
    }
    return narrow;
}
