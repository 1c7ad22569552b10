// The record set: a cursor over one table with its own record buffer, filtered only through
// a RecordFilter, and the operations on a record set handle (a null handle does nothing).
// A record set belongs to the thread that uses its table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/fields.h"
#include "store/recordformat.h"
#include "store/tableindex.h"

class FS_Table;
class RecordFilter;
struct RecordScanBlock;
namespace os {
struct Thread;
}

// A cursor over one table with its own record buffer. Owned by its table.
//
// setCriteria binds a filter: when the filter names an index key and the table has an index on
// its column, moveFirst and moveNext walk that key's bucket (newest insertion first) and
// evaluate each live candidate; otherwise they scan the live records in record-number order.
// A filter that accepts everything (or none) is not evaluated at all. A failed record read
// ends the walk.
//
// A record is decoded only as far as it is read: the filter's columns before it is asked (or
// the filter decides on the stored bytes of one text column and nothing is decoded), every
// other column on its first get. A set, an insert, an update, buffer() and any change of the
// table's files first decode the rest, so that the buffer then holds the whole record; once
// buffer() has been asked for, records are decoded whole.
//
// A scan of a large table whose filter decides on stored text may be split across threads
// (setScanThreads): helper threads go through blocks of the position entries ahead of the walk
// and keep the records that the stored bytes do not reject (and every record they cannot read);
// the walk then takes those in record-number order on its own thread and asks the filter as a
// scan on one thread would, so that the records delivered and their order are the same. Any
// change of the table drops what was found ahead, and the walk goes on by itself.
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
    // The same by a column's position (columnPosition), for a caller that reads the same
    // columns of many records; a negative position reads as a column the table lacks.
    int columnPosition(const wchar_t* name) const;
    int32_t getInt32At(int position) const;
    int64_t getInt64At(int position) const;
    const wchar_t* getTextAt(int position) const;
    void setInt32(const wchar_t* column, uint32_t value);
    void setInt64(const wchar_t* column, int64_t value);
    void setText(const wchar_t* column, const wchar_t* value);

    bool insertRecord();
    bool updateCurrent();
    bool deleteCurrent();

    // How many threads a scan with criteria may use (1, the default: only the caller's), the
    // number of position entries a table needs for that to pay (a smaller table is scanned on
    // the caller's thread alone), and the fewest entries one thread takes at a time (it takes
    // at most 16 times as many). Takes effect at the next moveFirst.
    // Helper threads may still use the filter until the walk has ended, the criteria are set
    // again, the table changes or the record set goes: a filter is to outlive all of those.
    // `impatient` makes this thread go through the pieces not done yet as soon as it has taken
    // its own, rather than after a piece's time, racing the helpers for each (for tests).
    void setScanThreads(uint32_t threads, uint32_t minimumEntries = kScanThreadsMinimumEntries,
                        uint32_t chunkEntries = kScanChunkEntries, bool impatient = false);
    static constexpr uint32_t kScanThreadsMinimumEntries = 65536;
    static constexpr uint32_t kScanChunkEntries = 4096;

    // A scan of a table of at least `fromEntries` position entries lets go of the memory of the
    // table's pages behind it (AbstractMmFile::release) each time it has passed `entries` more
    // of them (0: never), and the helper threads of a scan on several threads let go of the data
    // pages of each piece they went through.
    // Such a scan then holds little more than the records around it, and nothing read differs:
    // a page let go of is read back from the file's cache when it is touched again. A smaller
    // table is held whole: its memory costs less than the calls. Takes effect at the next
    // moveFirst.
    void setReleaseStep(uint32_t entries, uint32_t fromEntries = kReleaseFromEntries);
    static constexpr uint32_t kReleaseEntries = 32768;
    static constexpr uint32_t kReleaseFromEntries = 262144;

    uint32_t currentRecord() const { return current_; }
    // The buffer itself. Its fields may then be read and written directly at any time, so from
    // here on every record is decoded whole when it is met.
    FieldList& buffer() {
        exposed_ = true;
        settle();
        return buffer_;
    }
    TableIndex* index() const { return index_; }
    const wchar_t* indexKey() const { return hasKey_ ? key_.c_str() : nullptr; }

  private:
    friend class FS_Table;
    explicit RecordSet(FS_Table* table);
    bool matches();
    // Takes the current record's body and where its values lie; decodes nothing.
    bool readCurrent();
    // Takes a body found for the current record (null: it could not be read) as readCurrent
    // does.
    bool takeBody(const uint8_t* body, size_t size);
    // Decodes one column of the current record unless it is decoded already.
    bool decodeColumn(uint32_t position) const;
    // Decodes every column not decoded yet.
    void settle() const;
    // Asks the filter which columns it reads and whether stored bytes can decide.
    void askFilter();
    bool walkIndexFrom(bool first);
    bool walkScanFrom(bool first);
    // After the scan took the current record: lets go of what it has passed, once it has
    // passed enough.
    void noteScanned() {
        if (releaseEvery_ != 0 && current_ >= uint64_t{releasedEntries_} + releaseEvery_) {
            releaseBehind();
        }
    }
    void releaseBehind();
    // The walk over what the helper threads kept; prefilterBlock fills that from the next
    // block of entries.
    bool walkCandidates();
    bool prefilterBlock();
    // Called on any change of the table: what was found ahead may no longer hold.
    // A helper still going through a piece that this thread finished first reads the table's
    // files: they are waited for before anything changes.
    void dropCandidates() {
        prefiltering_ = false;
        joinHelpers();
    }
    // Waits for the helper threads of the last block, which may still be starting.
    void joinHelpers();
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

    // The current record as stored: its body, where each value starts, which values are in
    // the buffer already.
    mutable bool pending_ = false;
    bool exposed_ = false;
    const uint8_t* body_ = nullptr;
    size_t bodySize_ = 0;
    std::vector<uint32_t> offsets_;
    BodyLayout layout_;
    mutable uint64_t decoded_[kMaxFields / 64] = {};
    // The columns the filter reads (all when it cannot tell) and the column whose stored text
    // it can decide on (-1 for none).
    bool filterReadsAll_ = true;
    std::vector<uint32_t> filterColumns_;
    int32_t storedTextPosition_ = -1;
    uint8_t filterAsks_ = 0;

    // The scan on several threads: the records kept from entries below blockEnd_, and the next
    // of them to take.
    uint32_t scanThreads_ = 1;
    uint32_t scanMinimumEntries_ = kScanThreadsMinimumEntries;
    uint32_t scanChunkEntries_ = kScanChunkEntries;
    bool scanImpatient_ = false;
    bool prefiltering_ = false;
    std::vector<uint32_t> candidates_;
    size_t nextCandidate_ = 0;
    uint32_t blockEnd_ = 0;
    std::unique_ptr<RecordScanBlock> block_;
    std::vector<os::Thread*> helpers_;

    // The scan's position entries and data bytes below which its pages were let go of, and
    // the step of this scan (0 when it lets go of nothing).
    uint32_t releaseStep_ = kReleaseEntries;
    uint32_t releaseFrom_ = kReleaseFromEntries;
    uint32_t releaseEvery_ = 0;
    uint32_t releasedEntries_ = 0;
    uint32_t releasedData_ = 0;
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
