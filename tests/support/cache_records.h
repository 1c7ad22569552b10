// Records written straight into the two cache tables, for tests that set up a cache's contents
// without a build: a directory (ID, PATHNAME, SHORTPATHNAME, PARENTID, CREATIONTIME) and a file
// (FILENAME, SHORTFILENAME, ATTR, SIZE, PATHID, MD5, CRC32, Q32).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ascii_text.h"
#include "store/table.h"

namespace fstest {

struct DirectoryRecord {
    int32_t id;
    std::wstring name;
    int32_t parentId;
    int32_t creationTime = 0;
    std::wstring shortName = L"";
};

struct FileRecord {
    std::wstring name;
    int32_t pathId;
    int64_t size = 0;
    std::wstring md5 = L"0";
    uint32_t crc32 = 0;
    uint32_t q32 = 0;
    uint32_t attributes = 0x21B6;
};

inline void insertDirectory(RecordSet* rs, const DirectoryRecord& d) {
    setInt32(rs, L"ID", static_cast<uint32_t>(d.id));
    setText(rs, L"PATHNAME", d.name.c_str());
    setText(rs, L"SHORTPATHNAME", d.shortName.c_str());
    setInt32(rs, L"PARENTID", static_cast<uint32_t>(d.parentId));
    setInt32(rs, L"CREATIONTIME", static_cast<uint32_t>(d.creationTime));
    ASSERT_TRUE(insertRecord(rs)) << narrow(d.name.c_str());
}

inline void insertFile(RecordSet* rs, const FileRecord& f) {
    setText(rs, L"FILENAME", f.name.c_str());
    setText(rs, L"SHORTFILENAME", L"");
    setInt32(rs, L"ATTR", f.attributes);
    setInt64(rs, L"SIZE", f.size);
    setInt32(rs, L"PATHID", static_cast<uint32_t>(f.pathId));
    setText(rs, L"MD5", f.md5.c_str());
    setInt32(rs, L"CRC32", f.crc32);
    setInt32(rs, L"Q32", f.q32);
    ASSERT_TRUE(insertRecord(rs)) << narrow(f.name.c_str());
}

}  // namespace fstest
