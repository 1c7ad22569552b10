// FS_Table: one table of the cache database, a fixed list of typed columns and an append-only
// sequence of records in a data file (header, then record bodies) and a record-position file
// (one u32 offset per record number, 0 for a deleted record). The table owns its hash indexes
// (store/tableindex.h) and the record sets open on it (store/recordset.h); its compaction is
// store/compaction.h, the stored form of a record store/recordformat.h.
//
// Every file is read through its mapping with bounds checks: a table opened from files that a
// crash, a full disk or another program damaged makes single operations fail, never read or
// write outside a file. A table has no lock of its own and belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/checkmemo.h"
#include "store/fields.h"
#include "store/mappedfile.h"
#include "store/recordset.h"
#include "store/tableindex.h"

// Size of the fixed part of the data file header (stored, deleted, column count).
constexpr uint32_t kTableHeaderFixed = 12;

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
    // The part of verify() that opens no index file: the records, their positions and the
    // index list with every listed index file there. An index is opened and its chains are
    // checked where the table first uses it (lookups, inserts) or when verifyIndexes() asks.
    bool verifyRecordFiles(std::wstring* damagedFile);
    // Every listed index opened and its chains consistent (each checked once while it stays
    // open). False with the path of the first damaged index in *damagedFile.
    bool verifyIndexes(std::wstring* damagedFile);
    // The first index that the table found damaged where it used it since the open (empty for
    // none). Lookups through it stay bounded, but may miss records: an owner that must not
    // answer from a damaged table looks here.
    const std::wstring& indexDamage() const { return indexDamage_; }
    // One of the table's indexes opened and checked as its first use does it (TableIndex::ready),
    // its damage noted in indexDamage(). False for a damaged index.
    bool indexReady(TableIndex* index) {
        // Asked for every record an index takes: once found whole, the answer stays.
        return index->foundWhole() || indexReadyFirst(index);
    }
    // The memo through which the open-time checks (the records' positions in verifyRecordFiles,
    // the chains of each index where it is first used) are skipped for files found whole before
    // and unchanged since, and where those that ran record what they found whole. Null (the
    // default) for none: every check runs. The memo outlives the table's use of it.
    void setCheckMemo(CheckMemo* memo) { memo_ = memo; }
    // After open() failed: the file that did not open or whose header did not fit.
    const std::wstring& openFailure() const { return failedFile_; }
    // Deletes the temporary files of a compaction that did not finish (a process killed in the
    // middle of it). False when one that exists could not be deleted. With `present`, the names
    // of a listing of the table's folder, only those of them that it holds are deleted (each
    // deletion of a file that is not there would be one more system call at every open).
    bool removeCompactionLeftovers(const std::vector<std::wstring>* present = nullptr);

    // ---- records ----
    // False when a file is not open, when a write came up short (nothing of the record is
    // left visible then) or when an index did not find its column in the values.
    bool appendRecord(FieldList& values);
    // False for a record number that is not live or a body that does not fit in the file.
    bool readRecord(uint32_t recordNumber, FieldList& values);
    // The stored body of a live record where it lies, valid until the table next changes or
    // closes; false as readRecord is for a record that is not live.
    bool recordBody(uint32_t recordNumber, const uint8_t** body, size_t* size) const;
    bool updateRecord(uint32_t recordNumber, FieldList& values);
    bool deleteRecord(uint32_t recordNumber);
    bool firstRecord(uint32_t& recordNumber);
    bool nextRecord(uint32_t& recordNumber);
    // A walk's step in one pass: the record that firstRecord (with `first`) or nextRecord gives,
    // with its body as recordBody gives it. False when there is none; true with *body null
    // when the body cannot be read (recordBody would be false).
    bool nextLiveBody(bool first, uint32_t& recordNumber, const uint8_t** body, size_t* size) const;
    // The position entries and the data as they lie, for a scan that reads them on several
    // threads: valid until the table next changes or closes. A null data means that no body can
    // be read (as nextLiveBody's null body).
    struct ScanView {
        const uint8_t* entries = nullptr;
        uint32_t entryCount = 0;
        const uint8_t* data = nullptr;
        uint32_t dataSize = 0;
    };
    bool scanView(ScanView* view) const;
    // Lets go of the memory of the pages of the position entries [firstEntry, endEntry) and of
    // the data bytes [dataFrom, dataTo) as AbstractMmFile::release does, for a scan that has
    // passed them: nothing read changes. Safe from a scan's threads while the table does not.
    void releasePages(uint32_t firstEntry, uint32_t endEntry, uint32_t dataFrom,
                      uint32_t dataTo) const;

    // ---- indexes ----
    bool addIndex(const wchar_t* indexName, const wchar_t* columnName);
    bool buildIndex(const wchar_t* indexName, const wchar_t* columnName);
    TableIndex* findIndex(const wchar_t* name, bool detach = false);
    TableIndex* findIndexByColumn(const wchar_t* columnName, bool detach = false);
    bool saveIndexList();
    // *damagedFile (optional) receives the path of the list when an entry is cut or nameless,
    // or of a listed index whose file is not there. The index files are not opened here: each
    // is opened, mapped and checked where it is first used (a file that does not open then is
    // damage found there).
    bool loadIndexList(std::vector<TableIndex*>& into, std::wstring* damagedFile = nullptr);
    bool removeIndexList();
    void clearIndexes();
    // The live candidates of a key (already in key form) through an index: the record number
    // goes to `recordNumber`, the chain position to `cursor`.
    bool findFirstByKey(TableIndex* index, const wchar_t* key, uint32_t& recordNumber,
                        uint32_t& cursor);
    bool findNextByKey(TableIndex* index, uint32_t& recordNumber, uint32_t& cursor);

    // ---- compaction ----
    // On a closed table: rewrites it without its deleted records when they exceed `percent` of
    // the live ones. True when it was rewritten or did not need it. False when it failed: the
    // files are as they were unless the failure came after the position file was replaced
    // (a mix of old and new files, which verify() then reports; the cache also keeps its update
    // flag for it). No temporary file stays either way.
    bool compact(uint32_t percent);
    // On an open table, from its header counters: whether compact(percent) would rewrite it
    // once the table is closed as it is now (true also when the counters cannot be read).
    bool compactionNeeded(uint32_t percent);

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
    bool addToCounter(uint32_t offset, int32_t delta);
    // indexReady for an index not yet found whole.
    bool indexReadyFirst(TableIndex* index);
    // The position entry of a record: false past the end.
    bool positionEntry(uint32_t recordNumber, uint32_t* offset) const;
    // Record sets read their values from the stored bodies when they are asked for; before
    // the files change or close, every record set takes what it has not read yet.
    void settleRecordSets();
    bool readHeader();
    // Closes and deletes both file objects; false when a close failed.
    bool releaseFiles();
    // The position entries and header counters checked (verifyRecordsInFull), unless the memo
    // holds the data and position files as found whole with the stamps they have now.
    bool verifyRecords(std::wstring* damagedFile);
    bool verifyRecordsInFull(std::wstring* damagedFile);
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
    bool hasPaths_ = false;
    std::wstring name_;
    std::wstring directory_;
    std::wstring dataPath_;
    std::wstring positionPath_;
    std::wstring indexListName_;
    uint8_t bitmapSize_ = 0;
    uint8_t compact_ = 0;
    uint32_t headerSize_ = 0;        // bytes of the data file's header (0 until read or written)
    std::wstring damagedIndexList_;  // what the last open found wrong with the index list
    std::wstring failedFile_;        // what made the last open fail
    std::wstring indexDamage_;       // the first index found damaged where it was used
    FieldList columns_;
    FieldList scratch_;  // copy of the columns for in-place updates
    std::vector<TableIndex*> indexes_;
    std::vector<RecordSet*> recordSets_;
    CheckMemo* memo_ = nullptr;

    friend class TableCompaction;
};
