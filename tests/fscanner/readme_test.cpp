// The examples of README.md do what the README says they do. Every fscanner command of its
// EXAMPLES section is in the table below, either run on the README's demo folder (a hermetic
// machine holding /tmp/demo) and held to the output the README shows, or set aside with the
// reason it cannot run here; a command added to the README or dropped from it fails the test
// until the table follows.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace {

using fsprogram::Outcome;

// One example: the command as the README writes it and the lines it shows after it.
struct Example {
    std::string command;
    std::vector<std::string> shown;
};

std::string stripComment(std::string line) {
    const size_t comment = line.find("  #");
    if (comment != std::string::npos) line.resize(comment);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::vector<Example> readmeExamples() {
    std::ifstream in(FSC_README);
    std::vector<Example> examples;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("### ", 0) == 0) inSection = line == "### EXAMPLES";
        if (!inSection) continue;
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock) continue;
        if (line.rfind("$ ", 0) == 0) {
            examples.push_back({stripComment(line.substr(2)), {}});
        } else if (!examples.empty()) {
            examples.back().shown.push_back(line);
        }
    }
    return examples;
}

// Words of a command line as a POSIX shell splits them: blanks, and quotes of either kind.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char ch : text) {
        if (quote != 0) {
            if (ch == quote) {
                quote = 0;
            } else {
                word += ch;
            }
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            inWord = true;
        } else if (ch == ' ') {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (inWord) out.push_back(word);
    return out;
}

enum class Check {
    Output,      // standard output is the README's lines but for the summaries on standard error
    ExitStatus,  // the exit status is the README's last line (after "; echo $?")
    Succeeds,    // exit status 0 (its output goes elsewhere)
    SetAside,    // not run here; the reason says why
};

struct Case {
    const char* command;
    Check check;
    const char* reasonOrDrives = "";  // the reason set aside, or the drive table of the example
};

constexpr const char* kDemoDrives = "demo drives";

const Case kCases[] = {
    {"fscanner --name '*.so' --name '*.so.*' /usr/lib | tail -2", Check::SetAside,
     "the machine's own /usr/lib"},
    {"fscanner --name '*.so' --name '*.so.*' /usr/lib > /dev/null", Check::SetAside,
     "the machine's own /usr/lib"},
    {"cd /tmp/demo", Check::SetAside, "the folder every example runs in"},
    {"fscanner", Check::Output},
    {"fscanner --name '*.c' --name makefile", Check::Output},
    {"fscanner -q -c '[SIZE] > 1000 || [FILENAME] == \"*.txt\"' --format tsv", Check::Output},
    {"fscanner -q --flat . src -x build", Check::Output},
    {"fscanner --reset", Check::Output},
    {"fscanner -q --checksums --format json notes", Check::Output},
    {"fscanner -q --match-crc32 363a3020", Check::Output},
    {"fscanner -q --raw-paths notes | od -c | head -4", Check::SetAside,
     "a pipe into od; the raw names are checked by the query tests"},
    {"fscanner -q -c '[SIZE] >'; echo $?", Check::ExitStatus},
    {"fscanner -q --timeout 0; echo $?", Check::ExitStatus},
    {"fscanner --timeout 500 src; echo $?", Check::SetAside,
     "needs another process holding the cache; the cache tests hold it"},
    {"fscanner --cpu 1:2:3; echo $?", Check::ExitStatus},
    {"fscanner --repeat 3 src > /dev/null", Check::Succeeds},
    {"export FSCANNER_DRIVES='C:=/|fixed|ext4;D:=/tmp/demo|remote|nfs4'", Check::SetAside,
     "the drive table of the examples after it"},
    {"fscanner --drives", Check::SetAside, "shows the machine's own root"},
    {"fscanner -q --raw-paths /tmp/demo/src", Check::Output, kDemoDrives},
    {"fscanner -q 'D:\\src'", Check::Output, kDemoDrives},
    {"fscanner -q '$remote::D:\\src'", Check::Output, kDemoDrives},
    {"FSCANNER_DRIVES='C:=/tmp|fixed|ext4' fscanner --cache-dir /tmp/cache /proc/x; echo $?",
     Check::ExitStatus},
    {"fscanner -q '%CSIDL_SYSTEM%\\heaptrack' | head -1", Check::SetAside,
     "the machine's own /usr/lib"},
    {"FSCANNER_CSIDL_SYSTEM=/tmp/demo fscanner -q '%CSIDL_SYSTEM%\\src'", Check::Output},
    {"fscanner -q '$all::?:\\tmp\\demo\\notes'", Check::Output},
    {"fscanner -q '$all::?:\\tmp\\demo\\n*'", Check::Output},
    {"fscanner -q --flat '$all::?:\\tmp\\demo\\notes' --name todo.txt", Check::Output},
    {"fscanner -q -x notes -x build", Check::Output},
    {"fscanner -q notes -c '[FILENAME] != \"todo.txt\"'", Check::Output},
    {"fscanner -vvvv --log trace.log src > /dev/null", Check::Succeeds},
};

