// The record format: the stored form of one record body (null bitmap, then every value in
// column order as fixed-width or compact integers and counted per-unit UTF-8 texts).
#include "store/recordformat.h"

#include <bit>
#include <cstring>
#include <cwchar>

#include "base/coding.h"
#include "base/utf16.h"
#include "base/utf8.h"

// Eight ASCII units at once where wide characters are 32 bits and the processor has SSE2.
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
#include <emmintrin.h>
#define FSC_ASCII_VECTORS 1
#else
#define FSC_ASCII_VECTORS 0
#endif

// ---- compact integers ----

uint32_t encodeCompact(uint64_t value, uint8_t* out) {
    // Small values are the common case (counts, lengths, identifiers).
    if (value < 0x80) {
        out[0] = static_cast<uint8_t>(value << 1);
        return 1;
    }
    if (value < 0x4000) {
        out[0] = static_cast<uint8_t>(((value >> 7) << 1) | 1);
        out[1] = static_cast<uint8_t>((value & 0x7F) << 1);
        return 2;
    }
    uint8_t groups[10];
    uint32_t count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t group = groups[count - 1 - i];
        out[i] = static_cast<uint8_t>((group << 1) | (i + 1 < count ? 1 : 0));
    }
    return count;
}

uint32_t decodeCompact(const uint8_t* data, const uint8_t* end, unsigned bits, uint64_t* value) {
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1);
    uint64_t result = 0;
    const uint8_t* p = data;
    while (p < end) {
        uint8_t byte = *p++;
        result = ((result << 7) + (byte >> 1)) & mask;
        if ((byte & 1) == 0) {
            *value = result;
            return static_cast<uint32_t>(p - data);
        }
    }
    return 0;
}

// ---- record bodies ----

namespace {

// The bytes encodeCompact writes for the value.
inline uint32_t compactWidth(uint64_t value) {
    uint32_t width = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++width;
    }
    return width;
}

// encodeCompact with its one- and two-byte forms (most values) written here.
inline uint8_t* putCompact(uint8_t* p, uint64_t value) {
    if (value < 0x80) {
        *p = static_cast<uint8_t>(value << 1);
        return p + 1;
    }
    if (value < 0x4000) {
        p[0] = static_cast<uint8_t>(((value >> 7) << 1) | 1);
        p[1] = static_cast<uint8_t>((value & 0x7F) << 1);
        return p + 2;
    }
    if (value < 0x200000) {  // file sizes up to 2 MiB
        p[0] = static_cast<uint8_t>(((value >> 14) << 1) | 1);
        p[1] = static_cast<uint8_t>((((value >> 7) & 0x7F) << 1) | 1);
        p[2] = static_cast<uint8_t>((value & 0x7F) << 1);
        return p + 3;
    }
    return p + encodeCompact(value, p);
}

#if FSC_ASCII_VECTORS
// Stores eight units that are all below 0x80 as their eight bytes, in a few vector steps instead
// of a load and a store for each; false (nothing stored) when one of them is not below 0x80.
inline bool putAscii8(uint8_t* q, const wchar_t* text) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 4));
    const __m128i above = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi32(~0x7F));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(above, _mm_setzero_si128())) != 0xFFFF) return false;
    // Every unit is below 0x80: neither narrowing saturates.
    const __m128i units16 = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(units16, units16));
    return true;
}
#endif

