// The hash index: key forms and buckets, the index file and its chains, the index list file,
// and the operations through which a table keeps its indexes.
#include "store/tableindex.h"

#include <bit>
#include <cstring>
#include <cwchar>
#include <new>

#include "base/coding.h"
#include "base/strhelpers.h"
#include "base/utf16.h"
#include "os.h"
#include "store/checkmemo.h"
#include "store/fields.h"
#include "store/fileaccess.h"
#include "store/mappedfile.h"
#include "store/table.h"

// Eight ASCII units of a key at once where wide characters are 32 bits and the processor has
// SSE2.
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
#include <emmintrin.h>
#define FSC_KEY_VECTORS 1
#else
#define FSC_KEY_VECTORS 0
#endif

namespace {

// Hash of the decimal digits of a value and the terminator. h = h * 37 + unit over the digits,
// most significant first, and then once more for the terminator, adds up to the sum of each
// digit times 37 to the power of its place counted from the terminator: so the digits can be
// taken from the least significant one up, as they come out of the division.
inline uint32_t decimalHash(uint32_t value) {
    uint32_t h = 0;
    uint32_t power = 37;
    do {
        h += static_cast<uint32_t>('0' + value % 10) * power;
        power *= 37;
        value /= 10;
    } while (value != 0);
    return h;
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

// Letter case of index keys: the upper case of the case-blind form of each unit, from the
// fixed table of upperUnit, so that keys on disk do not depend on the system or the locale of
// the process that wrote them, and texts equal without case (the Kelvin sign and K) share a
// bucket. ASCII letters are upper-cased without a table lookup.
inline wchar_t keyUpper(wchar_t unit) {
    if (unit < 0x80) return (unit >= L'a' && unit <= L'z') ? static_cast<wchar_t>(unit - 32) : unit;
    return upperUnit(unit);
}

// Writes the two fields of a slot (or the record number alone) as encodeFixed32 would; on a
// little-endian machine that is the number's own bytes, stored at once instead of byte by byte.
inline void putSlotField(uint8_t* p, uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, 4);
    } else {
        encodeFixed32(p, value);
    }
}

inline void putSlot(uint8_t* p, uint32_t recordNumber, uint32_t next) {
    putSlotField(p, recordNumber);
    putSlotField(p + 4, next);
}

// keyUpper of an ASCII unit, without a branch.
inline uint32_t asciiKeyUpper(uint32_t unit) {
    return unit - ((unit - 'a' < 26u) ? 32u : 0u);
}

#if FSC_KEY_VECTORS
// Eight units of a key, when they are all ASCII: the sum of each one's keyUpper times 37 to the
// power of its place counted from the last (7 down to 0), modulo 2^32, into *sum; false (and
// nothing summed) when one of them is not ASCII. The units fit 16 bits, so pairs of them are
// multiplied and added in one step each (37 * a + b), then pairs of those (37^2 * p + q), and the
// last two halves in one multiplication by 37^4.
inline bool asciiKeySum8(const wchar_t* units, uint32_t* sum) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 4));
    const __m128i above = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi32(~0x7F));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(above, _mm_setzero_si128())) != 0xFFFF) return false;
    // Every unit is below 0x80: the narrowing to 16 bits keeps them.
    __m128i v = _mm_packs_epi32(low, high);
    const __m128i fromA = _mm_sub_epi16(v, _mm_set1_epi16('a'));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi16(fromA, _mm_set1_epi16(-1)),
                                         _mm_cmplt_epi16(fromA, _mm_set1_epi16(26)));
    v = _mm_sub_epi16(v, _mm_and_si128(letter, _mm_set1_epi16(32)));
    // 37 * u0 + u1, 37 * u2 + u3, ... (each below 2^13)
    const __m128i pairs = _mm_madd_epi16(v, _mm_setr_epi16(37, 1, 37, 1, 37, 1, 37, 1));
    // 37^2 * (pair 0) + (pair 1), 37^2 * (pair 2) + (pair 3) (each below 2^23)
    const __m128i quads =
        _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_setr_epi16(1369, 1, 1369, 1, 0, 0, 0, 0));
    const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(quads));
    const uint32_t second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
    *sum = first * (37u * 37u * 37u * 37u) + second;
    return true;
}
#endif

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
                // The ASCII prefix (most names are ASCII throughout) without the unit splitter,
                // four units a step: h*37^4 + a*37^3 + b*37^2 + c*37 + d is the same sum as four
                // single steps (all of it modulo 2^32), without their chain of dependent
                // multiplications.
                const size_t length = text.length();
                size_t i = 0;
