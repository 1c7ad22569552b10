// fscanner, the host program: it loads the provider library, hands it a configuration built
// from a configuration file and the command line, runs the query of the command line and prints
// the files.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "FsProvider.h"
#include "QuilCfg.h"
#include "VelLogWrapper.h"
#include "failurereason.h"
#include "hostconfig.h"
#include "hostquery.h"
#include "hosttext.h"
#include "os.h"
#include "output.h"
#include "progress.h"
#include "settings.h"

namespace {

#if defined(_WIN32)
const char kProviderLibraryName[] = "provider_remote_cache2.dll";
const char kPathSeparator = '\\';
#else
const char kProviderLibraryName[] = "libprovider_remote_cache2.so";
const char kPathSeparator = '/';
#endif

// The buffer of standard output while the files of a query are printed. It is the program's
// own: given none, the C library keeps the size of its choice. It lives as long as the stream.
char outputBuffer[256 * 1024];

void failure(const std::string& message) {
    std::fprintf(stderr, "fscanner: %s\n", message.c_str());
}

// A usage error found after the command line was parsed: one line, as every failure.
int usageError(const std::string& message) {
    failure(message);
    return kExitUsage;
}

// Names and paths are converted with the locale; when the environment names none, UTF-8 is
// the one that lets every name through. Of the locale the program uses the character classes,
// the decimal point of the summary and the language of the system's error texts; only those
// are loaded (loading every category costs a fresh process some seventy system calls, more than
// a lookup from the cache makes).
void useEnvironmentLocale() {
    const char* ctype = std::setlocale(LC_CTYPE, "");
    if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    std::setlocale(LC_NUMERIC, "");
#if defined(LC_MESSAGES)
    std::setlocale(LC_MESSAGES, "");
#endif
}

int printDrives() {
    for (const os::DriveTableEntry& drive : os::driveTable()) {
        std::printf("%lc:\t%s\t%u\t%s\n", static_cast<wint_t>(drive.letter),
                    drive.nativeRoot.c_str(), drive.typeBit,
                    printable(drive.fileSystemName).c_str());
    }
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

// The user's cache folder for fscanner, created when it is missing.
bool defaultCacheHome(std::string* native, std::string* error) {
#if defined(_WIN32)
    std::string base;
    if (!os::environmentVariable("LOCALAPPDATA", &base) || base.empty()) {
        *error = "LOCALAPPDATA is not set; name a cache folder with --cache-dir";
        return false;
    }
    std::filesystem::path folder = fileSystemPath(base) / "fscanner";
#else
    std::filesystem::path folder;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CACHE_HOME is to be ignored.
    if (xdg != nullptr && xdg[0] == '/') {
        folder = std::filesystem::path(xdg) / "fscanner";
    } else if (home != nullptr && home[0] == '/') {
        folder = std::filesystem::path(home) / ".cache" / "fscanner";
    } else {
        *error =
            "neither XDG_CACHE_HOME nor HOME names a folder; name a cache folder with "
            "--cache-dir";
        return false;
    }
#endif
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        *error = "cannot create the cache folder " + nativeText(folder) + ": " + ec.message();
        return false;
    }
    *native = nativeText(folder);
    return true;
}

// The drive form of a native cache home, narrow in the current locale as the configuration
// carries it.
bool cacheHomeValue(const std::string& native, std::string* value, std::string* error) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(fileSystemPath(native), ec);
    if (ec) {
        *error = "cannot resolve the cache folder " + native + ": " + ec.message();
        return false;
    }
    std::string normal = nativeText(absolute.lexically_normal());
    while (normal.size() > 1 && normal.back() == kPathSeparator) normal.pop_back();

    std::wstring drivePath;
    if (!os::fromNativePath(normal.c_str(), &drivePath)) {
        *error = "the cache folder " + normal + " lies on no drive (--drives lists them)";
        return false;
    }
    if (!narrowProviderText(drivePath, value)) {
        *error = "the cache folder " + normal + " cannot be named in the current locale";
        return false;
    }
    return true;
}

// A path of the configuration file: the drive form as it stands, or a native absolute path,
// which is translated.
bool configPathValue(const std::string& text, std::string* value, std::string* error) {
#if defined(_WIN32)
    *value = text;
    return true;
#else
    if (text.empty() || text[0] != '/') {
        *value = text;
        return true;
    }
    return cacheHomeValue(text, value, error);
#endif
}

