// cache_compare DIR_A DIR_B: compares two cache folders file by file, byte for byte, all but the
// bytes of each directory record's CREATIONTIME (the last column of fsc_dir, the time of the
// scan). Both folders must hold the same files. Prints the first difference (file and offset)
// and exits 1, or prints what was compared and exits 0; 2 for a cache it cannot read.
//
// A record's body is found through the position file (.pxx: one 32-bit offset per record, 0 for
// a removed one) and decoded with the table code's own decoder, which gives the body's length
// and so the place of its last column. `cache_compare --dump DIR` prints the records of both
// tables.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "store/fields.h"
#include "store/recordformat.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t u32At(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

[[noreturn]] void unreadable(const fs::path& dir, const std::string& why) {
    std::fprintf(stderr, "cache_compare: %s: %s\n", dir.string().c_str(), why.c_str());
    std::exit(2);
}

// One live record of a table: where its body lies in the data file, and its values.
struct Body {
    size_t begin = 0;
    size_t end = 0;                   // one past its last byte
    std::vector<std::string> values;  // "COLUMN=value"
    size_t lastColumnBytes = 0;
};

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t ch : text) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += char(ch);
        } else {
            char code[16];
            std::snprintf(code, sizeof code, "\\u%04X", unsigned(ch));
            out += code;
        }
    }
    return out;
}

// The live records of table `name` (fsc_dir, fsc_fil) in record-number order.
std::vector<Body> liveBodies(const fs::path& dir, const std::string& name) {
    const Bytes data = readAll(dir / (name + ".dat"));
    const Bytes positions = readAll(dir / (name + ".pxx"));
    if (data.size() < 12) unreadable(dir, name + ".dat has no header");
    // Header: record counts (8 bytes), the column count, then per column its type, the byte
    // count of its name and the name in UTF-16LE.
    FieldList columns;
    const uint32_t count = u32At(data, 8);
    size_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (data.size() - at < 8) unreadable(dir, name + ".dat: header cut short");
        const uint32_t type = u32At(data, at);
        const uint32_t length = u32At(data, at + 4);
        at += 8;
        if (data.size() - at < length) unreadable(dir, name + ".dat: header cut short");
        const std::wstring column = utf16::fromUtf16le(data.data() + at, length);
        at += length;
        if (!addField(columns, column.c_str(), type)) unreadable(dir, name + ".dat: bad column");
    }
    if (columns.size() == 0) unreadable(dir, name + ".dat: no columns");
    std::vector<uint32_t> offsets;
    for (size_t p = 0; p + 4 <= positions.size(); p += 4) {
        if (u32At(positions, p) != 0) offsets.push_back(u32At(positions, p));
    }
    std::vector<uint32_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    std::vector<Body> bodies;
    for (uint32_t begin : offsets) {
        // Bodies are written one after the other: each ends at the latest where the next live
        // one begins (a removed record's body may lie between).
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), begin);
        const size_t limit = next != sorted.end() ? *next : data.size();
        if (begin > limit || limit > data.size()) unreadable(dir, name + ".pxx points outside");
        Body body;
        body.begin = begin;
        bool decoded = false;
        for (bool compact : {true, false}) {
            size_t used = 0;
            if (!decodeRecordBody(data.data() + begin, limit - begin, compact, columns, &used)) {
                continue;
            }
            decoded = true;
            body.end = begin + used;
            for (uint32_t i = 0; i < columns.size(); ++i) {
                const Field* f = columns.at(i);
                std::string value = f->isNull() ? "(null)"
                                    : f->type() == kFieldText
                                        ? narrow(static_cast<const TextField*>(f)->text()
                                                     ? static_cast<const TextField*>(f)->text()
                                                     : L"")
                                        : std::to_string(f->getInt64());
                body.values.push_back(narrow(f->name()) + "=" + value);
            }
            const Field* last = columns.at(columns.size() - 1);
            uint8_t encoded[10];
            body.lastColumnBytes = last->isNull() ? 0
                                   : compact ? encodeCompact(uint32_t(last->getInt64()), encoded)
                                             : 4;
            break;
        }
        if (!decoded) {
            unreadable(dir, "the record body at offset " + std::to_string(begin) + " of " + name +
                                ".dat does not decode");
        }
        bodies.push_back(body);
    }
    return bodies;
}

