// Shared pieces of the cache build tests: a hermetic machine (C: holds the trees, D: the cache),
// a freshly created cache, a query with a file-name filter, and readers that turn the two
// tables back into records and full paths.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QuilCfg.h"
#include "cache/cachebase.h"
#include "fs_fixtures.h"
#include "host_objects.h"
#include "store/fields.h"
#include "store/table.h"
#include "trace_capture.h"

namespace buildtest {

// A query whose file-name filter refuses the listed names and remembers what it was asked.
class FilterQuery : public TestQuery {
  public:
    std::set<std::wstring> refused;
    std::vector<std::wstring> asked;
    bool acceptFileName(const wchar_t* name) override {
        asked.emplace_back(name);
        return refused.count(name) == 0;
    }
};

// A cache object that behaves as FS_Cache2 does (its class name and its file-name test) and lets
// the test reach the scanned-directories stream, which the query pipeline opens otherwise.
class TracingCache final : public FS_CacheBase {
  public:
    TracingCache(const wchar_t* directoriesTableName, const wchar_t* filesTableName,
                 const wchar_t* cachePath, FsProviderOptions* options)
        : FS_CacheBase(directoriesTableName, filesTableName, cachePath, true, true, options,
                       L"provider_remote_cache2") {
        setClassName("FS_Cache2");
    }
    bool acceptFile(FsQuery* query, const wchar_t* fileName) override {
        return query->acceptFileName(fileName);
    }
    FILE** scanTraceSlot() { return builder().scanTraceSlot(); }
};

struct DirRecord {
    int32_t id = 0;
    std::wstring name;
    std::wstring shortName;
    int32_t parentId = 0;
    uint32_t creationTime = 0;
};

struct FileRecord {
    std::wstring name;
    std::wstring shortName;
    uint32_t attr = 0;
    int64_t size = 0;
    int32_t pathId = 0;
    std::wstring md5;
    uint32_t crc32 = 0;
    uint32_t q32 = 0;
};

inline std::wstring textOf(const FieldList& values, uint32_t position) {
    const wchar_t* text = values.at(position)->getText();
    return text != nullptr ? text : L"";
}

// Every live record of the directories table, in record order.
inline std::vector<DirRecord> readDirectories(FS_Table* table) {
    std::vector<DirRecord> out;
    FieldList values = cloneFields(table->columns());
    uint32_t n = 0;
    for (bool more = table->firstRecord(n); more; more = table->nextRecord(n)) {
        if (!table->readRecord(n, values)) continue;
        DirRecord r;
        r.id = values.at(0)->getInt32();
        r.name = textOf(values, 1);
        r.shortName = textOf(values, 2);
        r.parentId = values.at(3)->getInt32();
        r.creationTime = static_cast<uint32_t>(values.at(4)->getInt32());
        out.push_back(r);
    }
    return out;
}

inline std::vector<FileRecord> readFiles(FS_Table* table) {
    std::vector<FileRecord> out;
    FieldList values = cloneFields(table->columns());
    uint32_t n = 0;
    for (bool more = table->firstRecord(n); more; more = table->nextRecord(n)) {
        if (!table->readRecord(n, values)) continue;
        FileRecord r;
        r.name = textOf(values, 0);
        r.shortName = textOf(values, 1);
        r.attr = static_cast<uint32_t>(values.at(2)->getInt32());
        r.size = values.at(3)->getInt64();
        r.pathId = values.at(4)->getInt32();
        r.md5 = textOf(values, 5);
        r.crc32 = static_cast<uint32_t>(values.at(6)->getInt32());
        r.q32 = static_cast<uint32_t>(values.at(7)->getInt32());
        out.push_back(r);
    }
    return out;
}

// Every regular file below `folder` by its relative path, with its bytes: the cache files of a
// build, to compare two builds byte for byte.
inline std::map<std::string, std::string> filesOf(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[std::filesystem::relative(entry.path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// The full path of every directory record, built from its parent chain (empty when the chain is
// broken or loops).
inline std::map<int32_t, std::wstring> directoryPaths(const std::vector<DirRecord>& dirs) {
    std::map<int32_t, const DirRecord*> byId;
    for (const DirRecord& d : dirs) byId[d.id] = &d;
    std::map<int32_t, std::wstring> out;
    for (const DirRecord& d : dirs) {
        std::wstring path = d.name;
        const DirRecord* at = &d;
        size_t steps = 0;
        while (at->parentId != 0 && steps++ <= dirs.size()) {
            auto parent = byId.find(at->parentId);
            if (parent == byId.end()) {
                path.clear();
                break;
            }
            at = parent->second;
            const std::wstring& name = at->name;
            path = (!name.empty() && name.back() == L'\\' ? name : name + L"\\") + path;
        }
        out[d.id] = steps > dirs.size() ? std::wstring() : path;
    }
    return out;
}

class BuildTest : public ::testing::Test, public fstest::DriveMachine {
  protected:
    void SetUp() override {
        QuilCfg::clear();
        openCache(0);
    }
    void TearDown() override {
        closeCache();
        QuilCfg::clear();
    }

    // A new cache in a folder of its own on D:, with the options' checksum flags: the provider's
    // FS_Cache2, or with `tracing` the stand-in whose scanned-directories stream the test opens.
    void openCache(uint32_t checksumFlags, bool tracing = false) {
        closeCache();
        options.checksumFlags = checksumFlags;
        const std::wstring cacheDir = L"D:\\cache" + std::to_wstring(++cacheNumber);
        fstest::makeDirs(native(cacheDir));
        if (tracing) {
            tracingCache =
                std::make_unique<TracingCache>(L"fsc_dir", L"fsc_fil", cacheDir.c_str(), &options);
            cache = tracingCache.get();
        } else {
            providerCache =
                std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", cacheDir.c_str(), true, true,
                                            &options, L"provider_remote_cache2");
            cache = providerCache.get();
        }
        ASSERT_EQ(cache->create(0, FS_CACHE_CREATE), kCacheSuccess);
        counter = cache->directoriesIndex();
    }
    void closeCache() {
        if (cache == nullptr) return;
        cache->close();
        providerCache.reset();
        tracingCache.reset();
        cache = nullptr;
    }

    int32_t build(const std::wstring& path, bool recursive = true,
                  const PathEntryList& exclusions = {}, int32_t budget = 600000,
                  bool caseSensitive = false) {
        ResolvedPath root(PathEntry(path.c_str(), recursive), DriveEntry(L"C:", L"NTFS", 2));
        return cache->builder().build(&query, root, cache->directoriesRecordSet(), counter,
                                      cache->filesRecordSet(), cache->parentStepsRecordSet(),
                                      exclusions, caseSensitive, budget);
    }

    std::vector<DirRecord> directories() const {
        return readDirectories(cache->directoriesTable());
    }
    std::vector<FileRecord> files() const { return readFiles(cache->filesTable()); }

    // Directory records by full path.
    std::map<std::wstring, DirRecord> directoriesByPath() const {
        std::vector<DirRecord> dirs = directories();
        std::map<int32_t, std::wstring> paths = directoryPaths(dirs);
        std::map<std::wstring, DirRecord> out;
        for (const DirRecord& d : dirs) out[paths[d.id]] = d;
        return out;
    }
    // File records by full path (directory path, backslash, name).
    std::map<std::wstring, FileRecord> filesByPath() const {
        std::map<int32_t, std::wstring> paths = directoryPaths(directories());
        std::map<std::wstring, FileRecord> out;
        for (const FileRecord& f : files()) {
            auto dir = paths.find(f.pathId);
            std::wstring prefix = dir == paths.end() ? L"?" : dir->second;
            if (prefix.empty() || prefix.back() != L'\\') prefix += L'\\';
            out[prefix + f.name] = f;
        }
        return out;
    }
    std::set<std::wstring> directoryPathSet() const {
        std::set<std::wstring> out;
        for (const auto& [path, record] : directoriesByPath()) out.insert(path);
        return out;
    }
    std::set<std::wstring> filePathSet() const {
        std::set<std::wstring> out;
        for (const auto& [path, record] : filesByPath()) out.insert(path);
        return out;
    }

    // What a build left: its status and trace, the records, and every file of its cache.
    struct BuiltCache {
        int32_t status = 0;
        std::vector<DirRecord> directories;
        std::vector<FileRecord> files;
        std::map<std::string, std::string> cacheFiles;
        std::vector<std::string> trace;
    };
    // Builds `path` with the exclusions into the open cache, lets `beforeClose` read the
    // builder's figures, then closes the cache and reads its files.
    template <typename BeforeClose>
    BuiltCache buildAndClose(const std::wstring& path, const PathEntryList& exclusions,
                             int32_t budget, BeforeClose beforeClose) {
        BuiltCache out;
        {
            TraceCapture trace;
            out.status = build(path, true, exclusions, budget);
            for (const TraceCapture::Line& line : trace.lines()) out.trace.push_back(line.second);
        }
        beforeClose();
        out.directories = directories();
        out.files = files();
        const std::string folder = native(L"D:\\cache" + std::to_wstring(cacheNumber));
        closeCache();
        out.cacheFiles = filesOf(folder);
        return out;
    }

    FsProviderOptions options;
    std::unique_ptr<FS_Cache2> providerCache;
    std::unique_ptr<TracingCache> tracingCache;
    FS_CacheBase* cache = nullptr;  // the one of the two in use
    FilterQuery query;
    uint32_t counter = 0;
    int cacheNumber = 0;
};

using fstest::runInChild;

}  // namespace buildtest
