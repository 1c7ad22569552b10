// The examples of README.md do what the README says they do. Every fscanner command of its
// EXAMPLES section is in the table below, either run on the README's demo folder (a hermetic
// machine holding /tmp/demo) and held to the output the README shows (the summary lines on
// standard error included, but for the seconds), or set aside with the reason it cannot run here;
// a command added to the README or dropped from it fails the test until the table follows. The
// table for users of find, fd and locate is run row by row: each of its commands answers alike.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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
    Shape,       // run by the shell as written (pipes and all): as many lines as the README
                 // shows, each matching `shape`
    SetAside,    // not run here; the reason says why
};

struct Case {
    const char* command;
    Check check;
    const char* reasonOrDrives = "";  // the reason set aside, or the drive table of the example
    const char* shape = "";           // Check::Shape: what each line of standard output is
};

constexpr const char* kDemoDrives = "demo drives";
constexpr const char* kMachineDrives = "machine drives";  // this machine's own drive table
constexpr const char* kHeld = "held";  // run while another fscanner holds the cache

const Case kCases[] = {
    {"fscanner --name '*.so' --name '*.so.*' /usr/lib | tail -2", Check::Shape, kMachineDrives,
     R"(/usr/lib/.*\.so(\..*)?)"},
    {"fscanner --name '*.so' --name '*.so.*' /usr/lib > /dev/null", Check::Shape, kMachineDrives},
    {"cd /tmp/demo", Check::SetAside, "the folder every example runs in"},
    {"fscanner", Check::Output},
    {"fscanner --name '*.c' --name makefile", Check::Output},
    {"fscanner -q -c '[SIZE] > 1000 || [FILENAME] == \"*.txt\"' --format tsv", Check::Output},
    {"fscanner -q --flat . src -x build", Check::Output},
    {"fscanner --reset", Check::Output},
    {"fscanner -q --checksums --format json notes", Check::Output},
    {"fscanner -q --match-crc32 363a3020", Check::Output},
    {"fscanner -q --raw-paths notes | od -c | head -4", Check::Shape, "",
     R"([0-7]{7}( +(\S|\\.|[0-7]{3}))*)"},
    {"fscanner -q -c '[SIZE] >'; echo $?", Check::ExitStatus},
    {"fscanner -q --timeout 0; echo $?", Check::ExitStatus},
    {"fscanner --timeout 500 src; echo $?", Check::ExitStatus, kHeld},
    {"fscanner --cpu 1:2:3; echo $?", Check::ExitStatus},
    {"fscanner --repeat 3 src > /dev/null", Check::Succeeds},
    {"export FSCANNER_DRIVES='C:=/|fixed|ext4;D:=/tmp/demo|remote|nfs4'", Check::SetAside,
     "the drive table of the examples after it"},
    {"fscanner --drives", Check::Shape, kDemoDrives, "[CD]:\t/\\S*\t[24]\t(ext4|nfs4)"},
    {"fscanner -q --raw-paths /tmp/demo/src", Check::Output, kDemoDrives},
    {"fscanner -q 'D:\\src'", Check::Output, kDemoDrives},
    {"fscanner -q '$remote::D:\\src'", Check::Output, kDemoDrives},
    {"FSCANNER_DRIVES='C:=/tmp|fixed|ext4' fscanner --cache-dir /tmp/cache /proc/x; echo $?",
     Check::ExitStatus},
    {"fscanner -q '%CSIDL_SYSTEM%\\locale' | head -1", Check::Shape, kMachineDrives,
     "/usr/lib/locale/.+"},
    {"FSCANNER_CSIDL_SYSTEM=/tmp/demo fscanner -q '%CSIDL_SYSTEM%\\src'", Check::Output},
    {"fscanner -q '$all::?:\\tmp\\demo\\notes'", Check::Output},
    {"fscanner -q '$all::?:\\tmp\\demo\\n*'", Check::Output},
    {"fscanner -q --flat '$all::?:\\tmp\\demo\\notes' --name todo.txt", Check::Output},
    {"fscanner -q -x notes -x build", Check::Output},
    {"fscanner -q notes -c '[FILENAME] != \"todo.txt\"'", Check::Output},
    // The drive table exported above is still in force.
    {"fscanner -vvvv --log trace.log src > /dev/null", Check::Succeeds, kDemoDrives},
};

