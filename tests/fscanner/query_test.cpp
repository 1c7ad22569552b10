// fscanner answering queries end to end on real trees of a hermetic machine: which paths it
// searches, which files the names and criteria select, what each output format holds, the
// summary, the trace options, and the answers 1 and 2 with their one-line reasons.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The summary lines of standard error with the duration taken out ("in T seconds").
Lines summaries(const std::string& err) {
    static const std::regex kTime(" in [0-9]+\\.[0-9][0-9] seconds;");
    Lines out;
    for (const std::string& line : fsprogram::Outcome::lines(err)) {
        out.push_back(std::regex_replace(line, kTime, " in T seconds;"));
    }
    return out;
}

class FscannerQuery : public FscannerTest {
  protected:
    void SetUp() override {
        tree({"data/a.txt=alpha", "data/B.TXT:100", "data/c.so", "data/d.so.1:2000",
              "data/.hidden=h", "data/sub/e.txt", "data/sub/deep/f.txt=ffff", "data/empty/",
              "other/o.txt=o"});
    }
    const Lines allData = {"data/.hidden", "data/B.TXT",     "data/a.txt",         "data/c.so",
                           "data/d.so.1",  "data/sub/e.txt", "data/sub/deep/f.txt"};
};

TEST_F(FscannerQuery, SearchesThePathsItIsGiven) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string directory;  // below C:\, the program's current folder
        Lines expected;
    };
    const Case cases[] = {
        {"a relative native path", {"../data"}, "work", allData},
        {"an absolute native path", {native("data")}, "work", allData},
        {"a drive path", {"C:\\data"}, "work", allData},
        {"a media entry", {"$local::C:\\data"}, "work", allData},
        {"no path: the current folder", {}, "data/sub", {"data/sub/deep/f.txt", "data/sub/e.txt"}},
        {"the current folder by name",
         {"."},
         "data/sub",
         {"data/sub/deep/f.txt", "data/sub/e.txt"}},
        {"two paths",
         {"../data/sub/deep", "../other"},
         "work",
         {"data/sub/deep/f.txt", "other/o.txt"}},
        {"not recursive",
         {"--flat", "../data"},
         "work",
         {"data/.hidden", "data/B.TXT", "data/a.txt", "data/c.so", "data/d.so.1"}},
        {"recursive and not",
         {"--flat", "../data/sub", "../other"},
         "work",
         {"data/sub/e.txt", "other/o.txt"}},
        {"excluded natively",
         {"../data", "-x", "../data/sub"},
         "work",
         {"data/.hidden", "data/B.TXT", "data/a.txt", "data/c.so", "data/d.so.1"}},
        {"excluded in drive form",
         {"../data", "--exclude", "C:\\data\\sub\\deep"},
         "work",
         {"data/.hidden", "data/B.TXT", "data/a.txt", "data/c.so", "data/d.so.1",
          "data/sub/e.txt"}},
        {"a trailing separator",
         {"../data/sub/"},
         "work",
         {"data/sub/deep/f.txt", "data/sub/e.txt"}},
        {"an empty folder", {"../data/empty"}, "work", {}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cache of its own for each case: a tree built with exclusions stays in the cache.
        std::vector<std::string> arguments = {"-q", "--cache-dir",
                                              native("cache" + std::to_string(++number))};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const fsprogram::Outcome r = run(arguments, {}, native(c.directory));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.sortedOut(), paths(c.expected));
    }
}

