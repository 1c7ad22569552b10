// The trace logger: which lines reach the destination at which level, the line format, the file
// destination, the ring of recent lines, the observer and wide-string formatting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "VelLogWrapper.h"
#include "environment_guard.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        path_ = fs::temp_directory_path() /
                ("vellog_test_" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path file(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text after the line prefix "<time> <LEVEL> <file>:<line> <function>: ".
std::string textOf(const std::string& line) {
    static const std::regex prefix(R"(^\S+ \S+ +\S+:\d+ \S+: )");
    return std::regex_replace(line, prefix, "", std::regex_constants::format_first_only);
}

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger_.setLevel(VELLOG_OFF);
        ASSERT_TRUE(logger_.setFile(logPath_.string().c_str()));
    }
    std::vector<std::string> lines() const { return readLines(logPath_); }

    // One line of each of the five operations, each naming its own operation.
    void traceAllFive() {
        logger_.traceMIN(1, "f.cpp", "fn", "min\n");
        logger_.traceMID(2, "f.cpp", "fn", "mid\n");
        logger_.traceMidEntry(3, "f.cpp", "fn", "entry\n");
        logger_.traceMidExit(4, "f.cpp", "fn", "exit\n");
        logger_.traceMAX(5, "f.cpp", "fn", "max\n");
    }

    TempDir dir_;
    fs::path logPath_ = dir_.file("trace.log");
    VelLogWrapper logger_;
};

TEST_F(LoggerTest, OutputLevelSelectsTheOperations) {
    struct Case {
        int level;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {VELLOG_OFF, {}},
        {VELLOG_MIN, {"min"}},
        {VELLOG_MID, {"min", "mid"}},
        {VELLOG_MID_ENTRY_EXIT, {"min", "mid", "entry", "exit"}},
        {VELLOG_MAX, {"min", "mid", "entry", "exit", "max"}},
        {-3, {}},                                      // below the range: silent
        {99, {"min", "mid", "entry", "exit", "max"}},  // above the range: everything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        ASSERT_TRUE(logger_.setFile(nullptr));  // Windows removes no file that is open
        std::filesystem::remove(logPath_);
        ASSERT_TRUE(logger_.setFile(logPath_.string().c_str()));
        logger_.setLevel(c.level);
        traceAllFive();
        std::vector<std::string> texts;
        for (const std::string& line : lines()) texts.push_back(textOf(line));
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(LoggerTest, IstraceActiveFollowsTheLevel) {
    for (int level = VELLOG_OFF; level <= VELLOG_MAX; ++level) {
        logger_.setLevel(level);
        EXPECT_EQ(logger_.level(), level);
        for (int asked = -1; asked <= 5; ++asked) {
            const bool expected = asked >= VELLOG_MIN && asked <= level;
            EXPECT_EQ(logger_.istraceActive(asked), expected)
                << "level " << level << ", asked " << asked;
        }
    }
    // An observer sees every line, but does not make the long dumps worth writing.
    logger_.setLevel(VELLOG_OFF);
    logger_.setObserver([](int, const char*, void*) {}, nullptr);
    EXPECT_FALSE(logger_.istraceActive(VELLOG_MAX));
    logger_.setObserver(nullptr, nullptr);
}

TEST_F(LoggerTest, LineCarriesTimeLevelSourceFunctionAndText) {
    logger_.setLevel(VELLOG_MAX);
    logger_.traceMAX(42, "/home/build/src/fscanner/fscommon/table.cpp", "compact",
                     "FS_Table::compact - performing [%ls] table compact...\n", L"fsc_fil");
    logger_.traceMidEntry(7, "C:\\work\\src\\fs_remote2cacheprovider.cpp", "shutdown",
                          "FS_RemoteCacheProvider2::shutdown - entering...");
    logger_.traceMidExit(8, nullptr, nullptr, "no source given");
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u);
    const std::string stamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)";
    EXPECT_TRUE(std::regex_match(
        got[0], std::regex("^" + stamp +
                           R"( MAX +table\.cpp:42 compact: FS_Table::compact - performing )"
                           R"(\[fsc_fil\] table compact\.\.\.$)")))
        << got[0];
    EXPECT_TRUE(std::regex_match(
        got[1], std::regex("^" + stamp +
                           R"( MIDENTRY fs_remote2cacheprovider\.cpp:7 shutdown: )"
                           R"(FS_RemoteCacheProvider2::shutdown - entering\.\.\.$)")))
        << got[1];
    EXPECT_TRUE(std::regex_match(
        got[2], std::regex("^" + stamp + R"( MIDEXIT +\?:8 \?: no source given$)")))
        << got[2];
}

