// Field classes, field lists and the stored forms of record values.
#include "store/fields.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "base/utf16.h"
#include "corebase.h"

namespace {

wchar_t* copyName(const wchar_t* name) {
    if (name == nullptr) return nullptr;
    size_t length = wcslen(name);
    void* block = quilm_malloc(static_cast<uint32_t>((length + 1) * sizeof(wchar_t)));
    if (block == nullptr) return nullptr;
    wchar_t* copy = static_cast<wchar_t*>(block);
    wmemcpy(copy, name, length + 1);
    return copy;
}

// Number of UTF-8 bytes of one UTF-16 unit in the per-unit encoding.
inline uint32_t utf8UnitBytes(char16_t unit) {
    return unit < 0x80 ? 1 : (unit < 0x800 ? 2 : 3);
}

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

// Decodes per-unit UTF-8 from [p, end) into the writer; stops at a zero byte.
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
            // One continuation byte for bit 6 and for every further 1 bit below it.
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

inline uint64_t getLe(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

// ---- Field ----

Field::Field(const wchar_t* name, uint32_t type) : name_(copyName(name)), type_(type), null_(1) {}

Field::~Field() {
    if (name_ != nullptr) quilm_free(name_);
}

uint64_t Field::integerValue() const {
    switch (type_) {
        case kFieldInt8:
            return static_cast<const Int8Field*>(this)->value;
        case kFieldInt16:
            return static_cast<const Int16Field*>(this)->value;
        case kFieldInt32:
            return static_cast<const Int32Field*>(this)->value;
        case kFieldInt64:
            return static_cast<const Int64Field*>(this)->value;
        default:
            return 0;
    }
}

void Field::setIntegerValue(uint64_t value) {
    switch (type_) {
        case kFieldInt8:
            static_cast<Int8Field*>(this)->value = static_cast<uint8_t>(value);
            break;
        case kFieldInt16:
            static_cast<Int16Field*>(this)->value = static_cast<uint16_t>(value);
            break;
        case kFieldInt32:
            static_cast<Int32Field*>(this)->value = static_cast<uint32_t>(value);
            break;
        case kFieldInt64:
            static_cast<Int64Field*>(this)->value = value;
            break;
        default:
            return;
    }
    null_ = 0;
}

const wchar_t* Field::getText() const {
    return type_ == kFieldText ? static_cast<const TextField*>(this)->text() : nullptr;
}

void Field::setText(const wchar_t* text) {
    if (type_ != kFieldText) return;
    TextField* field = static_cast<TextField*>(this);
    if (text == nullptr) {
        field->assignNull();
    } else {
        field->assign(text, wcslen(text));
    }
}

// ---- TextField ----

TextField::TextField(const wchar_t* name) : Field(name, kFieldText), text_(inline_) {
    inline_[0] = 0;
}

TextField::~TextField() {
    freeHeap();
}

void TextField::freeHeap() {
    if (text_ != nullptr && text_ != inline_) quilm_free(text_);
    text_ = inline_;
}

uint32_t TextField::storedSize() const {
    if (text_ == nullptr) return 6;
    return static_cast<uint32_t>(6 + 2 * utf16::unitCount(text_, length_));
}

wchar_t* TextField::beginWrite(size_t chars) {
    if (chars < kInlineChars) {
        freeHeap();
        return inline_;
    }
    if (text_ != nullptr && text_ != inline_ && chars <= length_) return text_;
    freeHeap();
    void* block = quilm_malloc(static_cast<uint32_t>((chars + 1) * sizeof(wchar_t)));
    if (block == nullptr) {
        text_ = nullptr;
        length_ = 0;
        return nullptr;
    }
    text_ = static_cast<wchar_t*>(block);
    return text_;
}

void TextField::commit(size_t length) {
    if (text_ == nullptr) return;
    text_[length] = 0;
    length_ = length;
    setNull(false);
}

void TextField::assign(const wchar_t* text, size_t length) {
    if (name() == nullptr) return;
    // The source may lie in our own buffer: copy first, free the old heap buffer afterwards.
    wchar_t* oldHeap = (text_ != nullptr && text_ != inline_) ? text_ : nullptr;
    if (length >= kInlineChars) {
        void* block = quilm_malloc(static_cast<uint32_t>((length + 1) * sizeof(wchar_t)));
        if (block == nullptr) {
            if (oldHeap != nullptr) quilm_free(oldHeap);
            text_ = nullptr;
            length_ = 0;
            return;
        }
        wmemcpy(static_cast<wchar_t*>(block), text, length);
        text_ = static_cast<wchar_t*>(block);
    } else {
        wmemmove(inline_, text, length);
        text_ = inline_;
    }
    if (oldHeap != nullptr) quilm_free(oldHeap);
    commit(length);
}

void TextField::assignNull() {
    if (name() == nullptr) return;
    freeHeap();
    inline_[0] = 0;
    text_ = nullptr;
    length_ = 0;
}

// ---- HexField ----

HexField::HexField(const wchar_t* name) : Field(name, kFieldHex) {
    memset(bytes_, 0, sizeof bytes_);
}

void HexField::setHex(const uint8_t* value) {
    if (value == nullptr) return;
    memmove(bytes_, value, static_cast<size_t>(value[0]) + 1);
    setNull(false);
}

// ---- FieldList ----

FieldList::~FieldList() {
    clear();
}

FieldList::FieldList(FieldList&& other) noexcept : fields_(std::move(other.fields_)) {
    other.fields_.clear();
}

FieldList& FieldList::operator=(FieldList&& other) noexcept {
    if (this != &other) {
        clear();
        fields_ = std::move(other.fields_);
        other.fields_.clear();
    }
    return *this;
}

bool FieldList::append(Field* field) {
    if (field == nullptr) return false;
    if (fields_.size() >= kMaxFields) {
        delete field;
        return false;
    }
    fields_.push_back(field);
    return true;
}

void FieldList::clear() {
    for (Field* field : fields_) delete field;
    fields_.clear();
}

Field* createField(const wchar_t* name, uint32_t type) {
    switch (type) {
        case kFieldInt8:
            return new (std::nothrow) Int8Field(name);
        case kFieldInt16:
            return new (std::nothrow) Int16Field(name);
        case kFieldInt32:
            return new (std::nothrow) Int32Field(name);
        case kFieldInt64:
            return new (std::nothrow) Int64Field(name);
        case kFieldText:
            return new (std::nothrow) TextField(name);
        case kFieldHex:
            return new (std::nothrow) HexField(name);
        default:
            return nullptr;
    }
}

bool addField(FieldList& list, const wchar_t* name, uint32_t type) {
    if (name == nullptr || type < kFieldInt8 || type > kFieldHex) return false;
    if (list.size() >= kMaxFields) return false;
    Field* field = createField(name, type);
    if (field == nullptr) return false;
    if (field->name() == nullptr) {
        delete field;
        return false;
    }
    return list.append(field);
}

Field* findField(const FieldList& list, const wchar_t* name) {
    int position = findFieldPosition(list, name);
    return position < 0 ? nullptr : list.at(static_cast<uint32_t>(position));
}

namespace {

inline bool sameName(const wchar_t* a, const wchar_t* b) {
    while (*a == *b) {
        if (*a == 0) return true;
        ++a;
        ++b;
    }
    return false;
}

}  // namespace

int findFieldPosition(const FieldList& list, const wchar_t* name) {
    if (name == nullptr) return -1;
    for (uint32_t i = 0; i < list.size(); ++i) {
        const wchar_t* fieldName = list.at(i)->name();
        if (fieldName != nullptr && sameName(fieldName, name)) return static_cast<int>(i);
    }
    return -1;
}

uint32_t fieldCount(const FieldList& list) {
    return list.size();
}

Field* fieldAt(const FieldList& list, uint32_t position) {
    return list.at(position);
}

void copyFieldValue(Field& target, const Field& source) {
    if (target.type() != source.type()) return;
    switch (source.type()) {
        case kFieldInt8:
            static_cast<Int8Field&>(target).value = static_cast<const Int8Field&>(source).value;
            break;
        case kFieldInt16:
            static_cast<Int16Field&>(target).value = static_cast<const Int16Field&>(source).value;
            break;
        case kFieldInt32:
            static_cast<Int32Field&>(target).value = static_cast<const Int32Field&>(source).value;
            break;
        case kFieldInt64:
            static_cast<Int64Field&>(target).value = static_cast<const Int64Field&>(source).value;
            break;
        case kFieldText: {
            const TextField& text = static_cast<const TextField&>(source);
            TextField& out = static_cast<TextField&>(target);
            if (text.text() == nullptr) {
                out.assignNull();
            } else {
                out.assign(text.text(), text.length());
            }
            break;
        }
        case kFieldHex:
            static_cast<HexField&>(target).setHex(static_cast<const HexField&>(source).getHex());
            break;
        default:
            break;
    }
    target.setNull(source.isNull());
}

FieldList cloneFields(const FieldList& list) {
    FieldList copy;
    assignFields(copy, list);
    return copy;
}

void assignFields(FieldList& target, const FieldList& source) {
    if (&target == &source) return;
    target.clear();
    for (uint32_t i = 0; i < source.size(); ++i) {
        const Field* field = source.at(i);
        if (field->name() == nullptr) continue;
        Field* copy = createField(field->name(), field->type());
        if (copy == nullptr) continue;
        if (copy->name() == nullptr) {
            delete copy;
            continue;
        }
        copyFieldValue(*copy, *field);
        target.append(copy);
    }
}

void clearFields(FieldList& list) {
    list.clear();
}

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

// ---- text ----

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

// ---- record bodies ----

namespace {

// Writes the stored text of a field at p: its byte count, then the bytes; returns the end.
// Texts whose UTF-8 form would pass the 16-bit count are cut after the last whole unit that
// fits. The caller provides room for 3 + 6 * length bytes.
uint8_t* putText(uint8_t* p, const TextField& field, bool compact) {
    const wchar_t* text = field.text();
    size_t length = text == nullptr ? 0 : field.length();
    // The count takes 2 bytes plain and 1 to 3 compact; write the text after the widest count
    // and move it when the count turns out shorter.
    uint8_t* start = p + (compact ? 3 : 2);
    uint8_t* q = start;
    // Names are mostly ASCII: that prefix goes in unit by unit, one byte each.
    size_t ascii = 0;
    const size_t asciiLimit = length < kMaxTextBytes ? length : kMaxTextBytes;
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
        p[0] = static_cast<uint8_t>(bytes & 0xFF);
        p[1] = static_cast<uint8_t>(bytes >> 8);
        return q;
    }
    uint8_t count[10];
    uint32_t countBytes = encodeCompact(bytes, count);
    if (countBytes != 3) memmove(p + countBytes, start, bytes);
    memcpy(p, count, countBytes);
    return p + countBytes + bytes;
}

inline uint8_t* putFixed(uint8_t* p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(value >> (8 * i));
    return p;
}

inline uint8_t* putInteger(uint8_t* p, uint64_t value, int width, bool compact) {
    return compact ? p + encodeCompact(value, p) : putFixed(p, value, width);
}

}  // namespace

bool encodeRecordBody(const FieldList& values, bool compact, std::vector<uint8_t>& out,
                      RecordCodecBuffers& /*buffers*/) {
    uint32_t n = values.size();
    if (n > kMaxFields) return false;
    // Room for the widest form of every value, so that the values go in through a pointer.
    size_t room = bitmapSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Field* field = values.at(i);
        if (field->type() == kFieldText) {
            const TextField* text = static_cast<const TextField*>(field);
            room += 3 + 6 * (text->text() == nullptr ? 0 : text->length());
        } else {
            room += 10;
        }
    }
    if (room == 0) return true;  // a list without fields has an empty body
    size_t base = out.size();
    out.resize(base + room);
    uint8_t* p = out.data() + base;
    uint8_t* bitmap = p;
    memset(bitmap, 0, bitmapSize(n));
    p += bitmapSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const Field* field = values.at(i);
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
    out.resize(static_cast<size_t>(p - out.data()));
    return true;
}