// The common keys shared by the host's modules: at the top of the file or under [common].
constexpr const char* kCommonKeys[] = {"common_trace_path", "trace_nested_folder_limit"};
constexpr const char* kCommonSections[] = {"", "common"};

// The configuration the provider is created with: the file first, the command line over it.
int buildConfig(const Settings& settings, HostConfig* config) {
    std::string error;
    // The file --config names, else the user's own when there is one; never both, so that a
    // named file alone decides.
    std::string configFile = settings.configFile;
    if (configFile.empty()) {
        const std::string userFile = userConfigFile();
        std::error_code ec;
        if (!userFile.empty() && std::filesystem::exists(fileSystemPath(userFile), ec)) {
            configFile = userFile;
        }
    }
    std::vector<std::string> warnings;
    if (!configFile.empty() && !config->load(configFile, &error, &warnings)) {
        failure(error);
        return kExitUsage;
    }
    if (!settings.quiet) {
        for (const std::string& warning : warnings) failure("warning: " + warning);
    }

    if (!settings.cacheDir.empty()) {
        std::string home;
        if (!cacheHomeValue(settings.cacheDir, &home, &error)) {
            failure(error);
            return kExitUsage;
        }
        config->set(kProviderSection, kHomeKey, home);
    } else if (!config->has(kProviderSection, kHomeKey)) {
        std::string native;
        std::string home;
        if (!defaultCacheHome(&native, &error) || !cacheHomeValue(native, &home, &error)) {
            failure(error);
            return kExitFailure;
        }
        config->set(kProviderSection, kHomeKey, home);
    } else {
        std::string home;
        if (!configPathValue(config->getValue(kProviderSection, kHomeKey, ""), &home, &error)) {
            failure(error);
            return kExitUsage;
        }
        config->set(kProviderSection, kHomeKey, home);
    }

    if (settings.globalCache) config->set(kProviderSection, kGlobalCacheKey, "true");
    if (settings.jobs != 0) {
        config->set(kProviderSection, kJobsKey, std::to_string(settings.jobs));
    } else if (config->has(kProviderSection, kJobsKey)) {
        const std::string jobs = config->getValue(kProviderSection, kJobsKey, "");
        const bool digits = !jobs.empty() && jobs.size() <= 2 &&
                            jobs.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoul(jobs) < 1 || std::stoul(jobs) > kMaxJobs) {
            failure(std::string("the configuration key ") + kJobsKey +
                    " must be a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + jobs +
                    "'");
            return kExitUsage;
        }
    }

    bool traceFolderConfigured = false;
    for (const char* key : kCommonKeys) {
        for (const char* section : kCommonSections) {
            if (!config->has(section, key)) continue;
            std::string value = config->getValue(section, key, "");
            if (std::string(key) == "common_trace_path") {
                if (!configPathValue(value, &value, &error)) {
                    failure(error);
                    return kExitUsage;
                }
                traceFolderConfigured = true;
            }
            QuilCfg::setKey(key, value.c_str());
        }
    }
    // The environment's trace folder is written as the configuration key is, a native folder
    // included; the key, where the file sets it, wins.
    const char* traceFolder = std::getenv("FSCANNER_COMMON_TRACE_PATH");
    if (!traceFolderConfigured && traceFolder != nullptr && traceFolder[0] != '\0') {
        std::string value;
        if (!configPathValue(traceFolder, &value, &error)) {
            failure("FSCANNER_COMMON_TRACE_PATH: " + error);
            return kExitUsage;
        }
        QuilCfg::setKey("common_trace_path", value.c_str());
    }
    return kExitSuccess;
}

// The cache directory the provider works in, composed as the provider composes it: the home
// itself in global mode, else the home's folder "__<user name>".
std::wstring chosenCacheDirectory(const HostConfig& config) {
    std::wstring home;
    widenProviderText(config.getValue(kProviderSection, kHomeKey, "C:\\"), &home);
    if (config.getValue(kProviderSection, kGlobalCacheKey, "false") == "true") return home;

    wchar_t user[256] = {0};
    uint32_t size = 256;
    if (!os::getUserName(user, &size)) user[0] = L'\0';
    std::wstring path = home;
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    return path + L"__" + user;
}