// A summary line of the README or of the program with its seconds left out (they vary), and with
// its count of files left out too where that count is the machine's own.
std::string summaryShape(const std::string& line, bool keepCount) {
    std::string shape = std::regex_replace(line, std::regex(R"(\d+\.\d+ seconds)"), "S seconds");
    if (!keepCount) shape = std::regex_replace(shape, std::regex(R"(: \d+ files? in)"), ": N in");
    return shape;
}

bool isSummary(const std::string& line) {
    return line.rfind("fscanner: ", 0) == 0;
}

// The summary of a query itself, not a note or warning (which a machine's own folders may add).
bool isQuerySummary(const std::string& line) {
    static const std::regex summary(R"(fscanner: (run \d+ of \d+: )?\d+ files? in .*)");
    return std::regex_match(line, summary);
}

class ReadmeExamples : public FscannerTest {
  protected:
    // The README's demo folder, with contents whose sizes and sums the README shows.
    void makeDemo() {
        tree({"tmp/demo/src/main.c=int main(void) { return 0; }\n",
              "tmp/demo/Makefile=demo: src/main.c\n", "tmp/demo/notes/todo.txt=hello\n",
              "tmp/demo/build/demo.o:5000"});
        std::ofstream(native("tmp/demo/notes/a:b?.txt"), std::ios::binary) << "x";
    }

    // The README's text with /tmp/demo where this machine keeps it, and its cache directory
    // where the examples keep theirs.
    std::string here(std::string text) const {
        const std::string demo = "/tmp/demo";
        const std::string folder = native("tmp/demo");
        // C:\tmp\demo stays: the machine's C: holds tmp\demo as the README's does.
        for (size_t at = text.find(demo); at != std::string::npos;
             at = text.find(demo, at + folder.size())) {
            text.replace(at, demo.size(), folder);
        }
        const std::string readmeCache = "/root/.cache/fscanner/__root";
        const size_t at = text.find(readmeCache);
        if (at != std::string::npos) text.replace(at, readmeCache.size(), userCache());
        return text;
    }

    std::string demoDrives() const {
        return "C:=" + drive.root().string() + "|fixed|ext4;D:=" + native("tmp/demo") +
               "|remote|nfs4";
    }

