// The hash index of one table column: the key form of a value and its bucket, the index file
// (65536 bucket heads of 8 bytes, then overflow slots, each chain newest first) with its chain
// walk and consistency check, and the table's index list file that names its indexes.
//
// An index is only a filter: a lookup yields the records whose key falls into the same bucket,
// and the reader tests each candidate against its own criteria. Not thread-safe; an index
// belongs to its table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/fields.h"

class AbstractMmFile;
class CheckMemo;
namespace os {
struct FileStamp;
}

// Index files: 65536 bucket heads of 8 bytes, then overflow slots.
constexpr uint32_t kIndexBuckets = 65536;
constexpr uint32_t kIndexSlotBytes = 8;
constexpr uint32_t kNoSlot = 0xFFFFFFFF;
// Kind of an index list entry.
constexpr uint16_t kHashIndexKind = 110;

// Bucket of a key already in key form (upper-cased text or decimal): h = h * 37 + unit over the
// UTF-16 units and the terminating zero; the bucket is the low 16 bits of h.
uint32_t keyBucket(const wchar_t* key);
// The key text of a field's value (decimal of the value as unsigned, of the low 32 bits for
// 64-bit fields; upper-cased text). False for byte strings, which are not indexed.
bool fieldKey(const Field& field, std::wstring* key);
// Puts a text in place into key form: upperUnit of each unit (the upper case of its case-blind
// form), the same on every system and in every locale.
void toKeyCase(wchar_t* text);
// The bucket of a field's key, without building the key. False for byte strings.
bool fieldKeyBucket(const Field& field, uint32_t* bucket);

class TableIndex {
  public:
    // Without a name, directory or column the index has no paths and every operation fails.
    TableIndex(const wchar_t* name, const wchar_t* directory, const wchar_t* column);
    ~TableIndex();
    TableIndex(const TableIndex&) = delete;
    TableIndex& operator=(const TableIndex&) = delete;

    bool create();
    bool open();
    // False when the file could not be closed cleanly (then it may hold more than its
    // contents).
    bool close();
    bool removeFile();
    // Puts the record at the head of the bucket's chain. False when not open or when the file
    // could not grow (then the index is unchanged).
    bool insert(uint32_t bucket, uint32_t recordNumber);
    // False when the slot lies outside the file.
    bool readSlot(uint32_t slot, uint32_t& recordNumber, uint32_t& next);
    // One step along a chain: reads slot `cursor` into recordNumber and moves the cursor to its
    // successor. False when the chain leaves the file or climbs (a damaged file, or a cycle).
    bool chainStep(uint32_t& cursor, uint32_t& recordNumber);
    // Whether every chain lies inside the file, descends strictly and names records below
    // `recordCount`, each overflow slot on exactly one chain.
    bool chainsConsistent(uint32_t recordCount) const;
    // The index as its table uses it: opened when it is not, and its chains checked once, the
    // first time it is asked (an index made by create() needs no check). False when the file
    // does not open or its chains are not consistent; the answer is kept until close().
    // With a memo and the stamp of the file that `recordCount` comes from (the position file),
    // the check is skipped when the memo holds both files as whole with these stamps, and
    // recorded there when it ran and found them whole.
    bool ready(uint32_t recordCount, CheckMemo* memo = nullptr,
               const os::FileStamp* countStamp = nullptr);
    // Whether ready() has not been asked since the open (the check is still to come).
    bool unchecked() const { return check_ == Check::kUnchecked; }
    // Whether ready() has been asked and found the index damaged.
    bool foundDamaged() const { return check_ == Check::kDamaged; }
    // Whether ready() has been asked and found the index whole (it answers true again at once).
    bool foundWhole() const { return check_ == Check::kWhole; }
    // A hint that insert() on the bucket follows soon: starts loading its head into the cache,
    // unless the last insert wrote it (the records of a folder share their folder's bucket).
    void prefetchHead(uint32_t bucket) const {
        if (bucket != lastBucket_) loadHead(bucket);
    }

    bool isOpen() const { return file_ != nullptr; }
    bool hasPaths() const { return hasPaths_; }
    const wchar_t* name() const { return hasPaths_ ? name_.c_str() : nullptr; }
    const wchar_t* columnName() const { return hasPaths_ ? column_.c_str() : nullptr; }
    const wchar_t* filePath() const { return hasPaths_ ? filePath_.c_str() : nullptr; }
    // Number of whole slots in the file (0 when closed); bounds every chain walk.
    uint32_t slotCount() const;
    // The slots as mapped (null when closed or empty): slotCount() of them, 8 bytes each.
    const uint8_t* slotBytes() const;
    // Where the table keeps the column (-1 until the table has looked it up).
    int columnPosition() const { return columnPosition_; }
    void setColumnPosition(int position) {
        columnPosition_ = position;
        keyShape_ = 0;
    }
    // The field of `values` that holds the column (null when they have none, or the index has
    // no column): the one at the column's place among the table's `columns` when it has the
    // column's name, else the first of that name. Looked up once for each shape of the values,
    // since a table is filled from one record buffer again and again.
    Field* keyField(const FieldList& values, const FieldList& columns) {
        return keyShape_ == values.shape() ? keyField_ : findKeyField(values, columns);
    }
    // fieldKeyBucket of a field of the column, the last integer key remembered: the records of
    // one folder follow each other with the same folder number.
    bool keyBucketOf(const Field& field, uint32_t* bucket);

  private:
    enum class Check : uint8_t { kUnchecked, kWhole, kDamaged };

    void loadHead(uint32_t bucket) const;
    Field* findKeyField(const FieldList& values, const FieldList& columns);

    AbstractMmFile* file_ = nullptr;
    Check check_ = Check::kUnchecked;
    bool hasPaths_ = false;
    bool integerKeyKnown_ = false;
    int columnPosition_ = -1;
    uint32_t lastIntegerKey_ = 0;
    uint32_t lastIntegerBucket_ = 0;
    uint32_t lastBucket_ = kNoSlot;  // the bucket of the last insert
    uint64_t keyShape_ = 0;          // the shape of the values keyField_ was found in (0: none yet)
    Field* keyField_ = nullptr;
    std::wstring name_;
    std::wstring column_;
    std::wstring filePath_;
};

// One entry of a table's index list file: kind (u16), then the index name and the column name,
// each as a u32 byte count and UTF-16LE.
struct IndexListEntry {
    uint16_t kind = 0;
    std::wstring name;
    std::wstring column;
};

// The entries of the index list file at `path` (none when there is no file). Entries that do not
// fit end the list; *damaged (optional) tells whether an entry was cut, nameless or of an
// unknown kind. False when the file object could not be made.
bool readIndexListFile(const std::wstring& path, std::vector<IndexListEntry>& entries,
                       bool* damaged);
// Writes the list file anew with one hash-index entry per index that has paths. False when the
// file could not be made, written or closed cleanly.
bool writeIndexListFile(const std::wstring& path, const std::vector<TableIndex*>& indexes);
