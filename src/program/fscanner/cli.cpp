// The command line of fscanner.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <map>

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

bool parseArguments(int argc, char** argv, Settings* settings, int* exitCode) {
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
                 "Compare paths and names with letter case")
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

    try {
        app.parse(argc, argv);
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
