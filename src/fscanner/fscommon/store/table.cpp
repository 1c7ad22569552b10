// A table: construction, its files and header, the consistency check, and its records.
#include "store/table.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "base/coding.h"
#include "base/limits.h"
#include "base/utf16.h"
#include "os.h"
#include "store/fileaccess.h"
#include "store/mappedfile.h"
#include "store/recordformat.h"
#include "store/recordset.h"
#include "store/tableindex.h"

// ---- FS_Table: construction ----

FS_Table::FS_Table(const wchar_t* name, const wchar_t* directory, uint8_t compact)
    : compact_(compact != 0 ? 1 : 0) {
    if (name == nullptr) return;
    name_ = name;
    indexListName_ = name_ + L"_idx.dat";
    if (directory != nullptr) {
        wchar_t full[kPathChars];
        if (wcslen(directory) >= kPathChars || !os::fullPath(directory, full, kPathChars)) {
            name_.clear();
            indexListName_.clear();
            return;
        }
        directory_ = directoryWithSeparator(full);
    }
    dataPath_ = directory_ + name_ + L".dat";
    positionPath_ = directory_ + name_ + L".pxx";
    hasPaths_ = true;
}

FS_Table::~FS_Table() {
    for (RecordSet* recordSet : recordSets_) delete recordSet;
    recordSets_.clear();
    clearIndexes();
    releaseFiles();
}

bool FS_Table::releaseFiles() {
    settleRecordSets();
    bool closed = true;
    for (AbstractMmFile** file : {&dataFile_, &positionFile_}) {
        if (*file == nullptr) continue;
        // After a failed create or open nothing is open and the result is not looked at.
        if (!(*file)->close()) closed = false;
        delete *file;
        *file = nullptr;
    }
    return closed;
}

bool FS_Table::addField(const wchar_t* name, uint32_t type) {
    if (dataFile_ != nullptr) return false;
    return ::addField(columns_, name, type);
}

// ---- FS_Table: counters and position entries ----

bool FS_Table::addToCounter(uint32_t offset, int32_t delta) {
    uint32_t value = 0;
    if (!readU32At(dataFile_, offset, &value)) return false;
    return writeU32At(dataFile_, offset, value + static_cast<uint32_t>(delta));
}

bool FS_Table::counters(uint32_t* stored, uint32_t* deleted) {
    uint32_t s = 0;
    uint32_t d = 0;
    if (!readU32At(dataFile_, 0, &s) || !readU32At(dataFile_, 4, &d)) return false;
    if (stored != nullptr) *stored = s;
    if (deleted != nullptr) *deleted = d;
    return true;
}

uint32_t FS_Table::entryCount() const {
    return positionFile_ == nullptr ? 0 : positionFile_->logicalSize() / 4;
}

bool FS_Table::positionEntry(uint32_t recordNumber, uint32_t* offset) const {
    if (recordNumber >= entryCount()) return false;
    *offset = decodeFixed32(positionFile_->contents() + static_cast<size_t>(recordNumber) * 4);
    return true;
}

// ---- FS_Table: files ----

bool FS_Table::create() {
    if (!hasPaths_ || isOpen()) return false;
    dataFile_ = createMmFile(dataPath_.c_str());
    positionFile_ = createMmFile(positionPath_.c_str());
    if (dataFile_ == nullptr || positionFile_ == nullptr || !dataFile_->create() ||
        !positionFile_->create()) {
        releaseFiles();
        return false;
    }
    std::vector<uint8_t> header;
    appendFixed32(header, 0);
    appendFixed32(header, 0);
    appendFixed32(header, columns_.size());
    for (uint32_t i = 0; i < columns_.size(); ++i) {
        const Field* column = columns_.at(i);
        std::string name = utf16::toUtf16le(column->name());
        appendFixed32(header, column->type());
        appendFixed32(header, static_cast<uint32_t>(name.size()));
        header.insert(header.end(), name.begin(), name.end());
    }
    if (!writeAt(dataFile_, 0, header.data(), static_cast<uint32_t>(header.size()))) {
        releaseFiles();
        return false;
    }
    headerSize_ = static_cast<uint32_t>(header.size());
    damagedIndexList_.clear();
    bitmapSize_ = static_cast<uint8_t>(bitmapSize(columns_.size()));
    // An index list that stays would bring the old indexes back at the next open.
    if (!removeIndexList()) {
        releaseFiles();
        return false;
    }
    return true;
}