// Writes the stored text of a field at p: its byte count, then the bytes; returns the end.
// Texts whose UTF-8 form would pass the 16-bit count are cut after the last whole unit that
// fits. The caller provides room for 3 + 6 * length bytes.
uint8_t* putText(uint8_t* p, const TextField& field, bool compact) {
    const wchar_t* text = field.text();
    size_t length = text == nullptr ? 0 : field.length();
    // The count takes 2 bytes plain and 1 to 3 compact; write the text after the count an ASCII
    // text of this length has, and move it when the count turns out otherwise.
    const uint32_t expected = compact ? compactWidth(length) : 2;
    uint8_t* start = p + expected;
    uint8_t* q = start;
    // Names are mostly ASCII: that prefix goes in one byte a unit, eight units a step while a
    // whole step is ASCII, then unit by unit up to the first other unit.
    size_t ascii = 0;
    const size_t asciiLimit = length < kMaxTextBytes ? length : kMaxTextBytes;
#if FSC_ASCII_VECTORS
    while (asciiLimit - ascii >= 8 && putAscii8(q, text + ascii)) {
        q += 8;
        ascii += 8;
    }
#else
    while (asciiLimit - ascii >= 8) {
        uint32_t any = 0;
        for (size_t k = 0; k < 8; ++k) any |= static_cast<uint32_t>(text[ascii + k]);
        if (any >= 0x80) break;
        for (size_t k = 0; k < 8; ++k) q[k] = static_cast<uint8_t>(text[ascii + k]);
        q += 8;
        ascii += 8;
    }
#endif
    if (asciiLimit - ascii >= 4) {
        uint32_t any = 0;
        for (size_t k = 0; k < 4; ++k) any |= static_cast<uint32_t>(text[ascii + k]);
        if (any < 0x80) {
            for (size_t k = 0; k < 4; ++k) q[k] = static_cast<uint8_t>(text[ascii + k]);
            q += 4;
            ascii += 4;
        }
    }
    while (ascii < asciiLimit && static_cast<uint32_t>(text[ascii]) < 0x80) {
        *q++ = static_cast<uint8_t>(text[ascii]);
        ++ascii;
    }
    uint32_t bytes = static_cast<uint32_t>(ascii);
    bool full = false;
    if (ascii < length) {
        utf16::forEachUnit(text + ascii, length - ascii, [&](char16_t unit) {
            if (full) return;
            uint32_t need = utf8UnitBytes(unit);
            if (bytes + need > kMaxTextBytes) {
                full = true;
                return;
            }
            q = putUtf8Unit(q, unit);
            bytes += need;
        });
    }
    if (!compact) {
        encodeFixed16(p, static_cast<uint16_t>(bytes));
        return q;
    }
    if (compactWidth(bytes) == expected) {
        putCompact(p, bytes);
        return q;
    }
    uint8_t count[10];
    const uint32_t countBytes = encodeCompact(bytes, count);
    memmove(p + countBytes, start, bytes);
    memcpy(p, count, countBytes);
    return p + countBytes + bytes;
}

inline uint8_t* putFixed(uint8_t* p, uint64_t value, int bytes) {
    switch (bytes) {
        case 2:
            encodeFixed16(p, static_cast<uint16_t>(value));
            break;
        case 4:
            encodeFixed32(p, static_cast<uint32_t>(value));
            break;
        default:
            encodeFixed64(p, value);
            break;
    }
    return p + bytes;
}

inline uint8_t* putInteger(uint8_t* p, uint64_t value, int width, bool compact) {
    return compact ? putCompact(p, value) : putFixed(p, value, width);
}

// The most bytes a value's stored form can take.
inline size_t widestForm(const Field& field) {
    if (field.type() != kFieldText) return 10;
    const TextField& text = static_cast<const TextField&>(field);
    return 3 + 6 * (text.text() == nullptr ? 0 : text.length());
}

// Writes the body of the values at p; returns the end, or null when the room up to `limit` may
// not hold it (then the body is written again elsewhere, with room for the widest form of every
// value). The room is checked without looking at every value: the bitmap and ten bytes for each
// value at first, then at each text its widest form and ten bytes for each value after it, so
// that an integer (at most ten bytes) always has its room.
uint8_t* putFields(const FieldList& values, bool compact, uint8_t* p, const uint8_t* limit) {
    const uint32_t n = values.size();
    if (static_cast<size_t>(limit - p) < bitmapSize(n) + size_t{10} * n) return nullptr;
    uint8_t* bitmap = p;
    memset(bitmap, 0, bitmapSize(n));
    p += bitmapSize(n);
    Field* const* const fields = values.fields();
    for (uint32_t i = 0; i < n; ++i) {
        const Field* field = fields[i];
        if (field->type() == kFieldText &&
            static_cast<size_t>(limit - p) < widestForm(*field) + size_t{10} * (n - 1 - i)) {
            return nullptr;
        }
        if (field->isNull()) bitmap[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        switch (field->type()) {
            case kFieldInt8:
                *p++ = static_cast<const Int8Field*>(field)->value;
                break;
            case kFieldInt16:
                p = putInteger(p, static_cast<const Int16Field*>(field)->value, 2, compact);
                break;
            case kFieldInt32:
                p = putInteger(p, static_cast<const Int32Field*>(field)->value, 4, compact);
                break;
            case kFieldInt64:
                p = putInteger(p, static_cast<const Int64Field*>(field)->value, 8, compact);
                break;
            case kFieldText:
                p = putText(p, *static_cast<const TextField*>(field), compact);
                break;
            default:
                // Byte strings have no stored form.
                break;
        }
    }
    return p;
}

}  // namespace

bool encodeRecordBodyInto(const FieldList& values, bool compact, uint8_t* buffer, size_t capacity,
                          size_t* length) {
    if (values.size() > kMaxFields) return false;
    const uint8_t* const end = putFields(values, compact, buffer, buffer + capacity);
    if (end == nullptr) return false;
    *length = static_cast<size_t>(end - buffer);
    return true;
}

