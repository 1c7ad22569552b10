// The criteria expression language: values, tokens and the lexer, compiled set literals, the
// recursive-descent analyzer that evaluates while it parses and builds a tree, the tree that
// later evaluations walk, and CriteriaEvaluator, the compiled expression that record sets and
// the cache engine hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/wildcard.h"
#include "store/fields.h"
#include "store/recordfilter.h"

class VelLogWrapper;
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
    // A pure reference reads exactly one field or variable and no literal.
    bool isPureReference() const { return literalCount == 0 && referenceCount == 1; }
    // A pure literal is built from literals only.
    bool isPureLiteral() const { return literalCount != 0 && referenceCount == 0; }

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

// Open-addressing hash set over a list of strings owned by somebody else.
class PatternHashSet {
  public:
    // The shared table of per-byte hash values.
    static uint32_t hash(const wchar_t* text, size_t length);

    // `caseFlag` 0 compares without case. The strings must outlive the set.
    void build(const std::vector<const wchar_t*>& strings, uint8_t caseFlag);
    bool contains(const wchar_t* text, size_t length) const;
    bool contains(const wchar_t* text) const;
    uint32_t size() const { return static_cast<uint32_t>(slots_.size()); }

  private:
    bool equalAt(uint32_t slot, const wchar_t* text, size_t length) const;

    std::vector<uint32_t> slots_;
    uint32_t mask_ = 0;
    uint32_t probeOffset_ = 0;
    uint8_t caseFlag_ = 0;
    std::vector<const wchar_t*> strings_;
    std::vector<size_t> lengths_;
};

// The compiled form of a set literal such as {"*.exe" "*.com" "setup.*"}.
class PatternSet {
  public:
    enum Kinds : uint8_t { EXACT = 1, SUFFIX = 2, PREFIX = 4, GENERAL = 8 };
    static constexpr size_t kLengthTableSize = 4096;

    PatternSet();
    PatternSet(const PatternSet&) = delete;
    PatternSet& operator=(const PatternSet&) = delete;

    // Adds the quoted items of a set-literal text (the text between the braces).
    void addItems(const wchar_t* text, size_t length);
    void addItems(const wchar_t* text);
    // Lower-cases the items and builds the hash sets.
    void build(uint8_t caseFlag);
    // Whether the subject (already lower-cased by the caller) matches an item.
    bool match(const wchar_t* subject, size_t length) const;
    bool match(const wchar_t* subject) const;

    uint8_t kinds() const { return kinds_; }
    bool matchAll() const { return matchAll_ != 0; }
    bool built() const { return built_ != 0; }
    const std::vector<std::wstring>& exactItems() const { return exact_; }
    const std::vector<std::wstring>& suffixItems() const { return suffix_; }
    const std::vector<std::wstring>& prefixItems() const { return prefix_; }
    const std::vector<std::wstring>& generalItems() const { return general_; }
    const PatternHashSet& exactSet() const { return exactSet_; }

  private:
    void addItem(const wchar_t* item, size_t length);

    uint8_t kinds_ = 0;
    uint8_t caseFlag_ = 0;
    uint8_t built_ = 0;
    uint8_t matchAll_ = 0;
    uint8_t lengthTable_[kLengthTableSize];
    std::vector<std::wstring> exact_;
    std::vector<std::wstring> suffix_;  // without the leading '*'
    std::vector<std::wstring> prefix_;  // without the trailing '*'
    std::vector<std::wstring> general_;
    PatternHashSet exactSet_;
    PatternHashSet suffixSet_;
    PatternHashSet prefixSet_;
    // The distinct lengths of the suffix and of the prefix items, ascending, and the general
    // items compiled for the wildcard matcher (all made by build()).
    std::vector<uint32_t> suffixLengths_;
    std::vector<uint32_t> prefixLengths_;
    std::vector<WildcardPattern> compiledGeneral_;
};

// Cuts an expression text into tokens.
class SyntaxLexer {
  public:
    enum Status : uint8_t { OK = 0, END = 1, UNRECOGNISED = 2 };

    SyntaxLexer();
    ~SyntaxLexer();
    SyntaxLexer(const SyntaxLexer&) = delete;
    SyntaxLexer& operator=(const SyntaxLexer&) = delete;

    // Copies the text (quilm_malloc) and starts at its beginning; null leaves no source and
    // status UNRECOGNISED. Drops the pattern sets that were made from the previous source.
    void setSource(const wchar_t* text);
    // The next token. The reference stays valid until the next call; copy what must be kept.
    const SyntaxToken& nextToken();
    // Reads the last token again at the next call.
    void pushBack();
    Status status() const { return status_; }
    // Position of the cursor in the source (tests).
    size_t position() const { return source_ ? static_cast<size_t>(cursor_ - source_) : 0; }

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
    void setTokenText(const wchar_t* text, size_t length);

