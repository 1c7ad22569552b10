// The lexer of the criteria language.
#include "criteria/syntaxlexer.h"

#include <cstring>
#include <cwchar>

#include "base/strhelpers.h"

namespace {

inline bool isDigit(wchar_t ch) {
    return ch >= L'0' && ch <= L'9';
}
// Plain ASCII ranges, so the locale has no say and an accented letter or an underscore cannot be
// part of a name.
inline bool isLetter(wchar_t ch) {
    return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z');
}
inline bool isLetterOrDigit(wchar_t ch) {
    return isLetter(ch) || isDigit(ch);
}

}  // namespace

void SyntaxToken::clear() {
    kind = NONE;
    op = OP_NONE;
    number = 0;
    text.clear();
    patternSet = nullptr;
    // The cached value itself is not reset here; this flag alone tells SyntaxTree::l_value to
    // compute a literal afresh.
    cachedValid = false;
}

SyntaxLexer::SyntaxLexer() = default;

void SyntaxLexer::setSource(const wchar_t* text) {
    hasSource_ = false;
    source_.clear();
    // Everything that points into the old text or at a set built from it is dropped before the new
    // text is copied. A stale lastSetStart_ could equal an address in the new buffer and hand out
    // the wrong set.
    cursor_ = tokenStart_ = nullptr;
    patternSets_.clear();
    lastSet_ = nullptr;
    lastSetStart_ = nullptr;
    status_ = UNRECOGNISED;
    if (text == nullptr) return;
    source_.assign(text);
    hasSource_ = true;
    cursor_ = tokenStart_ = source_.c_str();
    status_ = OK;
}

void SyntaxLexer::pushBack() {
    // Goes back one token only: nextToken() overwrites tokenStart_, so a second call in a row
    // changes nothing. The cursor returns to before the token's leading blanks, at or ahead of
    // tokenPosition(), which is why SyntaxAnalyzer::fail() records a length of 0 after a
    // push-back.
    if (tokenStart_ != nullptr) cursor_ = tokenStart_;
}

void SyntaxLexer::takePatternSets(std::vector<std::unique_ptr<PatternSet>>& into) {
    // Moving the owner does not move the set, so the patternSet pointers in tokens already copied
    // stay good.
    for (std::unique_ptr<PatternSet>& set : patternSets_) into.push_back(std::move(set));
    patternSets_.clear();
    // The sets now belong to the caller, so a literal read again after this must build its own
    // instead of sharing one whose lifetime is decided elsewhere.
    lastSet_ = nullptr;
    lastSetStart_ = nullptr;
}

const SyntaxToken& SyntaxLexer::nextToken() {
    token_.clear();
    if (!hasSource_) {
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
    // The matchers run in turn until one succeeds. Each moves cursor_ only on success, so the next
    // one starts at the same character; a new matcher must keep to that. Numbers come before
    // punctuation because a point can begin either: ".5" is a number, while ".x" gives OP_DOT and
    // then an identifier.
    if (setLiteral() || numberLiteral() || punctuation() || identifier() || fieldReference() ||
        stringLiteral() || operatorToken()) {
        status_ = OK;
        return token_;
    }
    // A matcher may fail after it has begun to fill the token, so it is emptied again. The cursor
    // stays on the character that nothing accepted.
    token_.clear();
    token_.kind = SyntaxToken::UNRECOGNISED;
    status_ = UNRECOGNISED;
    return token_;
}

bool SyntaxLexer::setLiteral() {
    if (*cursor_ != L'{') return false;
    // The first closing brace ends the literal; there is no nesting and no escape. Without one, no
    // other matcher accepts the opening brace and the token is unrecognised.
    const wchar_t* close = wcschr(cursor_ + 1, L'}');
    if (close == nullptr) return false;
    const wchar_t* inner = cursor_ + 1;
    const size_t length = static_cast<size_t>(close - inner);
    PatternSet* set = nullptr;
    // The cursor is already past the blanks here, so a second reading of the same literal arrives
    // at the same address and skips building the set.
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
    // A set literal travels as a STRING; a non-null patternSet is all that sets it apart from
    // quoted text.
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
        // A point without a digit after it is left for punctuation().
        if (*p != L'.' || !isDigit(p[1])) return false;
        ++end;
        while (isDigit(*end)) ++end;
    }
    // The number is the decimal value of the literal's first 23 characters when they are all
    // digits, and 0 when a fraction shows among them.
    wchar_t digits[24];
    size_t count = static_cast<size_t>(end - p);
    // Leaves room for the terminator in digits[24]. The cursor still moves past the whole literal,
    // so 30 digits remain one token although only 23 are converted.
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
    // The second character is read only when the first is a bracket, so the read cannot pass the
    // terminator. The name must follow at once: "[ NAME]" is refused.
    if (cursor_[0] != L'[' || !isLetter(cursor_[1])) return false;
    const wchar_t* end = cursor_ + 2;
    while (isLetterOrDigit(*end)) ++end;
    if (*end != L']') return false;
    // For "[NAME]" end is 5 characters past the cursor, and 5 - 1 leaves the 4 of the name.
    if (!token_.text.assign(cursor_ + 1, static_cast<size_t>(end - cursor_ - 1))) return false;
    token_.kind = SyntaxToken::FIELD;
    cursor_ = end + 1;
    return true;
}

bool SyntaxLexer::stringLiteral() {
    if (*cursor_ != L'"') return false;
    // The next quote closes the string whatever comes before it, so a string cannot contain one.
    // Two quotes in a row give an empty text.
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
        // A lone "=" fails here and matches no later form, so it is unrecognised. A minus always
        // comes out as OP_MINUS, even before an operand: "-5" is two tokens.
        if (length == 2 && cursor_[1] != form.text[1]) continue;
        token_.kind = form.kind;
        token_.op = form.op;
        cursor_ += length;
        return true;
    }
    return false;
}
