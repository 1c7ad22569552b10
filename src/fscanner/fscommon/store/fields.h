// Typed fields and field lists: the columns of a table, a record buffer and the variables of a
// criteria expression. How their values are stored in a record is store/recordformat.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Field type codes (stored in table headers).
constexpr uint32_t kFieldInt8 = 1;
constexpr uint32_t kFieldInt16 = 2;
constexpr uint32_t kFieldInt32 = 3;
constexpr uint32_t kFieldInt64 = 4;
constexpr uint32_t kFieldText = 5;
constexpr uint32_t kFieldHex = 6;

// A list holds at most this many fields (the null bitmap and field positions are 8-bit).
constexpr uint32_t kMaxFields = 256;

// Base of the six field classes. A field has a name (its own copy from quilm_malloc, null when
// the copy failed), a type code and a null flag. A new field is null with a zero value.
//
// The typed accessors are not virtual: the caller picks the one matching the field's type. An
// integer accessor used on another integer field converts; on a text or byte-string field it
// reads 0 and writes nothing. getText() of a non-text field is null; setText() of one does
// nothing.
class Field {
  public:
    // Has no effect in any field class; kept so that the virtual slots stay in their order.
    virtual void reserved() = 0;
    virtual ~Field();
    // Size estimate of the value (no code of the system relies on it).
    virtual uint32_t storedSize() const = 0;

    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    const wchar_t* name() const { return name_; }
    uint32_t type() const { return type_; }
    bool isNull() const { return null_ != 0; }
    void setNull(bool isNull) { null_ = isNull ? 1 : 0; }

    int8_t getInt8() const { return static_cast<int8_t>(integerValue()); }
    int16_t getInt16() const { return static_cast<int16_t>(integerValue()); }
    int32_t getInt32() const { return static_cast<int32_t>(integerValue()); }
    int64_t getInt64() const { return static_cast<int64_t>(integerValue()); }
    // The text (null when the field holds no text or is not a text field).
    const wchar_t* getText() const;

    void setInt8(uint8_t value) { setIntegerValue(value); }
    void setInt16(uint16_t value) { setIntegerValue(value); }
    void setInt32(uint32_t value) { setIntegerValue(value); }
    void setInt64(int64_t value) { setIntegerValue(static_cast<uint64_t>(value)); }
    // Null text: the field holds no text and keeps its null flag; real text: copied, not null.
    void setText(const wchar_t* text);

  protected:
    Field(const wchar_t* name, uint32_t type);

  private:
    uint64_t integerValue() const;
    void setIntegerValue(uint64_t value);

    wchar_t* name_;
    uint32_t type_;
    uint32_t null_;
};

class Int8Field final : public Field {
  public:
    explicit Int8Field(const wchar_t* name) : Field(name, kFieldInt8) {}
    void reserved() override {}
    uint32_t storedSize() const override { return 3; }
    uint8_t value = 0;
};

class Int16Field final : public Field {
  public:
    explicit Int16Field(const wchar_t* name) : Field(name, kFieldInt16) {}
    void reserved() override {}
    uint32_t storedSize() const override { return 4; }
    uint16_t value = 0;
};

class Int32Field final : public Field {
  public:
    explicit Int32Field(const wchar_t* name) : Field(name, kFieldInt32) {}
    void reserved() override {}
    uint32_t storedSize() const override { return 6; }
    uint32_t value = 0;
};

class Int64Field final : public Field {
  public:
    explicit Int64Field(const wchar_t* name) : Field(name, kFieldInt64) {}
    void reserved() override {}
    uint32_t storedSize() const override { return 10; }
    uint64_t value = 0;
};

