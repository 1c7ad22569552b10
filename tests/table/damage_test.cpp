// Tables opened from damaged files and writes that cannot grow a file. Cut files, flipped bytes
// and broken index chains must make operations fail cleanly, never read or write outside a file
// (the sanitizer build checks that); a write beyond the file-size limit must be reported and
// must not leave a record that points at nothing.
#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ascii_text.h"
#include "table_fixture.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace tabletest;

// Everything a user of a table does, on whatever the files hold. Returns the number of records
// that could be read (only to keep the work observable).
int exercise(const wchar_t* dir, bool compact, bool withCompaction) {
    int readable = 0;
    FS_Table table(L"t", dir, compact);
    if (!table.open()) return -1;
    FieldList values = cloneFields(table.columns());
    uint32_t record = 0;
    uint32_t steps = 0;
    for (bool more = table.firstRecord(record); more; more = table.nextRecord(record)) {
        if (table.readRecord(record, values)) ++readable;
        EXPECT_LT(++steps, 100000u);
        if (steps >= 100000u) break;
    }
    for (uint32_t r = 0; r < table.entryCount() + 2; ++r) table.readRecord(r, values);
    const wchar_t* keys[] = {L"0", L"1", L"2", L"3", L"7", L"P0", L"P1", L"SAME", L"", L"C:\\"};
    for (uint32_t i = 0; i < table.indexCount(); ++i) {
        TableIndex* index = table.indexAt(i);
        for (const wchar_t* key : keys) {
            uint32_t cursor = 0;
            uint32_t lookups = 0;
            for (bool more = table.findFirstByKey(index, key, record, cursor); more;
                 more = table.findNextByKey(index, record, cursor)) {
                table.readRecord(record, values);
                EXPECT_LT(++lookups, 100000u);
                if (lookups >= 100000u) break;
            }
        }
    }
    // Writes on top of whatever is there.
    for (uint32_t i = 0; i < fieldCount(values); ++i) {
        Field* field = fieldAt(values, i);
        if (field->type() == kFieldText) {
            field->setText(L"new text");
        } else {
            field->setInt32(3);
        }
    }
    table.appendRecord(values);
    if (table.firstRecord(record)) {
        table.updateRecord(record, values);
        if (table.nextRecord(record)) table.deleteRecord(record);
    }
    table.close();
    if (withCompaction) {
        table.compact(0);
        if (table.open()) {
            for (bool more = table.firstRecord(record); more; more = table.nextRecord(record)) {
                table.readRecord(record, values);
            }
            table.close();
        }
    }
    return readable;
}

// One record of table "t" as the damage tests compare them.
struct Row {
    int32_t id = 0;
    std::wstring path;
    int64_t size = 0;
    bool operator==(const Row&) const = default;
};

// The row the writes of exercise() store.
const Row kNewRow = {3, L"new text", 3};

// The keys looked up in each index, by the column it is on.
const std::map<std::wstring, std::vector<std::wstring>> kLookups = {
    {L"ID", {L"0", L"1", L"2", L"3"}},
    {L"PATHNAME", {L"P0", L"P2", L"P4", L"SAME", L"NONE"}},
};

bool readRow(FS_Table& table, uint32_t record, FieldList& values, Row* row) {
    if (!table.readRecord(record, values)) return false;
    const Field* id = findField(values, L"ID");
    const Field* path = findField(values, L"PATHNAME");
    const Field* size = findField(values, L"SIZE");
    if (id == nullptr || path == nullptr || size == nullptr) return false;
    row->id = id->getInt32();
    row->path = path->getText() != nullptr ? path->getText() : L"<null>";
    row->size = size->getInt64();
    return true;
}

// Whether the table declares exactly the columns "t" was made with.
bool hasWrittenColumns(const FS_Table& table) {
    const std::pair<const wchar_t*, uint32_t> written[] = {
        {L"ID", kFieldInt32}, {L"PATHNAME", kFieldText}, {L"SIZE", kFieldInt64}};
    if (fieldCount(table.columns()) != std::size(written)) return false;
    for (uint32_t i = 0; i < std::size(written); ++i) {
        const Field* column = fieldAt(table.columns(), i);
        if (column == nullptr || column->name() == nullptr ||
            std::wstring(column->name()) != written[i].first ||
            column->type() != written[i].second) {
            return false;
        }
    }
    return true;
}

