// The compiled tree of a criteria expression and its evaluation.
#include "criteria/syntaxtree.h"

#include "VelLogWrapper.h"
#include "base/strhelpers.h"
#include "criteria/syntaxoperators.h"

using namespace syntaxops;

namespace {

// Names are short: a plain loop beats a library call here.
inline bool sameText(const wchar_t* a, const wchar_t* b) {
    // An exact comparison. A false answer costs lookUp() no more than a fresh search.
    for (; *a == *b; ++a, ++b) {
        if (*a == L'\0') return true;
    }
    return false;
}

inline const SyntaxValue& valueOf(const std::unique_ptr<SyntaxNode>& node) {
    // Lets resolve() take two operands for every operator: a unary one has no right child, and its
    // missing side reads as 0.
    return node ? node->value() : zeroValue();
}

}  // namespace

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
        // Both children were released above, so this nested destructor returns at once and the
        // call depth stays at two however long the chain is.
        delete node;
    }
}

SyntaxTree::SyntaxTree() : log_(getVelLogFs()) {
    // Gives the new tree an empty root node, so evaluating it before any compilation yields
    // NUMERIC 0.
    clear();
}

void SyntaxTree::clear() {
    // Replacing the root destroys the old nodes before the sets go, since their tokens hold
    // unowned pointers to those sets.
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
        // node->found may point to a field that no longer exists, so it is only compared, never
        // followed; the name is read through the list's own pointer. The name must be checked too,
        // because after the list was emptied a different field can sit at the same address and
        // position.
        if (candidate == node->found && candidate->name() != nullptr &&
            sameText(candidate->name(), name)) {
            return candidate;
        }
    }
    const int position = findFieldPosition(*list, name);
    // The old position is kept on a miss. That does no harm, as it is verified again before each
    // use.
    if (position < 0) return nullptr;
    node->foundIn = list;
    node->foundAt = static_cast<uint32_t>(position);
    node->found = list->at(node->foundAt);
    return node->found;
}

// Computes a leaf's value into the leaf's own token, where valueOf() and resolve() pick it up.
// False makes evaluate() give up on the whole expression.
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
                // On failure cachedValid stays false, so the next evaluation tries again instead
                // of using a half-made value.
                if (!value.setText(token.text.c_str(), token.text.length())) return false;
                value.patternSet = token.patternSet;
                token.cachedValid = true;
            }
            return true;
        case SyntaxToken::FIELD:
        case SyntaxToken::IDENTIFIER: {
            // "[NAME]" is searched among the fields and a bare NAME among the variables; neither
            // falls back on the other list.
            const FieldList* list = token.kind == SyntaxToken::FIELD ? fields_ : variables_;
            const Field* field = lookUp(node, list);
            // A missing name is an error, not a 0 or an empty text, and it also covers a list that
            // was passed as null.
            if (field == nullptr) {
                log_->traceMAX(__LINE__, __FILE__, "l_value",
                               "SyntaxTree::l_value - variable specified not found!\n");
                return false;
            }
            const FieldRead read = readField(*field, value);
            if (read == FieldRead::kTooLong) {
                log_->traceMAX(__LINE__, __FILE__, "l_value",
                               "SyntaxTree::l_value - string space not available\n");
                return false;
            }
            // A field of a type that cannot be an operand fails here without a trace message.
            return read == FieldRead::kOk;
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
    // The result lives in the node and outlasts the evaluation, so a set left from an earlier one
    // must not cling to it.
    out.patternSet = nullptr;
    switch (token.kind) {
        case SyntaxToken::ARITHMETIC:
            // Unary operators keep their single operand in the left child. They are handled first
            // because arithmetic() does not know them.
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
            // Plus is the only arithmetic operator that two texts accept.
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
            // Other combinations are not errors but give 0: both 5 + "a" and "a" - "b" come here.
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
                // The result is reduced to 1 or 0, so 5 && 3 gives 1.
                out.number = left.number != 0 && right.number != 0;
            } else if (token.op == SyntaxToken::OP_OR) {
                out.number = left.number != 0 || right.number != 0;
            } else {
                return false;
            }
            return true;
        case SyntaxToken::RELATIONAL:
            out.type = SyntaxValue::NUMERIC;
            // Values of different types fulfil no relation at all, not even "!=": 5 != "a" gives
            // 0. The check also upholds what compareValues() requires.
            out.number =
                left.type == right.type
                    ? compareValues(token.op, left, right, caseSensitive_, lowered_, asciiLower_)
                    : 0;
            return true;
        default:
            return false;
    }
}

