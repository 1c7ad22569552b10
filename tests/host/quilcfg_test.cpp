// The common configuration (file format, environment fallback, precedence) and String.
#include "QuilCfg.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>  // mkfifo
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "corebase.h"
#include "environment_guard.h"

namespace fs = std::filesystem;

namespace {

std::string valueOf(const char* key) {
    return static_cast<const char*>(QuilCfg::getKey(key));
}

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) { guard_.set(name, value); }

  private:
    fstest::EnvironmentGuard guard_;
};

class QuilCfgTest : public ::testing::Test {
  protected:
    QuilCfgTest() {
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("quilcfg_test_" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir_);
    }
    ~QuilCfgTest() override {
        QuilCfg::clear();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void SetUp() override { QuilCfg::clear(); }

    std::string writeFile(const char* name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path.string();
    }

    fs::path dir_;
    EnvVar noTracePath_{"FSCANNER_COMMON_TRACE_PATH", nullptr};
    EnvVar noFolderLimit_{"FSCANNER_TRACE_NESTED_FOLDER_LIMIT", nullptr};
};

TEST_F(QuilCfgTest, FileLinesAreParsed) {
    const std::string path = writeFile("common.cfg",
                                       "\xEF\xBB\xBF# common settings\r\n"
                                       "[common]\r\n"
                                       "common_trace_path = C:\\logs  \r\n"
                                       "   trace_nested_folder_limit=12\n"
                                       "\n"
                                       "  # indented comment = not a key\n"
                                       "; semicolon comment = not a key either\n"
                                       "[fscanner.provider_remote_cache]\n"
                                       "home = C:\\cache#2   # a note after a blank\n"
                                       "empty =\n"
                                       "no equals sign here\n"
                                       "= value without key\n"
                                       "spaced key = a value with = inside\n"
                                       "twice = first\n"
                                       "twice = second\n"
                                       "last_line_without_newline = yes");
    ASSERT_TRUE(QuilCfg::loadFile(path.c_str()));
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"common_trace_path", "C:\\logs"},
        {"trace_nested_folder_limit", "12"},
        {"home", "C:\\cache#2"},
        {"empty", ""},
        {"spaced key", "a value with = inside"},
        {"twice", "second"},
        {"last_line_without_newline", "yes"},
        {"# indented comment", ""},
        {"; semicolon comment", ""},
        {"no equals sign here", ""},
        {"[common]", ""},
        {"common", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(valueOf(c.key), c.value) << c.key;
}

TEST_F(QuilCfgTest, UnreadableFileChangesNothing) {
    QuilCfg::setKey("home", "kept");
    EXPECT_FALSE(QuilCfg::loadFile((dir_ / "missing.cfg").string().c_str()));
    EXPECT_FALSE(QuilCfg::loadFile(dir_.string().c_str()));  // a folder, not a file
    EXPECT_FALSE(QuilCfg::loadFile(nullptr));
    EXPECT_EQ(valueOf("home"), "kept");
}

// A configuration file is a regular file of at most 1 MiB; anything else is refused at once and
// changes nothing (a device would feed the reader for ever, a FIFO would block it).
TEST_F(QuilCfgTest, OnlyARegularFileOfASaneSizeIsRead) {
    const std::string limit = "big = yes\n" + std::string((1u << 20) - 10, '#');
    ASSERT_TRUE(QuilCfg::loadFile(writeFile("limit.cfg", limit).c_str()));
    EXPECT_EQ(valueOf("big"), "yes");

    QuilCfg::setKey("home", "kept");
    EXPECT_FALSE(QuilCfg::loadFile(writeFile("over.cfg", limit + "\nhome = lost").c_str()));
#if !defined(_WIN32)
    EXPECT_FALSE(QuilCfg::loadFile("/dev/zero"));
    const fs::path fifo = dir_ / "config.fifo";
    ASSERT_EQ(::mkfifo(fifo.string().c_str(), 0600), 0);
    EXPECT_FALSE(QuilCfg::loadFile(fifo.string().c_str()));
#endif
    EXPECT_EQ(valueOf("home"), "kept");
}

TEST_F(QuilCfgTest, LaterFileOverridesEarlierKeysOnly) {
    ASSERT_TRUE(QuilCfg::loadFile(writeFile("a.cfg", "one = 1\ntwo = 2\n").c_str()));
    ASSERT_TRUE(QuilCfg::loadFile(writeFile("b.cfg", "two = zwei\n").c_str()));
    EXPECT_EQ(valueOf("one"), "1");
    EXPECT_EQ(valueOf("two"), "zwei");
}

TEST_F(QuilCfgTest, EnvironmentIsTheFallbackForTheCommonKeys) {
    EnvVar tracePath("FSCANNER_COMMON_TRACE_PATH", "D:\\from\\env");
    EnvVar limit("FSCANNER_TRACE_NESTED_FOLDER_LIMIT", "7");
    EnvVar unrelated("FSCANNER_HOME", "not a fallback");
    EXPECT_EQ(valueOf("common_trace_path"), "D:\\from\\env");
    EXPECT_EQ(valueOf("trace_nested_folder_limit"), "7");
    EXPECT_EQ(valueOf("home"), "");

    // Explicit settings win, an empty one too; removing the setting brings the fallback back.
    QuilCfg::setKey("common_trace_path", "C:\\explicit");
    QuilCfg::setKey("trace_nested_folder_limit", "");
    EXPECT_EQ(valueOf("common_trace_path"), "C:\\explicit");
    EXPECT_EQ(valueOf("trace_nested_folder_limit"), "");
    QuilCfg::setKey("common_trace_path", nullptr);
    EXPECT_EQ(valueOf("common_trace_path"), "D:\\from\\env");

    // A file's value wins as well.
    ASSERT_TRUE(QuilCfg::loadFile(writeFile("c.cfg", "common_trace_path = E:\\file\n").c_str()));
    EXPECT_EQ(valueOf("common_trace_path"), "E:\\file");
    QuilCfg::clear();
    EXPECT_EQ(valueOf("common_trace_path"), "D:\\from\\env");
    EXPECT_EQ(valueOf("trace_nested_folder_limit"), "7");
}

TEST_F(QuilCfgTest, UnsetKeyGivesAnEmptyString) {
    const String value = QuilCfg::getKey("common_trace_path");
    EXPECT_EQ(value.length(), 0);
    EXPECT_EQ(value.compareTo(String(""), 0), 0);
    EXPECT_STREQ(static_cast<const char*>(value), "");
    EXPECT_EQ(valueOf(""), "");
    QuilCfg::setKey(nullptr, "ignored");
    QuilCfg::setKey("k", "v");
    QuilCfg::setKey("k", nullptr);
    EXPECT_EQ(valueOf("k"), "");
}

TEST(StringTest, LengthCharAtAndText) {
    const String empty;
    const String fromNull(nullptr);
    const String text("C:\\l\xC3\xB6gs");  // "C:\lögs" in UTF-8
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(fromNull.length(), 0);
    EXPECT_STREQ(static_cast<const char*>(empty), "");
    EXPECT_STREQ(static_cast<const char*>(fromNull), "");
    EXPECT_EQ(text.length(), 8);  // bytes, not characters
    EXPECT_EQ(text.charAt(0), L'C');
    EXPECT_EQ(text.charAt(2), L'\\');
    EXPECT_EQ(text.charAt(4), static_cast<wchar_t>(0xC3));  // the byte, not sign-extended
    EXPECT_EQ(text.charAt(7), L's');
    EXPECT_EQ(text.charAt(8), L'\0');
    EXPECT_EQ(text.charAt(-1), L'\0');
    EXPECT_EQ(empty.charAt(0), L'\0');
}

TEST(StringTest, CompareTo) {
    struct Case {
        const char* a;
        const char* b;
        int flag;
        int sign;
    };
    const Case cases[] =
        {
            {"", "", 0, 0},       {"abc", "abc", 0, 0},     {"abc", "ABC", 0, 1},
            {"abc", "ABC", 1, 0}, {"MiXeD", "mixed", 7, 0}, {"abc", "abd", 0, -1},
            {"abd", "abc", 1, 1}, {"ab", "abc", 0, -1},     {"abc", "", 0, 1},
            {"", "x", 1, -1},     {"\xC3", "a", 0, 1},  // bytes compare unsigned
            {"[", "a", 1, -1},                          // only letters fold: '[' stays below 'a'
        };
    for (const Case& c : cases) {
        const int result = String(c.a).compareTo(String(c.b), c.flag);
        const int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << "\" flag " << c.flag;
    }
}

TEST(StringTest, CopiesAreIndependentAndReturnTheirMemory) {
    const long before = quilm_outstanding();
    {
        String original("first");
        String copy(original);
        String assigned;
        assigned = original;
        original = String("second");
        EXPECT_STREQ(static_cast<const char*>(copy), "first");
        EXPECT_STREQ(static_cast<const char*>(assigned), "first");
        EXPECT_STREQ(static_cast<const char*>(original), "second");
        String& self = assigned;
        assigned = self;
        EXPECT_STREQ(static_cast<const char*>(assigned), "first");
        assigned = String();
        EXPECT_EQ(assigned.length(), 0);
        EXPECT_STREQ(static_cast<const char*>(assigned), "");
        EXPECT_GT(quilm_outstanding(), before);
    }
    EXPECT_EQ(quilm_outstanding(), before);
}

}  // namespace