TEST_F(FscannerQuery, NamesAndCriteriaSelectTheFiles) {
    struct Case {
        std::vector<std::string> arguments;
        Lines expected;  // below C:\data
    };
    const Case cases[] = {
        {{"--name", "*.txt"}, {"B.TXT", "a.txt", "sub/deep/f.txt", "sub/e.txt"}},
        {{"--name", "*.so", "--name", "*.so.*"}, {"c.so", "d.so.1"}},
        {{"--name", "?.so", "--name", "b.txt"}, {"B.TXT", "c.so"}},
        {{"--name", "nothing*"}, {}},
        // One name without wildcards: looked up by name, with the same answer.
        {{"--name", "b.txt"}, {"B.TXT"}},
        {{"--name", "b.txt", "--case-sensitive"}, {"B.TXT"}},
        {{"--name", "E.TXT", "-c", "[SIZE] == 0"}, {"sub/e.txt"}},
        {{"--name", "a.txt", "-c", "[SIZE] > 50"}, {}},
        {{"--name", "nothing"}, {}},
        {{"-c", "[SIZE] > 50"}, {"B.TXT", "d.so.1"}},
        {{"--criteria", "  [SIZE] == 0  "}, {"c.so", "sub/e.txt"}},
        {{"-c", "[SIZE] > 50", "--name", "*.txt"}, {"B.TXT"}},
        {{"-c", "[SIZE] < 3 || [SIZE] > 1000", "--name", "*.so*"}, {"c.so", "d.so.1"}},
        {{"-c", "[FILENAME] == \"*.TXT\""}, {"B.TXT", "a.txt", "sub/deep/f.txt", "sub/e.txt"}},
        {{"-c", "[FILENAME] == \"*.TXT\"", "--case-sensitive"}, {"B.TXT"}},
        // A name set ignores letter case whatever --case-sensitive says.
        {{"--name", "*.TXT", "--case-sensitive"},
         {"B.TXT", "a.txt", "sub/deep/f.txt", "sub/e.txt"}},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.arguments) label += a + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-q", "C:\\data"});
        const fsprogram::Outcome r = query(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Lines expected;
        for (const std::string& e : c.expected) expected.push_back("data/" + e);
        EXPECT_EQ(r.sortedOut(), paths(expected));
    }
}

