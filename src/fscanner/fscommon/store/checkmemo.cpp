// The check memo: its entries, the age rule of the stamps it records, and its file.
//
// File form (little-endian): the 8 bytes "fscmemo1", the entry count (u32), then per entry the
// key as a u16 byte count and UTF-16LE, the stamp count (u8) and each stamp as five 64-bit
// values (volume, file ID, size, last-write time, change time); last a CRC-32 of all the bytes
// before it. Anything else (cut, overwritten, of another version) is no memo at all.
#include "store/checkmemo.h"

#include <atomic>
#include <cstring>

#include "base/checksums.h"
#include "base/coding.h"
#include "base/utf16.h"
#include "store/mappedfile.h"

namespace {

// Keeps a list of keys with the file stamps recorded for each, and tells whether the stamps a
// caller now holds are still the same. load empties the memo, fixes the time the age rule measures
// from and takes over the file's entries if they parse; covers and record then work on that list,
// and save writes it out only if record changed it. After clear or disable, covers says no and
// record and save do nothing until the next load.
constexpr char kMagic[8] = {'f', 's', 'c', 'm', 'e', 'm', 'o', '1'};
// Five values of 8 bytes; serialize and the offsets in parse must change together with it.
constexpr size_t kStampBytes = 40;

std::atomic<uint64_t> g_fullChecks{0};

// A second is 1000000000 units: 5000000000 has no fraction, 5000000100 has one.
bool hasFraction(int64_t time) {
    return time % 1000000000 != 0;
}

}  // namespace

uint64_t CheckMemo::fullChecksRun() {
    return g_fullChecks.load(std::memory_order_relaxed);
}

void CheckMemo::countFullCheck() {
    g_fullChecks.fetch_add(1, std::memory_order_relaxed);
}

// The later of the two times decides. A time equal to or after now fails whatever the margin, and
// an age of exactly the margin is still too young.
bool CheckMemo::oldEnough(const os::FileStamp& stamp, int64_t now) {
    const int64_t newest = stamp.writeTime > stamp.changeTime ? stamp.writeTime : stamp.changeTime;
    // Whole seconds in both times: a clock of that coarseness (or coarser) wrote them, and a
    // change in the same step would leave them as they are.
    const bool fine = hasFraction(stamp.writeTime) || hasFraction(stamp.changeTime);
    const int64_t margin = fine ? kFineMargin : kCoarseMargin;
    return newest < now && now - newest > margin;
}

void CheckMemo::clear() {
    entries_.clear();
    gained_ = false;
    enabled_ = false;
}

void CheckMemo::disable() {
    clear();
}

// A missing or refused file leaves the memo empty but enabled, so new entries can still be
// recorded.
void CheckMemo::load(const std::wstring& path, int64_t now) {
    clear();
    // record measures age from this moment, not from its own call, so a stamp with a time at or
    // after it is refused.
    now_ = now;
    enabled_ = true;
    if (path.empty()) return;  // nothing recorded yet
    AbstractMmFile* file = createMmFile(path.c_str());
    if (file == nullptr) return;
    if (file->open()) {
        if (!parse(file->contents(), file->logicalSize())) entries_.clear();
        file->close();
    }
    delete file;
}

// The stamps must agree in number and order, and the first entry with the key settles the answer.
bool CheckMemo::covers(const std::wstring& key, const os::FileStamp* stamps, size_t count) const {
    if (!enabled_ || stamps == nullptr || count == 0) return false;
    for (const Entry& entry : entries_) {
        if (entry.key != key) continue;
        if (entry.stamps.size() != count) return false;
        for (size_t i = 0; i < count; ++i) {
            if (entry.stamps[i] != stamps[i]) return false;
        }
        return true;
    }
    return false;
}

// One stamp that is too young drops the whole call and leaves an earlier entry for the key as it
// was.
void CheckMemo::record(const std::wstring& key, const os::FileStamp* stamps, size_t count) {
    if (!enabled_ || stamps == nullptr || count == 0 || count > kMaxStamps || key.empty()) return;
    for (size_t i = 0; i < count; ++i) {
        if (!oldEnough(stamps[i], now_)) return;
    }
    Entry entry{key, std::vector<os::FileStamp>(stamps, stamps + count)};
    for (Entry& existing : entries_) {
        if (existing.key != key) continue;
        if (existing.stamps != entry.stamps) {
            existing.stamps = std::move(entry.stamps);
            gained_ = true;
        }
        return;
    }
    // Tested after the search, so a full memo can still update keys it holds. parse refuses a file
    // with more entries than this.
    if (entries_.size() >= kMaxEntries) return;
    entries_.push_back(std::move(entry));
    gained_ = true;
}

