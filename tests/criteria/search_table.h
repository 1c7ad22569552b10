// A small files table on a hermetic drive, indexed on every column, and the two ways of
// answering criteria over it: the record set (which walks an index bucket whenever the criteria
// name a key) and a plain evaluation of every live record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "criteria/criteriaevaluator.h"
#include "drive_sandbox.h"
#include "store/fields.h"
#include "store/table.h"

namespace criteriatest {

struct FileRow {
    const wchar_t* filename;
    const wchar_t* shortname;
    uint32_t attr;
    int64_t size;
    uint32_t pathid;
};

// Text as narrow bytes for messages: ASCII as is, anything else as \u{...}.
inline std::string shown(const std::wstring& text) {
    std::string out;
    for (wchar_t ch : text) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(ch));
            out += buffer;
        }
    }
    return out;
}

class SearchTable {
  public:
    explicit SearchTable(const std::vector<FileRow>& rows, bool indexed = true) {
        table_ = std::make_unique<FS_Table>(L"f", directory().c_str(), 1);
        table_->addField(L"FILENAME", kFieldText);
        table_->addField(L"SHORTFILENAME", kFieldText);
        table_->addField(L"ATTR", kFieldInt32);
        table_->addField(L"SIZE", kFieldInt64);
        table_->addField(L"PATHID", kFieldInt32);
        created_ = table_->create();
        if (!created_) return;
        if (indexed) {
            for (const wchar_t* column :
                 {L"FILENAME", L"SHORTFILENAME", L"ATTR", L"SIZE", L"PATHID"}) {
                created_ =
                    created_ && table_->addIndex((std::wstring(L"f_") + column).c_str(), column);
            }
        }
        FieldList values = cloneFields(table_->columns());
        for (const FileRow& row : rows) {
            findField(values, L"FILENAME")->setText(row.filename);
            findField(values, L"SHORTFILENAME")->setText(row.shortname);
            findField(values, L"ATTR")->setInt32(row.attr);
            findField(values, L"SIZE")->setInt64(row.size);
            findField(values, L"PATHID")->setInt32(row.pathid);
            created_ = created_ && table_->appendRecord(values);
        }
        table_->openRecordSet(recordSet_);
        created_ = created_ && recordSet_ != nullptr;
    }

    bool created() const { return created_; }

    // Record numbers the record set delivers, ascending. `usedIndex` tells whether it walked an
    // index bucket.
    std::vector<uint32_t> searched(const std::wstring& criteria, bool caseSensitive,
                                   bool* usedIndex = nullptr) {
        CriteriaEvaluator evaluator(criteria.c_str());
        recordSet_->setCriteria(&evaluator, caseSensitive);
        if (usedIndex != nullptr) *usedIndex = recordSet_->index() != nullptr;
        std::vector<uint32_t> found;
        for (bool more = recordSet_->moveFirst(); more && found.size() < 1000;
             more = recordSet_->moveNext()) {
            found.push_back(recordSet_->currentRecord());
        }
        recordSet_->setCriteria(nullptr, caseSensitive);
        std::sort(found.begin(), found.end());
        return found;
    }

    // Record numbers for which the criteria hold, by evaluating every live record.
    std::vector<uint32_t> scanned(const std::wstring& criteria, bool caseSensitive) {
        CriteriaEvaluator evaluator(criteria.c_str());
        FieldList values = cloneFields(table_->columns());
        std::vector<uint32_t> found;
        uint32_t record = 0;
        for (bool more = table_->firstRecord(record); more; more = table_->nextRecord(record)) {
            if (table_->readRecord(record, values) &&
                evaluator.evaluate(&values, nullptr, caseSensitive) > 0) {
                found.push_back(record);
            }
        }
        return found;
    }

    // The FILENAME of each record number.
    std::vector<std::wstring> names(const std::vector<uint32_t>& records) {
        std::vector<std::wstring> result;
        FieldList values = cloneFields(table_->columns());
        for (uint32_t record : records) {
            table_->readRecord(record, values);
            const wchar_t* name = findField(values, L"FILENAME")->getText();
            result.push_back(name != nullptr ? name : L"");
        }
        return result;
    }

  private:
    std::wstring directory() const {
#ifdef _WIN32
        return sandbox_.root().wstring() + L"\\";
#else
        return L"C:\\";
#endif
    }

    DriveSandbox sandbox_;
    std::unique_ptr<FS_Table> table_;
    RecordSet* recordSet_ = nullptr;
    bool created_ = false;
};

}  // namespace criteriatest
