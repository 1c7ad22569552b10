// The record format: the stored form of one record body. A body is the null bitmap (one bit per
// field, the first field in the most significant bit of the first byte), then every value in
// column order: integers fixed-width little-endian in plain tables and as compact integers in
// compact tables, texts as a byte count and their per-unit UTF-8. Bodies carry no length or
// type of their own; the column list defines their extent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/coding.h"
#include "store/fields.h"

// Compact integer: 7-bit groups, most significant first, each byte (group << 1) | continue.
// Writes at most 10 bytes; returns the count.
uint32_t encodeCompact(uint64_t value, uint8_t* out);
// Decodes from [data, end) keeping the low `bits` bits after every step. Returns the bytes
// used, or 0 when the data ends before the last byte.
uint32_t decodeCompact(const uint8_t* data, const uint8_t* end, unsigned bits, uint64_t* value);

// Size of the null bitmap of n fields: ceil(n / 8).
inline uint32_t bitmapSize(uint32_t fieldCount) {
    return (fieldCount + 7) / 8;
}

// The largest UTF-8 byte count a stored text can have; longer texts are cut at a unit boundary.
constexpr uint32_t kMaxTextBytes = 65535;

// Appends the body of one record (bitmap, then every value in column order) to `out`. A field
// of code 6 has no stored form and writes nothing. False only for a list of more than 256
// fields.
bool encodeRecordBody(const FieldList& values, bool compact, std::vector<uint8_t>& out);
// The same body written into [buffer, buffer + capacity), its length into *length: false when
// the list has more than 256 fields or the room may not hold the body. It always holds it with
// the bitmap, the widest form of every value and ten bytes more for each value (the room is
// checked without measuring every value, so a body that would just fit may be refused).
bool encodeRecordBodyInto(const FieldList& values, bool compact, uint8_t* buffer, size_t capacity,
                          size_t* length);
// Reads one body from [data, data + size) into the values, which must match the columns.
// False when the body does not fit in the data or holds a field of code 6; the fields read so
// far keep their new values. *consumed (optional) receives the body's length.
bool decodeRecordBody(const uint8_t* data, size_t size, bool compact, FieldList& values,
                      size_t* consumed = nullptr);
// The layout of the bodies of one column list, made once for a walk over many of them: the
// stored form of every column in a flat array, so that laying out a body consults no Field.
class BodyLayout {
  public:
    BodyLayout() = default;
    BodyLayout(const FieldList& columns, bool compact);

    // Where every value of one body begins (offsets from data, one per column), found without
    // decoding a value: false where decodeRecordBody would fail for the extent of the body (a
    // value running past the data, a field of code 6). Every value is stepped over, the last
    // one included: a body is whole only when its last value ends inside the data, and a
    // compact integer ends only at its end byte.
    bool lay(const uint8_t* data, size_t size, uint32_t* offsets) const;
    uint32_t columnCount() const { return columns_; }

  private:
    enum Kind : uint8_t {
        kFixed1,
        kFixed2,
        kFixed4,
        kFixed8,
        kCompactIntegers,  // a run of consecutive compact integer columns
        kPlainText,
        kCompactText,
    };
    struct Step {
        Kind kind;
        uint8_t count;  // columns of a run of compact integers, else 1
    };
    std::vector<Step> steps_;
    uint32_t columns_ = 0;
    uint32_t bitmapBytes_ = 0;
    // A list of more than kMaxFields columns, or one with a field of code 6: no body lays out.
    bool unreadable_ = false;
};
// Decodes the value of the field at `position` (its column), which starts at `offset` of the
// body, with its null flag. False as decodeRecordBody would be for that value.
bool decodeRecordField(const uint8_t* data, size_t size, bool compact, uint32_t offset,
                       uint32_t position, Field& field);
// The stored bytes (per-unit UTF-8) of the text value at `offset` of a body, where they lie.
// Inline: a scan asks for it on every record.
inline bool storedText(const uint8_t* data, size_t size, bool compact, uint32_t offset,
                       const uint8_t** text, uint32_t* bytes) {
    const uint8_t* p = data + offset;
    const uint8_t* end = data + size;
    uint64_t count = 0;
    if (compact) {
        if (p < end && (*p & 1) == 0) {
            count = *p++ >> 1;
        } else {
            const uint32_t used = decodeCompact(p, end, 16, &count);
            if (used == 0) return false;
            p += used;
        }
    } else {
        if (end - p < 2) return false;
        count = decodeFixed16(p);
        p += 2;
    }
    if (static_cast<uint64_t>(end - p) < count) return false;
    *text = p;
    *bytes = static_cast<uint32_t>(count);
    return true;
}
// Whether two plain bodies of the same columns lay their fields out alike: the same length and
// every text of the same byte count, so that one can be written over the other in place.
bool samePlainLayout(const FieldList& columns, const uint8_t* body, size_t bodyLength,
                     const uint8_t* other, size_t otherLength);
