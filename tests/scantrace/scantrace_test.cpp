// The scanned-directories trace file: location, header, directory lines with local time stamps,
// the build summary and the nesting-limit setting.
#include "cache/scantrace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "QuilCfg.h"
#include "drive_sandbox.h"

namespace {

// Read as text: the trace is a text file, with the system's line ends (CR LF on Windows).
std::string readAll(const std::filesystem::path& path) {
    // A file that cannot be opened or is empty gives an empty string, so a missing trace shows up
    // as a failed comparison in the caller.
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test gets its own drive with an empty logs folder and the trace key pointing at it. A test
// closes its stream before reading the file back, so that buffered text has reached it.
class ScanTraceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The trace takes wide patterns but is read back as bytes; the expected UTF-8 text of a
        // non-ASCII pattern depends on this locale.
        std::setlocale(LC_ALL, "C.UTF-8");
        std::filesystem::create_directory(drive_.native("logs"));
        QuilCfg::setKey("common_trace_path", drive_.narrowPath("logs").c_str());
    }
    void TearDown() override {
        // Runs also after a failed ASSERT has left the test body early, when the stream may still
        // be open. After a normal close the pointer is null and this does nothing.
        ScanTrace::close(&stream_);
        // The setting outlives the fixture, so it is unset here; otherwise later tests would
        // inherit a path into this test's drive.
        QuilCfg::setKey("common_trace_path", nullptr);
        std::setlocale(LC_ALL, "C");
    }
    std::filesystem::path traceFile() const {
        return drive_.native("logs") / "traceQUIL_scanned_dirs.log";
    }

    DriveSandbox drive_;
    FILE* stream_ = nullptr;
};

TEST_F(ScanTraceFile, OpenWritesTheHeaderAtTheConfiguredPlace) {
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    ASSERT_NE(stream_, nullptr);
    ScanTrace::close(&stream_);
    EXPECT_EQ(stream_, nullptr);
    // The header is spelled out here, while the other tests compare with kHeader; a change of its
    // wording is caught by this line.
    EXPECT_EQ(readAll(traceFile()), "LIST OF SCANNED DIRECTORIES DURING SOFTWARE SCAN:\n");
}

TEST_F(ScanTraceFile, ReopeningTruncatesThePreviousList) {
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    // These two lines make the old file longer than the header, so an open that overwrote without
    // truncating would leave a visible tail.
    ScanTrace::writeDirectory(stream_, L"C:\\a\\*");
    ScanTrace::writeLine(stream_, "old summary");
    ScanTrace::close(&stream_);
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    ScanTrace::close(&stream_);
    EXPECT_EQ(readAll(traceFile()), ScanTrace::kHeader);
}

TEST_F(ScanTraceFile, OpenOverAnOpenStreamClosesTheOldOne) {
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    ScanTrace::writeLine(stream_, "first");
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    ScanTrace::writeLine(stream_, "second");
    ScanTrace::close(&stream_);
    // The second open starts the file anew, so "first" must be gone, including any text the old
    // stream still held in a buffer.
    EXPECT_EQ(readAll(traceFile()), std::string(ScanTrace::kHeader) + "second\n");
}

// The C.UTF-8 locale is POSIX's: on Windows the second pattern is ASCII.
#if defined(_WIN32)
const wchar_t kSecondPattern[] = L"C:\\Program Files\\App\\*";
const char kSecondPatternText[] = "C:\\Program Files\\App\\*";
#else
const wchar_t kSecondPattern[] = L"C:\\Program Files\\caf\u00e9\\*";
// U+00E9 is the two bytes C3 A9 in UTF-8. The backslash after \xa9 also ends the hex escape, which
// would swallow a following hex digit.
const char kSecondPatternText[] = "C:\\Program Files\\caf\xc3\xa9\\*";
#endif

