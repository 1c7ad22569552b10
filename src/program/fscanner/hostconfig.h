// The configuration the host hands to the provider: values by section and key, read from a
// configuration file and set from the command line, together with the provider options.
#pragma once

#include <map>
#include <string>

#include "FsProvider.h"

// The provider's own section and its keys.
inline constexpr const char* kProviderSection = "fscanner.provider_remote_cache";
inline constexpr const char* kHomeKey = "home";
inline constexpr const char* kGlobalCacheKey = "globalCache";

class HostConfig : public FsConfig {
  public:
    HostConfig() : FsConfig(&providerOptions_) {}
    HostConfig(const HostConfig&) = delete;
    HostConfig& operator=(const HostConfig&) = delete;

    std::string getValue(const char* section, const char* key, const char* def) const override;

    bool has(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);

    // Reads a file of "[section]" headers and "key = value" lines (blanks around both trimmed;
    // empty lines and lines starting with # or ; ignored; keys before any header belong to the
    // section ""). Later values replace earlier ones. False, with the reason in *error, when
    // the file cannot be read or a line is neither of these.
    bool load(const std::string& nativePath, std::string* error);

    FsProviderOptions& providerOptions() { return providerOptions_; }

  private:
    FsProviderOptions providerOptions_;
    std::map<std::string, std::map<std::string, std::string>> values_;
};