    wchar_t* source_ = nullptr;
    const wchar_t* cursor_ = nullptr;
    const wchar_t* tokenStart_ = nullptr;
    Status status_ = UNRECOGNISED;
    SyntaxToken token_;
    std::vector<std::unique_ptr<PatternSet>> patternSets_;
    // A set literal read again after a push-back reuses the set made the first time.
    const wchar_t* lastSetStart_ = nullptr;
    PatternSet* lastSet_ = nullptr;
};

// One node of a compiled expression: an operator with its operands, or a leaf (literal, field
// reference, identifier, or an empty node holding the default token).
class SyntaxNode {
  public:
    SyntaxNode() = default;
    explicit SyntaxNode(const SyntaxToken& token) : token(token) {}
    // Deep trees are released without recursion.
    ~SyntaxNode();
    SyntaxNode(const SyntaxNode&) = delete;
    SyntaxNode& operator=(const SyntaxNode&) = delete;

    bool isLeaf() const { return !left && !right; }
    // The value computed for this node by the last evaluation.
    SyntaxValue& value() { return token.cachedValue; }

    std::unique_ptr<SyntaxNode> left;
    std::unique_ptr<SyntaxNode> right;
    SyntaxToken token;
    // Where a field reference or identifier was last found (checked again at every use).
    const FieldList* foundIn = nullptr;
    uint32_t foundAt = 0;
    const Field* found = nullptr;
};

// The compiled tree of the last compilation, with the set literals its tokens point at. Later
// evaluations walk it without recursion, so a long chain of operators cannot exhaust the stack.
class SyntaxTree {
  public:
    SyntaxTree();
    SyntaxTree(const SyntaxTree&) = delete;
    SyntaxTree& operator=(const SyntaxTree&) = delete;

    // Drops the tree and its set literals; the root becomes an empty node.
    void clear();
    void setRoot(std::unique_ptr<SyntaxNode> root);
    SyntaxNode* root() const { return root_.get(); }
    std::vector<std::unique_ptr<PatternSet>>& patternSets() { return patternSets_; }
    // The case-blind form of the ASCII units (lowerUnit), for the per-record set matches.
    const wchar_t* asciiLower() const { return asciiLower_; }

    // Evaluates the tree against the lists; null on error, else the root's value (valid until
    // the next evaluation).
    const SyntaxValue* evaluate(const FieldList* fields, const FieldList* variables,
                                bool caseSensitive);

    // The field that a field reference or identifier names in the list, or null.
    const Field* lookUp(SyntaxNode* node, const FieldList* list);
    // Value of a leaf, into the leaf's own value; false on error.
    bool l_value(SyntaxNode* node);
    // Applies an operator to evaluated operands; false on error.
    bool resolve(const SyntaxToken& token, const SyntaxValue& left, const SyntaxValue& right,
                 SyntaxValue& out);

  private:
    struct Frame {
        SyntaxNode* node;
        uint8_t state;
    };

    // A relation between a text field (or variable) and a string literal, decided on the
    // field's text where it lies instead of on a copy; false when the relation is not of that
    // form or an operand fails, for the general walk to take it (and report the failure).
    bool relationInPlace(SyntaxNode* node);

    std::unique_ptr<SyntaxNode> root_;
    std::vector<std::unique_ptr<PatternSet>> patternSets_;
    std::vector<Frame> stack_;
    std::vector<wchar_t> lowered_;  // lower-cased subject of a set match
    wchar_t asciiLower_[0x80];
    const FieldList* fields_ = nullptr;
    const FieldList* variables_ = nullptr;
    bool caseSensitive_ = false;
    VelLogWrapper* log_;
};

// The recursive-descent parser. The first evaluation of an expression is its compilation: it
// evaluates while it parses, builds the tree and detects an index key.
class SyntaxAnalyzer {
  public:
    // Parentheses and unary operators may nest this deep.
    static constexpr int kMaxNesting = 200;
    // A text must stay below this many characters.
    static constexpr size_t kMaxTextLength = 4194304;

    SyntaxAnalyzer();
    ~SyntaxAnalyzer();
    SyntaxAnalyzer(const SyntaxAnalyzer&) = delete;
    SyntaxAnalyzer& operator=(const SyntaxAnalyzer&) = delete;