bool decodeRecordBody(const uint8_t* data, size_t size, bool compact, FieldList& values,
                      size_t* consumed) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    uint32_t n = values.size();
    uint32_t bitmapBytes = bitmapSize(n);
    if (n > kMaxFields || size < bitmapBytes) return false;
    uint8_t bitmap[32] = {0};
    memcpy(bitmap, p, bitmapBytes);
    p += bitmapBytes;
    for (uint32_t i = 0; i < n; ++i) {
        Field* field = values.at(i);
        bool isNull = (bitmap[i / 8] & (0x80 >> (i % 8))) != 0;
        uint64_t v = 0;
        switch (field->type()) {
            case kFieldInt8:
                if (p >= end) return false;
                static_cast<Int8Field*>(field)->value = *p++;
                break;
            case kFieldInt16:
            case kFieldInt32:
            case kFieldInt64: {
                unsigned bits =
                    field->type() == kFieldInt16 ? 16 : (field->type() == kFieldInt32 ? 32 : 64);
                if (compact) {
                    uint32_t used = decodeCompact(p, end, bits, &v);
                    if (used == 0) return false;
                    p += used;
                } else {
                    size_t width = bits / 8;
                    if (static_cast<size_t>(end - p) < width) return false;
                    v = getLe(p, static_cast<int>(width));
                    p += width;
                }
                if (field->type() == kFieldInt16) {
                    static_cast<Int16Field*>(field)->value = static_cast<uint16_t>(v);
                } else if (field->type() == kFieldInt32) {
                    static_cast<Int32Field*>(field)->value = static_cast<uint32_t>(v);
                } else {
                    static_cast<Int64Field*>(field)->value = v;
                }
                break;
            }
            case kFieldText: {
                uint64_t count = 0;
                if (compact) {
                    uint32_t used = decodeCompact(p, end, 16, &count);
                    if (used == 0) return false;
                    p += used;
                } else {
                    if (end - p < 2) return false;
                    count = getLe(p, 2);
                    p += 2;
                }
                if (static_cast<uint64_t>(end - p) < count) return false;
                TextField* text = static_cast<TextField*>(field);
                if (text->name() != nullptr) {
                    // Every byte gives at most one wide character.
                    wchar_t* out = text->beginWrite(static_cast<size_t>(count));
                    // Without memory for the text the record cannot be read whole.
                    if (out == nullptr) return false;
                    uint32_t chars = fromUtf8N(out, static_cast<uint32_t>(count) + 1, p,
                                               static_cast<size_t>(count));
                    text->commit(chars);
                }
                p += count;
                break;
            }
            default:
                return false;
        }
        field->setNull(isNull);
    }
    if (consumed != nullptr) *consumed = static_cast<size_t>(p - data);
    return true;
}
