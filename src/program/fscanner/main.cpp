// fscanner, the host program: it loads the provider library, hands it a configuration built
// from a configuration file and the command line, runs the query of the command line and prints
// the files.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "DriveTableHandOver.h"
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
#include "usage.h"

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

// The exit status after an interrupt (Ctrl-C), as shells report SIGINT.
constexpr int kExitInterrupted = 130;
// runQueries' answer when the reader of standard output went away; the program then ends as
// such a writer ends, once the cache is closed.
constexpr int kReaderGone = -1;

// Ctrl-C: the status line goes, and the program ends where it is, as a kill would end it. The
// cache stays consistent as after a kill: a build that was under way left the update flag, and
// the next query rebuilds that tree.
void onInterrupt() {
    RunMonitor::clearStatusOnInterrupt();
    os::exitNow(kExitInterrupted);
}

void failure(const std::string& message) {
    std::fprintf(stderr, "fscanner: %s\n", message.c_str());
}

// A usage error found after the command line was parsed: one line, as every failure, and where
// to read how the program is used.
int usageError(const std::string& message) {
    failure(message);
    std::fputs(kUsageHint, stderr);
    return kExitUsage;
}

// What the command line asks for that cannot be done, found in the settings as a whole; empty
// when they make sense.
std::string settingsProblem(const Settings& settings) {
    if (settings.verbosity > VELLOG_MAX) {
        return "-v given " + std::to_string(settings.verbosity) + " times: there are " +
               std::to_string(VELLOG_MAX) + " trace levels";
    }
    if (settings.reset && (!settings.paths.empty() || !settings.flatPaths.empty())) {
        return "--reset discards the whole cache and takes no PATH";
    }
    return std::string();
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

// A cache home named by --cache-dir: the provider makes the home's per-user folder, and the home
// itself when its parent exists; anything else would fail deep inside the provider with words
// that name none of this.
bool checkCacheHome(const Settings& settings, std::string* error) {
    const std::string option = "--cache-dir " + settings.cacheDir + ": ";
    std::error_code ec;
    const std::filesystem::path home =
        std::filesystem::absolute(fileSystemPath(settings.cacheDir), ec);
    const std::filesystem::file_status status = std::filesystem::status(home, ec);
    if (std::filesystem::is_directory(status)) return true;
    if (std::filesystem::exists(status)) {
        *error = option + std::make_error_code(std::errc::not_a_directory).message();
        return false;
    }
    const std::string missing =
        std::make_error_code(std::errc::no_such_file_or_directory).message();
    // A global home that is missing is the provider's to report: it never makes one.
    if (settings.globalCache) return true;
    std::filesystem::path normal = home.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    const std::filesystem::path parent = normal.parent_path();
    if (!std::filesystem::is_directory(std::filesystem::status(parent, ec))) {
        *error = option + missing + " (nor does its parent folder " + nativeText(parent) +
                 ", which must exist)";
        return false;
    }
    return true;
}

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
        return usageError(error);
    }
    if (!settings.quiet) {
        for (const std::string& warning : warnings) failure("warning: " + warning);
    }

    if (!settings.cacheDir.empty()) {
        std::string home;
        if (!cacheHomeValue(settings.cacheDir, &home, &error)) return usageError(error);
        if (!checkCacheHome(settings, &error)) return usageError(error);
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
            return usageError(error);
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
                if (!configPathValue(value, &value, &error)) return usageError(error);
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
            return usageError("FSCANNER_COMMON_TRACE_PATH: " + error);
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
    CheckCriteriaFn criteriaCheck() const {
        return reinterpret_cast<CheckCriteriaFn>(os::librarySymbol(handle_, "checkCriteria"));
    }
    // Hands the library the drive table of this program, which the library would otherwise
    // read again for itself (a library without the function reads its own).
    void shareDriveTable() const {
        const auto adopt =
            reinterpret_cast<AdoptDriveTableFn>(os::librarySymbol(handle_, "adoptDriveTable"));
        if (adopt == nullptr) return;
        const std::string image = os::driveTableImage();
        if (!image.empty()) adopt(image.data(), static_cast<uint32_t>(image.size()));
    }
    // The library's checks of query texts; null functions when it has none.
    SpecialFolderCheck specialFolders() const {
        SpecialFolderCheck check;
        check.isSpecialFolder =
            reinterpret_cast<IsSpecialFolderFn>(os::librarySymbol(handle_, "isSpecialFolder"));
        check.specialFolderName =
            reinterpret_cast<SpecialFolderNameFn>(os::librarySymbol(handle_, "specialFolderName"));
        check.pathNamesSpecialFolder = reinterpret_cast<PathNamesSpecialFolderFn>(
            os::librarySymbol(handle_, "pathNamesSpecialFolder"));
        return check;
    }

  private:
    std::string error_;
    void* handle_;
};

