// CriteriaEvaluator: one criteria expression, compiled at its first use, with its default
// field and variable lists. It is the record sets' filter (store/recordfilter.h) and states or
// detects the index key that a record set may search by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/wildcard.h"
#include "criteria/syntaxvalue.h"
#include "store/fields.h"
#include "store/recordfilter.h"

class SyntaxAnalyzer;
class SyntaxNode;
class PatternSet;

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
    const wchar_t* criteria() const { return valid_ ? criteria_.c_str() : nullptr; }
    bool isValid() const { return valid_; }
    // True when the evaluator has no expression, or its expression was compiled and did not
    // give a complete tree: every evaluation answers -1 then. False before the first
    // compilation, so that a caller can tell "does not compile" from "matches nothing".
    bool compileFailed() const;
    // Where a compilation that failed found the fault: the offset and length in characters of
    // the token it was reading (length 0 at the end of the text). False when none failed.
    bool compileErrorPlace(size_t* offset, size_t* length) const;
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
    // Known once the expression has compiled: the fields it names, and a relation between
    // one text field and a literal that the expression needs (the whole expression, or a
    // term of an && chain at its top), decided on the field's stored bytes when they and the
    // literal are ASCII.
    bool columnsRead(std::vector<std::wstring>& columns) override;
    bool storedTextColumn(std::wstring& column) override;
    int acceptsStoredText(const uint8_t* text, size_t bytes, bool caseSensitive) override;
    // The stored test reads only what compiling left behind, so that once compiled it may be
    // asked from several threads, each with its own scratch.
    bool storedTextShared() const override { return stored_.ready; }
    int acceptsStoredTextShared(const uint8_t* text, size_t bytes, bool caseSensitive,
                                StoredTextScratch& scratch) const override;

  private:
    std::unique_ptr<SyntaxAnalyzer> analyzer_;
    std::wstring criteria_;
    bool valid_ = false;
    bool needsCompile_ = true;
    std::unique_ptr<SyntaxValue> indexKey_;
    SyntaxValue result_;
    const FieldList* defaultFields_ = nullptr;
    const FieldList* defaultVariables_ = nullptr;

    // The relation decided on stored bytes (see storedTextColumn).
    struct StoredTest {
        bool ready = false;
        bool whole = false;  // the relation is the whole expression
        bool equal = true;   // == rather than !=
        const PatternSet* set = nullptr;
        // The literal as compared with and without case, when ASCII.
        bool exactAscii = false;
        bool foldedAscii = false;
        std::vector<uint8_t> exact;
        std::vector<uint8_t> folded;
        // Both compiled, and a set of one ASCII item as the pattern that item stands for.
        BytePattern exactPattern;
        BytePattern foldedPattern;
        bool setAsPattern = false;
        BytePattern setPattern;
        uint8_t identity[0x80];
        uint8_t fold[0x80];
    };
    StoredTest stored_;
    StoredTextScratch storedScratch_;
};
