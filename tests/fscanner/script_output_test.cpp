// fscanner's output for scripts: the size test in find's forms, NUL-terminated paths, only the
// number of files, a limit on how many are printed, and JSON lines whose sums read as tsv's.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fscanner_fixture.h"
#include "hosttext.h"
#include "os.h"
#include "output.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The exit status that the malformed options in the tests below must end with; a query that simply
// finds no files ends with 0.
constexpr int kExitUsage = 64;

// Takes the lines by value, so the caller's list keeps its own order while the copy is sorted.
Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The last part of every path, sorted.
Lines names(const Lines& paths) {
    Lines out;
    // A path without a slash is kept whole: rfind then gives npos, and npos + 1 wraps round to 0.
    for (const std::string& path : paths) out.push_back(path.substr(path.rfind('/') + 1));
    return sorted(out);
}

// Standard error with the seconds of the summary written as T.
std::string withoutTimes(const std::string& err) {
    // Static, so the pattern is compiled once for all calls. It demands exactly two decimals: " in
    // 0.03 seconds;" becomes " in T seconds;", while a time in another form stays and fails the
    // comparison.
    static const std::regex kTime(" in [0-9]+\\.[0-9][0-9] seconds;");
    return std::regex_replace(err, kTime, " in T seconds;");
}

// Files of the sizes where find's rounding to units decides: around 512 bytes (b), 1 KiB and
// 1 MiB.
class FscannerSizes : public FscannerTest {
  protected:
    // The number in a name is the file's size in bytes, so the expected lists can be checked by
    // eye; m1 is exactly 1 MiB and m1plus one byte more. A file added here changes many of those
    // lists and the total of 12 further down.
    void SetUp() override {
        tree({"s/empty", "s/c1:1", "s/c2:2", "s/c3:3", "s/c511:511", "s/c512:512", "s/c513:513",
              "s/c1024:1024", "s/c1025:1025", "s/m1:1048576", "s/m1plus:1048577", "s/sub/deep2:2"});
    }
    Lines sizeQuery(std::vector<std::string> arguments) {
        // The shared arguments go in front, so the options under test follow the path and must be
        // accepted there.
        arguments.insert(arguments.begin(), {"-q", "C:\\s"});
        const fsprogram::Outcome r = query(arguments);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return names(r.outLines());
    }
};

