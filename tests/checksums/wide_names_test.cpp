// The checksummer opens a file by its wide path, so that names the current locale's multibyte
// text cannot write (on Windows: anything outside the ANSI code page) get their sums as well.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/checksums.h"
#include "drive_sandbox.h"
#include "os.h"

namespace {

std::filesystem::path nativeName(const std::wstring& name) {
#if defined(_WIN32)
    return std::filesystem::path(name);
#else
    return std::filesystem::path(os::nameToNative(name));
#endif
}

std::string md5Text(const uint8_t digest[16]) {
    char text[33];
    md5ToHexNarrow(text, digest);
    return text;
}

struct Named {
    std::wstring name;
    std::string content;
};

const std::vector<Named> kNames = {
    {L"\u6F22.txt", "one ideograph"},
    {L"\U0001F600.bin", std::string(1500, '\x7F')},  // beyond 16 bits: a surrogate pair on Windows
    {L"e\u0301", "decomposed"},                      // e and a combining acute accent
    {L"caf\u00E9 \u20AC.txt", ""},
    {L"plain.txt", "ascii"},
};

class WideNameChecksumsTest : public ::testing::Test {
  protected:
    // The plain C locale writes none of the names above as multibyte text, as a Western ANSI code
    // page writes none but the last two.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
    DriveSandbox drive_;
};

TEST_F(WideNameChecksumsTest, EveryNameGetsTheSumsOfItsContent) {
    for (const Named& file : kNames) {
        std::ofstream(drive_.root() / nativeName(file.name), std::ios::binary) << file.content;
    }
    for (const Named& file : kNames) {
        SCOPED_TRACE(os::nameToNative(file.name));
        FileChecksums record;
        record.flags = kChecksumCrc32 | kChecksumCrc32First1k | kChecksumMd5;
        ASSERT_EQ(computeFileChecksums(record, drive_.path(file.name).c_str()), 0);
        EXPECT_EQ(record.valid, 1);
        uint8_t md5[16];
        md5Of(file.content.data(), file.content.size(), md5);
        EXPECT_EQ(md5Text(record.md5), md5Text(md5));
        EXPECT_EQ(record.crc32, crc32Of(file.content.data(), file.content.size()));
        const size_t first = file.content.size() < 1024 ? file.content.size() : 1024;
        EXPECT_EQ(record.crc32First1k, crc32Of(file.content.data(), first));
    }
}

TEST_F(WideNameChecksumsTest, AMissingOrUnnamedFileHasNoSums) {
    FileChecksums record;
    record.flags = kChecksumMd5;
    EXPECT_EQ(computeFileChecksums(record, drive_.path(L"\u6F22\u5B57.none").c_str()), 2);
    EXPECT_EQ(record.valid, 0);
    record.valid = 1;
    EXPECT_EQ(computeFileChecksums(record, static_cast<const wchar_t*>(nullptr)), -1);
    EXPECT_EQ(record.valid, 0);
}

}  // namespace