// The record numbers a lookup of `key` meets, at most 1000.
std::set<uint32_t> lookUp(FS_Table& table, TableIndex* index, const std::wstring& key) {
    std::set<uint32_t> found;
    uint32_t record = 0, cursor = 0;
    int steps = 0;
    for (bool more = table.findFirstByKey(index, key.c_str(), record, cursor);
         more && ++steps < 1000; more = table.findNextByKey(index, record, cursor)) {
        found.insert(record);
    }
    EXPECT_LT(steps, 1000) << "a lookup that does not end";
    return found;
}

// What table "t" held before it was damaged: its rows by record number, which were deleted,
// where each record's body lies in t.dat, and what every lookup found.
struct Written {
    std::vector<Row> rows;
    std::set<uint32_t> deleted;
    std::vector<std::pair<uint32_t, uint32_t>> bodies;  // [start, end) in t.dat
    uint32_t headerEnd = 0;                             // the column declarations end here
    std::map<std::pair<std::wstring, std::wstring>, std::set<uint32_t>> found;  // (column, key)
};

// What a piece of damage may cost: the records whose own bytes it hit, whether it hit the
// column declarations or the index files, and whether it cut records short (a record cut short
// can never decode as anything).
struct Harm {
    std::set<uint32_t> records;
    bool header = false;
    bool indexes = false;
    bool cut = false;
};

// The records whose body in t.dat holds any byte of [from, to).
std::set<uint32_t> recordsFrom(const Written& written, uint32_t from, uint32_t to) {
    std::set<uint32_t> hit;
    for (uint32_t r = 0; r < written.bodies.size(); ++r) {
        if (written.bodies[r].first < to && from < written.bodies[r].second) hit.insert(r);
    }
    return hit;
}

// Reads everything a damaged table offers, before anything is written to it: it fails to open
// (only when its column declarations were hit), or it opens with the columns it was made with
// and every record it returns is the one written under that number. A record the damage did
// not touch is still there, by scan and by lookup.
void expectOnlyWrittenRecords(const wchar_t* dir, bool compact, const Written& written,
                              const Harm& harm) {
    FS_Table table(L"t", dir, compact);
    if (!table.open()) {
        EXPECT_TRUE(harm.header) << "a table whose columns are whole must open";
        return;
    }
    const bool columnsWhole = hasWrittenColumns(table);
    EXPECT_TRUE(columnsWhole || harm.header) << "columns changed without damage to them";
    EXPECT_FALSE(harm.header && harm.cut) << "a table whose columns are cut short opened";
    FieldList values = cloneFields(table.columns());
    std::set<uint32_t> live;
    uint32_t record = 0;
    uint32_t steps = 0;
    for (bool more = table.firstRecord(record); more && ++steps < 100000;
         more = table.nextRecord(record)) {
        EXPECT_LT(record, table.entryCount());
        live.insert(record);
        Row row;
        const bool read = readRow(table, record, values, &row);
        if (!columnsWhole) continue;  // records of other columns cannot be compared
        if (harm.records.count(record) != 0) {
            EXPECT_FALSE(read && harm.cut) << "record " << record << " was cut short";
            continue;
        }
        EXPECT_EQ(written.deleted.count(record), 0u) << "deleted record " << record << " is back";
        ASSERT_LT(record, written.rows.size()) << "a record nobody wrote";
        EXPECT_TRUE(read) << "untouched record " << record << " cannot be read";
        if (read) {
            EXPECT_EQ(row, written.rows[record]) << "record " << record;
        }
    }
    EXPECT_LT(steps, 100000u) << "a scan that does not end";
    if (!columnsWhole) return;
    for (uint32_t r = 0; r < written.rows.size(); ++r) {
        if (written.deleted.count(r) == 0 && harm.records.count(r) == 0) {
            EXPECT_EQ(live.count(r), 1u) << "untouched record " << r << " is lost to the scan";
        }
    }
    for (uint32_t i = 0; i < table.indexCount(); ++i) {
        TableIndex* index = table.indexAt(i);
        if (index == nullptr || index->columnName() == nullptr) continue;
        const auto keys = kLookups.find(index->columnName());
        for (const std::wstring& key :
             keys != kLookups.end() ? keys->second : std::vector<std::wstring>{L"0"}) {
            const std::set<uint32_t> found = lookUp(table, index, key);
            for (uint32_t r : found) EXPECT_EQ(live.count(r), 1u) << "lookup gave record " << r;
            const auto before = written.found.find({index->columnName(), key});
            if (before == written.found.end()) continue;
            for (uint32_t r : found) {
                EXPECT_TRUE(before->second.count(r) != 0 || harm.records.count(r) != 0)
                    << "lookup of " << fstest::narrow(key.c_str()) << " gave record " << r;
            }
            if (harm.indexes) continue;  // a damaged index may forget records, never invent
            for (uint32_t r : before->second) {
                if (harm.records.count(r) != 0) continue;
                EXPECT_EQ(found.count(r), 1u) << "lookup of " << fstest::narrow(key.c_str())
                                              << " lost untouched record " << r;
            }
        }
    }
}