// A file's size is divided by the unit and rounded up, and only then compared: a bare number means
// equal, "+" more and "-" fewer units.
TEST_F(FscannerSizes, SizesAreCountedInUnitsRoundedUpAsFindCountsThem) {
    struct Case {
        const char* size;
        Lines files;
    };
    // For "2", 513 bytes round up to 2 blocks and 1024 are exactly 2, but 1025 make 3. "-2k" means
    // at most one unit, so it stops at 1024 bytes and leaves out c1025, although that is less than
    // 2048. "-0" matches nothing, since no file has fewer than zero units.
    const Case cases[] = {
        // Bytes: exact.
        {"100c", {}},
        {"513c", {"c513"}},
        {"0c", {"empty"}},
        {"+1024c", {"c1025", "m1", "m1plus"}},
        {"-2c", {"c1", "empty"}},
        // Two-byte words: 3 bytes are 2 words.
        {"2w", {"c3"}},
        {"1w", {"c1", "c2", "deep2"}},
        // Without a unit, blocks of 512 bytes.
        {"1", {"c1", "c2", "c3", "c511", "c512", "deep2"}},
        {"2", {"c1024", "c513"}},
        {"+1", {"c1024", "c1025", "c513", "m1", "m1plus"}},
        {"-1", {"empty"}},
        {"0", {"empty"}},
        {"+0",
         {"c1", "c1024", "c1025", "c2", "c3", "c511", "c512", "c513", "deep2", "m1", "m1plus"}},
        // Kibibytes: every file of 1 to 1024 bytes is 1k, and only an empty one is less.
        {"1k", {"c1", "c1024", "c2", "c3", "c511", "c512", "c513", "deep2"}},
        {"-1k", {"empty"}},
        {"-2k", {"c1", "c1024", "c2", "c3", "c511", "c512", "c513", "deep2", "empty"}},
        {"+1k", {"c1025", "m1", "m1plus"}},
        // Mebibytes and gibibytes.
        {"1M", {"c1", "c1024", "c1025", "c2", "c3", "c511", "c512", "c513", "deep2", "m1"}},
        {"+1M", {"m1plus"}},
        {"-1M", {"empty"}},
        {"2M", {"m1plus"}},
        {"1G",
         {"c1", "c1024", "c1025", "c2", "c3", "c511", "c512", "c513", "deep2", "m1", "m1plus"}},
        {"+1G", {}},
        {"-0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(sizeQuery({"--size", c.size}), sorted(c.files));
    }
}

TEST_F(FscannerSizes, SizesCombineWithEachOtherAndWithTheOtherTests) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        Lines files;
    };
    // "+512c" leaves sizes from 513 up and "-2k" those up to 1024, so both together leave c513 and
    // c1024. In the || case the names alone match c1, c1024, c1025, m1 and m1plus, and the size
    // test must still remove the first two. Bound to the last term only, as && binds tighter than
    // ||, it would let them through; in the last case m1plus would slip through the same way.
    const Case cases[] = {
        {"every --size is met", {"--size", "+512c", "--size", "-2k"}, {"c1024", "c513"}},
        {"with --name", {"--size", "2c", "--name", "deep*"}, {"deep2"}},
        {"with --name and --criteria", {"--size", "-1k", "--name", "c*", "-c", "[SIZE] > 0"}, {}},
        // An || in the expression must not swallow the size test.
        {"with an || expression",
         {"-c", "[FILENAME] == \"c1*\" || [FILENAME] == \"m*\"", "--size", "+1k"},
         {"c1025", "m1", "m1plus"}},
        {"after an || expression's last term",
         {"-c", "[FILENAME] == \"m1plus\" || [SIZE] == 1", "--size", "-1k"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sizeQuery(c.arguments), sorted(c.files));
    }
}

TEST_F(FscannerSizes, AMalformedSizeIsAUsageErrorBeforeAnythingIsWalked) {
    // Besides bad syntax, the list holds numbers that overflow in different places: 99999999999G
    // fits 64 bits until it is multiplied by the unit, 9223372036854775808c is one above the
    // largest signed 64-bit value, and the last has too many digits for any 64-bit number.
    for (const char* size :
         {"", "+", "-", "k", "1x", "1kk", "1.5k", "-1.5k", " 1", "1 ", "++1", "1K", "0x10",
          "99999999999G", "9223372036854775808c", "99999999999999999999999"}) {
        SCOPED_TRACE(size);
        const fsprogram::Outcome r = query({"--size", size, "C:\\s"});
        EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
        EXPECT_EQ(r.out, "");
        // The message must quote the argument exactly as given, so that a leading or trailing
        // blank, as in ' 1' and '1 ', can be seen.
        EXPECT_NE(r.err.find(std::string("'") + size + "'"), std::string::npos) << r.err;
        // The query that succeeds stays below the loop, so that no cache it leaves can be there
        // when this is checked.
        EXPECT_FALSE(fs::exists(userCache())) << "nothing is built for a usage error";
    }
    // The largest size that still fits is a size.
    const fsprogram::Outcome largest = query({"-q", "--size", "-9223372036854775807c", "C:\\s"});
    EXPECT_EQ(largest.exitCode, 0) << largest.err;
    // All 12 files of the tree are smaller than that limit, so each of them is printed.
    EXPECT_EQ(largest.outLines().size(), 12u);
}

class FscannerScriptOutput : public FscannerTest {
  protected:
    void SetUp() override {
        tree({"out/a.txt=alpha", "out/b.txt:100", "out/sub/c.txt=c", "out/sub/d.bin:2000",
              "out/e f.txt=e"});
        // A name with a line feed in it: only NUL-terminated paths keep it apart.
        std::ofstream(native("out/sub/new\nline")) << "x";
    }
    // Five files come from tree() and one from the stream. The counts written out as text in the
    // tests, such as "6\n" and "6 files", must change together with this number.
    static constexpr size_t kFiles = 6;
};

