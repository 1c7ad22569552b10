// Field classes and field lists.
#include "store/fields.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "base/utf16.h"
#include "corebase.h"

namespace {

// Null comes back for a null name and for failed memory alike, so addField() and assignFields()
// test name() after creating a field.
wchar_t* copyName(const wchar_t* name) {
    if (name == nullptr) return nullptr;
    size_t length = wcslen(name);
    void* block = quilm_malloc(static_cast<uint32_t>((length + 1) * sizeof(wchar_t)));
    if (block == nullptr) return nullptr;
    wchar_t* copy = static_cast<wchar_t*>(block);
    wmemcpy(copy, name, length + 1);
    return copy;
}

}  // namespace

// ---- Field ----

Field::Field(const wchar_t* name, uint32_t type) : name_(copyName(name)), type_(type), null_(1) {}

Field::~Field() {
    if (name_ != nullptr) quilm_free(name_);
}

const wchar_t* Field::getText() const {
    // The type is tested before the cast because the downcast is unchecked: text() on another
    // class would read memory that is no TextField.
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
    // A new field points at an empty inline text, so text() gives "" and not null although the
    // null flag is set.
    inline_[0] = 0;
}

TextField::~TextField() {
    freeHeap();
}

// Leaves text_ at the inline buffer but touches neither its characters nor length_; the callers
// set those.
void TextField::freeHeap() {
    if (text_ != nullptr && text_ != inline_) quilm_free(text_);
    text_ = inline_;
}

uint32_t TextField::storedSize() const {
    if (text_ == nullptr) return 6;
    return static_cast<uint32_t>(6 + 2 * utf16::unitCount(text_, length_));
}

// The field's text is given up here, while length_ still describes the previous one until commit()
// sets it.
wchar_t* TextField::beginWrite(size_t chars) {
    if (chars < kInlineChars) {
        freeHeap();
        return inline_;
    }
    // No capacity is stored, so length_ serves as the known lower bound of the heap buffer. After
    // a text of 300 was cut to 200, a request for 250 allocates again although it would fit.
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

// `length` must not exceed the `chars` given to beginWrite(): the terminator goes to
// text_[length], and the buffer has room for just one character beyond `chars`. After a failed
// beginWrite() nothing happens and the null flag stays as it was.
void TextField::commit(size_t length) {
    if (text_ == nullptr) return;
    text_[length] = 0;
    length_ = length;
    setNull(false);
}

void TextField::assignElsewhere(const wchar_t* text, size_t length) {
    if (name() == nullptr) return;
    // The source may lie in our own buffer: copy first, free the old heap buffer afterwards.
    wchar_t* oldHeap = (text_ != nullptr && text_ != inline_) ? text_ : nullptr;
    // 127 characters and their terminator just fill the 128 of the inline buffer; a text of 128
    // needs the heap.
    if (length >= kInlineChars) {
        void* block = quilm_malloc(static_cast<uint32_t>((length + 1) * sizeof(wchar_t)));
        if (block == nullptr) {
            // Without memory the old text goes too: the field holds no text, and its null flag is
            // unchanged.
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
    // A null text_ tells "no text" from an empty one. It also sends the next assign() through
    // assignElsewhere(), which points text_ at a buffer again.
    text_ = nullptr;
    length_ = 0;
}

// ---- HexField ----

HexField::HexField(const wchar_t* name) : Field(name, kFieldHex) {
    memset(bytes_, 0, sizeof bytes_);
}

void HexField::setHex(const uint8_t* value) {
    if (value == nullptr) return;
    // The length byte is copied along: at most 255 + 1 = 256 bytes, exactly the size of bytes_.
    // The caller must have value[0] + 1 readable bytes; memmove allows them to be this field's
    // own.
    memmove(bytes_, value, static_cast<size_t>(value[0]) + 1);
    setNull(false);
}

// ---- FieldList ----

FieldList::~FieldList() {
    clear();
}

uint64_t FieldList::nextShape() {
    // Lists are made on several threads (a scan's helpers); the numbers only need to differ.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

FieldList::FieldList(FieldList&& other) noexcept : fields_(std::move(other.fields_)) {
    // Both lists would otherwise delete the same fields. The moved-from list also gets a new
    // shape, since what was worked out from its fields no longer holds.
    other.fields_.clear();
    other.shape_ = nextShape();
}

FieldList& FieldList::operator=(FieldList&& other) noexcept {
    // Moving a list onto itself would delete the very fields it is to keep.
    if (this != &other) {
        clear();
        fields_ = std::move(other.fields_);
        other.fields_.clear();
        shape_ = nextShape();
        other.shape_ = nextShape();
    }
    return *this;
}

bool FieldList::append(Field* field) {
    if (field == nullptr) return false;
    if (fields_.size() >= kMaxFields) {
        // Ownership passes even on failure, so a caller must not touch or delete the field after a
        // false.
        delete field;
        return false;
    }
    fields_.push_back(field);
    shape_ = nextShape();
    return true;
}

void FieldList::clear() {
    for (Field* field : fields_) delete field;
    fields_.clear();
    shape_ = nextShape();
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

// Equal names are not refused; findField() then reaches only the first of them.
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

// The strings cannot be overrun: for "ab" and "abc" the terminator meets 'c', which differs and
// ends the loop.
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

// Fields of different types leave the target wholly unchanged, its null flag included.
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
    // Must come last: assign() and setHex() clear the null flag. A null source holding 7 gives a
    // target that holds 7 and is null.
    target.setNull(source.isNull());
}

FieldList cloneFields(const FieldList& list) {
    FieldList copy;
    assignFields(copy, list);
    return copy;
}

void assignFields(FieldList& target, const FieldList& source) {
    // Clearing the target would delete the source's fields if both were one list.
    if (&target == &source) return;
    target.clear();
    for (uint32_t i = 0; i < source.size(); ++i) {
        const Field* field = source.at(i);
        // Skipped fields close the gap: with the middle one of three left out, the field at
        // position 2 lands at 1. No failure is reported; the target is just shorter.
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
    // Pointers obtained earlier from findField() or fieldAt() dangle after this.
    list.clear();
}
