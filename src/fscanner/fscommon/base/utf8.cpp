// The per-unit UTF-8 codec of stored record texts.
#include "base/utf8.h"

#include <cstring>
#include <cwchar>

#include "base/utf16.h"

namespace {

// Decodes per-unit UTF-8 from [p, end) into the writer; stops at a zero byte. A lead byte with
// bit 6 set takes one continuation byte for that bit and for every further 1 bit below it; a
// stray continuation byte stands for its own low six bits. Values are kept to 16 bits.
template <class Writer>
void decodeUtf8(const uint8_t* p, const uint8_t* end, Writer& writer) {
    while (p < end) {
        uint8_t lead = *p++;
        if (lead == 0) break;
        if (lead < 0x80) {
            writer.put(static_cast<char16_t>(lead));
            continue;
        }
        uint32_t value;
        if ((lead & 0x40) == 0) {
            value = lead & 0x3F;
        } else {
            int continuations = 0;
            uint8_t mask = 0x40;
            while (mask != 0 && (lead & mask) != 0) {
                ++continuations;
                mask >>= 1;
            }
            value = lead & (mask == 0 ? 0 : static_cast<uint8_t>(mask - 1));
            for (int i = 0; i < continuations && p < end; ++i) {
                value = ((value << 6) | (*p++ & 0x3F)) & 0xFFFF;
            }
        }
        writer.put(static_cast<char16_t>(value & 0xFFFF));
    }
}

}  // namespace

uint32_t toUtf8(std::vector<uint8_t>& buffer, const wchar_t* text, uint32_t* byteCount) {
    size_t length = text == nullptr ? 0 : wcslen(text);
    if (buffer.size() < 6 * length + 1) buffer.resize(6 * length + 1);
    uint8_t* start = buffer.data();
    uint8_t* out = start;
    if (text != nullptr) {
        utf16::forEachUnit(text, length, [&out](char16_t unit) { out = putUtf8Unit(out, unit); });
    }
    *out = 0;
    if (byteCount != nullptr) *byteCount = static_cast<uint32_t>(out - start);
    return static_cast<uint32_t>(length);
}

uint32_t fromUtf8N(wchar_t* buffer, uint32_t bufferChars, const uint8_t* utf8, size_t byteCount) {
    if (buffer == nullptr || bufferChars == 0) return 0;
    // Most stored texts are plain ASCII: copy that prefix directly.
    size_t ascii = 0;
    if (utf8 != nullptr) {
        size_t limit = byteCount < bufferChars - 1 ? byteCount : bufferChars - 1;
        while (ascii < limit && utf8[ascii] != 0 && utf8[ascii] < 0x80) {
            buffer[ascii] = static_cast<wchar_t>(utf8[ascii]);
            ++ascii;
        }
        if (ascii == byteCount || utf8[ascii] == 0 || ascii == bufferChars - 1) {
            buffer[ascii] = 0;
            return static_cast<uint32_t>(ascii);
        }
    }
    utf16::WideWriter writer(buffer + ascii, bufferChars - ascii);
    if (utf8 != nullptr) decodeUtf8(utf8 + ascii, utf8 + byteCount, writer);
    return static_cast<uint32_t>(ascii + writer.finish());
}

uint32_t fromUtf8(wchar_t* buffer, uint32_t bufferChars, const uint8_t* utf8) {
    size_t length = utf8 == nullptr ? 0 : strlen(reinterpret_cast<const char*>(utf8));
    return fromUtf8N(buffer, bufferChars, utf8, length);
}
