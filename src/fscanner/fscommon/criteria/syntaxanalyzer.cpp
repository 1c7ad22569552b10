// The criteria expression language: values, lexer, set literals, analyzer, tree and evaluator.
#include "criteria/syntaxanalyzer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <random>

#include "VelLogWrapper.h"
#include "base/strhelpers.h"
#include "base/wildcard.h"
#include "corebase.h"

namespace {

const wchar_t* const kEmpty = L"";

// Names are short: a plain loop beats a library call here.
inline bool sameText(const wchar_t* a, const wchar_t* b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == L'\0') return true;
    }
    return false;
}

inline bool isDigit(wchar_t ch) {
    return ch >= L'0' && ch <= L'9';
}
inline bool isLetter(wchar_t ch) {
    return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z');
}
inline bool isLetterOrDigit(wchar_t ch) {
    return isLetter(ch) || isDigit(ch);
}

// Signed 64-bit arithmetic that wraps around instead of overflowing.
inline int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t wrapNeg(int64_t a) {
    return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}
// Truncating division; the caller has ruled out a zero divisor. INT64_MIN / -1 wraps to
// INT64_MIN like the other operators rather than trapping.
inline int64_t wrapDiv(int64_t a, int64_t b) {
    if (b == -1) return wrapNeg(a);
    return a / b;
}

// Binary arithmetic on NUMERICs; false for a division by zero.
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
        default:
            out = 0;
            return false;
    }
}

// Set match of a text: the set expects a lower-cased, terminated subject.
bool matchSet(const PatternSet& set, const wchar_t* text, size_t length,
              std::vector<wchar_t>& scratch, const wchar_t* asciiLower) {
    if (scratch.size() < length + 1) scratch.resize(length + 1);
    // The lower-cased copy, made in one pass; the ASCII units from the table taken when the
    // expression was compiled.
    wchar_t* lower = scratch.data();
    for (size_t i = 0; i < length; ++i) {
        const wchar_t unit = text[i];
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

// A comparison of a text (terminated after `length` units) with a STRING: 1 or 0.
int64_t compareWithText(uint8_t op, const wchar_t* text, size_t length, const SyntaxValue& right,
                        bool caseSensitive, std::vector<wchar_t>& scratch,
                        const wchar_t* asciiLower) {
    if (op == SyntaxToken::OP_EQUAL || op == SyntaxToken::OP_NOT_EQUAL) {
        // Only the right operand is ever a pattern.
        bool equal;
        if (right.patternSet != nullptr) {
            equal = matchSet(*right.patternSet, text, length, scratch, asciiLower);
        } else if (hasWildcard(right.text())) {
            equal = wildcardMatch(right.text(), text, caseSensitive);
        } else {
            equal = compareText(right.text(), text, caseSensitive) == 0;
        }
        return (op == SyntaxToken::OP_EQUAL) == equal;
    }
    return relationHolds(op, compareText(text, right.text(), caseSensitive));
}

// A comparison of two values of the same type: 1 or 0.
int64_t compareValues(uint8_t op, const SyntaxValue& left, const SyntaxValue& right,
                      bool caseSensitive, std::vector<wchar_t>& scratch,
                      const wchar_t* asciiLower) {
    if (left.type == SyntaxValue::NUMERIC) {
        const int64_t a = left.number;
        const int64_t b = right.number;
        return relationHolds(op, a < b ? -1 : (a > b ? 1 : 0));
    }
    return compareWithText(op, left.text(), left.textLength(), right, caseSensitive, scratch,
                           asciiLower);
}

// What a field or variable reads as. Returns 0 on success, 1 when the text is too long, 2 for
// a field code that is no operand.
int readField(const Field& field, SyntaxValue& value) {
    switch (field.type()) {
        case kFieldInt8:
            value.type = SyntaxValue::NUMERIC;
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
            const size_t length = chars ? text.length() : 0;
            if (length >= SyntaxAnalyzer::kMaxTextLength) return 1;
            value.type = SyntaxValue::STRING;
            value.number = 0;
            if (!value.setText(chars ? chars : kEmpty, length)) return 1;
            return 0;
        }
        default:
            return 2;
    }
    value.textBuffer().clear();
    return 0;
}

// The concatenation of two STRINGs into out's text; false when the result would not fit the
// text limit or no space is left.
bool concatenate(SyntaxValue& out, const SyntaxValue& left, const SyntaxValue& right) {
    return left.textLength() + 1 + right.textLength() < SyntaxAnalyzer::kMaxTextLength &&
           out.textBuffer().assignConcat(left.text(), left.textLength(), right.text(),
                                         right.textLength());
}

const SyntaxValue& zeroValue() {
    static const SyntaxValue zero;
    return zero;
}

inline const SyntaxValue& valueOf(const std::unique_ptr<SyntaxNode>& node) {
    return node ? node->value() : zeroValue();
}

// The shared per-byte hash values: fixed, spread over 30 bits.
constexpr std::array<uint32_t, 256> makeHashTable() {
    std::array<uint32_t, 256> table{};
    uint64_t state = 0x2545F4914F6CDD1DULL;
    for (size_t i = 0; i < table.size(); ++i) {
        state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        table[i] = static_cast<uint32_t>(z) & 0x3FFFFFFFu;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kHashTable = makeHashTable();

constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

}  // namespace

// ---------------------------------------------------------------------------------------------
// SyntaxString and SyntaxValue

SyntaxString::SyntaxString(const SyntaxString& other) {
    inline_[0] = L'\0';
    assign(other.c_str(), other.length_);
}

SyntaxString& SyntaxString::operator=(const SyntaxString& other) {
    if (this != &other) assign(other.c_str(), other.length_);
    return *this;
}

void SyntaxString::releaseHeap() {
    if (heap_ != nullptr) {
        quilm_free(heap_);
        heap_ = nullptr;
    }
}

wchar_t* SyntaxString::prepare(size_t length) {
    releaseHeap();
    length_ = 0;
    inline_[0] = L'\0';
    if (length < kInlineChars) return inline_;
    const uint64_t bytes = (static_cast<uint64_t>(length) + 1) * sizeof(wchar_t);
    if (bytes > 0xFFFFFFFFu) return nullptr;
    heap_ = static_cast<wchar_t*>(quilm_malloc(static_cast<uint32_t>(bytes)));
    return heap_;
}

bool SyntaxString::assign(const wchar_t* text) {
    return assign(text, wcslen(text));
}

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

void SyntaxToken::clear() {
    kind = NONE;
    op = OP_NONE;
    number = 0;
    text.clear();
    patternSet = nullptr;
    cachedValid = false;
}

// ---------------------------------------------------------------------------------------------
// PatternHashSet

uint32_t PatternHashSet::hash(const wchar_t* text, size_t length) {
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        h = kHashTable[static_cast<uint32_t>(text[i]) & 0xFFu] + 2 * h;
    }
    return h;
}

void PatternHashSet::build(const std::vector<const wchar_t*>& strings, uint8_t caseFlag) {
    strings_ = strings;
    lengths_.resize(strings_.size());
    for (size_t i = 0; i < strings_.size(); ++i) lengths_[i] = wcslen(strings_[i]);
    caseFlag_ = caseFlag;
    uint32_t size = 16;
    while (static_cast<uint64_t>(size) <= 3 * static_cast<uint64_t>(strings_.size())) size *= 2;
    slots_.assign(size, kEmptySlot);
    mask_ = size - 1;
    std::minstd_rand random(static_cast<uint32_t>(currentTime()));
    probeOffset_ = static_cast<uint32_t>(random());
    for (uint32_t i = 0; i < strings_.size(); ++i) {
        const uint32_t h = hash(strings_[i], lengths_[i]);
        uint32_t slot = h & mask_;
        for (uint32_t k = 1; slots_[slot] != kEmptySlot; ++k) slot = (h + probeOffset_ + k) & mask_;
        slots_[slot] = i;
    }
}

bool PatternHashSet::equalAt(uint32_t slot, const wchar_t* text, size_t length) const {
    const uint32_t index = slots_[slot];
    if (lengths_[index] != length) return false;
    const wchar_t* item = strings_[index];
    if (std::wmemcmp(item, text, length) == 0) return true;
    return caseFlag_ == 0 && compareNoCaseN(item, text, length) == 0;
}

bool PatternHashSet::contains(const wchar_t* text, size_t length) const {
    if (slots_.empty()) return false;
    const uint32_t h = hash(text, length);
    uint32_t slot = h & mask_;
    // A string is stored in its home slot whenever that was free, and slots are never
    // emptied: an empty home slot means the string is absent.
    if (slots_[slot] == kEmptySlot) return false;
    if (equalAt(slot, text, length)) return true;
    for (uint32_t k = 1; k <= mask_ + 1; ++k) {
        slot = (h + probeOffset_ + k) & mask_;
        if (slots_[slot] == kEmptySlot) return false;
        if (equalAt(slot, text, length)) return true;
    }
    return false;
}

bool PatternHashSet::contains(const wchar_t* text) const {
    return contains(text, wcslen(text));
}

// ---------------------------------------------------------------------------------------------
// PatternSet

PatternSet::PatternSet() {
    std::memset(lengthTable_, 0, sizeof(lengthTable_));
}

void PatternSet::addItems(const wchar_t* text) {
    addItems(text, wcslen(text));
}

void PatternSet::addItems(const wchar_t* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        if (text[i] != L'"') {
            ++i;
            continue;
        }
        const size_t start = i + 1;
        size_t end = start;
        while (end < length && text[end] != L'"') ++end;
        addItem(text + start, end - start);
        i = end + 1;
    }
}

