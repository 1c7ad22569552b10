// The command line of fscanner.
#include "cli.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "hostconfig.h"
#include "settings.h"
#include "sizefilter.h"
#include "usage.h"

namespace {

// Four unsigned numbers separated by colons, as the CPU throttle reads them.
std::string checkSize(const std::string& text) {
    std::wstring term;
    std::string error;
    return sizeCriteria(text, &term, &error) ? std::string() : error;
}

// A count of files: decimal digits only (the number parser would take "-1" for the largest one).
std::string checkCount(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return "'" + text + "' is no number of files";
    }
    uint64_t value = 0;
    for (char digit : text) {
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit - '0')) / 10) {
            return "'" + text + "' is too large a number of files";
        }
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    return std::string();
}

std::string checkCpuSetting(const std::string& text) {
    int fields = 0;
    size_t digits = 0;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            ++digits;
        } else if (ch == ':' && digits > 0 && fields < 3) {
            ++fields;
            digits = 0;
        } else {
            return "expected four numbers a:b:c:d";
        }
    }
    if (fields != 3 || digits == 0) return "expected four numbers a:b:c:d";
    return std::string();
}

// The parser's message as one line: its own line breaks become "; ".
std::string oneLine(const std::string& text) {
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            if (!line.empty()) line += "; ";
        } else {
            line.push_back(ch);
        }
    }
    while (line.size() >= 2 && line.compare(line.size() - 2, 2, "; ") == 0)
        line.resize(line.size() - 2);
    return line;
}

}  // namespace

namespace {

// A decimal number as the parser reads it: it reads "010" as octal and takes signs, spaces and
// prefixes, so only digits without a leading zero are taken here, and few enough for the type.
bool plainNumber(const char* text, size_t maxDigits, uint64_t* value) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > maxDigits || (text[0] == '0' && length > 1)) return false;
    uint64_t number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    *value = number;
    return true;
}

// Put in front of an argument that the parser would otherwise read as a list; see
// parseFullCommandLine.
constexpr char kLiteralMark = '\x1f';

// A value the parser takes as it is. It reads "[a,b]" as a list of a and b (where an option takes
// several values), "{}" as an empty list and "%%" as the end of one; on Windows it takes "/x" for
// an option written in the system's style.
bool plainValue(const char* text) {
    const size_t length = std::strlen(text);
    if (length == 0 || text[0] == '-') return false;
#if defined(_WIN32)
    if (text[0] == '/') return false;
#endif
    if (text[0] == '[' && text[length - 1] == ']') return false;
    return std::strcmp(text, "{}") != 0 && std::strcmp(text, "%%") != 0;
}

}  // namespace

bool parseCommonCommandLine(int argc, char** argv, Settings* settings) {
    Settings parsed;
    bool seenCriteria = false, seenCacheDir = false, seenMaxAge = false, seenTimeout = false,
         seenFormat = false, seenLimit = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (!plainValue(arg)) return false;
            parsed.paths.emplace_back(arg);
            continue;
        }
        const std::string_view name(arg);
        // The options without a value.
        if (name == "-q" || name == "--quiet") {
            parsed.quiet = true;
        } else if (name == "-v") {
            ++parsed.verbosity;
        } else if (name == "--count") {
            parsed.countOnly = true;
        } else if (name == "--skip-refresh") {
            parsed.skipRefresh = true;
        } else if (name == "--raw-paths") {
            parsed.rawPaths = true;
        } else if (name == "--case-sensitive") {
            parsed.caseSensitive = true;
        } else if (name == "--global-cache") {
            parsed.globalCache = true;
        } else {
            // The options with one value, the next argument. A value that looks like an option
            // or a list, an empty one, or a second value of a single option is the parser's to
            // judge.
            if (i + 1 >= argc) return false;
            const char* value = argv[i + 1];
            if (!plainValue(value)) return false;
            auto once = [](bool* seen) { return !std::exchange(*seen, true); };
            uint64_t number = 0;
            if (name == "-c" || name == "--criteria") {
                if (!once(&seenCriteria)) return false;
                parsed.criteria = value;
            } else if (name == "--name") {
                parsed.names.emplace_back(value);
            } else if (name == "-x" || name == "--exclude") {
                parsed.excludedPaths.push_back(expandHomeFolder(value));
            } else if (name == "--cache-dir") {
                if (!once(&seenCacheDir)) return false;
                parsed.cacheDir = expandHomeFolder(value);
            } else if (name == "--max-age") {
                if (!once(&seenMaxAge) || !plainNumber(value, 9, &number)) return false;
                parsed.maxAgeSeconds = static_cast<uint32_t>(number);
            } else if (name == "--timeout") {
                if (!once(&seenTimeout) || !plainNumber(value, 9, &number)) return false;
                parsed.timeoutMs = static_cast<uint32_t>(number);
            } else if (name == "--limit") {
                if (!once(&seenLimit) || !plainNumber(value, 19, &number)) return false;
                parsed.limit = number;
            } else if (name == "--format") {
                if (!once(&seenFormat)) return false;
                const std::string_view format(value);
                if (format == "text") {
                    parsed.format = OutputFormat::Text;
                } else if (format == "tsv") {
                    parsed.format = OutputFormat::Tsv;
                } else if (format == "json") {
                    parsed.format = OutputFormat::Json;
                } else {
                    return false;
                }
            } else {
                return false;
            }
            ++i;
        }
    }
    *settings = std::move(parsed);
    return true;
}

