// Letting go of the pages a reader has passed: a mapped file reads the same after any part of it
// was let go of (what was written through the view included), only whole pages inside the range
// go, and a scan that lets go of the table behind it delivers what one that keeps everything
// delivers, on one thread and on several, with the records readable again afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "criteria/criteriaevaluator.h"
#include "os_faults.h"
#include "store/mappedfile.h"
#include "store/recordset.h"
#include "table_fixture.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using namespace tabletest;

// The system's entry through which pages are let go of, and a recorder of the ranges it is
// given (relative to `base`), which passes each call on.
#if defined(_WIN32)
constexpr const char* kReleaseCall = "VirtualUnlock";
#else
constexpr const char* kReleaseCall = "madvise";
#endif

struct ReleasedRange {
    int64_t offset;
    uint64_t length;
    bool operator==(const ReleasedRange&) const = default;
};

struct ReleaseLog {
    std::mutex lock;
    const uint8_t* base = nullptr;
    std::vector<ReleasedRange> ranges;
    bool refuse = false;
    os::SystemCall passOn = nullptr;
};
ReleaseLog g_log;

void note(const void* address, uint64_t length) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    g_log.ranges.push_back({static_cast<int64_t>(reinterpret_cast<intptr_t>(address) -
                                                 reinterpret_cast<intptr_t>(g_log.base)),
                            length});
}

#if defined(_WIN32)
using ReleaseFn = BOOL(WINAPI*)(LPVOID, SIZE_T);
BOOL WINAPI recordingRelease(LPVOID address, SIZE_T bytes) {
    note(address, bytes);
    if (g_log.refuse) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return fstest::typedCall<ReleaseFn>(g_log.passOn)(address, bytes);
}
uint64_t pageSize() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}
#else
using ReleaseFn = int (*)(void*, size_t, int);
int recordingRelease(void* address, size_t length, int advice) {
    note(address, length);
    if (g_log.refuse) {
        errno = EINVAL;
        return -1;
    }
    return fstest::typedCall<ReleaseFn>(g_log.passOn)(address, length, advice);
}
uint64_t pageSize() {
    return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}
#endif

// Records the ranges let go of while it lives.
class RecordedReleases {
  public:
    explicit RecordedReleases(const uint8_t* base, bool refuse = false)
        : entry_(kReleaseCall, &recordingRelease) {
        std::lock_guard<std::mutex> hold(g_log.lock);
        g_log.base = base;
        g_log.ranges.clear();
        g_log.refuse = refuse;
        g_log.passOn = os::defaultSystemCall(kReleaseCall);
    }
    ~RecordedReleases() { g_log.refuse = false; }
    std::vector<ReleasedRange> ranges() {
        std::lock_guard<std::mutex> hold(g_log.lock);
        return g_log.ranges;
    }
    bool installed() const { return entry_.installed(); }

  private:
    fstest::SystemCallOverride entry_;
};

#if defined(__linux__)
// The resident bytes of the mapping that holds `address` (its Rss line in /proc/self/smaps);
// -1 when it is not found.
int64_t residentBytesAround(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (line.find(':') == std::string::npos || line.find('-') < line.find(' ')) {
            if (fields >> std::hex >> from >> dash >> to && dash == '-') {
                inside = from <= at && at < to;
                continue;
            }
        }
        if (inside && line.rfind("Rss:", 0) == 0) {
            int64_t kib = 0;
            std::istringstream(line.substr(4)) >> kib;
            return kib * 1024;
        }
    }
    return -1;
}
#endif

class ScanRelease : public TableTest {};