TEST_F(FscannerScriptOutput, Print0EndsEveryPathWithANulInsteadOfALineFeed) {
    const fsprogram::Outcome zero = query({"-q", "-0", "C:\\out"});
    ASSERT_EQ(zero.exitCode, 0) << zero.err;
    EXPECT_EQ(std::count(zero.out.begin(), zero.out.end(), '\n'), 1) << "only in the name";
    EXPECT_NE(zero.out.find(native("out/sub/new\nline") + '\0'), std::string::npos);
    Lines found;
    // Each turn cuts one path off and steps past its NUL. The loop ends only when a NUL was the
    // very last byte; anything left after it makes find return npos and fails the assertion.
    for (size_t at = 0; at < zero.out.size();) {
        const size_t end = zero.out.find('\0', at);
        ASSERT_NE(end, std::string::npos) << "the last path ends in a NUL too";
        found.push_back(zero.out.substr(at, end - at));
        at = end + 1;
    }
    // Sorted here because only the set of files matters at this point; their order is checked
    // below against the text output.
    EXPECT_EQ(sorted(found), paths({"out/a.txt", "out/b.txt", "out/e f.txt", "out/sub/c.txt",
                                    "out/sub/d.bin", "out/sub/new\nline"}));

    // The same files in the same order as text lines.
    const fsprogram::Outcome text = query({"-q", "C:\\out"});
    std::string expected = text.out;
    std::string lineEnds = zero.out;
    std::replace(lineEnds.begin(), lineEnds.end(), '\0', '\n');
    // Compared as whole strings, which also fixes the order. The line feed inside the one name is
    // the same in both outputs and does no harm.
    EXPECT_EQ(lineEnds, expected);
    EXPECT_EQ(query({"-q", "--print0", "C:\\out"}).out, zero.out);
}

