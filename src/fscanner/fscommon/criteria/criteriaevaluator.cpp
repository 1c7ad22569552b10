// One criteria expression as the record sets' filter.
#include "criteria/criteriaevaluator.h"

#include "base/strhelpers.h"
#include "base/utf8.h"
#include "base/wildcard.h"
#include "criteria/patternset.h"
#include "criteria/syntaxanalyzer.h"
#include "criteria/syntaxtree.h"

namespace {

// A relation of a field with a literal that equals or matches it.
bool isTextRelation(const SyntaxNode* node) {
    if (node == nullptr || node->token.kind != SyntaxToken::RELATIONAL) return false;
    if (node->token.op != SyntaxToken::OP_EQUAL && node->token.op != SyntaxToken::OP_NOT_EQUAL) {
        return false;
    }
    const SyntaxNode* left = node->left.get();
    const SyntaxNode* right = node->right.get();
    return left != nullptr && right != nullptr && left->isLeaf() && right->isLeaf() &&
           left->token.kind == SyntaxToken::FIELD && right->token.kind == SyntaxToken::STRING;
}

// A built set of exactly one item whose (lower-cased) units are all ASCII: the pattern of that
// item in bytes. A set compares lower-cased subjects with its lower-cased items, exactly, so on
// an ASCII subject it answers what that pattern answers on the subject's folded bytes.
bool singleAsciiItem(const PatternSet& set, BytePattern* pattern) {
    if (!set.built()) return false;
    std::wstring item;
    size_t count = set.exactItems().size() + set.suffixItems().size() + set.prefixItems().size() +
                   set.generalItems().size();
    if (set.matchAll()) {
        item = L"*";
        count = 1;
    } else if (set.exactItems().size() == 1) {
        item = set.exactItems()[0];
    } else if (set.suffixItems().size() == 1) {
        item = L"*" + set.suffixItems()[0];
    } else if (set.prefixItems().size() == 1) {
        item = set.prefixItems()[0] + L"*";
    } else if (set.generalItems().size() == 1) {
        item = set.generalItems()[0];
    }
    if (count != 1) return false;
    std::vector<uint8_t> bytes;
    for (const wchar_t unit : item) {
        if (unit == 0 || static_cast<uint32_t>(unit) >= 0x80) return false;
        bytes.push_back(static_cast<uint8_t>(unit));
    }
    *pattern = BytePattern(bytes.data(), bytes.size());
    return true;
}

}  // namespace

CriteriaEvaluator::CriteriaEvaluator(const wchar_t* criteria)
    : analyzer_(std::make_unique<SyntaxAnalyzer>()), valid_(criteria != nullptr) {
    if (valid_) criteria_.assign(criteria);
}

CriteriaEvaluator::~CriteriaEvaluator() = default;

int32_t CriteriaEvaluator::evaluate(const FieldList* fields, const FieldList* variables,
                                    bool caseSensitive) {
    if (!valid_) return -1;
    if (fields == nullptr) fields = defaultFields_;
    if (variables == nullptr) variables = defaultVariables_;
    bool error;
    if (needsCompile_) {
        needsCompile_ = false;
        error = analyzer_->parse(criteria_.c_str(), fields, variables, result_, caseSensitive);
    } else {
        // An expression that did not compile keeps failing instead of matching nothing.
        error = analyzer_->evaluateCompiled(fields, variables, result_, caseSensitive);
    }
    if (error) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(result_.number)));
}

bool CriteriaEvaluator::compileFailed() const {
    return !valid_ || (!needsCompile_ && !analyzer_->compiled());
}

bool CriteriaEvaluator::compileErrorPlace(size_t* offset, size_t* length) const {
    if (!valid_ || needsCompile_ || analyzer_->compiled()) return false;
    *offset = analyzer_->errorOffset();
    *length = analyzer_->errorLength();
    return true;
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
        analyzer_->parse(criteria_.c_str(), defaultFields_, defaultVariables_, result_, true);
    }
    if (!indexKey_) indexKey_ = std::make_unique<SyntaxValue>();
    if (analyzer_->detectedKey(*indexKey_)) return indexKey_.get();
    return nullptr;
}