#if FSC_KEY_VECTORS
                // Eight units a step the same way, as long as a whole step is ASCII.
                constexpr uint32_t kPower8 = 37u * 37u * 37u * 37u * 37u * 37u * 37u * 37u;
                uint32_t sum = 0;
                for (; i + 8 <= length && asciiKeySum8(units + i, &sum); i += 8) {
                    h = h * kPower8 + sum;
                }
#endif
                for (; i + 4 <= length; i += 4) {
                    const uint32_t a = static_cast<uint32_t>(units[i]);
                    const uint32_t b = static_cast<uint32_t>(units[i + 1]);
                    const uint32_t c = static_cast<uint32_t>(units[i + 2]);
                    const uint32_t d = static_cast<uint32_t>(units[i + 3]);
                    if ((a | b | c | d) >= 0x80) break;
                    h = h * (37u * 37u * 37u * 37u) + asciiKeyUpper(a) * (37u * 37u * 37u) +
                        asciiKeyUpper(b) * (37u * 37u) + asciiKeyUpper(c) * 37u + asciiKeyUpper(d);
                }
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
    filePath_ = directoryWithSeparator(directory) + name_ + L".idx";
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
    check_ = Check::kWhole;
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

bool TableIndex::ready(uint32_t recordCount, CheckMemo* memo, const os::FileStamp* countStamp) {
    if (check_ == Check::kUnchecked) {
        bool whole = file_ != nullptr || open();
        if (whole) {
            // The check reads the slots and the record count, nothing else: the stamps of the
            // index file and of the position file say all that it depends on.
            os::FileStamp stamps[2];
            const bool stamped = memo != nullptr && memo->enabled() && countStamp != nullptr &&
                                 file_->openStamp(&stamps[0]);
            std::wstring key;
            if (stamped) {
                stamps[1] = *countStamp;
                key = L"chains " + name_;
            }
            if (!stamped || !memo->covers(key, stamps, 2)) {
                CheckMemo::countFullCheck();
                whole = chainsConsistent(recordCount);
                if (whole && stamped) memo->record(key, stamps, 2);
            }
        }
        check_ = whole ? Check::kWhole : Check::kDamaged;
    }
    return check_ == Check::kWhole;
}

bool TableIndex::close() {
    check_ = Check::kUnchecked;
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
    recordNumber = decodeFixed32(p);
    next = decodeFixed32(p + 4);
    return true;
}

void TableIndex::loadHead(uint32_t bucket) const {
    if (file_ != nullptr && bucket < kIndexBuckets && bucket < slotCount()) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(file_->contents() + static_cast<size_t>(bucket) * kIndexSlotBytes);
#endif
    }
}

bool TableIndex::insert(uint32_t bucket, uint32_t recordNumber) {
    if (file_ == nullptr || bucket >= kIndexBuckets) return false;
    // The head is read and written where it lies; a file too short to hold it has no such
    // bucket.
    const uint32_t headOffset = bucket * kIndexSlotBytes;
    uint8_t* head = file_->writableAt(headOffset, kIndexSlotBytes);
    if (head == nullptr) return false;
    lastBucket_ = bucket;
    const uint32_t headRecord = decodeFixed32(head);
    if (headRecord == kNoSlot) {
        putSlotField(head, recordNumber);
        return true;
    }
    // The old head moves into a new overflow slot; only then is the head rewritten, so that a
    // failed append leaves the chain as it was.
    const uint32_t next = decodeFixed32(head + 4);
    const uint32_t size = file_->logicalSize();
    const uint32_t newSlot = size / kIndexSlotBytes;
    if (size == newSlot * kIndexSlotBytes) {
        // A whole file: the slot goes straight into the space appended for it.
        uint8_t* at = file_->appendSpace(kIndexSlotBytes);
        if (at == nullptr) return false;
        putSlot(at, headRecord, next);
        // Growing the file may have mapped it elsewhere; where the new slot lies tells whether
        // the head is still where it was.
        if (reinterpret_cast<uintptr_t>(at) !=
            reinterpret_cast<uintptr_t>(head) - headOffset + size) {
            head = file_->writableAt(headOffset, kIndexSlotBytes);
        }
    } else {
        uint8_t slot[8];
        putSlot(slot, headRecord, next);
        if (!writeAt(file_, newSlot * kIndexSlotBytes, slot, 8)) return false;
        head = file_->writableAt(headOffset, kIndexSlotBytes);
    }
    if (head == nullptr) return false;
    putSlot(head, recordNumber, newSlot);
    return true;
}

