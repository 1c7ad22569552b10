// What the operators of the criteria language compute, shared by the analyzer's first
// evaluation of an expression and the tree's later ones, so that both give the same answers:
// wrap-around integer arithmetic, comparisons of numbers, texts and patterns, what a field reads
// as, and concatenation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "criteria/syntaxvalue.h"
#include "store/fields.h"

namespace syntaxops {

// The text of a field that holds none.
inline const wchar_t* const kEmpty = L"";

// Negation that wraps around instead of overflowing (-INT64_MIN is INT64_MIN).
inline int64_t wrapNeg(int64_t a) {
    return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}

// Binary arithmetic on NUMERICs; false for a division by zero.
bool arithmetic(uint8_t op, int64_t a, int64_t b, int64_t& out);

// A comparison of a text (terminated after `length` units) with a STRING: 1 or 0. `scratch`
// holds the lower-cased subject of a set match; `asciiLower` maps the ASCII units.
int64_t compareWithText(uint8_t op, const wchar_t* text, size_t length, const SyntaxValue& right,
                        bool caseSensitive, std::vector<wchar_t>& scratch,
                        const wchar_t* asciiLower);

// A comparison of two values of the same type: 1 or 0.
int64_t compareValues(uint8_t op, const SyntaxValue& left, const SyntaxValue& right,
                      bool caseSensitive, std::vector<wchar_t>& scratch, const wchar_t* asciiLower);

// What a field or variable reads as.
enum class FieldRead { kOk, kTooLong, kNoOperand };
FieldRead readField(const Field& field, SyntaxValue& value);

// The concatenation of two STRINGs into out's text; false when the result would not fit the
// text limit or no space is left.
bool concatenate(SyntaxValue& out, const SyntaxValue& left, const SyntaxValue& right);

// NUMERIC 0, the value of a missing operand.
const SyntaxValue& zeroValue();

}  // namespace syntaxops