TEST_F(ScanTraceFile, DirectoryLinesCarryALocalTimeStampAndThePattern) {
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    // Stamps taken before and after the writes bracket those in the file, so the test needs no
    // fixed clock.
    const std::string before = ScanTrace::timeStamp();
    ScanTrace::writeDirectory(stream_, L"C:\\Windows\\*");
    ScanTrace::writeDirectory(stream_, kSecondPattern);
    const std::string after = ScanTrace::timeStamp();
    ScanTrace::writeLine(stream_, "done");
    ScanTrace::close(&stream_);

    std::istringstream lines(readAll(traceFile()));
    std::string line;
    std::getline(lines, line);
    // getline drops the line end, which kHeader includes, so it is put back for the comparison.
    EXPECT_EQ(line + "\n", ScanTrace::kHeader);
    const std::regex format(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d) '(.*)')");
    const char* expectedPatterns[] = {"C:\\Windows\\*", kSecondPatternText};
    for (const char* expected : expectedPatterns) {
        ASSERT_TRUE(std::getline(lines, line));
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, format)) << line;
        // The format sorts like the time it shows.
        EXPECT_LE(before, match[1].str());
        EXPECT_GE(after, match[1].str());
        EXPECT_EQ(match[2].str(), expected);
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "done");
    EXPECT_FALSE(std::getline(lines, line));
}

// A name byte that was not valid UTF-8 reaches the trace as an unpaired surrogate, which no
// locale can write: the line must still be whole so that the lines after it stay readable.
TEST_F(ScanTraceFile, UnwritableCharactersDoNotBreakTheLine) {
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    const wchar_t pattern[] = {L'C', L':', L'\\', L'x', wchar_t(0xDC80), L'y', L'\\', L'*', 0};
    ScanTrace::writeDirectory(stream_, pattern);
    ScanTrace::writeLine(stream_, "next");
    ScanTrace::close(&stream_);
    const std::string text = readAll(traceFile());
    // The search starts at the blank before the quote, which leaves out the unpredictable time
    // stamp. One unwritable unit becomes one question mark.
    EXPECT_NE(text.find(" 'C:\\x?y\\*'\nnext\n"), std::string::npos) << text;
}

TEST_F(ScanTraceFile, SummaryLineEndsTheFile) {
    ASSERT_EQ(ScanTrace::open(&stream_), 0);
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5, and the rate is (7000 + 450) / 3725 = 2.
    ScanTrace::writeSummary(stream_, 7000, 450, 3725);
    ScanTrace::close(&stream_);
    EXPECT_EQ(readAll(traceFile()),
              std::string(ScanTrace::kHeader) +
                  "File system scan finished - 7000 files and 450 directories scanned.\n"
                  "Scan duration '1' hours '2' minutes '5' seconds. 2 entries per second.\n");
}

TEST_F(ScanTraceFile, OpenFailures) {
    struct Case {
        const char* tracePath;  // null: the key is unset
        const char* what;
    };
    const Case cases[] = {
        {"C:\\no such folder", "missing folder"},
        {nullptr, "key unset"},
        {"", "key empty"},
    };
    for (const Case& c : cases) {
        // Replaces the valid folder that SetUp configured.
        QuilCfg::setKey("common_trace_path", c.tracePath);
        FILE* stream = nullptr;
        // Cleared so that a value left by an earlier call cannot pass for the one open reports.
        errno = 0;
        int rc = ScanTrace::open(&stream);
        EXPECT_NE(rc, 0) << c.what;
        EXPECT_EQ(errno, rc) << c.what;  // the pipeline reports errno
        EXPECT_EQ(stream, nullptr) << c.what;
        ScanTrace::close(&stream);
    }
    // Without a configured place nothing is written anywhere on the drive.
    EXPECT_FALSE(std::filesystem::exists(drive_.native("traceQUIL_scanned_dirs.log")));
}

// Callers may write and close without checking whether a trace is open; close accepts both a null
// stream and a null pointer to one.
TEST(ScanTraceWriters, NullStreamIsIgnored) {
    ScanTrace::writeDirectory(nullptr, L"C:\\*");
    ScanTrace::writeLine(nullptr, "text");
    ScanTrace::writeSummary(nullptr, 1, 2, 3);
    FILE* stream = nullptr;
    ScanTrace::close(&stream);
    ScanTrace::close(nullptr);
    EXPECT_EQ(stream, nullptr);
}

