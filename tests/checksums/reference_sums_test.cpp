// CRC-32 and MD5 against plain reference forms written here the slow, obvious way (one table
// step per byte; one loop over the 64 MD5 steps with the round chosen per step): the fast forms
// must give the same bits for every length, every start address and every way of cutting the
// input into pieces, and for the fixed check values of the CRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/checksums.h"

namespace {

// ---- the reference forms ----

uint32_t referenceCrc32(const uint8_t* p, size_t n) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void referenceMd5Block(uint32_t state[4], const uint8_t* block) {
    static const int kShift[4][4] = {
        {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The step constants computed from their definition, floor(|sin(i + 1)| * 2^32), in
        // place of a copied table. Exact in double precision for all 64 steps.
        const uint32_t t = uint32_t(std::fabs(std::sin(double(i + 1))) * 4294967296.0);
        const uint32_t next = b + rotl(a + f + t + x[g], kShift[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

std::vector<uint8_t> referenceMd5(const uint8_t* p, size_t n) {
    std::vector<uint8_t> message(p, p + n);
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    const uint64_t bits = uint64_t(n) * 8;
    for (int i = 0; i < 8; ++i) message.push_back(uint8_t(bits >> (8 * i)));
    uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    for (size_t at = 0; at < message.size(); at += 64) referenceMd5Block(state, &message[at]);
    std::vector<uint8_t> digest(16);
    for (int i = 0; i < 16; ++i) digest[i] = uint8_t(state[i / 4] >> (8 * (i % 4)));
    return digest;
}

// ---- the comparisons ----

std::vector<uint8_t> randomBytes(std::mt19937& random, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

// The fast sums of bytes[start, start + length) fed in pieces cut at the given points.
struct PieceSums {
    uint32_t crc;
    std::vector<uint8_t> md5;
};

PieceSums sumsInPieces(const uint8_t* p, size_t length, const std::vector<size_t>& cuts) {
    Md5Context md5;
    md5Init(&md5);
    uint32_t crc = 0xFFFFFFFFu;
    size_t at = 0;
    for (size_t cut : cuts) {
        md5Update(&md5, p + at, cut - at);
        crc = crc32Update(crc, p + at, cut - at);
        at = cut;
    }
    md5Update(&md5, p + at, length - at);
    crc = crc32Update(crc, p + at, length - at);
    PieceSums sums{crc ^ 0xFFFFFFFFu, std::vector<uint8_t>(16)};
    md5Final(&md5, sums.md5.data());
    return sums;
}

TEST(ReferenceSums, EveryShortLengthAtEveryAlignment) {
    std::mt19937 random(20261225);
    const std::vector<uint8_t> bytes = randomBytes(random, 700 + 16);
    for (size_t length = 0; length <= 700; ++length) {
        for (size_t start = 0; start < 16; start += (length < 160 ? 1 : 5)) {
            const uint8_t* p = bytes.data() + start;
            SCOPED_TRACE("length " + std::to_string(length) + " start " + std::to_string(start));
            ASSERT_EQ(crc32Of(p, length), referenceCrc32(p, length));
            uint8_t digest[16];
            md5Of(p, length, digest);
            ASSERT_EQ(std::vector<uint8_t>(digest, digest + 16), referenceMd5(p, length));
        }
    }
}

TEST(ReferenceSums, RandomLengthsAndSplitPoints) {
    std::mt19937 random(16);
    for (int round = 0; round < 300; ++round) {
        // Mostly a few blocks, now and then some hundred kilobytes.
        const size_t length = round % 25 == 0 ? random() % 300000 : random() % 5000;
        const size_t start = random() % 16;
        const std::vector<uint8_t> bytes = randomBytes(random, start + length);
        const uint8_t* p = bytes.data() + start;
        std::vector<size_t> cuts;
        const int pieces = int(random() % 8);
        for (int i = 0; i < pieces && length > 0; ++i) cuts.push_back(random() % (length + 1));
        std::sort(cuts.begin(), cuts.end());
        SCOPED_TRACE("round " + std::to_string(round) + ": length " + std::to_string(length) +
                     ", start " + std::to_string(start) + ", " + std::to_string(cuts.size()) +
                     " cuts");
        const PieceSums sums = sumsInPieces(p, length, cuts);
        ASSERT_EQ(sums.crc, referenceCrc32(p, length));
        ASSERT_EQ(sums.md5, referenceMd5(p, length));
    }
}

// The CRC-32 of runs of one byte value and of counting bytes, and of a long run of zeros, checked
// bit by bit; several of them reach the long-input paths of a word-wise CRC.
struct CrcCheckValue {
    const char* name;
    std::vector<uint8_t> message;
    uint32_t crc;
};

std::vector<uint8_t> counting(int from, int to) {
    std::vector<uint8_t> out;
    for (int v = from; from <= to ? v <= to : v >= to; v += (from <= to ? 1 : -1)) {
        out.push_back(uint8_t(v));
    }
    return out;
}

class CrcCheckValues : public ::testing::TestWithParam<CrcCheckValue> {};

TEST_P(CrcCheckValues, Match) {
    const CrcCheckValue& v = GetParam();
    EXPECT_EQ(crc32Of(v.message.data(), v.message.size()), v.crc);
    EXPECT_EQ(referenceCrc32(v.message.data(), v.message.size()), v.crc);
}

INSTANTIATE_TEST_SUITE_P(
    Known, CrcCheckValues,
    ::testing::Values(CrcCheckValue{"ThirtyTwoZeros", std::vector<uint8_t>(32, 0x00), 0x190A55ADu},
                      CrcCheckValue{"ThirtyTwoOnes", std::vector<uint8_t>(32, 0xFF), 0xFF6CAB0Bu},
                      CrcCheckValue{"CountingUp", counting(0, 31), 0x91267E8Au},
                      CrcCheckValue{"CountingDown", counting(31, 0), 0x9AB0EF72u},
                      CrcCheckValue{"SixtyFourKiBOfZeros", std::vector<uint8_t>(65536, 0x00),
                                    0xD7978EEBu}),
    [](const ::testing::TestParamInfo<CrcCheckValue>& info) { return info.param.name; });

}  // namespace