// The criteria of the query, compiled by the provider library before a cache is opened or a
// folder walked: an expression that does not compile is a usage error that shows where the
// parser stopped. Only the expression of --criteria can be at fault (the --name patterns are
// checked as they are read), so the place is shown in it, as typed.
int checkCriteriaFirst(const ProviderLibrary& library, const Settings& settings,
                       const HostQuery& query) {
    const CheckCriteriaFn check = library.criteriaCheck();
    if (check == nullptr) return kExitSuccess;  // a provider without the check: the query tells
    VelLogWrapper* log = getVelLogFs();
    log->clearRecentLines();
    uint32_t offset = 0;
    uint32_t length = 0;
    if (check(query.criteria.c_str(), settings.caseSensitive ? 1 : 0, &offset, &length) != 1) {
        return kExitSuccess;
    }
    const std::string reason = failureReason(log->recentLines());

    std::wstring expression;
    widen(trimmedExpression(settings.criteria), &expression);
    // The composed text holds the expression in parentheses when --name patterns follow it.
    const size_t prefix = settings.names.empty() ? 0 : 1;
    size_t column = offset > prefix ? offset - prefix : 0;
    if (column > expression.size()) column = expression.size();
    std::wstring token;
    if (column < expression.size()) {
        if (length > 0 && offset >= prefix) {
            token = expression.substr(column, length);
        } else {
            const size_t end = expression.find(L' ', column);
            token = expression.substr(column, end == std::wstring::npos ? end : end - column);
        }
    }
    const std::string where =
        token.empty() ? "at the end of the expression"
                      : "at column " + std::to_string(column + 1) + ", '" + printable(token) + "'";
    failure("the criteria expression does not compile " + where +
            (reason.empty() ? std::string() : " (" + reason + ")"));
    std::string shown = printable(expression);
    maskControlCharacters(&shown);
    std::fprintf(stderr, "  %s\n  %s^\n", shown.c_str(), std::string(column, ' ').c_str());
    std::fputs(kUsageHint, stderr);
    return kExitUsage;
}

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
    const int unreadable = monitor.foldersUnreadable();
    if (unreadable > 0) {
        line += "; " + plural(static_cast<uint64_t>(unreadable), "folder", "folders") +
                " could not be read";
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

// The first folders a walk of this run could not read, with the system's reason (under -v).
void reportUnreadableFolders(const RunMonitor& monitor) {
    for (const std::string& folder : monitor.firstFoldersUnreadable()) {
        failure("cannot read the folder " + folder);
    }
    const int more =
        monitor.foldersUnreadable() - static_cast<int>(monitor.firstFoldersUnreadable().size());
    if (more > 0) {
        failure(plural(static_cast<uint64_t>(more), "more folder", "more folders") +
                " could not be read");
    }
}

// Runs the query settings.repeat times on the provider and prints the files of the last run.
int runQueries(const Settings& settings, FsProvider* provider, HostQuery* query,
               const HostConfig& config, bool statusLine) {
    VelLogWrapper* log = getVelLogFs();
    RunMonitor monitor(statusLine, !settings.quiet);
    OutputOptions output;
    output.format = settings.format;
    output.rawPaths = settings.rawPaths;
    output.print0 = settings.print0;
    output.countOnly = settings.countOnly;
    output.limit = settings.limit;
    ResultPrinter printer(output, nullptr);
    FileArgumentFilter fileFilter(*query, &printer);
    FsResultList* results =
        query->files.empty() ? static_cast<FsResultList*>(&printer) : &fileFilter;
    int exitCode = kExitSuccess;
    for (uint32_t run = 1; run <= settings.repeat; ++run) {
        printer.startRun(run == settings.repeat ? stdout : nullptr,
                         [&monitor] { monitor.clearStatus(); });
        monitor.startRun();
        log->clearRecentLines();
        const auto start = std::chrono::steady_clock::now();
        const int status =
            provider->executeQueryEx(results, query, settings.maxAgeSeconds, settings.timeoutMs);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        monitor.clearStatus();
        if (status == 0) printer.finishRun();
        printer.flush();
        if (!settings.quiet) {
            printSummary(run, settings.repeat, printer.files(), elapsed.count(), monitor);
            reportFoldersTooLong(monitor);
            if (settings.verbosity > 0) reportUnreadableFolders(monitor);
        }
        if (status != 0) {
            exitCode = status == kExitTimedOut ? kExitTimedOut : kExitFailure;
            // Named only when it is needed: the user name behind it costs a look-up in the
            // user database.
            reportQueryFailure(exitCode, nativeForm(chosenCacheDirectory(config)));
            break;
        }
    }
    if (!printer.flush()) {
        // A reader that stopped early (a pipe into head) needs no message.
        if (printer.writeError() == EPIPE) return kReaderGone;
        failure(std::string("cannot write the results: ") + std::strerror(printer.writeError()));
        return kExitFailure;
    }
    return exitCode;
}

// Takes the included paths whose drive form is longer than the cache can hold out of the query,
// with one line each that names the path and the limit. Entries with wildcards or special
// folders are left to the provider: their length is not that of the folder walked.
std::vector<std::string> takeOutOverlongPaths(HostQuery* query) {
    std::vector<std::string> problems;
    PathEntryList& included = query->includedPaths;
    PathEntryList kept;
    std::vector<std::string> keptNames;
    std::vector<size_t> newIndex(included.size(), SIZE_MAX);
    for (size_t i = 0; i < included.size(); ++i) {
        const std::wstring entry = included[i].path != nullptr ? included[i].path : L"";
        const size_t media = entry.rfind(L"::");
        const std::wstring folder = media == std::wstring::npos ? entry : entry.substr(media + 2);
        const std::string name = i < query->includedNames.size() ? query->includedNames[i]
                                                                 : "the path " + printable(entry);
        if (folder.size() <= kLongestCachedFolder ||
            folder.find_first_of(L"*?%") != std::wstring::npos) {
            newIndex[i] = kept.size();
            kept.push_back(std::move(included[i]));
            keptNames.push_back(name);
            continue;
        }
        problems.push_back(name + " is too long for the cache: its drive form has " +
                           std::to_string(folder.size()) + " characters, at most " +
                           std::to_string(kLongestCachedFolder) + " fit");
    }
    included = std::move(kept);
    query->includedNames = std::move(keptNames);
    // Files whose folder was taken out go with it.
    std::vector<HostQuery::FileArgument> files;
    for (HostQuery::FileArgument& file : query->files) {
        if (file.entry >= newIndex.size() || newIndex[file.entry] == SIZE_MAX) continue;
        file.entry = newIndex[file.entry];
        files.push_back(std::move(file));
    }
    query->files = std::move(files);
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
    const std::string problem = settingsProblem(settings);
    if (!problem.empty()) return usageError(problem);

    // The library is loaded first: it checks what the query asks for before anything is written
    // or walked, the cache home included.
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
    // Before the library answers anything, so that both see one table: the program translates
    // the paths of the command line with it, the provider translates them back.
    library.shareDriveTable();

    std::string error;
    HostQuery query;
    std::vector<std::string> warnings;
    std::vector<std::string> unanswered;
    if (!settings.reset &&
        !buildQuery(settings, library.specialFolders(), &query, &warnings, &unanswered, &error)) {
        return usageError(error);
    }
    if (!settings.reset) {
        const int checked = checkCriteriaFirst(library, settings, query);
        if (checked != kExitSuccess) return checked;
    }
    ChecksumFilter filter;
    if (!buildChecksumFilter(settings, &filter, &error)) return usageError(error);

    HostConfig config;
    const int configured = buildConfig(settings, &config);
    if (configured != kExitSuccess) return configured;
    FsProviderOptions& options = config.providerOptions();
    if (settings.checksums) options.checksumFlags = 0xE0;
    if (filter.nonEmpty != 0) options.fileFilter = &filter;

    // The other paths are still answered; the run fails in the end.
    const std::vector<std::string> overlong =
        settings.reset ? std::vector<std::string>() : takeOutOverlongPaths(&query);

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
    // Paths that cannot be searched fail the run, as find's do; the others are still answered.
    for (const std::string& line : unanswered) failure(line);
    for (const std::string& line : overlong) failure(line);
    const bool someUnanswered = !unanswered.empty() || !overlong.empty();
    if (someUnanswered && query.includedPaths.empty()) return kExitFailure;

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
                             : runQueries(settings, provider, &query, config, statusLine);
    // Closing compacts the cache and gives the cache back to other processes.
    delete provider;
    if (exitCode == kReaderGone) {
        std::fflush(stderr);
        os::endForBrokenPipe();
    }
    return exitCode == kExitSuccess && someUnanswered ? kExitFailure : exitCode;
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
    // A reader that goes away must not end the program in the middle of a query: the cache would
    // be left marked as in update and be rebuilt from scratch by the next query. Writes fail with
    // EPIPE instead, the provider is closed as usual, and then the program ends as such a writer
    // ends.
    os::ignoreBrokenPipe();
    os::onInterrupt(onInterrupt);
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