// A shortcut for a text field or variable compared with a literal: it compares the field's own
// characters instead of copying them into the leaf first. False means only that the shortcut does
// not apply; the general walk then does the work and reports any error. The left leaf's cached
// value is not refreshed, so it must not be read after a success.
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
    // A missing field is left to the walk, which traces it, and a numeric one to resolve(), which
    // finds the types different.
    if (field == nullptr || field->type() != kFieldText) return false;
    const TextField& textField = static_cast<const TextField&>(*field);
    const wchar_t* text = textField.text();
    const size_t length = text != nullptr ? textField.length() : 0;
    // A text too long for a value is the general walk's error.
    if (length >= SyntaxValue::kMaxTextLength || !l_value(right)) return false;
    SyntaxValue& out = node->value();
    out.patternSet = nullptr;
    out.type = SyntaxValue::NUMERIC;
    // Calls the same comparison that the walk reaches through compareValues(), so both routes
    // agree.
    out.number = compareWithText(node->token.op, text != nullptr ? text : kEmpty, length,
                                 right->value(), caseSensitive_, lowered_, asciiLower_);
    return true;
}

// Returns null on an error, otherwise a pointer to the root's value or to the shared zero. The
// caller does not own it, and the next evaluation overwrites the root's value. Intermediate
// results, the stack and the lists are all kept in the tree, so one tree can run only one
// evaluation at a time.
const SyntaxValue* SyntaxTree::evaluate(const FieldList* fields, const FieldList* variables,
                                        bool caseSensitive) {
    fields_ = fields;
    variables_ = variables;
    caseSensitive_ = caseSensitive;
    // A null root, which setRoot() accepts, counts as 0.
    if (!root_) return &zeroValue();
    // Post-order walk with an explicit stack: every node's value lands in the node itself, so
    // the walk allocates nothing once the stack has grown to the tree's depth. Leaf children
    // are evaluated in place rather than pushed.
    if (root_->isLeaf()) return l_value(root_.get()) ? &root_->value() : nullptr;
    // The most common criteria are one such relation: no walk at all.
    if (root_->token.kind == SyntaxToken::RELATIONAL && relationInPlace(root_.get())) {
        return &root_->value();
    }
    // An evaluation that failed returned from the middle of the walk and left its frames behind.
    stack_.clear();
    stack_.push_back(Frame{root_.get(), 0});
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        SyntaxNode* node = frame.node;
        // State 0 means that nothing is evaluated yet, 1 that the left operand is ready, 2 that
        // both are. With a leaf on the left a frame runs from 0 into 1 in the same pass; otherwise
        // it resumes at 1 once the child's frame has been popped.
        if (frame.state == 0) {
            if (node->token.kind == SyntaxToken::RELATIONAL && relationInPlace(node)) {
                stack_.pop_back();
                continue;
            }
            // Must be set before the push: growing the vector can move the frames and leave the
            // reference dangling. For the same reason each push is followed by continue.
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
                // Relations and logical operators yield just 1 or 0, so a true one is caught here.
                // For another nonzero number, such as 2, the right operand is still evaluated and
                // resolve() gives the 1.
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
        // Both operands are in their nodes by now, whether leaves or popped subtrees. A failure
        // ends the walk, for instance a division by zero deep in the tree.
        if (!resolve(node->token, valueOf(node->left), valueOf(node->right), node->value())) {
            return nullptr;
        }
        // Uncovers the parent, whose state already says which operand has just been completed.
        stack_.pop_back();
    }
    return &root_->value();
}
