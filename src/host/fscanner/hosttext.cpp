// Locale conversions of the host program.
#include "hosttext.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "os.h"

bool widen(const std::string& narrow, std::wstring* wide) {
    wide->clear();
    std::mbstate_t state{};
    const char* p = narrow.data();
    const char* end = p + narrow.size();
    while (p < end) {
        wchar_t ch = 0;
        const size_t used = std::mbrtowc(&ch, p, static_cast<size_t>(end - p), &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
        if (used == 0) return false;  // an embedded NUL cannot travel as a C string
        wide->push_back(ch);
        p += used;
    }
    return true;
}

bool narrowText(const std::wstring& wide, std::string* narrow) {
    narrow->clear();
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t ch : wide) {
        const size_t used = std::wcrtomb(buffer, ch, &state);
        if (used == static_cast<size_t>(-1)) return false;
        narrow->append(buffer, used);
    }
    return true;
}

std::string printable(const std::wstring& wide) {
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t ch : wide) {
        const size_t used = std::wcrtomb(buffer, ch, &state);
        if (used == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};
            out.push_back('?');
        } else {
            out.append(buffer, used);
        }
    }
    return out;
}

std::string rawText(const std::wstring& wide) {
#if defined(_WIN32)
    // UTF-8, as the native paths are: the ANSI code page of the C runtime's locale cannot write
    // most names, which would come out as '?'.
    return os::nameToNative(wide);
#else
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t ch : wide) {
        const size_t used = std::wcrtomb(buffer, ch, &state);
        if (used != static_cast<size_t>(-1)) {
            out.append(buffer, used);
            continue;
        }
        state = std::mbstate_t{};
        // Only the POSIX names carry bytes this way.
        if (ch >= 0xDC80 && ch <= 0xDCFF) {
            out.push_back(static_cast<char>(ch - 0xDC00));
            continue;
        }
        out.push_back('?');
    }
    return out;
#endif
}
