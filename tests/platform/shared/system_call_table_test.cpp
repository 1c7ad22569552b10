// The system-call table of both backends: entries replaced and put back, the layer's calls going
// through them, and the faults the tests of the other areas inject with it (a full disk, an
// enumeration that cannot start or breaks off, a clock that does not wait).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drive_sandbox.h"
#include "file_bytes.h"
#include "fs_fixtures.h"
#include "os.h"
#include "os_faults.h"

namespace {

#if defined(_WIN32)
const std::vector<std::string> kEntries = {
    "FindFirstFileW",     "FindNextFileW", "FindClose",       "SetFilePointerEx", "SetEndOfFile",
    "GetTickCount",       "Sleep",         "CreateFileW",     "CloseHandle",      "GetFileSizeEx",
    "CreateFileMappingW", "MapViewOfFile", "UnmapViewOfFile", "DeleteFileW",      "VirtualUnlock"};
#else
const std::vector<std::string> kEntries = {
    "open",      "openat", "close", "getdents64", "posix_fallocate", "ftruncate", "clock_gettime",
    "nanosleep", "fstat",  "mmap",  "munmap",     "unlink",          "pwritev",   "madvise"};
#endif

void markerA() {}
void markerB() {}

TEST(SystemCallTable, NamesTheBackendsEntries) {
    EXPECT_EQ(os::systemCallNames(), kEntries);
    for (const std::string& name : kEntries) {
        SCOPED_TRACE(name);
        EXPECT_NE(os::defaultSystemCall(name.c_str()), nullptr);
        EXPECT_EQ(os::systemCall(name.c_str()), os::defaultSystemCall(name.c_str()));
    }
}

TEST(SystemCallTable, UnknownNamesChangeNothing) {
    for (const char* name : {"", "no_such_call", "OPEN", "findfirstfilew", "sleep "}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(os::setSystemCall(name, &markerA));
        EXPECT_EQ(os::systemCall(name), nullptr);
        EXPECT_EQ(os::defaultSystemCall(name), nullptr);
    }
    EXPECT_FALSE(os::setSystemCall(nullptr, &markerA));
    for (const std::string& name : kEntries) {
        EXPECT_EQ(os::systemCall(name.c_str()), os::defaultSystemCall(name.c_str())) << name;
    }
}

TEST(SystemCallTable, AReplacedEntryIsRestored) {
    for (const std::string& entry : kEntries) {
        SCOPED_TRACE(entry);
        const char* name = entry.c_str();
        const os::SystemCall system = os::defaultSystemCall(name);

        // By name: null and the system's own function both put the system back.
        ASSERT_TRUE(os::setSystemCall(name, &markerA));
        EXPECT_EQ(os::systemCall(name), &markerA);
        EXPECT_EQ(os::defaultSystemCall(name), system) << "the default moved with the entry";
        EXPECT_TRUE(os::setSystemCall(name, nullptr));
        EXPECT_EQ(os::systemCall(name), system);
        ASSERT_TRUE(os::setSystemCall(name, &markerA));
        EXPECT_TRUE(os::setSystemCall(name, system));
        EXPECT_EQ(os::systemCall(name), system);

        // By scope, nested: each override gives back what it found.
        {
            fstest::SystemCallOverride outer(name, &markerA);
            ASSERT_TRUE(outer.installed());
            EXPECT_EQ(outer.previous<void (*)()>(), system);
            {
                fstest::SystemCallOverride inner(name, &markerB);
                EXPECT_EQ(os::systemCall(name), &markerB);
                EXPECT_EQ(inner.previous<void (*)()>(), &markerA);
            }
            EXPECT_EQ(os::systemCall(name), &markerA);
        }
        EXPECT_EQ(os::systemCall(name), system);
        // Other entries were never touched.
        for (const std::string& other : kEntries) {
            EXPECT_EQ(os::systemCall(other.c_str()), os::defaultSystemCall(other.c_str())) << other;
        }
    }
}

// The calls a mapped file costs, counted per entry: the open, its size, the mapping and the
// close each once, and a length set only when asked for.
#if defined(_WIN32)
const char* const kOpenEntry = "CreateFileW";
const char* const kSizeEntry = "GetFileSizeEx";
const char* const kMapEntry = "MapViewOfFile";
const char* const kUnmapEntry = "UnmapViewOfFile";
const char* const kLengthEntry = "SetEndOfFile";
#else
const char* const kOpenEntry = "open";
const char* const kSizeEntry = "fstat";
const char* const kMapEntry = "mmap";
const char* const kUnmapEntry = "munmap";
const char* const kLengthEntry = "ftruncate";
#endif

// A file opened, asked for its size, mapped, unmapped and closed. On POSIX the open checks the
// file's kind and the mapping the size it covers; the view is kept with the file and ends with
// its close.
#if defined(_WIN32)
const std::map<std::string, uint64_t> kMappedFileCalls = {{"CreateFileW", 1},
                                                          {"GetFileSizeEx", 1},
                                                          {"MapViewOfFile", 1},
                                                          {"UnmapViewOfFile", 1},
                                                          {"SetEndOfFile", 0}};
#else
const std::map<std::string, uint64_t> kMappedFileCalls = {
    {"open", 1}, {"fstat", 3}, {"mmap", 1}, {"munmap", 1}, {"ftruncate", 0}};
#endif

std::map<std::string, uint64_t> fileCallCounts() {
    std::map<std::string, uint64_t> counts;
    for (const char* name : {kOpenEntry, kSizeEntry, kMapEntry, kUnmapEntry, kLengthEntry}) {
        counts[name] = os::systemCallCount(name);
    }
    return counts;
}

class SystemCallCounts : public ::testing::Test {
  protected:
    std::wstring file() const { return sandbox_.path(L"counted.dat"); }
    DriveSandbox sandbox_;
};

TEST_F(SystemCallCounts, EachCallThroughAnEntryIsCountedReplacedOrNot) {
    fstest::writeBytes(sandbox_.native("counted.dat").string(), {'a', 'b', 'c', 'd'});
    EXPECT_EQ(os::systemCallCount("no such entry"), 0u);
    EXPECT_EQ(os::systemCallCount(nullptr), 0u);
    // With the system's own function in the entry and with a replacement that only passes the
    // call on: the same counts either way.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "system");
        std::unique_ptr<fstest::SystemCallOverride> sizes;
        if (replaced) {
            sizes = std::make_unique<fstest::SystemCallOverride>(
                kSizeEntry, reinterpret_cast<void (*)()>(os::defaultSystemCall(kSizeEntry)));
            ASSERT_TRUE(sizes->installed());
        }
        os::resetSystemCallCounts();
        for (const std::string& name : kEntries) {
            EXPECT_EQ(os::systemCallCount(name.c_str()), 0u) << name;
        }
        os::NativeFile* f = os::fileOpen(file().c_str(), false);
        ASSERT_NE(f, nullptr) << os::lastError();
        uint64_t size = 0;
        EXPECT_TRUE(os::fileGetSize(f, &size));
        EXPECT_EQ(size, 4u);
        void* view = nullptr;
        os::FileMapping* mapping = os::fileMap(f, &view);
        ASSERT_NE(mapping, nullptr) << os::lastError();
        EXPECT_TRUE(os::fileUnmap(mapping));
        EXPECT_TRUE(os::fileClose(f));
        EXPECT_EQ(fileCallCounts(), kMappedFileCalls);

        // Setting the length shorter is one call of its entry (and nothing else of the file's).
        f = os::fileOpen(file().c_str(), false);
        ASSERT_NE(f, nullptr);
        os::resetSystemCallCounts();
        EXPECT_TRUE(os::fileSetEnd(f, 2));
        EXPECT_EQ(os::systemCallCount(kLengthEntry), 1u);
        EXPECT_EQ(os::systemCallCount(kOpenEntry), 0u);
        EXPECT_TRUE(os::fileClose(f));
        fstest::writeBytes(sandbox_.native("counted.dat").string(), {'a', 'b', 'c', 'd'});
    }
    os::resetSystemCallCounts();
    EXPECT_EQ(os::systemCallCount(kOpenEntry), 0u);
}

