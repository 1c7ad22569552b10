// The record set: a cursor over one table, walking an index bucket or every live record, and
// delivering the records that its filter accepts.
#include "store/recordset.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "os.h"
#include "store/recordfilter.h"
#include "store/recordformat.h"
#include "store/table.h"
#include "store/tableindex.h"
#include "store/textscan.h"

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

void FS_Table::releasePages(uint32_t firstEntry, uint32_t endEntry, uint32_t dataFrom,
                            uint32_t dataTo) const {
    if (positionFile_ != nullptr && firstEntry < endEntry) {
        positionFile_->release(firstEntry * 4, (endEntry - firstEntry) * 4);
    }
    if (dataFile_ != nullptr && dataFrom < dataTo) dataFile_->release(dataFrom, dataTo - dataFrom);
}

void FS_Table::settleRecordSets() {
    for (RecordSet* recordSet : recordSets_) {
        recordSet->settle();
        recordSet->dropCandidates();
    }
}

// One helper thread's part of a block of position entries: it keeps every live record that the
// filter's stored-text test does not reject, marking those it accepts outright, and every one it
// cannot lay out or read, which the walk meets again and ends at, as a scan on one thread does.
// Record numbers stay below 2^30 (position files are smaller than 4 GiB), so the top bit is
// free for the mark.
namespace {
constexpr uint32_t kAcceptedByStoredText = 0x80000000u;
}  // namespace

struct RecordScanPiece {
    const FS_Table* table = nullptr;
    const FS_Table::ScanView* view = nullptr;
    const BodyLayout* layout = nullptr;
    const StoredTextScan* scan = nullptr;
    const RecordFilter* filter = nullptr;
    uint32_t columns = 0;
    uint32_t textPosition = 0;
    bool compact = false;
    bool caseSensitive = false;
    // Whether the thread that went through the piece lets go of the data pages it read.
    bool release = false;
    uint32_t begin = 0;
    uint32_t end = 0;
    // What the thread that took the piece kept, and what the walk's thread kept when it went
    // through the piece as well; `finisher` tells whose is the piece's (0 until one is done).
    std::vector<uint32_t> kept;
    std::vector<uint32_t> keptByWalk;
    // The taker's room for the filter's work on a name (the walk's thread brings its own).
    StoredTextScratch scratch;
    std::atomic<int> finisher{0};
};

namespace {
constexpr int kFinishedByTaker = 1;
constexpr int kFinishedByWalk = 2;
// The records a piece keeps and the bytes of a name that its filter works on without
// allocating.
constexpr uint32_t kPieceRoom = 1024;
}  // namespace

// The pieces of one block, taken one after another by whichever thread is free. A helper that
// the system lets wait (on a busy machine) may hold a piece for long: once the walk's thread
// has found no piece left to take and waited about as long as a piece takes it, it goes through
// the pieces not yet done itself, and whoever finishes a piece first gives its answer (the same
// either way). A helper that starts only after every piece was taken finds nothing to do and
// touches nothing but `next`, so that the walk need not wait for it: it is joined when the walk
// is over.
struct RecordScanBlock {
    FS_Table::ScanView view;
    StoredTextScan scan;
    std::unique_ptr<RecordScanPiece[]> pieces;
    uint32_t count = 0;
    std::atomic<uint32_t> next{0};
    std::mutex lock;
    std::condition_variable allDone;
    uint32_t done = 0;
};