    // Compiles and evaluates. Returns the error flag (true on error); on success the value is
    // copied into result. An error caused only by the values (division by zero) fails this
    // evaluation but leaves a complete tree: compiled() tells the two apart.
    bool parse(const wchar_t* text, const FieldList* fields, const FieldList* variables,
               SyntaxValue& result, bool caseSensitive);
    // Evaluates the tree of the last compilation. Returns the error flag.
    bool evaluateCompiled(const FieldList* fields, const FieldList* variables, SyntaxValue& result,
                          bool caseSensitive);
    // True and the key copied out when a usable key was detected.
    bool detectedKey(SyntaxValue& key) const;
    // Whether the last parse built a complete tree.
    bool compiled() const { return compiled_; }
    const SyntaxTree& tree() const { return tree_; }

  private:
    std::unique_ptr<SyntaxNode> bExpression();
    std::unique_ptr<SyntaxNode> bTerm();
    std::unique_ptr<SyntaxNode> relation();
    std::unique_ptr<SyntaxNode> expression();
    std::unique_ptr<SyntaxNode> term();
    std::unique_ptr<SyntaxNode> factor();
    std::unique_ptr<SyntaxNode> fieldOperand(const SyntaxToken& token, const FieldList* list);
    std::unique_ptr<SyntaxNode> makeNode(uint8_t kind, uint8_t op, std::unique_ptr<SyntaxNode> left,
                                         std::unique_ptr<SyntaxNode> right);
    std::unique_ptr<SyntaxNode> emptyNode();
    void resetKey();
    // The index key of a compiled tree, into indexKey_ (see findKey in the source).
    void findKey(SyntaxNode* root);
    bool keyOfRelation(SyntaxNode* node);
    void fail() { error_ = true; }

    SyntaxLexer lexer_;
    bool error_ = false;
    bool valueError_ = false;  // division by zero during compilation: the tree is still whole
    bool compiled_ = false;
    const FieldList* fields_ = nullptr;
    const FieldList* variables_ = nullptr;
    bool caseSensitive_ = false;
    SyntaxValue indexKey_;
    std::vector<const SyntaxNode*> pending_;  // scratch of the key search
    int nesting_ = 0;
    SyntaxTree tree_;
    std::vector<wchar_t> lowered_;
    VelLogWrapper* log_;
};

// One compiled criteria expression with its default field and variable lists. As a record
// filter it accepts the records for which the expression gives a value above zero.
class CriteriaEvaluator final : public RecordFilter {
  public:
    explicit CriteriaEvaluator(const wchar_t* criteria);
    ~CriteriaEvaluator() override;
    CriteriaEvaluator(const CriteriaEvaluator&) = delete;
    CriteriaEvaluator& operator=(const CriteriaEvaluator&) = delete;

    // -1 when the evaluator is not valid, its expression does not compile, or the evaluation
    // failed; otherwise the low 32 bits of the result (1 or 0 for comparisons and logic, 0 for
    // a string). Null lists mean the default lists. The first call compiles.
    int32_t evaluate(const FieldList* fields, const FieldList* variables, bool caseSensitive);
    int32_t evaluate(bool caseSensitive) { return evaluate(nullptr, nullptr, caseSensitive); }

    // Default lists (not owned); false and nothing stored when not valid or the list is null.
    bool setFields(const FieldList* list);
    bool setVariables(const FieldList* list);
    // States the index key (copied); false when not valid.
    bool setIndexKey(const SyntaxValue& key);
    // The stated key, or the key the expression names (compiling it now with the default
    // lists when needed); null when there is none, no default fields list, or not valid.
    SyntaxValue* indexKey();

    // The expression text (null when not valid).
    const wchar_t* criteria() const { return criteria_; }
    bool isValid() const { return valid_; }
    // True when the evaluator has no expression, or its expression was compiled and did not
    // give a complete tree: every evaluation answers -1 then. False before the first
    // compilation, so that a caller can tell "does not compile" from "matches nothing".
    bool compileFailed() const { return !valid_ || (!needsCompile_ && !analyzer_->compiled()); }
    // Result of the last successful evaluation.
    const SyntaxValue& result() const { return result_; }

    // The record filter. An evaluator that did not compile has criteria that nothing matches;
    // only a valid, empty text accepts every record.
    bool acceptsEverything() const override;
    void bindRecord(const FieldList* record) override { setFields(record); }
    bool indexKey(std::wstring& column, std::wstring& key) override;
    bool accepts(const FieldList* record, bool caseSensitive) override {
        return evaluate(record, nullptr, caseSensitive) > 0;
    }

  private:
    std::unique_ptr<SyntaxAnalyzer> analyzer_;
    wchar_t* criteria_ = nullptr;
    bool valid_ = false;
    bool needsCompile_ = true;
    std::unique_ptr<SyntaxValue> indexKey_;
    SyntaxValue result_;
    const FieldList* defaultFields_ = nullptr;
    const FieldList* defaultVariables_ = nullptr;
};