// The clock and sleeping go through the table while it is replaced, and only then.
TEST(SystemCallTable, SleepingAdvancesAFakeClockUntilItIsGone) {
    const uint32_t before = os::tickCount();
    {
        fstest::FakeClock clock;
        os::sleepMs(2000);
        os::sleepMs(1500);
        EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{2000, 1500}));
        const uint32_t faked = os::tickCount() - before;
        EXPECT_GE(faked, 3500u);
        EXPECT_LT(faked, 3500u + 60000u);
    }
    // Back to the system's clock: far less than the 3.5 s the fake clock had advanced by.
    EXPECT_LT(os::tickCount() - before, 3000u);
    os::sleepMs(20);
    EXPECT_GE(os::tickCount() - before, 10u);
}

class SystemCallFaults : public ::testing::Test {
  protected:
    std::wstring file() const { return sandbox_.path(L"grown.dat"); }
    std::string nativeFile() const { return sandbox_.native("grown.dat").string(); }
    uint64_t sizeOf(os::NativeFile* f) const {
        uint64_t size = ~0ull;
        EXPECT_TRUE(os::fileGetSize(f, &size));
        return size;
    }

    DriveSandbox sandbox_;
};

TEST_F(SystemCallFaults, AFileThatCannotGrowOnAFullDiskKeepsItsSizeAndBytes) {
    const fstest::Bytes original = {'h', 'e', 'l', 'l', 'o'};
    fstest::writeBytes(nativeFile(), original);
    os::NativeFile* f = os::fileOpen(file().c_str(), false);
    ASSERT_NE(f, nullptr) << os::lastError();
    {
        fstest::DiskFull disk;
        ASSERT_TRUE(disk.installed());
        for (const uint64_t size : {uint64_t{6}, uint64_t{4096}, uint64_t{1} << 20}) {
            SCOPED_TRACE(size);
            os::setLastError(os::kErrorSuccess);
            EXPECT_FALSE(os::fileSetEnd(f, size));
            EXPECT_EQ(os::lastError(), os::kErrorDiskFull);
            EXPECT_EQ(sizeOf(f), 5u);
        }
        // What needs no room still works.
        EXPECT_TRUE(os::fileSetEnd(f, 5)) << os::lastError();
        EXPECT_TRUE(os::fileSetEnd(f, 3)) << os::lastError();
        EXPECT_EQ(sizeOf(f), 3u);
    }
    EXPECT_TRUE(os::fileSetEnd(f, 4096)) << os::lastError();
    EXPECT_EQ(sizeOf(f), 4096u);
    EXPECT_TRUE(os::fileClose(f));
    const fstest::Bytes bytes = fstest::readBytes(nativeFile());
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(fstest::Bytes(bytes.begin(), bytes.begin() + 3), fstest::Bytes({'h', 'e', 'l'}));
}