// After writes on top of the damage (and a compaction), the table holds rows that were written,
// before or by the writes, and at most one other row for each record the damage hit.
void expectOnlyWrittenRowsAfterWrites(const wchar_t* dir, bool compact, const Written& written,
                                      const Harm& harm) {
    FS_Table table(L"t", dir, compact);
    if (!table.open()) return;
    if (!hasWrittenColumns(table)) return;
    FieldList values = cloneFields(table.columns());
    uint32_t unknown = 0;
    uint32_t record = 0;
    uint32_t steps = 0;
    for (bool more = table.firstRecord(record); more && ++steps < 100000;
         more = table.nextRecord(record)) {
        Row row;
        if (!readRow(table, record, values, &row)) continue;
        if (row == kNewRow) continue;
        bool known = false;
        for (uint32_t r = 0; r < written.rows.size(); ++r) {
            known = known || (written.deleted.count(r) == 0 && row == written.rows[r]);
        }
        if (!known) ++unknown;
    }
    // A record the damage hit may decode as something else once new bytes follow it (the rest
    // of a record cut short is then read from the record written after it).
    EXPECT_LE(unknown, static_cast<uint32_t>(harm.records.size())) << "rows nobody wrote";
}

class Damage : public TableTest {
  protected:
    // Table "t": ID, PATHNAME, SIZE; indexes on ID and PATHNAME; records with shared keys and
    // a hole.
    void build(bool compact) {
        FS_Table table(L"t", dir(), compact);
        declareIdPath(table);
        table.addField(L"SIZE", kFieldInt64);
        ASSERT_TRUE(table.create());
        ASSERT_TRUE(table.addIndex(L"t_ID", L"ID"));
        ASSERT_TRUE(table.addIndex(L"t_PATHNAME", L"PATHNAME"));
        FieldList values = cloneFields(table.columns());
        written_ = Written();
        for (uint32_t id = 0; id < 6; ++id) {
            values.at(0)->setInt32(id % 3);
            values.at(1)->setText(id % 2 ? L"same" : (L"p" + std::to_wstring(id)).c_str());
            values.at(2)->setInt64(1000000007ll * id);
            ASSERT_TRUE(table.appendRecord(values));
            written_.rows.push_back(Row{static_cast<int32_t>(id % 3),
                                        id % 2 ? L"same" : L"p" + std::to_wstring(id),
                                        1000000007ll * id});
        }
        table.close();
        // Where each body lies, before the delete clears its position entry.
        const Bytes positions = fileBytes("t.pxx");
        const uint32_t dataSize = static_cast<uint32_t>(fileBytes("t.dat").size());
        ASSERT_EQ(positions.size(), 4 * written_.rows.size());
        written_.bodies.clear();
        for (uint32_t r = 0; r < written_.rows.size(); ++r) {
            const uint32_t start = u32At(positions, 4 * r);
            const uint32_t end =
                r + 1 < written_.rows.size() ? u32At(positions, 4 * (r + 1)) : dataSize;
            written_.bodies.emplace_back(start, end);
        }
        written_.headerEnd = written_.bodies.front().first;
        ASSERT_TRUE(table.open());
        ASSERT_TRUE(table.deleteRecord(2));
        written_.deleted = {2};
        written_.found.clear();
        for (uint32_t i = 0; i < table.indexCount(); ++i) {
            TableIndex* index = table.indexAt(i);
            for (const std::wstring& key : kLookups.at(index->columnName())) {
                written_.found[{index->columnName(), key}] = lookUp(table, index, key);
            }
        }
        table.close();
        for (const char* file : {"t.dat", "t.pxx", "t_idx.dat", "t_ID.idx", "t_PATHNAME.idx"}) {
            originals_[file] = fileBytes(file);
        }
    }
    // Reads, checks, then writes on top of the damage and checks again.
    void exerciseDamaged(bool compact, bool withCompaction, const Harm& harm) {
        expectOnlyWrittenRecords(dir(), compact, written_, harm);
        exercise(dir(), compact, withCompaction);
        expectOnlyWrittenRowsAfterWrites(dir(), compact, written_, harm);
    }
    Written written_;
    void restore() {
        for (const auto& [file, bytes] : originals_) setFileBytes(file, bytes);
        for (const char* file :
             {"t_cpt.dat", "t_cpt.pxx", "t_cpt_idx.dat", "t_ID_cpt.idx", "t_PATHNAME_cpt.idx"}) {
            std::filesystem::remove(sandbox_.native(file));
        }
    }
    std::map<std::string, Bytes> originals_;
};

