// Compaction of a table through a temporary table beside it.
#include "store/compaction.h"

#include <algorithm>
#include <new>

#include "VelLogWrapper.h"
#include "os.h"
#include "store/fields.h"
#include "store/fileaccess.h"
#include "store/table.h"
#include "store/tableindex.h"

TableCompaction::~TableCompaction() {
    delete temp_;
}

bool TableCompaction::run(uint32_t percent) {
    VelLogWrapper* log = getVelLogFs();
    if (table_.isOpen()) return false;
    if (!table_.open()) return false;
    if (!needed(percent)) {
        table_.close();
        log->traceMAX(__LINE__, __FILE__, "compact",
                      "FS_Table::compact - [%ls] table compact skipped!\n", table_.name());
        return true;
    }
    log->traceMAX(__LINE__, __FILE__, "compact",
                  "FS_Table::compact - performing [%ls] table compact...\n", table_.name());
    temp_ = new (std::nothrow)
        FS_Table((table_.name_ + L"_cpt").c_str(), table_.directory(), table_.compact_);
    if (temp_ == nullptr) {
        table_.close();
        return false;
    }
    assignFields(temp_->columns_, table_.columns_);
    // A compaction that fails takes its temporary files with it; until the renames below the
    // table's own files are as they were.
    if (!temp_->create()) return fail("temporary table not created, table left unchanged");
    if (!createTemporary()) return fail("temporary indexes not created, table left unchanged");
    if (!copyRecords()) return false;
    if (!closeBoth()) return fail("temporary files not closed, table left unchanged");
    return replaceFiles();
}

bool TableCompaction::needed(uint32_t percent) {
    uint32_t stored = 0;
    uint32_t deleted = 0;
    table_.counters(&stored, &deleted);
    getVelLogFs()->traceMAX(
        __LINE__, __FILE__, "compact", "FS_Table::compact - [%d] [stored: %d] [deleted: %d]\n",
        static_cast<int>(percent), static_cast<int>(stored), static_cast<int>(deleted));
    return exceeds(stored, deleted, percent);
}

bool TableCompaction::exceeds(uint32_t stored, uint32_t deleted, uint32_t percent) {
    // Signed 32-bit arithmetic, the product wrapping as such arithmetic does.
    int32_t threshold = static_cast<int32_t>(stored * percent) / 100;
    return static_cast<int32_t>(deleted) > threshold;
}

bool TableCompaction::createTemporary() {
    for (TableIndex* index : table_.indexes_) {
        std::wstring tempIndexName = std::wstring(index->name()) + L"_cpt";
        if (temp_->findIndex(tempIndexName.c_str()) == nullptr &&
            temp_->buildIndex(tempIndexName.c_str(), index->columnName())) {
            temp_->saveIndexList();
        }
    }
    return temp_->indexes_.size() == table_.indexes_.size();
}

bool TableCompaction::copyRecords() {
    FieldList buffer = cloneFields(table_.columns_);
    // Every live record goes across: one that cannot be read or written (damage, a full disk)
    // would be lost, so it ends the compaction with the table unchanged.
    uint32_t record = 0;
    for (bool more = table_.firstRecord(record); more; more = table_.nextRecord(record)) {
        uint32_t written = 0;
        bool indexedAll = false;
        if (!table_.readRecord(record, buffer)) {
            return fail("record not readable, table left unchanged");
        }
        if (!temp_->appendAndIndex(buffer, &written, &indexedAll)) {
            return fail("record not copied, table left unchanged");
        }
    }
    return true;
}

bool TableCompaction::closeBoth() {
    for (size_t i = 0; i < table_.indexes_.size(); ++i) {
        indexFiles_.emplace_back(temp_->indexes_[i]->filePath(), table_.indexes_[i]->filePath());
    }
    tempData_ = temp_->dataPath_;
    tempPositions_ = temp_->positionPath_;
    // A file that was not cut back to its contents would bring its slack along.
    const bool closed = temp_->close();
    table_.close();
    return closed;
}

bool TableCompaction::replaceFiles() {
    // The position file goes first: until it is replaced nothing has changed. After it the
    // data file, whose header counts no longer fit an older position file (a failure between
    // the two is told apart on the next open), then the indexes.
    if (!os::moveFile(tempPositions_.c_str(), table_.positionPath_.c_str())) {
        return fail("position file not replaced, table left unchanged");
    }
    bool replaced = os::moveFile(tempData_.c_str(), table_.dataPath_.c_str());
    for (size_t i = 0; replaced && i < indexFiles_.size(); ++i) {
        if (!os::moveFile(indexFiles_[i].first.c_str(), indexFiles_[i].second.c_str())) {
            // An index of the old numbering would lead lookups astray: without its file the
            // table opens without it and scans.
            os::deleteFile(indexFiles_[i].second.c_str());
            replaced = false;
        }
    }
    delete temp_;
    temp_ = nullptr;
    table_.removeCompactionLeftovers();
    if (!replaced) {
        getVelLogFs()->traceMAX(
            __LINE__, __FILE__, "compact",
            "FS_Table::compact - [%ls] files only partly replaced, table damaged\n", table_.name());
    }
    return replaced;
}

bool TableCompaction::fail(const char* why) {
    temp_->close();
    delete temp_;
    temp_ = nullptr;
    table_.close();
    table_.removeCompactionLeftovers();
    getVelLogFs()->traceMAX(__LINE__, __FILE__, "compact", "FS_Table::compact - [%ls] %s\n",
                            table_.name(), why);
    return false;
}

std::vector<std::wstring> TableCompaction::temporaryFiles(const FS_Table& table) {
    std::vector<std::wstring> files;
    if (!table.hasPaths_) return files;
    const std::wstring temp = table.directory_ + table.name_ + L"_cpt";
    files.push_back(temp + L".dat");
    files.push_back(temp + L".pxx");
    files.push_back(temp + L"_idx.dat");
    auto add = [&](const std::wstring& path) {
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    };
    // An open table whose list read whole holds every listed index open: the list need not be
    // read again for their names.
    if (!table.isOpen() || !table.damagedIndexList_.empty()) {
        std::vector<IndexListEntry> entries;
        table.readIndexList(entries, nullptr);
        for (const IndexListEntry& entry : entries) {
            add(table.directory_ + entry.name + L"_cpt.idx");
        }
    }
    for (TableIndex* index : table.indexes_) {
        if (index->name() != nullptr) add(table.directory_ + index->name() + L"_cpt.idx");
    }
    return files;
}

// ---- FS_Table: compaction ----

bool FS_Table::compact(uint32_t percent) {
    settleRecordSets();
    TableCompaction compaction(*this);
    return compaction.run(percent);
}

bool FS_Table::compactionNeeded(uint32_t percent) {
    uint32_t stored = 0;
    uint32_t deleted = 0;
    // A header that cannot be read leaves the decision to compact(), which opens the table.
    if (!counters(&stored, &deleted)) return true;
    return TableCompaction::exceeds(stored, deleted, percent);
}

bool FS_Table::removeCompactionLeftovers(const std::vector<std::wstring>* present) {
    if (!hasPaths_) return false;
    bool removed = true;
    for (const std::wstring& path : TableCompaction::temporaryFiles(*this)) {
        if (present != nullptr && !holdsName(*present, path.substr(directory_.size()))) continue;
        removed = removeFileQuietly(path) && removed;
    }
    return removed;
}
