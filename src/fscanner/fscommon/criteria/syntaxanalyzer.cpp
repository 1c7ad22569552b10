// The analyzer of the criteria language: parsing with its first evaluation, and the index key.
#include "criteria/syntaxanalyzer.h"

#include "VelLogWrapper.h"
#include "base/wildcard.h"
#include "criteria/syntaxoperators.h"

using namespace syntaxops;

namespace {

// Counts the nesting of factor() calls for the lifetime of one call.
class NestingGuard {
  public:
    // Counting in the constructor and destructor keeps the depth right on each of the many return
    // paths of factor().
    explicit NestingGuard(int& depth) : depth_(depth) { ++depth_; }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

  private:
    int& depth_;
};

// Results of most operators keep the left operand's bookkeeping.
void keepLeft(SyntaxValue& out, const SyntaxValue& left) {
    // The pattern set and the name travel with the counts, so a caller whose result no longer
    // stands for the left operand has to clear what does not apply, as factor() does with the name
    // after "!".
    out.literalCount = left.literalCount;
    out.referenceCount = left.referenceCount;
    out.patternSet = left.patternSet;
    out.setName(left.name());
}

// Numeric arithmetic adds up the counts of both operands, while the pattern set and the name still
// come from the left one.
void addCounts(SyntaxValue& out, const SyntaxValue& left, const SyntaxValue& right) {
    out.literalCount = left.literalCount + right.literalCount;
    out.referenceCount = left.referenceCount + right.referenceCount;
    out.patternSet = left.patternSet;
    out.setName(left.name());
}

}  // namespace

SyntaxAnalyzer::SyntaxAnalyzer() : log_(getVelLogFs()) {}

SyntaxAnalyzer::~SyntaxAnalyzer() = default;

// An empty name is what detectedKey() takes as "no key", so the name has to be cleared before each
// parse; otherwise the key of the previous expression would show through.
void SyntaxAnalyzer::resetKey() {
    indexKey_.nameBuffer().clear();
    indexKey_.textBuffer().clear();
    indexKey_.number = 0;
    indexKey_.type = SyntaxValue::NUMERIC;
}

bool SyntaxAnalyzer::detectedKey(SyntaxValue& key) const {
    // A key counts only if the last parse compiled. Where there is none, the caller's value is
    // left as it was.
    if (!compiled_ || !indexKey_.hasName()) return false;
    key = indexKey_;
    return true;
}

// The empty node fills the right side of unary operators, and it is what factor() returns after an
// error, so that callers get a node in either case.
std::unique_ptr<SyntaxNode> SyntaxAnalyzer::emptyNode() {
    return std::make_unique<SyntaxNode>();
}

// The new node takes over both operands. Its value is not computed here: the parsing function that
// calls this fills it in after checking the operand types.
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

// Returns true on failure. The expression is parsed by recursive descent, and each node gets its
// value from the given record as soon as its operands are known. A faulty expression leaves
// compiled_ false. A value error such as a division by zero also returns true, but leaves a tree
// that evaluateCompiled() can use with other records. The result is written only on success.
bool SyntaxAnalyzer::parse(const wchar_t* text, const FieldList* fields, const FieldList* variables,
                           SyntaxValue& result, bool caseSensitive) {
    if (text == nullptr) {
        error_ = true;
        // Clearing the flag also shuts off the tree and key of an earlier parse, which are still
        // there at this point.
        compiled_ = false;
        return true;
    }
    resetKey();
    nesting_ = 0;
    error_ = false;
    errorOffset_ = 0;
    errorLength_ = 0;
    valueError_ = false;
    compiled_ = false;
    fields_ = fields;
    variables_ = variables;
    caseSensitive_ = caseSensitive;
    lexer_.setSource(text);
    tree_.clear();

    std::unique_ptr<SyntaxNode> root = bExpression();
    if (!error_) {
        // bExpression() pushes back the first token it cannot use, so that token is read again
        // here. Anything but the end is an error: in "1 2" the number 2 is left over.
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::END) {
            log_->traceMAX(__LINE__, __FILE__, "parse",
                           "SyntaxAnalyzer::parse - expected operator.\n");
            fail();
        }
    }
    // Token and node values refer to the pattern sets that were made while reading the text, so
    // the sets go to the tree that uses them.
    lexer_.takePatternSets(tree_.patternSets());
    if (root) tree_.setRoot(std::move(root));
    compiled_ = !error_;
    // The values the compilation left in the nodes are those of this compilation: the key is
    // taken from them now, before a later evaluation overwrites them.
    if (compiled_) findKey(tree_.root());
    // The key has already been taken at this point, so a parse that fails only by its values still
    // offers one.
    if (error_ || valueError_) return true;
    result = tree_.root()->value();
    return false;
}