TEST_F(FscannerScriptOutput, CountPrintsOnlyTheNumberOfFiles) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // The name with a line feed counts as one file, though text output spreads it over two lines.
    // --limit caps the count, so 2 of 6 gives 2, and --format json leaves the bare number as it
    // is. With --repeat 2 the number still appears once, not once for each run.
    const Case cases[] = {
        {{"C:\\out"}, "6\n"},
        {{"--name", "*.txt", "C:\\out"}, "4\n"},
        {{"--name", "nothing", "C:\\out"}, "0\n"},
        {{"--limit", "2", "C:\\out"}, "2\n"},
        {{"--limit", "100", "C:\\out"}, "6\n"},
        {{"--format", "json", "C:\\out"}, "6\n"},
        {{"--repeat", "2", "--name", "*.bin", "C:\\out"}, "1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-q", "--count"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const fsprogram::Outcome r = query(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // The summary still goes to standard error, and says what was counted.
    const fsprogram::Outcome summary = query({"--count", "--name", "*.txt", "C:\\out"});
    EXPECT_EQ(summary.out, "4\n");
    // "0 roots rebuilt" relies on the queries in the loop above, which have already put this tree
    // in the cache. Run first, this query would have to build it. The summary says 4 files
    // although only one line was printed.
    EXPECT_EQ(withoutTimes(summary.err),
              "fscanner: 4 files in T seconds; 0 roots rebuilt, 1 read from the cache\n");
}

TEST_F(FscannerScriptOutput, LimitStopsAfterNFilesAndLeavesTheCacheClosedCleanly) {
    const fsprogram::Outcome all = query({"-q", "C:\\out"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    ASSERT_EQ(all.outLines().size(), kFiles + 1) << "the name with a line feed is two lines";
    // Each format is turned into a std::string so that the trace text can be joined with +. The
    // pattern "*.*" asks for a dot, which the name with the line feed lacks; a file taking two
    // lines of text would upset the line counts.
    for (const std::string format : {"text", "tsv", "json"}) {
        for (const char* limit : {"0", "1", "3"}) {
            SCOPED_TRACE(format + " --limit " + limit);
            const fsprogram::Outcome r =
                query({"-q", "--format", format, "--limit", limit, "--name", "*.*", "C:\\out"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            const Lines lines = r.outLines();
            // One line for each file in all three formats, so a limit of 0 prints nothing at all,
            // not even a heading line for tsv.
            EXPECT_EQ(lines.size(), std::stoul(limit));
            // The first files of the whole answer, in its order.
            const fsprogram::Outcome whole =
                query({"-q", "--format", format, "--name", "*.*", "C:\\out"});
            const Lines wholeLines = whole.outLines();
            // Must be fatal: with fewer lines in the whole answer, the iterator range built next
            // would run past its end.
            ASSERT_GE(wholeLines.size(), lines.size());
            EXPECT_EQ(lines, Lines(wholeLines.begin(), wholeLines.begin() + lines.size()));
        }
    }
    // A limit above the number of files prints them all.
    EXPECT_EQ(query({"-q", "--limit", "1000", "C:\\out"}).out, all.out);

    // The summary counts what was printed; the cache was closed as after any query, so the next
    // one reads the tree from it instead of building it again.
    const fsprogram::Outcome limited =
        run({"--cache-dir", native("fresh"), "--limit", "2", "C:\\out"});
    EXPECT_EQ(limited.exitCode, 0);
    EXPECT_EQ(limited.outLines().size(), 2u);
    // The cache directory is a new one, so this run has to build the tree itself, whatever the
    // earlier queries left in theirs.
    EXPECT_EQ(withoutTimes(limited.err),
              "fscanner: 2 files in T seconds; 1 root rebuilt, 0 read from the cache\n");
    const fsprogram::Outcome next = run({"--cache-dir", native("fresh"), "C:\\out"});
    // All six files come back from the cache written by the limited run: the limit cuts what is
    // printed, not what is stored.
    EXPECT_EQ(next.out, all.out);
    EXPECT_EQ(withoutTimes(next.err),
              "fscanner: 6 files in T seconds; 0 roots rebuilt, 1 read from the cache\n");
}

TEST_F(FscannerScriptOutput, ConflictingOrBadOutputOptionsAreUsageErrors) {
    // The lone "--limit" has the path appended after it in the loop, so it finds "C:\out" where
    // its number should be. "+1" is refused here, although --size gives a leading "+" a meaning.
    // The last number is larger than any unsigned 64-bit value.
    const std::vector<std::vector<std::string>> cases = {
        {"-0", "--format", "tsv"}, {"-0", "--format", "json"}, {"--print0", "--count"},
        {"--limit", "-1"},         {"--limit", "x"},           {"--limit"},
        {"--limit", "1.5"},        {"--limit", "+1"},          {"--limit", "99999999999999999999"},
    };
    // Copied for each turn because the path is appended to it.
    for (std::vector<std::string> arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        arguments.push_back("C:\\out");
        const fsprogram::Outcome r = query(arguments);
        EXPECT_EQ(r.exitCode, kExitUsage) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(userCache())) << "nothing is built for a usage error";
    }
}

TEST_F(FscannerScriptOutput, JsonSumsAreTheHexTextsOfTsv) {
    // tsv is asked for sums with --checksums, while the json query below goes without that option
    // and must carry them all the same.
    const fsprogram::Outcome tsv = query({"-q", "--checksums", "--format", "tsv", "C:\\out"});
    ASSERT_EQ(tsv.exitCode, 0) << tsv.err;
    const fsprogram::Outcome json = query({"-q", "--format", "json", "C:\\out"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // One line each: the line feed inside a name is escaped.
    ASSERT_EQ(json.outLines().size(), kFiles);
    Lines fromJson;
    for (const std::string& line : json.outLines()) {
        const nlohmann::json object = nlohmann::json::parse(line);
        for (const char* sum : {"md5", "crc32", "q32"}) {
            EXPECT_TRUE(object[sum].is_string()) << line;
        }
        // Rebuilds a tsv line from the parsed object: path, size, md5, crc32 and q32 with tabs
        // between them. Parsing has already turned the escaped line feed of the name back into a
        // real one.
        fromJson.push_back(object["path"].get<std::string>() + "\t" +
                           std::to_string(object["size"].get<int64_t>()) + "\t" +
                           object["md5"].get<std::string>() + "\t" +
                           object["crc32"].get<std::string>() + "\t" +
                           object["q32"].get<std::string>());
    }
    // tsv's lines without the attribute column; the line feed of the name splits one of them.
    Lines fromTsv;
    // The match takes the tabs on both sides and the replacement puts one back, so the
    // neighbouring columns stay apart: "100\t0x0020\tabc" becomes "100\tabc".
    const std::regex kAttribute("\t0x[0-9A-F]{4}\t");
    std::string text = tsv.out;
    const std::string broken = native("out/sub/new") + "\nline";
    // The line feed must be hidden before the text is split into lines, or this file would become
    // two broken ones. The byte 0x01 occurs in none of the names and is turned back after the
    // split. Should the name be absent from the output, find gives npos and replace throws, which
    // fails the test.
    text.replace(text.find(broken), broken.size(), native("out/sub/new") + "\x01line");
    for (std::string line : fsprogram::Outcome::lines(text)) {
        std::replace(line.begin(), line.end(), '\x01', '\n');
        fromTsv.push_back(std::regex_replace(line, kAttribute, "\t"));
    }
    EXPECT_EQ(sorted(fromJson), sorted(fromTsv));
    // Looks at the raw text, which parsing would hide: q32 follows crc32 directly and ends the
    // object, there are no blanks between them, and both have exactly eight lowercase digits.
    const std::string sample = json.outLines().front();
    EXPECT_TRUE(std::regex_search(
        sample, std::regex("\"crc32\":\"[0-9a-f]{8}\",\"q32\":\"[0-9a-f]{8}\"\\}$")))
        << sample;
}

// The JSON text of a name is what the library that reads it back writes for it, broken UTF-8
// included.
TEST(JsonText, IsWhatTheJsonLibraryWrites) {
    // The NUL is added as a string of its own because a literal turned into std::string ends at
    // its first NUL. The last literal is split because "\xfeb" would be read as one longer hex
    // escape. The byte sequences sit on both sides of UTF-8's limits: f4 8f bf bf is the last code
    // point and f4 90 80 80 lies just above, ed 9f bf comes right before the surrogates and ed a0
    // 80 is the first of them.
    const std::string cases[] = {
        "",
        "plain name.txt",
        "quote\" backslash\\ slash/",
        std::string("controls \x01\x02\b\t\n\v\f\r\x1b\x1f, a NUL ") + std::string(1, '\0') +
            " too",
        "delete \x7f stays",
        "two \xc3\xa9 three \xe2\x82\xac four \xf0\x9f\x98\x80",
        "lone continuation \x80 and \xbf",
        "bad leads \xc0\xaf \xc1\xbf \xf5\x80\x80\x80 \xff\xfe",
        "overlong \xe0\x80\xaf and \xf0\x80\x80\xaf",
        "surrogate \xed\xa0\x80 and above \xf4\x90\x80\x80",
        "largest \xf4\x8f\xbf\xbf and \xed\x9f\xbf",
        "cut short \xe2\x82 then \xf0\x9f\x98 then \xc3",
        "cut at the end \xf0\x9f\x98",
        "lead then ascii \xe2x \xc3\"",
        "lead then lead \xe2\xc3\xa9",
        "bad\xff\xfe"
        "bytes",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::string ours;
        appendJsonText(text, &ours);
        // The arguments ask for one line without indentation, non-ASCII characters written as they
        // are, and U+FFFD in place of invalid UTF-8. Without the replace handler, dump throws on
        // the broken texts.
        const std::string theirs =
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // appendJsonText writes only what stands between the quotes, so they are added here.
        EXPECT_EQ("\"" + ours + "\"", theirs);
    }
    // It appends.
    std::string out = "x";
    // What the string already holds must stay in front: "x" followed by the escaped quote.
    appendJsonText("\"", &out);
    EXPECT_EQ(out, "x\\\"");
}

// Generated texts made of every kind of byte that JSON text treats apart (printable ASCII, the
// quote and backslash, control characters, whole UTF-8 of each length, broken and cut-short
// sequences), at every place relative to the eight-byte steps of the plain-text scan.
TEST(JsonText, GeneratedTextsAreWhatTheJsonLibraryWrites) {
    const std::vector<std::string> pieces = {
        "a",
        "Z",
        "0",
        " ",
        "~",
        ".so",
        "\"",
        "\\",
        "/",
        "\x7f",
        "\x01",
        "\x1f",
        "\n",
        "\t",
        "\b",
        "\f",
        "\r",
        std::string(1, '\0'),
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\x80",
        "\xbf",
        "\xc0\xaf",
        "\xff",
        "\xed\xa0\x80",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\xc3",
        "\xf4\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
    };
    // A fixed seed gives the same texts on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(20260);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    // Mostly plain runs of every length, so that the special byte falls on each place of a step.
    std::uniform_int_distribution<int> plainRun(0, 19);
    std::uniform_int_distribution<int> specials(0, 3);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // With 2 special pieces the text is a run of "a", a piece, a run of "b", a piece and a run
        // of "c". Runs may be empty, so pieces can touch and form new sequences, such as the
        // cut-short e2 82 followed by 80, which together are a whole character.
        const int parts = specials(random);
        for (int k = 0; k <= parts; ++k) {
            text.append(static_cast<size_t>(plainRun(random)), static_cast<char>('a' + k));
            if (k < parts) text += pieces[piece(random)];
        }
        std::string ours;
        appendJsonText(text, &ours);
        const std::string theirs =
            nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Fatal, so the first text that differs is printed and the remaining rounds do not bury
        // it.
        ASSERT_EQ("\"" + ours + "\"", theirs) << ::testing::PrintToString(text);
    }
}

// Whole JSON lines against the library's own writing of the same object, over generated names,
// the extremes of every number and sums that are not plain hexadecimal text, in the locales
// the program runs in and with drive-form paths as well as native ones.
class JsonLines : public ::testing::TestWithParam<std::tuple<const char*, bool>> {
  protected:
    void SetUp() override {
        // Called with a null pointer, setlocale only reports the current locale. The result is
        // copied at once because the next call may overwrite the text it points to.
        previous_ = std::setlocale(LC_CTYPE, nullptr);
        // Null means that the system lacks this locale, which can happen with C.UTF-8; the case is
        // then skipped rather than failed.
        if (std::setlocale(LC_CTYPE, std::get<0>(GetParam())) == nullptr) {
            GTEST_SKIP() << "no locale " << std::get<0>(GetParam());
        }
    }
    // The locale belongs to the whole process and would carry over into later tests. This runs
    // after a skip too, when previous_ has already been set.
    void TearDown() override { std::setlocale(LC_CTYPE, previous_.c_str()); }

  private:
    std::string previous_;
};

TEST_P(JsonLines, AreWhatTheJsonLibraryWritesForTheSameObject) {
    const bool rawPaths = std::get<1>(GetParam());
    // The pieces mix plain text with what needs care on the way to JSON: the quote, the backslash,
    // control characters, lone surrogates such as dc80, private use characters such as f03a, and a
    // character above 16 bits, which needs the 32-bit wchar_t usual on POSIX systems.
    const std::vector<std::wstring> pieces = {
        L"a",      L"lib",     L".so",  L"\"",     L"\\",        L"\x7f",   L"\x01",
        L"\n",     L"\t",      L"\xe9", L"\x20ac", L"\xdc80",    L"\xdcff", L"\xf03a",
        L"\xf02a", L"\x1f600", L"\x3a", L" ",      L"0123456789"};
    const std::vector<std::wstring> sums = {
        L"", L"0", L"d41d8cd98f00b204e9800998ecf8427e", L"\"", L"\\\x01", L"\xe9\x20ac", L"\xdc80"};
    // The values sit where the number of digits changes, and at both ends of the type. The
    // smallest one has no positive counterpart in 64 bits, so a writer that simply negates it
    // would overflow.
    const std::vector<int64_t> sizes = {0,
                                        1,
                                        9,
                                        10,
                                        99,
                                        100,
                                        12345,
                                        999999999,
                                        1000000000,
                                        -1,
                                        -10,
                                        std::numeric_limits<int64_t>::max(),
                                        std::numeric_limits<int64_t>::min()};
    const std::vector<uint32_t> numbers = {0, 7, 0x10, 0x2036, 0xDEADBEEF, UINT32_MAX};
    // Each one ends in a backslash, because the full path is formed by plain joining of directory
    // and name.
    const std::vector<std::wstring> directories = {L"C:\\", L"C:\\work\\", L"C:\\a \"q\"\\b\\",
                                                   L"C:\\x\xe9\xdc80\\"};
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 6);

    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    OutputOptions options;
    options.format = OutputFormat::Json;
    options.rawPaths = rawPaths;
    ResultPrinter printer(options, out);
    printer.startRun(out, nullptr);
    std::string expected;
    for (int file = 0; file < 600; ++file) {
        std::wstring name;
        // Counts down to 0 inclusive, so a name has one to seven pieces and is never empty.
        for (int k = length(random); k >= 0; --k) name += pieces[piece(random)];
        const std::wstring& directory =
            directories[static_cast<size_t>(file / 7) % directories.size()];
        const std::wstring& md5 = sums[static_cast<size_t>(file / 2) % sums.size()];
        // The 13 sizes and 6 attribute values step together with the file number, and as 13 and 6
        // share no factor, every pair of them occurs within 78 files. The sums move more slowly,
        // every 2, 3 and 5 files.
        const int64_t size = sizes[static_cast<size_t>(file) % sizes.size()];
        const uint32_t attributes = numbers[static_cast<size_t>(file) % numbers.size()];
        const uint32_t crc32 = numbers[static_cast<size_t>(file / 3) % numbers.size()];
        const uint32_t q32 = numbers[static_cast<size_t>(file / 5) % numbers.size()];
        ASSERT_EQ(printer.addFile(directory.c_str(), name.c_str(), size, attributes, md5.c_str(),
                                  crc32, q32),
                  0);

        // The expected text goes through the program's own conversions, so this test checks how
        // the JSON is written, not whether those conversions are right.
        const std::string directoryText =
            rawPaths ? rawText(directory) : ResultPrinter::nativeDirectory(directory);
        const std::string nameText = rawPaths ? rawText(name) : os::nameToNative(name);
        // Eight digits and the closing NUL. Small values are padded, so 0x10 must appear as
        // "00000010".
        char hex[2][9];
        std::snprintf(hex[0], sizeof(hex[0]), "%08x", crc32);
        std::snprintf(hex[1], sizeof(hex[1]), "%08x", q32);
        // ordered_json keeps the keys in the order they are added, while plain json would sort
        // them and put "attr" first. The lines are compared as text, so the order here must be the
        // printer's.
        nlohmann::ordered_json object;
        object["path"] = directoryText + nameText;
        object["directory"] = directoryText;
        object["name"] = nameText;
        object["size"] = size;
        object["attr"] = attributes;
        object["md5"] = rawText(md5);
        object["crc32"] = hex[0];
        object["q32"] = hex[1];
        expected += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    // Flushed before the size is taken, since ftell would not count text that the printer still
    // holds.
    ASSERT_TRUE(printer.flush());
    std::string written(static_cast<size_t>(std::ftell(out)), '\0');
    // Also needed by the C library, which requires a repositioning or a flush between writing to a
    // stream and reading from it.
    std::rewind(out);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), out), written.size());
    std::fclose(out);
    const Lines ours = fsprogram::Outcome::lines(written);
    const Lines theirs = fsprogram::Outcome::lines(expected);
    ASSERT_EQ(ours.size(), theirs.size());
    // Line by line first, so that a failure shows the one line that differs instead of all 600.
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "line " << i;
    // Catches what splitting into lines can hide, such as a missing line feed at the end.
    EXPECT_EQ(written, expected);
}

// Two locales with both path forms make four runs of the test.
INSTANTIATE_TEST_SUITE_P(LocalesAndPathForms, JsonLines,
                         ::testing::Combine(::testing::Values("C", "C.UTF-8"), ::testing::Bool()));

}  // namespace
#endif
