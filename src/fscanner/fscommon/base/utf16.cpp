// Conversion between wide text and UTF-16 units.
#include "base/utf16.h"

#include <cwchar>

#include "base/coding.h"

namespace utf16 {

// Sends every conversion to units through forEachUnit and every one back through WideWriter, so
// surrogate pairs are split and joined in one place; null text gives zero or an empty result.
size_t unitCount(const wchar_t* text, size_t length) {
    if (text == nullptr) return 0;
    size_t count = 0;
    forEachUnit(text, length, [&count](char16_t) { ++count; });
    return count;
}

size_t unitCount(const wchar_t* text) {
    return text == nullptr ? 0 : unitCount(text, wcslen(text));
}

std::u16string toUnits(const wchar_t* text, size_t length) {
    std::u16string out;
    if (text == nullptr) return out;
    // Only a lower bound where wchar_t holds code points, since a split pair adds a unit.
    out.reserve(length);
    forEachUnit(text, length, [&out](char16_t unit) { out.push_back(unit); });
    return out;
}

std::u16string toUnits(const wchar_t* text) {
    return text == nullptr ? std::u16string() : toUnits(text, wcslen(text));
}

std::wstring fromUnits(const char16_t* units, size_t count) {
    // The extra slot is for finish's terminator; without it the writer would drop the last
    // character.
    std::wstring out(count + 1, L'\0');
    WideWriter writer(out.data(), out.size());
    for (size_t i = 0; i < count; ++i) writer.put(units[i]);
    // finish flushes a trailing high surrogate before the cut; D83D DE00 joined leaves length 1 of
    // 3.
    out.resize(writer.finish());
    return out;
}

std::string toUtf16le(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    forEachUnit(text, wcslen(text), [&out](char16_t unit) {
        uint8_t bytes[2];
        encodeFixed16(bytes, unit);
        out.append(reinterpret_cast<const char*>(bytes), 2);
    });
    return out;
}

std::wstring fromUtf16le(const uint8_t* bytes, size_t byteCount) {
    std::u16string units;
    units.reserve(byteCount / 2);
    // Adding to i, not subtracting from byteCount, keeps zero bytes from wrapping around.
    for (size_t i = 0; i + 1 < byteCount; i += 2) {
        units.push_back(static_cast<char16_t>(decodeFixed16(bytes + i)));
    }
    return fromUnits(units.data(), units.size());
}

}  // namespace utf16