Field* TableIndex::findKeyField(const FieldList& values, const FieldList& columns) {
    Field* field = nullptr;
    if (hasPaths_) {
        const wchar_t* column = column_.c_str();
        // The values normally have the table's columns in order: try the column's own position
        // before searching.
        if (columnPosition_ < 0) columnPosition_ = findFieldPosition(columns, column);
        if (columnPosition_ >= 0) {
            Field* candidate = values.at(static_cast<uint32_t>(columnPosition_));
            if (candidate != nullptr && candidate->name() != nullptr &&
                wcscmp(candidate->name(), column) == 0) {
                field = candidate;
            }
        }
        if (field == nullptr) field = findField(values, column);
    }
    keyShape_ = values.shape();
    keyField_ = field;
    return field;
}

bool TableIndex::keyBucketOf(const Field& field, uint32_t* bucket) {
    switch (field.type()) {
        case kFieldInt8:
        case kFieldInt16:
        case kFieldInt32:
        case kFieldInt64: {
            const uint32_t key = integerKeyValue(field);
            if (!integerKeyKnown_ || key != lastIntegerKey_) {
                lastIntegerBucket_ = decimalHash(key) & 0xFFFF;
                lastIntegerKey_ = key;
                integerKeyKnown_ = true;
            }
            *bucket = lastIntegerBucket_;
            return true;
        }
        default:
            return fieldKeyBucket(field, bucket);
    }
}

// Chains are built newest first, so after the head every next slot lies below the current one;
// a chain that leaves the file or climbs ends the walk.
bool TableIndex::chainStep(uint32_t& cursor, uint32_t& recordNumber) {
    uint32_t slot = cursor;
    uint32_t next = kNoSlot;
    if (!readSlot(slot, recordNumber, next)) return false;
    if (next != kNoSlot) {
        bool fromHead = slot < kIndexBuckets;
        if (next < kIndexBuckets || (!fromHead && next >= slot) || next >= slotCount()) {
            return false;
        }
    }
    cursor = next;
    return true;
}

bool TableIndex::chainsConsistent(uint32_t recordCount) const {
    const uint32_t slots = slotCount();
    const uint8_t* bytes = slotBytes();
    const uint32_t entryTotal = recordCount;
    if (slots < kIndexBuckets || bytes == nullptr) return false;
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
        const uint32_t record = decodeFixed32(p);
        const uint32_t next = decodeFixed32(p + 4);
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
        const uint32_t record = decodeFixed32(p);
        const uint32_t next = decodeFixed32(p + 4);
        const uint32_t last = next == kNoSlot ? 1u : 0u;
        const uint32_t below = next - kIndexBuckets < slot - kIndexBuckets ? 1u : 0u;
        bad |= (record >= entryTotal ? 1u : 0u) | ((last | below) ^ 1u);
        if (below != 0) successor(next);
    }
    // A slot that nothing points at holds a record that lookups would miss.
    return bad == 0 && twice == 0 && successors == overflow;
}

// ---- index list file ----

