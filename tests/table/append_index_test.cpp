// The append path of a table against the index build that reads the records back: a table filled
// with its indexes in place must hold the same index files, byte for byte, as one filled without
// them and indexed afterwards, whatever the order of the keys (runs of one folder number, keys
// that alternate, 64-bit values that share their low half, names in every letter case), and a
// record buffer reused for many appends must be indexed by the columns it holds at each append.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/strhelpers.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;

struct Column {
    const wchar_t* name;
    uint32_t type;
    bool indexed;
};

// The files table of the cache, and a table with an indexed column of every indexable type.
const std::vector<Column> kFilesColumns = {
    {L"FILENAME", kFieldText, true}, {L"SHORTFILENAME", kFieldText, true},
    {L"ATTR", kFieldInt32, false},   {L"SIZE", kFieldInt64, false},
    {L"PATHID", kFieldInt32, true},  {L"MD5", kFieldText, false},
    {L"CRC32", kFieldInt32, false},  {L"Q32", kFieldInt32, false},
};
const std::vector<Column> kEveryTypeColumns = {
    {L"B", kFieldInt8, true},  {L"S", kFieldInt16, true}, {L"I", kFieldInt32, true},
    {L"L", kFieldInt64, true}, {L"T", kFieldText, true},  {L"N", kFieldInt32, false},
};

// Key values chosen to meet a remembered key again, right after it and later: runs, pairs that
// alternate, and values equal in their low 32 bits.
const std::vector<uint64_t> kKeyValues = {
    0,   0,          1,          9, 10,         10,       99,       100,        1000,       99,
    100, 4294967295, 4294967296, 0, 4294967296, 12345678, 12345678, 1ull << 40, 7,          7,
    7,   8,          7,          8, 65535,      65536,    255,      256,        0xFFFFFFFF, 1};

std::wstring generatedName(std::mt19937& random, uint32_t i) {
    static const wchar_t* const kStems[] = {L"libc.so.6", L"README", L"readme", L"Makefile",
                                            L"\xE9t\xE9", L"\x212A", L"k",      L"a.TXT"};
    std::wstring name = kStems[random() % (sizeof(kStems) / sizeof(kStems[0]))];
    if (random() % 3 != 0) name += std::to_wstring(i % 97);
    if (random() % 5 == 0) name += L"_longer_name_with_more_than_sixteen_units";
    return name;
}

// Record i of a table of these columns, set into the values.
void fillRecord(const std::vector<Column>& columns, FieldList& values, std::mt19937& random,
                uint32_t i) {
    const uint64_t key = kKeyValues[i % kKeyValues.size()] + (i / kKeyValues.size()) * 3;
    for (uint32_t c = 0; c < columns.size(); ++c) {
        Field* field = values.at(c);
        switch (columns[c].type) {
            case kFieldInt8:
                field->setInt8(static_cast<uint8_t>(key));
                break;
            case kFieldInt16:
                field->setInt16(static_cast<uint16_t>(key));
                break;
            case kFieldInt32:
                field->setInt32(static_cast<uint32_t>(c == 4 ? i / 5 : key));  // PATHID: runs
                break;
            case kFieldInt64:
                field->setInt64(static_cast<int64_t>(key * 1000003));
                break;
            default:
                field->setText(c == 1 ? L"" : generatedName(random, i).c_str());
                break;
        }
        // Columns without an index may be null; the index build reads indexed nulls back too,
        // which appends leave out.
        if (!columns[c].indexed && i % 7 == 3) field->setNull(true);
    }
}

// Fills table "t" in `dir` with `count` records through one reused record buffer, with the
// indexes made before the records or after them.
void fillTable(const wchar_t* dir, const std::vector<Column>& columns, bool compact,
               bool indexesFirst, uint32_t count) {
    FS_Table table(L"t", dir, compact);
    for (const Column& c : columns) ASSERT_TRUE(table.addField(c.name, c.type));
    ASSERT_TRUE(table.create());
    auto addIndexes = [&] {
        for (const Column& c : columns) {
            if (!c.indexed) continue;
            ASSERT_TRUE(table.addIndex((std::wstring(L"t_") + c.name).c_str(), c.name));
        }
    };
    if (indexesFirst) addIndexes();
    FieldList values = cloneFields(table.columns());
    std::mt19937 random(20261226);
    for (uint32_t i = 0; i < count; ++i) {
        fillRecord(columns, values, random, i);
        ASSERT_TRUE(table.appendRecord(values)) << i;
    }
    if (!indexesFirst) addIndexes();
    ASSERT_TRUE(table.close());
}

