// The host's string class: an owned, zero-terminated narrow text on the host heap.
//
// length() counts bytes and charAt() returns the byte at that index as a wide character (0..255);
// the text is not decoded, so index and length always agree. A String whose allocation failed is
// empty; no operation throws.
#include <cstring>

#include "QuilCfg.h"
#include "corebase.h"

namespace {

char* copyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(quilm_malloc(static_cast<uint32_t>(length + 1)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

String::String() : text_(nullptr), length_(0) {}

String::String(const char* text) : text_(nullptr), length_(0) {
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    // The length is an int; a text beyond that (or beyond the host heap's 32-bit sizes) stays out.
    if (length >= 0x7fffffffu) return;
    text_ = copyText(text, length);
    if (text_ != nullptr) length_ = static_cast<int>(length);
}

String::String(const String& other) : text_(nullptr), length_(0) {
    if (other.text_ == nullptr) return;
    text_ = copyText(other.text_, static_cast<size_t>(other.length_));
    if (text_ != nullptr) length_ = other.length_;
}

String& String::operator=(const String& other) {
    if (this == &other) return *this;
    char* copy = other.text_ != nullptr ? copyText(other.text_, static_cast<size_t>(other.length_))
                                        : nullptr;
    quilm_free(text_);
    text_ = copy;
    length_ = copy != nullptr ? other.length_ : 0;
    return *this;
}

String::~String() {
    quilm_free(text_);
}

int String::length() const {
    return length_;
}

wchar_t String::charAt(int index) const {
    if (index < 0 || index >= length_) return L'\0';
    return static_cast<wchar_t>(static_cast<unsigned char>(text_[index]));
}

int String::compareTo(const String& other, int flag) const {
    const char* a = *this;
    const char* b = other;
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (flag != 0) {
            // Letter case of ASCII letters only: the result must not depend on the locale.
            ca = foldAscii(ca);
            cb = foldAscii(cb);
        }
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == '\0') return 0;
    }
}

String::operator const char*() const {
    return text_ != nullptr ? text_ : "";
}