bool FS_Table::readHeader() {
    const uint8_t* data = dataFile_->contents();
    uint32_t size = dataFile_->logicalSize();
    if (data == nullptr || size < kTableHeaderFixed) return false;
    uint32_t n = decodeFixed32(data + 8);
    if (n > kMaxFields) return false;
    uint32_t offset = kTableHeaderFixed;
    for (uint32_t i = 0; i < n; ++i) {
        if (size - offset < 8) return false;
        uint32_t type = decodeFixed32(data + offset);
        uint32_t length = decodeFixed32(data + offset + 4);
        offset += 8;
        if (length > size - offset) return false;
        std::wstring name = utf16::fromUtf16le(data + offset, length);
        offset += length;
        if (type >= kFieldInt8 && type <= kFieldHex) {
            if (!::addField(columns_, name.c_str(), type)) return false;
        }
    }
    headerSize_ = offset;
    return true;
}

bool FS_Table::open() {
    if (!hasPaths_ || isOpen()) return false;
    dataFile_ = createMmFile(dataPath_.c_str());
    positionFile_ = createMmFile(positionPath_.c_str());
    failedFile_ = dataPath_;
    if (dataFile_ == nullptr || positionFile_ == nullptr || !dataFile_->open()) {
        releaseFiles();
        return false;
    }
    if (!positionFile_->open()) {
        failedFile_ = positionPath_;
        releaseFiles();
        return false;
    }
    columns_.clear();
    scratch_.clear();
    if (!readHeader()) {
        columns_.clear();
        releaseFiles();
        return false;
    }
    failedFile_.clear();
    clearIndexes();
    damagedIndexList_.clear();
    indexDamage_.clear();
    loadIndexList(indexes_, &damagedIndexList_);
    for (RecordSet* recordSet : recordSets_) delete recordSet;
    recordSets_.clear();
    bitmapSize_ = static_cast<uint8_t>(bitmapSize(columns_.size()));
    return true;
}

bool FS_Table::close() {
    const bool open = isOpen();
    bool closed = releaseFiles();
    for (TableIndex* index : indexes_) {
        if (index->isOpen() && !index->close()) closed = false;
    }
    clearIndexes();
    indexDamage_.clear();
    for (RecordSet* recordSet : recordSets_) delete recordSet;
    recordSets_.clear();
    columns_.clear();
    scratch_.clear();
    headerSize_ = 0;
    return !open || closed;
}

bool FS_Table::drop() {
    if (!hasPaths_ || isOpen()) return false;
    bool removed = removeFileQuietly(dataPath_);
    removed = removeFileQuietly(positionPath_) && removed;
    std::vector<IndexListEntry> entries;
    readIndexList(entries, nullptr);
    for (const IndexListEntry& entry : entries) {
        removed = removeFileQuietly(directory_ + entry.name + L".idx") && removed;
    }
    // What a compaction that did not finish left: named after the same indexes.
    removed = removeCompactionLeftovers() && removed;
    removed = removeIndexList() && removed;
    return removed;
}

// ---- FS_Table: consistency ----

bool FS_Table::verify(std::wstring* damagedFile) {
    return verifyRecordFiles(damagedFile) && verifyIndexes(damagedFile);
}

bool FS_Table::verifyRecordFiles(std::wstring* damagedFile) {
    std::wstring ignored;
    std::wstring& damaged = damagedFile != nullptr ? *damagedFile : ignored;
    damaged.clear();
    if (dataFile_ == nullptr || positionFile_ == nullptr) {
        damaged = dataPath_;
        return false;
    }
    if (!verifyRecords(&damaged)) return false;
    if (!damagedIndexList_.empty()) {
        damaged = damagedIndexList_;
        return false;
    }
    return true;
}

bool FS_Table::verifyIndexes(std::wstring* damagedFile) {
    std::wstring ignored;
    std::wstring& damaged = damagedFile != nullptr ? *damagedFile : ignored;
    damaged.clear();
    if (dataFile_ == nullptr || positionFile_ == nullptr) {
        damaged = dataPath_;
        return false;
    }
    for (TableIndex* index : indexes_) {
        if (!indexReady(index)) {
            damaged = index->filePath() != nullptr ? index->filePath() : L"";
            return false;
        }
    }
    return true;
}

