// File checksums: CRC-32 (through zlib), MD5 and SHA-256 (written here), the one-pass file
// checksummer used by the cache build and the result filter, the checksum filter test and the
// hexadecimal forms of MD5 digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "FsProvider.h"

// Request bits of FileChecksums::flags.
constexpr uint32_t kChecksumCrc32 = 0x1;         // CRC-32 of the whole file
constexpr uint32_t kChecksumCrc32First1k = 0x2;  // CRC-32 of the first 1024 bytes
constexpr uint32_t kChecksumMd5 = 0x4;
constexpr uint32_t kChecksumSha256 = 0x8;

// The sums of one file, filled in place by computeFileChecksums.
struct FileChecksums {
    uint8_t valid = 0;   // 1 after a complete computation, 0 when opening or reading failed
    uint32_t flags = 0;  // the sums requested (set by the caller)
    uint32_t crc32 = 0;
    uint32_t crc32First1k = 0;
    uint8_t md5[16] = {0};
    uint8_t sha256[32] = {0};  // standard (big-endian) byte order
};

// ---- CRC-32 (reflected polynomial 0xEDB88320) ----
// Feeds bytes into a running accumulator. Start with 0xFFFFFFFF and finish with ^ 0xFFFFFFFF.
uint32_t crc32Update(uint32_t accumulator, const void* data, size_t length);
// The finished CRC-32 of a block of memory (CRC-32 of "123456789" is 0xCBF43926).
uint32_t crc32Of(const void* data, size_t length);

// ---- MD5 (RFC 1321) ----
struct Md5Context {
    uint32_t state[4];   // A, B, C, D
    uint64_t bitCount;   // message length in bits so far
    uint8_t buffer[64];  // the block being filled
};
void md5Init(Md5Context* context);
void md5Update(Md5Context* context, const void* data, size_t length);
// Pads, writes the digest and wipes the context (it must be initialised again for reuse).
void md5Final(Md5Context* context, uint8_t digest[16]);
// One-shot digest of a block of memory.
void md5Of(const void* data, size_t length, uint8_t digest[16]);

// ---- SHA-256 (FIPS 180-4) ----
struct Sha256Context {
    uint32_t state[8];
    uint64_t bitCount;
    uint8_t buffer[64];
};
void sha256Init(Sha256Context* context);
void sha256Update(Sha256Context* context, const void* data, size_t length);
void sha256Final(Sha256Context* context, uint8_t digest[32]);
void sha256Of(const void* data, size_t length, uint8_t digest[32]);

// Computes the sums that record.flags asks for in one pass over the file at the narrow
// (current-locale) drive-form path. Returns 0 on success or when nothing was requested (then no
// file is touched and the sums are left as they were), 2 when the file does not exist, 13 when
// access is denied, -1 for any other open failure, -2 when reading failed. Sums that were not
// requested hold the values of empty input. Yields to the CPU throttle after every chunk for
// every sum.
int computeFileChecksums(FileChecksums& record, const char* path);
// The same for a wide drive-form path, opened by that path as it stands: every name the system
// can hold, also those the current locale's multibyte text cannot write.
int computeFileChecksums(FileChecksums& record, const wchar_t* path);
// The same, for a run that may be called off: goOn(context) is asked before every chunk but the
// first, and when it answers false the run gives up at once with -3 and valid 0, so that a
// thread hashing a large file stops within one chunk's time of being told to.
constexpr int kChecksumsCalledOff = -3;
int computeFileChecksums(FileChecksums& record, const wchar_t* path, bool (*goOn)(void* context),
                         void* context);

// Whether one of the record's requested sums (whole-file CRC-32, first-1024-byte CRC-32, MD5)
// equals one of the filter's values. SHA-256 is never compared.
bool matchesChecksumFilter(const ChecksumFilter& filter, const FileChecksums& record);
// True when the filter holds no values (its last word is 0).
bool isFilterEmpty(const ChecksumFilter& filter);

// The 32 lower-case hexadecimal digits of a digest, high nibble first, and a terminator.
void md5ToHexWide(const uint8_t digest[16], wchar_t out[33]);
void md5ToHexNarrow(char out[33], const uint8_t digest[16]);
// Reads up to 32 hexadecimal digits (either letter case); missing digits leave zero bits, so an
// odd last digit fills only the high nibble of its byte. Null text gives 16 zero bytes.
std::array<uint8_t, 16> hexToMd5(const wchar_t* text);
