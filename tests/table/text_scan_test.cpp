// The scan's way to the stored text of one column must answer as laying the body out in full
// does: the same text where the body is whole, and a refusal exactly where the full layout
// refuses, also for damage behind the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/fields.h"
#include "store/recordformat.h"
#include "store/textscan.h"
#include "table_fixture.h"

namespace {

using tabletest::Bytes;

// What a scan found before: the full layout, then the text at its offset.
struct Found {
    bool whole = false;
    const uint8_t* text = nullptr;
    uint32_t bytes = 0;
    bool operator==(const Found&) const = default;
};

Found byFullLayout(const FieldList& columns, bool compact, uint32_t position, const Bytes& body,
                   size_t size) {
    Found found;
    const BodyLayout layout(columns, compact);
    std::vector<uint32_t> offsets(columns.size() + 1, 0);
    found.whole =
        layout.lay(body.data(), size, offsets.data()) &&
        storedText(body.data(), size, compact, offsets[position], &found.text, &found.bytes);
    if (!found.whole) found = Found{};
    return found;
}

Found byTextScan(const StoredTextScan& scan, const Bytes& body, size_t size) {
    Found found;
    found.whole = scan.find(body.data(), size, &found.text, &found.bytes);
    if (!found.whole) found = Found{};
    return found;
}

// Random column lists with texts before and behind fixed and compact integers, each text
// column asked for: every whole body, every cut of it, bytes behind it, and bytes of no body at
// all (long runs of continuation bytes among them, so that an integer runs past eight bytes and
// past the data's end).
TEST(StoredTextScan, AnswersAsTheFullLayoutDoes) {
    std::mt19937 rng(2718);
    const uint32_t types[] = {kFieldInt8, kFieldInt16, kFieldInt32, kFieldInt64, kFieldText};
    const std::wstring texts[] = {
        L"", L"a", L"lib.so", std::wstring(200, L'x'), L"\u00E9\u212A", L"\U0001F600"};
    size_t found = 0;
    size_t refused = 0;
    size_t askedLists = 0;
    for (int round = 0; round < 1000; ++round) {
        FieldList columns;
        const uint32_t n = 1 + rng() % 9;
        for (uint32_t i = 0; i < n; ++i) {
            // Integers lead more often than not, so that texts behind fixed prefixes come up.
            const uint32_t type = rng() % 60 == 0            ? kFieldHex
                                  : i == 0 && rng() % 2 == 0 ? kFieldText
                                                             : types[rng() % 5];
            ASSERT_TRUE(addField(columns, (L"C" + std::to_wstring(i)).c_str(), type));
            Field* field = columns.at(i);
            if (type == kFieldText) {
                field->setText(texts[rng() % std::size(texts)].c_str());
            } else {
                field->setInt64(static_cast<int64_t>((static_cast<uint64_t>(rng()) << 32 | rng()) >>
                                                     (rng() % 64)));
            }
            if (rng() % 4 == 0) field->setNull(true);
        }
        for (const bool compact : {false, true}) {
            Bytes body;
            const bool encoded = encodeRecordBody(columns, compact, body);
            for (uint32_t position = 0; position < n; ++position) {
                const StoredTextScan scan(columns, compact, position);
                if (!scan.usable()) continue;
                ++askedLists;
                auto agree = [&](const Bytes& bytes, size_t size) {
                    const Found expected = byFullLayout(columns, compact, position, bytes, size);
                    EXPECT_EQ(byTextScan(scan, bytes, size), expected)
                        << "column " << position << " of " << n << ", size " << size
                        << (compact ? " compact" : " plain");
                    ++(expected.whole ? found : refused);
                };
                if (encoded) {
                    for (size_t cut = 0; cut <= body.size(); ++cut) agree(body, cut);
                    Bytes behind = body;
                    for (int k = 0; k < 16; ++k) behind.push_back(static_cast<uint8_t>(rng()));
                    agree(behind, behind.size());
                }
                Bytes noise(rng() % 48);
                for (uint8_t& byte : noise) {
                    byte = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0xFF);
                }
                for (size_t cut = 0; cut <= noise.size(); ++cut) agree(noise, cut);
            }
        }
    }
    EXPECT_GT(askedLists, 200u);
    EXPECT_GT(found, 2000u);
    EXPECT_GT(refused, 2000u);
}

// The scan takes its way wherever the text begins at the same offset of every body, and leaves
// every other list to the full layout.
TEST(StoredTextScan, AppliesWhereTheTextBeginsAtAFixedOffset) {
    struct Case {
        const char* what;
        std::vector<uint32_t> types;
        uint32_t position;
        bool compact;
        bool usable;
    };
    const Case cases[] = {
        {"files table, name first, compact",
         {kFieldText, kFieldText, kFieldInt32, kFieldInt64, kFieldInt32, kFieldText, kFieldInt32,
          kFieldInt32},
         0,
         true,
         true},
        {"files table, name first, plain",
         {kFieldText, kFieldText, kFieldInt32, kFieldInt64, kFieldInt32, kFieldText, kFieldInt32,
          kFieldInt32},
         0,
         false,
         true},
        {"plain integers before the text", {kFieldInt32, kFieldInt64, kFieldText}, 2, false, true},
        {"a byte before the text, compact", {kFieldInt8, kFieldText, kFieldInt32}, 1, true, true},
        {"a compact integer before the text", {kFieldInt32, kFieldText}, 1, true, false},
        {"a text before the text", {kFieldText, kFieldText}, 1, false, false},
        {"not a text", {kFieldText, kFieldInt32}, 1, false, false},
        {"beyond the columns", {kFieldText}, 1, false, false},
        {"a column without a stored form behind", {kFieldText, kFieldHex}, 0, true, false},
    };
    for (const Case& c : cases) {
        FieldList columns;
        for (size_t i = 0; i < c.types.size(); ++i) {
            ASSERT_TRUE(addField(columns, (L"C" + std::to_wstring(i)).c_str(), c.types[i]));
        }
        EXPECT_EQ(StoredTextScan(columns, c.compact, c.position).usable(), c.usable) << c.what;
    }
}

}  // namespace
