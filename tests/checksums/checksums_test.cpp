// CRC-32, MD5 and SHA-256 against the standards' own vectors, the file checksummer against the
// machine's own tools on files of awkward sizes, the checksum filter and the MD5 text forms.
#include "base/checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drive_sandbox.h"

#if !defined(_WIN32)
#include <unistd.h>  // geteuid, setuid: to lose the administrator's rights in a child
#endif

namespace {

// Writes the high nibble first and in lower case, so byte 0x0F becomes "0f" and the result can be
// compared as text with what md5sum and sha256sum print.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Goes through the one-call md5Of, which fills the 16 bytes of digest, and returns 32 hex digits.
// The piecewise tests use this as the value that feeding in parts must reach.
std::string md5Hex(const std::string& data) {
    uint8_t digest[16];
    md5Of(data.data(), data.size(), digest);
    return hex(digest, 16);
}

std::string sha256Hex(const std::string& data) {
    uint8_t digest[32];
    sha256Of(data.data(), data.size(), digest);
    return hex(digest, 32);
}

// Deterministic bytes of every value, so that sign and bit-order faults show.
std::string patternBytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    // Seed 0 starts the state at 1. A zero state would stay zero through the three xor-shifts
    // below and the pattern would be nothing but zero bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top byte of the 32-bit state becomes the output byte; the same n and seed give the
        // same bytes on each run, so a failure can be repeated.
        out[i] = char(x >> 24);
    }
    return out;
}

// Binary mode matters on Windows, where text mode would write each \n as \r\n and change size and
// sums. The stream is closed when out goes out of scope, so the bytes are written out before the
// caller hands the path to a reader.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The digests of zero bytes. Besides the empty file, they are what a record is expected to hold
// for an MD5 or SHA-256 that was not requested while some other sum was.
const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// ---- the standards' vectors ----

struct DigestVector {
    std::string message;
    const char* md5;
    const char* sha256;  // null where the standard gives none
};

class DigestVectors : public ::testing::TestWithParam<DigestVector> {};

TEST_P(DigestVectors, MatchTheStandard) {
    const DigestVector& v = GetParam();
    // md5Hex returns a std::string, so the comparison with the const char* goes by content and not
    // by address.
    EXPECT_EQ(md5Hex(v.message), v.md5) << "message of " << v.message.size() << " bytes";
    if (v.sha256 != nullptr) {
        EXPECT_EQ(sha256Hex(v.message), v.sha256) << "message of " << v.message.size() << " bytes";
    }
}