void dump(const fs::path& dir) {
    for (const char* table : {"fsc_dir", "fsc_fil"}) {
        std::printf("%s:\n", table);
        for (const Body& body : liveBodies(dir, table)) {
            std::printf("  @%zu", body.begin);
            for (const std::string& v : body.values) std::printf(" %s", v.c_str());
            std::printf("\n");
        }
    }
}

// The byte ranges [begin, end) of fsc_dir.dat that hold CREATIONTIME values.
std::vector<std::pair<size_t, size_t>> creationTimeBytes(const fs::path& dir) {
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const Body& body : liveBodies(dir, "fsc_dir")) {
        if (body.values.empty() || body.values.back().rfind("CREATIONTIME=", 0) != 0) {
            unreadable(dir, "the last column of fsc_dir is not CREATIONTIME");
        }
        ranges.emplace_back(body.end - body.lastColumnBytes, body.end);
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// The record of table `name` whose body holds the byte at `offset`, as text.
std::string recordAt(const fs::path& dir, const std::string& name, size_t offset) {
    for (const Body& body : liveBodies(dir, name)) {
        if (offset >= body.begin && offset < body.end) {
            std::string text;
            for (const std::string& v : body.values) text += " " + v;
            return text;
        }
    }
    return " (no live record)";
}

// The check memo (fsc_dir.checked) is no part of what a cache holds: it records which files a
// query found whole by their identity and times on this machine, and is there or not depending on
// how old the files were when a query last read them.
bool isCheckMemo(const std::string& name) {
    const std::string suffix = ".checked";
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && !isCheckMemo(name)) names.insert(name);
    }
    if (ec) unreadable(dir, ec.message());
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--dump") {
        dump(argv[2]);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: cache_compare DIR_A DIR_B | --dump DIR\n");
        return 2;
    }
    const fs::path a = argv[1];
    const fs::path b = argv[2];
    const std::set<std::string> names = namesIn(a);
    if (names != namesIn(b)) {
        std::printf("cache_compare: the folders hold different files:");
        for (const std::string& n : namesIn(a)) std::printf(" %s", n.c_str());
        std::printf(" | ");
        for (const std::string& n : namesIn(b)) std::printf(" %s", n.c_str());
        std::printf("\n");
        return 1;
    }
    if (names.count("fsc_dir.dat") == 0) unreadable(a, "no fsc_dir.dat");
    const auto timesA = creationTimeBytes(a);
    const auto timesB = creationTimeBytes(b);
    if (timesA != timesB) {
        std::printf(
            "cache_compare: fsc_dir.dat: the directory records lie at other offsets "
            "(%zu and %zu records)\n",
            timesA.size(), timesB.size());
    }
    size_t compared = 0;
    for (const std::string& name : names) {
        const Bytes x = readAll(a / name);
        const Bytes y = readAll(b / name);
        std::vector<bool> masked(std::max(x.size(), y.size()), false);
        if (name == "fsc_dir.dat") {
            for (const auto& [begin, end] : timesA) {
                for (size_t i = begin; i < end && i < masked.size(); ++i) masked[i] = true;
            }
        }
        const size_t common = std::min(x.size(), y.size());
        for (size_t i = 0; i < common; ++i) {
            if (x[i] != y[i] && !masked[i]) {
                std::printf(
                    "cache_compare: %s differs first at offset %zu (0x%zx): %02x in %s, "
                    "%02x in %s\n",
                    name.c_str(), i, i, x[i], a.string().c_str(), y[i], b.string().c_str());
                if (name == "fsc_dir.dat" || name == "fsc_fil.dat") {
                    const std::string table = name.substr(0, 7);
                    std::printf("  record there in the first: %s\n  in the second: %s\n",
                                recordAt(a, table, i).c_str(), recordAt(b, table, i).c_str());
                }
                return 1;
            }
        }
        if (x.size() != y.size()) {
            std::printf(
                "cache_compare: %s differs first at offset %zu: %zu bytes in %s, %zu in %s\n",
                name.c_str(), common, x.size(), a.string().c_str(), y.size(), b.string().c_str());
            return 1;
        }
        compared += x.size();
    }
    std::printf("cache_compare: %zu files (%zu bytes) agree, %zu CREATIONTIME values masked\n",
                names.size(), compared, timesA.size());
    return 0;
}
