// Current-locale conversions between narrow and wide text.

#include "base/narrowtext.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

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
    const size_t size = maxBytes * length + 3;
    char* narrow = new char[size]();
    if (std::wcstombs(narrow, text, maxBytes * length + 1) == static_cast<size_t>(-1)) {
        std::memset(narrow, 0, size);
    }
    return narrow;
}
