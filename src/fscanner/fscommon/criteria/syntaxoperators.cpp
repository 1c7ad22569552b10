// What the operators of the criteria language compute.
#include "criteria/syntaxoperators.h"

#include "base/strhelpers.h"
#include "base/wildcard.h"
#include "criteria/patternset.h"
#include "criteria/syntaxlexer.h"

namespace syntaxops {

namespace {

// Signed 64-bit arithmetic that wraps around instead of overflowing.
inline int64_t wrapAdd(int64_t a, int64_t b) {
    // Unsigned addition is defined modulo 2^64 where signed overflow is undefined, so INT64_MAX +
    // 1 gives INT64_MIN.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Truncating division; the caller has ruled out a zero divisor. INT64_MIN / -1 wraps to
// INT64_MIN like the other operators rather than trapping.
inline int64_t wrapDiv(int64_t a, int64_t b) {
    // -1 is the one divisor whose quotient can fall outside the range. Other quotients drop the
    // fraction: -7 / 2 is -3.
    if (b == -1) return wrapNeg(a);
    return a / b;
}

// Set match of a text: the set expects a lower-cased, terminated subject.
bool matchSet(const PatternSet& set, const wchar_t* text, size_t length,
              std::vector<wchar_t>& scratch, const wchar_t* asciiLower) {
    // The buffer only grows, so matching many subjects soon stops allocating. The extra unit holds
    // the terminator.
    if (scratch.size() < length + 1) scratch.resize(length + 1);
    // The lower-cased copy, made in one pass; the ASCII units from the table taken when the
    // expression was compiled.
    wchar_t* lower = scratch.data();
    for (size_t i = 0; i < length; ++i) {
        const wchar_t unit = text[i];
        // The cast keeps a negative wchar_t, possible where the type is signed, from passing as
        // ASCII and indexing before the table. The table must therefore cover all units from 0 to
        // 0x7F.
        lower[i] = static_cast<uint32_t>(unit) < 0x80u ? asciiLower[unit] : lowerUnit(unit);
    }
    lower[length] = L'\0';
    return set.match(lower, length);
}

// Whether a relational operator holds for an ordering: below, at or above 0 for less, equal or
// greater. 1 or 0.
int64_t relationHolds(uint8_t op, int order) {
    switch (op) {
        case SyntaxToken::OP_EQUAL:
            return order == 0;
        case SyntaxToken::OP_NOT_EQUAL:
            return order != 0;
        case SyntaxToken::OP_GREATER_EQUAL:
            return order >= 0;
        case SyntaxToken::OP_LESS_EQUAL:
            return order <= 0;
        case SyntaxToken::OP_GREATER:
            return order > 0;
        case SyntaxToken::OP_LESS:
            return order < 0;
        default:
            return 0;
    }
}

}  // namespace

bool arithmetic(uint8_t op, int64_t a, int64_t b, int64_t& out) {
    switch (op) {
        case SyntaxToken::OP_PLUS:
            out = wrapAdd(a, b);
            return true;
        case SyntaxToken::OP_MINUS:
            out = wrapSub(a, b);
            return true;
        case SyntaxToken::OP_TIMES:
            out = wrapMul(a, b);
            return true;
        case SyntaxToken::OP_DIVIDE:
            // Has to come before wrapDiv, which does not check. The false return is what makes
            // resolve() fail the evaluation.
            if (b == 0) {
                out = 0;
                return false;
            }
            out = wrapDiv(a, b);
            return true;
        case SyntaxToken::OP_BIT_AND:
            out = a & b;
            return true;
        case SyntaxToken::OP_BIT_OR:
            out = a | b;
            return true;
        // Unary operators land here as well, so callers handle them before calling.
        default:
            out = 0;
            return false;
    }
}

int64_t compareWithText(uint8_t op, const wchar_t* text, size_t length, const SyntaxValue& right,
                        bool caseSensitive, std::vector<wchar_t>& scratch,
                        const wchar_t* asciiLower) {
    if (op == SyntaxToken::OP_EQUAL || op == SyntaxToken::OP_NOT_EQUAL) {
        // Only the right operand is ever a pattern.
        bool equal;
        // A set takes precedence over wildcards, and wildcards over plain comparison. The case
        // flag does not reach the set match, whose subject is lower-cased in any event.
        if (right.patternSet != nullptr) {
            equal = matchSet(*right.patternSet, text, length, scratch, asciiLower);
        } else if (hasWildcard(right.text())) {
            equal = wildcardMatch(right.text(), text, caseSensitive);
        } else {
            equal = compareText(right.text(), text, caseSensitive) == 0;
        }
        // Turns the match into the operator's answer: for OP_NOT_EQUAL without a match, false ==
        // false gives 1.
        return (op == SyntaxToken::OP_EQUAL) == equal;
    }
    // For ordering operators the right side is plain text: wildcards are ordinary characters here
    // and a set is not consulted. The left text goes first, so a negative order means that left is
    // less.
    return relationHolds(op, compareText(text, right.text(), caseSensitive));
}

int64_t compareValues(uint8_t op, const SyntaxValue& left, const SyntaxValue& right,
                      bool caseSensitive, std::vector<wchar_t>& scratch,
                      const wchar_t* asciiLower) {
    // Only the left type is examined, so the caller must have made sure that both are the same.
    if (left.type == SyntaxValue::NUMERIC) {
        const int64_t a = left.number;
        const int64_t b = right.number;
        // Compares instead of subtracting, since a difference such as INT64_MIN - 1 would overflow
        // and reverse the order.
        return relationHolds(op, a < b ? -1 : (a > b ? 1 : 0));
    }
    return compareWithText(op, left.text(), left.textLength(), right, caseSensitive, scratch,
                           asciiLower);
}

FieldRead readField(const Field& field, SyntaxValue& value) {
    switch (field.type()) {
        case kFieldInt8:
            value.type = SyntaxValue::NUMERIC;
            // The narrow integers read as unsigned: a stored byte of -1 becomes 255, 16 bits
            // become 65535 and 32 bits 4294967295. Only the 64-bit kind can give a negative
            // number.
            value.number = static_cast<uint8_t>(field.getInt8());
            break;
        case kFieldInt16:
            value.type = SyntaxValue::NUMERIC;
            value.number = static_cast<uint16_t>(field.getInt16());
            break;
        case kFieldInt32:
            value.type = SyntaxValue::NUMERIC;
            value.number = static_cast<uint32_t>(field.getInt32());
            break;
        case kFieldInt64:
            value.type = SyntaxValue::NUMERIC;
            value.number = field.getInt64();
            break;
        case kFieldText: {
            const TextField& text = static_cast<const TextField&>(field);
            const wchar_t* chars = text.text();
            // A null text reads as an empty STRING, not as an error.
            const size_t length = chars ? text.length() : 0;
            if (length >= SyntaxValue::kMaxTextLength) return FieldRead::kTooLong;
            value.type = SyntaxValue::STRING;
            value.number = 0;
            if (!value.setText(chars ? chars : kEmpty, length)) return FieldRead::kTooLong;
            return FieldRead::kOk;
        }
        default:
            return FieldRead::kNoOperand;
    }
    // Only the numeric cases get here. The value is reused from one evaluation to the next, so
    // text from an earlier reading is removed.
    value.textBuffer().clear();
    return FieldRead::kOk;
}

bool concatenate(SyntaxValue& out, const SyntaxValue& left, const SyntaxValue& right) {
    // The sum is checked first, so an oversized result leaves out untouched. The joined text may
    // have at most kMaxTextLength - 2 units, one fewer than a single field may have.
    return left.textLength() + 1 + right.textLength() < SyntaxValue::kMaxTextLength &&
           out.textBuffer().assignConcat(left.text(), left.textLength(), right.text(),
                                         right.textLength());
}

const SyntaxValue& zeroValue() {
    // One shared constant, so callers can return a reference or pointer to it without owning
    // anything.
    static const SyntaxValue zero;
    return zero;
}

}  // namespace syntaxops
