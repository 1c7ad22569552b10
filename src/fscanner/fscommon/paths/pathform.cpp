// The one form of a path's rest, ASCII lower case and the loop throttle of the paths layer.
#include "paths/pathform.h"

#include <vector>

#include "corebase.h"

namespace pathform {

namespace {

// Gives the part of a path after its drive a single spelling, so that equal folders also compare
// equal as text. normalizeRest cuts at both kinds of separator, keeps the surviving components on
// a stack that ".." pops, and joins them with backslashes. The other helpers hold no state.
bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

std::wstring asciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

const wchar_t* orEmpty(const wchar_t* text) {
    return text != nullptr ? text : L"";
}

void throttleEvery(size_t index, int factor) {
    size_t n = factor > 0 ? static_cast<size_t>(factor) : 1;
    if (index % n == 0) CpuThreshold::doIteration();
}

std::wstring normalizeRest(const std::wstring& rest) {
    const bool rooted = !rest.empty() && isSeparator(rest[0]);
    std::vector<std::wstring> parts;
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !isSeparator(rest[j])) ++j;
        std::wstring part = rest.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == L".") continue;
        // \a\..\..\b gives \b, because the second ".." finds an empty stack below a root and is
        // dropped; a\..\..\b has no root and gives ..\b.
        if (part == L".." && (rooted || (!parts.empty() && parts.back() != L".."))) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::wstring out = rooted ? L"\\" : L"";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k != 0) out += L'\\';
        out += parts[k];
    }
    return out;
}

}  // namespace pathform