class AppendIndex : public TableTest {};

TEST_F(AppendIndex, IndexesFilledByAppendsEqualIndexesBuiltAfterwards) {
    struct Case {
        const char* what;
        const std::vector<Column>* columns;
        bool compact;
    } cases[] = {
        {"files, compact", &kFilesColumns, true},
        {"files, plain", &kFilesColumns, false},
        {"every type, compact", &kEveryTypeColumns, true},
        {"every type, plain", &kEveryTypeColumns, false},
    };
    // Enough records that the index files grow (and are mapped anew) several times while the
    // heads of their chains are rewritten.
    const uint32_t kRecords = 9000;
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string appended = "appended" + std::to_string(folder);
        const std::string built = "built" + std::to_string(folder);
        ++folder;
        ASSERT_TRUE(std::filesystem::create_directory(native(appended)));
        ASSERT_TRUE(std::filesystem::create_directory(native(built)));
        fillTable(path(std::wstring(appended.begin(), appended.end()) + L"\\").c_str(), *c.columns,
                  c.compact, true, kRecords);
        fillTable(path(std::wstring(built.begin(), built.end()) + L"\\").c_str(), *c.columns,
                  c.compact, false, kRecords);
        std::vector<std::string> files = {"t.dat", "t.pxx", "t_idx.dat"};
        for (const Column& column : *c.columns) {
            if (!column.indexed) continue;
            std::string name = "t_";
            for (const wchar_t* p = column.name; *p != 0; ++p) name += static_cast<char>(*p);
            files.push_back(name + ".idx");
        }
        for (const std::string& file : files) {
            const Bytes bytes = fileBytes(appended + "/" + file);
            ASSERT_FALSE(bytes.empty()) << file;
            EXPECT_TRUE(bytes == fileBytes(built + "/" + file)) << file;
        }
    }
}

// The records whose ID column holds `id`, through the index on ID.
std::vector<uint32_t> recordsOfId(FS_Table& table, uint32_t id) {
    std::vector<uint32_t> records;
    wchar_t buffer[12];
    TableIndex* index = table.findIndexByColumn(L"ID");
    uint32_t record = 0, cursor = 0;
    for (bool more = table.findFirstByKey(index, toDecimal(id, buffer), record, cursor); more;
         more = table.findNextByKey(index, record, cursor)) {
        records.push_back(record);
    }
    return records;
}

TEST_F(AppendIndex, AReusedRecordBufferIsIndexedByTheColumnsItHoldsAtEachAppend) {
    FS_Table table(L"t", dir(), true);
    declareIdPath(table);
    ASSERT_TRUE(table.create());
    ASSERT_TRUE(table.addIndex(L"t_ID", L"ID"));
    ASSERT_TRUE(table.addIndex(L"t_PATHNAME", L"PATHNAME"));
    FieldList values = cloneFields(table.columns());
    auto append = [&](uint32_t id, const wchar_t* path) {
        Field* idField = findField(values, L"ID");
        Field* pathField = findField(values, L"PATHNAME");
        if (idField != nullptr) idField->setInt32(id);
        if (pathField != nullptr) pathField->setText(path);
        return table.appendRecord(values);
    };
    ASSERT_TRUE(append(11, L"a"));  // record 0
    // The same names in the other order: the values are found by name, wherever they lie.
    values.clear();
    addField(values, L"PATHNAME", kFieldText);
    addField(values, L"ID", kFieldInt32);
    ASSERT_TRUE(append(22, L"b"));  // record 1
    // A buffer made anew in place, with the table's columns again.
    assignFields(values, table.columns());
    ASSERT_TRUE(append(33, L"c"));  // record 2
    // Without the indexed column ID the record is stored but reported, and indexed on nothing
    // before the missing column.
    values.clear();
    addField(values, L"PATHNAME", kFieldText);
    addField(values, L"OTHER", kFieldInt32);
    EXPECT_FALSE(append(44, L"d"));  // record 3
    values = cloneFields(table.columns());
    ASSERT_TRUE(append(55, L"e"));  // record 4

    const struct {
        uint32_t id;
        std::vector<uint32_t> records;
    } cases[] = {{11, {0}}, {22, {1}}, {33, {2}}, {44, {}}, {55, {4}}};
    for (const auto& c : cases) EXPECT_EQ(recordsOfId(table, c.id), c.records) << c.id;
    EXPECT_EQ(table.entryCount(), 5u);
}

}  // namespace