namespace {

void prefilterPiece(const RecordScanPiece& chunk, std::vector<uint32_t>& kept,
                    StoredTextScratch& scratch) {
    const FS_Table::ScanView& view = *chunk.view;
    std::vector<uint32_t> offsets(chunk.scan->usable() ? 0 : chunk.columns + 1, 0);
    // Where the piece's first and last bodies begin: the data between is the piece's alone.
    uint32_t firstBody = 0;
    uint32_t lastBody = 0;
    for (uint32_t k = chunk.begin; k < chunk.end; ++k) {
        const uint32_t offset = decodeFixed32(view.entries + static_cast<size_t>(k) * 4);
        if (offset == 0) continue;
        if (view.data == nullptr || offset > view.dataSize) {
            kept.push_back(k);
            continue;
        }
        if (firstBody == 0) firstBody = offset;
        lastBody = offset;
        const uint8_t* body = view.data + offset;
        const size_t size = view.dataSize - offset;
        const uint8_t* text = nullptr;
        uint32_t bytes = 0;
        // The text and whether the body is whole, without noting where every value begins
        // where the columns allow; the body lays out in full otherwise.
        const bool found = chunk.scan->usable()
                               ? chunk.scan->find(body, size, &text, &bytes)
                               : chunk.layout->lay(body, size, offsets.data()) &&
                                     storedText(body, size, chunk.compact,
                                                offsets[chunk.textPosition], &text, &bytes);
        if (!found) {
            kept.push_back(k);
            continue;
        }
        const int decided =
            chunk.filter->acceptsStoredTextShared(text, bytes, chunk.caseSensitive, scratch);
        if (decided == 1) {
            kept.push_back(k | kAcceptedByStoredText);
        } else if (decided < 0) {
            kept.push_back(k);
        }
    }
    // Only the piece's data: each call has the system interrupt the other running threads of the
    // scan to take the pages away, and the position entries are a small part of a table.
    if (chunk.release) chunk.table->releasePages(0, 0, firstBody, lastBody);
}

// Marks a piece done by `who` unless another thread was first; true when `who` was.
bool finishPiece(RecordScanBlock& block, RecordScanPiece& piece, int who) {
    int none = 0;
    if (!piece.finisher.compare_exchange_strong(none, who)) return false;
    std::lock_guard<std::mutex> hold(block.lock);
    if (++block.done == block.count) block.allDone.notify_all();
    return true;
}

// Takes pieces until none is left; returns how many it took.
uint32_t takePieces(RecordScanBlock& block) {
    uint32_t taken = 0;
    for (;;) {
        const uint32_t index = block.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= block.count) return taken;
        RecordScanPiece& piece = block.pieces[index];
        prefilterPiece(piece, piece.kept, piece.scratch);
        finishPiece(block, piece, kFinishedByTaker);
        ++taken;
    }
}

void helpWithPieces(void* block) {
    takePieces(*static_cast<RecordScanBlock*>(block));
}

}  // namespace

// ---- RecordSet ----

RecordSet::RecordSet(FS_Table* table)
    : table_(table),
      buffer_(cloneFields(table->columns())),
      offsets_(buffer_.size() + 1, 0),
      layout_(buffer_, table->isCompact()) {}

RecordSet::~RecordSet() {
    joinHelpers();
}

void RecordSet::joinHelpers() {
    for (os::Thread* thread : helpers_) os::threadJoin(thread);
    helpers_.clear();
    block_.reset();
}

void RecordSet::setReleaseStep(uint32_t entries, uint32_t fromEntries) {
    releaseStep_ = entries;
    releaseFrom_ = fromEntries;
}

void RecordSet::setScanThreads(uint32_t threads, uint32_t minimumEntries, uint32_t chunkEntries,
                               bool impatient) {
    scanImpatient_ = impatient;
    scanThreads_ = std::max<uint32_t>(threads, 1);
    scanMinimumEntries_ = minimumEntries;
    scanChunkEntries_ = std::clamp<uint32_t>(chunkEntries, 1, UINT32_MAX / 16);
}

bool RecordSet::setCriteria(RecordFilter* criteria, bool caseSensitive) {
    joinHelpers();
    index_ = nullptr;
    hasKey_ = false;
    key_.clear();
    cursor_ = kNoSlot;
    criteria_ = criteria;
    caseSensitive_ = caseSensitive ? 1 : 0;
    filterReadsAll_ = true;
    filterColumns_.clear();
    storedTextPosition_ = -1;
    filterAsks_ = 0;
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
    askFilter();
    return true;
}

void RecordSet::askFilter() {
    // Asked when the criteria are set and once more after the first evaluation, since a
    // filter may only know its columns once it has compiled.
    ++filterAsks_;
    std::vector<std::wstring> names;
    if (filterReadsAll_ && criteria_->columnsRead(names)) {
        filterColumns_.clear();
        bool known = true;
        for (const std::wstring& name : names) {
            const int position = findFieldPosition(buffer_, name.c_str());
            // A column the table lacks is the filter's error to report: decode everything.
            if (position < 0) {
                known = false;
                break;
            }
            filterColumns_.push_back(static_cast<uint32_t>(position));
        }
        filterReadsAll_ = !known;
    }
    std::wstring column;
    if (storedTextPosition_ < 0 && criteria_->storedTextColumn(column)) {
        const int position = findFieldPosition(buffer_, column.c_str());
        if (position >= 0 && buffer_.at(static_cast<uint32_t>(position))->type() == kFieldText) {
            storedTextPosition_ = position;
        }
    }
}

