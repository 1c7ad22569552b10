// The program's two readers of the command line: the direct one that takes the plain lines most
// queries are, and the full parser that takes everything. Wherever the direct one answers, its
// settings must be the full parser's, field for field; wherever it cannot be sure, it declines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli.h"

namespace {

// On Windows the parser takes an argument that starts with a slash for an option in the system's
// style, so the direct reader leaves such lines to it there.
#if defined(_WIN32)
constexpr bool kSlashDirect = false;
#else
// Cases that hold an argument starting with a slash take this as their expected answer, so one
// table serves both systems. On Windows "/usr" makes the direct reader decline, and the loop then
// checks only that it left the settings alone.
constexpr bool kSlashDirect = true;
#endif

// Flattens the settings into one string, so that a single EXPECT_EQ compares two of them and a
// mismatch prints both in full. A field takes part in the comparison only if it is written here,
// so a new member of Settings needs an entry of its own.
std::string describe(const Settings& s) {
    std::ostringstream out;
    auto list = [&out](const char* name, const std::vector<std::string>& values) {
        out << name << "=[";
        // The angle brackets keep the borders between values visible: {"a b"} gives <a b>, while
        // {"a", "b"} gives <a><b>.
        for (const std::string& value : values) out << '<' << value << '>';
        out << "] ";
    };
    list("paths", s.paths);
    list("flat", s.flatPaths);
    list("excluded", s.excludedPaths);
    list("includeFs", s.includedFileSystems);
    list("excludeFs", s.excludedFileSystems);
    out << "criteria=<" << s.criteria << "> ";
    list("names", s.names);
    list("sizes", s.sizes);
    out << "maxAge=" << s.maxAgeSeconds << " timeout=" << s.timeoutMs << " cpu=<" << s.cpuThreshold
        << "> jobs=" << s.jobs << " skipRefresh=" << s.skipRefresh
        << " caseSensitive=" << s.caseSensitive << " checksums=" << s.checksums << ' ';
    list("md5", s.matchMd5);
    list("crc32", s.matchCrc32);
    list("q32", s.matchQ32);
    out << "cacheDir=<" << s.cacheDir << "> global=" << s.globalCache << " config=<" << s.configFile
        << "> provider=<" << s.providerFile << "> format=" << static_cast<int>(s.format)
        << " raw=" << s.rawPaths << " print0=" << s.print0 << " count=" << s.countOnly
        << " limit=" << s.limit << " repeat=" << s.repeat << " reset=" << s.reset
        << " drives=" << s.showDrives << " log=<" << s.logFile << "> verbosity=" << s.verbosity
        << " quiet=" << s.quiet;
    return out.str();
}

// Builds the argc and argv that main would get from a list of strings. The pointers aim into the
// strings of storage, so storage must not change once they are taken, and a copy of an Argv would
// still point into the first one.
struct Argv {
    explicit Argv(const std::vector<std::string>& arguments) : storage(arguments) {
        // The program's name takes the place of argv[0]. It has to go in before the pointers are
        // collected, because inserting moves the strings.
        storage.insert(storage.begin(), "fscanner");
        for (std::string& argument : storage) pointers.push_back(argument.data());
        // As in main, argv[argc] is null. The null is not counted: {"-q"} gives argc 2 and three
        // pointers.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// The settings that parseArguments makes of the line; a line it refuses fails the test.
Settings parsedLine(const std::vector<std::string>& arguments) {
    Argv line(arguments);
    Settings settings;
    // No exit status is negative, so a -1 in the failure message means that the parser refused the
    // line without setting a status.
    int exitCode = -1;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns Settings. After a failure the caller goes on with whatever the
    // parser filled in.
    EXPECT_TRUE(parseArguments(line.argc(), line.argv(), &settings, &exitCode))
        << "refused with status " << exitCode;
    return settings;
}

// Runs each line through the direct reader first and compares its verdict with the table. Only the
// lines it accepts go on to the full parser, whose settings are the reference.
TEST(CommandLine, TheDirectReaderAgreesWithTheParserOrDeclines) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool direct;  // read directly; otherwise left to the parser
    };
    // Neighbouring cases mark the limits of the direct reader: the age 999999999 has nine digits
    // and is read, 4294967295 has ten and is declined. The limit 9999999999999999999 has nineteen
    // digits and is read, 18446744073709551615 has twenty and is declined.
    const Case cases[] = {
        {"no arguments at all", {}, true},
        {"the benchmark's exact query",
         {"-q", "--cache-dir", "/tmp/c", "--max-age", "3600", "-c", "[FILENAME] == \"libc.so.6\"",
          "/usr"},
         kSlashDirect},
        {"paths before, between and after options",
         {"/a", "-c", "1", "b", "--quiet", "false", "-v", "3", "--count", "c d", "/e"},
         kSlashDirect},
        {"every valueless option, some twice",
         {"-q", "--quiet", "-v", "-v", "-v", "--count", "--skip-refresh", "--raw-paths",
          "--case-sensitive", "--global-cache", "--count"},
         true},
        {"long forms of the valued options",
         {"--criteria", "[SIZE] > 1", "--timeout", "250", "--limit", "9999999999999999999",
          "--format", "json", "x"},
         true},
        {"repeated names and exclusions, each followed by a path",
         {"--name", "*.so", "/usr", "--name", "lib?", "-x", "/usr/share", "--exclude", "/usr/lib32",
          "/opt"},
         kSlashDirect},
        {"home folders read alike",
         {"--cache-dir", "~/c", "-x", "~", "--exclude", "~/x", "-x", "~user/x"},
         true},
        {"values the parser might read as lists or quotes",
         {"-c", "\"quoted\"", "--name", "a,b", "--name", "'q'", "--cache-dir", "x=y", "[x", "x]",
          "line\nbreak", "%s %ls", "{", "%"},
         true},
        {"paths of the query path language and of Windows",
         {"-q", "-c", "1", "C:\\Windows", "?:\\Program*", "$local::C:\\x", "%CSIDL_SYSTEM%\\x"},
         true},
        {"zero as a number", {"--max-age", "0", "--timeout", "0", "--limit", "0"}, true},
        {"the tsv format", {"--format", "tsv"}, true},
        {"the text format", {"--format", "text", "/"}, kSlashDirect},
        {"largest nine-digit age", {"--max-age", "999999999"}, true},
        // Declined: forms and values whose reading is the parser's.
        {"a leading zero (the parser reads octal)", {"--max-age", "010"}, false},
        {"a number too long for the direct reader", {"--max-age", "4294967295"}, false},
        {"the largest count of files", {"--limit", "18446744073709551615"}, false},
        {"a signed number", {"--timeout", "+5"}, false},
        {"a hexadecimal number", {"--limit", "0x10"}, false},
        {"a criteria given twice", {"-c", "1", "-c", "2"}, false},
        {"a format given twice", {"--format", "tsv", "--format", "text"}, false},
        {"an unknown long option", {"--cache-dir-x", "1"}, false},
        {"a value that looks like an option", {"-c", "-1"}, false},
        {"an empty value", {"-c", ""}, false},
        {"an empty path", {""}, false},
        {"a missing value", {"/usr", "--max-age"}, false},
        {"an attached value", {"--criteria=1"}, false},
        {"joined short options", {"-qv"}, false},
        {"the end of options", {"--", "-x"}, false},
        {"an unknown format", {"--format", "xml"}, false},
        {"an option the direct reader does not know", {"-j", "2", "/usr"}, false},
        {"help", {"--help"}, false},
        {"version", {"--version"}, false},
        {"a lone dash", {"-"}, false},
        {"a list as a path", {"[a,b]"}, false},
        {"a bracketed criteria", {"-c", "[SIZE]"}, false},
        {"an empty list as a path", {"{}"}, false},
        {"an empty list as a name", {"--name", "{}", "/usr"}, false},
        {"an empty list as a criteria", {"-c", "{}"}, false},
        {"a list separator as a path", {"%%", "/usr"}, false},
        {"a list separator as an exclusion", {"-x", "%%"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each reader gets an Argv of its own. The strings are writable, so a change made by one
        // reader cannot reach the other.
        Argv direct(c.arguments);
        Settings directSettings;
        // The marker serves both outcomes. A reader that declines must leave it in place, so that
        // the parser starts from clean settings; one that accepts must replace it even when the
        // line has no -c, because fullSettings below never held it and the comparison would fail.
        directSettings.criteria = "untouched";
        const bool read = parseCommonCommandLine(direct.argc(), direct.argv(), &directSettings);
        EXPECT_EQ(read, c.direct);
        // Some declined lines, such as a missing value, are not valid for the parser either, so
        // there are no settings to compare with.
        if (!read) {
            EXPECT_EQ(directSettings.criteria, "untouched");
            continue;
        }
        Argv full(c.arguments);
        Settings fullSettings;
        int exitCode = -1;
        // A refusal ends the whole test here, with the later cases unrun, instead of comparing
        // settings that were only partly filled.
        ASSERT_TRUE(parseFullCommandLine(full.argc(), full.argv(), &fullSettings, &exitCode));
        EXPECT_EQ(describe(directSettings), describe(fullSettings));
    }
}

// A line the direct reader declines is read by the parser, with what it reads.
TEST(CommandLine, DeclinedLinesAreReadByTheParser) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string criteria;
        int verbosity;
        uint32_t maxAge;
    };
    // Fields that a line does not set are expected at their defaults: an empty criteria, verbosity
    // 0 and an age of 3600. "-qvv" counts two v's and gives verbosity 2, and "010" is read as
    // octal, 1 * 8 + 0 = 8.
    const Case cases[] = {
        {"joined short options", {"-qvv", "-c", "1"}, "1", 2, 3600},
        {"an attached value", {"--criteria=[SIZE] > 1", "--max-age=5"}, "[SIZE] > 1", 0, 5},
        {"an octal age", {"--max-age", "010"}, "", 0, 8},
        {"a value that looks like an option", {"-c", "-1 < [SIZE]"}, "-1 < [SIZE]", 0, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through parseArguments and not straight to the full parser, so the test also covers
        // the step from a declined line to the parser.
        const Settings settings = parsedLine(c.arguments);
        EXPECT_EQ(settings.criteria, c.criteria);
        EXPECT_EQ(settings.verbosity, c.verbosity);
        EXPECT_EQ(settings.maxAgeSeconds, c.maxAge);
    }
}

}  // namespace

// Every value is the text that was typed, also where it looks like the parser's own list form: a
// folder may be called "[backup]" or "[a,b]", and a criteria expression may be "[SIZE]".
TEST(CommandLine, ValuesInBracketsAreTheTextTyped) {
    // Texts that begin with this control character must come back unchanged, with no mark removed
    // or added: mark + mark + "[n]" keeps both of its marks.
    const std::string mark = "\x1f";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> paths;
        std::vector<std::string> excluded;
        std::string criteria;
        std::string cacheDir;
    };
    // The columns are the arguments, then the expected paths, exclusions, criteria and cache
    // directory. In the case after "--", "-y" is expected among the paths, since nothing behind
    // that mark is an option.
    const Case cases[] = {
        {"a folder in brackets", {"[backup]"}, {"[backup]"}, {}, "", ""},
        {"one with a comma, among others", {"a", "[b,c]", "d"}, {"a", "[b,c]", "d"}, {}, "", ""},
        {"empty brackets", {"[]"}, {"[]"}, {}, "", ""},
        {"after the end of the options", {"--", "[x]", "-y"}, {"[x]", "-y"}, {}, "", ""},
        {"after a flag", {"-q", "[x]"}, {"[x]"}, {}, "", ""},
        {"values of options",
         {"-x", "[e]", "-c", "[SIZE]", "--cache-dir", "[c]", "[p]"},
         {"[p]"},
         {"[e]"},
         "[SIZE]",
         "[c]"},
        {"attached values", {"-x[e]", "--cache-dir=[c]"}, {}, {"[e]"}, "", "[c]"},
        {"texts that start with the parser's mark",
         {mark + "[m]", mark + "m", "-x", mark + mark + "[n]"},
         {mark + "[m]", mark + "m"},
         {mark + mark + "[n]"},
         "",
         ""},
        {"brackets only at one end", {"[a", "b]", "[c]d"}, {"[a", "b]", "[c]d"}, {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is read twice: here through parseArguments, the program's usual way in, and
        // below by the full parser alone. Brackets must survive on both ways.
        const Settings settings = parsedLine(c.arguments);
        EXPECT_EQ(settings.paths, c.paths);
        EXPECT_EQ(settings.excludedPaths, c.excluded);
        EXPECT_EQ(settings.criteria, c.criteria);
        EXPECT_EQ(settings.cacheDir, c.cacheDir);
        // The parser on its own reads them alike.
        Argv again(c.arguments);
        Settings parsed;
        int exitCode = -1;
        ASSERT_TRUE(parseFullCommandLine(again.argc(), again.argv(), &parsed, &exitCode));
        // The checks above look at four fields only; this one compares all that describe writes,
        // so a bracketed value that strayed into another field on one of the two ways would show
        // up.
        EXPECT_EQ(describe(parsed), describe(settings));
    }
}