class ReadmeExamples : public FscannerTest {
  protected:
    // The README's demo folder, with contents whose sizes and sums the README shows.
    void makeDemo() {
        tree({"tmp/demo/src/main.c=int main(void) { return 0; }\n",
              "tmp/demo/Makefile=demo: src/main.c\n", "tmp/demo/notes/todo.txt=hello\n",
              "tmp/demo/build/demo.o:5000"});
        std::ofstream(native("tmp/demo/notes/a:b?.txt"), std::ios::binary) << "x";
    }

    // The README's text with /tmp/demo where this machine keeps it.
    std::string here(std::string text) const {
        const std::string demo = "/tmp/demo";
        const std::string folder = native("tmp/demo");
        // C:\tmp\demo stays: the machine's C: holds tmp\demo as the README's does.
        for (size_t at = text.find(demo); at != std::string::npos;
             at = text.find(demo, at + folder.size())) {
            text.replace(at, demo.size(), folder);
        }
        return text;
    }
};

TEST_F(ReadmeExamples, EveryExampleIsRunOrSetAsideWithAReason) {
    std::set<std::string> listed;
    for (const Case& c : kCases) listed.insert(c.command);
    std::set<std::string> inReadme;
    for (const Example& e : readmeExamples()) inReadme.insert(e.command);
    ASSERT_FALSE(inReadme.empty()) << "no examples found in " << FSC_README;
    for (const std::string& command : inReadme) {
        EXPECT_EQ(listed.count(command), 1u) << "an example this test does not know: " << command;
    }
    for (const std::string& command : listed) {
        EXPECT_EQ(inReadme.count(command), 1u) << "no longer in the README: " << command;
    }
}

TEST_F(ReadmeExamples, DoWhatTheReadmeShows) {
    makeDemo();
    std::map<std::string, std::vector<std::string>> shown;
    for (const Example& e : readmeExamples()) shown[e.command] = e.shown;
    const std::string demoDrives =
        "C:=" + drive.root().string() + "|fixed|ext4;D:=" + native("tmp/demo") + "|remote|nfs4";

    // In the README's order: the cache that one example builds is the one the next one reads.
    for (const Case& c : kCases) {
        if (c.check == Check::SetAside) continue;
        SCOPED_TRACE(c.command);
        std::string command = c.command;
        std::vector<std::string> environment;
        if (std::string(c.reasonOrDrives) == kDemoDrives) {
            environment.push_back("FSCANNER_DRIVES=" + demoDrives);
        }
        const bool status = command.size() > 9 && command.ends_with("; echo $?");
        if (status) command.resize(command.size() - 9);
        if (command.ends_with(" > /dev/null")) command.resize(command.size() - 12);
        std::vector<std::string> argv = words(here(command));
        while (!argv.empty() && argv[0] != "fscanner") {
            environment.push_back(argv[0]);  // an assignment before the command
            argv.erase(argv.begin());
        }
        ASSERT_FALSE(argv.empty());
        argv.erase(argv.begin());
        // Every example keeps the cache of this machine, but for one that names its own.
        if (command.find("--cache-dir") == std::string::npos) {
            argv.insert(argv.begin(), {"--cache-dir", cacheHome()});
        }
        const Outcome outcome = run(argv, environment, native("tmp/demo"));
        const std::vector<std::string>& lines = shown.at(c.command);
        switch (c.check) {
            case Check::Output: {
                std::vector<std::string> expected;
                for (const std::string& line : lines) {
                    if (line.rfind("fscanner: ", 0) != 0) expected.push_back(here(line));
                }
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
                EXPECT_EQ(outcome.sortedOut(), expected) << outcome.err;
                break;
            }
            case Check::ExitStatus:
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(std::to_string(outcome.exitCode), lines.back()) << outcome.err;
                break;
            case Check::Succeeds:
                EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
                break;
            case Check::SetAside:
                break;
        }
    }
}

}  // namespace

#endif  // !_WIN32
