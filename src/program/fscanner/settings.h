// What a run of fscanner is asked to do: the settings gathered from the command line, and the
// exit codes the program answers with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The provider's three answers are the program's, so that scripts see the same codes.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitTimedOut = 2;
constexpr int kExitUsage = 64;

enum class OutputFormat { Text, Tsv, Json };

struct Settings {
    // ---- the query ----
    std::vector<std::string> paths;          // included, recursive; empty: the current folder
    std::vector<std::string> flatPaths;      // included, not recursive
    std::vector<std::string> excludedPaths;  // excluded, recursive
    std::vector<std::string> includedFileSystems;
    std::vector<std::string> excludedFileSystems;
    std::string criteria;            // empty: every file (or only the --name patterns)
    std::vector<std::string> names;  // file-name patterns, one set
    std::vector<std::string> sizes;  // --size values ("+1M"), all of them met
    uint32_t maxAgeSeconds = 3600;
    uint32_t timeoutMs = 3600000;
    std::string cpuThreshold;  // "a:b:c:d"; empty: no throttle
    uint32_t jobs = 0;         // directory readers of a build; 0: the configuration's or default
    bool skipRefresh = false;
    bool caseSensitive = false;
    bool checksums = false;
    std::vector<std::string> matchMd5;
    std::vector<std::string> matchCrc32;
    std::vector<std::string> matchQ32;

    // ---- the cache and the provider ----
    std::string cacheDir;      // native cache home; empty: the user's cache folder
    bool globalCache = false;  // one cache directory for every user (the home itself)
    std::string configFile;    // native path of a configuration file; empty: none
    std::string providerFile;  // native path of the provider library; empty: beside the program

    // ---- output and what to do ----
    OutputFormat format = OutputFormat::Text;
    bool rawPaths = false;        // the provider's drive-form paths instead of native ones
    bool print0 = false;          // text paths ended by NUL instead of a line feed
    bool countOnly = false;       // print only the number of files
    uint64_t limit = UINT64_MAX;  // at most this many files are printed (and counted)
    uint32_t repeat = 1;          // queries run on one provider; the last one's files are printed
    bool reset = false;           // discard the cache and stop
    bool showDrives = false;      // print the drive table and stop
    std::string logFile;          // trace destination; empty: standard error
    int verbosity = 0;            // -v given this many times: that many trace levels more
    bool quiet = false;           // no summary, no status line, no warnings
};

// Fills settings from the command line. False when the program should stop at once; *exitCode
// then holds the answer (0 after --help or --version, 64 after a usage error, already reported).
bool parseArguments(int argc, char** argv, Settings* settings, int* exitCode);
