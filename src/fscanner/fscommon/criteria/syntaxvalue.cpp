// The texts and values of the criteria language.
#include "criteria/syntaxvalue.h"

#include <cstring>
#include <cwchar>

#include "corebase.h"

SyntaxString::SyntaxString(const SyntaxString& other) {
    inline_[0] = L'\0';
    assign(other.c_str(), other.length_);
}

SyntaxString& SyntaxString::operator=(const SyntaxString& other) {
    // Without this test a self-assignment would release or blank the text in prepare() before
    // copying from it.
    if (this != &other) assign(other.c_str(), other.length_);
    return *this;
}

void SyntaxString::releaseHeap() {
    if (heap_ != nullptr) {
        quilm_free(heap_);
        heap_ = nullptr;
    }
}

// Leaves the string empty: length_ stays 0 until the caller has copied its text, so a failed
// request still reads as an empty string.
wchar_t* SyntaxString::prepare(size_t length) {
    releaseHeap();
    length_ = 0;
    inline_[0] = L'\0';
    // 127 units and the terminator just fill the inline buffer; 128 units go to a heap block of
    // 129.
    if (length < kInlineChars) return inline_;
    // Counted in 64 bits because quilm_malloc takes a 32-bit size, and a truncated size would give
    // a block shorter than the text.
    const uint64_t bytes = (static_cast<uint64_t>(length) + 1) * sizeof(wchar_t);
    if (bytes > 0xFFFFFFFFu) return nullptr;
    heap_ = static_cast<wchar_t*>(quilm_malloc(static_cast<uint32_t>(bytes)));
    return heap_;
}

bool SyntaxString::assign(const wchar_t* text) {
    return assign(text, wcslen(text));
}

// The text must not point into this string, since prepare() gives up the old buffer before the
// copy.
bool SyntaxString::assign(const wchar_t* text, size_t length) {
    wchar_t* buffer = prepare(length);
    if (buffer == nullptr) return false;
    if (length != 0) std::memcpy(buffer, text, length * sizeof(wchar_t));
    buffer[length] = L'\0';
    length_ = length;
    return true;
}

bool SyntaxString::assignConcat(const wchar_t* a, size_t aLength, const wchar_t* b,
                                size_t bLength) {
    wchar_t* buffer = prepare(aLength + bLength);
    if (buffer == nullptr) return false;
    if (aLength != 0) std::memcpy(buffer, a, aLength * sizeof(wchar_t));
    if (bLength != 0) std::memcpy(buffer + aLength, b, bLength * sizeof(wchar_t));
    buffer[aLength + bLength] = L'\0';
    length_ = aLength + bLength;
    return true;
}

void SyntaxString::clear() {
    releaseHeap();
    length_ = 0;
    inline_[0] = L'\0';
}

void SyntaxValue::reset() {
    type = NUMERIC;
    number = 0;
    literalCount = 1;
    referenceCount = 0;
    patternSet = nullptr;
    text_.clear();
    name_.clear();
}
