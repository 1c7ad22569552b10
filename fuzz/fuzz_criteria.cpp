// libFuzzer target: arbitrary criteria texts compiled and evaluated over a fixed set of records.
//
// The first input byte picks the case flag, whether the rest is read as single bytes or as
// 16-bit units, and whether the index key is asked for before the first evaluation. Besides
// not crashing or leaking, the compiled tree must agree with a fresh compilation on every
// record: an evaluator compiled on the first record and walked over the others answers what a
// new evaluator compiled on each record answers, and wherever the stored bytes of a text column
// decide on a record, they decide as the evaluation does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "criteria/criteriaevaluator.h"
#include "fuzz_input.h"
#include "store/fields.h"

namespace {

struct Record {
    const wchar_t* filename;
    const wchar_t* shortname;  // null: no text
    uint32_t attr;
    int64_t size;
    uint32_t pathid;
};

const std::wstring& longName() {
    static const std::wstring name = std::wstring(150, L'L') + L".Exe";
    return name;
}

const Record kRecords[] = {
    {L"setup.exe", L"SETUP~1.EXE", 32, 5000, 7},
    {L"", nullptr, 0, 0, 0},
    {L"README", L"", 0xFFFFFFFFu, -1, 1},
    {L"libc.so.6", nullptr, 1, 1099511627776LL, 7},
    {nullptr, L"x", 16, INT64_MIN, 0xFFFFFFFFu},  // filename replaced by longName()
    {L"\u00c9t\u00e9.TXT", L"?*", 2, INT64_MAX, 9},
    // Names whose case-blind form is (partly) ASCII although their bytes are not: the Kelvin
    // sign, long s, dotted capital I, capital sharp s, the ohm and angstrom signs, a pair.
    {L"LIB\u212A.\u017FO", nullptr, 32, 4096, 7},
    {L"x\u0130.so.6", L"", 32, 1, 7},
    {L"\u1E9E\u2126\u212B.dll", nullptr, 0, 2, 3},
    {L"lib\U0001F600.so", nullptr, 0, 3, 7},
    {L"libk.so", L"LIBK~1.SO", 32, 5, 7},
};
constexpr size_t kRecordCount = sizeof(kRecords) / sizeof(kRecords[0]);

struct Lists {
    Lists() {
        addField(columns, L"FILENAME", kFieldText);
        addField(columns, L"SHORTFILENAME", kFieldText);
        addField(columns, L"ATTR", kFieldInt32);
        addField(columns, L"SIZE", kFieldInt64);
        addField(columns, L"PATHID", kFieldInt32);
        addField(columns, L"MD5", kFieldText);
        addField(columns, L"B", kFieldInt8);
        addField(columns, L"W", kFieldInt16);
        addField(columns, L"H", kFieldHex);
        findField(columns, L"MD5")->setText(L"0");
        findField(columns, L"B")->setInt8(200);
        findField(columns, L"W")->setInt16(40000);

        addField(variables, L"id", kFieldInt32);
        addField(variables, L"pathid", kFieldInt32);
        addField(variables, L"pathname", kFieldText);
        addField(variables, L"filename", kFieldText);
        findField(variables, L"id")->setInt32(3);
        findField(variables, L"pathid")->setInt32(7);
        findField(variables, L"pathname")->setText(L"Windows");
        findField(variables, L"filename")->setText(L"SETUP.EXE");

        // The same names with other types, and some names missing.
        addField(other, L"FILENAME", kFieldInt32);
        addField(other, L"SIZE", kFieldText);
        findField(other, L"SIZE")->setText(L"big");
    }

    void setRecord(size_t index) {
        const Record& r = kRecords[index];
        findField(columns, L"FILENAME")->setText(r.filename ? r.filename : longName().c_str());
        Field* shortname = findField(columns, L"SHORTFILENAME");
        shortname->setText(r.shortname);
        findField(columns, L"ATTR")->setInt32(r.attr);
        findField(columns, L"SIZE")->setInt64(r.size);
        findField(columns, L"PATHID")->setInt32(r.pathid);
    }

    FieldList columns;
    FieldList variables;
    FieldList other;
};

Lists& lists() {
    static Lists instance;
    return instance;
}

using fuzzinput::toWide;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const bool caseSensitive = (mode & 1) != 0;
    const std::wstring text = toWide(data + 1, size - 1, (mode & 2) != 0);
    Lists& l = lists();

    l.setRecord(0);
    CriteriaEvaluator walked(text.c_str());
    walked.setFields(&l.columns);
    walked.setVariables(&l.variables);
    if (mode & 4) {
        const SyntaxValue* key = walked.indexKey();
        // A key names the field or variable that its comparison reads.
        if (key != nullptr &&
            (!key->hasName() || (findField(l.columns, key->name()) == nullptr &&
                                 findField(l.variables, key->name()) == nullptr))) {
            std::fprintf(stderr, "index key names nothing that was read\n");
            std::abort();
        }
    }
    walked.evaluate(caseSensitive);

    for (size_t r = 1; r < kRecordCount; ++r) {
        l.setRecord(r);
        const int32_t fromTree = walked.evaluate(caseSensitive);
        CriteriaEvaluator fresh(text.c_str());
        fresh.setFields(&l.columns);
        fresh.setVariables(&l.variables);
        const int32_t fromCompilation = fresh.evaluate(caseSensitive);
        if (fromTree != fromCompilation) {
            std::fprintf(stderr, "record %zu: tree gives %d, compilation gives %d\n", r,
                         static_cast<int>(fromTree), static_cast<int>(fromCompilation));
            std::abort();
        }
        std::wstring column;
        const Field* stored = nullptr;
        if (walked.storedTextColumn(column) &&
            (stored = findField(l.columns, column.c_str())) != nullptr &&
            stored->type() == kFieldText) {
            const wchar_t* value = stored->getText();
            std::vector<uint8_t> bytes;
            uint32_t count = 0;
            toUtf8(bytes, value != nullptr ? value : L"", &count);
            const int decided = walked.acceptsStoredText(bytes.data(), count, caseSensitive);
            if (decided >= 0 && (decided == 1) != (fromTree > 0)) {
                std::fprintf(stderr, "record %zu: stored bytes give %d, evaluation %d\n", r,
                             decided, static_cast<int>(fromTree));
                std::abort();
            }
        }
    }

    // Lists whose names are missing or have other types: any answer, but no crash.
    walked.evaluate(&l.other, &l.other, caseSensitive);
    walked.evaluate(&l.columns, nullptr, !caseSensitive);
    CriteriaEvaluator mismatched(text.c_str());
    mismatched.evaluate(&l.other, &l.columns, caseSensitive);
    mismatched.evaluate(&l.columns, &l.variables, caseSensitive);
    return 0;
}