TEST_F(LoggerTest, OnlyOneTrailingNewlineIsRemoved) {
    logger_.setLevel(VELLOG_MAX);
    logger_.traceMAX(1, "f.cpp", "fn", "without newline");
    logger_.traceMAX(1, "f.cpp", "fn", "with newline\n");
    logger_.traceMAX(1, "f.cpp", "fn", "two newlines\n\n");
    logger_.traceMAX(1, "f.cpp", "fn", "%s", "");
    std::vector<std::string> texts;
    for (const std::string& line : lines()) texts.push_back(textOf(line));
    EXPECT_THAT(texts, ElementsAre("without newline", "with newline", "two newlines", "", ""));
}

TEST_F(LoggerTest, FileIsAppendedToAndKeptWhenTheNewOneCannotBeOpened) {
    {
        std::ofstream existing(logPath_);
        existing << "written before\n";
    }
    ASSERT_TRUE(logger_.setFile(logPath_.string().c_str()));
    logger_.setLevel(VELLOG_MIN);
    logger_.traceMIN(1, "f.cpp", "fn", "first");
    EXPECT_FALSE(logger_.setFile(dir_.file("missing/folder/trace.log").string().c_str()));
    logger_.traceMIN(2, "f.cpp", "fn", "second");
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "written before");
    EXPECT_EQ(textOf(got[1]), "first");
    EXPECT_EQ(textOf(got[2]), "second");
}

TEST_F(LoggerTest, NullFileMeansStandardError) {
    logger_.setLevel(VELLOG_MIN);
    ASSERT_TRUE(logger_.setFile(nullptr));
    ::testing::internal::CaptureStderr();
    logger_.traceMIN(3, "f.cpp", "fn", "IMPORTANT: to the console %d", 5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("MIN"));
    EXPECT_THAT(err, HasSubstr("f.cpp:3 fn: IMPORTANT: to the console 5\n"));
    // The file used before stays as it was.
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(LoggerTest, LargeLinesAreWrittenWhole) {
    logger_.setLevel(VELLOG_MAX);
    const std::string big(10000, 'x');
    const std::wstring wide(3000, L'w');
    logger_.traceMAX(1, "f.cpp", "fn", "[%s|%ls]\n", big.c_str(), wide.c_str());
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(textOf(got[0]), "[" + big + "|" + std::string(3000, 'w') + "]");
}

TEST_F(LoggerTest, RecentLinesKeepMinAndMaxWhateverTheLevel) {
    logger_.traceMIN(1, "f.cpp", "fn", "IMPORTANT: min %d\n", 1);
    logger_.traceMID(2, "f.cpp", "fn", "mid");
    logger_.traceMidEntry(3, "f.cpp", "fn", "entry");
    logger_.traceMidExit(4, "f.cpp", "fn", "exit");
    logger_.traceMAX(5, "f.cpp", "fn", "SyntaxAnalyzer::parse - expected operator.\n");
    EXPECT_THAT(logger_.recentLines(),
                ElementsAre("IMPORTANT: min 1", "SyntaxAnalyzer::parse - expected operator."));
    EXPECT_THAT(lines(), IsEmpty());  // level 0: nothing written

    logger_.clearRecentLines();
    EXPECT_THAT(logger_.recentLines(), IsEmpty());
    logger_.traceMAX(6, "f.cpp", "fn", "after clear");
    EXPECT_THAT(logger_.recentLines(), ElementsAre("after clear"));
}

TEST_F(LoggerTest, RecentLinesAreTheNewestOldestFirst) {
    const int total = 1000;
    for (int i = 0; i < total; ++i) logger_.traceMAX(1, "f.cpp", "fn", "line %d", i);
    const std::vector<std::string> recent = logger_.recentLines();
    ASSERT_GE(recent.size(), 32u);
    ASSERT_LE(recent.size(), 256u);
    const int first = total - static_cast<int>(recent.size());
    for (size_t i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(recent[i], "line " + std::to_string(first + static_cast<int>(i)));
    }
}

// Lines written for every directory that a walk or an extraction passes would push the reasons of
// a failure out of the ring: they stay out of it, whatever the level, and the failure lines
// written beside them stay in.
TEST_F(LoggerTest, PerDirectoryLinesStayOutOfTheRingAndFailuresStayIn) {
    struct Case {
        const char* name;
        std::function<void()> trace;
        bool kept;
    };
    // The formats as the cache engine writes them (each a literal, so that its arguments are
    // checked).
#define FSC_LINE(kept, format, ...)                                                       \
    Case {                                                                                \
        format, [this] { logger_.traceMAX(1, "f.cpp", "fn", format, __VA_ARGS__); }, kept \
    }
    const Case cases[] = {
        FSC_LINE(false, "%s::%s - scan - ENTRY [deep %d]", "FS_Cache2", "scan", 2),
        FSC_LINE(false, "%s::%s - scan - EXIT. [retValue is %d] [deep %d]", "FS_Cache2", "scan", 0,
                 2),
        FSC_LINE(false, "%s::%s - scanning %ls dir", "FS_Cache2", "scan", L"C:\\a\\*"),
        FSC_LINE(false, "%s::%s bIncludeFile=false", "FS_Cache2", "extractResults"),
        FSC_LINE(false, "%s::%s for path: '%ls'", "FS_Cache2", "extractResults", L"C:\\a"),
        FSC_LINE(false, "%s::%s PATH INCLUDED: '%ls'", "FS_Cache2", "extractResults", L"C:\\a"),
        FSC_LINE(false, "%s::%s PATH NOT included: '%ls'", "FS_Cache2", "extractResults", L"C:\\a"),
        FSC_LINE(true, "%s::%s - findPathById() failed! extract interrupted!", "FS_Cache2",
                 "extractResults"),
        FSC_LINE(true, "%s::%s - criteria '%ls' cannot be compiled! extract interrupted!",
                 "FS_Cache2", "extractResults", L"[X"),
        FSC_LINE(true, "%s::%s - scan of %ls failed", "FS_Cache2", "scan", L"C:\\a"),
        FSC_LINE(true, "%s::%s path for: '%ls'", "FS_Cache2", "extractResults", L"C:\\a"),
    };
#undef FSC_LINE
    for (const int level : {VELLOG_OFF, VELLOG_MAX}) {
        logger_.setLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
            logger_.clearRecentLines();
            c.trace();
            EXPECT_EQ(logger_.recentLines().size(), c.kept ? 1u : 0u);
        }
    }
}

