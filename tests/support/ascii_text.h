// Wide text of the tests shown as narrow text and back. The paths and names the tests write
// are plain ASCII, so a unit is a byte; a null text shows as "(null)".
#pragma once

#include <string>

namespace fstest {

inline std::string narrow(const wchar_t* text) {
    if (text == nullptr) return "(null)";
    std::string out;
    for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

inline std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace fstest
