// The one thing a record set asks of a filter: which records it accepts, and, where the filter
// can say so, the single index key that every accepted record carries. The criteria language
// implements it; the table engine knows nothing else of that language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FieldList;

// What a filter may write while it decides on stored text from several threads at once: each
// thread brings its own.
struct StoredTextScratch {
    std::vector<uint8_t> lowered;
    std::vector<wchar_t> subject;
};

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

    // The columns that accepts() reads, so that a record set decodes only those before asking;
    // false when the filter cannot tell yet (every column is decoded then).
    virtual bool columnsRead(std::vector<std::wstring>& /*columns*/) { return false; }
    // A text column whose stored bytes (per-unit UTF-8) can decide on a record before anything
    // is decoded; false when there is none.
    virtual bool storedTextColumn(std::wstring& /*column*/) { return false; }
    // On the stored bytes of that column: 1 when the record is accepted, 0 when it is not, -1
    // when the bytes alone do not decide and the record is to be decoded and asked.
    virtual int acceptsStoredText(const uint8_t* /*text*/, size_t /*bytes*/,
                                  bool /*caseSensitive*/) {
        return -1;
    }
    // True when acceptsStoredTextShared may be called from several threads at once (while
    // nothing else of the filter is called) and answers as acceptsStoredText does.
    virtual bool storedTextShared() const { return false; }
    virtual int acceptsStoredTextShared(const uint8_t* /*text*/, size_t /*bytes*/,
                                        bool /*caseSensitive*/,
                                        StoredTextScratch& /*scratch*/) const {
        return -1;
    }
};