// An entry with a key of 3 UTF-16 units and 2 stamps takes 2 + 6 + 1 + 80 = 89 bytes, and a file
// holding just that entry 12 + 89 + 4 = 105.
std::vector<uint8_t> CheckMemo::serialize() const {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    appendFixed32(out, static_cast<uint32_t>(entries_.size()));
    for (const Entry& entry : entries_) {
        const std::string key = utf16::toUtf16le(entry.key.c_str());
        uint8_t length[2];
        encodeFixed16(length, static_cast<uint16_t>(key.size()));
        out.insert(out.end(), length, length + 2);
        out.insert(out.end(), key.begin(), key.end());
        out.push_back(static_cast<uint8_t>(entry.stamps.size()));
        for (const os::FileStamp& stamp : entry.stamps) {
            appendFixed64(out, stamp.volume);
            appendFixed64(out, stamp.fileId);
            appendFixed64(out, stamp.size);
            appendFixed64(out, static_cast<uint64_t>(stamp.writeTime));
            appendFixed64(out, static_cast<uint64_t>(stamp.changeTime));
        }
    }
    appendFixed32(out, crc32Of(out.data(), out.size()));
    return out;
}

// Entries are gathered in a local list and taken over only once the whole file has passed, so a
// refusal leaves the memo empty, never half filled.
bool CheckMemo::parse(const uint8_t* bytes, size_t size) {
    entries_.clear();
    // The smallest memo has no entries: 8 bytes of magic, 4 of count and 4 of CRC.
    if (bytes == nullptr || size < sizeof kMagic + 8) return false;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
    if (crc32Of(bytes, size - 4) != decodeFixed32(bytes + size - 4)) return false;
    const size_t end = size - 4;
    size_t at = sizeof kMagic;
    const uint32_t count = decodeFixed32(bytes + at);
    at += 4;
    if (count > kMaxEntries) return false;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - at < 2) return false;
        const size_t keyBytes = decodeFixed16(bytes + at);
        at += 2;
        // The extra byte is the stamp count read right after the key. Checking before each advance
        // keeps at from passing end, so end - at cannot wrap.
        if (keyBytes == 0 || keyBytes % 2 != 0 || end - at < keyBytes + 1) return false;
        Entry entry;
        entry.key = utf16::fromUtf16le(bytes + at, keyBytes);
        at += keyBytes;
        const size_t stamps = bytes[at++];
        // Whole stamps that still fit: with 85 bytes left, 85 / 40 gives 2, so a count of 3 is
        // refused.
        if (stamps == 0 || stamps > kMaxStamps || (end - at) / kStampBytes < stamps) return false;
        for (size_t k = 0; k < stamps; ++k) {
            os::FileStamp stamp;
            stamp.volume = decodeFixed64(bytes + at);
            stamp.fileId = decodeFixed64(bytes + at + 8);
            stamp.size = decodeFixed64(bytes + at + 16);
            stamp.writeTime = static_cast<int64_t>(decodeFixed64(bytes + at + 24));
            stamp.changeTime = static_cast<int64_t>(decodeFixed64(bytes + at + 32));
            at += kStampBytes;
            entry.stamps.push_back(stamp);
        }
        entries.push_back(std::move(entry));
    }
    if (at != end) return false;
    entries_ = std::move(entries);
    return true;
}

// True also when there was nothing to write, so it does not prove that a file exists.
bool CheckMemo::save(const std::wstring& path) {
    if (!enabled_ || !gained_ || path.empty()) return true;
    const std::vector<uint8_t> bytes = serialize();
    AbstractMmFile* file = createMmFile(path.c_str());
    if (file == nullptr) return false;
    bool ok = file->create();
    if (ok) ok = file->write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
    // close stands first so that it runs even after a failed create or write.
    ok = file->close() && ok;
    delete file;
    // After a failure the flag stays set, so another save tries again.
    if (ok) gained_ = false;
    return ok;
}
