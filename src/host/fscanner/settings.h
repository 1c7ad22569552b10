// What a run of fscanner is asked to do: the settings gathered from the command line, and the
// exit codes the program answers with.
#pragma once

#include <string>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

struct Settings {
    std::string cacheDir;      // native cache home; empty: the user's cache folder
    bool globalCache = false;  // one cache directory for every user (the home itself)
    std::string configFile;    // native path of a configuration file; empty: none
    std::string providerFile;  // native path of the provider library; empty: beside the program
    bool showDrives = false;   // print the drive table and stop
};

// Fills settings from the command line. False when the program should stop at once; *exitCode
// then holds the answer (0 after --help or --version, 64 after a usage error, already reported).
bool parseArguments(int argc, char** argv, Settings* settings, int* exitCode);
