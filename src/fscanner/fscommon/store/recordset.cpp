// The record set: a cursor over one table, walking an index bucket or every live record, and
// delivering the records that its filter accepts.
#include "store/recordset.h"

#include <new>

#include "store/recordfilter.h"
#include "store/table.h"
#include "store/tableindex.h"

// ---- FS_Table: record sets ----

void FS_Table::openRecordSet(RecordSet*& handle) {
    handle = new (std::nothrow) RecordSet(this);
    if (handle != nullptr) recordSets_.push_back(handle);
}

bool FS_Table::closeRecordSet(RecordSet*& handle) {
    if (handle == nullptr) return false;
    for (size_t i = 0; i < recordSets_.size(); ++i) {
        if (recordSets_[i] == handle) {
            recordSets_.erase(recordSets_.begin() + static_cast<long>(i));
            delete handle;
            handle = nullptr;
            return true;
        }
    }
    return false;
}

// ---- RecordSet ----

RecordSet::RecordSet(FS_Table* table) : table_(table), buffer_(cloneFields(table->columns())) {}

RecordSet::~RecordSet() = default;

bool RecordSet::setCriteria(RecordFilter* criteria, bool caseSensitive) {
    index_ = nullptr;
    hasKey_ = false;
    key_.clear();
    cursor_ = kNoSlot;
    criteria_ = criteria;
    caseSensitive_ = caseSensitive ? 1 : 0;
    if (criteria == nullptr || criteria->acceptsEverything()) {
        hasCriteria_ = 0;
        return true;
    }
    criteria->bindRecord(&buffer_);
    std::wstring column;
    std::wstring key;
    if (criteria->indexKey(column, key)) {
        TableIndex* index = table_->findIndexByColumn(column.c_str());
        if (index != nullptr) {
            key_ = std::move(key);
            toKeyCase(key_.data());
            index_ = index;
            hasKey_ = true;
        }
    }
    hasCriteria_ = 1;
    return true;
}

bool RecordSet::matches() {
    return criteria_ != nullptr && criteria_->accepts(&buffer_, caseSensitive_ != 0);
}

bool RecordSet::walkIndexFrom(bool first) {
    if (first) {
        if (!table_->findFirstByKey(index_, key_.c_str(), current_, cursor_)) return false;
    } else if (!table_->findNextByKey(index_, current_, cursor_)) {
        return false;
    }
    while (true) {
        if (!table_->readRecord(current_, buffer_)) return false;
        if (matches()) return true;
        if (!table_->findNextByKey(index_, current_, cursor_)) return false;
    }
}

bool RecordSet::walkScanFrom(bool first) {
    if (first) {
        if (!table_->firstRecord(current_)) return false;
    } else if (!table_->nextRecord(current_)) {
        return false;
    }
    if (hasCriteria_ == 0) return table_->readRecord(current_, buffer_);
    while (true) {
        if (!table_->readRecord(current_, buffer_)) return false;
        if (matches()) return true;
        if (!table_->nextRecord(current_)) return false;
    }
}

bool RecordSet::moveFirst() {
    if (index_ != nullptr && hasKey_) return walkIndexFrom(true);
    return walkScanFrom(true);
}

bool RecordSet::moveNext() {
    if (index_ != nullptr && hasKey_) return walkIndexFrom(false);
    return walkScanFrom(false);
}

Field* RecordSet::column(const wchar_t* name) const {
    if (name == nullptr) return nullptr;
    for (const ColumnHint& hint : hints_) {
        if (hint.name == name) {
            Field* field = buffer_.at(hint.position);
            const wchar_t* fieldName = field == nullptr ? nullptr : field->name();
            if (fieldName != nullptr) {
                const wchar_t* a = fieldName;
                const wchar_t* b = name;
                while (*a == *b && *a != 0) {
                    ++a;
                    ++b;
                }
                if (*a == *b) return field;
            }
            break;
        }
    }
    int position = findFieldPosition(buffer_, name);
    if (position < 0) return nullptr;
    // Replace a stale hint for the same pointer, else the oldest one.
    uint32_t slot = nextHint_;
    for (uint32_t i = 0; i < kColumnHints; ++i) {
        if (hints_[i].name == name) {
            slot = i;
            break;
        }
    }
    if (slot == nextHint_) nextHint_ = (nextHint_ + 1) % kColumnHints;
    hints_[slot].name = name;
    hints_[slot].position = static_cast<uint32_t>(position);
    return buffer_.at(static_cast<uint32_t>(position));
}

int32_t RecordSet::getInt32(const wchar_t* name) const {
    Field* field = column(name);
    return field == nullptr ? 0 : field->getInt32();
}

int64_t RecordSet::getInt64(const wchar_t* name) const {
    Field* field = column(name);
    return field == nullptr ? 0 : field->getInt64();
}

const wchar_t* RecordSet::getText(const wchar_t* name) const {
    Field* field = column(name);
    return field == nullptr ? nullptr : field->getText();
}

void RecordSet::setInt32(const wchar_t* name, uint32_t value) {
    Field* field = column(name);
    if (field != nullptr) field->setInt32(value);
}

void RecordSet::setInt64(const wchar_t* name, int64_t value) {
    Field* field = column(name);
    if (field != nullptr) field->setInt64(value);
}

void RecordSet::setText(const wchar_t* name, const wchar_t* value) {
    Field* field = column(name);
    if (field != nullptr) field->setText(value);
}

bool RecordSet::insertRecord() {
    return table_->appendRecord(buffer_);
}

bool RecordSet::updateCurrent() {
    return table_->updateRecord(current_, buffer_);
}

bool RecordSet::deleteCurrent() {
    return table_->deleteRecord(current_);
}

// ---- operations on a handle ----

bool setCriteria(RecordSet* handle, RecordFilter* criteria, bool caseSensitive) {
    return handle != nullptr && handle->setCriteria(criteria, caseSensitive);
}
bool moveFirst(RecordSet* handle) {
    return handle != nullptr && handle->moveFirst();
}
bool moveNext(RecordSet* handle) {
    return handle != nullptr && handle->moveNext();
}
int32_t getInt32(RecordSet* handle, const wchar_t* column) {
    return handle == nullptr ? 0 : handle->getInt32(column);
}
int64_t getInt64(RecordSet* handle, const wchar_t* column) {
    return handle == nullptr ? 0 : handle->getInt64(column);
}
const wchar_t* getText(RecordSet* handle, const wchar_t* column) {
    return handle == nullptr ? nullptr : handle->getText(column);
}
void setInt32(RecordSet* handle, const wchar_t* column, uint32_t value) {
    if (handle != nullptr) handle->setInt32(column, value);
}
void setInt64(RecordSet* handle, const wchar_t* column, int64_t value) {
    if (handle != nullptr) handle->setInt64(column, value);
}
void setText(RecordSet* handle, const wchar_t* column, const wchar_t* value) {
    if (handle != nullptr) handle->setText(column, value);
}
bool insertRecord(RecordSet* handle) {
    return handle != nullptr && handle->insertRecord();
}
bool updateCurrent(RecordSet* handle) {
    return handle != nullptr && handle->updateCurrent();
}
bool deleteCurrent(RecordSet* handle) {
    return handle != nullptr && handle->deleteCurrent();
}