bool FS_Table::indexReadyFirst(TableIndex* index) {
    // The stamp of the position file only for the first use of the index: later ones have
    // their answer kept.
    os::FileStamp position;
    const os::FileStamp* countStamp = nullptr;
    if (index->unchecked() && memo_ != nullptr && memo_->enabled() && positionFile_ != nullptr &&
        positionFile_->openStamp(&position)) {
        countStamp = &position;
    }
    if (index->ready(entryCount(), memo_, countStamp)) return true;
    if (indexDamage_.empty() && index->filePath() != nullptr) indexDamage_ = index->filePath();
    return false;
}

bool FS_Table::verifyRecords(std::wstring* damagedFile) {
    // The check reads the two files and how they are read (the compact integer form): their
    // stamps and that form are all that its answer depends on.
    os::FileStamp stamps[2];
    const bool stamped = memo_ != nullptr && memo_->enabled() && dataFile_->openStamp(&stamps[0]) &&
                         positionFile_->openStamp(&stamps[1]);
    std::wstring key;
    if (stamped) {
        key = (compact_ != 0 ? L"records compact " : L"records ") + name_;
        if (memo_->covers(key, stamps, 2)) return true;
    }
    CheckMemo::countFullCheck();
    if (!verifyRecordsInFull(damagedFile)) return false;
    if (stamped) memo_->record(key, stamps, 2);
    return true;
}

bool FS_Table::verifyRecordsInFull(std::wstring* damagedFile) {
    const uint32_t dataSize = dataFile_->logicalSize();
    uint32_t stored = 0;
    uint32_t deleted = 0;
    if (headerSize_ < kTableHeaderFixed || dataSize < headerSize_ || !counters(&stored, &deleted)) {
        *damagedFile = dataPath_;
        return false;
    }
    const uint32_t positionBytes = positionFile_->logicalSize();
    if (positionBytes % 4 != 0) {
        *damagedFile = positionPath_;
        return false;
    }
    // Bodies are only ever appended, and every entry is written after its body: the live
    // offsets ascend, each inside the data file behind the header.
    const uint32_t count = positionBytes / 4;
    const uint8_t* entries = positionFile_->contents();
    uint32_t live = 0;
    uint32_t lastOffset = 0;
    uint32_t lastRecord = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t offset = decodeFixed32(entries + static_cast<size_t>(k) * 4);
        if (offset == 0) continue;
        if (offset < headerSize_ || (live > 0 && offset <= lastOffset)) {
            *damagedFile = positionPath_;
            return false;
        }
        ++live;
        lastOffset = offset;
        lastRecord = k;
    }
    // Only a table without columns has empty bodies, which may sit at the very end.
    const bool emptyBodies = columns_.size() == 0;
    if (live > 0 && (lastOffset > dataSize || (lastOffset == dataSize && !emptyBodies))) {
        *damagedFile = dataPath_;
        return false;
    }
    if (live > 0) {
        // The newest live body must be whole: a data file cut inside it loses it.
        FieldList last = cloneFields(columns_);
        if (!readRecord(lastRecord, last)) {
            *damagedFile = dataPath_;
            return false;
        }
    }
    // Every entry ever written is live or deleted, and the header counts both.
    if (stored != live || deleted != count - live) {
        // Fewer entries than the header counts: the position file was cut; as many with the
        // wrong ones zero: zeroed; more: the header no longer counts them.
        const uint64_t counted = static_cast<uint64_t>(stored) + deleted;
        *damagedFile =
            counted > count || (counted == count && stored > live) ? positionPath_ : dataPath_;
        return false;
    }
    return true;
}

// ---- FS_Table: records ----