struct Observed {
    std::vector<std::pair<int, std::string>> lines;
};

void recordLine(int level, const char* text, void* context) {
    static_cast<Observed*>(context)->lines.emplace_back(level, text);
}

TEST_F(LoggerTest, ObserverGetsEveryLineWhateverTheLevel) {
    Observed seen;
    logger_.setObserver(recordLine, &seen);
    traceAllFive();
    logger_.traceMAX(6, "f.cpp", "fn", "scanning %ls dir", L"C:\\a\\*");
    using Line = std::pair<int, std::string>;
    EXPECT_THAT(
        seen.lines,
        ElementsAre(Line{VELLOG_MIN, "min"}, Line{VELLOG_MID, "mid"},
                    Line{VELLOG_MID_ENTRY_EXIT, "entry"}, Line{VELLOG_MID_ENTRY_EXIT, "exit"},
                    Line{VELLOG_MAX, "max"}, Line{VELLOG_MAX, "scanning C:\\a\\* dir"}));
    EXPECT_THAT(lines(), IsEmpty());

    logger_.setObserver(nullptr, &seen);
    logger_.traceMID(7, "f.cpp", "fn", "not observed");
    EXPECT_EQ(seen.lines.size(), 6u);
}

bool wantsMarked(int, const char* format) {
    return std::strstr(format, "[seen]") != nullptr;
}

