// The table storage engine: tables, hash indexes, compaction and record sets.
#include "store/table.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "VelLogWrapper.h"
#include "base/strhelpers.h"
#include "base/utf16.h"
#include "os.h"
#include "store/recordfilter.h"

namespace {

constexpr uint32_t kPathChars = 260;

inline uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void storeU32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    storeU32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

inline void appendUtf16le(std::vector<uint8_t>& out, const std::string& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Moves a file's position to any 32-bit offset (seek takes a signed offset from the start).
bool seekTo(AbstractFile* file, uint32_t offset) {
    if (offset <= 0x7FFFFFFFu) return file->seek(static_cast<int32_t>(offset), kSeekFromStart);
    return file->seek(0, kSeekFromStart) &&
           file->seek(static_cast<int32_t>(offset), kSeekFromCurrent);
}

// Stores through the mapping where the bytes lie within or just at the end of the content;
// anything else takes the general file path.
bool writeAt(AbstractMmFile* file, uint32_t offset, const void* data, uint32_t length) {
    if (uint8_t* at = file->writableAt(offset, length)) {
        memcpy(at, data, length);
        return true;
    }
    if (offset == file->logicalSize() && length > 0) {
        uint8_t* at = file->appendSpace(length);
        if (at == nullptr) return false;
        memcpy(at, data, length);
        return true;
    }
    return seekTo(file, offset) && file->write(data, length) == length;
}

bool appendTo(AbstractMmFile* file, const void* data, uint32_t length) {
    if (length == 0) return file->seek(0, kSeekFromEnd);
    uint8_t* at = file->appendSpace(length);
    if (at == nullptr) return false;
    memcpy(at, data, length);
    return true;
}

// Hash of the decimal digits of a value and the terminator.
inline uint32_t decimalHash(uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    uint32_t h = 0;
    for (int i = count - 1; i >= 0; --i) h = h * 37 + static_cast<uint32_t>(digits[i]);
    return h * 37;
}

inline uint32_t integerKeyValue(const Field& field) {
    switch (field.type()) {
        case kFieldInt8:
            return static_cast<uint8_t>(field.getInt8());
        case kFieldInt16:
            return static_cast<uint16_t>(field.getInt16());
        case kFieldInt32:
            return static_cast<uint32_t>(field.getInt32());
        default:
            // 64-bit values: the low 32 bits only.
            return static_cast<uint32_t>(static_cast<uint64_t>(field.getInt64()));
    }
}

std::wstring directoryWithSeparator(const std::wstring& directory) {
    if (directory.empty() || directory.back() == L'\\') return directory;
    return directory + L'\\';
}

// Deletes a file; a file that is not there counts as deleted.
bool removeFileQuietly(const std::wstring& path) {
    if (os::deleteFile(path.c_str())) return true;
    const uint32_t error = os::lastError();
    return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound;
}

// Letter case of index keys: the upper case of the case-blind form of each unit, from the
// fixed table of upperUnit, so that keys on disk do not depend on the system or the locale of
// the process that wrote them, and texts equal without case (the Kelvin sign and K) share a
// bucket. ASCII letters are upper-cased without a table lookup.
inline wchar_t keyUpper(wchar_t unit) {
    if (unit < 0x80) return (unit >= L'a' && unit <= L'z') ? static_cast<wchar_t>(unit - 32) : unit;
    return upperUnit(unit);
}

}  // namespace

// ---- keys ----

void toKeyCase(wchar_t* text) {
    if (text == nullptr) return;
    for (; *text != 0; ++text) *text = keyUpper(*text);
}

uint32_t keyBucket(const wchar_t* key) {
    uint32_t h = 0;
    if (key != nullptr) {
        utf16::forEachUnit(key, wcslen(key), [&h](char16_t unit) { h = h * 37 + unit; });
    }
    h = h * 37;  // the terminator
    return h & 0xFFFF;
}

bool fieldKey(const Field& field, std::wstring* key) {
    switch (field.type()) {
        case kFieldInt8:
        case kFieldInt16:
        case kFieldInt32:
        case kFieldInt64: {
            wchar_t buffer[12];
            *key = toDecimal(integerKeyValue(field), buffer);
            return true;
        }
        case kFieldText: {
            const wchar_t* text = field.getText();
            key->assign(text == nullptr ? L"" : text);
            for (wchar_t& ch : *key) ch = keyUpper(ch);
            return true;
        }
        default:
            return false;
    }
}

bool fieldKeyBucket(const Field& field, uint32_t* bucket) {
    switch (field.type()) {
        case kFieldInt8:
        case kFieldInt16:
        case kFieldInt32:
        case kFieldInt64:
            *bucket = decimalHash(integerKeyValue(field)) & 0xFFFF;
            return true;
        case kFieldText: {
            const TextField& text = static_cast<const TextField&>(field);
            uint32_t h = 0;
            const wchar_t* units = text.text();
            if (units != nullptr) {
                // The ASCII prefix (most names are ASCII throughout) without the unit splitter.
                const size_t length = text.length();
                size_t i = 0;
                for (; i < length && static_cast<uint32_t>(units[i]) < 0x80; ++i) {
                    h = h * 37 + static_cast<uint32_t>(keyUpper(units[i]));
                }
                if (i < length) {
                    utf16::forEachUnit(units + i, length - i, [&h](char16_t unit) {
                        h = h * 37 + static_cast<char16_t>(keyUpper(static_cast<wchar_t>(unit)));
                    });
                }
            }
            *bucket = (h * 37) & 0xFFFF;
            return true;
        }
        default:
            return false;
    }
}

// ---- TableIndex ----

TableIndex::TableIndex(const wchar_t* name, const wchar_t* directory, const wchar_t* column) {
    if (name == nullptr || directory == nullptr || column == nullptr) return;
    name_ = name;
    column_ = column;
    fileName_ = name_ + L".idx";
    filePath_ = directoryWithSeparator(directory) + fileName_;
    hasPaths_ = true;
}

TableIndex::~TableIndex() {
    if (file_ != nullptr) close();
}

bool TableIndex::create() {
    if (!hasPaths_ || file_ != nullptr) return false;
    AbstractMmFile* file = createMmFile(filePath_.c_str());
    if (file == nullptr) return false;
    if (!file->create()) {
        delete file;
        return false;
    }
    std::vector<uint8_t> heads(static_cast<size_t>(kIndexBuckets) * kIndexSlotBytes, 0xFF);
    if (file->write(heads.data(), static_cast<uint32_t>(heads.size())) != heads.size()) {
        file->close();
        delete file;
        os::deleteFile(filePath_.c_str());
        return false;
    }
    file_ = file;
    return true;
}

bool TableIndex::open() {
    if (!hasPaths_ || file_ != nullptr) return false;
    AbstractMmFile* file = createMmFile(filePath_.c_str());
    if (file == nullptr) return false;
    if (!file->open()) {
        delete file;
        return false;
    }
    file_ = file;
    return true;
}

bool TableIndex::close() {
    if (file_ == nullptr) return false;
    const bool closed = file_->close();
    delete file_;
    file_ = nullptr;
    return closed;
}

bool TableIndex::removeFile() {
    if (!hasPaths_ || file_ != nullptr) return false;
    return os::deleteFile(filePath_.c_str());
}

uint32_t TableIndex::slotCount() const {
    return file_ == nullptr ? 0 : file_->logicalSize() / kIndexSlotBytes;
}

const uint8_t* TableIndex::slotBytes() const {
    return file_ == nullptr ? nullptr : file_->contents();
}

bool TableIndex::readSlot(uint32_t slot, uint32_t& recordNumber, uint32_t& next) {
    if (file_ == nullptr || slot >= slotCount()) return false;
    const uint8_t* p = file_->contents() + static_cast<size_t>(slot) * kIndexSlotBytes;
    recordNumber = loadU32(p);
    next = loadU32(p + 4);
    return true;
}

void TableIndex::prefetchHead(uint32_t bucket) const {
    if (file_ != nullptr && bucket < kIndexBuckets && bucket < slotCount()) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(file_->contents() + static_cast<size_t>(bucket) * kIndexSlotBytes);
#endif
    }
}