void PatternSet::addItem(const wchar_t* item, size_t length) {
    if (matchAll_ || length == 0) return;
    size_t wildcards = 0;
    for (size_t i = 0; i < length; ++i) {
        if (isWildcardUnit(item[i])) ++wildcards;
    }
    // Items too long for the length table are matched as general patterns, which gives the
    // same answer.
    if (wildcards == 0 && length < kLengthTableSize) {
        exact_.emplace_back(item, length);
        lengthTable_[length] |= EXACT;
        kinds_ |= EXACT;
        return;
    }
    if (wildcards == 1) {
        if (length == 1 && item[0] == L'*') {
            matchAll_ = 1;
            return;
        }
        if (item[0] == L'*' && length - 1 < kLengthTableSize) {
            suffix_.emplace_back(item + 1, length - 1);
            lengthTable_[length - 1] |= SUFFIX;
            kinds_ |= SUFFIX;
            return;
        }
        if (item[length - 1] == L'*' && item[0] != L'*' && length - 1 < kLengthTableSize) {
            prefix_.emplace_back(item, length - 1);
            lengthTable_[length - 1] |= PREFIX;
            kinds_ |= PREFIX;
            return;
        }
    }
    general_.emplace_back(item, length);
    kinds_ |= GENERAL;
}

void PatternSet::build(uint8_t caseFlag) {
    caseFlag_ = caseFlag;
    for (std::vector<std::wstring>* list : {&exact_, &suffix_, &prefix_, &general_}) {
        for (std::wstring& item : *list) toLowerInPlace(item.data());
    }
    auto pointers = [](const std::vector<std::wstring>& list) {
        std::vector<const wchar_t*> result;
        result.reserve(list.size());
        for (const std::wstring& item : list) result.push_back(item.c_str());
        return result;
    };
    if (kinds_ & EXACT) exactSet_.build(pointers(exact_), caseFlag_);
    if (kinds_ & SUFFIX) suffixSet_.build(pointers(suffix_), caseFlag_);
    if (kinds_ & PREFIX) prefixSet_.build(pointers(prefix_), caseFlag_);
    // A subject is looked up once for each length that some item has, not at every position.
    auto lengths = [](const std::vector<std::wstring>& list) {
        std::vector<uint32_t> result;
        for (const std::wstring& item : list) result.push_back(static_cast<uint32_t>(item.size()));
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        return result;
    };
    suffixLengths_ = lengths(suffix_);
    prefixLengths_ = lengths(prefix_);
    compiledGeneral_.clear();
    compiledGeneral_.reserve(general_.size());
    for (const std::wstring& item : general_) compiledGeneral_.emplace_back(item.c_str());
    built_ = 1;
}

bool PatternSet::match(const wchar_t* subject) const {
    return match(subject, wcslen(subject));
}

