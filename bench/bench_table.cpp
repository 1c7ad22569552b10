// Table engine throughput on the files table of the cache: appends with its three indexes,
// lookups through the PATHID index, a full scan, a full scan with the one name pattern of
// `fscanner --name '*.so'`, and one with the criteria of a typical many-pattern name query, all
// through record sets, as the cache engine drives them. Prints records per second for each phase
// and the peak memory. Targets on one core: the plain scan and the one-pattern scan 20,000,000
// records per second, the many-pattern scan 3,000,000.
//
//   bench_table [records] [lookups]      (defaults: 1000000 and 100000)
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "criteria/criteriaevaluator.h"
#include "os.h"
#include "store/table.h"

namespace {

// Wall time and the process's CPU time of one phase: on a busy machine the two differ, and
// the CPU figure shows what the engine itself costs.
struct Timer {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
};

void report(const char* phase, uint64_t count, const Timer& timer, const char* unit) {
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - timer.wall).count();
    double cpu = static_cast<double>(std::clock() - timer.cpu) / CLOCKS_PER_SEC;
    std::printf("%-32s %9llu %-8s %7.3f s %12.0f %s/s   (cpu %6.3f s, %12.0f/s)\n", phase,
                static_cast<unsigned long long>(count), unit, wall, count / wall, unit, cpu,
                cpu > 0 ? count / cpu : 0.0);
}

// Extensions of the generated names. The name query below matches 1 to 4 (".EXE" without letter
// case) and the names that start with "setup"; ".sox" looks like a match and is none.
constexpr uint32_t kExtensionCount = 8;
const wchar_t* const kExtensions[kExtensionCount] = {L".txt",  L".EXE", L".dll", L".so",
                                                     L".so.6", L".jpg", L".h",   L".sox"};