bool encodeRecordBody(const FieldList& values, bool compact, std::vector<uint8_t>& out) {
    uint32_t n = values.size();
    if (n > kMaxFields) return false;
    if (n == 0) return true;  // a list without fields has an empty body
    // Most records fit a buffer on the stack, from which they are appended as they came out;
    // growing the output by the room of the widest forms would clear bytes that are mostly cut
    // off again.
    uint8_t local[1024];
    size_t length = 0;
    if (encodeRecordBodyInto(values, compact, local, sizeof(local), &length)) {
        out.insert(out.end(), local, local + length);
        return true;
    }
    // Room for the widest form of every value and the ten bytes more for each that putFields
    // asks, so that the values go in through a pointer.
    size_t room = bitmapSize(n) + size_t{10} * n;
    for (uint32_t i = 0; i < n; ++i) room += widestForm(*values.at(i));
    const size_t base = out.size();
    out.resize(base + room);
    uint8_t* const start = out.data() + base;
    out.resize(static_cast<size_t>(putFields(values, compact, start, start + room) - out.data()));
    return true;
}

namespace {

// Reads the value of one field at p into the field; returns the end of the value, or null
// when it does not fit before `end`, holds a field of code 6 or finds no memory for its text.
// With `store` false the value is only measured.
const uint8_t* takeValue(const uint8_t* p, const uint8_t* end, bool compact, Field* field,
                         bool store) {
    uint64_t v = 0;
    switch (field->type()) {
        case kFieldInt8:
            if (p >= end) return nullptr;
            if (store) static_cast<Int8Field*>(field)->value = *p;
            return p + 1;
        case kFieldInt16:
        case kFieldInt32:
        case kFieldInt64: {
            unsigned bits =
                field->type() == kFieldInt16 ? 16 : (field->type() == kFieldInt32 ? 32 : 64);
            if (compact) {
                uint32_t used = decodeCompact(p, end, bits, &v);
                if (used == 0) return nullptr;
                p += used;
            } else {
                size_t width = bits / 8;
                if (static_cast<size_t>(end - p) < width) return nullptr;
                if (store) {
                    v = width == 2 ? decodeFixed16(p)
                                   : (width == 4 ? decodeFixed32(p) : decodeFixed64(p));
                }
                p += width;
            }
            if (!store) return p;
            if (field->type() == kFieldInt16) {
                static_cast<Int16Field*>(field)->value = static_cast<uint16_t>(v);
            } else if (field->type() == kFieldInt32) {
                static_cast<Int32Field*>(field)->value = static_cast<uint32_t>(v);
            } else {
                static_cast<Int64Field*>(field)->value = v;
            }
            return p;
        }
        case kFieldText: {
            const uint8_t* bytes = nullptr;
            uint32_t count = 0;
            if (!storedText(p, static_cast<size_t>(end - p), compact, 0, &bytes, &count)) {
                return nullptr;
            }
            TextField* text = static_cast<TextField*>(field);
            if (store && text->name() != nullptr) {
                // Every byte gives at most one wide character.
                wchar_t* out = text->beginWrite(count);
                // Without memory for the text the record cannot be read whole.
                if (out == nullptr) return nullptr;
                const uint32_t chars = fromUtf8N(out, count + 1, bytes, count);
                text->commit(chars);
            }
            return bytes + count;
        }
        default:
            return nullptr;
    }
}

inline bool nullBit(const uint8_t* bitmap, uint32_t position) {
    return (bitmap[position / 8] & (0x80 >> (position % 8))) != 0;
}

}  // namespace

bool decodeRecordBody(const uint8_t* data, size_t size, bool compact, FieldList& values,
                      size_t* consumed) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    uint32_t n = values.size();
    uint32_t bitmapBytes = bitmapSize(n);
    if (n > kMaxFields || size < bitmapBytes) return false;
    uint8_t bitmap[32] = {0};
    // An empty list reads nothing, also from an empty buffer that has no address.
    if (bitmapBytes != 0) memcpy(bitmap, p, bitmapBytes);
    p += bitmapBytes;
    for (uint32_t i = 0; i < n; ++i) {
        Field* field = values.at(i);
        p = takeValue(p, end, compact, field, true);
        if (p == nullptr) return false;
        field->setNull(nullBit(bitmap, i));
    }
    if (consumed != nullptr) *consumed = static_cast<size_t>(p - data);
    return true;
}

