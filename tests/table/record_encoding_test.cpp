// The record encoder against a plain one that writes every text unit by unit into an output
// grown by the whole room: the same bytes for generated records of every field class, with
// texts of ASCII runs broken at every position, non-ASCII units, lone surrogates, characters past
// the basic plane and texts cut at the largest stored size.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "store/fields.h"
#include "store/recordformat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the text behind a gap for its byte count, since the count is known only once the last
// unit is in. The gap is two bytes in the plain form and three in the compact one, where the text
// is then moved back against a shorter count. Returns the end of what was written.
uint8_t* plainText(uint8_t* p, const TextField& field, bool compact) {
    const wchar_t* text = field.text();
    // A null text pointer is encoded as a text of no units, so only a count of zero is written.
    const size_t length = text == nullptr ? 0 : field.length();
    uint8_t* start = p + (compact ? 3 : 2);
    uint8_t* q = start;
    uint32_t bytes = 0;
    bool full = false;
    utf16::forEachUnit(text, length, [&](char16_t unit) {
        if (full) return;
        const uint32_t need = utf8UnitBytes(unit);
        // The first unit that does not fit ends the text for good. With one byte left, a
        // three-byte unit sets full, and an ASCII letter after it is dropped too although it would
        // fit. What is stored is therefore always an unbroken beginning of the text.
        if (bytes + need > kMaxTextBytes) {
            full = true;
            return;
        }
        q = putUtf8Unit(q, unit);
        bytes += need;
    });
    if (!compact) {
        encodeFixed16(p, static_cast<uint16_t>(bytes));
        return q;
    }
    uint8_t count[10];
    const uint32_t countBytes = encodeCompact(bytes, count);
    // Source and target overlap, so this has to be memmove: 100 bytes behind a one-byte count move
    // from p + 3 to p + 1. The count goes in afterwards, because its length decides where the text
    // begins.
    memmove(p + countBytes, start, bytes);
    memcpy(p, count, countBytes);
    return p + countBytes + bytes;
}

// In the compact form the value alone decides the size and width is ignored. Otherwise exactly
// width bytes are written, any width but 2 or 4 being taken as 8.
uint8_t* plainInteger(uint8_t* p, uint64_t value, int width, bool compact) {
    if (compact) return p + encodeCompact(value, p);
    if (width == 2) {
        encodeFixed16(p, static_cast<uint16_t>(value));
    } else if (width == 4) {
        encodeFixed32(p, static_cast<uint32_t>(value));
    } else {
        encodeFixed64(p, value);
    }
    return p + width;
}

