// The one conversion between wide text and UTF-16 units. Every on-disk text form of the table
// engine (UTF-16LE names in table headers and index lists, the per-unit UTF-8 of record texts,
// the index key hash) is defined over UTF-16 units, so that the same tree gives byte-identical
// files on every platform.
//
// On Windows wchar_t already is a UTF-16 unit and the conversion is the identity. Where wchar_t
// holds a whole code point, characters above U+FFFF are split into a surrogate pair on the way
// out; on the way in, a high surrogate followed by a low surrogate is joined again and every
// other unit (lone surrogates included) becomes one wchar_t unchanged, so that any wide text
// round-trips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace utf16 {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

// Calls sink(char16_t unit) for every UTF-16 unit of one wide character.
template <class Sink>
inline void unitsOf(wchar_t ch, Sink&& sink) {
    if constexpr (kWideIsUtf16) {
        sink(static_cast<char16_t>(ch));
    } else {
        uint32_t cp = static_cast<uint32_t>(ch);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            sink(static_cast<char16_t>(0xD800 + (cp >> 10)));
            sink(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            // Values beyond U+10FFFF cannot be written as UTF-16; keep their low 16 bits so that
            // the result is at least deterministic.
            sink(static_cast<char16_t>(cp & 0xFFFF));
        }
    }
}

// Calls sink(char16_t unit) for every UTF-16 unit of the first `length` wide characters.
template <class Sink>
inline void forEachUnit(const wchar_t* text, size_t length, Sink&& sink) {
    for (size_t i = 0; i < length; ++i) unitsOf(text[i], sink);
}

// The number of UTF-16 units of the first `length` wide characters.
size_t unitCount(const wchar_t* text, size_t length);
// The number of UTF-16 units of a zero-terminated text (0 for null).
size_t unitCount(const wchar_t* text);

// Wide text to UTF-16 units.
std::u16string toUnits(const wchar_t* text, size_t length);
std::u16string toUnits(const wchar_t* text);
// UTF-16 units to wide text (pairs joined where wchar_t holds code points).
std::wstring fromUnits(const char16_t* units, size_t count);

// Incremental UTF-16 -> wide writer into a caller's buffer of `capacity` characters (the last
// one reserved for the terminator). Units that do not fit are dropped.
class WideWriter {
  public:
    WideWriter(wchar_t* buffer, size_t capacity) : out_(buffer), capacity_(capacity) {}
    void put(char16_t unit) {
        if constexpr (kWideIsUtf16) {
            emit(static_cast<wchar_t>(unit));
        } else {
            if (pendingHigh_ != 0) {
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    uint32_t cp = 0x10000 + ((static_cast<uint32_t>(pendingHigh_) - 0xD800) << 10) +
                                  (static_cast<uint32_t>(unit) - 0xDC00);
                    pendingHigh_ = 0;
                    emit(static_cast<wchar_t>(cp));
                    return;
                }
                emit(static_cast<wchar_t>(pendingHigh_));
                pendingHigh_ = 0;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                pendingHigh_ = unit;
                return;
            }
            emit(static_cast<wchar_t>(unit));
        }
    }
    // Flushes a pending lone high surrogate, writes the terminator and returns the number of
    // characters written (without the terminator).
    size_t finish() {
        if (pendingHigh_ != 0) {
            emit(static_cast<wchar_t>(pendingHigh_));
            pendingHigh_ = 0;
        }
        if (capacity_ > 0) out_[written_] = 0;
        return written_;
    }

  private:
    void emit(wchar_t ch) {
        if (written_ + 1 < capacity_) out_[written_++] = ch;
    }
    wchar_t* out_;
    size_t capacity_;
    size_t written_ = 0;
    char16_t pendingHigh_ = 0;
};

// Little-endian UTF-16 bytes of a text (2 bytes per unit, no terminator).
std::string toUtf16le(const wchar_t* text);
// Wide text from little-endian UTF-16 bytes; an odd last byte is ignored.
std::wstring fromUtf16le(const uint8_t* bytes, size_t byteCount);

}  // namespace utf16