bool FS_Table::appendAndIndex(FieldList& values, uint32_t* recordNumber, bool* indexedAll) {
    settleRecordSets();
    *indexedAll = false;
    // The buckets first, so that their chain heads (scattered over the index files) are on
    // their way into the cache while the body is encoded and written.
    const bool keysOfAll = indexKeys(values);
    for (size_t i = 0; i < indexKeys_.size(); ++i) {
        if (indexKeys_[i] != kNoSlot) indexes_[i]->prefetchHead(indexKeys_[i]);
    }
    // Most bodies are encoded on the stack and appended from there.
    uint8_t local[1024];
    const uint8_t* body = local;
    size_t bodyLength = 0;
    if (!encodeRecordBodyInto(values, compact_ != 0, local, sizeof(local), &bodyLength)) {
        bodyBuffer_.clear();
        if (!encodeRecordBody(values, compact_ != 0, bodyBuffer_)) return false;
        body = bodyBuffer_.data();
        bodyLength = bodyBuffer_.size();
    }
    uint32_t offset = dataFile_->logicalSize();
    const uint32_t positionBytes = positionFile_->logicalSize();
    uint32_t record = positionBytes / 4;
    if (offset < kTableHeaderFixed || record == kNoSlot) return false;
    // The body goes first: a position entry never points at bytes that were not written.
    if (!appendTo(dataFile_, body, static_cast<uint32_t>(bodyLength))) return false;
    // The entry goes at the end of a whole position file straight into the space appended for
    // it; a file cut inside an entry takes the general path, as it did.
    if (positionBytes == record * 4) {
        uint8_t* entry = positionFile_->appendSpace(4);
        if (entry == nullptr) return false;
        encodeFixed32(entry, offset);
    } else if (!writeU32At(positionFile_, record * 4, offset)) {
        return false;
    }
    // The stored count is counted up in place.
    if (uint8_t* count = dataFile_->writableAt(0, 4)) {
        encodeFixed32(count, decodeFixed32(count) + 1);
    } else if (!addToCounter(0, 1)) {
        // The header cannot count it: the record must not stay live behind its back.
        writeU32At(positionFile_, record * 4, 0);
        return false;
    }
    bool writeFailed = false;
    insertKeys(record, &writeFailed);
    *indexedAll = keysOfAll;
    if (writeFailed) {
        // An index could not take it: a record that its index lookups would miss is worse
        // than none, so it goes again.
        deleteRecord(record);
        *indexedAll = false;
        return false;
    }
    *recordNumber = record;
    return true;
}

bool FS_Table::appendRecord(FieldList& values) {
    if (dataFile_ == nullptr || positionFile_ == nullptr) return false;
    uint32_t record = 0;
    bool indexedAll = false;
    return appendAndIndex(values, &record, &indexedAll) && indexedAll;
}

bool FS_Table::readRecord(uint32_t recordNumber, FieldList& values) {
    const uint8_t* body = nullptr;
    size_t size = 0;
    if (!recordBody(recordNumber, &body, &size)) return false;
    return decodeRecordBody(body, size, compact_ != 0, values);
}

bool FS_Table::recordBody(uint32_t recordNumber, const uint8_t** body, size_t* size) const {
    if (dataFile_ == nullptr || positionFile_ == nullptr) return false;
    uint32_t offset = 0;
    if (!positionEntry(recordNumber, &offset) || offset == 0) return false;
    uint32_t logicalSize = dataFile_->logicalSize();
    // A body at the very end is the empty body of a table without columns.
    if (offset > logicalSize) return false;
    *body = dataFile_->contents() + offset;
    *size = logicalSize - offset;
    return true;
}

bool FS_Table::deleteRecord(uint32_t recordNumber) {
    settleRecordSets();
    if (dataFile_ == nullptr || positionFile_ == nullptr) return false;
    uint32_t offset = 0;
    if (!positionEntry(recordNumber, &offset) || offset == 0) return false;
    // The counters are read first, so that a header too short to hold them changes nothing.
    uint32_t stored = 0;
    uint32_t deleted = 0;
    if (!counters(&stored, &deleted)) return false;
    if (!writeU32At(positionFile_, recordNumber * 4, 0)) return false;
    return writeU32At(dataFile_, 0, stored - 1) && writeU32At(dataFile_, 4, deleted + 1);
}

