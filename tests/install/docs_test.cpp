// The manual page and the shell completions say what the program says: every option that
// `fscanner --help` shows is in the manual page and in each completion script, and the page names
// no option the program does not have. The page renders without warnings, and the completions
// offer the options when each shell loads them. (The completions may know an option before the
// program has it: they are ahead, never behind.)
#if !defined(_WIN32)  // the Windows build is not installed
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "install_support.h"

namespace {

using fsinstall::Options;

class Documentation : public InstallTest {
  protected:
    Options help() {
        const fsprogram::Outcome r = run({"--help"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const Options options = fsinstall::helpOptions(r.out);
        EXPECT_GT(options.size(), 20u) << r.out;
        return options;
    }
    static std::string completion(const std::string& name) {
        return fsprogram::readFile(std::string(FSC_SOURCE_DIR) + "/completions/" + name);
    }
};

TEST_F(Documentation, ManPageAndHelpNameTheSameOptions) {
    const Options help = this->help();
    const Options man = fsinstall::manOptions(fsprogram::readFile(FSC_MAN_PAGE));
    EXPECT_EQ(fsinstall::missing(help, man), "") << "shown by --help, not in the README's OPTIONS";
    EXPECT_EQ(fsinstall::missing(man, help), "") << "in the README's OPTIONS, not shown by --help";
}

TEST_F(Documentation, ManPageRendersWithoutWarnings) {
    const fsprogram::Outcome r =
        tool({"man", "--warnings", "-l", FSC_MAN_PAGE}, {"MANWIDTH=80", "MANPAGER=cat", "-MANOPT"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The sections a manual page of a command has, each a heading at the left margin, and the
    // name line that whatis and apropos read.
    for (const char* heading : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n",
                                "\nEXIT STATUS\n", "\nENVIRONMENT\n", "\nEXAMPLES\n"}) {
        EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
    }
    EXPECT_NE(r.out.find("fscanner - list the files"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_NE(r.out.find("fscanner " FSC_VERSION), std::string::npos);
}

// A small README holding each construct the page is written from, with the characters roff
// treats as its own.
TEST_F(Documentation, GeneratorWritesEachConstructAsRoff) {
    const std::string readme = scratch.path() + "/README.md";
    std::ofstream(readme) << "# title\n\n## fscanner(1)\n\n### NAME\n\nfscanner \u2014 lists\n\n"
                             "### SYNOPSIS\n\n```\nfscanner [-q] C:\\x\n.hidden\n```\n\n"
                             "### DESCRIPTION\n\nA paragraph over\ntwo lines with `--flat` and "
                             "a\\b, **strong**.\n\n'quoted start\n\n"
                             "### OPTIONS\n\n`-x, --exclude FOLDER`\n: Left out;\n  repeatable.\n\n"
                             "### EXIT STATUS\n\n| status | meaning |\n|---|---|\n"
                             "| 1 | as in `a | b` |\n\n"
                             "### ENVIRONMENT\n\n- an item\n\n### EXAMPLES\n\n"
                             "## Next\n\n### NOT IN THE PAGE\n";
    const std::string page = scratch.path() + "/fscanner.1";
    const fsprogram::Outcome r = tool(
        {FSC_PYTHON, std::string(FSC_SOURCE_DIR) + "/scripts/readme2man.py", readme, "9.8", page});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string roff = fsprogram::readFile(page);
    for (const char* expected : {
             ".TH FSCANNER 1 \"\" \"fscanner 9.8\" \"User Commands\"\n",
             ".SH \"NAME\"\nfscanner \\- lists\n",
             ".nf\nfscanner [\\-q] C:\\ex\n\\&.hidden\n.fi\n",
             "A paragraph over two lines with \\fB\\-\\-flat\\fR and a\\eb, \\fBstrong\\fR.\n",
             ".PP\n\\&'quoted start\n",
             ".TP\n\\fB\\-x\\fR, \\fB\\-\\-exclude\\fR \\fIFOLDER\\fR\n",
             "Left out; repeatable.\n",
             ".TP\n1\nas in \\fBa | b\\fR\n",
             ".IP \\(bu 2\nan item\n",
         }) {
        EXPECT_NE(roff.find(expected), std::string::npos) << expected << "\n--- in ---\n" << roff;
    }
    EXPECT_EQ(roff.find("NOT IN THE PAGE"), std::string::npos);
    EXPECT_EQ(roff.find("status"), std::string::npos) << "the header row of a table is no row";

    // A page without one of its sections is refused, and nothing is written.
    std::ofstream(readme) << "## fscanner(1)\n\n### NAME\n\nfscanner \u2014 lists\n";
    std::filesystem::remove(page);
    const fsprogram::Outcome bad = tool(
        {FSC_PYTHON, std::string(FSC_SOURCE_DIR) + "/scripts/readme2man.py", readme, "9.8", page});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.err.find("SYNOPSIS"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(page));
}

// The option names each script holds: bash and zsh spell them as typed, fish as "-l name" and
// "-s x".
Options scriptOptions(const std::string& shell, const std::string& text) {
    if (shell != "fish") return fsinstall::longOnly(fsinstall::optionNames(text));
    Options out;
    static const std::regex longName(R"(\s-l\s+([A-Za-z0-9-]+))");
    for (std::sregex_iterator it(text.begin(), text.end(), longName), end; it != end; ++it) {
        out.insert("--" + (*it)[1].str());
    }
    return out;
}

TEST_F(Documentation, EveryCompletionScriptNamesEveryLongOption) {
    const Options help = fsinstall::longOnly(this->help());
    for (const auto& [shell, file] : std::vector<std::pair<std::string, std::string>>{
             {"bash", "fscanner.bash"}, {"zsh", "_fscanner"}, {"fish", "fscanner.fish"}}) {
        SCOPED_TRACE(file);
        const Options script = scriptOptions(shell, completion(file));
        EXPECT_EQ(fsinstall::missing(help, script), "") << "shown by --help, not completed";
        EXPECT_EQ(fsinstall::missing(script, help), "") << "completed, but no option of --help";
    }
}

// Each shell loads its script without complaint; bash and fish are asked what they offer after
// "fscanner --" and answer with every long option.
TEST_F(Documentation, ShellsLoadTheirCompletionsAndOfferTheOptions) {
    const Options help = fsinstall::longOnly(this->help());
    const std::string dir = std::string(FSC_SOURCE_DIR) + "/completions/";

    const fsprogram::Outcome bash = tool(
        {"bash", "--norc", "-c",
         "source \"$0\" && COMP_WORDS=(fscanner --) && COMP_CWORD=1 && _fscanner && "
         "printf '%s\\n' \"${COMPREPLY[@]}\" && COMP_WORDS=(fscanner --format t) && COMP_CWORD=2 "
         "&& _fscanner && echo \"format: ${COMPREPLY[*]}\"",
         dir + "fscanner.bash"});
    ASSERT_EQ(bash.exitCode, 0) << bash.err;
    EXPECT_EQ(bash.err, "");
    Options offered;
    for (const std::string& line : bash.outLines()) {
        if (line.rfind("--", 0) == 0) offered.insert(line);
    }
    EXPECT_EQ(fsinstall::missing(help, offered), "") << bash.out;
    EXPECT_NE(bash.out.find("format: text tsv\n"), std::string::npos) << bash.out;

    const fsprogram::Outcome fish =
        tool({"fish", "--no-config", "-c", "source $argv[1]; complete -C'fscanner --'",
              dir + "fscanner.fish"});
    ASSERT_EQ(fish.exitCode, 0) << fish.err;
    EXPECT_EQ(fish.err, "");
    offered.clear();
    for (const std::string& line : fish.outLines()) offered.insert(line.substr(0, line.find('\t')));
    EXPECT_EQ(fsinstall::missing(help, offered), "") << fish.out;

    const fsprogram::Outcome zsh = tool({"zsh", "-f", "-n", dir + "_fscanner"});
    EXPECT_EQ(zsh.exitCode, 0) << zsh.err;
    EXPECT_EQ(zsh.err, "");
}

}  // namespace

#endif  // !_WIN32
