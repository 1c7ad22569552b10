// File checksums: CRC-32, MD5, SHA-256, the one-pass file checksummer and the checksum filter.

#include "base/checksums.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/coding.h"
#include "corebase.h"
#include "os.h"

// ---------------------------------------------------------------------------------------------
// CRC-32

// zlib's crc32 reads several words per step instead of one byte: the same sums, several times
// faster. It takes and returns the finished value (it inverts at both ends itself), and its
// length is a z_size_t, so no piece needs splitting.
uint32_t crc32Update(uint32_t accumulator, const void* data, size_t length) {
    const uLong finished = crc32_z(accumulator ^ 0xFFFFFFFFu, static_cast<const Bytef*>(data),
                                   static_cast<z_size_t>(length));
    return static_cast<uint32_t>(finished) ^ 0xFFFFFFFFu;
}

uint32_t crc32Of(const void* data, size_t length) {
    return crc32Update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------------------------
// MD5

namespace {

inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t loadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void storeBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The block framing that MD5 and SHA-256 share: input is gathered into 64-byte blocks, and the
// message ends with 0x80, zeros up to 56 bytes modulo 64 and the 64-bit bit count (in the
// digest's own byte order).
template <typename Context, void (*Transform)(uint32_t*, const uint8_t*)>
void blockUpdate(Context* context, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t used = size_t((context->bitCount >> 3) & 63);
    context->bitCount += uint64_t(length) << 3;
    if (used != 0) {
        size_t take = 64 - used;
        if (length < take) {
            std::memcpy(context->buffer + used, p, length);
            return;
        }
        std::memcpy(context->buffer + used, p, take);
        Transform(context->state, context->buffer);
        p += take;
        length -= take;
    }
    for (; length >= 64; p += 64, length -= 64) Transform(context->state, p);
    if (length != 0) std::memcpy(context->buffer, p, length);
}

template <typename Context, void (*Transform)(uint32_t*, const uint8_t*)>
void blockPad(Context* context, bool bigEndianLength) {
    uint8_t lengthBytes[8];
    uint64_t bits = context->bitCount;
    if (bigEndianLength) {
        for (int i = 0; i < 8; ++i) lengthBytes[i] = uint8_t(bits >> (8 * (7 - i)));
    } else {
        encodeFixed64(lengthBytes, bits);
    }
    static const uint8_t kPadding[64] = {0x80};
    size_t used = size_t((bits >> 3) & 63);
    size_t padLength = (used < 56) ? (56 - used) : (120 - used);
    blockUpdate<Context, Transform>(context, kPadding, padLength);
    blockUpdate<Context, Transform>(context, lengthBytes, 8);
}

// The four rounds' mixing functions, written with as few operations as give the same bits:
// F picks c where b is set and d elsewhere, G picks b where d is set and c elsewhere.
inline uint32_t md5F(uint32_t b, uint32_t c, uint32_t d) {
    return d ^ (b & (c ^ d));
}
inline uint32_t md5G(uint32_t b, uint32_t c, uint32_t d) {
    return (d & b) + (~d & c);
}
inline uint32_t md5H(uint32_t b, uint32_t c, uint32_t d) {
    return b ^ c ^ d;
}
inline uint32_t md5I(uint32_t b, uint32_t c, uint32_t d) {
    return c ^ (b | ~d);
}

// One step: a = b + ((a + mixed) <<< S), where mixed is the round function of b, c and d plus
// the message word and the step's constant.
template <int S>
inline void md5Step(uint32_t& a, uint32_t mixed, uint32_t b) {
    a = b + rotl(a + mixed, S);
}

// The 64 steps written out: every rotation amount, message word and constant (floor(abs(sin(i +
// 1)) * 2^32)) is then a constant of the instruction, with no table look-up and no branch. The
// registers take turns instead of being moved along after each step.
void md5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = decodeFixed32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round 1.
    md5Step<7>(a, md5F(b, c, d) + x[0] + 0xd76aa478, b);
    md5Step<12>(d, md5F(a, b, c) + x[1] + 0xe8c7b756, a);
    md5Step<17>(c, md5F(d, a, b) + x[2] + 0x242070db, d);
    md5Step<22>(b, md5F(c, d, a) + x[3] + 0xc1bdceee, c);
    md5Step<7>(a, md5F(b, c, d) + x[4] + 0xf57c0faf, b);
    md5Step<12>(d, md5F(a, b, c) + x[5] + 0x4787c62a, a);
    md5Step<17>(c, md5F(d, a, b) + x[6] + 0xa8304613, d);
    md5Step<22>(b, md5F(c, d, a) + x[7] + 0xfd469501, c);
    md5Step<7>(a, md5F(b, c, d) + x[8] + 0x698098d8, b);
    md5Step<12>(d, md5F(a, b, c) + x[9] + 0x8b44f7af, a);
    md5Step<17>(c, md5F(d, a, b) + x[10] + 0xffff5bb1, d);
    md5Step<22>(b, md5F(c, d, a) + x[11] + 0x895cd7be, c);
    md5Step<7>(a, md5F(b, c, d) + x[12] + 0x6b901122, b);
    md5Step<12>(d, md5F(a, b, c) + x[13] + 0xfd987193, a);
    md5Step<17>(c, md5F(d, a, b) + x[14] + 0xa679438e, d);
    md5Step<22>(b, md5F(c, d, a) + x[15] + 0x49b40821, c);
    // Round 2.
    md5Step<5>(a, md5G(b, c, d) + x[1] + 0xf61e2562, b);
    md5Step<9>(d, md5G(a, b, c) + x[6] + 0xc040b340, a);
    md5Step<14>(c, md5G(d, a, b) + x[11] + 0x265e5a51, d);
    md5Step<20>(b, md5G(c, d, a) + x[0] + 0xe9b6c7aa, c);
    md5Step<5>(a, md5G(b, c, d) + x[5] + 0xd62f105d, b);
    md5Step<9>(d, md5G(a, b, c) + x[10] + 0x02441453, a);
    md5Step<14>(c, md5G(d, a, b) + x[15] + 0xd8a1e681, d);
    md5Step<20>(b, md5G(c, d, a) + x[4] + 0xe7d3fbc8, c);
    md5Step<5>(a, md5G(b, c, d) + x[9] + 0x21e1cde6, b);
    md5Step<9>(d, md5G(a, b, c) + x[14] + 0xc33707d6, a);
    md5Step<14>(c, md5G(d, a, b) + x[3] + 0xf4d50d87, d);
    md5Step<20>(b, md5G(c, d, a) + x[8] + 0x455a14ed, c);
    md5Step<5>(a, md5G(b, c, d) + x[13] + 0xa9e3e905, b);
    md5Step<9>(d, md5G(a, b, c) + x[2] + 0xfcefa3f8, a);
    md5Step<14>(c, md5G(d, a, b) + x[7] + 0x676f02d9, d);
    md5Step<20>(b, md5G(c, d, a) + x[12] + 0x8d2a4c8a, c);
    // Round 3.
    md5Step<4>(a, md5H(b, c, d) + x[5] + 0xfffa3942, b);
    md5Step<11>(d, md5H(a, b, c) + x[8] + 0x8771f681, a);
    md5Step<16>(c, md5H(d, a, b) + x[11] + 0x6d9d6122, d);
    md5Step<23>(b, md5H(c, d, a) + x[14] + 0xfde5380c, c);
    md5Step<4>(a, md5H(b, c, d) + x[1] + 0xa4beea44, b);
    md5Step<11>(d, md5H(a, b, c) + x[4] + 0x4bdecfa9, a);
    md5Step<16>(c, md5H(d, a, b) + x[7] + 0xf6bb4b60, d);
    md5Step<23>(b, md5H(c, d, a) + x[10] + 0xbebfbc70, c);
    md5Step<4>(a, md5H(b, c, d) + x[13] + 0x289b7ec6, b);
    md5Step<11>(d, md5H(a, b, c) + x[0] + 0xeaa127fa, a);
    md5Step<16>(c, md5H(d, a, b) + x[3] + 0xd4ef3085, d);
    md5Step<23>(b, md5H(c, d, a) + x[6] + 0x04881d05, c);
    md5Step<4>(a, md5H(b, c, d) + x[9] + 0xd9d4d039, b);
    md5Step<11>(d, md5H(a, b, c) + x[12] + 0xe6db99e5, a);
    md5Step<16>(c, md5H(d, a, b) + x[15] + 0x1fa27cf8, d);
    md5Step<23>(b, md5H(c, d, a) + x[2] + 0xc4ac5665, c);
    // Round 4.
    md5Step<6>(a, md5I(b, c, d) + x[0] + 0xf4292244, b);
    md5Step<10>(d, md5I(a, b, c) + x[7] + 0x432aff97, a);
    md5Step<15>(c, md5I(d, a, b) + x[14] + 0xab9423a7, d);
    md5Step<21>(b, md5I(c, d, a) + x[5] + 0xfc93a039, c);
    md5Step<6>(a, md5I(b, c, d) + x[12] + 0x655b59c3, b);
    md5Step<10>(d, md5I(a, b, c) + x[3] + 0x8f0ccc92, a);
    md5Step<15>(c, md5I(d, a, b) + x[10] + 0xffeff47d, d);
    md5Step<21>(b, md5I(c, d, a) + x[1] + 0x85845dd1, c);
    md5Step<6>(a, md5I(b, c, d) + x[8] + 0x6fa87e4f, b);
    md5Step<10>(d, md5I(a, b, c) + x[15] + 0xfe2ce6e0, a);
    md5Step<15>(c, md5I(d, a, b) + x[6] + 0xa3014314, d);
    md5Step<21>(b, md5I(c, d, a) + x[13] + 0x4e0811a1, c);
    md5Step<6>(a, md5I(b, c, d) + x[4] + 0xf7537e82, b);
    md5Step<10>(d, md5I(a, b, c) + x[11] + 0xbd3af235, a);
    md5Step<15>(c, md5I(d, a, b) + x[2] + 0x2ad7d2bb, d);
    md5Step<21>(b, md5I(c, d, a) + x[9] + 0xeb86d391, c);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->bitCount = 0;
    std::memset(context->buffer, 0, sizeof(context->buffer));
}

void md5Update(Md5Context* context, const void* data, size_t length) {
    blockUpdate<Md5Context, md5Transform>(context, data, length);
}

void md5Final(Md5Context* context, uint8_t digest[16]) {
    blockPad<Md5Context, md5Transform>(context, false);
    for (int i = 0; i < 4; ++i) encodeFixed32(digest + 4 * i, context->state[i]);
    std::memset(context, 0, sizeof(*context));
}

void md5Of(const void* data, size_t length, uint8_t digest[16]) {
    Md5Context context;
    md5Init(&context);
    md5Update(&context, data, length);
    md5Final(&context, digest);
}

// ---------------------------------------------------------------------------------------------
// SHA-256

namespace {

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void sha256Transform(uint32_t state[8], const uint8_t block[64]) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = loadBe32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t sum1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + sum1 + ch + kSha256K[t] + w[t];
        uint32_t sum0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = sum0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void sha256Init(Sha256Context* context) {
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(context->state, kInitial, sizeof(kInitial));
    context->bitCount = 0;
    std::memset(context->buffer, 0, sizeof(context->buffer));
}

void sha256Update(Sha256Context* context, const void* data, size_t length) {
    blockUpdate<Sha256Context, sha256Transform>(context, data, length);
}

void sha256Final(Sha256Context* context, uint8_t digest[32]) {
    blockPad<Sha256Context, sha256Transform>(context, true);
    for (int i = 0; i < 8; ++i) storeBe32(digest + 4 * i, context->state[i]);
    std::memset(context, 0, sizeof(*context));
}

void sha256Of(const void* data, size_t length, uint8_t digest[32]) {
    Sha256Context context;
    sha256Init(&context);
    sha256Update(&context, data, length);
    sha256Final(&context, digest);
}

// ---------------------------------------------------------------------------------------------
// File checksums

namespace {

constexpr size_t kWholeFileChunk = 64 * 1024;

// Closes the stream on every way out of computeFileChecksums.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file != nullptr) std::fclose(file);
    }
};

// The current locale's wide form of a narrow path; false when the text does not convert.
bool narrowPathToWide(const char* path, std::vector<wchar_t>* wide) {
    size_t length = std::strlen(path);
    wide->assign(length + 1, L'\0');
    size_t converted = std::mbstowcs(wide->data(), path, length + 1);
    if (converted == static_cast<size_t>(-1)) return false;
    (*wide)[converted < length ? converted : length] = L'\0';
    return true;
}

}  // namespace