TEST_F(Damage, FilesCutAtEveryOffsetOpenOrFailCleanly) {
    for (bool compact : {true, false}) {
        build(compact);
        for (const char* file : {"t.dat", "t.pxx", "t_idx.dat"}) {
            const Bytes whole = originals_[file];
            for (size_t length = 0; length < whole.size(); ++length) {
                SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(length) +
                             (compact ? " bytes, compact" : " bytes"));
                restore();
                setFileBytes(file, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
                const uint32_t at = static_cast<uint32_t>(length);
                Harm harm;
                harm.cut = true;
                if (std::string(file) == "t.dat") {
                    harm.header = at < written_.headerEnd;
                    harm.records = recordsFrom(written_, at, UINT32_MAX);
                } else if (std::string(file) == "t.pxx") {
                    for (uint32_t r = at / 4; r < written_.rows.size(); ++r) harm.records.insert(r);
                } else {
                    harm.indexes = true;
                }
                exerciseDamaged(compact, length % 7 == 0, harm);
                if (HasFailure()) return;
            }
        }
        // Index files: inside the heads, at the end of the heads, inside the overflow slots.
        const Bytes index = originals_["t_PATHNAME.idx"];
        for (size_t length : {size_t{0}, size_t{3}, size_t{8}, size_t{4000}, size_t{524287},
                              size_t{524288}, size_t{524292}, index.size() - 1}) {
            restore();
            SCOPED_TRACE("t_PATHNAME.idx cut to " + std::to_string(length));
            setFileBytes("t_PATHNAME.idx",
                         Bytes(index.begin(), index.begin() + static_cast<long>(length)));
            Harm harm;
            harm.cut = true;
            harm.indexes = true;
            exerciseDamaged(compact, length == 524292, harm);
        }
    }
}

TEST_F(Damage, FlippedBytesOpenOrFailCleanly) {
    for (bool compact : {true, false}) {
        build(compact);
        for (const char* file : {"t.dat", "t.pxx", "t_idx.dat"}) {
            const Bytes whole = originals_[file];
            for (size_t at = 0; at < whole.size(); ++at) {
                for (uint8_t pattern : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
                    SCOPED_TRACE(std::string(file) + " flipped at " + std::to_string(at) +
                                 " with " + std::to_string(pattern) + (compact ? ", compact" : ""));
                    restore();
                    Bytes damaged = whole;
                    damaged[at] ^= pattern;
                    setFileBytes(file, damaged);
                    const uint32_t offset = static_cast<uint32_t>(at);
                    Harm harm;
                    if (std::string(file) == "t.dat") {
                        // The first eight bytes are the counters, not part of any record.
                        harm.header = offset >= 8 && offset < written_.headerEnd;
                        harm.records = recordsFrom(written_, offset, offset + 1);
                    } else if (std::string(file) == "t.pxx") {
                        harm.records = {offset / 4};
                    } else {
                        harm.indexes = true;
                    }
                    exerciseDamaged(compact, at % 16 == 0 && pattern == 0xFF, harm);
                    if (HasFailure()) return;
                }
            }
        }
    }
}

