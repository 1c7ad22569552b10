// fscanner, the host program: it loads the provider library, hands it a configuration built
// from a configuration file and the command line, and reports what the provider chose.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "FsProvider.h"
#include "VelLogWrapper.h"
#include "hostconfig.h"
#include "hosttext.h"
#include "os.h"
#include "settings.h"

namespace {

#if defined(_WIN32)
const char kProviderLibraryName[] = "provider_remote_cache2.dll";
const char kPathSeparator = '\\';
#else
const char kProviderLibraryName[] = "libprovider_remote_cache2.so";
const char kPathSeparator = '/';
#endif

void failure(const std::string& message) {
    std::fprintf(stderr, "fscanner: %s\n", message.c_str());
}

// Names and paths are converted with the locale; when the environment names none, UTF-8 is
// the one that lets every name through.
void useEnvironmentLocale() {
    const char* name = std::setlocale(LC_ALL, "");
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
        std::setlocale(LC_ALL, "C.UTF-8");
        return;
    }
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    if (ctype != nullptr && (std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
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
    const char* base = std::getenv("LOCALAPPDATA");
    if (base == nullptr || *base == '\0') {
        *error = "LOCALAPPDATA is not set; name a cache folder with --cache-dir";
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(base) / "fscanner";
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
        *error = "cannot create the cache folder " + folder.string() + ": " + ec.message();
        return false;
    }
    *native = folder.string();
    return true;
}

// The drive form of a native cache home, narrow in the current locale as the configuration
// carries it.
bool cacheHomeValue(const std::string& native, std::string* value, std::string* error) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(native, ec);
    if (ec) {
        *error = "cannot resolve the cache folder " + native + ": " + ec.message();
        return false;
    }
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == kPathSeparator) normal.pop_back();

    std::wstring drivePath;
    if (!os::fromNativePath(normal.c_str(), &drivePath)) {
        *error = "the cache folder " + normal + " lies on no drive (--drives lists them)";
        return false;
    }
    if (!narrowText(drivePath, value)) {
        *error = "the cache folder " + normal + " cannot be named in the current locale";
        return false;
    }
    return true;
}

// The configuration the provider is created with: the file first, the command line over it.
int buildConfig(const Settings& settings, HostConfig* config) {
    std::string error;
    if (!settings.configFile.empty() && !config->load(settings.configFile, &error)) {
        failure(error);
        return kExitUsage;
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
    }

    if (settings.globalCache) config->set(kProviderSection, kGlobalCacheKey, "true");
    return kExitSuccess;
}

// The cache directory the provider works in, composed as the provider composes it: the home
// itself in global mode, else the home's folder "__<user name>".
std::wstring chosenCacheDirectory(const HostConfig& config) {
    std::wstring home;
    widen(config.getValue(kProviderSection, kHomeKey, "C:\\"), &home);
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

int run(const Settings& settings) {
    HostConfig config;
    const int configured = buildConfig(settings, &config);
    if (configured != kExitSuccess) return configured;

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

    VelLogWrapper* log = getVelLogFs();
    log->clearRecentLines();
    FsProvider* provider = createProvider(&config);
    if (provider == nullptr) {
        const std::vector<std::string> lines = log->recentLines();
        std::string message = "the provider could not be created";
        if (!lines.empty()) message += " (last trace: " + lines.back() + ")";
        failure(message);
        return kExitFailure;
    }

    std::printf("cache directory: %s\n", nativeForm(chosenCacheDirectory(config)).c_str());
    delete provider;
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    useEnvironmentLocale();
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