int computeFileChecksums(FileChecksums& record, const char* path) {
    record.valid = 1;
    const uint32_t flags = record.flags;
    if (flags == 0) return 0;

    std::vector<wchar_t> widePath;
    if (path == nullptr || !narrowPathToWide(path, &widePath)) {
        record.valid = 0;
        return -1;
    }
    return computeFileChecksums(record, widePath.data());
}

int computeFileChecksums(FileChecksums& record, const wchar_t* path) {
    return computeFileChecksums(record, path, nullptr, nullptr);
}

int computeFileChecksums(FileChecksums& record, const wchar_t* path, bool (*goOn)(void*),
                         void* context) {
    record.valid = 1;
    const uint32_t flags = record.flags;
    if (flags == 0) return 0;
    if (path == nullptr) {
        record.valid = 0;
        return -1;
    }
    errno = 0;
    FileCloser file{os::openFile(path, "rb")};
    if (file.file == nullptr) {
        record.valid = 0;
        if (errno == ENOENT) return 2;
        if (errno == EACCES) return 13;
        return -1;
    }

    const bool wantCrc = (flags & kChecksumCrc32) != 0;
    const bool wantFirst1k = (flags & kChecksumCrc32First1k) != 0;
    const bool wantMd5 = (flags & kChecksumMd5) != 0;
    const bool wantSha = (flags & kChecksumSha256) != 0;
    // Whole-file sums read in chunks of kWholeFileChunk bytes, large enough that the system calls
    // cost little beside the hashing; the quick fingerprint alone needs no more than 4096 bytes,
    // and together with SHA-256 alone it reads 1024-byte chunks so that its first chunk is
    // exactly the bytes it needs.
    size_t chunkSize = (wantCrc || wantMd5 || wantSha) ? kWholeFileChunk : 4096;
    if (!wantCrc && !wantMd5 && wantFirst1k && wantSha) chunkSize = 1024;

    uint32_t crc = 0xFFFFFFFFu;
    uint32_t crcFirst1k = 0xFFFFFFFFu;
    bool first1kDone = false;
    Md5Context md5;
    md5Init(&md5);
    Sha256Context sha;
    sha256Init(&sha);

    // On the heap: the checksummer runs on reader threads whose stacks may be small.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunkSize]);
    int result = 0;
    size_t got = std::fread(buffer.get(), 1, chunkSize, file.file);
    while (true) {
        // A short chunk is the end of the file only when the stream says so; anything else
        // (including an error before the first byte, as when the path names a directory) is a
        // read failure and must not pass for the sums of a shorter file.
        if (got < chunkSize && !std::feof(file.file)) {
            record.valid = 0;
            result = -2;
            break;
        }
        if (got == 0) break;
        if (wantMd5) {
            md5Update(&md5, buffer.get(), got);
            CpuThreshold::doIteration();
        }
        if (wantSha) {
            sha256Update(&sha, buffer.get(), got);
            CpuThreshold::doIteration();
        }
        if (wantCrc) {
            crc = crc32Update(crc, buffer.get(), got);
            CpuThreshold::doIteration();
        }
        if (wantFirst1k && !first1kDone) {
            crcFirst1k = crc32Update(crcFirst1k, buffer.get(), got < 1024 ? got : 1024);
            CpuThreshold::doIteration();
            first1kDone = true;
            if (!wantCrc && !wantMd5 && !wantSha) break;  // the rest of the file is not needed
        }
        if (got < chunkSize) break;  // that was the last, partial chunk
        if (goOn != nullptr && !goOn(context)) {
            record.valid = 0;
            result = kChecksumsCalledOff;
            break;
        }
        got = std::fread(buffer.get(), 1, chunkSize, file.file);
    }

    record.crc32 = crc ^ 0xFFFFFFFFu;
    record.crc32First1k = crcFirst1k ^ 0xFFFFFFFFu;
    md5Final(&md5, record.md5);
    sha256Final(&sha, record.sha256);
    return result;
}

