// Checksums of files whatever their names: the build opens each file by its wide path, so a name
// that the current locale's multibyte text cannot write (here the plain C locale of a test
// program, on Windows the ANSI code page) gets its sums as well.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <clocale>
#include <cstring>
#include <string>

#include "base/checksums.h"
#include "build_fixture.h"

using namespace buildtest;

TEST_F(BuildTest, StoresChecksumsOfNamesTheLocaleCannotWrite) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    openCache(0xE0);
    tree(L"C:\\names", {"\xE6\xBC\xA2.txt=ideograph", "\xF0\x9F\x98\x80.bin=beyond sixteen bits",
                        "e\xCC\x81=decomposed", "byte\xFF.bin=not utf-8", "plain.txt=ascii"});
    ASSERT_EQ(build(L"C:\\names"), kBuildDone);
    struct Expected {
        std::wstring name;
        std::string content;
    };
    const Expected expected[] = {{L"\u6F22.txt", "ideograph"},
                                 {L"\U0001F600.bin", "beyond sixteen bits"},
                                 {L"e\u0301", "decomposed"},
                                 {std::wstring(L"byte") + wchar_t(0xDCFF) + L".bin", "not utf-8"},
                                 {L"plain.txt", "ascii"}};
    const std::map<std::wstring, FileRecord> recorded = filesByPath();
    ASSERT_EQ(recorded.size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.content);
        const FileRecord& f = recorded.at(L"C:\\names\\" + e.name);
        uint8_t digest[16];
        md5Of(e.content.data(), e.content.size(), digest);
        wchar_t hex[33];
        md5ToHexWide(digest, hex);
        EXPECT_EQ(f.md5, hex);
        EXPECT_EQ(f.crc32, crc32Of(e.content.data(), e.content.size()));
        EXPECT_EQ(f.q32, crc32Of(e.content.data(), e.content.size()));
    }
}

#endif  // !_WIN32
