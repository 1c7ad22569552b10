// Shared pieces of the table engine tests: a hermetic drive C: in a temporary folder, raw file
// access by native path, and small builders of column lists and records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive_sandbox.h"
#include "file_bytes.h"
#include "store/fields.h"
#include "store/mappedfile.h"
#include "store/table.h"

namespace tabletest {

using fstest::Bytes;
using fstest::readBytes;
using fstest::u32At;
using fstest::writeBytes;

// A column list from (name, type) pairs.
inline FieldList makeFields(std::initializer_list<std::pair<const wchar_t*, uint32_t>> columns) {
    FieldList list;
    for (const auto& [name, type] : columns) addField(list, name, type);
    return list;
}

// The files table of the cache: eight columns, indexes on FILENAME, SHORTFILENAME, PATHID.
inline void declareFilesColumns(FS_Table& table) {
    table.addField(L"FILENAME", kFieldText);
    table.addField(L"SHORTFILENAME", kFieldText);
    table.addField(L"ATTR", kFieldInt32);
    table.addField(L"SIZE", kFieldInt64);
    table.addField(L"PATHID", kFieldInt32);
    table.addField(L"MD5", kFieldText);
    table.addField(L"CRC32", kFieldInt32);
    table.addField(L"Q32", kFieldInt32);
}

class TableTest : public ::testing::Test {
  protected:
    std::string native(const std::string& relative) const {
        return sandbox_.native(relative).string();
    }
    Bytes fileBytes(const std::string& relative) const { return readBytes(native(relative)); }
    void setFileBytes(const std::string& relative, const Bytes& bytes) const {
        writeBytes(native(relative), bytes);
    }
    bool exists(const std::string& relative) const { return fstest::exists(native(relative)); }
    // The sandbox folder in the system's path form, with its final backslash: C:\ through the
    // drive table where paths are translated, the folder itself where they are not.
    const wchar_t* dir() const { return dir_.c_str(); }
    std::wstring path(const std::wstring& relative) const { return dir_ + relative; }
    // A new mapped file of the sandbox, created.
    std::unique_ptr<AbstractMmFile> created(const wchar_t* name) {
        std::unique_ptr<AbstractMmFile> f(createMmFile(path(name).c_str()));
        EXPECT_TRUE(f != nullptr && f->create());
        return f;
    }
    // The size of a file on disk (for a mapped file: its mapped room, not its contents).
    static uint32_t diskSize(AbstractFile& f) {
        uint32_t size = 0;
        EXPECT_TRUE(f.getSize(&size));
        return size;
    }

    DriveSandbox sandbox_;

  private:
#ifdef _WIN32
    std::wstring dir_ = sandbox_.root().wstring() + L"\\";
#else
    std::wstring dir_ = L"C:\\";
#endif
};

// A table with the columns ID (int32) and PATHNAME (text).
inline void declareIdPath(FS_Table& table) {
    table.addField(L"ID", kFieldInt32);
    table.addField(L"PATHNAME", kFieldText);
}

inline bool appendIdPath(FS_Table& table, uint32_t id, const wchar_t* path) {
    FieldList values = cloneFields(table.columns());
    findField(values, L"ID")->setInt32(id);
    findField(values, L"PATHNAME")->setText(path);
    return table.appendRecord(values);
}

// Table "t" in `dir` as the consistency tests build it: ID and PATHNAME, indexed on both; six
// records with shared keys (so that the chains have overflow slots), one of them deleted.
// Returns its files' names.
inline std::vector<const char*> buildCheckedTable(const wchar_t* dir, bool compact) {
    FS_Table table(L"t", dir, compact);
    declareIdPath(table);
    EXPECT_TRUE(table.create());
    EXPECT_TRUE(table.addIndex(L"t_ID", L"ID"));
    EXPECT_TRUE(table.addIndex(L"t_PATHNAME", L"PATHNAME"));
    for (uint32_t id = 0; id < 6; ++id) {
        EXPECT_TRUE(appendIdPath(table, id % 3, id % 2 ? L"same" : L"other"));
    }
    EXPECT_TRUE(table.deleteRecord(2));
    table.close();
    return {"t.dat", "t.pxx", "t_idx.dat", "t_ID.idx", "t_PATHNAME.idx"};
}

// The IDs of all live records in record-number order.
inline std::vector<uint32_t> liveIds(FS_Table& table) {
    std::vector<uint32_t> ids;
    FieldList values = cloneFields(table.columns());
    uint32_t record = 0;
    for (bool more = table.firstRecord(record); more; more = table.nextRecord(record)) {
        if (table.readRecord(record, values)) {
            ids.push_back(static_cast<uint32_t>(findField(values, L"ID")->getInt32()));
        }
    }
    return ids;
}

}  // namespace tabletest
