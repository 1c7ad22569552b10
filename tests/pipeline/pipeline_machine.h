// A hermetic machine for the query pipeline and result extraction: fixed drives C: and D:, a
// remote drive R: and a drive Z: that holds the cache directory (named for the test, because
// the access mutex is machine-wide and named after it) and the scanned-directories trace. A
// cache is opened as the provider opens it (lock, then create with FS_CACHE_OPEN_ALWAYS), and
// helpers read answers and traces as short texts that tables of cases can state. On Windows,
// which reads no drive table, only the cache directory and the trace folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QuilCfg.h"
#include "VelLogWrapper.h"
#include "ascii_text.h"
#include "cache/cachebase.h"
#include "cache_records.h"
#include "corebase.h"
#include "file_bytes.h"
#include "fs_fixtures.h"
#include "host_objects.h"
#include "store/table.h"
#include "trace_capture.h"

namespace pipeline {

using fstest::exists;
using fstest::narrow;
using fstest::readText;
using fstest::widen;

// The number a four-byte file holds (all ones when it holds anything else).
inline uint32_t readU32(const std::string& nativePath) {
    const fstest::Bytes bytes = fstest::readBytes(nativePath);
    return bytes.size() == 4 ? fstest::u32At(bytes, 0) : 0xFFFFFFFF;
}

// "C:\data\|a.txt|5" per delivered file, sorted (the record set's order is not the point).
inline std::vector<std::string> answer(const TestResultList& results) {
    std::vector<std::string> out;
    for (const TestResultList::File& f : results.files) {
        out.push_back(narrow(f.directory.c_str()) + "|" + narrow(f.name.c_str()) + "|" +
                      std::to_string(f.size));
    }
    std::sort(out.begin(), out.end());
    return out;
}
// The same in delivery order.
inline std::vector<std::string> delivered(const TestResultList& results) {
    std::vector<std::string> out;
    for (const TestResultList::File& f : results.files) {
        out.push_back(narrow(f.directory.c_str()) + "|" + narrow(f.name.c_str()));
    }
    return out;
}

// Lines of the pipeline ("FS_Cache2::executeQueryCacheOnlyEx - " stripped) and the IMPORTANT
// lines, in order, with their levels.
inline std::vector<TraceCapture::Line> pipelineLines(const TraceCapture& trace) {
    static const std::string kPrefix = "FS_Cache2::executeQueryCacheOnlyEx - ";
    std::vector<TraceCapture::Line> out;
    for (const TraceCapture::Line& l : trace.lines()) {
        if (l.second.compare(0, kPrefix.size(), kPrefix) == 0) {
            out.emplace_back(l.first, l.second.substr(kPrefix.size()));
        } else if (l.second.compare(0, 10, "IMPORTANT:") == 0) {
            out.emplace_back(l.first, l.second);
        }
    }
    return out;
}

// How many pipeline lines begin with the text (after the class and function prefix).
inline int countPipeline(const TraceCapture& trace, const std::string& start) {
    int n = 0;
    for (const TraceCapture::Line& l : pipelineLines(trace)) {
        if (l.second.compare(0, start.size(), start) == 0) ++n;
    }
    return n;
}

// The quoted texts of the lines that begin with `start` (which ends with the opening quote).
inline std::vector<std::string> quotedAfter(const TraceCapture& trace, const std::string& start) {
    std::vector<std::string> out;
    for (const TraceCapture::Line& l : trace.startingWith(start)) {
        out.push_back(
            l.second.substr(start.size(), l.second.find('\'', start.size()) - start.size()));
    }
    return out;
}

// The scan roots that were rebuilt and those that were served from the cache, in order.
inline std::vector<std::string> rebuiltRoots(const TraceCapture& trace) {
    return quotedAfter(trace, "IMPORTANT: File system access on '");
}
inline std::vector<std::string> cachedRoots(const TraceCapture& trace) {
    return quotedAfter(
        trace, "IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - retrieving data from cache for '");
}

// Whether one of the logger's recent MIN/MAX lines begins with the text.
inline bool recentlyTracedStart(const std::string& start) {
    for (const std::string& line : getVelLogFs()->recentLines()) {
        if (line.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

using fstest::DirectoryRecord;
using fstest::FileRecord;
using fstest::insertDirectory;
using fstest::insertFile;

#if defined(_WIN32)
// Windows reads no drive table: there the cache directory and the trace folder are folders in a
// fresh temporary folder, named by their own paths, and the tests that need trees on the drives
// are POSIX-only.
class PipelineMachineBase {
  public:
    // The native form of a path (UTF-8 on Windows).
    std::string native(const std::wstring& path) const {
        std::string out;
        return os::toNativePath(path.c_str(), &out) ? out : std::string();
    }
    std::wstring folder(const wchar_t* name) const {
        std::wstring path;
        os::fromNativePath(dir_.path().c_str(), &path);
        return path + L"\\" + name;
    }

    fstest::TempDir dir_;
};
#else
class PipelineMachineBase : public fstest::DriveMachine {
  public:
    PipelineMachineBase()
        : fstest::DriveMachine({{L'C'}, {L'D'}, {L'R', "remote", "SMB"}, {L'Z'}}) {}
};
#endif

class PipelineMachine : public ::testing::Test, public PipelineMachineBase {
  public:
#if defined(_WIN32)
    PipelineMachine() : cacheDir_(folder(L"cache")), logsDir_(folder(L"logs")) {
#else
    PipelineMachine() : cacheDir_(fstest::uniqueCacheFolder(L'Z')), logsDir_(L"Z:\\logs") {
#endif
        fstest::makeDirs(native(cacheDir_));
        fstest::makeDirs(native(logsDir_));
        options_.cacheAllDriveGroups = 1;
    }

    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        QuilCfg::setKey("common_trace_path", narrow(logsDir_.c_str()).c_str());
        CpuThreshold::Initialize(nullptr);
    }
    void TearDown() override {
        QuilCfg::setKey("common_trace_path", nullptr);
        CpuThreshold::Initialize(nullptr);
        std::setlocale(LC_ALL, "C");
    }

    std::string cacheFile(const std::string& name) const {
        return native(cacheDir_) + "/" + name;
    }
    std::string scanTraceText() const {
        return readText(native(logsDir_) + "/traceQUIL_scanned_dirs.log");
    }
    // A cache object as the provider makes it, locked and created as its first query does.
    std::unique_ptr<FS_Cache2> openCache(const wchar_t* providerName = L"provider_remote_cache2") {
        auto cache = std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true,
                                                 true, &options_, providerName);
        EXPECT_EQ(cache->lock(10000), kCacheSuccess);
        EXPECT_EQ(cache->create(10000, FS_CACHE_OPEN_ALWAYS), kCacheSuccess);
        return cache;
    }
    // As the provider lets it go.
    static void closeCache(std::unique_ptr<FS_Cache2>& cache) {
        cache->close();
        cache->compact();
        cache->unlock();
        cache.reset();
    }

    // A query of the given included paths (recursive unless they end in "|flat").
    static TestQuery queryOf(std::initializer_list<std::wstring> included,
                             std::initializer_list<std::wstring> excluded = {}) {
        TestQuery query;
        for (const std::wstring& p : included) query.includedPaths.emplace_back(p.c_str(), true);
        for (const std::wstring& p : excluded) query.excludedPaths.emplace_back(p.c_str(), true);
        return query;
    }

    // Moves the CREATIONTIME of a cached directory `seconds` into the past.
    static void ageDirectory(FS_Cache2& cache, const wchar_t* path, uint32_t seconds) {
        RecordSet* rs = cache.directoriesRecordSet();
        ASSERT_TRUE(cache.findPath(rs, cache.parentStepsRecordSet(), path, false)) << narrow(path);
        const uint32_t time = static_cast<uint32_t>(getInt32(rs, L"CREATIONTIME"));
        setInt32(rs, L"CREATIONTIME", time - seconds);
        ASSERT_TRUE(updateCurrent(rs));
    }
    // Gives a recorded directory the creation time `time` (seconds since 1970, low 32 bits).
    static void stampDirectory(FS_Cache2& cache, const wchar_t* path, uint32_t time) {
        RecordSet* rs = cache.directoriesRecordSet();
        ASSERT_TRUE(cache.findPath(rs, cache.parentStepsRecordSet(), path, false)) << narrow(path);
        setInt32(rs, L"CREATIONTIME", time);
        ASSERT_TRUE(updateCurrent(rs));
    }

    std::wstring cacheDir_;
    std::wstring logsDir_;  // where the scanned-directories trace goes
    FsProviderOptions options_;
};

}  // namespace pipeline