Bytes patterned(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

Bytes contentsOf(const AbstractMmFile& f) {
    return Bytes(f.contents(), f.contents() + f.logicalSize());
}

// The pages from the one holding the range's start up to the last one it covers to its end go,
// cut to the contents; the contents read the same after each, and the thread's last error is
// what it was.
TEST_F(ScanRelease, MappedFileLetsGoOfThePagesTheRangeEnds) {
    const uint64_t page = pageSize();
    const uint32_t size = static_cast<uint32_t>(page * 8 + page / 2);
    const Bytes bytes = patterned(size, 1);
    setFileBytes("f.bin", bytes);
    std::unique_ptr<AbstractMmFile> f(createMmFile(path(L"f.bin").c_str()));
    ASSERT_TRUE(f->open());
    const uint32_t p = static_cast<uint32_t>(page);
    const int64_t at3 = static_cast<int64_t>(3 * page);
    struct Case {
        uint32_t offset;
        uint32_t length;
        std::vector<ReleasedRange> expected;  // in bytes from the start of the contents
    };
    const Case cases[] = {
        {0, size, {{0, 8 * page}}},           // the tail's part of a page stays
        {0, p, {{0, page}}},                  // exactly one page
        {1, p, {{0, page}}},                  // from the page it starts on
        {1, p - 2, {}},                       // no page ends inside
        {p / 2, 3 * p, {{0, 3 * page}}},      // the page holding the end stays
        {2 * p, 0, {}},                       // nothing
        {3 * p, 100 * p, {{at3, 5 * page}}},  // cut to the contents
        {3 * p + 1, 100 * p, {{at3, 5 * page}}},
        {size, p, {}},  // past the contents
        {size - 1, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", length " << c.length);
        RecordedReleases recorded(f->contents());
        ASSERT_TRUE(recorded.installed());
        os::setLastError(os::kErrorFileNotFound);
        f->release(c.offset, c.length);
        EXPECT_EQ(os::lastError(), os::kErrorFileNotFound);
        EXPECT_EQ(recorded.ranges(), c.expected);
        EXPECT_EQ(contentsOf(*f), bytes);
    }
    EXPECT_TRUE(f->close());
    EXPECT_EQ(fileBytes("f.bin"), bytes);
}

// What was written through the view and not yet in the file outlives its pages being let go of,
// in the open file and on disk after the close; so it does when the system refuses.
TEST_F(ScanRelease, WrittenPagesKeepWhatWasWritten) {
    const uint64_t page = pageSize();
    const uint32_t size = static_cast<uint32_t>(page * 16);
    setFileBytes("f.bin", patterned(size, 2));
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "let go of");
        std::unique_ptr<AbstractMmFile> f(createMmFile(path(L"f.bin").c_str()));
        ASSERT_TRUE(f->open());
        const Bytes written = patterned(size, refused ? 4 : 3);
        uint8_t* view = f->writableAt(0, size);
        ASSERT_NE(view, nullptr);
        std::copy(written.begin(), written.end(), view);
        {
            RecordedReleases recorded(f->contents(), refused);
            f->release(0, size);
            EXPECT_EQ(recorded.ranges().size(), 1u);
        }
        EXPECT_EQ(contentsOf(*f), written);
        // Written again after being let go of, then let go of again.
        view[5] = 0xA5;
        f->release(0, size);
        EXPECT_EQ(f->contents()[5], 0xA5);
        ASSERT_TRUE(f->close());
        Bytes expected = written;
        expected[5] = 0xA5;
        EXPECT_EQ(fileBytes("f.bin"), expected);
    }
}

// A closed or empty file lets go of nothing and asks the system for nothing.
TEST_F(ScanRelease, NothingMappedNothingAsked) {
    setFileBytes("empty.bin", {});
    std::unique_ptr<AbstractMmFile> empty(createMmFile(path(L"empty.bin").c_str()));
    std::unique_ptr<AbstractMmFile> closed(createMmFile(path(L"empty.bin").c_str()));
    ASSERT_TRUE(empty->open());
    RecordedReleases recorded(nullptr);
    empty->release(0, 1u << 20);
    closed->release(0, 1u << 20);
    EXPECT_TRUE(recorded.ranges().empty());
    EXPECT_TRUE(empty->close());
}

#if defined(__linux__)
// The pages let go of are no longer held by the process, and come back as they were.
TEST_F(ScanRelease, PagesLetGoOfLeaveTheProcess) {
    const uint32_t size = 4u << 20;
    const Bytes bytes = patterned(size, 5);
    setFileBytes("f.bin", bytes);
    std::unique_ptr<AbstractMmFile> f(createMmFile(path(L"f.bin").c_str()));
    ASSERT_TRUE(f->open());
    uint64_t sum = 0;
    for (uint32_t i = 0; i < size; i += 512) sum += f->contents()[i];
    const int64_t before = residentBytesAround(f->contents());
    ASSERT_GE(before, static_cast<int64_t>(size) * 3 / 4) << sum;
    f->release(0, size);
    EXPECT_LT(residentBytesAround(f->contents()), static_cast<int64_t>(size) / 8);
    EXPECT_EQ(contentsOf(*f), bytes);
    EXPECT_TRUE(f->close());
}
#endif

// ---- scans ----

const wchar_t* const kNames[] = {L"libc.so.6", L"a.so",      L"README", L"x.SO",
                                 L"setup.exe", L"\u212A.so", L"",       L"data.bin"};