// Appends the null bitmap and then the values in field order to what out already holds. A list of
// too many fields is refused before out is touched.
bool plainEncode(const FieldList& values, bool compact, Bytes& out) {
    const uint32_t n = values.size();
    if (n > kMaxFields) return false;
    size_t room = bitmapSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Field* field = values.at(i);
        const TextField* text =
            field->type() == kFieldText ? static_cast<const TextField*>(field) : nullptr;
        // Six bytes for each wide character leave room for one that splits into two UTF-16 units
        // of up to three bytes each. The other 3 is the widest gap plainText leaves for the count,
        // and 10 is the allowance for a field that is not text.
        room += text != nullptr ? 3 + 6 * (text->text() == nullptr ? 0 : text->length()) : 10;
    }
    const size_t base = out.size();
    // The growth is zero-filled, so the bitmap starts clear and only the bits of null fields have
    // to be set. Pointers into out are taken after this, as resizing may move its storage.
    out.resize(base + room);
    uint8_t* p = out.data() + base;
    uint8_t* bitmap = p;
    p += bitmapSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Field* field = values.at(i);
        // Bits run from the highest down: field 10 is bit 0x20 of the second bitmap byte. A null
        // field is only marked here; the switch below still writes its value.
        if (field->isNull()) bitmap[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        switch (field->type()) {
            // A one-byte integer is stored as it is in both forms and never goes through
            // plainInteger.
            case kFieldInt8:
                *p++ = static_cast<uint8_t>(field->getInt8());
                break;
            case kFieldInt16:
                // The cast to the unsigned type of the same width comes before widening. An Int16
                // of -1 is passed on as 0xFFFF and not as 64 set bits, which would change its
                // compact form.
                p = plainInteger(p, static_cast<uint16_t>(field->getInt16()), 2, compact);
                break;
            case kFieldInt32:
                p = plainInteger(p, static_cast<uint32_t>(field->getInt32()), 4, compact);
                break;
            case kFieldInt64:
                p = plainInteger(p, static_cast<uint64_t>(field->getInt64()), 8, compact);
                break;
            case kFieldText:
                p = plainText(p, *static_cast<const TextField*>(field), compact);
                break;
            // Other types, such as kFieldHex, add no bytes to the body but keep their place in the
            // bitmap.
            default:
                break;
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return true;
}

// A text of mostly ASCII, its first other unit (if any) at `breakAt`, then a random mix.
std::wstring generatedText(std::mt19937& random, size_t length, size_t breakAt) {
    // These sit at the edges of the UTF-8 lengths (0x80, 0x7FF, 0x800, 0xFFFF, 0x10000) and of the
    // surrogate range, with two values past the last Unicode character, 0x10FFFF.
    static const uint32_t kOthers[] = {0x80,    0xE9,     0x7FF,    0x800,     0x65E5, 0xD800,
                                       0xDBFF,  0xDC00,   0xDFFF,   0xFFFD,    0xFFFF, 0x10000,
                                       0x1F600, 0x10FFFF, 0x110000, 0x7FFFFFFF};
    std::wstring text;
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = static_cast<uint32_t>(random() % 0x80);
        // With breakAt 3 the units 0 to 2 are ASCII, unit 3 comes from the table, and later ones
        // do so about one time in four. A breakAt of length or more leaves the text all ASCII.
        if (i == breakAt || (i > breakAt && random() % 4 == 0)) {
            unit = kOthers[random() % (sizeof(kOthers) / sizeof(kOthers[0]))];
            // A 16-bit wide character holds no unit past the basic plane.
            if (sizeof(wchar_t) == 2) unit &= 0xFFFF;
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// A failed assertion leaves only this helper, so the calling test goes on with its next case; the
// caller's SCOPED_TRACE tells which one failed.
void expectSameBody(const FieldList& list, const Bytes& prefix) {
    for (const bool compact : {false, true}) {
        Bytes expected = prefix;
        Bytes actual = prefix;
        ASSERT_TRUE(plainEncode(list, compact, expected));
        ASSERT_TRUE(encodeRecordBody(list, compact, actual));
        // The prefix is part of the comparison, so an encoder that overwrote earlier output would
        // fail here too.
        ASSERT_EQ(actual, expected) << (compact ? "compact" : "plain");
        // Into a buffer: the same body where the room of every value's widest form and ten
        // bytes more for each value is given, none where the room is short of the body itself.
        const Bytes body(expected.begin() + static_cast<long>(prefix.size()), expected.end());
        size_t room = bitmapSize(list.size()) + size_t{10} * list.size();
        for (uint32_t i = 0; i < list.size(); ++i) {
            const Field* field = list.at(i);
            const TextField* text =
                field->type() == kFieldText ? static_cast<const TextField*>(field) : nullptr;
            room += text != nullptr ? 3 + 6 * (text->text() == nullptr ? 0 : text->length()) : 10;
        }
        // The one byte beyond the stated room is a marker that must still be 0xEE after encoding.
        Bytes buffer(room + 1, 0xEE);
        size_t length = 0;
        ASSERT_TRUE(encodeRecordBodyInto(list, compact, buffer.data(), room, &length));
        ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(length)), body);
        ASSERT_EQ(buffer[room], 0xEE) << "written past the room";
        // For an empty body, size() - 1 would wrap round to the largest size_t and state a huge
        // room instead of a short one.
        if (!body.empty()) {
            ASSERT_FALSE(
                encodeRecordBodyInto(list, compact, buffer.data(), body.size() - 1, &length));
        }
    }
}

TEST(RecordEncoding, TextsBrokenAtEveryPositionGiveTheSameBytes) {
    std::mt19937 random(7);
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 33, 127, 128, 170, 171, 400}) {
        // The last round, breakAt at length + 1, gives an all-ASCII text unless the limit of 40
        // ends the loop first.
        for (size_t breakAt = 0; breakAt <= length + 1 && breakAt <= 40; ++breakAt) {
            SCOPED_TRACE("length " + std::to_string(length) + ", first other unit at " +
                         std::to_string(breakAt));
            FieldList list;
            addField(list, L"N", kFieldText);
            // The integer follows the text, so a text that ends at the wrong place also shifts the
            // bytes after it.
            addField(list, L"S", kFieldInt64);
            const std::wstring text = generatedText(random, length, breakAt);
            // The length is passed along because a generated text may contain zero units, which
            // would end a null-terminated string early.
            static_cast<TextField*>(list.at(0))->assign(text.data(), text.size());
            list.at(1)->setInt64(static_cast<int64_t>(length));
            expectSameBody(list, {});
        }
    }
}