bool parseArguments(int argc, char** argv, Settings* settings, int* exitCode) {
    // Most runs are a query in a few plain options. Describing every option to the parser costs
    // more than the query itself (each new option's names are checked against all earlier
    // ones), so such a command line is read directly; everything else, help, version and usage
    // errors included, goes through the parser, and both read the lines they share alike.
    if (parseCommonCommandLine(argc, argv, settings)) return true;
    return parseFullCommandLine(argc, argv, settings, exitCode);
}

bool parseFullCommandLine(int argc, char** argv, Settings* settings, int* exitCode) {
    CLI::App app{
        "Lists the files below the given paths from a persistent cache kept by the "
        "provider, walking the disk again only for trees that are stale.",
        "fscanner"};
    app.get_formatter()->column_width(34);

    // Every repeatable option takes one value per occurrence, so that the paths after it stay
    // paths.
    auto repeatable = [](CLI::Option* option) { return option->allow_extra_args(false); };
    // A path option's "~" at the start is the home folder, also where no shell expanded it
    // (--cache-dir=~/x, a quoted value).
    const CLI::Validator homeFolder(
        [](std::string& path) {
            path = expandHomeFolder(path);
            return std::string();
        },
        "");

    app.add_option("PATH", settings->paths,
                   "Included path, recursive: a native path (absolute or relative to the current "
                   "folder) or an entry of the query path language such as \"$local::C:\\x\", "
                   "\"?:\\Program*\", \"%CSIDL_SYSTEM%\\x\" (default: the current folder)")
        ->type_name("");

    auto* where = "Where to look";
    repeatable(app.add_option("--flat", settings->flatPaths,
                              "Included path that is not recursive (repeatable)"))
        ->type_name("PATH")
        ->transform(homeFolder)
        ->group(where);
    repeatable(app.add_option("-x,--exclude", settings->excludedPaths,
                              "Excluded path, recursive, written like PATH (repeatable)"))
        ->type_name("PATH")
        ->transform(homeFolder)
        ->group(where);
    repeatable(app.add_option("--include-fs", settings->includedFileSystems,
                              "Keep only drives of this file system (repeatable)"))
        ->type_name("NAME")
        ->group(where);
    repeatable(app.add_option("--exclude-fs", settings->excludedFileSystems,
                              "Leave out drives of this file system (repeatable)"))
        ->type_name("NAME")
        ->group(where);

    auto* what = "Which files";
    app.add_option("-c,--criteria", settings->criteria,
                   "Criteria expression over [FILENAME] [SHORTFILENAME] [ATTR] [SIZE] [PATHID] "
                   "[MD5] [CRC32] [Q32], such as '[SIZE] > 1000 && [FILENAME] == \"*.so\"'")
        ->type_name("EXPR")
        ->group(what);
    repeatable(app.add_option("--name", settings->names,
                              "File-name pattern (* and ?; \\? and \\* for the characters "
                              "themselves), repeatable; all of them form one set matched without "
                              "letter case, combined with --criteria by &&"))
        ->type_name("GLOB")
        ->group(what);
    repeatable(app.add_option("--size", settings->sizes,
                              "Keep only files of this size, as find writes it: +N more than, -N "
                              "less than, N exactly N units, the size rounded up to whole units; "
                              "units c (bytes), w (2 bytes), b (512 bytes, the default), k, M, G "
                              "(such as +1M, -10k, 100c); repeatable, all of them met"))
        ->type_name("[+-]N[cwbkMG]")
        ->check(CLI::Validator(checkSize, ""))
        ->group(what);
    app.add_flag("--case-sensitive", settings->caseSensitive,
                 "Compare paths, and names in == tests, with letter case (--name patterns never)")
        ->group(what);
    app.add_flag("--checksums", settings->checksums,
                 "Compute MD5, CRC-32 and the CRC-32 of the first 1024 bytes while building the "
                 "cache, and show them")
        ->group(what);
    repeatable(app.add_option("--match-md5", settings->matchMd5,
                              "Keep only files with this MD5 (32 hex digits; repeatable)"))
        ->type_name("HEX")
        ->group(what);
    repeatable(app.add_option("--match-crc32", settings->matchCrc32,
                              "Keep only files with this CRC-32 (repeatable)"))
        ->type_name("HEX")
        ->group(what);
    repeatable(app.add_option("--match-q32", settings->matchQ32,
                              "Keep only files with this CRC-32 of the first 1024 bytes "
                              "(repeatable)"))
        ->type_name("HEX")
        ->group(what);

    auto* cacheGroup = "The cache";
    app.add_option("--max-age", settings->maxAgeSeconds, "Rebuild cached trees older than this")
        ->capture_default_str()
        ->type_name("SECONDS")
        ->group(cacheGroup);
    app.add_option("--timeout", settings->timeoutMs,
                   "Time-out of the query, waiting for the cache included")
        ->capture_default_str()
        ->type_name("MS")
        ->group(cacheGroup);
    app.add_option("--cpu", settings->cpuThreshold, "CPU throttle setting")
        ->type_name("a:b:c:d")
        ->check(CLI::Validator(checkCpuSetting, ""))
        ->group(cacheGroup);
    app.add_option("-j,--jobs", settings->jobs,
                   "Threads that read folders ahead of a cache build (default: one per "
                   "processor, at most 8; 1 under --cpu; 1 is the walk alone)")
        ->type_name("N")
        ->check(CLI::Range(1u, kMaxJobs))
        ->group(cacheGroup);
    app.add_flag("--skip-refresh", settings->skipRefresh,
                 "Answer from the cache as it is, without checks or rebuilds (after the first "
                 "query of a run)")
        ->group(cacheGroup);
    app.add_option("--cache-dir", settings->cacheDir,
                   "Cache home folder (default: the user's cache folder, such as "
                   "~/.cache/fscanner)")
        ->type_name("DIR")
        ->transform(homeFolder)
        ->group(cacheGroup);
    app.add_flag("--global-cache", settings->globalCache,
                 "Keep one cache for all users in the cache home itself instead of one folder "
                 "per user below it")
        ->group(cacheGroup);
    app.add_option("--config", settings->configFile,
                   "Configuration file of \"key = value\" lines under [section] headers: the "
                   "provider's section [fscanner.provider_remote_cache] (home, globalCache: "
                   "1/0, yes/no, true/false, on/off) and the common keys (common_trace_path, "
                   "trace_nested_folder_limit) at the top or under [common]; unknown ones are "
                   "warned about. Default: $XDG_CONFIG_HOME/fscanner/config (else "
                   "~/.config/fscanner/config) when it exists; a file named here is read "
                   "instead. The options override it")
        ->type_name("FILE")
        ->transform(homeFolder)
        ->group(cacheGroup);
    app.add_option("--provider", settings->providerFile,
                   "Provider library to load (default: the one beside this program)")
        ->type_name("FILE")
        ->transform(homeFolder)
        ->group(cacheGroup);
    app.add_flag("--reset", settings->reset, "Discard the cache and exit")->group(cacheGroup);
    app.add_flag("--drives", settings->showDrives,
                 "Print the drive table (letter, native root, type bit, file system; "
                 "tab-separated) and exit")
        ->group(cacheGroup);

    auto* outputGroup = "Output";
    const std::map<std::string, OutputFormat> formats = {
        {"text", OutputFormat::Text}, {"tsv", OutputFormat::Tsv}, {"json", OutputFormat::Json}};
    std::string formatName = "text";
    app.add_option("--format", formatName,
                   "text: one path a line; tsv: path, size, attr, md5, crc32, q32; json: one "
                   "object a line (path, directory, name, size, attr, md5, crc32, q32)")
        ->type_name("FMT")
        ->check(CLI::IsMember({"text", "tsv", "json"}).description(""))
        ->capture_default_str()
        ->group(outputGroup);
    auto* print0 =
        app.add_flag("-0,--print0", settings->print0,
                     "End every path with a NUL byte instead of a line feed (text format)")
            ->group(outputGroup);
    auto* count = app.add_flag("--count", settings->countOnly,
                               "Print only the number of matching files, in one line")
                      ->group(outputGroup);
    count->excludes(print0);
    app.add_option("--limit", settings->limit,
                   "Stop after N files: the first N the cache returns are printed (or counted)")
        ->type_name("N")
        ->check(CLI::Validator(checkCount, ""))
        ->group(outputGroup);
    app.add_flag("--raw-paths", settings->rawPaths,
                 "Print the provider's drive-form paths (C:\\dir\\file) instead of native ones")
        ->group(outputGroup);
    app.add_option("--repeat", settings->repeat,
                   "Run the same query N times on one provider; the files of the last run are "
                   "printed, a summary for each")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000000u).description(""))
        ->group(outputGroup);
    app.add_option("--log", settings->logFile,
                   "Write the trace to FILE (appended; at least the operator lines)")
        ->type_name("FILE")
        ->transform(homeFolder)
        ->group(outputGroup);
    app.add_flag("-v", settings->verbosity,
                 "One trace level more (repeatable; the trace goes to standard error unless "
                 "--log names a file)")
        ->group(outputGroup);
    app.add_flag("-q,--quiet", settings->quiet, "No summary, status line or warnings")
        ->group(outputGroup);

    app.set_version_flag("--version", std::string("fscanner ") + FSCANNER_VERSION);
    app.footer(
        "A ~ at the start of the value of a path option is the home folder.\n"
        "Environment: FSCANNER_DRIVES (the drive table), FSCANNER_TRACE_LEVEL (0-4), "
        "FSCANNER_CSIDL_<NAME> (special folders).\n"
        "Exit status: 0 success, 1 failure, 2 timed out, 64 usage error, 130 interrupted, "
        "141 the reader of the output went away (SIGPIPE).");

    // The parser reads a value written "[a,b]" as the list a, b wherever an option takes several
    // values at once, as PATH does: "fscanner '[backup]'" would search backup. Every argument
    // that would be read so goes in with a mark in front that no value keeps (an argument that
    // starts with the mark gets one more), and each value loses one mark before anything else
    // looks at it, so that every value is the text that was typed.
    std::vector<std::string> marked;
    marked.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const bool list = arg.size() >= 2 && arg.front() == '[' && arg.back() == ']';
        marked.push_back(i > 0 && (list || (!arg.empty() && arg.front() == kLiteralMark))
                             ? kLiteralMark + std::string(arg)
                             : std::string(arg));
    }
    const CLI::Validator unmark(
        [](std::string& value) {
            if (!value.empty() && value.front() == kLiteralMark) value.erase(0, 1);
            return std::string();
        },
        "");
    for (CLI::Option* option : app.get_options()) {
        if (option->get_type_size_max() > 0) option->transform(unmark);
    }
    std::vector<char*> markedArgv;
    markedArgv.reserve(marked.size());
    for (std::string& arg : marked) markedArgv.push_back(arg.data());

    try {
        app.parse(static_cast<int>(markedArgv.size()), markedArgv.data());
        settings->format = formats.at(formatName);
        if (settings->print0 && settings->format != OutputFormat::Text) {
            throw CLI::ExcludesError("--print0 prints paths only, not --format " + formatName,
                                     CLI::ExitCodes::ExcludesError);
        }
    } catch (const CLI::ParseError& error) {
        // The help and version texts are the parser's to print; an error is one line of the
        // program's, as every other usage error.
        if (error.get_exit_code() == 0) {
            app.exit(error);
            *exitCode = kExitSuccess;
            return false;
        }
        std::fprintf(stderr, "fscanner: %s\n%s", oneLine(error.what()).c_str(), kUsageHint);
        *exitCode = kExitUsage;
        return false;
    }
    return true;
}