bool FS_Table::updateInPlace(uint32_t recordNumber, FieldList& values, bool* done) {
    *done = false;
    uint32_t offset = 0;
    if (!positionEntry(recordNumber, &offset) || offset == 0) return false;
    uint32_t size = dataFile_->logicalSize();
    if (offset >= size) return false;
    if (scratch_.size() != columns_.size()) assignFields(scratch_, columns_);
    size_t oldLength = 0;
    const uint8_t* old = dataFile_->contents() + offset;
    if (!decodeRecordBody(old, size - offset, false, scratch_, &oldLength)) return false;
    bodyBuffer_.clear();
    if (!encodeRecordBody(values, false, bodyBuffer_)) return false;
    // In place only when every text keeps its byte count: then the two bodies have the same
    // layout, field by field.
    bool sameLayout = values.size() == scratch_.size();
    for (uint32_t i = 0; sameLayout && i < values.size(); ++i) {
        sameLayout = values.at(i)->type() == scratch_.at(i)->type();
    }
    sameLayout = sameLayout &&
                 samePlainLayout(values, bodyBuffer_.data(), bodyBuffer_.size(), old, oldLength);
    if (!sameLayout) return true;  // the caller moves the record
    // Indexed columns whose key changes get an entry under the new key; the old entry only
    // costs a candidate that the criteria reject.
    std::vector<std::pair<TableIndex*, uint32_t>> newKeys;
    for (TableIndex* index : indexes_) {
        // Checked where it is first used; a damaged one is noted for the table's owner.
        indexReady(index);
        const Field* now = findField(values, index->columnName());
        const Field* before = findField(scratch_, index->columnName());
        uint32_t nowBucket = 0;
        uint32_t beforeBucket = 0;
        if (now == nullptr || now->isNull() || !fieldKeyBucket(*now, &nowBucket)) continue;
        if (before != nullptr && fieldKeyBucket(*before, &beforeBucket) &&
            beforeBucket == nowBucket) {
            continue;
        }
        newKeys.emplace_back(index, nowBucket);
    }
    for (auto& [index, bucket] : newKeys) {
        if (!index->insert(bucket, recordNumber)) return false;
    }
    if (!writeAt(dataFile_, offset, bodyBuffer_.data(),
                 static_cast<uint32_t>(bodyBuffer_.size()))) {
        return false;
    }
    *done = true;
    return true;
}

bool FS_Table::updateRecord(uint32_t recordNumber, FieldList& values) {
    settleRecordSets();
    if (dataFile_ == nullptr || positionFile_ == nullptr) return false;
    if (compact_ == 0) {
        bool done = false;
        if (!updateInPlace(recordNumber, values, &done)) return false;
        if (done) return true;
    }
    // The new record is written before the old one goes, so that a failed write loses
    // nothing; it gets the next record number either way.
    uint32_t offset = 0;
    if (!positionEntry(recordNumber, &offset) || offset == 0) return false;
    uint32_t record = 0;
    bool indexedAll = false;
    if (!appendAndIndex(values, &record, &indexedAll)) return false;
    if (!deleteRecord(recordNumber)) {
        // Both versions live would list the record twice.
        deleteRecord(record);
        return false;
    }
    return true;
}

bool FS_Table::firstRecord(uint32_t& recordNumber) {
    if (positionFile_ == nullptr) return false;
    uint32_t count = entryCount();
    const uint8_t* entries = positionFile_->contents();
    for (uint32_t k = 0; k < count; ++k) {
        if (decodeFixed32(entries + static_cast<size_t>(k) * 4) != 0) {
            recordNumber = k;
            return true;
        }
    }
    return false;
}

bool FS_Table::nextRecord(uint32_t& recordNumber) {
    if (positionFile_ == nullptr || recordNumber == kNoSlot) return false;
    uint32_t count = entryCount();
    const uint8_t* entries = positionFile_->contents();
    for (uint32_t k = recordNumber + 1; k < count; ++k) {
        if (decodeFixed32(entries + static_cast<size_t>(k) * 4) != 0) {
            recordNumber = k;
            return true;
        }
    }
    return false;
}

bool FS_Table::nextLiveBody(bool first, uint32_t& recordNumber, const uint8_t** body,
                            size_t* size) const {
    *body = nullptr;
    if (positionFile_ == nullptr || (!first && recordNumber == kNoSlot)) return false;
    const uint32_t count = entryCount();
    const uint8_t* entries = positionFile_->contents();
    uint32_t k = first ? 0 : recordNumber + 1;
    uint32_t offset = 0;
    for (; k < count; ++k) {
        offset = decodeFixed32(entries + static_cast<size_t>(k) * 4);
        if (offset != 0) break;
    }
    if (k >= count) return false;
    recordNumber = k;
    if (dataFile_ == nullptr) return true;
    const uint32_t logicalSize = dataFile_->logicalSize();
    // A body at the very end is the empty body of a table without columns.
    if (offset > logicalSize) return true;
    *body = dataFile_->contents() + offset;
    *size = logicalSize - offset;
    return true;
}

bool FS_Table::scanView(ScanView* view) const {
    *view = ScanView{};
    if (positionFile_ == nullptr) return false;
    view->entries = positionFile_->contents();
    view->entryCount = entryCount();
    if (dataFile_ != nullptr) {
        view->data = dataFile_->contents();
        view->dataSize = dataFile_->logicalSize();
    }
    return true;
}
