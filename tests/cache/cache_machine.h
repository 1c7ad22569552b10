// A hermetic machine for the cache engine tests: drives C: and D: in a fresh temporary folder,
// a cache directory on D: with a name of its own (uniqueCacheFolder), helpers that
// read and write the files in it, and helpers that fill and list the two tables. On Windows,
// which reads no drive table, only the cache directory (see RealFolderMachine).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VelLogWrapper.h"
#include "ascii_text.h"
#include "cache/cachebase.h"
#include "cache_records.h"
#include "file_bytes.h"
#include "fs_fixtures.h"
#include "store/table.h"

using fstest::Bytes;
using fstest::exists;
using fstest::narrow;
using fstest::readBytes;
using fstest::u32le;
using fstest::widen;
using fstest::writeBytes;

// Whether one of the logger's recent MIN/MAX lines is exactly the text.
inline bool recentlyTraced(const std::string& text) {
    for (const std::string& line : getVelLogFs()->recentLines()) {
        std::string bare = line;
        while (!bare.empty() && bare.back() == '\n') bare.pop_back();
        if (bare == text) return true;
    }
    return false;
}

#if defined(_WIN32)
// Windows reads no drive table: there the cache directory is a folder in a fresh temporary
// folder, named by its own path. (The paths in the records of these tests are data only.)
class RealFolderMachine {
  public:
    // The native form of a path (UTF-8 on Windows).
    std::string native(const std::wstring& path) const {
        std::string out;
        return os::toNativePath(path.c_str(), &out) ? out : std::string();
    }
    std::wstring cacheFolder() const {
        std::wstring folder;
        os::fromNativePath(dir_.path().c_str(), &folder);
        return folder + L"\\cache";
    }

    fstest::TempDir dir_;
};
using CacheMachineBase = RealFolderMachine;
#else
using CacheMachineBase = fstest::DriveMachine;
#endif

class CacheMachine : public ::testing::Test, public CacheMachineBase {
  public:
#if defined(_WIN32)
    CacheMachine() : cacheDir_(cacheFolder()) {
        fstest::makeDirs(native(cacheDir_));
    }
#else
    CacheMachine() : cacheDir_(fstest::uniqueCacheFolder(L'D')) {
        fstest::makeDirs(native(cacheDir_));
    }
#endif

    // The native path of a file in the cache directory.
    std::string cacheFile(const std::string& name) const {
        return native(cacheDir_) + "/" + name;
    }

    std::unique_ptr<FS_Cache2> makeCache(const wchar_t* providerName = L"provider_remote_cache2",
                                         FsProviderOptions* options = nullptr) const {
        return std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true, true,
                                           options != nullptr ? options : &options_, providerName);
    }
    // A cache built empty and opened.
    std::unique_ptr<FS_Cache2> createdCache() const {
        auto cache = makeCache();
        EXPECT_EQ(cache->create(0, FS_CACHE_CREATE), kCacheSuccess);
        return cache;
    }

    std::wstring cacheDir_;
    mutable FsProviderOptions options_;
};

// ---- records ----

using fstest::DirectoryRecord;
using fstest::FileRecord;
using fstest::insertDirectory;
using fstest::insertFile;

// Every live record of a table as "column=value" texts of the named columns, in record order.
inline std::vector<std::string> listRecords(FS_Table* table,
                                            const std::vector<std::wstring>& columns) {
    std::vector<std::string> out;
    RecordSet* rs = nullptr;
    table->openRecordSet(rs);
    setCriteria(rs, nullptr, false);
    for (bool more = moveFirst(rs); more; more = moveNext(rs)) {
        std::string line;
        for (const std::wstring& column : columns) {
            if (!line.empty()) line += " ";
            const Field* field = findField(rs->buffer(), column.c_str());
            if (field != nullptr && field->type() == kFieldText) {
                line += narrow(getText(rs, column.c_str()));
            } else {
                line += std::to_string(getInt64(rs, column.c_str()));
            }
        }
        out.push_back(line);
    }
    table->closeRecordSet(rs);
    return out;
}