// A filtering observer gets the lines its filter takes, at every level and also when the text
// of a line it does not take looks like one it does; the destination and the ring get what they
// get without it.
TEST_F(LoggerTest, AFilteredObserverGetsItsLinesAndTakesNothingFromTheOthers) {
    auto traceMixed = [this] {
        logger_.traceMIN(1, "f.cpp", "fn", "[seen] min %d", 1);
        logger_.traceMIN(2, "f.cpp", "fn", "min %s", "[seen] in an argument");
        logger_.traceMID(3, "f.cpp", "fn", "mid");
        logger_.traceMidEntry(4, "f.cpp", "fn", "scan - ENTRY %ls", L"C:\\a");
        logger_.traceMidExit(5, "f.cpp", "fn", "[seen] exit");
        logger_.traceMAX(6, "f.cpp", "fn", "scan - scanning %ls dir", L"C:\\a\\*");
        logger_.traceMAX(7, "f.cpp", "fn", "[seen] max %ls", L"w");
    };
    for (int level = VELLOG_OFF; level <= VELLOG_MAX; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        logger_.setLevel(level);
        std::vector<std::vector<std::string>> written;
        std::vector<std::vector<std::string>> rings;
        for (const bool observing : {false, true}) {
            ASSERT_TRUE(logger_.setFile(nullptr));
            std::filesystem::remove(logPath_);
            ASSERT_TRUE(logger_.setFile(logPath_.string().c_str()));
            logger_.clearRecentLines();
            Observed seen;
            if (observing) logger_.setObserver(recordLine, &seen, wantsMarked);
            traceMixed();
            logger_.setObserver(nullptr, nullptr);
            std::vector<std::string> texts;
            for (const std::string& line : lines()) texts.push_back(textOf(line));
            written.push_back(texts);
            rings.push_back(logger_.recentLines());
            if (!observing) continue;
            using Line = std::pair<int, std::string>;
            EXPECT_THAT(seen.lines, ElementsAre(Line{VELLOG_MIN, "[seen] min 1"},
                                                Line{VELLOG_MID_ENTRY_EXIT, "[seen] exit"},
                                                Line{VELLOG_MAX, "[seen] max w"}));
        }
        EXPECT_EQ(written[1], written[0]);
        EXPECT_EQ(rings[1], rings[0]);
    }
}

// An observer that traces itself must neither deadlock nor be called for its own line.
struct Reentrant {
    VelLogWrapper* logger;
    int calls = 0;
};

void traceFromObserver(int, const char* text, void* context) {
    auto* self = static_cast<Reentrant*>(context);
    ++self->calls;
    self->logger->traceMAX(1, "observer.cpp", "observe", "observed: %s", text);
}

TEST_F(LoggerTest, ObserverMayTrace) {
    Reentrant observer{&logger_};
    logger_.setLevel(VELLOG_MAX);
    logger_.setObserver(traceFromObserver, &observer);
    logger_.traceMID(1, "f.cpp", "fn", "progress");
    logger_.setObserver(nullptr, nullptr);
    EXPECT_EQ(observer.calls, 1);
    std::vector<std::string> texts;
    for (const std::string& line : lines()) texts.push_back(textOf(line));
    EXPECT_THAT(texts, ElementsAre("progress", "observed: progress"));
}

