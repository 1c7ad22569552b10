// libFuzzer target for the table engine: builds a table's files (data, positions, index list,
// one hash index) from the fuzzed bytes, then opens the table and walks, reads, looks up,
// writes and compacts it. Whatever the files hold, nothing may read or write outside a file.
//
// Input: a flag byte (bit 0 compact, bit 1 with an index file), then three length-prefixed
// blobs (u16 little-endian length, then the bytes) for t.dat, t.pxx and t_idx.dat, then the
// rest as 9-byte patches of the index file: slot (u24), record number (u32), next (u16 low
// bits, above 65535 when the patch is for an overflow slot)...
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/coding.h"
#include "os.h"
#include "store/table.h"

namespace {

std::string g_root;

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
    FILE* out = std::fopen((g_root + "/" + name).c_str(), "wb");
    if (out == nullptr) return;
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
}

struct Reader {
    const uint8_t* p;
    size_t left;
    bool blob(const uint8_t** data, size_t* size) {
        if (left < 2) return false;
        size_t length = decodeFixed16(p);
        p += 2;
        left -= 2;
        if (length > left) length = left;
        *data = p;
        *size = length;
        p += length;
        left -= length;
        return true;
    }
};

void exercise(bool compact) {
    FS_Table table(L"t", L"C:\\", compact ? 1 : 0);
    if (!table.open()) return;
    FieldList values = cloneFields(table.columns());
    uint32_t record = 0;
    for (bool more = table.firstRecord(record); more; more = table.nextRecord(record)) {
        table.readRecord(record, values);
    }
    static const wchar_t* keys[] = {L"0", L"1", L"7", L"A", L"", L"C:\\"};
    for (uint32_t i = 0; i < table.indexCount(); ++i) {
        for (const wchar_t* key : keys) {
            uint32_t cursor = 0;
            int steps = 0;
            for (bool more = table.findFirstByKey(table.indexAt(i), key, record, cursor);
                 more && steps < 100000;
                 more = table.findNextByKey(table.indexAt(i), record, cursor)) {
                table.readRecord(record, values);
                ++steps;
            }
            if (steps >= 100000) abort();  // a chain walk that does not end
        }
    }
    for (uint32_t i = 0; i < fieldCount(values); ++i) {
        Field* field = fieldAt(values, i);
        if (field->type() == kFieldText) {
            field->setText(L"fuzz");
        } else {
            field->setInt32(7);
        }
    }
    table.appendRecord(values);
    if (table.firstRecord(record)) {
        table.updateRecord(record, values);
        if (table.nextRecord(record)) table.deleteRecord(record);
    }
    table.close();
    table.compact(0);
    if (table.open()) {
        for (bool more = table.firstRecord(record); more; more = table.nextRecord(record)) {
            table.readRecord(record, values);
        }
        table.close();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fsc_fuzz_table_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    g_root = pattern;
    std::string drives = "C:=" + g_root;
    setenv("FSCANNER_DRIVES", drives.c_str(), 1);
    os::reloadDriveTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool compact = (data[0] & 1) != 0;
    bool withIndex = (data[0] & 2) != 0;
    Reader in{data + 1, size - 1};
    const uint8_t* blob = nullptr;
    size_t blobSize = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(g_root, ec)) {
        std::filesystem::remove(entry.path(), ec);
    }
    const char* names[] = {"t.dat", "t.pxx", "t_idx.dat"};
    for (const char* name : names) {
        if (!in.blob(&blob, &blobSize)) break;
        writeFile(name, blob, blobSize);
    }
    if (withIndex) {
        // A fresh index file with the patches applied; patches past the heads append slots.
        std::vector<uint8_t> index(static_cast<size_t>(kIndexBuckets) * kIndexSlotBytes, 0xFF);
        while (in.left >= 9) {
            uint32_t slot = decodeFixed32(in.p) & 0xFFFFFF;  // three bytes
            uint32_t recordNumber = decodeFixed32(in.p + 3);
            uint32_t next = decodeFixed16(in.p + 7);
            if (slot >= kIndexBuckets) {
                slot = kIndexBuckets + (slot % 64);
                next += kIndexBuckets;
            }
            if (next == 0xFFFF || next == 0xFFFF + kIndexBuckets) next = kNoSlot;
            size_t end = (static_cast<size_t>(slot) + 1) * kIndexSlotBytes;
            if (index.size() < end) index.resize(end, 0);
            encodeFixed32(index.data() + slot * 8, recordNumber);
            encodeFixed32(index.data() + slot * 8 + 4, next);
            in.p += 9;
            in.left -= 9;
        }
        writeFile("t_A.idx", index.data(), index.size());
    }
    exercise(compact);
    return 0;
}
