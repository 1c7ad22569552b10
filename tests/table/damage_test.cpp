// Tables opened from damaged files and writes that cannot grow a file. Cut files, flipped bytes
// and broken index chains must make operations fail cleanly, never read or write outside a file
// (the sanitizer build checks that); a write beyond the file-size limit must be reported and
// must not leave a record that points at nothing.
#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
        for (uint32_t id = 0; id < 6; ++id) {
            values.at(0)->setInt32(id % 3);
            values.at(1)->setText(id % 2 ? L"same" : (L"p" + std::to_wstring(id)).c_str());
            values.at(2)->setInt64(1000000007ll * id);
            ASSERT_TRUE(table.appendRecord(values));
        }
        ASSERT_TRUE(table.deleteRecord(2));
        table.close();
        for (const char* file : {"t.dat", "t.pxx", "t_idx.dat", "t_ID.idx", "t_PATHNAME.idx"}) {
            originals_[file] = fileBytes(file);
        }
    }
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
                restore();
                setFileBytes(file, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
                exercise(dir(), compact, length % 7 == 0);
            }
        }
        // Index files: inside the heads, at the end of the heads, inside the overflow slots.
        const Bytes index = originals_["t_PATHNAME.idx"];
        for (size_t length : {size_t{0}, size_t{3}, size_t{8}, size_t{4000}, size_t{524287},
                              size_t{524288}, size_t{524292}, index.size() - 1}) {
            restore();
            setFileBytes("t_PATHNAME.idx",
                         Bytes(index.begin(), index.begin() + static_cast<long>(length)));
            exercise(dir(), compact, length == 524292);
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
                    restore();
                    Bytes damaged = whole;
                    damaged[at] ^= pattern;
                    setFileBytes(file, damaged);
                    exercise(dir(), compact, at % 16 == 0 && pattern == 0xFF);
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