bool RecordSet::readCurrent() {
    const uint8_t* body = nullptr;
    size_t size = 0;
    if (!table_->recordBody(current_, &body, &size)) body = nullptr;
    return takeBody(body, size);
}

bool RecordSet::takeBody(const uint8_t* body, size_t size) {
    pending_ = false;
    if (body == nullptr) return false;
    body_ = body;
    bodySize_ = size;
    if (!layout_.lay(body_, bodySize_, offsets_.data())) return false;
    for (uint64_t& word : decoded_) word = 0;
    pending_ = true;
    if (exposed_) settle();
    return true;
}

bool RecordSet::decodeColumn(uint32_t position) const {
    if (!pending_ || position >= buffer_.size()) return true;
    uint64_t& word = decoded_[position / 64];
    const uint64_t bit = uint64_t{1} << (position % 64);
    if ((word & bit) != 0) return true;
    word |= bit;
    Field& field = *buffer_.at(position);
    const uint32_t type = field.type();
    if (type < kFieldInt8 || type > kFieldInt64) {
        return decodeRecordField(body_, bodySize_, table_->isCompact(), offsets_[position],
                                 position, field);
    }
    // An integer is read here, as the columns a scan asks for are: the layout of the body found
    // every value whole inside it, so that no bound needs checking again.
    const uint8_t* p = body_ + offsets_[position];
    uint64_t value = 0;
    if (type == kFieldInt8) {
        value = *p;
    } else if (table_->isCompact()) {
        // Seven bits a byte, the most significant group first, bit 0 set on all but the last
        // byte. Kept to the field's width by the cast below, as a decode masked at every step
        // would keep it.
        uint8_t byte;
        do {
            byte = *p++;
            value = (value << 7) + (byte >> 1);
        } while ((byte & 1) != 0);
    } else {
        value = type == kFieldInt16 ? decodeFixed16(p)
                                    : (type == kFieldInt32 ? decodeFixed32(p) : decodeFixed64(p));
    }
    switch (type) {
        case kFieldInt8:
            static_cast<Int8Field&>(field).value = static_cast<uint8_t>(value);
            break;
        case kFieldInt16:
            static_cast<Int16Field&>(field).value = static_cast<uint16_t>(value);
            break;
        case kFieldInt32:
            static_cast<Int32Field&>(field).value = static_cast<uint32_t>(value);
            break;
        default:
            static_cast<Int64Field&>(field).value = value;
            break;
    }
    field.setNull((body_[position / 8] & (0x80 >> (position % 8))) != 0);
    return true;
}

void RecordSet::settle() const {
    if (!pending_) return;
    for (uint32_t i = 0; i < buffer_.size(); ++i) decodeColumn(i);
    pending_ = false;
}

bool RecordSet::matches() {
    if (criteria_ == nullptr) return false;
    const bool caseSensitive = caseSensitive_ != 0;
    if (storedTextPosition_ >= 0) {
        const uint8_t* text = nullptr;
        uint32_t bytes = 0;
        if (storedText(body_, bodySize_, table_->isCompact(),
                       offsets_[static_cast<uint32_t>(storedTextPosition_)], &text, &bytes)) {
            const int decided = criteria_->acceptsStoredText(text, bytes, caseSensitive);
            if (decided >= 0) return decided == 1;
        }
    }
    if (filterReadsAll_) {
        settle();
    } else {
        for (uint32_t position : filterColumns_) decodeColumn(position);
    }
    const bool accepted = criteria_->accepts(&buffer_, caseSensitive);
    if (filterAsks_ < 2) askFilter();
    return accepted;
}

bool RecordSet::walkIndexFrom(bool first) {
    if (first) {
        if (!table_->findFirstByKey(index_, key_.c_str(), current_, cursor_)) return false;
    } else if (!table_->findNextByKey(index_, current_, cursor_)) {
        return false;
    }
    while (true) {
        if (!readCurrent()) return false;
        if (matches()) return true;
        if (!table_->findNextByKey(index_, current_, cursor_)) return false;
    }
}

void RecordSet::releaseBehind() {
    FS_Table::ScanView view;
    if (!table_->scanView(&view) || view.data == nullptr || body_ < view.data ||
        body_ > view.data + view.dataSize) {
        return;
    }
    // The current record's entry and body stay: its values are decoded from them when asked.
    const uint32_t offset = static_cast<uint32_t>(body_ - view.data);
    table_->releasePages(releasedEntries_, current_, releasedData_, offset);
    releasedEntries_ = current_;
    releasedData_ = std::max(releasedData_, offset);
}