// Runs the tree of the last successful parse on another record and, like parse(), returns true on
// failure. A failed evaluation leaves compiled_ set, so the next record can still be tried.
bool SyntaxAnalyzer::evaluateCompiled(const FieldList* fields, const FieldList* variables,
                                      SyntaxValue& result, bool caseSensitive) {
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
        // The caller may pass the same result again and again; text from an earlier STRING result
        // must not stay beside a number.
        result.textBuffer().clear();
    }
    return false;
}

// This is the level that binds least: "a || b && c" becomes a || (b && c), since each operand is a
// whole bTerm(). Operators of one level group from the left. The first token that does not belong
// here is pushed back for the caller.
std::unique_ptr<SyntaxNode> SyntaxAnalyzer::bExpression() {
    std::unique_ptr<SyntaxNode> tree = bTerm();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::LOGICAL || token.op != SyntaxToken::OP_OR) {
            lexer_.pushBack();
            break;
        }
        // Saved after the left operand, so that only a value error from the right one can be taken
        // back. "1 || 1/0" succeeds with 1. The test below is for exactly 1, so "2 || 1/0" still
        // reports the error.
        const bool valueErrorBefore = valueError_;
        std::unique_ptr<SyntaxNode> right = bTerm();
        tree =
            makeNode(SyntaxToken::LOGICAL, SyntaxToken::OP_OR, std::move(tree), std::move(right));
        if (error_) break;
        // Both operands have been moved into the new node, so they are read through it.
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
        // The result is 0 or 1, whatever non-zero numbers the operands hold.
        out.number = left.number != 0 || rightValue.number != 0;
        keepLeft(out, left);
    }
    return tree;
}

// Works like bExpression() one level further in, with comparisons as operands of &&.
std::unique_ptr<SyntaxNode> SyntaxAnalyzer::bTerm() {
    std::unique_ptr<SyntaxNode> tree = relation();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::LOGICAL || token.op != SyntaxToken::OP_AND) {
            lexer_.pushBack();
            break;
        }
        // Here a left operand of 0 decides: "0 && 1/0" succeeds with 0, because the error of the
        // right operand is taken back. An error already raised by the left operand stays.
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
    // The subtree is walked with an explicit stack, which the caller lends so that its memory is
    // used again. One unsuitable node settles the answer.
    pending.clear();
    pending.push_back(node);
    while (!pending.empty()) {
        const SyntaxNode* current = pending.back();
        pending.pop_back();
        if (current == nullptr) continue;
        const uint8_t kind = current->token.kind;
        if (current->isLeaf()) {
            // NONE has to pass because the unused right side of a unary operator is an empty node.
            // So "-(2 + 3)" is constant, while a field or a variable as a leaf is not.
            if (kind != SyntaxToken::NUMBER && kind != SyntaxToken::STRING &&
                kind != SyntaxToken::NONE) {
                return false;
            }
            continue;
        }
        // Logical operators are refused along with comparisons, so "!0" does not count as constant
        // although its value never changes.
        if (kind != SyntaxToken::ARITHMETIC) return false;
        pending.push_back(current->left.get());
        pending.push_back(current->right.get());
    }
    return true;
}

inline bool isColumn(const SyntaxNode* node) {
    // Only FIELD tokens are columns; a variable (IDENTIFIER) names no key.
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
    // [S] == "abc" takes this branch. The right side may also be an expression of literals, such
    // as "ab" + "c", whose joined text is already in its node from the parse.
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
        // Number, text and type are all set, so nothing remains of the state before.
        indexKey_.type = SyntaxValue::STRING;
        indexKey_.number = 0;
        indexKey_.setText(value.text(), value.textLength());
    } else {
        indexKey_.type = SyntaxValue::NUMERIC;
        indexKey_.number = value.number;
        indexKey_.textBuffer().clear();
    }
    // The name goes in last and only here, since a key with a name is a detected key. It is the
    // column's name as written in the expression.
    indexKey_.setName(column->token.text.c_str());
    return true;
}