// `records` files-table records, one in seven deleted.
void fill(FS_Table& table, uint32_t records) {
    FieldList values = cloneFields(table.columns());
    std::mt19937 rng(11);
    for (uint32_t i = 0; i < records; ++i) {
        std::wstring name = kNames[rng() % std::size(kNames)];
        name += std::to_wstring(i % 13);
        findField(values, L"FILENAME")->setText(name.c_str());
        findField(values, L"SHORTFILENAME")->setText(i % 4 == 0 ? L"NAME~1" : L"");
        findField(values, L"ATTR")->setInt32(i % 9 == 0 ? 0x10 : 0x20);
        findField(values, L"SIZE")->setInt64(static_cast<int64_t>(rng() % 5000));
        findField(values, L"PATHID")->setInt32(1 + static_cast<int32_t>(i / 50));
        findField(values, L"MD5")->setText(i % 5 == 0 ? L"0123456789abcdef0123456789abcdef" : L"");
        findField(values, L"CRC32")->setInt32(rng());
        findField(values, L"Q32")->setInt32(0);
        ASSERT_TRUE(table.appendRecord(values));
    }
    for (uint32_t r = 0; r < records; r += 7) ASSERT_TRUE(table.deleteRecord(r));
}

// A record as the caller sees it: its number and every column, as text.
std::wstring describe(RecordSet& recordSet) {
    std::wstring out = std::to_wstring(recordSet.currentRecord());
    for (const wchar_t* text : {L"FILENAME", L"SHORTFILENAME", L"MD5"}) {
        const wchar_t* value = recordSet.getText(text);
        out += L"|";
        out += value != nullptr ? value : L"(null)";
    }
    for (const wchar_t* number : {L"ATTR", L"PATHID", L"CRC32", L"Q32"}) {
        out += L"|" + std::to_wstring(recordSet.getInt32(number));
    }
    out += L"|" + std::to_wstring(recordSet.getInt64(L"SIZE"));
    return out;
}

struct Scan {
    uint32_t threads = 1;
    uint32_t chunk = 1;
    uint32_t step = 0;  // 0: nothing let go of
    uint32_t from = 0;
    bool impatient = false;
};

std::vector<std::wstring> scan(FS_Table& table, const wchar_t* criteria, const Scan& how) {
    std::vector<std::wstring> out;
    RecordSet* recordSet = nullptr;
    table.openRecordSet(recordSet);
    EXPECT_NE(recordSet, nullptr);
    if (recordSet == nullptr) return out;
    recordSet->setScanThreads(how.threads, 1, how.chunk, how.impatient);
    recordSet->setReleaseStep(how.step, how.from);
    CriteriaEvaluator evaluator(criteria);
    recordSet->setCriteria(criteria[0] != 0 ? &evaluator : nullptr, false);
    for (bool more = recordSet->moveFirst(); more; more = recordSet->moveNext()) {
        out.push_back(describe(*recordSet));
    }
    recordSet->setCriteria(nullptr, false);
    table.closeRecordSet(recordSet);
    return out;
}

// Every record read whole after the scans, by number.
std::vector<std::wstring> everyRecord(FS_Table& table) {
    std::vector<std::wstring> out;
    FieldList values = cloneFields(table.columns());
    for (uint32_t r = 0; r < table.entryCount(); ++r) {
        if (!table.readRecord(r, values)) {
            out.push_back(L"-");
            continue;
        }
        out.push_back(std::wstring(findField(values, L"FILENAME")->getText()) + L"|" +
                      std::to_wstring(findField(values, L"SIZE")->getInt64()));
    }
    return out;
}

class ScanReleaseLayouts : public ScanRelease, public ::testing::WithParamInterface<bool> {};

// Scans that let go of the table behind them, in steps of one record and up, on one thread and
// on several (parts of one record and up, the walk racing the helpers), deliver what a scan that
// keeps everything delivers; the table reads the same afterwards, from a table open all along
// and from one opened again.
TEST_P(ScanReleaseLayouts, DeliversWhatAScanKeepingEverythingDelivers) {
    const bool compact = GetParam();
    FS_Table table(L"t", dir(), compact);
    declareFilesColumns(table);
    ASSERT_TRUE(table.create());
    fill(table, 6000);
    ASSERT_TRUE(table.close());
    ASSERT_TRUE(table.open());
    const std::vector<std::wstring> before = everyRecord(table);
    const wchar_t* const criteria[] = {
        L"",  // every record
        L"[FILENAME] == \"*.so*\"",
        L"[FILENAME] == \"*.zzz\"",
        L"[FILENAME] != \"lib*\"",
        L"[SIZE] > 2500",
        L"[FILENAME] == \"*.so*\" && [ATTR] == 32",
    };
    const Scan scans[] = {
        {1, 1, 1},
        {1, 1, 5},
        {1, 1, 1000},
        {4, 1, 1},
        {4, 7, 3},
        {4, 250, 64},
        {3, 1000, 1, 0, true},
        {8, 2000, 500},
        {4, 250, 1, 1'000'000},  // below the size from which a scan lets go
    };
    for (const wchar_t* c : criteria) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c)));
        const std::vector<std::wstring> kept = scan(table, c, Scan{});
        ASSERT_FALSE(kept.empty() && c[0] == 0);
        for (const Scan& how : scans) {
            SCOPED_TRACE(testing::Message() << how.threads << " threads, parts of " << how.chunk
                                            << ", step " << how.step << " from " << how.from
                                            << (how.impatient ? ", impatient" : ""));
            RecordedReleases recorded(nullptr);
            EXPECT_EQ(scan(table, c, how), kept);
            if (how.from > table.entryCount()) {
                EXPECT_TRUE(recorded.ranges().empty());
            } else if (how.step <= 5) {
                EXPECT_FALSE(recorded.ranges().empty());
            }
        }
    }
    EXPECT_EQ(everyRecord(table), before);
    ASSERT_TRUE(table.close());
    ASSERT_TRUE(table.open());
    EXPECT_EQ(everyRecord(table), before);
    EXPECT_TRUE(table.close());
}

