// The command line of fscanner.
#include <CLI/CLI.hpp>

#include "settings.h"

bool parseArguments(int argc, char** argv, Settings* settings, int* exitCode) {
    CLI::App app{"Lists the files of this machine from a persistent cache kept by the provider.",
                 "fscanner"};
    app.add_option("--cache-dir", settings->cacheDir,
                   "Cache home folder (default: the user's cache folder, such as "
                   "~/.cache/fscanner)")
        ->type_name("DIR");
    app.add_flag("--global-cache", settings->globalCache,
                 "Keep one cache for all users in the cache home itself instead of one folder "
                 "per user below it");
    app.add_option("--config", settings->configFile,
                   "Configuration file of \"key = value\" lines under [section] headers; the "
                   "options above override it")
        ->type_name("FILE");
    app.add_flag("--drives", settings->showDrives,
                 "Print the drive table (letter, native root, type bit, file system) and exit");
    app.add_option("--provider", settings->providerFile,
                   "Provider library to load (default: the one beside this program)")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string("fscanner ") + FSCANNER_VERSION);
    app.footer("Exit status: 0 success, 1 failure, 64 usage error.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Prints the help or version text, or the error with a hint, and says how to end.
        const int code = app.exit(error);
        *exitCode = code == 0 ? kExitSuccess : kExitUsage;
        return false;
    }
    return true;
}