    // A command line run by the shell in the demo folder, `fscanner` being the program under test
    // with the examples' cache home. drives: kDemoDrives, kMachineDrives or the hermetic C:.
    fsprogram::Outcome shell(const std::string& command, const std::string& drives = "",
                             std::vector<std::string> environment = {}) {
        environment.insert(environment.end(),
                           {"FSC_PROGRAM=" FSC_FSCANNER_PROGRAM, "FSC_CACHE=" + cacheHome(),
                            "HOME=" + native("home"), "-XDG_CACHE_HOME", "-FSCANNER_TRACE_LEVEL",
                            "-COLUMNS", "-LC_ALL", "-LC_CTYPE", "-LANG", sanitizerOptions()});
        if (drives == kMachineDrives) {
            environment.push_back("-FSCANNER_DRIVES");
        } else {
            environment.push_back("FSCANNER_DRIVES=" +
                                  (drives == kDemoDrives ? demoDrives() : drive.table()));
        }
        fsprogram::Program sh("/bin/sh", environment, scratch.path());
        return sh.run(
            {"-c", "fscanner() { \"$FSC_PROGRAM\" --cache-dir \"$FSC_CACHE\" \"$@\"; }\n" +
                       here(command)},
            {}, native("tmp/demo"));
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

    // In the README's order: the cache that one example builds is the one the next one reads.
    for (const Case& c : kCases) {
        if (c.check == Check::SetAside) continue;
        SCOPED_TRACE(c.command);
        const std::vector<std::string>& lines = shown.at(c.command);
        // The summaries the README shows are standard error's, in the same order; the rest is
        // standard output (an exit status after "; echo $?" aside).
        std::vector<std::string> expectedSummaries;
        std::vector<std::string> expected;
        for (const std::string& line : lines) {
            if (isSummary(line)) {
                if (c.check != Check::Shape || isQuerySummary(line)) {
                    expectedSummaries.push_back(summaryShape(here(line), c.check != Check::Shape));
                }
            } else {
                expected.push_back(here(line));
            }
        }
        const auto summariesOf = [&](const fsprogram::Outcome& outcome) {
            std::vector<std::string> out;
            for (const std::string& line : outcome.errLines()) {
                if (!isSummary(line) || (c.check == Check::Shape && !isQuerySummary(line)))
                    continue;
                out.push_back(summaryShape(line, c.check != Check::Shape));
            }
            return out;
        };

        if (c.check == Check::Shape) {
            const fsprogram::Outcome outcome = shell(c.command, c.reasonOrDrives);
            EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
            EXPECT_EQ(outcome.outLines().size(), expected.size()) << outcome.out;
            for (const std::string& line : outcome.outLines()) {
                EXPECT_TRUE(std::regex_match(line, std::regex(c.shape))) << line;
            }
            EXPECT_EQ(summariesOf(outcome), expectedSummaries) << outcome.err;
            continue;
        }

        std::string command = c.command;
        std::vector<std::string> environment;
        if (std::string(c.reasonOrDrives) == kDemoDrives) {
            environment.push_back("FSCANNER_DRIVES=" + demoDrives());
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
        // Another program holds the cache while it waits for its reader: its answer is more than
        // the pipe takes, and the test reads the first byte only until the example has run.
        fsprogram::Running holder;
        if (std::string(c.reasonOrDrives) == kHeld) {
            const std::string folder = native("big");
            fstest::makeDirs(folder);
            for (int i = 0; i < 3000; ++i) {
                fstest::writeFile(folder + "/" + std::string(60, 'f') + std::to_string(i), "");
            }
            holder = start({"-q", folder});
            ASSERT_FALSE(holder.readSome(1).empty()) << "the holder answers";
        }
        const Outcome outcome = run(argv, environment, native("tmp/demo"));
        if (holder.pid > 0) {
            EXPECT_EQ(holder.finish().exitCode, 0);
        }
        switch (c.check) {
            case Check::Output:
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
                EXPECT_EQ(outcome.sortedOut(), expected) << outcome.err;
                EXPECT_EQ(summariesOf(outcome), expectedSummaries) << outcome.err;
                break;
            case Check::ExitStatus: {
                // The lines before the status are what standard error says, word for word.
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(std::to_string(outcome.exitCode), lines.back()) << outcome.err;
                std::vector<std::string> said(lines.begin(), lines.end() - 1);
                for (std::string& line : said) line = summaryShape(here(line), true);
                std::vector<std::string> err = outcome.errLines();
                for (std::string& line : err) line = summaryShape(line, true);
                EXPECT_EQ(err, said);
                EXPECT_EQ(outcome.out, "");
                break;
            }
            case Check::Succeeds:
                EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
                EXPECT_EQ(summariesOf(outcome), expectedSummaries) << outcome.err;
                break;
            case Check::Shape:
            case Check::SetAside:
                break;
        }
    }
}

// The table for people coming from find, fd and locate: its rows, each cell a command or none.
struct Row {
    std::string task;
    std::vector<std::string> commands;  // find, fd, locate, fscanner; empty: none
};

constexpr const char* kToolsHeading = "## Coming from find, fd or locate";

std::vector<Row> toolRows() {
    std::ifstream in(FSC_README);
    std::vector<Row> rows;
    bool inSection = false;
    int tableLine = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == kToolsHeading;
        if (!inSection || line.rfind("|", 0) != 0) continue;
        if (++tableLine <= 2) continue;  // the header and the rule under it
        std::vector<std::string> cells;
        std::string cell;
        for (char ch : line.substr(1)) {
            if (ch == '|') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += ch;
            }
        }
        Row row;
        for (std::string& c : cells) {
            while (!c.empty() && c.front() == ' ') c.erase(c.begin());
            while (!c.empty() && c.back() == ' ') c.pop_back();
        }
        EXPECT_EQ(cells.size(), 5u) << line;
        if (cells.size() != 5) continue;
        row.task = cells[0];
        for (size_t i = 1; i < cells.size(); ++i) {
            const std::string& c = cells[i];
            const bool code = c.size() > 2 && c.front() == '`' && c.back() == '`';
            EXPECT_TRUE(code || c == "\u2014") << "neither a command nor a dash: " << c;
            row.commands.push_back(code ? c.substr(1, c.size() - 2) : "");
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(ReadmeExamples, EveryToolOfTheFindFdLocateTableAnswersAlike) {
    makeDemo();
    const std::vector<Row> rows = toolRows();
    ASSERT_GE(rows.size(), 5u) << "no table under '" << kToolsHeading << "' in " << FSC_README;

    // fd is installed as fdfind on Debian; locate reads a database of this machine only, made
    // here with nothing left out (the system's configuration prunes /tmp).
    const std::string database = scratch.path() + "/locate.db";
    const Outcome updated = shell("updatedb -U " + drive.root().string() + " -o " + database +
                                  " --prunepaths '' --prunenames '' --prunefs '' -l no");
    ASSERT_EQ(updated.exitCode, 0) << "updatedb (plocate, see scripts/setup.sh): " << updated.err;
    const std::string tools =
        "fd() { if command -v fdfind >/dev/null; then fdfind \"$@\"; else command fd \"$@\"; fi; "
        "}\n"
        "locate() { command locate -d \"$FSC_LOCATE_DB\" \"$@\"; }\n";
    const char* const names[] = {"find", "fd", "locate", "fscanner"};

    for (const Row& row : rows) {
        SCOPED_TRACE(row.task);
        ASSERT_FALSE(row.commands[3].empty()) << "a row without fscanner";
        std::vector<std::string> answer;  // fscanner's
        for (size_t tool : {size_t{3}, size_t{0}, size_t{1}, size_t{2}}) {
            const std::string& command = row.commands[tool];
            if (command.empty()) continue;
            SCOPED_TRACE(command);
            EXPECT_EQ(command.rfind(std::string(names[tool]) + " ", 0), 0u)
                << "not a command of " << names[tool];
            const Outcome outcome = shell(tools + command, "", {"FSC_LOCATE_DB=" + database});
            EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
            std::vector<std::string> files;
            // Names that end in NUL (-0, -print0) are told apart there, lines elsewhere.
            const bool nulEnded = command.find(" -0 ") != std::string::npos ||
                                  command.find(" -print0") != std::string::npos;
            EXPECT_EQ(outcome.out.find('\0') != std::string::npos,
                      nulEnded && !outcome.out.empty());
            std::vector<std::string> names = outcome.sortedOut();
            if (outcome.out.find('\0') != std::string::npos) {
                names.clear();
                std::istringstream in(outcome.out);
                for (std::string name; std::getline(in, name, '\0');) names.push_back(name);
                std::sort(names.begin(), names.end());
            }
            for (const std::string& line : names) {
                // locate names the folders as well; the others list files only.
                if (tool == 2 && !std::filesystem::is_regular_file(line)) continue;
                files.push_back(line);
            }
            if (tool == 3) {
                answer = files;
                EXPECT_FALSE(answer.empty()) << "a task whose answer is nothing shows nothing";
            } else {
                EXPECT_EQ(outcome.err, "");
                EXPECT_EQ(files, answer) << names[tool] << " answers otherwise than fscanner";
            }
        }
    }
}

}  // namespace

#endif  // !_WIN32
