// The bucket of a text key taken straight from the field (as every append takes it) against the
// bucket of the key text itself (as every lookup takes it): the two must agree for every name,
// or an index would file records where no lookup finds them. Generated names mix letter case,
// the characters on either side of the ASCII letters, non-ASCII letters with and without a case
// mapping, units above the BMP and lone surrogates, in every position of the eight- and four-unit
// steps the ASCII part is hashed in.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;

uint32_t bucketOfKeyText(const TextField& field) {
    std::wstring key;
    EXPECT_TRUE(fieldKey(field, &key));
    return keyBucket(key.c_str());
}

uint32_t bucketOfField(const TextField& field) {
    uint32_t bucket = 0;
    EXPECT_TRUE(fieldKeyBucket(field, &bucket));
    return bucket;
}

std::wstring units(std::initializer_list<uint32_t> list) {
    std::wstring text;
    for (uint32_t u : list) text += static_cast<wchar_t>(u);
    return text;
}

TEST(KeyBucket, FieldBucketEqualsTheBucketOfTheKeyText) {
    // Single units that sit on the edges of the ASCII letter ranges or of ASCII itself.
    const std::vector<std::wstring> pieces = {L"a",
                                              L"z",
                                              L"A",
                                              L"Z",
                                              L"`",
                                              L"{",
                                              L"@",
                                              L"[",
                                              L"0",
                                              L"~",
                                              L" ",
                                              L".",
                                              L"\x7F",
                                              L"\x80",
                                              L"\xE9",
                                              L"\xC9",
                                              L"\xDF",
                                              L"\xFF",
                                              L"\x3A3",
                                              L"\x3C3",
                                              L"\x212A",
                                              L"\x130",
                                              L"\xFB00",
                                              L"\xFFFF",
                                              units({0xD800}),
                                              units({0xDFFF}),
                                              utf16::fromUnits(u"\xD83D\xDE00", 2),
                                              utf16::fromUnits(u"\xD801\xDC00", 2)};
    std::mt19937 random(1234);
    TextField field(L"FILENAME");
    for (int n = 0; n < 20000; ++n) {
        std::wstring name;
        const size_t length = n < 64 ? static_cast<size_t>(n) : random() % 48;
        // Mostly ASCII names with a non-ASCII unit now and then, as on a real disk, and some
        // names that are non-ASCII throughout.
        const unsigned nonAsciiShare = n % 5 == 0 ? 50 : 5;
        for (size_t i = 0; i < length; ++i) {
            if (random() % 100 < nonAsciiShare) {
                name += pieces[random() % pieces.size()];
            } else if (n < 64) {
                name += static_cast<wchar_t>(L'a' + i % 26);
            } else {
                name += static_cast<wchar_t>(0x20 + random() % 0x5F);
            }
        }
        field.assign(name.data(), name.size());
        ASSERT_EQ(bucketOfField(field), bucketOfKeyText(field)) << "name " << n;
    }
}

TEST(KeyBucket, EveryEdgeUnitInEveryPositionOfAStep) {
    const uint32_t edges[] = {0x40, 0x41, 0x5A, 0x5B, 0x60, 0x61,
                              0x7A, 0x7B, 0x7F, 0x80, 0xE9, 0x212A};
    TextField field(L"FILENAME");
    for (uint32_t unit : edges) {
        // Two eight-unit steps, a four-unit one and one unit after them.
        for (size_t position = 0; position < 21; ++position) {
            std::wstring name = L"abcDEFghiJKLmnoPQRstU";
            name[position] = static_cast<wchar_t>(unit);
            field.assign(name.data(), name.size());
            EXPECT_EQ(bucketOfField(field), bucketOfKeyText(field))
                << std::hex << unit << " at " << position;
        }
    }
}

// Known buckets, so that both forms cannot drift together: h = h * 37 + unit over the upper-cased
// units and the terminator, the low 16 bits.
TEST(KeyBucket, KnownBucketsOfNamesLongerThanAStep) {
    auto expected = [](const std::wstring& upper) {
        uint32_t h = 0;
        for (wchar_t u : upper) h = h * 37 + static_cast<uint32_t>(u);
        return (h * 37) & 0xFFFF;
    };
    const std::wstring names[] = {L"readme.txt", L"ReadMe.TXT", L"abcdefghijklmnopqrstuvwxyz_0"};
    const std::wstring uppers[] = {L"README.TXT", L"README.TXT", L"ABCDEFGHIJKLMNOPQRSTUVWXYZ_0"};
    TextField field(L"FILENAME");
    for (size_t i = 0; i < 3; ++i) {
        field.assign(names[i].data(), names[i].size());
        EXPECT_EQ(bucketOfField(field), expected(uppers[i])) << i;
    }
}

}  // namespace