// An expression that does not compile is refused before the cache is opened or a folder walked:
// the place where the parser stopped (column and token, or the end), its words, the expression
// with a caret under the place, and the hint.
TEST_F(FscannerQuery, ABadCriteriaExpressionIsRefusedBeforeTheQueryWithItsPlace) {
    struct Case {
        const char* expression;
        const char* where;  // as the first line names the place
        size_t caret;       // characters before the caret
        const char* reason;
    };
    const Case cases[] = {
        {"[SIZE] >", "at the end of the expression", 8,
         "SyntaxAnalyzer::factor - unexpected sequence!"},
        {"[NOSUCH] == 1", "at column 1, '[NOSUCH]'", 0,
         "SyntaxAnalyzer::factor - variable specified not found!"},
        {"\"a\" == 1", "at the end of the expression", 8,
         "SyntaxAnalyzer::relation - relation operands of different types!"},
        {"([SIZE] > 1", "at the end of the expression", 11,
         "SyntaxAnalyzer::factor - expected ')'"},
        {"[SIZE] > 1 )", "at column 12, ')'", 11, "SyntaxAnalyzer::parse - expected operator."},
        // Blanks around it are dropped; a literal with a character names keep privately keeps
        // the columns of the text as typed.
        {"  [SIZE] > 1 1 ", "at column 12, '1'", 11, "SyntaxAnalyzer::parse - expected operator."},
        {"[FILENAME] == \"co:lon\" && [SIZE] >> 1", "at column 35, '>'", 34,
         "SyntaxAnalyzer::factor - unexpected sequence!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string shown =
            std::string(c.expression)
                .substr(std::string(c.expression).find_first_not_of(' '),
                        std::string(c.expression).find_last_not_of(' ') -
                            std::string(c.expression).find_first_not_of(' ') + 1);
        const fsprogram::Outcome quiet = query({"-q", "-c", c.expression, "C:\\data"});
        EXPECT_EQ(quiet.exitCode, 64);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.errLines(),
                  (Lines{std::string("fscanner: the criteria expression does not compile ") +
                             c.where + " (" + c.reason + ")",
                         "  " + shown, "  " + std::string(c.caret, ' ') + "^",
                         "Try 'fscanner --help'."}));
        EXPECT_FALSE(fs::exists(cacheHome())) << "nothing is written";

        // Combined with names the place is still in the expression as typed.
        const fsprogram::Outcome named = query({"-c", c.expression, "--name", "*", "C:\\data"});
        EXPECT_EQ(named.exitCode, 64);
        const Lines err = named.errLines();
        ASSERT_EQ(err.size(), 4u) << named.err;
        EXPECT_EQ(err[0].rfind("fscanner: the criteria expression does not compile ", 0), 0u)
            << err[0];
        EXPECT_EQ(err[1], "  " + shown);
        EXPECT_FALSE(fs::exists(cacheHome()));
    }
    // A good expression still runs.
    EXPECT_EQ(query({"-q", "-c", "[SIZE] >= 0", "C:\\data"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(cacheHome()));
}

TEST_F(FscannerQuery, TheSummarySaysWhatWasRebuiltAndWhatCameFromTheCache) {
    const fsprogram::Outcome first = query({"C:\\data", "../other"});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(summaries(first.err),
              Lines{"fscanner: 8 files in T seconds; 2 roots rebuilt, 0 read from the cache"});

    const fsprogram::Outcome again = query({"C:\\data\\sub", "C:\\other"});
    EXPECT_EQ(summaries(again.err),
              Lines{"fscanner: 3 files in T seconds; 0 roots rebuilt, 2 read from the cache"});

    // One provider, three queries: the path lists do not change after the first.
    const fsprogram::Outcome repeated = query({"--repeat", "3", "C:\\other"});
    EXPECT_EQ(repeated.exitCode, 0);
    EXPECT_EQ(repeated.out, native("other/o.txt") + "\n") << "the files of the last run only";
    EXPECT_EQ(summaries(repeated.err),
              (Lines{"fscanner: run 1 of 3: 1 file in T seconds; 0 roots rebuilt, 1 read from the "
                     "cache",
                     "fscanner: run 2 of 3: 1 file in T seconds; no root examined",
                     "fscanner: run 3 of 3: 1 file in T seconds; no root examined"}));

    // A native path that does not exist is no root: it is named, the others are answered, and
    // the run fails (also when quiet).
    const fsprogram::Outcome missing = query({"C:\\other", "../nothing"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(summaries(missing.err),
              (Lines{"fscanner: ../nothing: No such file or directory",
                     "fscanner: 1 file in T seconds; 0 roots rebuilt, 1 read from the cache"}));
    EXPECT_EQ(query({"-q", "C:\\other", "../nothing"}).err,
              "fscanner: ../nothing: No such file or directory\n");
}

TEST_F(FscannerQuery, OutputFormatsCarrySizesAttributesAndChecksums) {
    tree({"sums/hello.txt=hello", "sums/big.bin:2000", "sums/.dot=hello"});
    ::chmod(native("sums/big.bin").c_str(), 0444);

    const fsprogram::Outcome tsv = query({"-q", "--checksums", "--format", "tsv", "C:\\sums"});
    ASSERT_EQ(tsv.exitCode, 0) << tsv.err;
    EXPECT_EQ(tsv.sortedOut(),
              (Lines{native("sums/.dot") + "\t5\t0x29B6\t5d41402abc4b2a76b9719d911017c592\t3610a686"
                                           "\t3610a686",
                     native("sums/big.bin") + "\t2000\t0xA092\td60fe6a4dc8ed52ca87b40875fae0a76"
                                              "\t624a4162\tcc012350",
                     native("sums/hello.txt") + "\t5\t0x21B6\t5d41402abc4b2a76b9719d911017c592"
                                                "\t3610a686\t3610a686"}));

    const fsprogram::Outcome text = query({"-q", "--format", "text", "C:\\sums"});
    EXPECT_EQ(text.sortedOut(), paths({"sums/.dot", "sums/big.bin", "sums/hello.txt"}));

    const fsprogram::Outcome json = query({"-q", "--format", "json", "C:\\sums"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    ASSERT_EQ(json.outLines().size(), 3u);
    for (const std::string& line : json.outLines()) {
        SCOPED_TRACE(line);
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
        Lines keys;
        for (const auto& item : object.items()) keys.push_back(item.key());
        EXPECT_EQ(keys,
                  (Lines{"path", "directory", "name", "size", "attr", "md5", "crc32", "q32"}));
        EXPECT_EQ(object["directory"], native("sums") + "/");
        EXPECT_EQ(object["path"].get<std::string>(),
                  object["directory"].get<std::string>() + object["name"].get<std::string>());
        if (object["name"] == "big.bin") {
            EXPECT_EQ(object["size"], 2000);
            EXPECT_EQ(object["attr"], 0xA092);
            EXPECT_EQ(object["md5"], "d60fe6a4dc8ed52ca87b40875fae0a76");
            EXPECT_EQ(object["crc32"], "624a4162");
            EXPECT_EQ(object["q32"], "cc012350");
        }
    }

    // Without checksums the cache holds none.
    const fsprogram::Outcome plain =
        run({"-q", "--format", "tsv", "--cache-dir", native("cache2"), "C:\\sums"});
    EXPECT_EQ(plain.sortedOut(),
              (Lines{native("sums/.dot") + "\t5\t0x29B6\t0\t00000000\t00000000",
                     native("sums/big.bin") + "\t2000\t0xA092\t0\t00000000\t00000000",
                     native("sums/hello.txt") + "\t5\t0x21B6\t0\t00000000\t00000000"}));
}

TEST_F(FscannerQuery, ChecksumFiltersKeepOnlyMatchingFiles) {
    tree({"sums/hello.txt=hello", "sums/big.bin:2000", "sums/other.txt=other"});
    struct Case {
        std::vector<std::string> arguments;
        Lines expected;  // below C:\sums
    };
    const Case cases[] = {
        {{"--match-md5", "5D41402ABC4B2A76B9719D911017C592"}, {"hello.txt"}},
        {{"--match-crc32", "0x3610A686"}, {"hello.txt"}},
        {{"--match-crc32", "624a4162", "--match-crc32", "3610a686"}, {"big.bin", "hello.txt"}},
        {{"--match-q32", "cc012350"}, {"big.bin"}},
        {{"--match-q32", "624a4162"}, {}},  // the whole file's sum is not the first 1024 bytes'
        {{"--match-md5", std::string(32, '0')}, {}},
        {{"--match-md5", "d60fe6a4dc8ed52ca87b40875fae0a76", "--match-crc32", "3610a686"},
         {"big.bin", "hello.txt"}},
    };
    // The sums stored by a build with --checksums, and the sums computed from the files for a
    // cache that holds none.
    for (const char* mode : {"stored", "computed"}) {
        const std::string cache = native(std::string("cache_") + mode);
        if (std::string(mode) == "stored") {
            ASSERT_EQ(run({"-q", "--cache-dir", cache, "--checksums", "C:\\sums"}).exitCode, 0);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.arguments[0] + " " + c.arguments[1]);
            std::vector<std::string> arguments = {"-q", "--cache-dir", cache};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            arguments.push_back("C:\\sums");
            const fsprogram::Outcome r = run(arguments);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            Lines expected;
            for (const std::string& e : c.expected) expected.push_back("sums/" + e);
            EXPECT_EQ(r.sortedOut(), paths(expected));
        }
    }
}

// The UTF-8 text of a drive-form name as --raw-paths prints it: the characters that stand for
// bytes which are not UTF-8 (U+DC80..U+DCFF) as those bytes.
std::string rawForm(const std::wstring& text) {
    std::string out;
    for (wchar_t ch : text) {
        const uint32_t c = static_cast<uint32_t>(ch);
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

TEST_F(FscannerQuery, NamesWithEveryMappedCharacterPrintNativeAndRaw) {
    const Lines names = {"back\\slash",
                         "co:lon",
                         "st*ar",
                         "qu?estion",
                         "quo\"te",
                         "le<ss",
                         "gr>eater",
                         "pi|pe",
                         "bad\xff\xfe"
                         "bytes",
                         "half\xe2\x82",
                         "\xc3\xa9t\xc3\xa9",
                         "plain"};
    const std::string folder = "odd/sub:dir";
    fstest::makeDirs(native(folder));
    for (const std::string& name : names) fstest::writeFile(native(folder) + "/" + name, "x");

    const fsprogram::Outcome text = query({"-q", "C:\\odd"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    Lines expected;
    for (const std::string& name : names) expected.push_back(native(folder) + "/" + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(text.sortedOut(), expected);

    // The drive form: the characters a Windows name cannot hold are U+F000 + the character.
    const fsprogram::Outcome raw = query({"-q", "--raw-paths", "C:\\odd"});
    Lines expectedRaw;
    const std::wstring directory = L"C:\\odd\\sub" + std::wstring(1, wchar_t(0xF03A)) + L"dir\\";
    for (const std::string& name : names) {
        expectedRaw.push_back(rawForm(directory + os::nameFromNative(name)));
    }
    std::sort(expectedRaw.begin(), expectedRaw.end());
    EXPECT_EQ(raw.sortedOut(), expectedRaw);
    EXPECT_NE(std::find(expectedRaw.begin(), expectedRaw.end(),
                        "C:\\odd\\sub\xef\x80\xba"
                        "dir\\co\xef\x80\xbalon"),
              expectedRaw.end());

    // JSON is UTF-8: bytes that are not become U+FFFD, everything else is exact.
    for (const bool rawPaths : {false, true}) {
        SCOPED_TRACE(rawPaths ? "raw" : "native");
        std::vector<std::string> arguments = {"-q", "--format", "json", "C:\\odd"};
        if (rawPaths) arguments.push_back("--raw-paths");
        const fsprogram::Outcome json = query(arguments);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        Lines found;
        for (const std::string& line : json.outLines()) {
            found.push_back(nlohmann::json::parse(line)["name"].get<std::string>());
        }
        std::sort(found.begin(), found.end());
        Lines wanted;
        for (const std::string& name : names) {
            std::string w = rawPaths ? rawForm(os::nameFromNative(name)) : name;
            if (name.rfind("bad", 0) == 0)
                w = "bad\xef\xbf\xbd\xef\xbf\xbd"
                    "bytes";
            if (name.rfind("half", 0) == 0) w = "half\xef\xbf\xbd";
            wanted.push_back(w);
        }
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(found, wanted);
    }
}

TEST_F(FscannerQuery, FileSystemFiltersChooseTheDrives) {
    fstest::TempDir second;
    fstest::makeTree(second.path(), {"d.txt", "deeper/e.txt"});
    const std::vector<std::string> environment = {"FSCANNER_DRIVES=" + drive.table() +
                                                  ";D:=" + second.path() + "|fixed|ext4"};
    struct Case {
        std::vector<std::string> arguments;
        Lines expected;
    };
    const Lines both = {native("other/o.txt"), second / "d.txt", second / "deeper/e.txt"};
    const Case cases[] = {
        {{}, both},
        {{"--include-fs", "NTFS"}, {native("other/o.txt")}},
        {{"--exclude-fs", "NTFS"}, {second / "d.txt", second / "deeper/e.txt"}},
        {{"--include-fs", "ext4", "--include-fs", "NTFS"}, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "all" : c.arguments[0] + " " + c.arguments[1]);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-q", "C:\\other", "D:\\"});
        const fsprogram::Outcome r = query(arguments, environment);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Lines expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(r.sortedOut(), expected);
    }
}

// A folder named natively is searched whatever its drive; in drive form without media the path
// language names local (fixed) drives only.
TEST_F(FscannerQuery, NativePathsOnEveryKindOfDriveAreSearched) {
    for (const char* type : {"fixed", "remote", "removable", "cdrom", "ramdisk"}) {
        SCOPED_TRACE(type);
        fstest::TempDir second;
        fstest::makeTree(second.path(), {"x/d.txt", "x/sub/e.txt"});
        const std::vector<std::string> environment = {"FSCANNER_DRIVES=" + drive.table() +
                                                      ";D:=" + second.path() + "|" + type + "|FS"};
        const std::string cache = native(std::string("cache_") + type);
        const fsprogram::Outcome nativePath =
            run({"-q", "--cache-dir", cache, second / "x", "-x", second / "x/sub"}, environment);
        EXPECT_EQ(nativePath.exitCode, 0) << nativePath.err;
        EXPECT_EQ(nativePath.out, second / "x/d.txt" + "\n");

        const fsprogram::Outcome drivePath =
            run({"-q", "--cache-dir", cache, "D:\\x", "-x", "D:\\x\\sub"}, environment);
        EXPECT_EQ(drivePath.out, std::string(type) == "fixed" ? second / "x/d.txt" + "\n" : "");
    }
}

TEST_F(FscannerQuery, MaxAgeDecidesWhenACachedTreeIsRebuilt) {
    ASSERT_EQ(query({"-q", "C:\\other"}).exitCode, 0);
    tree({"other/new.txt"});
    // Younger than the maximum age: the cache answers, without the new file.
    const fsprogram::Outcome cached = query({"C:\\other"});
    EXPECT_EQ(cached.sortedOut(), paths({"other/o.txt"}));
    EXPECT_EQ(summaries(cached.err),
              Lines{"fscanner: 1 file in T seconds; 0 roots rebuilt, 1 read from the cache"});

    // Ages are whole seconds: one second later a maximum age of 0 makes the tree stale.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const fsprogram::Outcome rebuilt = query({"--max-age", "0", "C:\\other"});
    EXPECT_EQ(rebuilt.sortedOut(), paths({"other/new.txt", "other/o.txt"}));
    EXPECT_EQ(summaries(rebuilt.err),
              Lines{"fscanner: 2 files in T seconds; 1 root rebuilt, 0 read from the cache"});
}

TEST_F(FscannerQuery, SkipRefreshAnswersLaterQueriesWithoutChecks) {
    // Every query that looks at the cache checks which provider built it first; with
    // --skip-refresh only the first query of a provider does.
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skip" : "check");
        const std::string log = native(skip ? "skip.log" : "check.log");
        std::vector<std::string> arguments = {"-q",       "-vvvv", "--log",    log,
                                              "--repeat", "2",     "C:\\other"};
        if (skip) arguments.push_back("--skip-refresh");
        const fsprogram::Outcome r = query(arguments);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, native("other/o.txt") + "\n");
        const std::string trace = fsprogram::readFile(log);
        size_t checks = 0;
        for (size_t at = trace.find("(cacheValid check1)"); at != std::string::npos;
             at = trace.find("(cacheValid check1)", at + 1)) {
            ++checks;
        }
        EXPECT_EQ(checks, skip ? 1u : 2u);
    }
}

TEST_F(FscannerQuery, ATimeOutAnswers2WithItsReason) {
    ASSERT_EQ(query({"-q", "C:\\data"}).exitCode, 0);
    const fsprogram::Outcome r = query({"-q", "--timeout", "0", "C:\\data"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fscanner: the query timed out: FS_Cache2::extractResults - timed out!\n");
    // The cache is still good.
    EXPECT_EQ(query({"-q", "C:\\data"}).sortedOut(), paths(allData));
}

// Files of far more text than the C library buffers by itself: "<folder>/<n>nnn...".
std::vector<std::string> manyFiles(const std::string& folder, int count) {
    const std::string longName(120, 'n');
    std::vector<std::string> paths;
    fstest::makeDirs(folder);
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder + "/" + std::to_string(i) + longName);
        std::ofstream(paths.back()).flush();
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The files go out in large writes. What the program says on standard error still comes where
// it belongs: warnings before the files, the summary after the last one.
TEST_F(FscannerQuery, FilesAndMessagesKeepTheirOrderInOneStream) {
    const std::vector<std::string> files = manyFiles(native("many"), 3000);
    const std::string both = scratch.path() + "/both.txt";
    const fsprogram::Outcome r = runRedirected(
        ">'" + both + "' 2>&1", {"--cache-dir", cacheHome(), native("many"), native("missing")});
    EXPECT_EQ(r.exitCode, 1);
    Lines lines = fsprogram::Outcome::lines(fsprogram::readFile(both));
    ASSERT_EQ(lines.size(), files.size() + 2);
    EXPECT_EQ(lines.front(), "fscanner: " + native("missing") + ": No such file or directory");
    EXPECT_EQ(lines.back().rfind("fscanner: 3000 files in ", 0), 0u) << lines.back();
    const Lines middle(lines.begin() + 1, lines.end() - 1);
    Lines sorted = middle;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, files);
}

// A write that fails is reported however much of the answer was still buffered, and the query
// answers 1.
TEST_F(FscannerQuery, AnAnswerThatCannotBeWrittenFails) {
    const std::vector<std::string> files = manyFiles(native("many"), 3000);
    for (const std::string& path : {native("data/sub/deep"), native("many")}) {
        SCOPED_TRACE(path);
        const fsprogram::Outcome r =
            runRedirected(">/dev/full", {"-q", "--cache-dir", cacheHome(), path});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "fscanner: cannot write the results: No space left on device\n");
    }
    // The cache answers as before.
    EXPECT_EQ(query({"-q", native("many")}).sortedOut(), files);
}

TEST_F(FscannerQuery, TraceOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        bool operatorLines;  // "IMPORTANT" lines at level MIN
        bool detailLines;    // lines at level MAX
    };
    const Case cases[] = {
        {"a log file alone gets the operator lines", {}, {}, true, false},
        {"-v -v -v: up to the entry and exit lines", {"-v", "-v", "-v"}, {}, true, false},
        {"-vvvv", {"-vvvv"}, {}, true, true},
        {"the environment's level", {}, {"FSCANNER_TRACE_LEVEL=4"}, true, true},
        {"-v on top of the environment's level", {"-v"}, {"FSCANNER_TRACE_LEVEL=3"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = native("trace.log");
        fs::remove(log);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-q", "--log", log, "C:\\other"});
        const fsprogram::Outcome r = query(arguments, c.environment);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "") << "the trace went to the file";
        const std::string trace = fsprogram::readFile(log);
        EXPECT_EQ(trace.find(" MIN ") != std::string::npos &&
                      trace.find("IMPORTANT: ") != std::string::npos,
                  c.operatorLines);
        EXPECT_EQ(trace.find(" MAX ") != std::string::npos, c.detailLines);
    }

    // Without a log file the trace goes to standard error, beside the program's own lines.
    const fsprogram::Outcome onStandardError =
        run({"-v", "--cache-dir", native("fresh"), "C:\\other"});
    EXPECT_EQ(onStandardError.exitCode, 0);
    EXPECT_NE(onStandardError.err.find("IMPORTANT: (OK) File system access"), std::string::npos);
    EXPECT_NE(onStandardError.err.find("fscanner: cache directory: " + native("fresh") + "/__" +
                                       user() + "\n"),
              std::string::npos);
    EXPECT_EQ(onStandardError.err.find(" MAX "), std::string::npos);

    // The CPU throttle setting of the query reaches the provider.
    const std::string log = native("cpu.log");
    EXPECT_EQ(query({"-q", "--log", log, "--cpu", "0:0:1:3", "C:\\other"}).exitCode, 0);
    EXPECT_NE(fsprogram::readFile(log).find("CpuThreshold is set to: 25.0% (0:0:1:3)."),
              std::string::npos);
}

// The program reads only some trace lines for its summary and status line, and asks the logger
// for no others; the trace file must not lose any of them. The same rebuild at each level, with
// neither reader (-q), with the summary's and with the status line's, writes the same lines.
TEST_F(FscannerQuery, TheProgramsOwnReadersLeaveTheTraceFileAsItIs) {
    // "<time> " goes; so do the figures of times and rates, which differ from run to run.
    auto normalised = [](const std::string& trace) {
        static const std::regex stamp(R"(^\S+ )");
        static const std::regex duration(R"(\d+(\.\d+)? ?(ms|s|seconds|%)\b)");
        Lines lines;
        for (const std::string& line : fsprogram::Outcome::lines(trace)) {
            // A scan that lasts a second or more is summed up in hours, minutes and seconds
            // with a rate, a shorter one in a plain "0 seconds", each from a line of its own:
            // either is only a duration.
            static const std::regex summary(R"(Scan duration .*)");
            static const std::regex summarySource(
                R"(\S+:\d+ (\S+ IMPORTANT: BUILDING CACHE SUMMARY))");
            const std::string plain = std::regex_replace(line, summarySource, "$1");
            lines.push_back(std::regex_replace(
                std::regex_replace(std::regex_replace(plain, summary, "Scan duration T"), stamp,
                                   ""),
                duration, "T"));
        }
        return lines;
    };
    for (const char* verbosity : {"-v", "-vv", "-vvv", "-vvvv"}) {
        SCOPED_TRACE(verbosity);
        std::vector<Lines> traces;
        for (const char* reader : {"none", "summary", "status line"}) {
            SCOPED_TRACE(reader);
            const std::string log = native(std::string("trace_") + reader + ".log");
            ASSERT_EQ(query({"-q", "--reset"}).exitCode, 0);  // so that every run builds
            std::vector<std::string> arguments = {verbosity, "--log", log, "C:\\data"};
            if (std::string(reader) == "none") arguments.insert(arguments.begin(), "-q");
            fsprogram::Outcome r;
            if (std::string(reader) == "status line") {
                fsprogram::Running running = start(arguments, 200);
                r = running.finish();
                EXPECT_NE(running.terminalText.find("scanning "), std::string::npos);
            } else {
                r = query(arguments);
            }
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.sortedOut(), paths(allData));
            traces.push_back(normalised(fsprogram::readFile(log)));
            EXPECT_FALSE(traces.back().empty());
        }
        EXPECT_EQ(traces[1], traces[0]);
        EXPECT_EQ(traces[2], traces[0]);
    }
}

TEST_F(FscannerQuery, CommonKeysOfTheConfigurationFileReachTheScanTrace) {
    fstest::makeDirs(native("traces/top"));
    fstest::makeDirs(native("traces/common"));
    std::ofstream(native("top.ini")) << "common_trace_path = " << native("traces/top") << "\n";
    std::ofstream(native("common.ini")) << "common_trace_path = C:\\nowhere\n"
                                           "[common]\n"
                                           "common_trace_path = C:\\traces\\common\n"
                                           "trace_nested_folder_limit = 1\n";
    struct Case {
        const char* config;
        const char* folder;
        bool deepListed;
    };
    for (const Case& c :
         {Case{"top.ini", "traces/top", true}, Case{"common.ini", "traces/common", false}}) {
        SCOPED_TRACE(c.config);
        const std::string cache = native(std::string("cache_") + c.config);
        ASSERT_EQ(
            run({"-q", "--cache-dir", cache, "--config", native(c.config), "C:\\data"}).exitCode,
            0);
        const std::string listed =
            fsprogram::readFile(native(c.folder) + "/traceQUIL_scanned_dirs.log");
        EXPECT_NE(listed.find("'C:\\data\\*'"), std::string::npos) << listed;
        EXPECT_EQ(listed.find("'C:\\data\\sub\\*'") != std::string::npos, c.deepListed) << listed;
    }
    EXPECT_FALSE(fs::exists(native("nowhere")));
}

}  // namespace

#endif  // !_WIN32