bool CriteriaEvaluator::acceptsEverything() const {
    return valid_ && criteria_.empty();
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

bool CriteriaEvaluator::columnsRead(std::vector<std::wstring>& columns) {
    if (!valid_ || needsCompile_ || !analyzer_->compiled()) return false;
    columns.clear();
    std::vector<const SyntaxNode*> pending{analyzer_->tree().root()};
    while (!pending.empty()) {
        const SyntaxNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->isLeaf()) {
            if (node->token.kind == SyntaxToken::FIELD)
                columns.emplace_back(node->token.text.c_str());
            continue;
        }
        pending.push_back(node->left.get());
        pending.push_back(node->right.get());
    }
    return true;
}

bool CriteriaEvaluator::storedTextColumn(std::wstring& column) {
    stored_.ready = false;
    if (!valid_ || needsCompile_ || !analyzer_->compiled()) return false;
    // The whole expression, or the first such relation among the terms of the && chain at
    // the top: a record for which a term is false is not accepted, whatever the rest gives.
    const SyntaxNode* root = analyzer_->tree().root();
    const SyntaxNode* relation = nullptr;
    std::vector<const SyntaxNode*> pending{root};
    while (!pending.empty() && relation == nullptr) {
        const SyntaxNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (isTextRelation(node)) {
            relation = node;
        } else if (node->token.kind == SyntaxToken::LOGICAL &&
                   node->token.op == SyntaxToken::OP_AND) {
            pending.push_back(node->right.get());
            pending.push_back(node->left.get());
        }
    }
    if (relation == nullptr) return false;
    const SyntaxToken& literal = relation->right->token;
    StoredTest& test = stored_;
    test.whole = relation == root;
    test.equal = relation->token.op == SyntaxToken::OP_EQUAL;
    test.set = literal.patternSet;
    test.exact.clear();
    test.folded.clear();
    test.exactAscii = true;
    test.foldedAscii = true;
    const wchar_t* units = literal.text.c_str();
    for (size_t i = 0; i < literal.text.length(); ++i) {
        const uint32_t unit = static_cast<uint32_t>(units[i]);
        const uint32_t folded = static_cast<uint32_t>(lowerUnit(units[i]));
        // A zero unit ends the literal for every comparison.
        if (unit == 0) break;
        if (unit >= 0x80) test.exactAscii = false;
        if (folded >= 0x80 || folded == 0) test.foldedAscii = false;
        test.exact.push_back(static_cast<uint8_t>(unit));
        test.folded.push_back(static_cast<uint8_t>(folded));
    }
    test.exactPattern = BytePattern(test.exact.data(), test.exact.size());
    test.foldedPattern = BytePattern(test.folded.data(), test.folded.size());
    test.setAsPattern = test.set != nullptr && singleAsciiItem(*test.set, &test.setPattern);
    for (uint32_t byte = 0; byte < 0x80; ++byte) {
        test.identity[byte] = static_cast<uint8_t>(byte);
        test.fold[byte] = static_cast<uint8_t>(lowerUnit(static_cast<wchar_t>(byte)));
    }
    column = relation->left->token.text.c_str();
    test.ready = true;
    return true;
}

int CriteriaEvaluator::acceptsStoredText(const uint8_t* text, size_t bytes, bool caseSensitive) {
    return acceptsStoredTextShared(text, bytes, caseSensitive, storedScratch_);
}

int CriteriaEvaluator::acceptsStoredTextShared(const uint8_t* text, size_t bytes,
                                               bool caseSensitive,
                                               StoredTextScratch& scratch) const {
    const StoredTest& test = stored_;
    if (!test.ready) return -1;
    // Other text decodes to units that may fold onto ASCII (the Kelvin sign onto k): the
    // general comparison decides.
    if (!isPlainAscii(text, bytes)) return -1;
    bool equal;
    if (test.setAsPattern) {
        equal = test.setPattern.matches(text, bytes, test.fold);
    } else if (test.set != nullptr) {
        // A set takes its subject lower-cased, whatever the case flag.
        if (scratch.lowered.size() < bytes) scratch.lowered.resize(bytes);
        for (size_t i = 0; i < bytes; ++i) scratch.lowered[i] = test.fold[text[i]];
        equal = test.set->match(scratch.lowered.data(), bytes, scratch.subject);
    } else {
        if (caseSensitive ? !test.exactAscii : !test.foldedAscii) return -1;
        const uint8_t* fold = caseSensitive ? test.identity : test.fold;
        equal = (caseSensitive ? test.exactPattern : test.foldedPattern).matches(text, bytes, fold);
    }
    const bool holds = equal == test.equal;
    if (!holds) return 0;
    return test.whole ? 1 : -1;
}