TEST(RecordEncoding, TextsPastTheLargestStoredSizeAreCutAlike) {
    std::mt19937 random(11);
    // ASCII alone, and with a unit of two or three bytes that no longer fits at the end.
    for (size_t length : {kMaxTextBytes - 1, kMaxTextBytes, kMaxTextBytes + 1, kMaxTextBytes + 9}) {
        // The last position lies beyond even the longest text, kMaxTextBytes + 9, and so gives the
        // ASCII-only case.
        for (size_t breakAt : {kMaxTextBytes - 2, kMaxTextBytes - 1, kMaxTextBytes + 100}) {
            SCOPED_TRACE(std::to_string(length) + " / " + std::to_string(breakAt));
            FieldList list;
            addField(list, L"N", kFieldText);
            std::wstring text = generatedText(random, length, length + 1);
            // This unit takes three bytes. At kMaxTextBytes - 2 the ASCII before it leaves two, so
            // the text is cut there and the ASCII behind it is lost as well.
            if (breakAt < length) text[breakAt] = static_cast<wchar_t>(0x65E5);
            static_cast<TextField*>(list.at(0))->assign(text.data(), text.size());
            expectSameBody(list, {});
        }
    }
}

TEST(RecordEncoding, GeneratedRecordsGiveTheSameBytes) {
    std::mt19937 random(3);
    const uint32_t types[] = {kFieldInt8,  kFieldInt16, kFieldInt32,
                              kFieldInt64, kFieldText,  kFieldHex};
    // Mostly pairs around the points where a value needs one more bit than 7, 14, 16, 21 or 32,
    // where an encoded length may change.
    const uint64_t integers[] = {0,        1,          0x7F,           0x80,        0x3FFF,
                                 0x4000,   0xFFFF,     0x10000,        0x1FFFFF,    0x200000,
                                 0xFFFFFF, 0xFFFFFFFF, 0x100000000ULL, ~uint64_t{0}};
    for (int record = 0; record < 3000; ++record) {
        SCOPED_TRACE("record " + std::to_string(record));
        FieldList list;
        // From 0 to 19 fields, so empty records occur and the bitmap reaches into a third byte.
        const uint32_t count = static_cast<uint32_t>(random() % 20);
        for (uint32_t i = 0; i < count; ++i) {
            addField(list, (L"F" + std::to_wstring(i)).c_str(), types[random() % 6]);
            Field* field = list.at(i);
            if (field->type() == kFieldText) {
                // Mostly names, now and then one long enough to pass the stack buffer.
                const size_t length = random() % 10 == 0 ? 100 + random() % 400 : random() % 40;
                // One text field in eight is never assigned and is encoded as addField left it.
                if (random() % 8 != 0) {
                    const std::wstring text = generatedText(random, length, random() % 60);
                    static_cast<TextField*>(field)->assign(text.data(), text.size());
                }
            } else if (field->type() != kFieldHex) {
                uint64_t value = integers[random() % (sizeof(integers) / sizeof(integers[0]))];
                // The generator yields 32-bit values, so only the table's last two entries reach
                // the upper half of a 64-bit field.
                if (random() % 2 == 0) value = random();
                field->setInt64(static_cast<int64_t>(value));
            }
            field->setNull(random() % 5 == 0);
        }
        // Bodies are appended to what the output already holds.
        const Bytes prefix(random() % 3 == 0 ? random() % 50 : 0, 0xA5);
        expectSameBody(list, prefix);
    }
}

}  // namespace