bool PatternSet::match(const wchar_t* subject, size_t n) const {
    if (!built_) return false;
    if (matchAll_) return true;
    if ((kinds_ & EXACT) && n < kLengthTableSize && (lengthTable_[n] & EXACT) &&
        exactSet_.contains(subject, n)) {
        return true;
    }
    if (kinds_ & SUFFIX) {
        for (const uint32_t m : suffixLengths_) {
            if (m > n) break;
            if (suffixSet_.contains(subject + (n - m), m)) return true;
        }
    }
    if (kinds_ & PREFIX) {
        for (const uint32_t k : prefixLengths_) {
            if (k > n) break;
            if (prefixSet_.contains(subject, k)) return true;
        }
    }
    if (kinds_ & GENERAL) {
        // Items and subject are both lower-cased already, and lower-casing a lower-cased unit
        // changes nothing, so the units can be compared as they are whatever the case flag.
        const WildcardSubject text = wildcardSubject(subject, n);
        for (size_t i = 0; i < general_.size(); ++i) {
            // Items added since the last build are matched by the plain matcher.
            const bool matched = i < compiledGeneral_.size()
                                     ? compiledGeneral_[i].matches(text)
                                     : wildcardMatch(general_[i].c_str(), subject, true);
            if (matched) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// SyntaxLexer

SyntaxLexer::SyntaxLexer() = default;

SyntaxLexer::~SyntaxLexer() {
    if (source_ != nullptr) quilm_free(source_);
}

void SyntaxLexer::setSource(const wchar_t* text) {
    if (source_ != nullptr) quilm_free(source_);
    source_ = nullptr;
    cursor_ = tokenStart_ = nullptr;
    patternSets_.clear();
    lastSet_ = nullptr;
    lastSetStart_ = nullptr;
    status_ = UNRECOGNISED;
    if (text == nullptr) return;
    const size_t length = wcslen(text);
    const uint64_t bytes = (static_cast<uint64_t>(length) + 1) * sizeof(wchar_t);
    if (bytes > 0xFFFFFFFFu) return;
    source_ = static_cast<wchar_t*>(quilm_malloc(static_cast<uint32_t>(bytes)));
    if (source_ == nullptr) return;
    std::memcpy(source_, text, static_cast<size_t>(bytes));
    cursor_ = tokenStart_ = source_;
    status_ = OK;
}

void SyntaxLexer::pushBack() {
    if (tokenStart_ != nullptr) cursor_ = tokenStart_;
}

void SyntaxLexer::takePatternSets(std::vector<std::unique_ptr<PatternSet>>& into) {
    for (std::unique_ptr<PatternSet>& set : patternSets_) into.push_back(std::move(set));
    patternSets_.clear();
    lastSet_ = nullptr;
    lastSetStart_ = nullptr;
}

void SyntaxLexer::setTokenText(const wchar_t* text, size_t length) {
    token_.text.assign(text, length);
}

const SyntaxToken& SyntaxLexer::nextToken() {
    token_.clear();
    if (source_ == nullptr) {
        token_.kind = SyntaxToken::UNRECOGNISED;
        status_ = UNRECOGNISED;
        return token_;
    }
    tokenStart_ = cursor_;
    // The end is recognised only where a token would begin: blanks before the terminator
    // leave an unrecognised token.
    if (*cursor_ == L'\0') {
        token_.kind = SyntaxToken::END;
        status_ = END;
        return token_;
    }
    while (*cursor_ == L' ') ++cursor_;
    if (setLiteral() || numberLiteral() || punctuation() || identifier() || fieldReference() ||
        stringLiteral() || operatorToken()) {
        status_ = OK;
        return token_;
    }
    token_.clear();
    token_.kind = SyntaxToken::UNRECOGNISED;
    status_ = UNRECOGNISED;
    return token_;
}

bool SyntaxLexer::setLiteral() {
    if (*cursor_ != L'{') return false;
    const wchar_t* close = wcschr(cursor_ + 1, L'}');
    if (close == nullptr) return false;
    const wchar_t* inner = cursor_ + 1;
    const size_t length = static_cast<size_t>(close - inner);
    PatternSet* set = nullptr;
    if (lastSet_ != nullptr && lastSetStart_ == cursor_) {
        set = lastSet_;
    } else {
        auto created = std::make_unique<PatternSet>();
        created->addItems(inner, length);
        created->build(0);
        set = created.get();
        patternSets_.push_back(std::move(created));
        lastSet_ = set;
        lastSetStart_ = cursor_;
    }
    if (!token_.text.assign(inner, length)) return false;
    token_.kind = SyntaxToken::STRING;
    token_.patternSet = set;
    cursor_ = close + 1;
    return true;
}

bool SyntaxLexer::numberLiteral() {
    const wchar_t* p = cursor_;
    const wchar_t* end = p;
    while (isDigit(*end)) ++end;
    if (end != p) {
        if (*end == L'.') {
            // "5." is no number: a point must be followed by digits.
            if (!isDigit(end[1])) return false;
            ++end;
            while (isDigit(*end)) ++end;
        }
    } else {
        if (*p != L'.' || !isDigit(p[1])) return false;
        ++end;
        while (isDigit(*end)) ++end;
    }
    // The number is the decimal value of the literal's first 23 characters when they are all
    // digits, and 0 when a fraction shows among them.
    wchar_t digits[24];
    size_t count = static_cast<size_t>(end - p);
    if (count > 23) count = 23;
    std::memcpy(digits, p, count * sizeof(wchar_t));
    digits[count] = L'\0';
    token_.kind = SyntaxToken::NUMBER;
    token_.number = parseDecimal64(digits);
    cursor_ = end;
    return true;
}

bool SyntaxLexer::punctuation() {
    uint8_t op;
    switch (*cursor_) {
        case L'.':
            op = SyntaxToken::OP_DOT;
            break;
        case L',':
            op = SyntaxToken::OP_COMMA;
            break;
        case L';':
            op = SyntaxToken::OP_SEMICOLON;
            break;
        default:
            return false;
    }
    token_.kind = SyntaxToken::PUNCTUATION;
    token_.op = op;
    ++cursor_;
    return true;
}

bool SyntaxLexer::identifier() {
    if (!isLetter(*cursor_)) return false;
    const wchar_t* end = cursor_ + 1;
    while (isLetterOrDigit(*end)) ++end;
    if (!token_.text.assign(cursor_, static_cast<size_t>(end - cursor_))) return false;
    token_.kind = SyntaxToken::IDENTIFIER;
    cursor_ = end;
    return true;
}

bool SyntaxLexer::fieldReference() {
    if (cursor_[0] != L'[' || !isLetter(cursor_[1])) return false;
    const wchar_t* end = cursor_ + 2;
    while (isLetterOrDigit(*end)) ++end;
    if (*end != L']') return false;
    if (!token_.text.assign(cursor_ + 1, static_cast<size_t>(end - cursor_ - 1))) return false;
    token_.kind = SyntaxToken::FIELD;
    cursor_ = end + 1;
    return true;
}

bool SyntaxLexer::stringLiteral() {
    if (*cursor_ != L'"') return false;
    const wchar_t* close = wcschr(cursor_ + 1, L'"');
    if (close == nullptr) return false;
    if (!token_.text.assign(cursor_ + 1, static_cast<size_t>(close - cursor_ - 1))) return false;
    token_.kind = SyntaxToken::STRING;
    cursor_ = close + 1;
    return true;
}

bool SyntaxLexer::operatorToken() {
    struct Form {
        const wchar_t* text;
        uint8_t kind;
        uint8_t op;
    };
    // Tried in this order: two-character forms before their one-character prefixes, and
    // relational before logical before arithmetic.
    static const Form forms[] = {
        {L"==", SyntaxToken::RELATIONAL, SyntaxToken::OP_EQUAL},
        {L">=", SyntaxToken::RELATIONAL, SyntaxToken::OP_GREATER_EQUAL},
        {L"<=", SyntaxToken::RELATIONAL, SyntaxToken::OP_LESS_EQUAL},
        {L">", SyntaxToken::RELATIONAL, SyntaxToken::OP_GREATER},
        {L"<", SyntaxToken::RELATIONAL, SyntaxToken::OP_LESS},
        {L"!=", SyntaxToken::RELATIONAL, SyntaxToken::OP_NOT_EQUAL},
        {L"&&", SyntaxToken::LOGICAL, SyntaxToken::OP_AND},
        {L"||", SyntaxToken::LOGICAL, SyntaxToken::OP_OR},
        {L"!", SyntaxToken::LOGICAL, SyntaxToken::OP_NOT},
        {L"+", SyntaxToken::ARITHMETIC, SyntaxToken::OP_PLUS},
        {L"-", SyntaxToken::ARITHMETIC, SyntaxToken::OP_MINUS},
        {L"*", SyntaxToken::ARITHMETIC, SyntaxToken::OP_TIMES},
        {L"/", SyntaxToken::ARITHMETIC, SyntaxToken::OP_DIVIDE},
        {L"&", SyntaxToken::ARITHMETIC, SyntaxToken::OP_BIT_AND},
        {L"|", SyntaxToken::ARITHMETIC, SyntaxToken::OP_BIT_OR},
        {L"(", SyntaxToken::PARENTHESIS, SyntaxToken::OP_OPEN},
        {L")", SyntaxToken::PARENTHESIS, SyntaxToken::OP_CLOSE},
    };
    for (const Form& form : forms) {
        const size_t length = form.text[1] == L'\0' ? 1 : 2;
        if (cursor_[0] != form.text[0]) continue;
        if (length == 2 && cursor_[1] != form.text[1]) continue;
        token_.kind = form.kind;
        token_.op = form.op;
        cursor_ += length;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// SyntaxNode and SyntaxTree

SyntaxNode::~SyntaxNode() {
    // Unlink the children first and release them from a list, so that a long chain of
    // operators is not destroyed by one nested call per node.
    if (!left && !right) return;
    std::vector<SyntaxNode*> pending;
    if (left) pending.push_back(left.release());
    if (right) pending.push_back(right.release());
    while (!pending.empty()) {
        SyntaxNode* node = pending.back();
        pending.pop_back();
        if (node->left) pending.push_back(node->left.release());
        if (node->right) pending.push_back(node->right.release());
        delete node;
    }
}

SyntaxTree::SyntaxTree() : log_(getVelLogFs()) {
    clear();
}

void SyntaxTree::clear() {
    root_ = std::make_unique<SyntaxNode>();
    patternSets_.clear();
    // Set subjects are lower-cased unit by unit for every record; the ASCII part of the
    // mapping is taken once per compilation.
    for (wchar_t unit = 0; unit < 0x80; ++unit) asciiLower_[unit] = lowerUnit(unit);
}

void SyntaxTree::setRoot(std::unique_ptr<SyntaxNode> root) {
    root_ = std::move(root);
}

const Field* SyntaxTree::lookUp(SyntaxNode* node, const FieldList* list) {
    if (list == nullptr) return nullptr;
    const wchar_t* name = node->token.text.c_str();
    // Lists only grow at their end or are emptied, so a field still found at the position where
    // the name was last found, and still carrying the name, is the first field of that name.
    if (list == node->foundIn && node->foundAt < list->size()) {
        const Field* candidate = list->at(node->foundAt);
        if (candidate == node->found && candidate->name() != nullptr &&
            sameText(candidate->name(), name)) {
            return candidate;
        }
    }
    const int position = findFieldPosition(*list, name);
    if (position < 0) return nullptr;
    node->foundIn = list;
    node->foundAt = static_cast<uint32_t>(position);
    node->found = list->at(node->foundAt);
    return node->found;
}

bool SyntaxTree::l_value(SyntaxNode* node) {
    SyntaxToken& token = node->token;
    SyntaxValue& value = token.cachedValue;
    switch (token.kind) {
        case SyntaxToken::NUMBER:
            if (!token.cachedValid) {
                value.reset();
                value.number = token.number;
                token.cachedValid = true;
            }
            return true;
        case SyntaxToken::STRING:
            // A literal's value, a set literal's above all, is made once and then kept.
            if (!token.cachedValid) {
                value.reset();
                value.type = SyntaxValue::STRING;
                if (!value.setText(token.text.c_str(), token.text.length())) return false;
                value.patternSet = token.patternSet;
                token.cachedValid = true;
            }
            return true;
        case SyntaxToken::FIELD:
        case SyntaxToken::IDENTIFIER: {
            const FieldList* list = token.kind == SyntaxToken::FIELD ? fields_ : variables_;
            const Field* field = lookUp(node, list);
            if (field == nullptr) {
                log_->traceMAX(__LINE__, __FILE__, "l_value",
                               "SyntaxTree::l_value - variable specified not found!\n");
                return false;
            }
            const int status = readField(*field, value);
            if (status == 1) {
                log_->traceMAX(__LINE__, __FILE__, "l_value",
                               "SyntaxTree::l_value - string space not available\n");
                return false;
            }
            return status == 0;
        }
        default:
            // An empty node.
            value.type = SyntaxValue::NUMERIC;
            value.number = 0;
            return true;
    }
}

bool SyntaxTree::resolve(const SyntaxToken& token, const SyntaxValue& left,
                         const SyntaxValue& right, SyntaxValue& out) {
    out.patternSet = nullptr;
    switch (token.kind) {
        case SyntaxToken::ARITHMETIC:
            if (token.op == SyntaxToken::OP_UNARY_PLUS || token.op == SyntaxToken::OP_UNARY_MINUS) {
                if (left.type != SyntaxValue::NUMERIC) return false;
                out.type = SyntaxValue::NUMERIC;
                out.number =
                    token.op == SyntaxToken::OP_UNARY_MINUS ? wrapNeg(left.number) : left.number;
                return true;
            }
            if (left.type == SyntaxValue::NUMERIC && right.type == SyntaxValue::NUMERIC) {
                out.type = SyntaxValue::NUMERIC;
                out.patternSet = left.patternSet;
                return arithmetic(token.op, left.number, right.number, out.number);
            }
            if (left.type == SyntaxValue::STRING && right.type == SyntaxValue::STRING &&
                token.op == SyntaxToken::OP_PLUS) {
                if (!concatenate(out, left, right)) {
                    log_->traceMAX(
                        __LINE__, __FILE__, "resolve",
                        "SyntaxTree::resolve - string space not available for concatenation\n");
                    return false;
                }
                out.type = SyntaxValue::STRING;
                out.number = 0;
                out.patternSet = left.patternSet;
                return true;
            }
            out.type = SyntaxValue::NUMERIC;
            out.number = 0;
            return true;
        case SyntaxToken::LOGICAL:
            if (token.op == SyntaxToken::OP_NOT) {
                if (left.type != SyntaxValue::NUMERIC) return false;
                out.type = SyntaxValue::NUMERIC;
                out.number = left.number == 0;
                return true;
            }
            if (left.type != SyntaxValue::NUMERIC || right.type != SyntaxValue::NUMERIC) {
                return false;
            }
            out.type = SyntaxValue::NUMERIC;
            if (token.op == SyntaxToken::OP_AND) {
                out.number = left.number != 0 && right.number != 0;
            } else if (token.op == SyntaxToken::OP_OR) {
                out.number = left.number != 0 || right.number != 0;
            } else {
                return false;
            }
            return true;
        case SyntaxToken::RELATIONAL:
            out.type = SyntaxValue::NUMERIC;
            out.number =
                left.type == right.type
                    ? compareValues(token.op, left, right, caseSensitive_, lowered_, asciiLower_)
                    : 0;
            return true;
        default:
            return false;
    }
}

bool SyntaxTree::relationInPlace(SyntaxNode* node) {
    SyntaxNode* left = node->left.get();
    SyntaxNode* right = node->right.get();
    if (left == nullptr || right == nullptr || !left->isLeaf() || !right->isLeaf() ||
        right->token.kind != SyntaxToken::STRING ||
        (left->token.kind != SyntaxToken::FIELD && left->token.kind != SyntaxToken::IDENTIFIER)) {
        return false;
    }
    const Field* field =
        lookUp(left, left->token.kind == SyntaxToken::FIELD ? fields_ : variables_);
    if (field == nullptr || field->type() != kFieldText) return false;
    const TextField& textField = static_cast<const TextField&>(*field);
    const wchar_t* text = textField.text();
    const size_t length = text != nullptr ? textField.length() : 0;
    // A text too long for a value is the general walk's error.
    if (length >= SyntaxAnalyzer::kMaxTextLength || !l_value(right)) return false;
    SyntaxValue& out = node->value();
    out.patternSet = nullptr;
    out.type = SyntaxValue::NUMERIC;
    out.number = compareWithText(node->token.op, text != nullptr ? text : kEmpty, length,
                                 right->value(), caseSensitive_, lowered_, asciiLower_);
    return true;
}

const SyntaxValue* SyntaxTree::evaluate(const FieldList* fields, const FieldList* variables,
                                        bool caseSensitive) {
    fields_ = fields;
    variables_ = variables;
    caseSensitive_ = caseSensitive;
    if (!root_) return &zeroValue();
    // Post-order walk with an explicit stack: every node's value lands in the node itself, so
    // the walk allocates nothing once the stack has grown to the tree's depth. Leaf children
    // are evaluated in place rather than pushed.
    if (root_->isLeaf()) return l_value(root_.get()) ? &root_->value() : nullptr;
    // The most common criteria are one such relation: no walk at all.
    if (root_->token.kind == SyntaxToken::RELATIONAL && relationInPlace(root_.get())) {
        return &root_->value();
    }
    stack_.clear();
    stack_.push_back(Frame{root_.get(), 0});
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        SyntaxNode* node = frame.node;
        if (frame.state == 0) {
            if (node->token.kind == SyntaxToken::RELATIONAL && relationInPlace(node)) {
                stack_.pop_back();
                continue;
            }
            frame.state = 1;
            SyntaxNode* left = node->left.get();
            if (left != nullptr && !left->isLeaf()) {
                stack_.push_back(Frame{left, 0});
                continue;
            }
            if (left != nullptr && !l_value(left)) return nullptr;
        }
        if (frame.state == 1) {
            const SyntaxValue& left = valueOf(node->left);
            const SyntaxToken& token = node->token;
            if (token.kind == SyntaxToken::LOGICAL) {
                // The left operand decides: the right one is not evaluated.
                if (token.op == SyntaxToken::OP_AND && left.number == 0) {
                    node->value().type = SyntaxValue::NUMERIC;
                    node->value().number = 0;
                    stack_.pop_back();
                    continue;
                }
                if (token.op == SyntaxToken::OP_OR && left.number == 1) {
                    node->value().type = SyntaxValue::NUMERIC;
                    node->value().number = 1;
                    stack_.pop_back();
                    continue;
                }
            }
            frame.state = 2;
            SyntaxNode* right = node->right.get();
            if (right != nullptr && !right->isLeaf()) {
                stack_.push_back(Frame{right, 0});
                continue;
            }
            if (right != nullptr && !l_value(right)) return nullptr;
        }
        if (!resolve(node->token, valueOf(node->left), valueOf(node->right), node->value())) {
            return nullptr;
        }
        stack_.pop_back();
    }
    return &root_->value();
}

// ---------------------------------------------------------------------------------------------
// SyntaxAnalyzer

namespace {

// Counts the nesting of factor() calls for the lifetime of one call.
class NestingGuard {
  public:
    explicit NestingGuard(int& depth) : depth_(depth) { ++depth_; }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

  private:
    int& depth_;
};

// Results of most operators keep the left operand's bookkeeping.
void keepLeft(SyntaxValue& out, const SyntaxValue& left) {
    out.literalCount = left.literalCount;
    out.referenceCount = left.referenceCount;
    out.patternSet = left.patternSet;
    out.setName(left.name());
}

void addCounts(SyntaxValue& out, const SyntaxValue& left, const SyntaxValue& right) {
    out.literalCount = left.literalCount + right.literalCount;
    out.referenceCount = left.referenceCount + right.referenceCount;
    out.patternSet = left.patternSet;
    out.setName(left.name());
}

}  // namespace

SyntaxAnalyzer::SyntaxAnalyzer() : log_(getVelLogFs()) {}

SyntaxAnalyzer::~SyntaxAnalyzer() = default;

void SyntaxAnalyzer::resetKey() {
    indexKey_.nameBuffer().clear();
    indexKey_.textBuffer().clear();
    indexKey_.number = 0;
    indexKey_.type = SyntaxValue::NUMERIC;
}

bool SyntaxAnalyzer::detectedKey(SyntaxValue& key) const {
    if (!compiled_ || !indexKey_.hasName()) return false;
    key = indexKey_;
    return true;
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::emptyNode() {
    return std::make_unique<SyntaxNode>();
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::makeNode(uint8_t kind, uint8_t op,
                                                     std::unique_ptr<SyntaxNode> left,
                                                     std::unique_ptr<SyntaxNode> right) {
    auto node = std::make_unique<SyntaxNode>();
    node->token.kind = kind;
    node->token.op = op;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

bool SyntaxAnalyzer::parse(const wchar_t* text, const FieldList* fields, const FieldList* variables,
                           SyntaxValue& result, bool caseSensitive) {
    if (text == nullptr) {
        error_ = true;
        compiled_ = false;
        return true;
    }
    resetKey();
    nesting_ = 0;
    error_ = false;
    valueError_ = false;
    compiled_ = false;
    fields_ = fields;
    variables_ = variables;
    caseSensitive_ = caseSensitive;
    lexer_.setSource(text);
    tree_.clear();

    std::unique_ptr<SyntaxNode> root = bExpression();
    if (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::END) {
            log_->traceMAX(__LINE__, __FILE__, "parse",
                           "SyntaxAnalyzer::parse - expected operator.\n");
            fail();
        }
    }
    lexer_.takePatternSets(tree_.patternSets());
    if (root) tree_.setRoot(std::move(root));
    compiled_ = !error_;
    // The values the compilation left in the nodes are those of this compilation: the key is
    // taken from them now, before a later evaluation overwrites them.
    if (compiled_) findKey(tree_.root());
    if (error_ || valueError_) return true;
    result = tree_.root()->value();
    return false;
}

bool SyntaxAnalyzer::evaluateCompiled(const FieldList* fields, const FieldList* variables,
                                      SyntaxValue& result, bool caseSensitive) {
    fields_ = fields;
    variables_ = variables;
    caseSensitive_ = caseSensitive;
    error_ = false;
    if (!compiled_) {
        error_ = true;
        return true;
    }
    const SyntaxValue* value = tree_.evaluate(fields, variables, caseSensitive);
    if (value == nullptr) {
        error_ = true;
        return true;
    }
    result.type = value->type;
    result.number = value->number;
    result.literalCount = value->literalCount;
    result.referenceCount = value->referenceCount;
    result.patternSet = value->patternSet;
    // Only a STRING's text means anything; the names matter only while compiling.
    if (value->type == SyntaxValue::STRING) {
        result.setText(value->text(), value->textLength());
    } else if (!result.textBuffer().empty()) {
        result.textBuffer().clear();
    }
    return false;
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::bExpression() {
    std::unique_ptr<SyntaxNode> tree = bTerm();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::LOGICAL || token.op != SyntaxToken::OP_OR) {
            lexer_.pushBack();
            break;
        }
        const bool valueErrorBefore = valueError_;
        std::unique_ptr<SyntaxNode> right = bTerm();
        tree =
            makeNode(SyntaxToken::LOGICAL, SyntaxToken::OP_OR, std::move(tree), std::move(right));
        if (error_) break;
        const SyntaxValue& left = tree->left->value();
        const SyntaxValue& rightValue = tree->right->value();
        if (left.type != SyntaxValue::NUMERIC || rightValue.type != SyntaxValue::NUMERIC) {
            log_->traceMAX(__LINE__, __FILE__, "bExpression",
                           "SyntaxAnalyzer::bExpression - bExpression operands of different "
                           "types or not NUMERIC\n");
            fail();
            break;
        }
        // Later evaluations never look at an operand that the left one decides, so a value
        // error there must not fail this one either.
        if (left.number == 1) valueError_ = valueErrorBefore;
        SyntaxValue& out = tree->value();
        out.type = SyntaxValue::NUMERIC;
        out.number = left.number != 0 || rightValue.number != 0;
        keepLeft(out, left);
    }
    return tree;
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::bTerm() {
    std::unique_ptr<SyntaxNode> tree = relation();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::LOGICAL || token.op != SyntaxToken::OP_AND) {
            lexer_.pushBack();
            break;
        }
        const bool valueErrorBefore = valueError_;
        std::unique_ptr<SyntaxNode> right = relation();
        tree =
            makeNode(SyntaxToken::LOGICAL, SyntaxToken::OP_AND, std::move(tree), std::move(right));
        if (error_) break;
        const SyntaxValue& left = tree->left->value();
        const SyntaxValue& rightValue = tree->right->value();
        if (left.type != SyntaxValue::NUMERIC || rightValue.type != SyntaxValue::NUMERIC) {
            log_->traceMAX(
                __LINE__, __FILE__, "bTerm",
                "SyntaxAnalyzer::bTerm - bTerm operands of different types or not NUMERIC\n");
            fail();
            break;
        }
        if (left.number == 0) valueError_ = valueErrorBefore;
        SyntaxValue& out = tree->value();
        out.type = SyntaxValue::NUMERIC;
        out.number = left.number != 0 && rightValue.number != 0;
        keepLeft(out, left);
    }
    return tree;
}

namespace {

// Whether a subtree's value is the same for every record and every case flag: literals joined
// by arithmetic (a comparison of texts is not, since the case flag of each call decides it).
bool isConstant(const SyntaxNode* node, std::vector<const SyntaxNode*>& pending) {
    pending.clear();
    pending.push_back(node);
    while (!pending.empty()) {
        const SyntaxNode* current = pending.back();
        pending.pop_back();
        if (current == nullptr) continue;
        const uint8_t kind = current->token.kind;
        if (current->isLeaf()) {
            if (kind != SyntaxToken::NUMBER && kind != SyntaxToken::STRING &&
                kind != SyntaxToken::NONE) {
                return false;
            }
            continue;
        }
        if (kind != SyntaxToken::ARITHMETIC) return false;
        pending.push_back(current->left.get());
        pending.push_back(current->right.get());
    }
    return true;
}

inline bool isColumn(const SyntaxNode* node) {
    return node != nullptr && node->isLeaf() && node->token.kind == SyntaxToken::FIELD;
}

}  // namespace

bool SyntaxAnalyzer::keyOfRelation(SyntaxNode* node) {
    if (node->token.kind != SyntaxToken::RELATIONAL || node->token.op != SyntaxToken::OP_EQUAL) {
        return false;
    }
    SyntaxNode* left = node->left.get();
    SyntaxNode* right = node->right.get();
    if (left == nullptr || right == nullptr) return false;
    SyntaxNode* column = nullptr;
    SyntaxNode* constant = nullptr;
    if (isColumn(left) && isConstant(right, pending_)) {
        column = left;
        constant = right;
    } else if (isColumn(right) && isConstant(left, pending_) &&
               left->value().type == SyntaxValue::NUMERIC) {
        // A text column on the right is compared as a pattern whenever its value holds a
        // wildcard ("abc" == [S] holds for S = "a?c"), so only a number keys from there.
        column = right;
        constant = left;
    } else {
        return false;
    }
    const SyntaxValue& columnValue = column->value();
    const SyntaxValue& value = constant->value();
    if (columnValue.type != value.type) return false;
    if (value.type == SyntaxValue::STRING) {
        // A set or a text with wildcards is a pattern: matches need not equal it.
        if (value.patternSet != nullptr || hasWildcard(value.text())) return false;
        indexKey_.type = SyntaxValue::STRING;
        indexKey_.number = 0;
        indexKey_.setText(value.text(), value.textLength());
    } else {
        indexKey_.type = SyntaxValue::NUMERIC;
        indexKey_.number = value.number;
        indexKey_.textBuffer().clear();
    }
    indexKey_.setName(column->token.text.c_str());
    return true;
}

void SyntaxAnalyzer::findKey(SyntaxNode* root) {
    // Every record for which the expression holds must hold the key. That is so for a column
    // compared by == with a constant, standing alone or as an operand of a chain of && (a
    // match makes every operand of the chain true); nothing else names a key. The first such
    // comparison from the left is the key.
    std::vector<SyntaxNode*> chain;
    chain.push_back(root);
    while (!chain.empty()) {
        SyntaxNode* node = chain.back();
        chain.pop_back();
        if (node == nullptr) continue;
        if (node->token.kind == SyntaxToken::LOGICAL && node->token.op == SyntaxToken::OP_AND) {
            chain.push_back(node->right.get());
            chain.push_back(node->left.get());
            continue;
        }
        if (keyOfRelation(node)) return;
    }
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::relation() {
    std::unique_ptr<SyntaxNode> tree = expression();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::RELATIONAL) {
            lexer_.pushBack();
            break;
        }
        const uint8_t op = token.op;
        std::unique_ptr<SyntaxNode> right = expression();
        tree = makeNode(SyntaxToken::RELATIONAL, op, std::move(tree), std::move(right));
        if (error_) break;
        const SyntaxValue& left = tree->left->value();
        const SyntaxValue& rightValue = tree->right->value();
        if (left.type != rightValue.type) {
            log_->traceMAX(__LINE__, __FILE__, "relation",
                           "SyntaxAnalyzer::relation - relation operands of different types!\n");
            fail();
            break;
        }
        SyntaxValue& out = tree->value();
        out.type = SyntaxValue::NUMERIC;
        out.number =
            compareValues(op, left, rightValue, caseSensitive_, lowered_, tree_.asciiLower());
        out.literalCount = left.literalCount;
        out.referenceCount = left.referenceCount;
        out.patternSet = nullptr;
        out.nameBuffer().clear();
        out.textBuffer().clear();
    }
    return tree;
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::expression() {
    std::unique_ptr<SyntaxNode> tree = term();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::ARITHMETIC ||
            (token.op != SyntaxToken::OP_PLUS && token.op != SyntaxToken::OP_MINUS &&
             token.op != SyntaxToken::OP_BIT_OR)) {
            lexer_.pushBack();
            break;
        }
        const uint8_t op = token.op;
        std::unique_ptr<SyntaxNode> right = term();
        tree = makeNode(SyntaxToken::ARITHMETIC, op, std::move(tree), std::move(right));
        if (error_) break;
        const SyntaxValue& left = tree->left->value();
        const SyntaxValue& rightValue = tree->right->value();
        if (left.type != rightValue.type) {
            log_->traceMAX(__LINE__, __FILE__, "expression",
                           "SyntaxAnalyzer::expression - expression operands of different types "
                           "or not NUMERIC\n");
            fail();
            break;
        }
        SyntaxValue& out = tree->value();
        if (left.type == SyntaxValue::STRING) {
            if (op != SyntaxToken::OP_PLUS) {
                log_->traceMAX(__LINE__, __FILE__, "expression",
                               "SyntaxAnalyzer::expression - operator '%s' not permitted on "
                               "string type\n",
                               op == SyntaxToken::OP_MINUS ? "-" : "|");
                fail();
                break;
            }
            if (!concatenate(out, left, rightValue)) {
                log_->traceMAX(__LINE__, __FILE__, "expression",
                               "SyntaxAnalyzer::expression - string space not available for "
                               "concatenation\n");
                fail();
                break;
            }
            out.type = SyntaxValue::STRING;
            out.number = 0;
            keepLeft(out, left);
        } else {
            out.type = SyntaxValue::NUMERIC;
            arithmetic(op, left.number, rightValue.number, out.number);
            addCounts(out, left, rightValue);
        }
    }
    return tree;
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::term() {
    std::unique_ptr<SyntaxNode> tree = factor();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::ARITHMETIC ||
            (token.op != SyntaxToken::OP_TIMES && token.op != SyntaxToken::OP_DIVIDE &&
             token.op != SyntaxToken::OP_BIT_AND)) {
            lexer_.pushBack();
            break;
        }
        const uint8_t op = token.op;
        std::unique_ptr<SyntaxNode> right = factor();
        tree = makeNode(SyntaxToken::ARITHMETIC, op, std::move(tree), std::move(right));
        if (error_) break;
        const SyntaxValue& left = tree->left->value();
        const SyntaxValue& rightValue = tree->right->value();
        if (left.type != SyntaxValue::NUMERIC || rightValue.type != SyntaxValue::NUMERIC) {
            log_->traceMAX(
                __LINE__, __FILE__, "term",
                "SyntaxAnalyzer::term - term operands of different types or not NUMERIC\n");
            fail();
            break;
        }
        SyntaxValue& out = tree->value();
        out.type = SyntaxValue::NUMERIC;
        if (!arithmetic(op, left.number, rightValue.number, out.number)) {
            // The values, not the expression, are at fault: this evaluation fails, but the
            // tree is built to the end so that later evaluations can use it.
            log_->traceMAX(__LINE__, __FILE__, "term", "SyntaxAnalyzer::term - division by zero\n");
            valueError_ = true;
        }
        addCounts(out, left, rightValue);
    }
    return tree;
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::fieldOperand(const SyntaxToken& token,
                                                         const FieldList* list) {
    auto node = std::make_unique<SyntaxNode>(token);
    const Field* field = list ? findField(*list, token.text.c_str()) : nullptr;
    if (field == nullptr) {
        log_->traceMAX(__LINE__, __FILE__, "factor",
                       "SyntaxAnalyzer::factor - variable specified not found!\n");
        fail();
        return node;
    }
    SyntaxValue& value = node->value();
    value.reset();
    value.literalCount = 0;
    value.referenceCount = 1;
    const int status = readField(*field, value);
    if (status == 1) {
        log_->traceMAX(__LINE__, __FILE__, "factor",
                       "SyntaxAnalyzer::factor - string space not available\n");
        fail();
        return node;
    }
    if (status == 2) {
        log_->traceMAX(__LINE__, __FILE__, "factor", "SyntaxAnalyzer::factor - typeXXX unknown!\n");
        fail();
        return node;
    }
    value.setName(field->name());
    return node;
}

std::unique_ptr<SyntaxNode> SyntaxAnalyzer::factor() {
    NestingGuard guard(nesting_);
    if (nesting_ > kMaxNesting) {
        log_->traceMAX(__LINE__, __FILE__, "factor",
                       "SyntaxAnalyzer::factor - expression nested too deeply\n");
        fail();
        return emptyNode();
    }
    // The operand of a unary operator must be NUMERIC.
    auto numericOperand = [this](const SyntaxValue& value) {
        if (value.type == SyntaxValue::NUMERIC) return true;
        log_->traceMAX(__LINE__, __FILE__, "factor",
                       "SyntaxAnalyzer::factor - factor operand is not NUMERIC\n");
        fail();
        return false;
    };
    const SyntaxToken& token = lexer_.nextToken();
    switch (token.kind) {
        case SyntaxToken::NUMBER: {
            auto node = std::make_unique<SyntaxNode>(token);
            SyntaxValue& value = node->value();
            value.reset();
            value.number = token.number;
            node->token.cachedValid = true;
            return node;
        }
        case SyntaxToken::STRING: {
            auto node = std::make_unique<SyntaxNode>(token);
            SyntaxValue& value = node->value();
            value.reset();
            value.type = SyntaxValue::STRING;
            value.setText(node->token.text.c_str(), node->token.text.length());
            value.patternSet = node->token.patternSet;
            node->token.cachedValid = true;
            return node;
        }
        case SyntaxToken::FIELD:
            return fieldOperand(token, fields_);
        case SyntaxToken::IDENTIFIER:
            return fieldOperand(token, variables_);
        case SyntaxToken::PARENTHESIS: {
            if (token.op == SyntaxToken::OP_CLOSE) {
                // A ")" where an operand belongs stands for NUMERIC 0.
                return emptyNode();
            }
            std::unique_ptr<SyntaxNode> inner = bExpression();
            if (error_) return inner;
            const SyntaxToken& close = lexer_.nextToken();
            if (close.kind != SyntaxToken::PARENTHESIS || close.op != SyntaxToken::OP_CLOSE) {
                log_->traceMAX(__LINE__, __FILE__, "factor",
                               "SyntaxAnalyzer::factor - expected ')'\n");
                fail();
            }
            return inner;
        }
        case SyntaxToken::LOGICAL:
            if (token.op == SyntaxToken::OP_NOT) {
                std::unique_ptr<SyntaxNode> operand = factor();
                auto node = makeNode(SyntaxToken::LOGICAL, SyntaxToken::OP_NOT, std::move(operand),
                                     emptyNode());
                if (error_) return node;
                const SyntaxValue& value = node->left->value();
                if (!numericOperand(value)) return node;
                SyntaxValue& out = node->value();
                out.type = SyntaxValue::NUMERIC;
                out.number = value.number == 0;
                keepLeft(out, value);
                out.nameBuffer().clear();
                return node;
            }
            log_->traceMAX(__LINE__, __FILE__, "factor", "SyntaxAnalyzer::factor - expected '!'\n");
            fail();
            return emptyNode();
        case SyntaxToken::ARITHMETIC:
            if (token.op == SyntaxToken::OP_PLUS || token.op == SyntaxToken::OP_MINUS) {
                const uint8_t op = token.op == SyntaxToken::OP_PLUS ? SyntaxToken::OP_UNARY_PLUS
                                                                    : SyntaxToken::OP_UNARY_MINUS;
                std::unique_ptr<SyntaxNode> operand = factor();
                auto node = makeNode(SyntaxToken::ARITHMETIC, op, std::move(operand), emptyNode());
                if (error_) return node;
                const SyntaxValue& value = node->left->value();
                if (!numericOperand(value)) return node;
                SyntaxValue& out = node->value();
                out.type = SyntaxValue::NUMERIC;
                out.number =
                    op == SyntaxToken::OP_UNARY_MINUS ? wrapNeg(value.number) : value.number;
                keepLeft(out, value);
                if (op == SyntaxToken::OP_UNARY_MINUS) out.nameBuffer().clear();
                return node;
            }
            log_->traceMAX(__LINE__, __FILE__, "factor",
                           "SyntaxAnalyzer::factor - expected '+' or '-'!\n");
            fail();
            return emptyNode();
        default:
            log_->traceMAX(__LINE__, __FILE__, "factor",
                           "SyntaxAnalyzer::factor - unexpected sequence!\n");
            fail();
            return emptyNode();
    }
}

// ---------------------------------------------------------------------------------------------
// CriteriaEvaluator

CriteriaEvaluator::CriteriaEvaluator(const wchar_t* criteria)
    : analyzer_(std::make_unique<SyntaxAnalyzer>()) {
    if (criteria != nullptr) {
        const size_t length = wcslen(criteria);
        const uint64_t bytes = (static_cast<uint64_t>(length) + 1) * sizeof(wchar_t);
        if (bytes <= 0xFFFFFFFFu) {
            criteria_ = static_cast<wchar_t*>(quilm_malloc(static_cast<uint32_t>(bytes)));
            if (criteria_ != nullptr) std::memcpy(criteria_, criteria, static_cast<size_t>(bytes));
        }
    }
    valid_ = analyzer_ != nullptr && criteria_ != nullptr;
}

CriteriaEvaluator::~CriteriaEvaluator() {
    if (criteria_ != nullptr) quilm_free(criteria_);
}

int32_t CriteriaEvaluator::evaluate(const FieldList* fields, const FieldList* variables,
                                    bool caseSensitive) {
    if (!valid_) return -1;
    if (fields == nullptr) fields = defaultFields_;
    if (variables == nullptr) variables = defaultVariables_;
    bool error;
    if (needsCompile_) {
        needsCompile_ = false;
        error = analyzer_->parse(criteria_, fields, variables, result_, caseSensitive);
    } else {
        // An expression that did not compile keeps failing instead of matching nothing.
        error = analyzer_->evaluateCompiled(fields, variables, result_, caseSensitive);
    }
    if (error) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(result_.number)));
}

