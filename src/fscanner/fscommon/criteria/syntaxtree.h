// The compiled form of a criteria expression: SyntaxNode, one operator with its operands or a
// leaf, and SyntaxTree, which owns the nodes with the set literals they point at and evaluates
// them for every record without recursion.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "criteria/syntaxlexer.h"
#include "store/fields.h"

class VelLogWrapper;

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

  private:
    struct Frame {
        SyntaxNode* node;
        uint8_t state;
    };

    // A relation between a text field (or variable) and a string literal, decided on the
    // field's text where it lies instead of on a copy; false when the relation is not of that
    // form or an operand fails, for the general walk to take it (and report the failure).
    bool relationInPlace(SyntaxNode* node);
    // The field that a field reference or identifier names in the list, or null.
    const Field* lookUp(SyntaxNode* node, const FieldList* list);
    // Value of a leaf, into the leaf's own value; false on error.
    bool l_value(SyntaxNode* node);
    // Applies an operator to evaluated operands; false on error.
    bool resolve(const SyntaxToken& token, const SyntaxValue& left, const SyntaxValue& right,
                 SyntaxValue& out);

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
