// The values of the criteria language: SyntaxString, the text that a value, a name or a token
// holds, and SyntaxValue, the value of an expression or sub-expression (a NUMERIC or a STRING,
// with the set literal it may carry), which is also the form of an index key.
#pragma once

#include <cstddef>
#include <cstdint>

class PatternSet;

// A wide string with room for 127 characters and a terminator inside the object; longer texts
// go to a heap buffer of exactly (length + 1) characters from quilm_malloc. Setting a text
// first releases a previous heap buffer. Copies are deep.
class SyntaxString {
  public:
    static constexpr size_t kInlineChars = 128;

    SyntaxString() { inline_[0] = L'\0'; }
    SyntaxString(const SyntaxString& other);
    SyntaxString& operator=(const SyntaxString& other);
    ~SyntaxString() { releaseHeap(); }

    const wchar_t* c_str() const { return heap_ ? heap_ : inline_; }
    size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    // Writable units (length() of them, then the terminator), for in-place edits.
    wchar_t* data() { return heap_ ? heap_ : inline_; }

    // False when memory runs out; the string is then empty.
    bool assign(const wchar_t* text);
    bool assign(const wchar_t* text, size_t length);
    // this = a followed by b (neither may be this string's own buffer).
    bool assignConcat(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength);
    void clear();
    // Whether the text lives in a heap buffer (tests).
    bool onHeap() const { return heap_ != nullptr; }

  private:
    // Makes room for `length` units and a terminator; null when memory runs out.
    wchar_t* prepare(size_t length);
    void releaseHeap();

    wchar_t inline_[kInlineChars];
    wchar_t* heap_ = nullptr;
    size_t length_ = 0;
};

// The value of an expression or sub-expression, and the index key of an evaluator.
class SyntaxValue {
  public:
    enum Type : uint8_t { NUMERIC = 0, STRING = 1 };
    // A text (of a literal, a field, or a concatenation) must stay below this many characters.
    static constexpr size_t kMaxTextLength = 4194304;

    SyntaxValue() = default;
    SyntaxValue(const SyntaxValue&) = default;
    SyntaxValue& operator=(const SyntaxValue&) = default;

    const wchar_t* text() const { return text_.c_str(); }
    size_t textLength() const { return text_.length(); }
    bool setText(const wchar_t* text) { return text_.assign(text ? text : L""); }
    bool setText(const wchar_t* text, size_t length) { return text_.assign(text, length); }
    const wchar_t* name() const { return name_.c_str(); }
    bool hasName() const { return !name_.empty(); }
    bool setName(const wchar_t* name) { return name_.assign(name ? name : L""); }

    // Back to a new value: NUMERIC 0, empty texts, counts (1, 0), no pattern set.
    void reset();

    uint8_t type = NUMERIC;
    int64_t number = 0;
    // How many literal and how many field or variable operands the value was built from (a
    // description of the value only: the index key is read off the compiled tree, where the
    // shape of the comparison, not a count of its operands, shows what a match must hold).
    int32_t literalCount = 1;
    int32_t referenceCount = 0;
    // Set literal attached to the value (not owned).
    PatternSet* patternSet = nullptr;

    // The text buffers, for code that fills a value in place.
    SyntaxString& textBuffer() { return text_; }
    SyntaxString& nameBuffer() { return name_; }

  private:
    SyntaxString text_;
    SyntaxString name_;
};
