// One criteria expression as the record sets' filter.
#include "criteria/criteriaevaluator.h"

#include "base/strhelpers.h"
#include "criteria/syntaxanalyzer.h"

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
