// How the criteria fuzzers read their input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzinput {

// The input up to its first NUL, as 16-bit little-endian units or as one unit a byte.
inline std::wstring toWide(const uint8_t* data, size_t size, bool sixteenBitUnits) {
    std::wstring text;
    if (sixteenBitUnits) {
        for (size_t i = 0; i + 1 < size; i += 2) {
            const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
            if (unit == 0) break;
            text += unit;
        }
    } else {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == 0) break;
            text += static_cast<wchar_t>(data[i]);
        }
    }
    return text;
}

}  // namespace fuzzinput
