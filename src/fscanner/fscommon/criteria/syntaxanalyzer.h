// The analyzer of the criteria language: a recursive-descent parser whose first evaluation of
// an expression is its compilation. It evaluates while it parses, builds the SyntaxTree that
// later evaluations walk, and detects the index key that every match must carry.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "criteria/syntaxlexer.h"
#include "criteria/syntaxtree.h"
#include "criteria/syntaxvalue.h"
#include "store/fields.h"

class VelLogWrapper;

// The recursive-descent parser. The first evaluation of an expression is its compilation: it
// evaluates while it parses, builds the tree and detects an index key.
class SyntaxAnalyzer {
  public:
    // Parentheses and unary operators may nest this deep.
    static constexpr int kMaxNesting = 200;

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
    // Where the last parse found its fault: the token it was reading (offset and length in
    // characters; the length is 0 at the end of the text or when the token was put back).
    size_t errorOffset() const { return errorOffset_; }
    size_t errorLength() const { return errorLength_; }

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
    void fail() {
        if (!error_) {
            errorOffset_ = lexer_.tokenPosition();
            const size_t end = lexer_.position();
            errorLength_ = end > errorOffset_ ? end - errorOffset_ : 0;
        }
        error_ = true;
    }

    SyntaxLexer lexer_;
    bool error_ = false;
    bool valueError_ = false;  // division by zero during compilation: the tree is still whole
    bool compiled_ = false;
    size_t errorOffset_ = 0;
    size_t errorLength_ = 0;
    // The lists and the case flag of the compilation in progress.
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
