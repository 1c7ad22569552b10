// libFuzzer target: a search through a record set must give what evaluating every record gives.
//
// A small files table indexed on every column is built once. Each input is a criteria text
// (after a mode byte: bit 0 the case flag, bit 1 whether the text is read as 16-bit units
// rather than single bytes). The record set walks an index bucket whenever the criteria name a
// key; the records it delivers must be exactly those for which the criteria hold.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "criteria/criteriaevaluator.h"
#include "fuzz_input.h"
#include "os.h"
#include "store/table.h"

namespace {

struct Row {
    const wchar_t* filename;
    const wchar_t* shortname;
    uint32_t attr;
    int64_t size;
    uint32_t pathid;
};

const Row kRows[] = {
    {L"a.txt", L"A.TXT", 32, 5, 1},
    {L"A.TXT", L"", 0, 4294967301LL, 2},
    {L"xa.txt", L"XA~1.TXT", 16, 0, 1},
    {L"a.txt!", L"a?c", 7, -1, 3},
    {L"", L"*", 1, 7, 0},
    {L"abc", L"ABC", 2, 5, 2},
    {L"a.txt*", L"abc", 5, 16, 4294967295u},
    {L"\u212a.txt", L"k.TXT", 32, 5, 1},  // Kelvin sign
    {L"\u0130stanbul", L"i", 32, 5, 1},   // capital I with dot
    {L"\u2126", L"\u03c9", 0, 1, 1},      // ohm sign, small omega
    {L"\u03f4", L"\u03b8", 0, 2, 2},      // capital theta symbol, small theta
    {L"\u1e9e", L"\u00df", 0, 3, 3},      // capital sharp s, small sharp s
    {L"\U0001F600.dat", L"f0\U0001F600.txt", 0, 4, 4},
    {L"\u00c9T\u00c9", L"\u00e9t\u00e9", 0, 5, 5},
};

std::string g_root;
FS_Table* g_table = nullptr;
RecordSet* g_recordSet = nullptr;

void tearDown() {
    delete g_table;  // closes its files and record sets
    g_table = nullptr;
    std::error_code ignored;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ignored);
}

using fuzzinput::toWide;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fsc_fuzz_search_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    g_root = pattern;
    const std::string drives = "C:=" + g_root;
    setenv("FSCANNER_DRIVES", drives.c_str(), 1);
    os::reloadDriveTable();

    g_table = new FS_Table(L"f", L"C:\\", 1);
    g_table->addField(L"FILENAME", kFieldText);
    g_table->addField(L"SHORTFILENAME", kFieldText);
    g_table->addField(L"ATTR", kFieldInt32);
    g_table->addField(L"SIZE", kFieldInt64);
    g_table->addField(L"PATHID", kFieldInt32);
    if (!g_table->create()) abort();
    for (const wchar_t* column : {L"FILENAME", L"SHORTFILENAME", L"ATTR", L"SIZE", L"PATHID"}) {
        if (!g_table->addIndex((std::wstring(L"f_") + column).c_str(), column)) abort();
    }
    FieldList values = cloneFields(g_table->columns());
    for (const Row& row : kRows) {
        findField(values, L"FILENAME")->setText(row.filename);
        findField(values, L"SHORTFILENAME")->setText(row.shortname);
        findField(values, L"ATTR")->setInt32(row.attr);
        findField(values, L"SIZE")->setInt64(row.size);
        findField(values, L"PATHID")->setInt32(row.pathid);
        if (!g_table->appendRecord(values)) abort();
    }
    g_table->openRecordSet(g_recordSet);
    if (g_recordSet == nullptr) abort();
    atexit(tearDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool caseSensitive = (data[0] & 1) != 0;
    const std::wstring criteria = toWide(data + 1, size - 1, (data[0] & 2) != 0);
    // An empty text is no criteria at all: a record set then delivers every record.
    if (criteria.empty()) return 0;

    CriteriaEvaluator searching(criteria.c_str());
    g_recordSet->setCriteria(&searching, caseSensitive);
    std::vector<uint32_t> searched;
    for (bool more = g_recordSet->moveFirst(); more; more = g_recordSet->moveNext()) {
        searched.push_back(g_recordSet->currentRecord());
        if (searched.size() > 2 * (sizeof(kRows) / sizeof(kRows[0]))) {
            std::fprintf(stderr, "the search delivers records more than once\n");
            abort();
        }
    }
    const bool usedIndex = g_recordSet->index() != nullptr;
    g_recordSet->setCriteria(nullptr, caseSensitive);
    std::sort(searched.begin(), searched.end());

    CriteriaEvaluator scanning(criteria.c_str());
    FieldList values = cloneFields(g_table->columns());
    std::vector<uint32_t> scanned;
    uint32_t record = 0;
    for (bool more = g_table->firstRecord(record); more; more = g_table->nextRecord(record)) {
        if (g_table->readRecord(record, values) &&
            scanning.evaluate(&values, nullptr, caseSensitive) > 0) {
            scanned.push_back(record);
        }
    }
    if (searched != scanned) {
        std::fprintf(stderr, "%s search found %zu records, the scan %zu\n",
                     usedIndex ? "indexed" : "scanning", searched.size(), scanned.size());
        abort();
    }
    return 0;
}
