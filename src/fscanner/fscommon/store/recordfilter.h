// The one thing a record set asks of a filter: which records it accepts, and, where the filter
// can say so, the single index key that every accepted record carries. The criteria language
// implements it; the table engine knows nothing else of that language.
#pragma once

#include <string>

class FieldList;

class RecordFilter {
  public:
    virtual ~RecordFilter() = default;

    // True when the filter accepts every record, so that nothing needs evaluating.
    virtual bool acceptsEverything() const = 0;
    // The record buffer the record set decodes into; the filter may prepare itself for it.
    virtual void bindRecord(const FieldList* record) = 0;
    // The column and the key text (decimal digits for numbers) of an index key that every
    // accepted record has; false when the filter names none.
    virtual bool indexKey(std::wstring& column, std::wstring& key) = 0;
    // Whether the decoded record is accepted.
    virtual bool accepts(const FieldList* record, bool caseSensitive) = 0;
};