// The integer accessors are inline: a table's appends set several integers for every record.
inline uint64_t Field::integerValue() const {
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

inline void Field::setIntegerValue(uint64_t value) {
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

// Wide text: texts under 128 characters live in the inline buffer, longer ones in a heap
// buffer from quilm_malloc. A field whose name is null ignores every set.
class TextField final : public Field {
  public:
    static constexpr size_t kInlineChars = 128;
    explicit TextField(const wchar_t* name);
    ~TextField() override;
    void reserved() override {}
    uint32_t storedSize() const override;

    const wchar_t* text() const { return text_; }
    size_t length() const { return length_; }
    // Sets the first `length` characters of text (which need not be terminated). Inline for a
    // short text replacing a short one (the names of a walk, one after the other): it is moved
    // into the inline buffer here, an empty one without a call.
    void assign(const wchar_t* text, size_t length) {
        if (length < kInlineChars && text_ == inline_ && name() != nullptr) {
            if (length != 0) std::memmove(inline_, text, length * sizeof(wchar_t));
            inline_[length] = 0;
            length_ = length;
            setNull(false);
            return;
        }
        assignElsewhere(text, length);
    }
    void assignNull();
    // A writable buffer for `chars` characters plus a terminator (inline or heap), for filling
    // the value in place; follow with commit(). Null when memory runs out (the field then holds
    // no text).
    wchar_t* beginWrite(size_t chars);
    void commit(size_t length);
    // Whether the text lives in a heap buffer (tests).
    bool onHeap() const { return text_ != nullptr && text_ != inline_; }

  private:
    // assign() for a long text, or one replacing a long one or none.
    void assignElsewhere(const wchar_t* text, size_t length);
    void freeHeap();
    wchar_t inline_[kInlineChars];
    wchar_t* text_;
    size_t length_ = 0;
};

// Byte string: a length byte L followed by L bytes, in an inline buffer of 256 bytes.
class HexField final : public Field {
  public:
    explicit HexField(const wchar_t* name);
    void reserved() override {}
    uint32_t storedSize() const override { return static_cast<uint32_t>(bytes_[0]) + 1; }
    const uint8_t* getHex() const { return bytes_; }
    // value[0] is the length; value[1 .. length] are copied.
    void setHex(const uint8_t* value);

  private:
    uint8_t bytes_[256];
};

// Ordered list of owned fields. Order is column order everywhere.
class FieldList {
  public:
    FieldList() = default;
    ~FieldList();
    FieldList(const FieldList&) = delete;
    FieldList& operator=(const FieldList&) = delete;
    FieldList(FieldList&& other) noexcept;
    FieldList& operator=(FieldList&& other) noexcept;

    uint32_t size() const { return static_cast<uint32_t>(fields_.size()); }
    Field* at(uint32_t position) const {
        return position < fields_.size() ? fields_[position] : nullptr;
    }
    // The size() fields in order, for a walk over all of them.
    Field* const* fields() const { return fields_.data(); }
    // Takes ownership; false (and the field deleted) when the list is full.
    bool append(Field* field);
    void clear();
    // The list's fields as they are now, as a number: a new one whenever a field is added, the
    // list is emptied or moved, and never the same for two lists. Whatever a caller works out
    // once from the fields of a list (where a column lies, how each value is stored) holds for
    // as long as the shape stays; values set into the fields do not change it.
    uint64_t shape() const { return shape_; }

  private:
    static uint64_t nextShape();

    std::vector<Field*> fields_;
    uint64_t shape_ = nextShape();
};

// A new field of the class for the type code, null and zero; null for a code outside 1..6.
Field* createField(const wchar_t* name, uint32_t type);

// Appends a new field; false (nothing added) for a null name, a code outside 1..6, a full list
// or exhausted memory.
bool addField(FieldList& list, const wchar_t* name, uint32_t type);
// The first field whose name equals `name` exactly, or null.
Field* findField(const FieldList& list, const wchar_t* name);
// The position of that field, or -1.
int findFieldPosition(const FieldList& list, const wchar_t* name);
uint32_t fieldCount(const FieldList& list);
Field* fieldAt(const FieldList& list, uint32_t position);
// A new list with a copy (class, name, value, null flag) of every field; fields without a name
// are skipped.
FieldList cloneFields(const FieldList& list);
// Deletes the target's fields, then copies the source's into it as cloneFields does.
void assignFields(FieldList& target, const FieldList& source);
void clearFields(FieldList& list);
// Copies the value and null flag of one field into another of the same type.
void copyFieldValue(Field& target, const Field& source);