TEST(ScanTraceSummary, Formats) {
    struct Case {
        int files;
        int directories;
        long duration;
        const char* expected;
    };
    // The rate is files plus directories over seconds, rounded down: (59 + 1) / 59 gives 1. A zero
    // duration has its own wording, as there is nothing to divide by. Hours do not roll over into
    // days: 90000 seconds are 25 hours. In the last case the sum is 4000000000, beyond a 32-bit
    // int, and half of it is expected.
    const Case cases[] = {
        {7000, 450, 3725,
         "File system scan finished - 7000 files and 450 directories scanned.\n"
         "Scan duration '1' hours '2' minutes '5' seconds. 2 entries per second."},
        {12, 3, 0,
         "File system scan finished - 12 files and 3 directories scanned.\n"
         "Scan duration 0 seconds."},
        {59, 1, 59,
         "File system scan finished - 59 files and 1 directories scanned.\n"
         "Scan duration '0' hours '0' minutes '59' seconds. 1 entries per second."},
        {0, 1, 90000,
         "File system scan finished - 0 files and 1 directories scanned.\n"
         "Scan duration '25' hours '0' minutes '0' seconds. 0 entries per second."},
        // Counters near their limit must not wrap when added for the rate.
        {2000000000, 2000000000, 2,
         "File system scan finished - 2000000000 files and 2000000000 directories scanned.\n"
         "Scan duration '0' hours '0' minutes '2' seconds. 2000000000 entries per second."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanTrace::formatSummary(c.files, c.directories, c.duration), c.expected);
    }
}

TEST(ScanTraceTimeStamp, IsLocalTime) {
    fstest::EnvironmentGuard environment;
    environment.set("TZ", "XYZ-05:30");  // five and a half hours east of UTC, no daylight saving
    // Makes the C library read TZ again; the same is needed after the restore below.
    tzset();
    std::time_t before = std::time(nullptr);
    const std::string stamp = ScanTrace::timeStamp();
    std::time_t after = std::time(nullptr);
    // Restored before the first assertion, because a failing ASSERT_TRUE leaves the function and
    // would skip the tzset that follows.
    environment.restore();
    tzset();

    ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << stamp;
    bool matched = false;
    // The second may tick between the calls, so each second from before to after is tried.
    for (std::time_t t = before; t <= after && !matched; ++t) {
        // Shifting by 19800 seconds and formatting as UTC gives the local time without relying on
        // the zone setting: 00:00:00 UTC becomes 05:30:00.
        std::time_t shifted = t + 5 * 3600 + 30 * 60;
        const std::tm utc = *std::gmtime(&shifted);
        char expected[32];
        std::strftime(expected, sizeof(expected), "%Y-%m-%dT%H:%M:%S", &utc);
        matched = stamp == expected;
    }
    EXPECT_TRUE(matched) << stamp;
}

TEST(ScanTraceNestingLimit, ParsingTable) {
    struct Case {
        const char* value;  // null: the key is unset
        int expected;
    };
    // Plain digits up to 99999 are taken, leading zeros included; signs, blanks, other characters,
    // larger numbers and an empty or unset key all give the default of 4.
    const Case cases[] = {
        {"0", 0},
        {"12", 12},
        {"99999", 99999},
        {"100000", 4},
        {"-1", 4},
        {"1a", 4},
        {"", 4},
        {nullptr, 4},
        {" 7", 4},
        {"7 ", 4},
        {"+7", 4},
        {"007", 7},
        {"99999999999999999999999", 4},
    };
    for (const Case& c : cases) {
        QuilCfg::setKey("trace_nested_folder_limit", c.value);
        EXPECT_EQ(ScanTrace::nestingLimit(), c.expected) << (c.value ? c.value : "(unset)");
    }
    // Unset again so that later tests see the default limit.
    QuilCfg::setKey("trace_nested_folder_limit", nullptr);
}

}  // namespace
