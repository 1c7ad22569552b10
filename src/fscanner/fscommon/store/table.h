// The table storage engine: FS_Table (a table of typed columns and append-only records in a data
// file and a record-position file), TableIndex (a hash index on one column), and RecordSet (a
// cursor over a table, walking all live records or one index bucket, filtered by criteria).
//
// Every file is read through its mapping with bounds checks: a table opened from files that a
// crash, a full disk or another program damaged makes single operations fail, never read or
// write outside a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/fields.h"
#include "store/mappedfile.h"

class RecordFilter;
class FS_Table;
class RecordSet;

// Index files: 65536 bucket heads of 8 bytes, then overflow slots.
constexpr uint32_t kIndexBuckets = 65536;
constexpr uint32_t kIndexSlotBytes = 8;
constexpr uint32_t kNoSlot = 0xFFFFFFFF;
// Kind of an index list entry.
constexpr uint16_t kHashIndexKind = 110;
// Size of the fixed part of the data file header (stored, deleted, column count).
constexpr uint32_t kTableHeaderFixed = 12;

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
    // A hint that insert() on the bucket follows soon: starts loading its head into the cache.
    void prefetchHead(uint32_t bucket) const;

    bool isOpen() const { return file_ != nullptr; }
    bool hasPaths() const { return hasPaths_; }
    const wchar_t* name() const { return hasPaths_ ? name_.c_str() : nullptr; }
    const wchar_t* columnName() const { return hasPaths_ ? column_.c_str() : nullptr; }
    const wchar_t* fileName() const { return hasPaths_ ? fileName_.c_str() : nullptr; }
    const wchar_t* filePath() const { return hasPaths_ ? filePath_.c_str() : nullptr; }
    // Number of whole slots in the file (0 when closed); bounds every chain walk.
    uint32_t slotCount() const;
    // The slots as mapped (null when closed or empty): slotCount() of them, 8 bytes each.
    const uint8_t* slotBytes() const;
    // Where the table keeps the column (-1 until the table has looked it up).
    int columnPosition() const { return columnPosition_; }
    void setColumnPosition(int position) { columnPosition_ = position; }

  private:
    AbstractMmFile* file_ = nullptr;
    bool hasPaths_ = false;
    int columnPosition_ = -1;
    std::wstring name_;
    std::wstring column_;
    std::wstring fileName_;
    std::wstring filePath_;
};

class FS_Table {
  public:
    FS_Table(const wchar_t* name, const wchar_t* directory, uint8_t compact);
    ~FS_Table();
    FS_Table(const FS_Table&) = delete;
    FS_Table& operator=(const FS_Table&) = delete;

    // ---- columns and files ----
    bool addField(const wchar_t* name, uint32_t type);
    bool create();
    bool open();
    // Closes everything; false when a file could not be closed cleanly (cut back to its
    // contents), so that what is on disk may not be what the table wrote.
    bool close();
    // Deletes the table's files, and whatever an interrupted compaction left beside them. False
    // when a file that exists could not be deleted.
    bool drop();
    // Whether the open table's files hold what their layouts allow, checked without reading
    // every record: the position entries ascending inside the data file, the header counters
    // equal to the live and deleted entries, the last live record whole, every listed index
    // opened, and every index chain inside its file and strictly descending, each overflow
    // slot on exactly one chain. A file cut short, zero-filled or mixed with an older version
    // of itself fails this. False with the path of the damaged file in *damagedFile.
    bool verify(std::wstring* damagedFile);
    // After open() failed: the file that did not open or whose header did not fit.
    const std::wstring& openFailure() const { return failedFile_; }
    // Deletes the temporary files of a compaction that did not finish (a process killed in the
    // middle of it). False when one that exists could not be deleted.
    bool removeCompactionLeftovers();

    // ---- records ----
    // False when a file is not open, when a write came up short (nothing of the record is
    // left visible then) or when an index did not find its column in the values.
    bool appendRecord(FieldList& values);
    // False for a record number that is not live or a body that does not fit in the file.
    bool readRecord(uint32_t recordNumber, FieldList& values);
    bool updateRecord(uint32_t recordNumber, FieldList& values);
    bool deleteRecord(uint32_t recordNumber);
    bool firstRecord(uint32_t& recordNumber);
    bool nextRecord(uint32_t& recordNumber);

