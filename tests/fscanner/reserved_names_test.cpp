// fscanner finding files whose native names hold characters a Windows name cannot (kept as
// private characters inside the cache), by --name patterns and by criteria strings, with "*"
// and "?" as wildcards and "\?", "\*" and "\\" for the characters themselves.
#if !defined(_WIN32)  // such names exist on POSIX file systems only
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ReservedNames : public FscannerTest {
  protected:
    void SetUp() override {
        tree({"data/co:lon", "data/colon", "data/a<b", "data/a>b", "data/q?x", "data/qax",
              "data/st*r", "data/star", "data/back\\slash", "data/p|pe", "data/sub/co:lon"});
    }
};

TEST_F(ReservedNames, NamesAndCriteriaNameTheCharactersTheyHold) {
    struct Case {
        std::vector<std::string> arguments;
        Lines expected;  // below C:\data
    };
    const Case cases[] = {
        {{"--name", "co:lon"}, {"co:lon", "sub/co:lon"}},
        {{"--name", "CO:LON"}, {"co:lon", "sub/co:lon"}},
        {{"--name", "co:*"}, {"co:lon", "sub/co:lon"}},
        {{"--name", "a<b", "--name", "a>b"}, {"a<b", "a>b"}},
        {{"--name", "p|pe"}, {"p|pe"}},
        {{"--name", "back\\slash"}, {"back\\slash"}},
        {{"--name", "back\\\\slash"}, {"back\\slash"}},
        // "?" is a wildcard that also takes the character "?"; "\?" is that character only
        {{"--name", "q?x"}, {"q?x", "qax"}},
        {{"--name", "q\\?x"}, {"q?x"}},
        {{"--name", "st\\*r"}, {"st*r"}},
        {{"--name", "st*r"}, {"st*r", "star"}},
        {{"-c", "[FILENAME] == \"co:lon\""}, {"co:lon", "sub/co:lon"}},
        {{"-c", "[FILENAME] == \"co:lon\"", "--case-sensitive"}, {"co:lon", "sub/co:lon"}},
        {{"-c", "\"a<b\" == [FILENAME] || [FILENAME] == \"p|pe\""}, {"a<b", "p|pe"}},
        {{"-c", "[FILENAME] == {\"a>*\" \"q\\?x\"}"}, {"a>b", "q?x"}},
        {{"-c", "[FILENAME] == \"q\\?x\""}, {"q?x"}},
        {{"-c", "[FILENAME] == \"q?x\""}, {"q?x", "qax"}},
        {{"-c", "[FILENAME] != \"co:lon\" && [FILENAME] == \"co*\""}, {"colon"}},
        {{"-c", "[SIZE] == 0", "--name", "co:lon"}, {"co:lon", "sub/co:lon"}},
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

}  // namespace
#endif