// A system that refuses to let go changes no answer either.
TEST_P(ScanReleaseLayouts, RefusedReleasesChangeNothing) {
    const bool compact = GetParam();
    FS_Table table(L"t", dir(), compact);
    declareFilesColumns(table);
    ASSERT_TRUE(table.create());
    fill(table, 3000);
    for (const wchar_t* c : {L"[FILENAME] == \"*.so*\"", L"[SIZE] > 2500"}) {
        const std::vector<std::wstring> kept = scan(table, c, Scan{});
        RecordedReleases refusing(nullptr, true);
        EXPECT_EQ(scan(table, c, Scan{1, 1, 2}), kept);
        EXPECT_EQ(scan(table, c, Scan{4, 100, 2}), kept);
        EXPECT_FALSE(refusing.ranges().empty());
    }
    EXPECT_TRUE(table.close());
}

// A scan on one thread lets go of what lies behind the record it is at, never of the page that
// record's entry or body begins on, whose values are read when the caller asks for them; on one
// thread and on several, it lets go of most of what it passed.
TEST_P(ScanReleaseLayouts, KeepsThePagesOfTheCurrentRecord) {
    const bool compact = GetParam();
    FS_Table table(L"t", dir(), compact);
    declareFilesColumns(table);
    ASSERT_TRUE(table.create());
    fill(table, 40000);
    ASSERT_TRUE(table.close());
    ASSERT_TRUE(table.open());
    FS_Table::ScanView view;
    ASSERT_TRUE(table.scanView(&view));
    const uint64_t page = pageSize();
    // Whether a recorded range (raw addresses) covers the page that `at` lies on.
    auto covers = [&](const ReleasedRange& range, const uint8_t* at) {
        const int64_t address = reinterpret_cast<intptr_t>(at);
        const int64_t pageStart = address / static_cast<int64_t>(page) * static_cast<int64_t>(page);
        return range.offset <= pageStart &&
               pageStart < range.offset + static_cast<int64_t>(range.length);
    };
    for (const uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        RecordSet* recordSet = nullptr;
        table.openRecordSet(recordSet);
        recordSet->setScanThreads(threads, 1, 1000);
        recordSet->setReleaseStep(512, 0);
        CriteriaEvaluator evaluator(L"[FILENAME] == \"*.so*\"");
        recordSet->setCriteria(&evaluator, false);
        RecordedReleases recorded(nullptr);
        size_t looked = 0;
        uint64_t released = 0;
        uint32_t met = 0;
        for (bool more = recordSet->moveFirst(); more; more = recordSet->moveNext()) {
            const uint32_t record = recordSet->currentRecord();
            const uint8_t* entry = view.entries + static_cast<size_t>(record) * 4;
            const uint8_t* body = view.data + u32At(Bytes(entry, entry + 4), 0);
            const std::vector<ReleasedRange> ranges = recorded.ranges();
            // Those of the step that reached this record. On several threads the helpers let
            // go of the data of each piece they went through before the walk reads what they
            // kept.
            for (size_t i = looked; i < ranges.size(); ++i) {
                if (threads == 1) {
                    EXPECT_FALSE(covers(ranges[i], entry)) << "record " << record;
                    EXPECT_FALSE(covers(ranges[i], body)) << "record " << record;
                }
                released += ranges[i].length;
            }
            looked = ranges.size();
            ++met;
        }
        recordSet->setCriteria(nullptr, false);
        table.closeRecordSet(recordSet);
        EXPECT_GT(met, 1000u);
        EXPECT_GT(released, (view.dataSize + view.entryCount * 4) / 2);
    }
    EXPECT_TRUE(table.close());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScanReleaseLayouts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Compact" : "Plain";
                         });

}  // namespace
