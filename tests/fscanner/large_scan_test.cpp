// A cache large enough that a query matches its stored names on several threads gives the answer,
// order included, of the same query held to one thread by a CPU throttle, and that answer is the
// tree's. A tree of 70,000 files: smaller ones are scanned on one thread anyway.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

class FscannerLargeScan : public FscannerTest {};

TEST_F(FscannerLargeScan, AnswersAsOnOneThread) {
    // 700 folders of 100 files, half of them .so in letters of both cases, names beyond ASCII
    // among them (the Kelvin sign folds onto k).
    std::vector<std::string> expected;
    struct Kind {
        const char* before;
        const char* after;
    };
    const Kind kinds[] = {{"lib", ".so"}, {"LIB", ".SO"}, {"f", ".txt"}, {"\xC3\xA9", ".so"},
                          {"k", ".h"},    {"g", ".so.6"}, {"h", ""},     {"\xE2\x84\xAA", ".So"}};
    for (unsigned folder = 0; folder < 700; ++folder) {
        const std::string dir = "big/d" + std::to_string(folder);
        fstest::makeDirs(native(dir));
        for (unsigned file = 0; file < 100; ++file) {
            const Kind& kind = kinds[(folder + file) % std::size(kinds)];
            const std::string text = kind.before + std::to_string(folder * 100 + file) + kind.after;
            std::ofstream(native(dir + "/" + text));
            const std::string tail = text.size() >= 3 ? text.substr(text.size() - 3) : "";
            if (tail == ".so" || tail == ".SO" || tail == ".So") {
                expected.push_back(native(dir) + "/" + text);
            }
        }
    }
    ASSERT_EQ(query({"-q", "--max-age", "3600", "--count", "C:\\big"}).exitCode, 0);

    struct Case {
        std::vector<std::string> select;
        bool checkTree;
    };
    const Case cases[] = {
        {{"--name", "*.so"}, true},
        {{"--name", "lib*"}, false},
        {{"--name", "*1*", "--name", "*.txt"}, false},
        {{"-c", "[FILENAME] != \"*.so\" && [SIZE] == 0"}, false},
        {{"-c", "[FILENAME] == \"*\xE2\x84\xAA*\""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select.front() + " " + c.select.back());
        std::vector<std::string> arguments = {"-q", "--max-age", "3600"};
        arguments.insert(arguments.end(), c.select.begin(), c.select.end());
        arguments.push_back("C:\\big");
        std::vector<std::string> throttled = arguments;
        throttled.insert(throttled.begin(), {"--cpu", "0:0:1:3"});
        const fsprogram::Outcome threads = query(arguments);
        const fsprogram::Outcome one = query(throttled);
        ASSERT_EQ(threads.exitCode, 0) << threads.err;
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_FALSE(threads.out.empty());
        EXPECT_EQ(threads.out, one.out);
        if (c.checkTree) {
            std::vector<std::string> lines;
            size_t start = 0;
            for (size_t end; (end = threads.out.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                lines.push_back(threads.out.substr(start, end - start));
            }
            std::sort(lines.begin(), lines.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(lines, expected);
        }
    }
}

}  // namespace

#endif  // !_WIN32
