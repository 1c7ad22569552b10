// The host's configuration file format: what every line means, the booleans, and which files
// are read at all.
#include "ConfigFile.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>  // mkfifo
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One entry as "LINE [SECTION] KEY=VALUE".
std::string describe(const configfile::Entry& entry) {
    // A key that stands before the first header has an empty section, so it prints as "1 [] a=1".
    return std::to_string(entry.line) + " [" + entry.section + "] " + entry.key + "=" + entry.value;
}

// Keeps only the entries of a parse. Malformed lines are dropped here without a sign, so a caller
// that cares about them must look at the parse result itself.
std::vector<std::string> entries(const std::string& text) {
    std::vector<std::string> out;
    for (const configfile::Entry& entry : configfile::parse(text).entries) {
        out.push_back(describe(entry));
    }
    return out;
}

TEST(ConfigFile, EveryLineMeansOneThing) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> entries;
    };
    // Expected line numbers count physical lines from 1, including comments and headers: four
    // comment lines before "k = v" give "5 [] k=v". A repeated key gives two entries rather than
    // one overwriting the other.
    const Case cases[] = {
        {"keys before a header belong to the top",
         "a = 1\n[s]\nb = 2\n",
         {"1 [] a=1", "3 [s] b=2"}},
        {"blanks around names, keys and values",
         " [  my section ]  \n\t key\t=\t v a l \t\n",
         {"2 [my section] key=v a l"}},
        {"line ends of either kind, a last line without one",
         "a=1\r\nb=2\r\nc=3",
         {"1 [] a=1", "2 [] b=2", "3 [] c=3"}},
        {"a byte-order mark at the start only", "\xEF\xBB\xBFk = v\n", {"1 [] k=v"}},
        {"comments of both kinds, also indented",
         "# one\n; two\n   # three = 3\n\t; four = 4\nk = v\n",
         {"5 [] k=v"}},
        {"a note after a blank",
         "k = v   # note\n[s] # note\nj = w\t# note\n",
         {"1 [] k=v", "3 [s] j=w"}},
        {"a # inside a value is kept",
         "home = C:\\build#2\nurl = a#b # c\n",
         {"1 [] home=C:\\build#2", "2 [] url=a#b"}},
        {"a ; after a value is part of it", "list = a;b ; c\n", {"1 [] list=a;b ; c"}},
        {"an empty value", "k =\nj=   \n", {"1 [] k=", "2 [] j="}},
        {"the first = divides", "k = a = b\n", {"1 [] k=a = b"}},
        {"a later line keeps its place", "k = 1\nk = 2\n", {"1 [] k=1", "2 [] k=2"}},
        {"an empty file", "", {}},
        {"blank lines only", "\n \n\t\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Parsed here as well as inside entries(), because only the full result shows that no line
        // was rejected.
        const configfile::Parsed parsed = configfile::parse(c.text);
        EXPECT_EQ(entries(c.text), c.entries);
        EXPECT_TRUE(parsed.malformed.empty());
    }
}

TEST(ConfigFile, MalformedLinesAreNamedByNumberAndTheRestIsRead) {
    const configfile::Parsed parsed = configfile::parse(
        "[good]\n"
        "no equals sign\n"
        "= value without key\n"
        "[unterminated\n"
        "[x] trailing\n"
        "k = v\n"
        "[\n");
    std::vector<std::string> malformed;
    for (const configfile::Malformed& m : parsed.malformed) {
        malformed.push_back(std::to_string(m.line) + ": " + m.reason);
    }
    EXPECT_EQ(malformed,
              (std::vector<std::string>{"2: expected \"key = value\"",
                                        "3: expected \"key = value\"", "4: unterminated [section]",
                                        "5: unterminated [section]", "7: unterminated [section]"}));
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(describe(parsed.entries[0]), "6 [good] k=v");
    ASSERT_EQ(parsed.sections.size(), 1u);
    EXPECT_EQ(parsed.sections[0].name, "good");
    EXPECT_EQ(parsed.sections[0].line, 1);
}

