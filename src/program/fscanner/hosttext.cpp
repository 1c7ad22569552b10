// Text conversions of the host program: its own text, and the provider's text in the locale.
#include "hosttext.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "os.h"

namespace {

bool localeWiden(const std::string& narrow, std::wstring* wide) {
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

bool localeNarrow(const std::wstring& wide, std::string* narrow) {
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

}  // namespace

bool widenProviderText(const std::string& narrow, std::wstring* wide) {
    return localeWiden(narrow, wide);
}

bool narrowProviderText(const std::wstring& wide, std::string* narrow) {
    return localeNarrow(wide, narrow);
}

#if defined(_WIN32)

// UTF-8 both ways, in the OS layer's lossless form (a lone surrogate of a Windows name has a
// three-byte form there). Text that is not such UTF-8 does not come back unchanged.
bool widen(const std::string& narrow, std::wstring* wide) {
    *wide = os::nameFromNative(narrow);
    return narrow.find('\0') == std::string::npos && os::nameToNative(*wide) == narrow;
}

bool narrowText(const std::wstring& wide, std::string* narrow) {
    *narrow = os::nameToNative(wide);
    return true;
}

std::string printable(const std::wstring& wide) {
    return os::nameToNative(wide);
}

std::string rawText(const std::wstring& wide) {
    // UTF-8, as the native paths are: the ANSI code page of the C runtime's locale cannot write
    // most names, which would come out as '?'.
    return os::nameToNative(wide);
}

std::filesystem::path fileSystemPath(const std::string& native) {
    return std::filesystem::path(os::nameFromNative(native));
}

std::string nativeText(const std::filesystem::path& path) {
    return os::nameToNative(path.wstring());
}

std::vector<std::string> programArguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        arguments.push_back(os::nameToNative(argv[i]));
    }
    return arguments;
}

#else

bool widen(const std::string& narrow, std::wstring* wide) {
    return localeWiden(narrow, wide);
}

bool narrowText(const std::wstring& wide, std::string* narrow) {
    return localeNarrow(wide, narrow);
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
}

std::filesystem::path fileSystemPath(const std::string& native) {
    return std::filesystem::path(native);
}

std::string nativeText(const std::filesystem::path& path) {
    return path.string();
}

#endif

namespace {

// The form the system gives a native name's character: the private character on systems
// whose names may hold the characters Windows reserves, the character itself elsewhere.
wchar_t storedForm(wchar_t ch) {
    const std::wstring stored = os::nameFromNative(std::string(1, static_cast<char>(ch)));
    return stored.size() == 1 ? stored[0] : ch;
}

bool mapsReservedCharacters() {
    static const bool maps = storedForm(L':') != L':';
    return maps;
}

bool isReserved(wchar_t ch) {
    return ch == L'\\' || ch == L':' || ch == L'*' || ch == L'?' || ch == L'"' || ch == L'<' ||
           ch == L'>' || ch == L'|';
}

void appendStoredPattern(const wchar_t* text, size_t length, std::wstring* out) {
    for (size_t i = 0; i < length; ++i) {
        wchar_t ch = text[i];
        if (ch == L'\\' && i + 1 < length &&
            (text[i + 1] == L'*' || text[i + 1] == L'?' || text[i + 1] == L'\\')) {
            out->push_back(storedForm(text[++i]));
        } else if (isReserved(ch) && ch != L'*' && ch != L'?') {
            out->push_back(storedForm(ch));
        } else {
            out->push_back(ch);
        }
    }
}

}  // namespace

std::wstring storedNamePattern(const std::wstring& pattern) {
    if (!mapsReservedCharacters()) return pattern;
    std::wstring out;
    appendStoredPattern(pattern.data(), pattern.size(), &out);
    return out;
}

std::wstring storedNameLiterals(const std::wstring& expression) {
    if (!mapsReservedCharacters()) return expression;
    // The literals are found as the criteria lexer finds them: a set runs from "{" to the first
    // "}" and holds quoted items, a string from a quote to the next; no other token holds
    // either character.
    std::wstring out;
    const size_t n = expression.size();
    size_t i = 0;
    while (i < n) {
        const wchar_t ch = expression[i];
        const size_t close = ch == L'{'   ? expression.find(L'}', i + 1)
                             : ch == L'"' ? expression.find(L'"', i + 1)
                                          : std::wstring::npos;
        if (close == std::wstring::npos) {
            out.push_back(ch);
            ++i;
            continue;
        }
        out.push_back(ch);
        if (ch == L'"') {
            appendStoredPattern(expression.data() + i + 1, close - i - 1, &out);
        } else {
            // Set items: each between quotes; an item that is not closed runs to the "}".
            size_t k = i + 1;
            while (k < close) {
                if (expression[k] != L'"') {
                    out.push_back(expression[k++]);
                    continue;
                }
                out.push_back(L'"');
                size_t end = expression.find(L'"', k + 1);
                if (end == std::wstring::npos || end > close) end = close;
                appendStoredPattern(expression.data() + k + 1, end - k - 1, &out);
                if (end < close) out.push_back(L'"');
                k = end + 1;
            }
        }
        out.push_back(expression[close]);
        i = close + 1;
    }
    return out;
}

void maskControlCharacters(std::string* text) {
    for (char& ch : *text) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    }
}