TEST_F(Damage, PositionEntriesAndCountsThatPointOutsideFail) {
    build(true);
    Bytes positions = originals_["t.pxx"];
    // Entry 0 beyond the data file, entry 1 at its very last byte.
    uint32_t dataSize = static_cast<uint32_t>(originals_["t.dat"].size());
    for (uint32_t i = 0; i < 4; ++i)
        positions[i] = static_cast<uint8_t>((dataSize + 100) >> (8 * i));
    for (uint32_t i = 0; i < 4; ++i)
        positions[4 + i] = static_cast<uint8_t>((dataSize - 1) >> (8 * i));
    setFileBytes("t.pxx", positions);
    FS_Table table(L"t", dir(), true);
    ASSERT_TRUE(table.open());
    FieldList values = cloneFields(table.columns());
    EXPECT_FALSE(table.readRecord(0, values));
    EXPECT_FALSE(table.readRecord(1, values));
    EXPECT_TRUE(table.readRecord(3, values));
    EXPECT_FALSE(table.readRecord(1000, values));
    table.close();

    // A text count that runs past the end of the file: the last record's PATHNAME.
    restore();
    Bytes data = originals_["t.dat"];
    uint32_t last = u32At(originals_["t.pxx"], 5 * 4);
    ASSERT_LT(last, data.size());
    data.resize(data.size() - 3);
    setFileBytes("t.dat", data);
    ASSERT_TRUE(table.open());
    EXPECT_FALSE(table.readRecord(5, values));
    EXPECT_TRUE(table.readRecord(4, values));
}

TEST_F(Damage, HeaderThatDoesNotFitIsRefused) {
    struct Case {
        const char* what;
        Bytes data;
        bool opens;
    } cases[] = {
        {"short header", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, false},
        {"descriptor cut", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 2, 0}, false},
        {"name past the end",
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 200, 0, 0, 0, 'I', 0},
         false},
        {"too many columns", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, false},
        {"unknown type",
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 'X', 0},
         true},
        {"no columns", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        setFileBytes("h.dat", c.data);
        setFileBytes("h.pxx", {12, 0, 0, 0});
        FS_Table table(L"h", dir(), true);
        EXPECT_EQ(table.open(), c.opens) << c.what;
        EXPECT_EQ(fieldCount(table.columns()), 0u) << c.what;
        FieldList values;
        EXPECT_FALSE(table.readRecord(0, values) && !c.opens) << c.what;
        table.close();
    }
}

TEST_F(Damage, BrokenChainsEndTheLookup) {
    build(true);
    const uint32_t bucket = keyBucket(L"SAME");
    Bytes index = originals_["t_PATHNAME.idx"];
    ASSERT_GE(index.size(), 524288u + 16u);  // "same" three times: two overflow slots
    auto setNext = [&](Bytes& bytes, uint32_t slot, uint32_t next) {
        for (uint32_t i = 0; i < 4; ++i)
            bytes[slot * 8 + 4 + i] = static_cast<uint8_t>(next >> (8 * i));
    };
    auto setRecord = [&](Bytes& bytes, uint32_t slot, uint32_t record) {
        for (uint32_t i = 0; i < 4; ++i)
            bytes[slot * 8 + i] = static_cast<uint8_t>(record >> (8 * i));
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"cycle", [&](Bytes& b) { setNext(b, 65536, 65537); }},
        {"self loop", [&](Bytes& b) { setNext(b, 65537, 65537); }},
        {"outside the file", [&](Bytes& b) { setNext(b, bucket, 0x7FFFFFF0); }},
        {"into the heads", [&](Bytes& b) { setNext(b, 65537, 5); }},
        {"record number outside", [&](Bytes& b) { setRecord(b, bucket, 0xFFFFFFF0); }},
    };
    for (const Case& c : cases) {
        restore();
        Bytes damaged = index;
        c.damage(damaged);
        setFileBytes("t_PATHNAME.idx", damaged);
        FS_Table table(L"t", dir(), true);
        ASSERT_TRUE(table.open());
        TableIndex* pathIndex = table.findIndexByColumn(L"PATHNAME");
        ASSERT_NE(pathIndex, nullptr);
        uint32_t record = 0, cursor = 0;
        int found = 0;
        for (bool more = table.findFirstByKey(pathIndex, L"SAME", record, cursor);
             more && found < 100; more = table.findNextByKey(pathIndex, record, cursor)) {
            ++found;
        }
        EXPECT_LE(found, 3) << c.what;
        table.close();
    }
}

#ifndef _WIN32