bool TableIndex::insert(uint32_t bucket, uint32_t recordNumber) {
    if (file_ == nullptr) return false;
    uint32_t head = 0;
    uint32_t next = 0;
    if (bucket >= kIndexBuckets || !readSlot(bucket, head, next)) return false;
    uint32_t headOffset = bucket * kIndexSlotBytes;
    if (head == kNoSlot) {
        uint8_t bytes[4];
        storeU32(bytes, recordNumber);
        return writeAt(file_, headOffset, bytes, 4);
    }
    // The old head moves into a new overflow slot; only then is the head rewritten, so that a
    // failed append leaves the chain as it was.
    uint32_t newSlot = slotCount();
    uint8_t slot[8];
    storeU32(slot, head);
    storeU32(slot + 4, next);
    if (!writeAt(file_, newSlot * kIndexSlotBytes, slot, 8)) return false;
    storeU32(slot, recordNumber);
    storeU32(slot + 4, newSlot);
    return writeAt(file_, headOffset, slot, 8);
}

// ---- FS_Table: construction ----

FS_Table::FS_Table(const wchar_t* name, const wchar_t* directory, uint8_t compact)
    : compact_(compact != 0 ? 1 : 0) {
    if (name == nullptr) return;
    name_ = name;
    dataFileName_ = name_ + L".dat";
    indexListName_ = name_ + L"_idx.dat";
    bool ok = true;
    if (directory != nullptr) {
        wchar_t full[kPathChars];
        if (wcslen(directory) >= kPathChars || !os::fullPath(directory, full, kPathChars)) {
            ok = false;
        } else {
            directory_ = directoryWithSeparator(full);
        }
    }
    if (ok) {
        dataPath_ = directory_ + name_ + L".dat";
        positionPath_ = directory_ + name_ + L".pxx";
        mutex_ = createNamedMutex((name_ + L"_t_mutex").c_str());
        ok = mutex_ != nullptr;
    }
    if (!ok) {
        name_.clear();
        dataFileName_.clear();
        indexListName_.clear();
        directory_.clear();
        dataPath_.clear();
        positionPath_.clear();
        delete mutex_;
        mutex_ = nullptr;
        return;
    }
    hasPaths_ = true;
}