bool matchesChecksumFilter(const ChecksumFilter& filter, const FileChecksums& record) {
    if (record.flags == 0) return false;
    if (record.flags & kChecksumCrc32) {
        for (uint32_t value : filter.crc32Values) {
            if (value == record.crc32) return true;
        }
    }
    if (record.flags & kChecksumCrc32First1k) {
        for (uint32_t value : filter.crc32First1kValues) {
            if (value == record.crc32First1k) return true;
        }
    }
    if (record.flags & kChecksumMd5) {
        for (const auto& digest : filter.md5Values) {
            if (std::memcmp(digest.data(), record.md5, 16) == 0) return true;
        }
    }
    return false;
}

bool isFilterEmpty(const ChecksumFilter& filter) {
    return filter.nonEmpty == 0;
}

void md5ToHexWide(const uint8_t digest[16], wchar_t out[33]) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    out[32] = L'\0';
}

void md5ToHexNarrow(char out[33], const uint8_t digest[16]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    out[32] = '\0';
}

std::array<uint8_t, 16> hexToMd5(const wchar_t* text) {
    std::array<uint8_t, 16> digest{};
    if (text == nullptr) return digest;
    for (int i = 0; i < 32 && text[i] != L'\0'; ++i) {
        wchar_t ch = text[i];
        uint8_t nibble = 0;  // characters that are not hexadecimal digits count as 0
        if (ch >= L'0' && ch <= L'9') {
            nibble = uint8_t(ch - L'0');
        } else if (ch >= L'a' && ch <= L'f') {
            nibble = uint8_t(ch - L'a' + 10);
        } else if (ch >= L'A' && ch <= L'F') {
            nibble = uint8_t(ch - L'A' + 10);
        }
        digest[i / 2] = uint8_t(digest[i / 2] + ((i % 2 == 0) ? nibble * 16 : nibble));
    }
    return digest;
}