BodyLayout::BodyLayout(const FieldList& columns, bool compact)
    : columns_(columns.size()),
      bitmapBytes_(bitmapSize(columns.size())),
      unreadable_(columns.size() > kMaxFields) {
    for (uint32_t i = 0; i < columns.size(); ++i) {
        Kind kind = kFixed1;
        switch (columns.at(i)->type()) {
            case kFieldInt8:
                kind = kFixed1;
                break;
            case kFieldInt16:
                kind = compact ? kCompactIntegers : kFixed2;
                break;
            case kFieldInt32:
                kind = compact ? kCompactIntegers : kFixed4;
                break;
            case kFieldInt64:
                kind = compact ? kCompactIntegers : kFixed8;
                break;
            case kFieldText:
                kind = compact ? kCompactText : kPlainText;
                break;
            default:
                unreadable_ = true;
                break;
        }
        if (kind == kCompactIntegers && !steps_.empty() && steps_.back().kind == kind &&
            steps_.back().count < 255) {
            ++steps_.back().count;
        } else {
            steps_.push_back(Step{kind, 1});
        }
    }
}

namespace {

// Steps over `count` compact integers from p, writing where each begins; null when one runs
// past end. Their values do not matter here, only where their end bytes (bit 0 clear) lie: on
// little-endian machines those of the next eight bytes are found at once from one load, so that
// a run of small integers costs no branch per byte.
inline const uint8_t* skipCompactIntegers(const uint8_t* p, const uint8_t* end, const uint8_t* data,
                                          uint32_t count, uint32_t* offsets) {
    while (count > 0) {
        if constexpr (std::endian::native == std::endian::little) {
            if (end - p >= 8) {
                uint64_t word;
                memcpy(&word, p, 8);
                uint64_t ends = ~word & 0x0101010101010101ULL;
                if (ends != 0) {
                    const uint8_t* const base = p;
                    do {
                        *offsets++ = static_cast<uint32_t>(p - data);
                        p = base + std::countr_zero(ends) / 8 + 1;
                        ends &= ends - 1;
                        --count;
                    } while (count > 0 && ends != 0);
                    continue;
                }
            }
        }
        // An integer longer than the bytes at hand, or near the end of the data.
        *offsets++ = static_cast<uint32_t>(p - data);
        while (p < end && (*p & 1) != 0) ++p;
        if (p == end) return nullptr;
        ++p;
        --count;
    }
    return p;
}

}  // namespace

bool BodyLayout::lay(const uint8_t* data, size_t size, uint32_t* offsets) const {
    if (unreadable_ || size < bitmapBytes_) return false;
    const uint8_t* p = data + bitmapBytes_;
    const uint8_t* const end = data + size;
    for (const Step& step : steps_) {
        if (step.kind == kCompactIntegers) {
            p = skipCompactIntegers(p, end, data, step.count, offsets);
            if (p == nullptr) return false;
            offsets += step.count;
            continue;
        }
        *offsets++ = static_cast<uint32_t>(p - data);
        size_t width = 0;
        switch (step.kind) {
            case kFixed1:
                width = 1;
                break;
            case kFixed2:
                width = 2;
                break;
            case kFixed4:
                width = 4;
                break;
            case kFixed8:
                width = 8;
                break;
            case kPlainText:
                if (end - p < 2) return false;
                width = 2 + static_cast<size_t>(decodeFixed16(p));
                break;
            default: {  // kCompactText
                if (p == end) return false;
                uint64_t count = 0;
                uint32_t used = 1;
                if ((*p & 1) == 0) {
                    count = *p >> 1;  // counts below 128, which most names have
                } else {
                    used = decodeCompact(p, end, 16, &count);
                    if (used == 0) return false;
                }
                width = used + static_cast<size_t>(count);
                break;
            }
        }
        if (static_cast<size_t>(end - p) < width) return false;
        p += width;
    }
    return true;
}

bool decodeRecordField(const uint8_t* data, size_t size, bool compact, uint32_t offset,
                       uint32_t position, Field& field) {
    if (offset > size) return false;
    if (takeValue(data + offset, data + size, compact, &field, true) == nullptr) return false;
    field.setNull(nullBit(data, position));
    return true;
}

bool samePlainLayout(const FieldList& columns, const uint8_t* body, size_t bodyLength,
                     const uint8_t* other, size_t otherLength) {
    if (bodyLength != otherLength) return false;
    size_t position = bitmapSize(columns.size());
    for (uint32_t i = 0; i < columns.size(); ++i) {
        switch (columns.at(i)->type()) {
            case kFieldInt8:
                position += 1;
                break;
            case kFieldInt16:
                position += 2;
                break;
            case kFieldInt32:
                position += 4;
                break;
            case kFieldInt64:
                position += 8;
                break;
            case kFieldText: {
                if (bodyLength - position < 2) return false;
                const uint32_t count = decodeFixed16(body + position);
                if (count != decodeFixed16(other + position)) return false;
                position += 2 + count;
                break;
            }
            default:
                break;
        }
        if (position > bodyLength) return false;
    }
    return true;
}