// Runs `body` in a child process whose files may not grow beyond `limit` bytes; the child's
// exit status (0 when every check held).
template <class Body>
int withFileSizeLimit(rlim_t limit, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Appends until an append fails, then checks that exactly the reported records are there,
// readable and found through the index, before and after reopening.
int appendUntilFull(const wchar_t* dir, const std::wstring& text, bool sameKey) {
    uint32_t appended = 0;
    std::vector<uint32_t> ids;
    {
        FS_Table table(L"full", dir, true);
        declareIdPath(table);
        if (!table.create()) return 1;
        if (!table.addIndex(L"full_PATHNAME", L"PATHNAME")) return 2;
        FieldList values = cloneFields(table.columns());
        for (uint32_t id = 0; id < 2000000; ++id) {
            values.at(0)->setInt32(id);
            values.at(1)->setText(sameKey ? text.c_str() : (text + std::to_wstring(id)).c_str());
            if (!table.appendRecord(values)) break;
            ++appended;
        }
        if (appended == 0 || appended == 2000000) return 3;
        uint32_t stored = 0;
        table.counters(&stored, nullptr);
        if (stored != appended) return 4;
        // Every live record is one that was reported written, with its values.
        uint32_t record = 0, live = 0;
        for (bool more = table.firstRecord(record); more; more = table.nextRecord(record)) {
            if (!table.readRecord(record, values)) return 5;
            if (static_cast<uint32_t>(values.at(0)->getInt32()) != record) return 6;
            ++live;
        }
        if (live != appended) return 7;
        table.close();
    }
    FS_Table table(L"full", dir, true);
    if (!table.open() || table.indexCount() != 1) return 8;
    FieldList values = cloneFields(table.columns());
    uint32_t last = appended - 1;
    if (!table.readRecord(last, values)) return 9;
    std::wstring key = sameKey ? text : text + std::to_wstring(last);
    for (wchar_t& ch : key) ch = towupper(ch);
    uint32_t record = 0, cursor = 0, found = 0;
    for (bool more = table.findFirstByKey(table.indexAt(0), key.c_str(), record, cursor); more;
         more = table.findNextByKey(table.indexAt(0), record, cursor)) {
        if (!table.readRecord(record, values)) return 10;
        ++found;
    }
    if (found != (sameKey ? appended : 1)) return 11;
    // The limit is per file, and a compacted file is smaller than the one it replaces.
    if (!table.deleteRecord(0)) return 12;
    table.close();
    if (!table.compact(0)) return 13;
    if (!table.open()) return 14;
    uint32_t stored = 0;
    table.counters(&stored, nullptr);
    if (stored != appended - 1 || table.entryCount() != appended - 1) return 15;
    return 0;
}

TEST_F(Damage, AppendsBeyondTheFileSizeLimitAreReported) {
    // Big records: the data file reaches the limit first.
    std::wstring big(600, L'b');
    EXPECT_EQ(withFileSizeLimit(900 * 1024, [&]() { return appendUntilFull(dir(), big, false); }),
              0);
    std::filesystem::remove_all(sandbox_.native("full.dat"));
    // Small records under one key: the index file's overflow slots reach it first.
    EXPECT_EQ(withFileSizeLimit(600 * 1024, [&]() { return appendUntilFull(dir(), L"k", true); }),
              0);
}

TEST_F(Damage, CreateBeyondTheFileSizeLimitFails) {
    int status = withFileSizeLimit(40 * 1024, [&]() {
        FS_Table table(L"small", dir(), true);
        declareIdPath(table);
        if (!table.create()) return 1;  // the header fits
        // The index file's 512 KiB of heads do not.
        if (table.addIndex(L"small_ID", L"ID")) return 2;
        if (table.indexCount() != 0) return 3;
        if (!appendIdPath(table, 1, L"x")) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

#endif  // _WIN32

TEST_F(Damage, CompactionThatCannotBuildItsFilesLeavesTheTableAlone) {
    for (const char* blocker : {"t_cpt.pxx", "t_PATHNAME_cpt.idx"}) {
        build(true);
        restore();
        // A folder where the temporary file would go.
        std::filesystem::create_directory(sandbox_.native(blocker));
        FS_Table table(L"t", dir(), true);
        EXPECT_FALSE(table.compact(0)) << blocker;
        EXPECT_FALSE(table.isOpen());
        for (const char* file : {"t.dat", "t.pxx", "t_idx.dat", "t_ID.idx", "t_PATHNAME.idx"}) {
            EXPECT_EQ(fileBytes(file), originals_[file]) << blocker << " " << file;
        }
        std::filesystem::remove(sandbox_.native(blocker));
        EXPECT_TRUE(table.compact(0));
        ASSERT_TRUE(table.open());
        EXPECT_EQ(table.entryCount(), 5u);
        EXPECT_EQ(table.indexCount(), 2u);
        table.close();
    }
}

}  // namespace