// The entries of a folder read through findFirstFile and findNextFile, reading on after a
// failure of findNextFile other than the end.
struct Reading {
    bool started = false;
    uint32_t startError = 0;
    std::vector<std::wstring> names;  // without "." and ".."
    std::vector<uint32_t> errors;     // of the failed reads, in order
    size_t namesBeforeFailure = 0;    // names read before the first failed read
};

Reading readFolder(const std::wstring& folder) {
    Reading out;
    os::FindData data;
    os::FindHandle* h = os::findFirstFile((folder + L"\\*").c_str(), &data);
    if (h == nullptr) {
        out.startError = os::lastError();
        return out;
    }
    out.started = true;
    auto take = [&] {
        const std::wstring name = data.name;
        if (name != L"." && name != L"..") out.names.push_back(name);
    };
    take();
    for (int calls = 0; calls < 1000; ++calls) {
        if (os::findNextFile(h, &data)) {
            take();
            continue;
        }
        const uint32_t error = os::lastError();
        if (error == os::kErrorNoMoreFiles) break;
        if (out.errors.empty()) out.namesBeforeFailure = out.names.size();
        out.errors.push_back(error);
    }
    os::findClose(h);
    return out;
}

TEST_F(SystemCallFaults, AnEnumerationFailsToStartAsOftenAsAsked) {
    fstest::makeTree(sandbox_.root().string(), {"dir/a.txt", "dir/b.txt", "other/c.txt"});
    const std::wstring dir = sandbox_.path(L"dir");
    fstest::EnumerationFaults faults;
    for (const uint32_t error : {os::kErrorSharingViolation, os::kErrorAccessDenied}) {
        SCOPED_TRACE(error);
        faults.clear();
        faults.failStart(sandbox_.native("dir").string(), 2, error);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Reading refused = readFolder(dir);
            EXPECT_FALSE(refused.started);
            EXPECT_EQ(refused.startError, error);
        }
        // Another folder is not affected, and the third start of dir succeeds.
        EXPECT_EQ(readFolder(sandbox_.path(L"other")).names, std::vector<std::wstring>{L"c.txt"});
        const Reading read = readFolder(dir);
        EXPECT_TRUE(read.started);
        EXPECT_EQ(std::set<std::wstring>(read.names.begin(), read.names.end()),
                  (std::set<std::wstring>{L"a.txt", L"b.txt"}));
        EXPECT_EQ(faults.starts(sandbox_.native("dir").string()), 3);
        EXPECT_EQ(faults.starts(sandbox_.native("other").string()), 1);
    }
    EXPECT_EQ(faults.openEnumerations(), 0u);
}