bool RecordSet::walkScanFrom(bool first) {
    if (first) {
        prefiltering_ = hasCriteria_ != 0 && scanThreads_ > 1 && storedTextPosition_ >= 0 &&
                        criteria_->storedTextShared() &&
                        table_->entryCount() >= scanMinimumEntries_;
        candidates_.clear();
        nextCandidate_ = 0;
        blockEnd_ = 0;
        releasedEntries_ = 0;
        releasedData_ = 0;
        releaseEvery_ = table_->entryCount() >= releaseFrom_ ? releaseStep_ : 0;
    }
    if (prefiltering_) return walkCandidates();
    const uint8_t* body = nullptr;
    size_t size = 0;
    if (!table_->nextLiveBody(first, current_, &body, &size)) return false;
    if (hasCriteria_ == 0) {
        if (!takeBody(body, size)) return false;
        noteScanned();
        return true;
    }
    while (true) {
        if (!takeBody(body, size)) return false;
        noteScanned();
        if (matches()) return true;
        if (!table_->nextLiveBody(false, current_, &body, &size)) return false;
    }
}

bool RecordSet::walkCandidates() {
    while (true) {
        while (nextCandidate_ == candidates_.size()) {
            if (!prefilterBlock()) {
                joinHelpers();
                return false;
            }
        }
        const uint32_t kept = candidates_[nextCandidate_++];
        current_ = kept & ~kAcceptedByStoredText;
        // Kept records are live: the table has not changed since they were found.
        if (!readCurrent()) return false;
        noteScanned();
        // Accepted on the same bytes as matches() would accept it on, before anything else.
        if ((kept & kAcceptedByStoredText) != 0 || matches()) return true;
    }
}

bool RecordSet::prefilterBlock() {
    FS_Table::ScanView view;
    if (!table_->scanView(&view) || blockEnd_ >= view.entryCount) return false;
    const uint32_t begin = blockEnd_;
    const uint32_t remaining = view.entryCount - begin;
    // Four pieces a thread, none so small that handing it over costs more than it saves, none
    // so large that what it keeps costs much memory.
    const uint32_t wanted = scanThreads_ * 4;
    uint32_t piece = remaining / wanted + (remaining % wanted != 0 ? 1 : 0);
    piece = std::clamp<uint32_t>(piece, scanChunkEntries_, scanChunkEntries_ * 16);
    const uint32_t pieces =
        std::min<uint32_t>(wanted, remaining / piece + (remaining % piece != 0 ? 1 : 0));
    joinHelpers();
    block_ = std::make_unique<RecordScanBlock>();
    RecordScanBlock& block = *block_;
    block.view = view;
    block.scan =
        StoredTextScan(buffer_, table_->isCompact(), static_cast<uint32_t>(storedTextPosition_));
    block.pieces = std::make_unique<RecordScanPiece[]>(pieces);
    block.count = pieces;
    for (uint32_t i = 0; i < pieces; ++i) {
        RecordScanPiece& chunk = block.pieces[i];
        chunk.table = table_;
        chunk.view = &block.view;
        chunk.layout = &layout_;
        chunk.scan = &block.scan;
        chunk.filter = criteria_;
        chunk.columns = buffer_.size();
        chunk.textPosition = static_cast<uint32_t>(storedTextPosition_);
        chunk.compact = table_->isCompact();
        chunk.caseSensitive = caseSensitive_ != 0;
        chunk.release = releaseEvery_ != 0;
        chunk.begin = begin + i * piece;
        chunk.end = std::min(view.entryCount, chunk.begin + piece);
        // Room that a piece seldom outgrows, made here: the first allocation of a helper thread
        // makes the C library map a heap of its own for it, and changing the mappings of the
        // process holds up every other thread that faults a page of the tables in meanwhile
        // (this one among them, starting the next helper).
        chunk.kept.reserve(std::min<uint32_t>(chunk.end - chunk.begin, kPieceRoom));
        chunk.scratch.lowered.reserve(kPieceRoom);
        chunk.scratch.subject.reserve(kPieceRoom);
    }
    blockEnd_ = block.pieces[pieces - 1].end;
    // This thread takes pieces too, and a helper the system would not start leaves its share
    // to the others.
    const uint32_t helpers = std::min(scanThreads_, pieces) - 1;
    for (uint32_t i = 0; i < helpers; ++i) {
        os::Thread* thread = os::threadStart(helpWithPieces, &block);
        if (thread != nullptr) helpers_.push_back(thread);
    }
    const auto started = std::chrono::steady_clock::now();
    const uint32_t taken = takePieces(block);
    const auto perPiece =
        (std::chrono::steady_clock::now() - started) / std::max<uint32_t>(taken, 1);
    bool allDone;
    {
        std::unique_lock<std::mutex> hold(block.lock);
        const auto patience = scanImpatient_ ? std::chrono::steady_clock::duration::zero()
                                             : std::max<std::chrono::steady_clock::duration>(
                                                   perPiece * 2, std::chrono::microseconds(200));
        allDone = block.allDone.wait_for(hold, patience, [&] { return block.done == block.count; });
    }
    if (!allDone) {
        for (uint32_t i = 0; i < pieces; ++i) {
            RecordScanPiece& chunk = block.pieces[i];
            if (chunk.finisher.load() != 0) continue;
            StoredTextScratch scratch;
            prefilterPiece(chunk, chunk.keptByWalk, scratch);
            finishPiece(block, chunk, kFinishedByWalk);
        }
    }
    // Every piece is done now, by one thread or the other.
    candidates_.clear();
    nextCandidate_ = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        const RecordScanPiece& chunk = block.pieces[i];
        const std::vector<uint32_t>& kept =
            chunk.finisher.load() == kFinishedByWalk ? chunk.keptByWalk : chunk.kept;
        candidates_.insert(candidates_.end(), kept.begin(), kept.end());
    }
    // What the pieces kept goes now, but where a helper may still be writing: a piece that the
    // walk's thread finished first.
    for (uint32_t i = 0; i < pieces; ++i) {
        RecordScanPiece& chunk = block.pieces[i];
        std::vector<uint32_t>().swap(chunk.keptByWalk);
        if (chunk.finisher.load() == kFinishedByTaker) std::vector<uint32_t>().swap(chunk.kept);
    }
    return true;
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
    const int position = columnPosition(name);
    return position < 0 ? nullptr : buffer_.at(static_cast<uint32_t>(position));
}