FS_Table::~FS_Table() {
    for (RecordSet* recordSet : recordSets_) delete recordSet;
    recordSets_.clear();
    clearIndexes();
    releaseFiles();
    delete mutex_;
}

bool FS_Table::releaseFiles() {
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

// ---- FS_Table: small file helpers ----

bool FS_Table::readU32(AbstractMmFile* file, uint32_t offset, uint32_t* value) const {
    if (file == nullptr || offset > file->logicalSize() || file->logicalSize() - offset < 4) {
        return false;
    }
    *value = loadU32(file->contents() + offset);
    return true;
}

bool FS_Table::writeU32(AbstractMmFile* file, uint32_t offset, uint32_t value) {
    uint8_t bytes[4];
    storeU32(bytes, value);
    return file != nullptr && writeAt(file, offset, bytes, 4);
}

bool FS_Table::addToCounter(uint32_t offset, int32_t delta) {
    uint32_t value = 0;
    if (!readU32(dataFile_, offset, &value)) return false;
    return writeU32(dataFile_, offset, value + static_cast<uint32_t>(delta));
}

bool FS_Table::counters(uint32_t* stored, uint32_t* deleted) {
    uint32_t s = 0;
    uint32_t d = 0;
    if (!readU32(dataFile_, 0, &s) || !readU32(dataFile_, 4, &d)) return false;
    if (stored != nullptr) *stored = s;
    if (deleted != nullptr) *deleted = d;
    return true;
}

uint32_t FS_Table::entryCount() const {
    return positionFile_ == nullptr ? 0 : positionFile_->logicalSize() / 4;
}

bool FS_Table::positionEntry(uint32_t recordNumber, uint32_t* offset) const {
    if (recordNumber >= entryCount()) return false;
    *offset = loadU32(positionFile_->contents() + static_cast<size_t>(recordNumber) * 4);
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
    appendU32(header, 0);
    appendU32(header, 0);
    appendU32(header, columns_.size());
    for (uint32_t i = 0; i < columns_.size(); ++i) {
        const Field* column = columns_.at(i);
        std::string name = utf16::toUtf16le(column->name());
        appendU32(header, column->type());
        appendU32(header, static_cast<uint32_t>(name.size()));
        appendUtf16le(header, name);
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
    uint32_t n = loadU32(data + 8);
    if (n > kMaxFields) return false;
    uint32_t offset = kTableHeaderFixed;
    for (uint32_t i = 0; i < n; ++i) {
        if (size - offset < 8) return false;
        uint32_t type = loadU32(data + offset);
        uint32_t length = loadU32(data + offset + 4);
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

std::vector<std::wstring> FS_Table::compactionFiles() const {
    std::vector<std::wstring> files;
    if (!hasPaths_) return files;
    const std::wstring temp = directory_ + name_ + L"_cpt";
    files.push_back(temp + L".dat");
    files.push_back(temp + L".pxx");
    files.push_back(temp + L"_idx.dat");
    std::vector<IndexListEntry> entries;
    readIndexList(entries, nullptr);
    for (const IndexListEntry& entry : entries) {
        files.push_back(directory_ + entry.name + L"_cpt.idx");
    }
    for (TableIndex* index : indexes_) {
        if (index->name() != nullptr) files.push_back(directory_ + index->name() + L"_cpt.idx");
    }
    return files;
}

bool FS_Table::removeCompactionLeftovers() {
    if (!hasPaths_) return false;
    bool removed = true;
    for (const std::wstring& path : compactionFiles()) removed = removeFileQuietly(path) && removed;
    return removed;
}

// ---- FS_Table: consistency ----

bool FS_Table::verify(std::wstring* damagedFile) {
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
    for (TableIndex* index : indexes_) {
        if (!verifyIndex(index, &damaged)) return false;
    }
    return true;
}

bool FS_Table::verifyRecords(std::wstring* damagedFile) {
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
        const uint32_t offset = loadU32(entries + static_cast<size_t>(k) * 4);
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

bool FS_Table::verifyIndex(TableIndex* index, std::wstring* damagedFile) {
    const uint32_t slots = index->slotCount();
    const uint8_t* bytes = index->slotBytes();
    const uint32_t entryTotal = entryCount();
    auto damaged = [&]() {
        *damagedFile = index->filePath() != nullptr ? index->filePath() : L"";
        return false;
    };
    if (slots < kIndexBuckets || bytes == nullptr) return damaged();
    // Each insertion into a non-empty bucket appends one overflow slot and points the head at
    // it; the head's old successor moves into it. So every overflow slot is the successor of
    // exactly one head or slot and lies below the slot that points at it: chains descend, end
    // and never meet, and none leaves a slot out. Every cache open reads this, so it goes slot
    // by slot in file order (walking the chains, or comparing the record numbers along them,
    // would jump about the file), with one bit per overflow slot for "pointed at".
    const uint32_t overflow = slots - kIndexBuckets;
    std::vector<uint8_t> pointedAt((static_cast<size_t>(overflow) + 7) / 8, 0);
    uint32_t bad = 0;
    uint32_t twice = 0;
    uint32_t successors = 0;
    auto successor = [&](uint32_t next) {
        const uint32_t bit = next - kIndexBuckets;  // inside the overflow slots
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        twice |= pointedAt[bit / 8] & mask;
        pointedAt[bit / 8] = static_cast<uint8_t>(pointedAt[bit / 8] | mask);
        ++successors;
    };
    for (uint32_t slot = 0; slot < kIndexBuckets; ++slot) {
        const uint8_t* p = bytes + static_cast<size_t>(slot) * kIndexSlotBytes;
        const uint32_t record = loadU32(p);
        const uint32_t next = loadU32(p + 4);
        const uint32_t empty = record == kNoSlot ? 1u : 0u;
        const uint32_t last = next == kNoSlot ? 1u : 0u;
        const uint32_t inside = next - kIndexBuckets < overflow ? 1u : 0u;
        // An empty bucket has no chain; a used one holds a record and ends or goes on into
        // the overflow slots.
        bad |=
            empty != 0 ? (last ^ 1u) : ((record >= entryTotal ? 1u : 0u) | ((last | inside) ^ 1u));
        if (empty == 0 && inside != 0) successor(next);
    }
    for (uint32_t slot = kIndexBuckets; slot < slots; ++slot) {
        const uint8_t* p = bytes + static_cast<size_t>(slot) * kIndexSlotBytes;
        const uint32_t record = loadU32(p);
        const uint32_t next = loadU32(p + 4);
        const uint32_t last = next == kNoSlot ? 1u : 0u;
        const uint32_t below = next - kIndexBuckets < slot - kIndexBuckets ? 1u : 0u;
        bad |= (record >= entryTotal ? 1u : 0u) | ((last | below) ^ 1u);
        if (below != 0) successor(next);
    }
    // A slot that nothing points at holds a record that lookups would miss.
    if (bad != 0 || twice != 0 || successors != overflow) return damaged();
    return true;
}

// ---- FS_Table: records ----

bool FS_Table::appendAndIndex(FieldList& values, uint32_t* recordNumber, bool* indexedAll) {
    *indexedAll = false;
    // The buckets first, so that their chain heads (scattered over the index files) are on
    // their way into the cache while the body is encoded and written.
    const bool keysOfAll = indexKeys(values);
    for (size_t i = 0; i < indexKeys_.size(); ++i) {
        if (indexKeys_[i] != kNoSlot) indexes_[i]->prefetchHead(indexKeys_[i]);
    }
    bodyBuffer_.clear();
    if (!encodeRecordBody(values, compact_ != 0, bodyBuffer_, codec_)) return false;
    uint32_t offset = dataFile_->logicalSize();
    uint32_t record = positionFile_->logicalSize() / 4;
    if (offset < kTableHeaderFixed || record == kNoSlot) return false;
    // The body goes first: a position entry never points at bytes that were not written.
    if (!appendTo(dataFile_, bodyBuffer_.data(), static_cast<uint32_t>(bodyBuffer_.size()))) {
        return false;
    }
    if (!writeU32(positionFile_, record * 4, offset)) return false;
    if (!addToCounter(0, 1)) {
        // The header cannot count it: the record must not stay live behind its back.
        writeU32(positionFile_, record * 4, 0);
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
    if (dataFile_ == nullptr || positionFile_ == nullptr) return false;
    uint32_t offset = 0;
    if (!positionEntry(recordNumber, &offset) || offset == 0) return false;
    uint32_t size = dataFile_->logicalSize();
    // A body at the very end is the empty body of a table without columns.
    if (offset > size) return false;
    return decodeRecordBody(dataFile_->contents() + offset, size - offset, compact_ != 0, values);
}

bool FS_Table::deleteRecord(uint32_t recordNumber) {
    if (dataFile_ == nullptr || positionFile_ == nullptr) return false;
    uint32_t offset = 0;
    if (!positionEntry(recordNumber, &offset) || offset == 0) return false;
    // The counters are read first, so that a header too short to hold them changes nothing.
    uint32_t stored = 0;
    uint32_t deleted = 0;
    if (!counters(&stored, &deleted)) return false;
    if (!writeU32(positionFile_, recordNumber * 4, 0)) return false;
    return writeU32(dataFile_, 0, stored - 1) && writeU32(dataFile_, 4, deleted + 1);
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
    if (!encodeRecordBody(values, false, bodyBuffer_, codec_)) return false;
    // In place only when every text keeps its byte count: then the two bodies have the same
    // layout, field by field.
    bool sameLayout = bodyBuffer_.size() == oldLength && values.size() == scratch_.size();
    for (uint32_t i = 0; sameLayout && i < values.size(); ++i) {
        sameLayout = values.at(i)->type() == scratch_.at(i)->type();
    }
    size_t position = bitmapSize(values.size());
    for (uint32_t i = 0; sameLayout && i < values.size(); ++i) {
        switch (values.at(i)->type()) {
            case kFieldInt8:
                position += 1;
                break;
            case kFieldInt16:
                position += 2;
                break;
            case kFieldInt32:
                position += 4;
                break;
            case kFieldInt64:
                position += 8;
                break;
            case kFieldText: {
                uint32_t newCount = bodyBuffer_[position] | (bodyBuffer_[position + 1] << 8);
                uint32_t oldCount = old[position] | (old[position + 1] << 8);
                sameLayout = newCount == oldCount;
                position += 2 + newCount;
                break;
            }
            default:
                break;
        }
    }
    if (!sameLayout) return true;  // the caller moves the record
    // Indexed columns whose key changes get an entry under the new key; the old entry only
    // costs a candidate that the criteria reject.
    std::vector<std::pair<TableIndex*, uint32_t>> newKeys;
    for (TableIndex* index : indexes_) {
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
        if (loadU32(entries + static_cast<size_t>(k) * 4) != 0) {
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
        if (loadU32(entries + static_cast<size_t>(k) * 4) != 0) {
            recordNumber = k;
            return true;
        }
    }
    return false;
}

// ---- FS_Table: indexes ----

bool FS_Table::addIndex(const wchar_t* indexName, const wchar_t* columnName) {
    if (indexName == nullptr || columnName == nullptr) return false;
    if (findIndex(indexName) != nullptr) return false;
    if (!buildIndex(indexName, columnName)) return false;
    return saveIndexList();
}

bool FS_Table::buildIndex(const wchar_t* indexName, const wchar_t* columnName) {
    if (indexName == nullptr || columnName == nullptr || !hasPaths_) return false;
    int position = findFieldPosition(columns_, columnName);
    if (position < 0) return false;
    TableIndex* index = new (std::nothrow) TableIndex(indexName, directory_.c_str(), columnName);
    if (index == nullptr) return false;
    if (!index->hasPaths() || !index->create()) {
        delete index;
        return false;
    }
    FieldList buffer = cloneFields(columns_);
    uint32_t record = 0;
    bool more = firstRecord(record);
    while (more) {
        if (readRecord(record, buffer)) {
            uint32_t bucket = 0;
            if (fieldKeyBucket(*buffer.at(static_cast<uint32_t>(position)), &bucket) &&
                !index->insert(bucket, record)) {
                // An index that misses records would hide them from lookups.
                index->close();
                index->removeFile();
                delete index;
                return false;
            }
        }
        more = nextRecord(record);
    }
    indexes_.push_back(index);
    return true;
}

TableIndex* FS_Table::findIndex(const wchar_t* name, bool detach) {
    if (name == nullptr) return nullptr;
    for (size_t i = 0; i < indexes_.size(); ++i) {
        const wchar_t* indexName = indexes_[i]->name();
        if (indexName != nullptr && wcscmp(indexName, name) == 0) {
            TableIndex* index = indexes_[i];
            if (detach) indexes_.erase(indexes_.begin() + static_cast<long>(i));
            return index;
        }
    }
    return nullptr;
}

TableIndex* FS_Table::findIndexByColumn(const wchar_t* columnName, bool detach) {
    if (columnName == nullptr) return nullptr;
    for (size_t i = 0; i < indexes_.size(); ++i) {
        const wchar_t* column = indexes_[i]->columnName();
        if (column != nullptr && wcscmp(column, columnName) == 0) {
            TableIndex* index = indexes_[i];
            if (detach) indexes_.erase(indexes_.begin() + static_cast<long>(i));
            return index;
        }
    }
    return nullptr;
}

bool FS_Table::saveIndexList() {
    if (!hasPaths_) return false;
    std::wstring path = indexListPath();
    AbstractMmFile* file = createMmFile(path.c_str());
    if (file == nullptr) return false;
    if (!file->create()) {
        delete file;
        return false;
    }
    std::vector<uint8_t> list;
    for (TableIndex* index : indexes_) {
        if (!index->hasPaths()) continue;
        std::string name = utf16::toUtf16le(index->name());
        std::string column = utf16::toUtf16le(index->columnName());
        list.push_back(static_cast<uint8_t>(kHashIndexKind & 0xFF));
        list.push_back(static_cast<uint8_t>(kHashIndexKind >> 8));
        appendU32(list, static_cast<uint32_t>(name.size()));
        appendUtf16le(list, name);
        appendU32(list, static_cast<uint32_t>(column.size()));
        appendUtf16le(list, column);
    }
    bool written =
        list.empty() || file->write(list.data(), static_cast<uint32_t>(list.size())) == list.size();
    // A list not cut back to its entries would read as entries of kind 0.
    written = file->close() && written;
    delete file;
    return written;
}

bool FS_Table::readIndexList(std::vector<IndexListEntry>& entries, bool* damaged) const {
    if (damaged != nullptr) *damaged = false;
    if (!hasPaths_) return false;
    std::wstring path = indexListPath();
    AbstractMmFile* file = createMmFile(path.c_str());
    if (file == nullptr) return false;
    if (!file->open()) {
        delete file;
        return true;  // no list, no indexes
    }
    const uint8_t* data = file->contents();
    uint32_t size = file->logicalSize();
    uint32_t offset = 0;
    bool cut = false;
    // Entries that do not fit end the list: a cut or damaged file keeps its whole entries.
    while (data != nullptr && offset < size) {
        if (size - offset < 6) {
            cut = true;
            break;
        }
        IndexListEntry entry;
        entry.kind = static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
        uint32_t nameBytes = loadU32(data + offset + 2);
        offset += 6;
        if (nameBytes > size - offset || size - offset - nameBytes < 4) {
            cut = true;
            break;
        }
        entry.name = utf16::fromUtf16le(data + offset, nameBytes);
        offset += nameBytes;
        uint32_t columnBytes = loadU32(data + offset);
        offset += 4;
        if (columnBytes > size - offset) {
            cut = true;
            break;
        }
        entry.column = utf16::fromUtf16le(data + offset, columnBytes);
        offset += columnBytes;
        // Only hash indexes are ever written, and never without names: anything else is a
        // zero-filled or overwritten list.
        if (entry.kind != kHashIndexKind || entry.name.empty() || entry.column.empty()) {
            cut = true;
            if (entry.kind != kHashIndexKind) continue;
        }
        entries.push_back(std::move(entry));
    }
    file->close();
    delete file;
    if (damaged != nullptr) *damaged = cut;
    return true;
}

bool FS_Table::loadIndexList(std::vector<TableIndex*>& into, std::wstring* damagedFile) {
    std::vector<IndexListEntry> entries;
    bool damaged = false;
    if (!readIndexList(entries, &damaged)) return false;
    if (damaged && damagedFile != nullptr) *damagedFile = indexListPath();
    for (const IndexListEntry& entry : entries) {
        TableIndex* index = new (std::nothrow)
            TableIndex(entry.name.c_str(), directory_.c_str(), entry.column.c_str());
        if (index == nullptr) continue;
        if (!index->open()) {
            // The list names it, so it was made: a file that is gone is damage.
            if (damagedFile != nullptr && damagedFile->empty() && index->filePath() != nullptr) {
                *damagedFile = index->filePath();
            }
            delete index;
            continue;
        }
        into.push_back(index);
    }
    return true;
}

bool FS_Table::removeIndexList() {
    if (!hasPaths_) return false;
    return removeFileQuietly(indexListPath());
}

void FS_Table::clearIndexes() {
    for (TableIndex* index : indexes_) {
        index->close();
        delete index;
    }
    indexes_.clear();
}

bool FS_Table::indexKeys(FieldList& values) {
    indexKeys_.clear();
    for (size_t i = 0; i < indexes_.size(); ++i) {
        TableIndex* index = indexes_[i];
        const wchar_t* column = index->columnName();
        if (column == nullptr) return false;
        // The values normally have the table's columns in order: try the column's own
        // position before searching.
        if (index->columnPosition() < 0) {
            index->setColumnPosition(findFieldPosition(columns_, column));
        }
        int position = index->columnPosition();
        Field* field = nullptr;
        if (position >= 0) {
            Field* candidate = values.at(static_cast<uint32_t>(position));
            if (candidate != nullptr && candidate->name() != nullptr &&
                wcscmp(candidate->name(), column) == 0) {
                field = candidate;
            }
        }
        if (field == nullptr) field = findField(values, column);
        if (field == nullptr) return false;
        uint32_t bucket = kNoSlot;
        if (field->isNull() || !fieldKeyBucket(*field, &bucket)) bucket = kNoSlot;
        indexKeys_.push_back(bucket);
    }
    return true;
}

void FS_Table::insertKeys(uint32_t recordNumber, bool* writeFailed) {
    for (size_t i = 0; i < indexKeys_.size(); ++i) {
        if (indexKeys_[i] == kNoSlot) continue;
        TableIndex* index = indexes_[i];
        if (!index->insert(indexKeys_[i], recordNumber) && index->isOpen() &&
            writeFailed != nullptr) {
            *writeFailed = true;
        }
    }
}

bool FS_Table::indexRecord(FieldList& values, uint32_t recordNumber, bool* writeFailed) {
    const bool all = indexKeys(values);
    insertKeys(recordNumber, writeFailed);
    return all;
}

namespace {

// One step along a chain: reads slot `cursor` and moves the cursor to its successor. Chains
// are built newest first, so after the head every next slot lies below the current one; a
// chain that leaves the file or climbs (a damaged file, or a cycle) ends the walk.
bool chainStep(TableIndex* index, uint32_t& cursor, uint32_t& recordNumber) {
    uint32_t slot = cursor;
    uint32_t next = kNoSlot;
    if (!index->readSlot(slot, recordNumber, next)) return false;
    if (next != kNoSlot) {
        bool fromHead = slot < kIndexBuckets;
        if (next < kIndexBuckets || (!fromHead && next >= slot) || next >= index->slotCount()) {
            return false;
        }
    }
    cursor = next;
    return true;
}

}  // namespace

bool FS_Table::findFirstByKey(TableIndex* index, const wchar_t* key, uint32_t& recordNumber,
                              uint32_t& cursor) {
    if (positionFile_ == nullptr || index == nullptr) return false;
    uint32_t record = kNoSlot;
    cursor = keyBucket(key);
    if (!chainStep(index, cursor, record) || record == kNoSlot) {
        cursor = kNoSlot;
        return false;
    }
    while (true) {
        // A record beyond the position file (one cut short) is passed over like a deleted one:
        // the older records of the chain may still be there.
        uint32_t offset = 0;
        if (positionEntry(record, &offset) && offset != 0) {
            recordNumber = record;
            return true;
        }
        if (cursor == kNoSlot) return false;
        if (!chainStep(index, cursor, record)) {
            cursor = kNoSlot;
            return false;
        }
    }
}

bool FS_Table::findNextByKey(TableIndex* index, uint32_t& recordNumber, uint32_t& cursor) {
    if (positionFile_ == nullptr || index == nullptr) return false;
    while (cursor != kNoSlot) {
        uint32_t record = kNoSlot;
        if (!chainStep(index, cursor, record)) {
            cursor = kNoSlot;
            return false;
        }
        recordNumber = record;
        uint32_t offset = 0;
        if (positionEntry(record, &offset) && offset != 0) return true;
    }
    return false;
}

bool FS_Table::findFirstByKey(TableIndex* index, const wchar_t* key, RecordSet* recordSet,
                              uint32_t& cursor) {
    if (recordSet == nullptr) return false;
    return findFirstByKey(index, key, recordSet->current_, cursor);
}

bool FS_Table::findNextByKey(TableIndex* index, RecordSet* recordSet, uint32_t& cursor) {
    if (recordSet == nullptr) return false;
    return findNextByKey(index, recordSet->current_, cursor);
}

// ---- FS_Table: compaction ----

bool FS_Table::compact(uint32_t percent) {
    VelLogWrapper* log = getVelLogFs();
    if (isOpen()) return false;
    if (!open()) return false;
    uint32_t stored = 0;
    uint32_t deleted = 0;
    counters(&stored, &deleted);
    log->traceMAX(__LINE__, __FILE__, "compact",
                  "FS_Table::compact - [%d] [stored: %d] [deleted: %d]\n",
                  static_cast<int>(percent), static_cast<int>(stored), static_cast<int>(deleted));
    // Signed 32-bit arithmetic, the product wrapping as such arithmetic does.
    int32_t threshold =
        static_cast<int32_t>(static_cast<uint32_t>(stored) * static_cast<uint32_t>(percent)) / 100;
    if (static_cast<int32_t>(deleted) <= threshold) {
        close();
        log->traceMAX(__LINE__, __FILE__, "compact",
                      "FS_Table::compact - [%ls] table compact skipped!\n", name_.c_str());
        return true;
    }
    log->traceMAX(__LINE__, __FILE__, "compact",
                  "FS_Table::compact - performing [%ls] table compact...\n", name_.c_str());

    std::wstring tempName = name_ + L"_cpt";
    FS_Table* temp = new (std::nothrow) FS_Table(tempName.c_str(), directory_.c_str(), compact_);
    if (temp == nullptr) {
        close();
        return false;
    }
    assignFields(temp->columns_, columns_);
    FieldList buffer = cloneFields(columns_);
    // A compaction that fails takes its temporary files with it; until the renames below the
    // table's own files are as they were.
    auto fail = [&](const char* why) {
        temp->close();
        delete temp;
        close();
        removeCompactionLeftovers();
        log->traceMAX(__LINE__, __FILE__, "compact", "FS_Table::compact - [%ls] %s\n",
                      name_.c_str(), why);
        return false;
    };
    if (!temp->create()) return fail("temporary table not created, table left unchanged");
    for (TableIndex* index : indexes_) {
        std::wstring tempIndexName = std::wstring(index->name()) + L"_cpt";
        if (temp->findIndex(tempIndexName.c_str()) == nullptr &&
            temp->buildIndex(tempIndexName.c_str(), index->columnName())) {
            temp->saveIndexList();
        }
    }
    if (temp->indexes_.size() != indexes_.size()) {
        return fail("temporary indexes not created, table left unchanged");
    }
    // Every live record goes across: one that cannot be read or written (damage, a full disk)
    // would be lost, so it ends the compaction with the table unchanged.
    uint32_t record = 0;
    for (bool more = firstRecord(record); more; more = nextRecord(record)) {
        uint32_t written = 0;
        bool indexedAll = false;
        if (!readRecord(record, buffer)) return fail("record not readable, table left unchanged");
        if (!temp->appendAndIndex(buffer, &written, &indexedAll)) {
            return fail("record not copied, table left unchanged");
        }
    }
    std::vector<std::pair<std::wstring, std::wstring>> indexFiles;
    for (size_t i = 0; i < indexes_.size(); ++i) {
        indexFiles.emplace_back(temp->indexes_[i]->filePath(), indexes_[i]->filePath());
    }
    const std::wstring tempData = temp->dataPath_;
    const std::wstring tempPositions = temp->positionPath_;
    // A file that was not cut back to its contents would bring its slack along.
    const bool closed = temp->close();
    close();
    if (!closed) return fail("temporary files not closed, table left unchanged");

    // The position file goes first: until it is replaced nothing has changed. After it the
    // data file, whose header counts no longer fit an older position file (a failure between
    // the two is told apart on the next open), then the indexes.
    if (!os::moveFile(tempPositions.c_str(), positionPath_.c_str())) {
        return fail("position file not replaced, table left unchanged");
    }
    bool replaced = os::moveFile(tempData.c_str(), dataPath_.c_str());
    for (size_t i = 0; replaced && i < indexFiles.size(); ++i) {
        if (!os::moveFile(indexFiles[i].first.c_str(), indexFiles[i].second.c_str())) {
            // An index of the old numbering would lead lookups astray: without its file the
            // table opens without it and scans.
            os::deleteFile(indexFiles[i].second.c_str());
            replaced = false;
        }
    }
    delete temp;
    removeCompactionLeftovers();
    if (!replaced) {
        log->traceMAX(__LINE__, __FILE__, "compact",
                      "FS_Table::compact - [%ls] files only partly replaced, table damaged\n",
                      name_.c_str());
    }
    return replaced;
}

// ---- record sets ----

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

RecordSet::RecordSet(FS_Table* table) : table_(table), buffer_(cloneFields(table->columns_)) {}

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
        if (!table_->findFirstByKey(index_, key_.c_str(), this, cursor_)) return false;
    } else if (!table_->findNextByKey(index_, this, cursor_)) {
        return false;
    }
    while (true) {
        if (!table_->readRecord(current_, buffer_)) return false;
        if (matches()) return true;
        if (!table_->findNextByKey(index_, this, cursor_)) return false;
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