std::string nativeForm(const std::wstring& drivePath) {
    std::string native;
    if (os::toNativePath(drivePath.c_str(), &native)) return native;
    return printable(drivePath);
}

std::string defaultProviderFile() {
    const std::string directory = os::executableDirectory();
    if (directory.empty()) return kProviderLibraryName;
    if (directory.back() == kPathSeparator) return directory + kProviderLibraryName;
    return directory + kPathSeparator + kProviderLibraryName;
}

// The provider library, loaded for as long as this object lives.
class ProviderLibrary {
  public:
    explicit ProviderLibrary(const std::string& nativePath)
        : handle_(os::loadLibrary(nativePath.c_str(), &error_)) {}
    ~ProviderLibrary() {
        if (handle_ != nullptr) os::freeLibrary(handle_);
    }
    ProviderLibrary(const ProviderLibrary&) = delete;
    ProviderLibrary& operator=(const ProviderLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    CreateProviderFn factory() const {
        return reinterpret_cast<CreateProviderFn>(os::librarySymbol(handle_, "createProvider"));
    }

  private:
    std::string error_;
    void* handle_;
};

// One line for a query that did not succeed, with the reason the trace recorded.
void reportQueryFailure(int status, const std::string& cacheDirectory) {
    failure(
        queryFailureMessage(status == kExitTimedOut, getVelLogFs()->recentLines(), cacheDirectory));
}

std::string plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void printSummary(uint32_t run, uint32_t runs, uint64_t files, double seconds,
                  const RunMonitor& monitor) {
    std::string line = "fscanner: ";
    if (runs > 1) line += "run " + std::to_string(run) + " of " + std::to_string(runs) + ": ";
    char time[32];
    std::snprintf(time, sizeof(time), "%.2f", seconds);
    line += plural(files, "file", "files") + " in " + time + " seconds; ";
    const int rebuilt = monitor.rootsRebuilt();
    const int fromCache = monitor.rootsFromCache();
    const int failed = monitor.rootsFailed();
    const int notStored = monitor.rootsNotStored();
    if (rebuilt == 0 && fromCache == 0 && failed == 0 && notStored == 0) {
        line += "no root examined";
    } else {
        line += plural(static_cast<uint64_t>(rebuilt), "root", "roots") + " rebuilt, " +
                std::to_string(fromCache) + " read from the cache";
        if (failed > 0) line += ", " + std::to_string(failed) + " unreadable";
        if (notStored > 0) {
            line += ", " + std::to_string(notStored) + " walked but not stored in the cache";
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The folders a walk of this run left out because their paths are too long for the cache: the
// answer lacks what they hold.
void reportFoldersTooLong(const RunMonitor& monitor) {
    for (const std::string& folder : monitor.firstFoldersTooLong()) {
        failure("warning: " + folder + " is too long for the cache; what it holds is left out");
    }
    const int more =
        monitor.foldersTooLong() - static_cast<int>(monitor.firstFoldersTooLong().size());
    if (more > 0) {
        failure("warning: " + plural(static_cast<uint64_t>(more), "more folder", "more folders") +
                " too long for the cache left out");
    }
}

// Runs the query settings.repeat times on the provider and prints the files of the last run.
int runQueries(const Settings& settings, FsProvider* provider, HostQuery* query,
               const std::string& cacheDirectory, bool statusLine) {
    VelLogWrapper* log = getVelLogFs();
    RunMonitor monitor(statusLine, !settings.quiet);
    OutputOptions output;
    output.format = settings.format;
    output.rawPaths = settings.rawPaths;
    output.print0 = settings.print0;
    output.countOnly = settings.countOnly;
    output.limit = settings.limit;
    ResultPrinter printer(output, nullptr);
    int exitCode = kExitSuccess;
    for (uint32_t run = 1; run <= settings.repeat; ++run) {
        printer.startRun(run == settings.repeat ? stdout : nullptr,
                         [&monitor] { monitor.clearStatus(); });
        monitor.startRun();
        log->clearRecentLines();
        const auto start = std::chrono::steady_clock::now();
        const int status =
            provider->executeQueryEx(&printer, query, settings.maxAgeSeconds, settings.timeoutMs);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        monitor.clearStatus();
        if (status == 0) printer.finishRun();
        printer.flush();
        if (!settings.quiet) {
            printSummary(run, settings.repeat, printer.files(), elapsed.count(), monitor);
            reportFoldersTooLong(monitor);
        }
        if (status != 0) {
            exitCode = status == kExitTimedOut ? kExitTimedOut : kExitFailure;
            reportQueryFailure(exitCode, cacheDirectory);
            break;
        }
    }
    if (!printer.flush()) {
        // A reader that stopped early (a pipe into head) needs no message; the answer says that
        // not every file was written.
        if (printer.writeError() != EPIPE) {
            failure(std::string("cannot write the results: ") +
                    std::strerror(printer.writeError()));
        }
        return kExitFailure;
    }
    return exitCode;
}

// The longest folder the cache walks and names: its path buffers hold 260 characters with the
// terminator, and a walk appends a backslash and a star to the folder's path. A folder past it
// would be answered with no file at all.
constexpr size_t kLongestCachedFolder = 257;

// Takes the included paths whose drive form is longer than the cache can hold out of the query,
// with one line each that names the path and the limit. Entries with wildcards or special
// folders are left to the provider: their length is not that of the folder walked.
std::vector<std::string> takeOutOverlongPaths(const Settings& settings, HostQuery* query,
                                              std::vector<std::string>* warnings) {
    // The arguments in the order buildQuery made the included entries.
    std::vector<std::pair<std::string, std::string>> arguments;  // (argument, how to name it)
    if (settings.paths.empty() && settings.flatPaths.empty()) {
        std::error_code ec;
        const std::string current = std::filesystem::current_path(ec).string();
        arguments.emplace_back(current, "the current folder " + current);
    } else {
        for (const auto* list : {&settings.paths, &settings.flatPaths}) {
            for (const std::string& argument : *list) {
                arguments.emplace_back(argument, "the path " + argument);
            }
        }
    }
    std::vector<std::string> problems;
    PathEntryList& included = query->includedPaths;
    // Should the entries ever stop matching the arguments one to one, each is still checked and
    // named by its own path.
    const bool byArgument = arguments.size() == included.size();
    PathEntryList kept;
    for (size_t i = 0; i < included.size(); ++i) {
        const std::wstring entry = included[i].path != nullptr ? included[i].path : L"";
        const size_t media = entry.rfind(L"::");
        const std::wstring folder = media == std::wstring::npos ? entry : entry.substr(media + 2);
        if (folder.size() <= kLongestCachedFolder ||
            folder.find_first_of(L"*?%") != std::wstring::npos) {
            kept.push_back(std::move(included[i]));
            continue;
        }
        const std::string name = byArgument ? arguments[i].second : "the path " + printable(entry);
        problems.push_back(name + " is too long for the cache: its drive form has " +
                           std::to_string(folder.size()) + " characters, at most " +
                           std::to_string(kLongestCachedFolder) + " fit");
        // A path too long to be looked at is not reported as missing as well.
        if (byArgument) {
            warnings->erase(std::remove(warnings->begin(), warnings->end(),
                                        arguments[i].first + " does not exist"),
                            warnings->end());
        }
    }
    included = std::move(kept);
    return problems;
}

// Discards the cache: the provider's reset.
int resetCache(const Settings& settings, FsProvider* provider, const HostConfig& config) {
    getVelLogFs()->clearRecentLines();
    const int status = provider->reset(&config);
    if (status != 0) {
        const std::string reason = failureReason(getVelLogFs()->recentLines());
        failure("the cache could not be discarded" +
                (reason.empty() ? std::string() : ": " + reason));
        return kExitFailure;
    }
    if (!settings.quiet) {
        failure("the cache in " + nativeForm(chosenCacheDirectory(config)) + " was discarded");
    }
    return kExitSuccess;
}

int run(const Settings& settings) {
    HostConfig config;
    const int configured = buildConfig(settings, &config);
    if (configured != kExitSuccess) return configured;

    std::string error;
    ChecksumFilter filter;
    if (!buildChecksumFilter(settings, &filter, &error)) return usageError(error);
    FsProviderOptions& options = config.providerOptions();
    if (settings.checksums) options.checksumFlags = 0xE0;
    if (filter.nonEmpty != 0) options.fileFilter = &filter;

    HostQuery query;
    std::vector<std::string> warnings;
    if (!settings.reset && !buildQuery(settings, &query, &warnings, &error)) {
        return usageError(error);
    }
    // The other paths are still answered; the run fails in the end.
    const std::vector<std::string> overlong =
        settings.reset ? std::vector<std::string>()
                       : takeOutOverlongPaths(settings, &query, &warnings);

    // The trace: FSCANNER_TRACE_LEVEL, one level more for each -v; a log file gets at least the
    // operator lines.
    VelLogWrapper* log = getVelLogFs();
    int level = std::min(log->level() + settings.verbosity, static_cast<int>(VELLOG_MAX));
    if (!settings.logFile.empty()) {
        if (!log->setFile(settings.logFile.c_str())) {
            return usageError("cannot open the log file " + settings.logFile);
        }
        level = std::max(level, static_cast<int>(VELLOG_MIN));
    }
    log->setLevel(level);
    const bool traceOnStandardError = level > VELLOG_OFF && settings.logFile.empty();
    // The files go out in large writes: the C library's own buffer holds a few kilobytes for a
    // pipe or a file and one line for a terminal. Only a terminal that also shows the trace keeps
    // its lines in step with the trace's.
    if (!traceOnStandardError || !os::isTerminal(1)) {
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof(outputBuffer));
    }
    // The status line shares the terminal with nothing else that writes to standard error.
    const bool statusLine =
        !settings.quiet && !settings.reset && !traceOnStandardError && os::isTerminal(2);

    if (!settings.quiet) {
        for (const std::string& warning : warnings) failure("warning: " + warning);
    }
    for (const std::string& problem : overlong) failure(problem);
    if (!overlong.empty() && query.includedPaths.empty()) return kExitFailure;

    const std::string libraryFile =
        settings.providerFile.empty() ? defaultProviderFile() : settings.providerFile;
    ProviderLibrary library(libraryFile);
    if (!library.loaded()) {
        failure("cannot load the provider " + libraryFile + ": " + library.error());
        return kExitFailure;
    }
    CreateProviderFn createProvider = library.factory();
    if (createProvider == nullptr) {
        failure(libraryFile + " is no provider: it exports no createProvider");
        return kExitFailure;
    }

    log->clearRecentLines();
    FsProvider* provider = createProvider(&config);
    if (provider == nullptr) {
        const std::vector<std::string> lines = log->recentLines();
        std::string message = "the provider could not be created";
        if (!lines.empty()) message += " (last trace: " + lastErrorLine(lines) + ")";
        failure(message);
        return kExitFailure;
    }
    if (settings.verbosity > 0 && !settings.quiet) {
        failure("cache directory: " + nativeForm(chosenCacheDirectory(config)));
    }

    const int exitCode = settings.reset
                             ? resetCache(settings, provider, config)
                             : runQueries(settings, provider, &query,
                                          nativeForm(chosenCacheDirectory(config)), statusLine);
    // Closing compacts the cache and gives the cache back to other processes.
    delete provider;
    return exitCode == kExitSuccess && !overlong.empty() ? kExitFailure : exitCode;
}

}  // namespace

#if defined(_WIN32)
// The wide entry point: the narrow arguments of main would come in the ANSI code page, every
// character it cannot write turned into '?', a wildcard of names and paths.
extern "C" int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> arguments = programArguments(argc, wideArgv);
    std::vector<char*> narrowArgv;
    for (std::string& argument : arguments) narrowArgv.push_back(argument.data());
    narrowArgv.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    char** argv = narrowArgv.data();
#else
int main(int argc, char** argv) {
#endif
    useEnvironmentLocale();
#if defined(SIGPIPE)
    // A reader that goes away must not end the program in the middle of a query: the cache would
    // be left marked as in update and be rebuilt from scratch by the next query. Writes fail with
    // EPIPE instead, and the provider is closed as usual.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        Settings settings;
        int exitCode = kExitSuccess;
        if (!parseArguments(argc, argv, &settings, &exitCode)) return exitCode;
        if (settings.showDrives) return printDrives();
        return run(settings);
    } catch (const std::exception& error) {
        failure(error.what());
        return kExitFailure;
    }
}