bool CriteriaEvaluator::setFields(const FieldList* list) {
    if (!valid_ || list == nullptr) return false;
    defaultFields_ = list;
    return true;
}

bool CriteriaEvaluator::setVariables(const FieldList* list) {
    if (!valid_ || list == nullptr) return false;
    defaultVariables_ = list;
    return true;
}

bool CriteriaEvaluator::setIndexKey(const SyntaxValue& key) {
    if (!valid_) return false;
    if (!indexKey_) indexKey_ = std::make_unique<SyntaxValue>();
    *indexKey_ = key;
    return true;
}

SyntaxValue* CriteriaEvaluator::indexKey() {
    if (!valid_) return nullptr;
    if (indexKey_ && indexKey_->hasName()) return indexKey_.get();
    if (defaultFields_ == nullptr) return nullptr;
    if (needsCompile_) {
        needsCompile_ = false;
        analyzer_->parse(criteria_, defaultFields_, defaultVariables_, result_, true);
    }
    if (!indexKey_) indexKey_ = std::make_unique<SyntaxValue>();
    if (analyzer_->detectedKey(*indexKey_)) return indexKey_.get();
    return nullptr;
}

bool CriteriaEvaluator::acceptsEverything() const {
    return valid_ && (criteria_ == nullptr || *criteria_ == 0);
}

bool CriteriaEvaluator::indexKey(std::wstring& column, std::wstring& key) {
    SyntaxValue* found = indexKey();
    if (found == nullptr || !found->hasName()) return false;
    column = found->name();
    if (found->type == SyntaxValue::NUMERIC) {
        wchar_t digits[12];
        key = toDecimal(static_cast<uint32_t>(static_cast<uint64_t>(found->number)), digits);
    } else {
        key.assign(found->text(), found->textLength());
    }
    return true;
}
