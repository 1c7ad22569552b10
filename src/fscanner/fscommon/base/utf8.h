// The per-unit UTF-8 of stored record texts: every UTF-16 unit is encoded on its own, surrogates
// included (three bytes each), so that any wide text round-trips and the bytes are the same on
// every platform. The decoder is lenient: whatever bytes it meets, it writes units and never
// more than its buffer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Number of UTF-8 bytes of one UTF-16 unit in the per-unit encoding.
inline uint32_t utf8UnitBytes(char16_t unit) {
    return unit < 0x80 ? 1 : (unit < 0x800 ? 2 : 3);
}

// Writes the bytes of one unit at out (room for 3 bytes); returns the end.
inline uint8_t* putUtf8Unit(uint8_t* out, char16_t unit) {
    if (unit < 0x80) {
        *out++ = static_cast<uint8_t>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<uint8_t>(0xC0 | (unit >> 6));
        *out++ = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    } else {
        *out++ = static_cast<uint8_t>(0xE0 | (unit >> 12));
        *out++ = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    }
    return out;
}

// Per-unit UTF-8 of a wide text into a growing buffer (grown to 6 * length + 1 bytes first),
// zero-terminated. Returns the number of characters encoded; *byteCount (optional) receives the
// bytes written without the terminator.
uint32_t toUtf8(std::vector<uint8_t>& buffer, const wchar_t* text, uint32_t* byteCount = nullptr);
// Decodes zero-terminated per-unit UTF-8 into a buffer of bufferChars characters (at most
// bufferChars - 1 characters and a terminator). Returns the characters written.
uint32_t fromUtf8(wchar_t* buffer, uint32_t bufferChars, const uint8_t* utf8);
// The same over exactly byteCount bytes (stops early at a zero byte).
uint32_t fromUtf8N(wchar_t* buffer, uint32_t bufferChars, const uint8_t* utf8, size_t byteCount);

// Whether the bytes are all ASCII and none is zero, so that each stands for the unit of its own
// value: then they are that text's per-unit UTF-8 and its wide form unit for unit. A word at a
// time, the last one overlapping the one before, so that a name costs few branches whatever its
// length; only the bytes given are read.
inline bool isPlainAscii(const uint8_t* bytes, size_t count) {
    // A high bit set, or a zero byte (which borrows into its own high bit).
    constexpr uint64_t kLow = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    if (count >= 8) {
        uint64_t word;
        uint64_t odd = 0;
        for (size_t i = 0; i + 8 < count; i += 8) {
            std::memcpy(&word, bytes + i, 8);
            odd |= (word | ((word - kLow) & ~word)) & kHigh;
        }
        std::memcpy(&word, bytes + count - 8, 8);
        odd |= (word | ((word - kLow) & ~word)) & kHigh;
        return odd == 0;
    }
    if (count >= 4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + count - 4, 4);
        const uint32_t low = static_cast<uint32_t>(kLow);
        const uint32_t high = static_cast<uint32_t>(kHigh);
        return (((first | ((first - low) & ~first)) | (last | ((last - low) & ~last))) & high) == 0;
    }
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
    }
    return true;
}