    // ---- indexes ----
    bool addIndex(const wchar_t* indexName, const wchar_t* columnName);
    bool buildIndex(const wchar_t* indexName, const wchar_t* columnName);
    TableIndex* findIndex(const wchar_t* name, bool detach = false);
    TableIndex* findIndexByColumn(const wchar_t* columnName, bool detach = false);
    bool saveIndexList();
    // *damagedFile (optional) receives the path of the list when an entry is cut or nameless,
    // or of a listed index file that does not open.
    bool loadIndexList(std::vector<TableIndex*>& into, std::wstring* damagedFile = nullptr);
    bool removeIndexList();
    void clearIndexes();
    // Adds a newly appended record to every index. False when an index's column is missing
    // from the values; *writeFailed (optional) tells whether an index file could not grow.
    bool indexRecord(FieldList& values, uint32_t recordNumber, bool* writeFailed = nullptr);
    // The live candidates of a key (already in key form) through an index: the record number
    // goes to `recordNumber`, the chain position to `cursor`.
    bool findFirstByKey(TableIndex* index, const wchar_t* key, uint32_t& recordNumber,
                        uint32_t& cursor);
    bool findNextByKey(TableIndex* index, uint32_t& recordNumber, uint32_t& cursor);
    // The same for a record set: its current record and its chain cursor.
    bool findFirstByKey(TableIndex* index, const wchar_t* key, RecordSet* recordSet,
                        uint32_t& cursor);
    bool findNextByKey(TableIndex* index, RecordSet* recordSet, uint32_t& cursor);

    // ---- compaction ----
    // On a closed table: rewrites it without its deleted records when they exceed `percent` of
    // the live ones. True when it was rewritten or did not need it. False when it failed: the
    // files are as they were unless the failure came after the position file was replaced
    // (a mix of old and new files, which verify() then reports; the cache also keeps its update
    // flag for it). No temporary file stays either way.
    bool compact(uint32_t percent);

    // ---- record sets ----
    void openRecordSet(RecordSet*& handle);
    bool closeRecordSet(RecordSet*& handle);

    // ---- state ----
    bool isOpen() const { return dataFile_ != nullptr || positionFile_ != nullptr; }
    bool hasPaths() const { return hasPaths_; }
    bool isCompact() const { return compact_ != 0; }
    const FieldList& columns() const { return columns_; }
    const wchar_t* name() const { return name_.c_str(); }
    const wchar_t* directory() const { return directory_.c_str(); }
    const wchar_t* dataFilePath() const { return dataPath_.c_str(); }
    const wchar_t* positionFilePath() const { return positionPath_.c_str(); }
    std::wstring indexListPath() const { return directory_ + indexListName_; }
    uint32_t indexCount() const { return static_cast<uint32_t>(indexes_.size()); }
    TableIndex* indexAt(uint32_t position) const {
        return position < indexes_.size() ? indexes_[position] : nullptr;
    }
    uint32_t recordSetCount() const { return static_cast<uint32_t>(recordSets_.size()); }
    // The header counters (false when the data file is not open).
    bool counters(uint32_t* stored, uint32_t* deleted);
    // The number of position entries (records ever appended), 0 when closed.
    uint32_t entryCount() const;

  private:
    bool readU32(AbstractMmFile* file, uint32_t offset, uint32_t* value) const;
    bool writeU32(AbstractMmFile* file, uint32_t offset, uint32_t value);
    bool addToCounter(uint32_t offset, int32_t delta);
    // The position entry of a record: false past the end.
    bool positionEntry(uint32_t recordNumber, uint32_t* offset) const;
    bool readHeader();
    // Closes and deletes both file objects; false when a close failed.
    bool releaseFiles();
    bool verifyRecords(std::wstring* damagedFile);
    bool verifyIndex(TableIndex* index, std::wstring* damagedFile);
    // The files of the temporary table of a compaction (data, positions, index list, and the
    // index files named after this table's listed and open indexes).
    std::vector<std::wstring> compactionFiles() const;
    struct IndexListEntry {
        uint16_t kind = 0;
        std::wstring name;
        std::wstring column;
    };
    // The entries of the index list file (none when there is no file); *damaged (optional)
    // tells whether an entry was cut, nameless or of an unknown kind. False without paths.
    bool readIndexList(std::vector<IndexListEntry>& entries, bool* damaged) const;
    // Appends and indexes; true when the record is stored and live. *indexedAll is false when
    // an index did not find its column in the values.
    bool appendAndIndex(FieldList& values, uint32_t* recordNumber, bool* indexedAll);
    // The bucket of each index's key in the values into indexKeys_ (kNoSlot for a null or
    // unindexable value), up to the first index whose column the values lack: false then.
    bool indexKeys(FieldList& values);
    // Puts the record into the buckets of indexKeys_.
    void insertKeys(uint32_t recordNumber, bool* writeFailed);
    bool updateInPlace(uint32_t recordNumber, FieldList& values, bool* done);