// The message lengths exercise the padding, which needs one marker byte and eight length bytes
// after the data. 62 bytes leave no room for them in the first 64-byte block, 80 bytes end 16
// bytes into the second, and 1000000 bytes are exactly 15625 blocks, so there the padding fills a
// block of its own.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321AndFips180, DigestVectors,
    ::testing::Values(
        DigestVector{"", "d41d8cd98f00b204e9800998ecf8427e",
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestVector{"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
        DigestVector{"abc", "900150983cd24fb0d6963f7d28e17f72",
                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestVector{"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
        DigestVector{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
        DigestVector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                     "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
        DigestVector{"1234567890123456789012345678901234567890123456789012345678901234567890"
                     "1234567890",
                     "57edf4a22be3c955ac49da2e2107b67a", nullptr},
        // 448 bits: the padding no longer fits the block, a second block is needed.
        DigestVector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                     "8215ef0796a20bcaaae116d3876c664a",
                     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestVector{std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
                     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32Of("123456789", 9), 0xCBF43926u);
    // With no input the all-ones starting value meets the all-ones final xor unchanged, which
    // gives 0. The file tests rely on this for a CRC that was not requested.
    EXPECT_EQ(crc32Of("", 0), 0u);
    EXPECT_EQ(crc32Of("a", 1), 0xE8B7BE43u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(crc32Of(fox, std::strlen(fox)), 0x414FA339u);
}

// Feeding a message in pieces must give the digest of the whole, whatever the piece sizes do to
// the block buffer (partial fills, exact block ends, pieces spanning blocks).
TEST(IncrementalDigests, PiecesGiveTheDigestOfTheWhole) {
    // 1000 bytes are 15 whole blocks and 40 bytes over, so the final call also has a partly filled
    // block to pad.
    const std::string message = patternBytes(1000, 7);
    const std::string wholeMd5 = md5Hex(message);
    const std::string wholeSha = sha256Hex(message);
    const uint32_t wholeCrc = crc32Of(message.data(), message.size());
    for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 999}) {
        // Both contexts are made and initialised anew for each piece size, since the final calls
        // below end the digest they are given.
        Md5Context md5;
        Sha256Context sha;
        md5Init(&md5);
        sha256Init(&sha);
        // crc32Update works on the raw register: the caller supplies the all-ones start and
        // applies the final xor after the last piece. Feeding a finished CRC back in as the start
        // would give a wrong sum.
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t at = 0; at < message.size(); at += piece) {
            // The last piece may be shorter: pieces of 999 leave 1 byte for the second round, and
            // pieces of 64 leave 40 for the sixteenth.
            size_t n = std::min(piece, message.size() - at);
            md5Update(&md5, message.data() + at, n);
            sha256Update(&sha, message.data() + at, n);
            crc = crc32Update(crc, message.data() + at, n);
        }
        uint8_t md5Digest[16], shaDigest[32];
        md5Final(&md5, md5Digest);
        sha256Final(&sha, shaDigest);
        EXPECT_EQ(hex(md5Digest, 16), wholeMd5) << "pieces of " << piece;
        EXPECT_EQ(hex(shaDigest, 32), wholeSha) << "pieces of " << piece;
        EXPECT_EQ(crc ^ 0xFFFFFFFFu, wholeCrc) << "pieces of " << piece;
    }
}

TEST(Md5Context, StartsWithTheStandardState) {
    Md5Context context;
    // Fills the context with junk first, so that the checks below, above all the one for a zero
    // bitCount, cannot pass on memory that happened to be right before md5Init ran.
    std::memset(&context, 0xAB, sizeof(context));
    md5Init(&context);
    EXPECT_EQ(context.state[0], 0x67452301u);
    EXPECT_EQ(context.state[1], 0xEFCDAB89u);
    EXPECT_EQ(context.state[2], 0x98BADCFEu);
    EXPECT_EQ(context.state[3], 0x10325476u);
    EXPECT_EQ(context.bitCount, 0u);
}

// ---- files against the machine's tools ----

// What md5sum, sha256sum and gzip's trailer (the CRC-32 of its input, little-endian) say.
struct ToolSums {
    std::string md5;
    std::string sha256;
    uint32_t crc32 = 0;
    // The CRC-32 of the first 1024 bytes, or of the whole file when it is shorter.
    uint32_t crc32First1k = 0;
};

#if defined(_WIN32)
// md5sum, sha256sum and gzip are the POSIX machine's tools: here the sums of the file's bytes
// taken whole in memory (checked against the standards' vectors above) stand in for them.
ToolSums toolSums(const std::string& nativePath) {
    std::ifstream in(nativePath, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function called bytes instead of reading the file.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ToolSums sums;
    sums.md5 = md5Hex(bytes);
    sums.sha256 = sha256Hex(bytes);
    sums.crc32 = crc32Of(bytes.data(), bytes.size());
    // The limit keeps the read inside the buffer for files under 1024 bytes; a 100-byte file is
    // summed over its 100 bytes.
    sums.crc32First1k = crc32Of(bytes.data(), std::min<size_t>(bytes.size(), 1024));
    return sums;
}
#else
// Returns the command's standard output, or an empty string when the pipe cannot be opened. The
// exit status is not looked at, so the caller has to notice a tool that did not run by the missing
// text.
std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

// Cuts the digest from a line such as "digest  name", and the number from od's padded output. If
// no blank follows the word, end is npos and substr simply stops at the end of the text.
std::string firstWord(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_first_of(" \t\n", begin);
    return text.substr(begin, end - begin);
}

// The gzip trailer is eight bytes, the CRC-32 and then the input length, so tail and head keep the
// first four of them. od prints those as one unsigned number in the machine's byte order: on a
// little-endian machine the bytes 26 39 F4 CB read as 3421780262, which is 0xCBF43926. If the
// pipeline printed nothing, std::stoul throws and the test fails.
uint32_t gzipCrc(const std::string& inputCommand) {
    std::string text = runCommand(inputCommand + " | gzip -c | tail -c8 | head -c4 | od -An -tu4");
    return uint32_t(std::stoul(firstWord(text)));
}

ToolSums toolSums(const std::string& nativePath) {
    // The single quotes keep the shell from splitting the path at blanks or expanding characters
    // in it; the path itself must not contain a single quote.
    const std::string quoted = "'" + nativePath + "'";
    ToolSums sums;
    sums.md5 = firstWord(runCommand("md5sum " + quoted));
    sums.sha256 = firstWord(runCommand("sha256sum " + quoted));
    sums.crc32 = gzipCrc("cat " + quoted);
    sums.crc32First1k = gzipCrc("head -c 1024 " + quoted);
    return sums;
}
#endif

class FileChecksumsTest : public ::testing::Test {
  protected:
    // The locale belongs to the whole process, so it is set once before the suite's tests and put
    // back to "C" after them, lest tests of other suites run under it.
    static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
    static void TearDownTestSuite() { std::setlocale(LC_ALL, "C"); }
    // gtest constructs a new fixture for each test, so each one has its own DriveSandbox. Its
    // native() gives the host path used to create files, and its narrowPath() the path text passed
    // to computeFileChecksums for the same file.
    DriveSandbox drive_;
};

TEST_F(FileChecksumsTest, AgreesWithSystemToolsForEverySizeAndRequest) {
    std::vector<size_t> sizes = {
        0, 1, 55, 56, 64, 1023, 1024, 1025, 4095, 4096, 4097, 8192, 3 * 1024 * 1024 + 517};
    // The edges of the chunks that whole-file sums are read in.
    sizes.insert(sizes.end(), {65535, 65536, 65537, 2 * 65536});
    // Every request that changes the chunk size or the early stop, and all four together.
    const std::vector<uint32_t> requests = {0xF, 0x1, 0x2, 0x4, 0x8, 0x3, 0x6, 0xA, 0xC, 0xB};
    for (size_t size : sizes) {
        const std::string name = "f_" + std::to_string(size) + ".bin";
        // The size doubles as the seed, so files of different sizes also differ in content and a
        // sum left over from another file would not match.
        writeFile(drive_.native(name), patternBytes(size, uint32_t(size)));
        const ToolSums expected = toolSums(drive_.native(name).string());
        // A tool that is not installed leaves an empty string here. Stopping at once reports that
        // as the cause, rather than as a row of wrong checksums below.
        ASSERT_EQ(expected.md5.size(), 32u) << "md5sum did not run";
        ASSERT_EQ(expected.sha256.size(), 64u) << "sha256sum did not run";
        const std::string path = drive_.narrowPath(name);
        // The request bits are 0x1 for the whole-file CRC, 0x2 for the first-1k CRC, 0x4 for MD5
        // and 0x8 for SHA-256. Flags 0xA thus ask for the first-1k CRC and SHA-256, and the
        // whole-file CRC must come back 0 and the MD5 as that of empty input.
        for (uint32_t flags : requests) {
            FileChecksums record;
            record.flags = flags;
            ASSERT_EQ(computeFileChecksums(record, path.c_str()), 0) << path;
            EXPECT_EQ(record.valid, 1);
            SCOPED_TRACE("size " + std::to_string(size) + " flags " + std::to_string(flags));
            // Sums that were not requested hold the values of empty input.
            EXPECT_EQ(record.crc32, (flags & 0x1) ? expected.crc32 : 0u);
            EXPECT_EQ(record.crc32First1k, (flags & 0x2) ? expected.crc32First1k : 0u);
            EXPECT_EQ(hex(record.md5, 16), (flags & 0x4) ? expected.md5 : kEmptyMd5);
            EXPECT_EQ(hex(record.sha256, 32), (flags & 0x8) ? expected.sha256 : kEmptySha256);
        }
    }
}

TEST_F(FileChecksumsTest, NothingRequestedTouchesNoFile) {
    FileChecksums record;
    // Starts at 0 so that the 1 expected below must have been set by the call. The sums get
    // recognisable filler for the opposite reason: with no flag set they must stay as they are,
    // not even being reset to the values of empty input.
    record.valid = 0;
    record.flags = 0;
    record.crc32 = 0x11111111;
    record.crc32First1k = 0x22222222;
    std::memset(record.md5, 0x33, sizeof(record.md5));
    std::memset(record.sha256, 0x44, sizeof(record.sha256));
    // The file does not exist: a result of 0 proves that it was not opened.
    EXPECT_EQ(computeFileChecksums(record, drive_.narrowPath("no such file.bin").c_str()), 0);
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.crc32, 0x11111111u);
    EXPECT_EQ(record.crc32First1k, 0x22222222u);
    // Filler byte 0x33 prints as "33", so 16 of them make 32 characters '3'; the 0x44 filler below
    // works the same way.
    EXPECT_EQ(hex(record.md5, 16), std::string(32, '3'));
    EXPECT_EQ(hex(record.sha256, 32), std::string(64, '4'));
}

TEST_F(FileChecksumsTest, QuickFingerprintOfAShortFileCoversAllOfIt) {
    const std::string bytes = patternBytes(100, 3);
    writeFile(drive_.native("short.bin"), bytes);
    FileChecksums record;
    record.flags = 0x2;
    ASSERT_EQ(computeFileChecksums(record, drive_.narrowPath("short.bin").c_str()), 0);
    // 100 bytes end well before the 1024-byte limit, so the expected value is the CRC of the
    // complete content, with no padding up to 1024.
    EXPECT_EQ(record.crc32First1k, crc32Of(bytes.data(), bytes.size()));
    EXPECT_EQ(record.crc32, 0u);
    EXPECT_EQ(hex(record.md5, 16), kEmptyMd5);
}

TEST_F(FileChecksumsTest, WholeAndFirst1kTogether) {
    const std::string bytes = patternBytes(10000, 5);
    writeFile(drive_.native("ten.bin"), bytes);
    FileChecksums record;
    record.flags = 0x3;
    ASSERT_EQ(computeFileChecksums(record, drive_.narrowPath("ten.bin").c_str()), 0);
    EXPECT_EQ(record.crc32, crc32Of(bytes.data(), bytes.size()));
    // The file runs on past 1024 bytes, so the two CRCs cover different ranges: one has to stop at
    // byte 1024 while the other continues to byte 10000.
    EXPECT_EQ(record.crc32First1k, crc32Of(bytes.data(), 1024));
    EXPECT_EQ(record.valid, 1);
}

TEST_F(FileChecksumsTest, CheckValueThroughAFile) {
    writeFile(drive_.native("check.txt"), "123456789");
    FileChecksums record;
    record.flags = 0x3;
    ASSERT_EQ(computeFileChecksums(record, drive_.narrowPath("check.txt").c_str()), 0);
    EXPECT_EQ(record.crc32, 0xCBF43926u);
    EXPECT_EQ(record.crc32First1k, 0xCBF43926u);
}

#if !defined(_WIN32)  // the C.UTF-8 locale is POSIX's
TEST_F(FileChecksumsTest, NonAsciiNameIsConvertedWithTheLocale) {
    writeFile(drive_.native("caf\xc3\xa9 \xe2\x82\xac.txt"), "abc");
    FileChecksums record;
    record.flags = 0x4;
    // The path is spelled out here in UTF-8 bytes instead of coming from narrowPath. The MD5 of
    // "abc" shows that the file written under the native name is the one that was opened.
    ASSERT_EQ(computeFileChecksums(record, "C:\\caf\xc3\xa9 \xe2\x82\xac.txt"), 0);
    EXPECT_EQ(hex(record.md5, 16), "900150983cd24fb0d6963f7d28e17f72");
}
#endif

TEST_F(FileChecksumsTest, OpenFailures) {
    // The directory exists, so the second case below fails for the missing file alone and not for
    // a missing parent.
    std::filesystem::create_directory(drive_.native("sub"));
    struct Case {
        std::string path;
        int expected;
    };
    const Case cases[] = {
        {drive_.narrowPath("missing.bin"), 2},
        {drive_.narrowPath("sub\\missing.bin"), 2},
#if !defined(_WIN32)  // the Windows C locale takes every byte for a character
        // Not valid text in the locale: the file cannot even be named.
        {drive_.narrowPath("bad\xff\xfe.bin"), -1},
#endif
    };
    for (const Case& c : cases) {
        FileChecksums record;
        record.flags = 0xF;
        EXPECT_EQ(computeFileChecksums(record, c.path.c_str()), c.expected) << c.path;
        EXPECT_EQ(record.valid, 0) << c.path;
    }
}

// A directory opens on some systems and then fails to read: that must not pass for the sums of
// an empty file.
TEST_F(FileChecksumsTest, DirectoryIsAFailureNotAnEmptyFile) {
    std::filesystem::create_directory(drive_.native("dir"));
    // Tries the whole-file CRC alone, the first-1k CRC alone and all four sums together. Only a
    // non-zero result is asked for, because whether the open or the read fails depends on the
    // system.
    for (uint32_t flags : {0x1u, 0x2u, 0xFu}) {
        FileChecksums record;
        record.flags = flags;
        EXPECT_NE(computeFileChecksums(record, drive_.narrowPath("dir").c_str()), 0) << flags;
        EXPECT_EQ(record.valid, 0) << flags;
    }
}

// Shared by the direct check and the child process below. One flag has to be set, since a request
// for nothing returns 0 without opening the file.
int checksumResultCode(const char* path, uint8_t* valid) {
    FileChecksums record;
    record.flags = 0x1;
    int rc = computeFileChecksums(record, path);
    *valid = record.valid;
    return rc;
}

TEST_F(FileChecksumsTest, UnreadableFileIsAccessDenied) {
    writeFile(drive_.native("locked.bin"), "secret");
    std::filesystem::permissions(drive_.native("locked.bin"), std::filesystem::perms::none);
    // Probes whether the removed permissions really bind this account. If the open fails, the
    // check runs right here and the test ends; if it succeeds, the account can read the file
    // anyway and the check needs another way.
    FILE* probe = std::fopen(drive_.native("locked.bin").string().c_str(), "rb");
    if (probe == nullptr) {
        uint8_t valid = 1;
        EXPECT_EQ(checksumResultCode(drive_.narrowPath("locked.bin").c_str(), &valid), 13);
        EXPECT_EQ(valid, 0);
        return;
    }
    std::fclose(probe);
#if defined(_WIN32)
    GTEST_SKIP() << "this account reads files whatever their mode";
#else
    // The administrator reads files whatever their mode: try as an unprivileged account in a
    // child process.
    if (geteuid() != 0) GTEST_SKIP() << "this account reads files whatever their mode";
    // Rights given up cannot be taken back, so this happens in a child and the remaining tests
    // keep theirs. The group goes first, because after setuid the process may no longer change it.
    // Exit code 99 means the switch of account failed, 1 a wrong result, and 0 that the call
    // returned 13 with valid at 0. std::_Exit leaves without running destructors or exit handlers
    // in the child. The empty pattern accepts whatever is printed to stderr.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(99);
            uint8_t valid = 1;
            int rc = checksumResultCode(drive_.narrowPath("locked.bin").c_str(), &valid);
            std::_Exit(rc == 13 && valid == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// ---- the checksum filter ----

struct FilterCase {
    const char* what;
    // The sums the record claims to hold, in the request bits of FileChecksums; the test fills in
    // all four values whatever the bits say.
    uint32_t recordFlags;
    // This flag and the next two say whether the record's own value is added to the filter's list
    // of that kind, next to the decoy.
    bool filterCrc;
    bool filterFirst1k;
    bool filterMd5;
    bool expected;
};

class ChecksumFilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ChecksumFilterTable, Matches) {
    const FilterCase& c = GetParam();
    FileChecksums record;
    record.flags = c.recordFlags;
    // Made-up numbers will do, since the filter is given the record and no file is read.
    record.crc32 = 0xAAAA0001;
    record.crc32First1k = 0xBBBB0002;
    md5Of("abc", 3, record.md5);
    sha256Of("abc", 3, record.sha256);

    ChecksumFilter filter;
    filter.crc32Values = {0x12345678};  // decoys that match nothing
    filter.crc32First1kValues = {0x9ABCDEF0};
    filter.md5Values = {hexToMd5(L"00000000000000000000000000000001")};
    std::array<uint8_t, 32> sha{};
    // The filter gets the record's own SHA-256, so the case with flag 0x8 would come out as a
    // match if the digests were compared at all.
    std::memcpy(sha.data(), record.sha256, 32);
    filter.sha256Values = {sha};  // carried but never compared
    if (c.filterCrc) filter.crc32Values.push_back(record.crc32);
    if (c.filterFirst1k) filter.crc32First1kValues.push_back(record.crc32First1k);
    if (c.filterMd5) {
        std::array<uint8_t, 16> md5{};
        std::memcpy(md5.data(), record.md5, 16);
        filter.md5Values.push_back(md5);
    }
    // Set by hand, because adding values to the lists does not do it and a filter without it
    // counts as empty.
    filter.nonEmpty = 1;
    EXPECT_EQ(matchesChecksumFilter(filter, record), c.expected) << c.what;
}

// A match needs both an equal value and the record's bit for that kind: flags 0x6 with the right
// whole-file CRC fail because 0x1 is missing. One kind is enough, as in the last case, where flags
// 0x7 offer three kinds and only the first-1k CRC is equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumFilterTable,
    ::testing::Values(FilterCase{"nothing requested never matches", 0, true, true, true, false},
                      FilterCase{"whole-file CRC", 0x1, true, false, false, true},
                      FilterCase{"whole-file CRC not requested", 0x6, true, false, false, false},
                      FilterCase{"first-1k CRC", 0x2, false, true, false, true},
                      FilterCase{"first-1k CRC not requested", 0x5, false, true, false, false},
                      FilterCase{"MD5", 0x4, false, false, true, true},
                      FilterCase{"MD5 only, record without 0x4", 0x3, false, false, true, false},
                      FilterCase{"SHA-256 is never compared", 0x8, false, false, false, false},
                      FilterCase{"no value equal", 0x7, false, false, false, false},
                      FilterCase{"any one of several", 0x7, false, true, false, true}));

TEST(ChecksumFilter, EmptinessIsTheLastWord) {
    ChecksumFilter filter;
    EXPECT_TRUE(isFilterEmpty(filter));
    filter.crc32Values = {1, 2, 3};
    EXPECT_TRUE(isFilterEmpty(filter));  // values without the word do not count
    filter.nonEmpty = 1;
    EXPECT_FALSE(isFilterEmpty(filter));
}

// ---- MD5 text forms ----

TEST(Md5Text, EmptyInputDigestRoundTripsInEitherCase) {
    uint8_t empty[16];
    md5Of("", 0, empty);
    for (const wchar_t* text :
         {L"d41d8cd98f00b204e9800998ecf8427e", L"D41D8CD98F00B204E9800998ECF8427E",
          L"d41D8cd98F00b204E9800998ecf8427E"}) {
        std::array<uint8_t, 16> digest = hexToMd5(text);
        EXPECT_EQ(std::memcmp(digest.data(), empty, 16), 0);
        // 32 digits and the terminating null.
        wchar_t wide[33];
        md5ToHexWide(digest.data(), wide);
        EXPECT_STREQ(wide, L"d41d8cd98f00b204e9800998ecf8427e");
        char narrow[33];
        // The narrow form takes the output buffer first and the digest second, the reverse of
        // md5ToHexWide above.
        md5ToHexNarrow(narrow, digest.data());
        EXPECT_STREQ(narrow, "d41d8cd98f00b204e9800998ecf8427e");
    }
}

TEST(Md5Text, ShortAndLongTexts) {
    struct Case {
        const wchar_t* text;
        const char* expected;
    };
    // Missing digits count as zeros at the end, so "ab" sets the first byte to 0xab and leaves the
    // other 15 at 0. The last text has 34 digits, and the "99" beyond the 32nd is ignored.
    const Case cases[] = {
        {L"", "00000000000000000000000000000000"},
        {L"ab", "ab000000000000000000000000000000"},
        {L"abc", "abc00000000000000000000000000000"},  // an odd last digit is a high nibble
        {L"0123456789abcdef0123456789ABCDEF99", "0123456789abcdef0123456789abcdef"},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 16> digest = hexToMd5(c.text);
        EXPECT_EQ(hex(digest.data(), 16), c.expected);
    }
    // A null pointer is accepted and gives the same all-zero digest as the empty text.
    EXPECT_EQ(hex(hexToMd5(nullptr).data(), 16), std::string(32, '0'));
}

TEST(Md5Text, EveryByteValueRoundTrips) {
    uint8_t digest[16];
    // Sixteen digests of sixteen consecutive values, 0x00 to 0x0F up to 0xF0 to 0xFF, cover the
    // 256 byte values once each, and with them each digit in both the high and the low place.
    for (int start = 0; start < 256; start += 16) {
        for (int i = 0; i < 16; ++i) digest[i] = uint8_t(start + i);
        wchar_t wide[33];
        md5ToHexWide(digest, wide);
        std::array<uint8_t, 16> back = hexToMd5(wide);
        EXPECT_EQ(std::memcmp(back.data(), digest, 16), 0) << start;
        char narrow[33];
        md5ToHexNarrow(narrow, digest);
        // The round trip alone would miss an error that both directions share, so the text is also
        // compared with this file's own hex().
        EXPECT_EQ(std::string(narrow), hex(digest, 16));
    }
}

}  // namespace