// Restores the process's locale after a test that changes it.
class LocaleGuard {
  public:
    explicit LocaleGuard(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

TEST_F(LoggerTest, WideStringsAreFormattedInTheLocale) {
    logger_.setLevel(VELLOG_MAX);
    {
        LocaleGuard locale("C.UTF-8");
        if (!locale.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
        logger_.traceMAX(1, "f.cpp", "fn", "path '%ls' on %s", L"C:\\Grüße\\日本", "C:");
        logger_.traceMAX(2, "f.cpp", "fn", "precision [%.3ls] %S", L"abcdef", L"S too");
    }
    {
        // In the "C" locale a non-ASCII wide character cannot be converted: the line says so
        // instead of vanishing or breaking the call.
        LocaleGuard locale("C");
        logger_.traceMAX(3, "f.cpp", "fn", "path '%ls'\n", L"C:\\Grüße");
        logger_.traceMAX(4, "f.cpp", "fn", "ascii '%ls' still fine", L"C:\\plain");
    }
    std::vector<std::string> texts;
    for (const std::string& line : lines()) texts.push_back(textOf(line));
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "path 'C:\\Grüße\\日本' on C:");
    EXPECT_EQ(texts[1], "precision [abc] S too");
    EXPECT_EQ(texts[2], "(trace line could not be formatted: \"path '%ls'\\n\")");
    EXPECT_EQ(texts[3], "ascii 'C:\\plain' still fine");
}

// Lines made of the common conversions are written without the general formatter; every line
// must still read as the C library writes it, at the edges of each number type, beside the
// conversions the short path leaves to the formatter, and at the size where a line leaves the
// stack. The file destination and the ring must agree.
#define EXPECT_LINE_AS_PRINTF(...)                                              \
    do {                                                                        \
        std::vector<char> expected(4096);                                       \
        std::snprintf(expected.data(), expected.size(), __VA_ARGS__);           \
        std::string text(expected.data());                                      \
        if (!text.empty() && text.back() == '\n') text.pop_back();              \
        logger_.traceMAX(1, "f.cpp", "fn", __VA_ARGS__);                        \
        EXPECT_EQ(logger_.recentLines().back(), text) << #__VA_ARGS__;          \
        EXPECT_EQ(textOf(lines().back()), text) << "written: " << #__VA_ARGS__; \
    } while (0)

TEST_F(LoggerTest, LinesReadAsTheCLibraryWritesThem) {
    logger_.setLevel(VELLOG_MAX);
    const std::string stackFull(511, 's');
    const std::string stackOver(512, 'o');
    const std::string nearEnd(500, 'n');
    EXPECT_LINE_AS_PRINTF("no conversion at all\n");
    EXPECT_LINE_AS_PRINTF("%s::%s - opened %ls (%d of %u)\n", "FS_Table", "open", L"C:\\x\\y", -3,
                          4u);
    EXPECT_LINE_AS_PRINTF("%d %d %d", INT_MIN, INT_MAX, 0);
    EXPECT_LINE_AS_PRINTF("%ld %ld %lu", LONG_MIN, LONG_MAX, ULONG_MAX);
    EXPECT_LINE_AS_PRINTF("%lld %lld %llu", LLONG_MIN, LLONG_MAX, ULLONG_MAX);
    EXPECT_LINE_AS_PRINTF("%u %zu %zu", UINT_MAX, SIZE_MAX, static_cast<size_t>(0));
    EXPECT_LINE_AS_PRINTF("100%% of %s%%", "");
    EXPECT_LINE_AS_PRINTF("empty [%s] [%ls]", "", L"");
    EXPECT_LINE_AS_PRINTF("flags and widths [%-8s] [%08x] [%02d] [%5u] [%.3s]", "ab", 0xbeefu, 7,
                          42u, "abcdef");
    EXPECT_LINE_AS_PRINTF("other conversions %c %llx %X %.1f %p", 'c', 0x1234ull, 0xABu, 2.25,
                          static_cast<void*>(nullptr));
    EXPECT_LINE_AS_PRINTF("a plain one after them: %d", 12);
    EXPECT_LINE_AS_PRINTF("%s", stackFull.c_str());
    EXPECT_LINE_AS_PRINTF("%s", stackOver.c_str());
    EXPECT_LINE_AS_PRINTF("%s%d", nearEnd.c_str(), 1234567890);
    EXPECT_LINE_AS_PRINTF("%s%ls and a newline\n", stackFull.c_str(), L"wide");
}

#undef EXPECT_LINE_AS_PRINTF

TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
    logger_.setLevel(VELLOG_MAX);
    const int threads = 8;
    const int perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) {
                logger_.traceMAX(i, "f.cpp", "fn", "thread %d line %d %ls", t, i, L"end");
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    const std::regex whole(R"(^\S+ MAX +f\.cpp:\d+ fn: thread \d line \d+ end$)");
    for (const std::string& line : got) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(LoggerEnvironment, TraceLevelVariableSetsTheStartingLevel) {
    struct Case {
        const char* value;  // null: unset
        int level;
    };
    const Case cases[] = {
        {nullptr, VELLOG_OFF},        {"", VELLOG_OFF},   {"0", VELLOG_OFF},  {"1", VELLOG_MIN},
        {"3", VELLOG_MID_ENTRY_EXIT}, {"4", VELLOG_MAX},  {"17", VELLOG_MAX}, {"-2", VELLOG_OFF},
        {"max", VELLOG_OFF},          {"2x", VELLOG_OFF},
    };
    fstest::EnvironmentGuard environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        environment.set("FSCANNER_TRACE_LEVEL", c.value);
        VelLogWrapper logger;
        EXPECT_EQ(logger.level(), c.level);
    }
}

TEST(LoggerSingleton, OneLoggerForTheWholeProcess) {
    VelLogWrapper* first = getVelLogFs();
    ASSERT_NE(first, nullptr);
    VelLogWrapper* fromThread = nullptr;
    std::thread([&fromThread] { fromThread = getVelLogFs(); }).join();
    EXPECT_EQ(first, fromThread);
    EXPECT_EQ(first, getVelLogFs());
}

}  // namespace