void SyntaxAnalyzer::findKey(SyntaxNode* root) {
    // Every record for which the expression holds must hold the key. That is so for a column
    // compared by == with a constant, standing alone or as an operand of a chain of && (a
    // match makes every operand of the chain true); nothing else names a key. The first such
    // comparison from the left is the key.
    std::vector<SyntaxNode*> chain;
    // A stack replaces recursion, so a long chain of && costs no call depth.
    chain.push_back(root);
    while (!chain.empty()) {
        SyntaxNode* node = chain.back();
        chain.pop_back();
        if (node == nullptr) continue;
        if (node->token.kind == SyntaxToken::LOGICAL && node->token.op == SyntaxToken::OP_AND) {
            // The right operand is pushed first so that the left one is popped first, which gives
            // the leftmost comparison precedence: [A] == 1 && [B] == 2 yields A.
            chain.push_back(node->right.get());
            chain.push_back(node->left.get());
            continue;
        }
        // An operand that gives no key is passed over and the search goes on. A node for || ends
        // up here too and is refused without looking at its operands, because a match need not
        // make either particular one true.
        if (keyOfRelation(node)) return;
    }
}

// Comparisons can be chained and group from the left, each yielding a number for the next: "2 == 2
// == 2" compares 2 with 2, gets 1, then compares 1 with 2 and gets 0.
std::unique_ptr<SyntaxNode> SyntaxAnalyzer::relation() {
    std::unique_ptr<SyntaxNode> tree = expression();
    while (!error_) {
        const SyntaxToken& token = lexer_.nextToken();
        if (token.kind != SyntaxToken::RELATIONAL) {
            lexer_.pushBack();
            break;
        }
        // The operator is copied because parsing the right operand reads further tokens.
        const uint8_t op = token.op;
        std::unique_ptr<SyntaxNode> right = expression();
        tree = makeNode(SyntaxToken::RELATIONAL, op, std::move(tree), std::move(right));
        if (error_) break;
        const SyntaxValue& left = tree->left->value();
        const SyntaxValue& rightValue = tree->right->value();
        // Nothing is converted between the types, so comparing a number with a text is an error of
        // the expression. The types are those the fields have in the record given to parse().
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
        // Only the counts carry over. The result is a plain number, and the left operand's pattern
        // set, name and text would misdescribe it.
        out.literalCount = left.literalCount;
        out.referenceCount = left.referenceCount;
        out.patternSet = nullptr;
        out.nameBuffer().clear();
        out.textBuffer().clear();
    }
    return tree;
}

// Plus, minus and bitwise or share one level and group from the left, so "7 - 2 - 1" is 4 and "1 |
// 1 + 1" is (1 | 1) + 1 = 2, unlike in C. The operands are whole terms, which makes "1 + 2 * 3"
// come to 7.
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
            // Texts can be joined by plus and nothing else; the other two operators of this level
            // make the expression invalid.
            if (op != SyntaxToken::OP_PLUS) {
                log_->traceMAX(__LINE__, __FILE__, "expression",
                               "SyntaxAnalyzer::expression - operator '%s' not permitted on "
                               "string type\n",
                               op == SyntaxToken::OP_MINUS ? "-" : "|");
                fail();
                break;
            }
            // Joining fails when the text would not fit, which counts as an error of the
            // expression, not of the values.
            if (!concatenate(out, left, rightValue)) {
                log_->traceMAX(__LINE__, __FILE__, "expression",
                               "SyntaxAnalyzer::expression - string space not available for "
                               "concatenation\n");
                fail();
                break;
            }
            out.type = SyntaxValue::STRING;
            out.number = 0;
            // A joined text keeps the left operand's counts, whereas the numeric branch below adds
            // up both.
            keepLeft(out, left);
        } else {
            out.type = SyntaxValue::NUMERIC;
            // The return value is not tested here: it reports a division by zero, and no operator
            // of this level divides.
            arithmetic(op, left.number, rightValue.number, out.number);
            addCounts(out, left, rightValue);
        }
    }
    return tree;
}

// Times, divide and bitwise and bind tighter than the operators of expression() and group from the
// left: "6 & 3 * 2" is (6 & 3) * 2 = 4. All of them need numbers on both sides.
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
            // error_ stays false, so parsing continues and compiled_ can still become true.
            // bExpression() and bTerm() may withdraw this flag when the left operand decides the
            // result.
            valueError_ = true;
        }
        // The counts are filled in after a failed division as well, so the node is complete for
        // the operators around it.
        addCounts(out, left, rightValue);
    }
    return tree;
}