int RecordSet::columnPosition(const wchar_t* name) const {
    if (name == nullptr) return -1;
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
                if (*a == *b) return static_cast<int>(hint.position);
            }
            break;
        }
    }
    int position = findFieldPosition(buffer_, name);
    if (position < 0) return -1;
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
    return position;
}

int32_t RecordSet::getInt32(const wchar_t* name) const {
    return getInt32At(columnPosition(name));
}

int64_t RecordSet::getInt64(const wchar_t* name) const {
    return getInt64At(columnPosition(name));
}

const wchar_t* RecordSet::getText(const wchar_t* name) const {
    return getTextAt(columnPosition(name));
}

int32_t RecordSet::getInt32At(int position) const {
    if (position < 0 || static_cast<uint32_t>(position) >= buffer_.size()) return 0;
    decodeColumn(static_cast<uint32_t>(position));
    return buffer_.at(static_cast<uint32_t>(position))->getInt32();
}

int64_t RecordSet::getInt64At(int position) const {
    if (position < 0 || static_cast<uint32_t>(position) >= buffer_.size()) return 0;
    decodeColumn(static_cast<uint32_t>(position));
    return buffer_.at(static_cast<uint32_t>(position))->getInt64();
}

const wchar_t* RecordSet::getTextAt(int position) const {
    if (position < 0 || static_cast<uint32_t>(position) >= buffer_.size()) return nullptr;
    decodeColumn(static_cast<uint32_t>(position));
    return buffer_.at(static_cast<uint32_t>(position))->getText();
}

void RecordSet::setInt32(const wchar_t* name, uint32_t value) {
    settle();
    Field* field = column(name);
    if (field != nullptr) field->setInt32(value);
}

void RecordSet::setInt64(const wchar_t* name, int64_t value) {
    settle();
    Field* field = column(name);
    if (field != nullptr) field->setInt64(value);
}

void RecordSet::setText(const wchar_t* name, const wchar_t* value) {
    settle();
    Field* field = column(name);
    if (field != nullptr) field->setText(value);
}

bool RecordSet::insertRecord() {
    settle();
    return table_->appendRecord(buffer_);
}

bool RecordSet::updateCurrent() {
    settle();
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