TEST_F(SystemCallFaults, AnEnumerationThatBreaksOffReadsOnWhereItStopped) {
    fstest::makeTree(sandbox_.root().string(), {"dir/1", "dir/2", "dir/3", "dir/4", "dir/sub/5"});
    const std::set<std::wstring> all = {L"1", L"2", L"3", L"4", L"sub"};
    struct Case {
        int after;
        int times;
        uint32_t error;
    };
    const Case cases[] = {
        {0, 1, os::kErrorGenFailure},
        {1, 2, os::kErrorSharingViolation},
        {3, 1, os::kErrorGenFailure},
        {4, 3, os::kErrorSharingViolation},
    };
    fstest::EnumerationFaults faults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        faults.clear();
        faults.failRead(sandbox_.native("dir").string(), c.after, c.times, c.error);
        const Reading read = readFolder(sandbox_.path(L"dir"));
        ASSERT_TRUE(read.started);
        EXPECT_EQ(read.errors, std::vector<uint32_t>(static_cast<size_t>(c.times), c.error));
        EXPECT_EQ(faults.readFailures(), c.times);
        // The failures came after `after` entries, and nothing is lost or read twice.
        EXPECT_EQ(read.namesBeforeFailure, static_cast<size_t>(c.after));
        EXPECT_EQ(read.names.size(), all.size());
        EXPECT_EQ(std::set<std::wstring>(read.names.begin(), read.names.end()), all);
    }
    // Failing for good: dir gives none of its entries, and a folder inside it is not affected.
    faults.clear();
    faults.failRead(sandbox_.native("dir").string(), 0, 1000, os::kErrorGenFailure);
    EXPECT_EQ(readFolder(sandbox_.path(L"dir\\sub")).names, std::vector<std::wstring>{L"5"});
    const Reading broken = readFolder(sandbox_.path(L"dir"));
    EXPECT_TRUE(broken.names.empty());
    EXPECT_EQ(faults.openEnumerations(), 0u);
}

}  // namespace