bool nameQueryMatches(uint32_t i) {
    const uint32_t extension = i % kExtensionCount;
    return i % 10 == 0 || (extension >= 1 && extension <= 4);
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t records =
        argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const uint32_t lookups =
        argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 100000;
    const uint32_t filesPerDirectory = 20;
    const uint32_t directories = records / filesPerDirectory + 1;

    // A drive of our own in a temporary folder.
    std::error_code ec;
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("fsc_bench_table_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(root, ec);
#ifdef _WIN32
    // Paths are not translated: the folder is named as it is.
    std::wstring directory = root.wstring() + L"\\";
#else
    std::string drives = "C:=" + root.string();
    setenv("FSCANNER_DRIVES", drives.c_str(), 1);
    os::reloadDriveTable();
    std::wstring directory = L"C:\\";
#endif

    std::printf("table engine: %u records of the files table, 3 indexes, compact integers\n",
                records);
    {
        FS_Table table(L"fsc_fil", directory.c_str(), 1);
        table.addField(L"FILENAME", kFieldText);
        table.addField(L"SHORTFILENAME", kFieldText);
        table.addField(L"ATTR", kFieldInt32);
        table.addField(L"SIZE", kFieldInt64);
        table.addField(L"PATHID", kFieldInt32);
        table.addField(L"MD5", kFieldText);
        table.addField(L"CRC32", kFieldInt32);
        table.addField(L"Q32", kFieldInt32);
        if (!table.create() || !table.addIndex(L"fsc_fil_FILENAME", L"FILENAME") ||
            !table.addIndex(L"fsc_fil_SHORTFILENAME", L"SHORTFILENAME") ||
            !table.addIndex(L"fsc_fil_PATHID", L"PATHID")) {
            std::fprintf(stderr, "cannot create the table in %s\n", root.string().c_str());
            return 1;
        }
        RecordSet* rs = nullptr;
        table.openRecordSet(rs);

        Timer start;
        wchar_t name[64];
        for (uint32_t i = 0; i < records; ++i) {
            // document_NNNNNNN.txt, every tenth setup_NNNNNNN, with a mix of extensions, without
            // the cost of a formatted print in the timing.
            const wchar_t* prefix = i % 10 == 0 ? L"setup_" : L"document_";
            size_t at = 0;
            for (; prefix[at] != 0; ++at) name[at] = prefix[at];
            for (uint32_t digit = 0, v = i; digit < 7; ++digit, v /= 10) {
                name[at + 6 - digit] = static_cast<wchar_t>(L'0' + v % 10);
            }
            at += 7;
            for (const wchar_t* ext = kExtensions[i % kExtensionCount]; *ext != 0; ++ext) {
                name[at++] = *ext;
            }
            name[at] = 0;
            rs->setText(L"FILENAME", name);
            rs->setText(L"SHORTFILENAME", (i % 8) == 0 ? L"DOCUME~1.TXT" : L"");
            rs->setInt32(L"ATTR", 32);
            rs->setInt64(L"SIZE", static_cast<int64_t>(i) * 4096 + 17);
            rs->setInt32(L"PATHID", i / filesPerDirectory + 1);
            rs->setText(L"MD5", L"0");
            rs->setInt32(L"CRC32", 0);
            rs->setInt32(L"Q32", 0);
            if (!rs->insertRecord()) {
                std::fprintf(stderr, "append %u failed\n", i);
                return 1;
            }
        }
        report("append (3 indexes)", records, start, "records");
        table.close();
    }

    FS_Table table(L"fsc_fil", directory.c_str(), 1);
    if (!table.open()) return 1;
    RecordSet* rs = nullptr;
    table.openRecordSet(rs);

    {
        FieldList variables;
        addField(variables, L"pathid", kFieldInt32);
        CriteriaEvaluator criteria(L"[PATHID]==pathid");
        criteria.setVariables(&variables);
        SyntaxValue key;
        key.setName(L"PATHID");
        key.type = SyntaxValue::NUMERIC;
        std::mt19937 random(12345);
        uint64_t found = 0;
        Timer start;
        for (uint32_t i = 0; i < lookups; ++i) {
            uint32_t pathId = random() % directories + 1;
            variables.at(0)->setInt32(pathId);
            key.number = pathId;
            criteria.setIndexKey(key);
            rs->setCriteria(&criteria, true);
            for (bool more = rs->moveFirst(); more; more = rs->moveNext()) ++found;
        }
        report("lookup by PATHID (record set)", lookups, start, "lookups");
        report("  records delivered", found, start, "records");
    }
    bool scanTargetsMet = true;
    bool oneCountRight = true;
    {
        rs->setCriteria(nullptr, true);
        uint64_t seen = 0;
        uint64_t bytes = 0;
        Timer start;
        for (bool more = rs->moveFirst(); more; more = rs->moveNext()) {
            ++seen;
            bytes += static_cast<uint64_t>(rs->getInt64(L"SIZE"));
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count();
        report("scan (record set, no criteria)", seen, start, "records");
        if (seen != records || bytes == 0)
            std::fprintf(stderr, "scan saw %llu records\n", static_cast<unsigned long long>(seen));
        const bool met = wall > 0 && seen / wall >= 20e6;
        std::printf("  target 20,000,000 records/s: %s\n", met ? "met" : "MISSED");
        scanTargetsMet = met;
    }
    // A scan of every record with name criteria, matched without letter case as the cache's
    // queries are: the time, and whether as many records matched as the generated names say.
    struct CriteriaScan {
        double rate;
        bool countRight;
    };
    auto scanWith = [&](const wchar_t* expression, const char* label, double target,
                        bool (*expectedMatch)(uint32_t)) {
        CriteriaEvaluator criteria(expression);
        rs->setCriteria(&criteria, false);
        uint64_t matched = 0;
        Timer start;
        for (bool more = rs->moveFirst(); more; more = rs->moveNext()) ++matched;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count();
        report(label, records, start, "records");
        rs->setCriteria(nullptr, true);
        uint64_t expected = 0;
        for (uint32_t i = 0; i < records; ++i) expected += expectedMatch(i) ? 1 : 0;
        const double rate = wall > 0 ? records / wall : 0;
        std::printf("  %llu matches%s; target %s records/s: %s\n",
                    static_cast<unsigned long long>(matched),
                    matched == expected ? "" : " (WRONG COUNT)",
                    target >= 20e6 ? "20,000,000" : "3,000,000", rate >= target ? "met" : "MISSED");
        return CriteriaScan{rate, matched == expected};
    };
    {
        // The one pattern of `fscanner --name '*.so'`: a set of one item.
        const CriteriaScan one =
            scanWith(L"[FILENAME] == {\"*.so\"}", "scan (record set, one pattern)", 20e6,
                     [](uint32_t i) { return i % kExtensionCount == 3; });
        scanTargetsMet = scanTargetsMet && one.rate >= 20e6;
        oneCountRight = one.countRight;
    }
    bool criteriaTargetMet = true;
    bool countRight = true;
    {
        // The criteria of a name query.
        const CriteriaScan names =
            scanWith(L"[FILENAME] == {\"*.exe\" \"*.dll\" \"*.so\" \"*.so.*\" \"setup*\"}",
                     "scan (record set, name criteria)", 3e6, nameQueryMatches);
        criteriaTargetMet = names.rate >= 3e6;
        countRight = names.countRight;
    }
    {
        // The same scans as a query runs them, with the stored names matched on up to 8
        // threads; the targets above are those of one core, so these are shown, not judged.
        const uint32_t threads = std::min<uint32_t>(os::processorCount(), 8);
        rs->setScanThreads(threads);
        std::printf("with %u threads:\n", threads);
        const CriteriaScan one =
            scanWith(L"[FILENAME] == {\"*.so\"}", "scan (threads, one pattern)", 20e6,
                     [](uint32_t i) { return i % kExtensionCount == 3; });
        const CriteriaScan names =
            scanWith(L"[FILENAME] == {\"*.exe\" \"*.dll\" \"*.so\" \"*.so.*\" \"setup*\"}",
                     "scan (threads, name criteria)", 3e6, nameQueryMatches);
        oneCountRight = oneCountRight && one.countRight;
        countRight = countRight && names.countRight;
        rs->setScanThreads(1);
    }
    {
        FieldList values = cloneFields(table.columns());
        uint64_t seen = 0;
        uint32_t record = 0;
        Timer start;
        for (bool more = table.firstRecord(record); more; more = table.nextRecord(record)) {
            if (table.readRecord(record, values)) ++seen;
        }
        report("scan (firstRecord/readRecord)", seen, start, "records");
    }
    table.close();

#ifndef _WIN32
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (max RSS)              %10ld KiB\n", usage.ru_maxrss);
#endif
    std::filesystem::remove_all(root, ec);
    return !countRight || !oneCountRight ? 1 : (criteriaTargetMet && scanTargetsMet ? 0 : 2);
}
