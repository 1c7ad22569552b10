// Criteria evaluation speed: two typical criteria evaluated over one million in-memory file
// records, as a table search does it (the record is read into the buffer, then evaluated).
//
//   bench_criteria [records]
//
// Prints, for each criterion, evaluations per second including the copy of the record into the
// buffer, the rate of the evaluation alone (the copy measured separately and taken out), and the
// number of matches. For the name tests it also prints the rate of the decision on the stored
// bytes of the name (as a record set takes it before decoding anything), with the names that
// the bytes leave undecided evaluated on the decoded record; the target of the one-pattern name
// test on one core is 20 M records/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "criteria/criteriaevaluator.h"
#include "store/fields.h"

namespace {

struct Record {
    std::wstring filename;
    int64_t size;
    uint32_t pathid;
};

std::vector<Record> makeRecords(size_t count) {
    std::mt19937 rng(1234);
    const wchar_t* stems[] = {L"setup",    L"report", L"libcrypto",
                              L"kernel32", L"README", L"Setup64",
                              L"index",    L"a",      L"photo_2023_06_14_holiday_beach"};
    const wchar_t* endings[] = {L".exe", L".dll",    L".so",  L".so.3", L".txt", L".EXE",
                                L"",     L".so.1.1", L".jpg", L".msi",  L".DLL", L".c"};
    std::vector<Record> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Record r;
        r.filename = stems[rng() % 9];
        if (rng() % 4 != 0) r.filename += std::to_wstring(rng() % 1000);
        r.filename += endings[rng() % 12];
        r.size = static_cast<int64_t>(rng() % 2000000);
        r.pathid = rng() % 16;
        records.push_back(std::move(r));
    }
    return records;
}

class Buffer {
  public:
    Buffer() {
        addField(list, L"FILENAME", kFieldText);
        addField(list, L"SHORTFILENAME", kFieldText);
        addField(list, L"ATTR", kFieldInt32);
        addField(list, L"SIZE", kFieldInt64);
        addField(list, L"PATHID", kFieldInt32);
        addField(list, L"MD5", kFieldText);
        addField(list, L"CRC32", kFieldInt32);
        addField(list, L"Q32", kFieldInt32);
        filename_ = static_cast<TextField*>(findField(list, L"FILENAME"));
        size_ = findField(list, L"SIZE");
        pathid_ = findField(list, L"PATHID");
    }
    void load(const Record& r) {
        filename_->assign(r.filename.data(), r.filename.size());
        size_->setInt64(r.size);
        pathid_->setInt32(r.pathid);
    }
    FieldList list;

  private:
    TextField* filename_;
    Field* size_;
    Field* pathid_;
};

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Figures {
    double withLoad;  // evaluations per second, record copy included
    double alone;     // evaluations per second, record copy taken out
    size_t matches;
};

Figures measure(const wchar_t* criteria, const std::vector<Record>& records) {
    Buffer buffer;
    CriteriaEvaluator evaluator(criteria);
    evaluator.setFields(&buffer.list);
    buffer.load(records[0]);
    if (evaluator.evaluate(false) < 0) {
        std::fprintf(stderr, "criteria do not compile: %ls\n", criteria);
        std::exit(1);
    }
    double bestLoad = 1e30;
    double bestBoth = 1e30;
    size_t matches = 0;
    for (int pass = 0; pass < 5; ++pass) {
        // The copy alone, so that it can be taken out of the figure.
        size_t sink = 0;
        auto start = std::chrono::steady_clock::now();
        for (const Record& r : records) {
            buffer.load(r);
            sink += static_cast<size_t>(buffer.list.at(0)->getText()[0]);
        }
        bestLoad = std::min(bestLoad, seconds(std::chrono::steady_clock::now() - start));

        matches = 0;
        start = std::chrono::steady_clock::now();
        for (const Record& r : records) {
            buffer.load(r);
            if (evaluator.evaluate(nullptr, nullptr, false) > 0) ++matches;
        }
        bestBoth = std::min(bestBoth, seconds(std::chrono::steady_clock::now() - start));
        if (sink == 42) std::printf(" ");
    }
    const double n = static_cast<double>(records.size());
    return Figures{n / bestBoth, n / std::max(bestBoth - bestLoad, 1e-9), matches};
}

// The decision on stored names: each record's name as its table stores it (per-unit UTF-8),
// decided on the bytes; a record they leave open is copied into the buffer and evaluated.
double measureStored(const wchar_t* criteria, const std::vector<Record>& records,
                     size_t expectedMatches) {
    std::vector<std::vector<uint8_t>> stored;
    stored.reserve(records.size());
    for (const Record& r : records) {
        std::vector<uint8_t> bytes;
        uint32_t count = 0;
        toUtf8(bytes, r.filename.c_str(), &count);
        bytes.resize(count);
        stored.push_back(std::move(bytes));
    }
    Buffer buffer;
    CriteriaEvaluator evaluator(criteria);
    evaluator.setFields(&buffer.list);
    buffer.load(records[0]);
    std::wstring column;
    if (evaluator.evaluate(false) < 0 || !evaluator.storedTextColumn(column)) {
        std::fprintf(stderr, "no decision on stored names for %ls\n", criteria);
        std::exit(1);
    }
    double best = 1e30;
    for (int pass = 0; pass < 5; ++pass) {
        size_t matches = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < records.size(); ++i) {
            int decided = evaluator.acceptsStoredText(stored[i].data(), stored[i].size(), false);
            if (decided < 0) {
                buffer.load(records[i]);
                decided = evaluator.evaluate(nullptr, nullptr, false) > 0 ? 1 : 0;
            }
            matches += static_cast<size_t>(decided);
        }
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
        if (matches != expectedMatches) {
            std::fprintf(stderr, "stored names give %zu matches, decoded ones %zu\n", matches,
                         expectedMatches);
            std::exit(1);
        }
    }
    return static_cast<double>(records.size()) / best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count =
        argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 1000000;
    const std::vector<Record> records = makeRecords(count);
    const wchar_t* criteria[] = {
        L"[FILENAME] == {\"*.exe\" \"*.dll\" \"*.so\" \"*.so.*\" \"setup*\"}",
        L"[SIZE] > 1000 && [PATHID] == 7",
        L"[FILENAME] == {\"*.so\"}",
    };
    const double target = 5e6;
    bool allMet = true;
    std::printf("%zu records, best of 5 passes\n", records.size());
    for (const wchar_t* c : criteria) {
        const Figures f = measure(c, records);
        const bool met = f.withLoad >= target;
        allMet = allMet && met;
        std::printf(
            "%ls\n  %.2f M evaluations/s with the record copy, %.2f M/s evaluation alone, "
            "%zu matches (%s the 5 M/s target)\n",
            c, f.withLoad / 1e6, f.alone / 1e6, f.matches, met ? "meets" : "BELOW");
        if (std::wcsncmp(c, L"[FILENAME]", 10) == 0) {
            const double rate = measureStored(c, records, f.matches);
            std::printf("  %.2f M records/s decided on the stored names (%s the 20 M/s target)\n",
                        rate / 1e6, rate >= 20e6 ? "meets" : "below");
        }
    }
    return allMet ? 0 : 1;
}
