// The configuration the host hands to the provider: values by section and key, read from a
// configuration file and set from the command line, together with the provider options.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "FsProvider.h"

// The provider's own section and its keys.
inline constexpr const char* kProviderSection = "fscanner.provider_remote_cache";
inline constexpr const char* kHomeKey = "home";
inline constexpr const char* kGlobalCacheKey = "globalCache";
// The threads that read directories ahead of a build: a number from 1 to kMaxJobs.
inline constexpr const char* kJobsKey = "jobs";
inline constexpr unsigned kMaxJobs = 64;

// A path written with "~" or "~/..." (also "~\\..." on Windows) as the user's home folder, the
// rest as it stands; any other text as it is, and so is every text when no home is known.
std::string expandHomeFolder(const std::string& path);

// The user's own configuration file: $XDG_CONFIG_HOME/fscanner/config (when that is an absolute
// path), else ~/.config/fscanner/config; on Windows %APPDATA%\fscanner\config. Empty when no
// folder is known.
std::string userConfigFile();

class HostConfig : public FsConfig {
  public:
    HostConfig() : FsConfig(&providerOptions_) {}
    HostConfig(const HostConfig&) = delete;
    HostConfig& operator=(const HostConfig&) = delete;

    std::string getValue(const char* section, const char* key, const char* def) const override;

    bool has(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);

    // Reads a configuration file in the host's format (ConfigFile.h). Later values replace
    // earlier ones. The keys the program knows are checked: a boolean key (globalCache) takes
    // 1/0, yes/no, true/false or on/off in any letter case and is kept as "true" or "false", the
    // way the provider reads it; a path key (home, common_trace_path) starting with "~" names
    // the home folder. An unknown section or key adds a warning "FILE:LINE: ..." to *warnings.
    // False, with the reason in *error, when the file cannot be read, a line is malformed or a
    // boolean is none.
    bool load(const std::string& nativePath, std::string* error,
              std::vector<std::string>* warnings);

    FsProviderOptions& providerOptions() { return providerOptions_; }

  private:
    FsProviderOptions providerOptions_;
    std::map<std::string, std::map<std::string, std::string>> values_;
};