    AbstractMmFile* dataFile_ = nullptr;
    AbstractMmFile* positionFile_ = nullptr;
    std::vector<uint8_t> bodyBuffer_;
    std::vector<uint32_t> indexKeys_;
    RecordCodecBuffers codec_;
    bool hasPaths_ = false;
    std::wstring name_;
    std::wstring dataFileName_;
    std::wstring directory_;
    std::wstring dataPath_;
    std::wstring positionPath_;
    std::wstring indexListName_;
    uint8_t bitmapSize_ = 0;
    uint8_t compact_ = 0;
    uint32_t headerSize_ = 0;        // bytes of the data file's header (0 until read or written)
    std::wstring damagedIndexList_;  // what the last open found wrong with the index list
    std::wstring failedFile_;        // what made the last open fail
    FieldList columns_;
    FieldList scratch_;  // copy of the columns for in-place updates
    std::vector<TableIndex*> indexes_;
    std::vector<RecordSet*> recordSets_;
    AbstractSync* mutex_ = nullptr;

    friend class RecordSet;
};

// A cursor over one table with its own record buffer. Owned by its table.
class RecordSet {
  public:
    ~RecordSet();
    RecordSet(const RecordSet&) = delete;
    RecordSet& operator=(const RecordSet&) = delete;

    bool setCriteria(RecordFilter* criteria, bool caseSensitive);
    bool moveFirst();
    bool moveNext();

    int32_t getInt32(const wchar_t* column) const;
    int64_t getInt64(const wchar_t* column) const;
    const wchar_t* getText(const wchar_t* column) const;
    void setInt32(const wchar_t* column, uint32_t value);
    void setInt64(const wchar_t* column, int64_t value);
    void setText(const wchar_t* column, const wchar_t* value);

    bool insertRecord();
    bool updateCurrent();
    bool deleteCurrent();

    uint32_t currentRecord() const { return current_; }
    void setCurrentRecord(uint32_t recordNumber) { current_ = recordNumber; }
    FieldList& buffer() { return buffer_; }
    FS_Table* table() const { return table_; }
    TableIndex* index() const { return index_; }
    const wchar_t* indexKey() const { return hasKey_ ? key_.c_str() : nullptr; }

  private:
    friend class FS_Table;
    explicit RecordSet(FS_Table* table);
    bool matches();
    bool walkIndexFrom(bool first);
    bool walkScanFrom(bool first);
    // The buffer's field of a column name. Callers name the same columns with the same
    // literals again and again, so a few recent (pointer, position) pairs are remembered; a hit
    // is still confirmed by comparing the names.
    Field* column(const wchar_t* name) const;

    uint32_t current_ = 0;
    uint32_t cursor_ = kNoSlot;
    FS_Table* table_;
    FieldList buffer_;
    std::wstring key_;
    bool hasKey_ = false;
    TableIndex* index_ = nullptr;
    uint8_t caseSensitive_ = 0;
    uint8_t hasCriteria_ = 0;
    RecordFilter* criteria_ = nullptr;
    struct ColumnHint {
        const wchar_t* name = nullptr;
        uint32_t position = 0;
    };
    static constexpr uint32_t kColumnHints = 16;
    mutable ColumnHint hints_[kColumnHints];
    mutable uint32_t nextHint_ = 0;
};

// Record set operations on a handle: a null handle does nothing and gives false, 0 or null.
bool setCriteria(RecordSet* handle, RecordFilter* criteria, bool caseSensitive);
bool moveFirst(RecordSet* handle);
bool moveNext(RecordSet* handle);
int32_t getInt32(RecordSet* handle, const wchar_t* column);
int64_t getInt64(RecordSet* handle, const wchar_t* column);
const wchar_t* getText(RecordSet* handle, const wchar_t* column);
void setInt32(RecordSet* handle, const wchar_t* column, uint32_t value);
void setInt64(RecordSet* handle, const wchar_t* column, int64_t value);
void setText(RecordSet* handle, const wchar_t* column, const wchar_t* value);
bool insertRecord(RecordSet* handle);
bool updateCurrent(RecordSet* handle);
bool deleteCurrent(RecordSet* handle);