// A name missing from the list, or a list that is null, makes the expression invalid, so the
// record given to parse() must already hold each field and variable that is used. A node is
// returned even then, and error_ tells the callers to stop.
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
    // The value is read while parsing because the operators around this operand check its type at
    // once.
    const FieldRead read = readField(*field, value);
    if (read == FieldRead::kTooLong) {
        log_->traceMAX(__LINE__, __FILE__, "factor",
                       "SyntaxAnalyzer::factor - string space not available\n");
        fail();
        return node;
    }
    if (read == FieldRead::kNoOperand) {
        log_->traceMAX(__LINE__, __FILE__, "factor", "SyntaxAnalyzer::factor - typeXXX unknown!\n");
        fail();
        return node;
    }
    value.setName(field->name());
    return node;
}

// Parses one operand: a literal, a field, a variable, an expression in parentheses, or a unary
// operator with its operand.
std::unique_ptr<SyntaxNode> SyntaxAnalyzer::factor() {
    NestingGuard guard(nesting_);
    // Both parentheses and unary operators come back to this function, so one counter bounds the
    // whole recursion and with it the stack use. "((1))" and "!!1" each reach a depth of 3.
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
            // A literal has the same value for every record, so the value set here remains valid
            // after the parse.
            node->token.cachedValid = true;
            return node;
        }
        case SyntaxToken::STRING: {
            auto node = std::make_unique<SyntaxNode>(token);
            SyntaxValue& value = node->value();
            value.reset();
            value.type = SyntaxValue::STRING;
            value.setText(node->token.text.c_str(), node->token.text.length());
            // A set literal arrives as a STRING token as well; its pattern set tells it from plain
            // text, for which the pointer is null.
            value.patternSet = node->token.patternSet;
            node->token.cachedValid = true;
            return node;
        }
        case SyntaxToken::FIELD:
            // Columns are looked up in the record's fields, plain identifiers in the separate list
            // of variables.
            return fieldOperand(token, fields_);
        case SyntaxToken::IDENTIFIER:
            return fieldOperand(token, variables_);
        case SyntaxToken::PARENTHESIS: {
            if (token.op == SyntaxToken::OP_CLOSE) {
                // A ")" where an operand belongs stands for NUMERIC 0.
                return emptyNode();
            }
            // Parentheses leave no node of their own: the inner tree is returned as it is. A
            // comparison in parentheses can therefore still supply the key in findKey().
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
                // The operand is a single factor, so "!" binds tighter than any binary operator:
                // "!1 == 0" means (!1) == 0 and gives 1.
                std::unique_ptr<SyntaxNode> operand = factor();
                auto node = makeNode(SyntaxToken::LOGICAL, SyntaxToken::OP_NOT, std::move(operand),
                                     emptyNode());
                if (error_) return node;
                const SyntaxValue& value = node->left->value();
                if (!numericOperand(value)) return node;
                SyntaxValue& out = node->value();
                out.type = SyntaxValue::NUMERIC;
                // Any non-zero number becomes 0, so "!5" is 0 and "!!5" is 1.
                out.number = value.number == 0;
                keepLeft(out, value);
                // The negated value is no longer that of the field, so it must not carry the
                // field's name.
                out.nameBuffer().clear();
                return node;
            }
            log_->traceMAX(__LINE__, __FILE__, "factor", "SyntaxAnalyzer::factor - expected '!'\n");
            fail();
            return emptyNode();
        case SyntaxToken::ARITHMETIC:
            if (token.op == SyntaxToken::OP_PLUS || token.op == SyntaxToken::OP_MINUS) {
                // The unary forms have their own operator codes, since both kinds of node are
                // ARITHMETIC with two children. In "2 - -3" expression() takes the first minus,
                // and the second arrives here.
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
                // A unary plus leaves the value unchanged and keeps the name; after a minus the
                // name would no longer fit.
                if (op == SyntaxToken::OP_UNARY_MINUS) out.nameBuffer().clear();
                return node;
            }
            log_->traceMAX(__LINE__, __FILE__, "factor",
                           "SyntaxAnalyzer::factor - expected '+' or '-'!\n");
            fail();
            return emptyNode();
        default:
            // A comparison operator or the end of the text where an operand is due ends up here,
            // as in "1 +".
            log_->traceMAX(__LINE__, __FILE__, "factor",
                           "SyntaxAnalyzer::factor - unexpected sequence!\n");
            fail();
            return emptyNode();
    }
}