bool writeIndexListFile(const std::wstring& path, const std::vector<TableIndex*>& indexes) {
    AbstractMmFile* file = createMmFile(path.c_str());
    if (file == nullptr) return false;
    if (!file->create()) {
        delete file;
        return false;
    }
    std::vector<uint8_t> list;
    for (TableIndex* index : indexes) {
        if (!index->hasPaths()) continue;
        std::string name = utf16::toUtf16le(index->name());
        std::string column = utf16::toUtf16le(index->columnName());
        appendFixed16(list, kHashIndexKind);
        appendFixed32(list, static_cast<uint32_t>(name.size()));
        list.insert(list.end(), name.begin(), name.end());
        appendFixed32(list, static_cast<uint32_t>(column.size()));
        list.insert(list.end(), column.begin(), column.end());
    }
    bool written =
        list.empty() || file->write(list.data(), static_cast<uint32_t>(list.size())) == list.size();
    // A list not cut back to its entries would read as entries of kind 0.
    written = file->close() && written;
    delete file;
    return written;
}

bool readIndexListFile(const std::wstring& path, std::vector<IndexListEntry>& entries,
                       bool* damaged) {
    if (damaged != nullptr) *damaged = false;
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
        entry.kind = decodeFixed16(data + offset);
        uint32_t nameBytes = decodeFixed32(data + offset + 2);
        offset += 6;
        if (nameBytes > size - offset || size - offset - nameBytes < 4) {
            cut = true;
            break;
        }
        entry.name = utf16::fromUtf16le(data + offset, nameBytes);
        offset += nameBytes;
        uint32_t columnBytes = decodeFixed32(data + offset);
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
    return hasPaths_ && writeIndexListFile(indexListPath(), indexes_);
}

bool FS_Table::readIndexList(std::vector<IndexListEntry>& entries, bool* damaged) const {
    if (damaged != nullptr) *damaged = false;
    return hasPaths_ && readIndexListFile(indexListPath(), entries, damaged);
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
        // Opened and mapped where it is first used; only whether its file is there is asked
        // now, so that a table without it looks records up by scanning.
        if (index->filePath() == nullptr || !os::isPlainFile(index->filePath())) {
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
    const size_t count = indexes_.size();
    if (indexKeys_.size() != count) indexKeys_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        TableIndex* index = indexes_[i];
        const Field* field = index->keyField(values, columns_);
        if (field == nullptr) {
            indexKeys_.resize(i);
            return false;
        }
        uint32_t bucket = kNoSlot;
        if (field->isNull() || !index->keyBucketOf(*field, &bucket)) bucket = kNoSlot;
        indexKeys_[i] = bucket;
    }
    return true;
}

void FS_Table::insertKeys(uint32_t recordNumber, bool* writeFailed) {
    for (size_t i = 0; i < indexKeys_.size(); ++i) {
        if (indexKeys_[i] == kNoSlot) continue;
        TableIndex* index = indexes_[i];
        // Checked where it is first used; a damaged one is noted for the table's owner.
        indexReady(index);
        if (!index->insert(indexKeys_[i], recordNumber) && index->isOpen() &&
            writeFailed != nullptr) {
            *writeFailed = true;
        }
    }
}

bool FS_Table::findFirstByKey(TableIndex* index, const wchar_t* key, uint32_t& recordNumber,
                              uint32_t& cursor) {
    if (positionFile_ == nullptr || index == nullptr) return false;
    // Checked once where it is first used; a damaged index is still walked within its bounds
    // (its damage noted for the table's owner), as it was before the check.
    indexReady(index);
    uint32_t record = kNoSlot;
    cursor = keyBucket(key);
    if (!index->chainStep(cursor, record) || record == kNoSlot) {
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
        if (!index->chainStep(cursor, record)) {
            cursor = kNoSlot;
            return false;
        }
    }
}

bool FS_Table::findNextByKey(TableIndex* index, uint32_t& recordNumber, uint32_t& cursor) {
    if (positionFile_ == nullptr || index == nullptr) return false;
    while (cursor != kNoSlot) {
        uint32_t record = kNoSlot;
        if (!index->chainStep(cursor, record)) {
            cursor = kNoSlot;
            return false;
        }
        recordNumber = record;
        uint32_t offset = 0;
        if (positionEntry(record, &offset) && offset != 0) return true;
    }
    return false;
}
