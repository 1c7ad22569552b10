// The tokens of the criteria language and the lexer that cuts an expression text into them:
// numbers, string and set literals, field references ([NAME]), identifiers (variables),
// operators and punctuation. A set literal is compiled into a PatternSet as it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "criteria/patternset.h"
#include "criteria/syntaxvalue.h"

// One token of an expression text.
class SyntaxToken {
  public:
    enum Kind : uint8_t {
        NONE = 0,  // the default token: an empty node of the tree holds it
        NUMBER,
        STRING,  // string literal, and set literal (then patternSet is set)
        FIELD,   // [NAME]
        IDENTIFIER,
        ARITHMETIC,
        PARENTHESIS,
        LOGICAL,
        RELATIONAL,
        PUNCTUATION,
        END,
        UNRECOGNISED,
    };
    enum Operator : uint8_t {
        OP_NONE = 0,
        OP_PLUS,
        OP_MINUS,
        OP_TIMES,
        OP_DIVIDE,
        OP_BIT_AND,
        OP_BIT_OR,
        OP_UNARY_PLUS,  // only in the compiled tree
        OP_UNARY_MINUS,
        OP_OPEN,
        OP_CLOSE,
        OP_AND,
        OP_OR,
        OP_NOT,
        OP_EQUAL,
        OP_GREATER_EQUAL,
        OP_LESS_EQUAL,
        OP_GREATER,
        OP_LESS,
        OP_NOT_EQUAL,
        OP_DOT,
        OP_COMMA,
        OP_SEMICOLON,
    };

    // Back to the default token (keeps the cached value's buffers).
    void clear();

    uint8_t kind = NONE;
    uint8_t op = OP_NONE;
    int64_t number = 0;
    // Identifier, field name without brackets, string literal without quotes, or set literal
    // without braces.
    SyntaxString text;
    // The compiled set literal (not owned: the tree that holds the token owns it).
    PatternSet* patternSet = nullptr;
    // The value of the tree node that holds this token. Literals compute it once and keep it;
    // every other node overwrites it at each evaluation.
    SyntaxValue cachedValue;
    bool cachedValid = false;
};

// Cuts an expression text into tokens.
class SyntaxLexer {
  public:
    enum Status : uint8_t { OK = 0, END = 1, UNRECOGNISED = 2 };

    SyntaxLexer();
    SyntaxLexer(const SyntaxLexer&) = delete;
    SyntaxLexer& operator=(const SyntaxLexer&) = delete;

    // Copies the text and starts at its beginning; null leaves no source and
    // status UNRECOGNISED. Drops the pattern sets that were made from the previous source.
    void setSource(const wchar_t* text);
    // The next token. The reference stays valid until the next call; copy what must be kept.
    const SyntaxToken& nextToken();
    // Reads the last token again at the next call.
    void pushBack();
    Status status() const { return status_; }
    // Position of the cursor in the source (tests).
    size_t position() const {
        return hasSource_ ? static_cast<size_t>(cursor_ - source_.c_str()) : 0;
    }
    // Where the last token read begins in the source, the blanks before it skipped.
    size_t tokenPosition() const {
        if (!hasSource_ || tokenStart_ == nullptr) return 0;
        const wchar_t* start = tokenStart_;
        while (*start == L' ') ++start;
        return static_cast<size_t>(start - source_.c_str());
    }

    // Hands over the pattern sets made since the source was set; whoever holds the tokens
    // that point at them must own them.
    void takePatternSets(std::vector<std::unique_ptr<PatternSet>>& into);

  private:
    bool setLiteral();
    bool numberLiteral();
    bool punctuation();
    bool identifier();
    bool fieldReference();
    bool stringLiteral();
    bool operatorToken();

    std::wstring source_;
    bool hasSource_ = false;
    const wchar_t* cursor_ = nullptr;
    const wchar_t* tokenStart_ = nullptr;
    Status status_ = UNRECOGNISED;
    SyntaxToken token_;
    std::vector<std::unique_ptr<PatternSet>> patternSets_;
    // A set literal read again after a push-back reuses the set made the first time.
    const wchar_t* lastSetStart_ = nullptr;
    PatternSet* lastSet_ = nullptr;
};