TEST(ConfigFile, BooleansInTheUsualSpellingsOnly) {
    for (const char* word : {"1", "yes", "true", "on", "YES", "True", "oN", "TRUE"}) {
        // Starts as the opposite of the expected result, so a parser that returns true without
        // storing anything fails the test.
        bool value = false;
        EXPECT_TRUE(configfile::parseBoolean(word, &value)) << word;
        EXPECT_TRUE(value) << word;
    }
    for (const char* word : {"0", "no", "false", "off", "NO", "False", "OFF", "oFf"}) {
        bool value = true;
        EXPECT_TRUE(configfile::parseBoolean(word, &value)) << word;
        EXPECT_FALSE(value) << word;
    }
    // Near misses: prefixes, extra characters and words with a blank at either end. The blanks
    // show that parseBoolean does not trim its input.
    for (const char* word : {"", "2", "01", "y", "n", "t", "enabled", "truee", "true ", " no",
                             "yes!", "o", "tru", "-1"}) {
        bool value = true;
        EXPECT_FALSE(configfile::parseBoolean(word, &value)) << "'" << word << "'";
        EXPECT_TRUE(value) << "left as it was: " << word;
    }
}

// Gives each test a folder of its own under the system's temporary directory and removes it
// afterwards.
class ConfigFileRead : public ::testing::Test {
  protected:
    ConfigFileRead() {
        std::random_device random;
        // Two random numbers in the name make it unlikely that test runs at the same time share a
        // folder.
        dir_ = fs::temp_directory_path() /
               ("configfile_test_" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir_);
    }
    ~ConfigFileRead() override {
        std::error_code ignored;
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the whole test program.
        fs::remove_all(dir_, ignored);
    }
    fs::path write(const char* name, const std::string& content) {
        const fs::path path = dir_ / name;
        // Binary mode keeps "\n" one byte on every platform, which the size limit cases rely on.
        // The temporary stream is closed at the end of this statement, so the content is written
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path dir_;
};

TEST_F(ConfigFileRead, OnlyARegularFileOfASaneSizeIsRead) {
    const std::string limit(configfile::kMaxFileBytes, '#');
    struct Case {
        const char* what;
        fs::path path;
        configfile::ReadStatus status;
    };
    // The write() calls run while the list is built, so the files exist before the loop starts. It
    // is a vector because more cases are appended below.
    std::vector<Case> cases = {
        {"a file", write("a.cfg", "k = v\n"), configfile::ReadStatus::Ok},
        {"an empty file", write("empty.cfg", ""), configfile::ReadStatus::Ok},
        {"exactly the limit", write("limit.cfg", limit), configfile::ReadStatus::Ok},
        {"one byte over", write("over.cfg", limit + "\n"), configfile::ReadStatus::TooLarge},
        {"missing", dir_ / "missing.cfg", configfile::ReadStatus::Unreadable},
        {"a folder", dir_, configfile::ReadStatus::NotRegular},
    };
#if !defined(_WIN32)
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never
    // reaches an end, so a reader that treated either as a plain file could hang here.
    const fs::path fifo = dir_ / "config.fifo";
    ASSERT_EQ(::mkfifo(fifo.string().c_str(), 0600), 0);
    cases.push_back({"a FIFO", fifo, configfile::ReadStatus::NotRegular});
    cases.push_back({"a device", "/dev/zero", configfile::ReadStatus::NotRegular});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value: any status other than Ok must leave the caller's string as it was.
        std::string text = "untouched";
        EXPECT_EQ(configfile::readFile(c.path, &text), c.status);
        if (c.status != configfile::ReadStatus::Ok) {
            EXPECT_EQ(text, "untouched");
        }
    }
    // The loop compares only statuses for files that are read, so the content is checked here,
    // using the a.cfg written for the first case.
    std::string text;
    ASSERT_EQ(configfile::readFile(dir_ / "a.cfg", &text), configfile::ReadStatus::Ok);
    EXPECT_EQ(text, "k = v\n");
}

}  // namespace
