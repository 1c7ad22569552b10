// Host objects for tests: a configuration of literal values, a query of literal lists and a
// result list that keeps what it receives, each as small as the provider interface allows.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FsProvider.h"

constexpr const char* kProviderSection = "fscanner.provider_remote_cache";

class TestConfig : public FsConfig {
  public:
    explicit TestConfig(FsProviderOptions* options) : FsConfig(options) {}

    TestConfig& set(const std::string& section, const std::string& key, const std::string& value) {
        values_[{section, key}] = value;
        return *this;
    }
    // The provider's own section.
    TestConfig& set(const std::string& key, const std::string& value) {
        return set(kProviderSection, key, value);
    }

    std::string getValue(const char* section, const char* key, const char* def) const override {
        const auto it = values_.find({section, key});
        return it != values_.end() ? it->second : std::string(def);
    }

  private:
    std::map<std::pair<std::string, std::string>, std::string> values_;
};

class TestQuery : public FsQuery {
  public:
    PathEntryList includedPaths;
    PathEntryList excludedPaths;
    FileSystemNameList includedFileSystems;
    FileSystemNameList excludedFileSystems;
    std::wstring criteria = L"1";
    bool caseSensitive = false;
    uint32_t driveListOption = 0;
    const char* cpuThreshold = nullptr;
    bool skipRefresh = false;
    int calls = 0;  // calls of any slot

    const PathEntryList* getIncludedPaths() override { return counted(&includedPaths); }
    const PathEntryList* getExcludedPaths() override { return counted(&excludedPaths); }
    const FileSystemNameList* getIncludedFileSystems() override {
        return counted(&includedFileSystems);
    }
    const FileSystemNameList* getExcludedFileSystems() override {
        return counted(&excludedFileSystems);
    }
    const wchar_t* getCriteria() override { return counted(criteria.c_str()); }
    bool isCaseSensitive() override { return counted(caseSensitive); }
    uint32_t getDriveListOption() override { return counted(driveListOption); }
    const char* getCpuThreshold() override { return counted(cpuThreshold); }
    bool skipCacheRefresh() override { return counted(skipRefresh); }
    bool acceptFileName(const wchar_t*) override { return counted(true); }

  private:
    template <typename T>
    T counted(T value) {
        ++calls;
        return value;
    }
};

class TestResultList : public FsResultList {
  public:
    struct File {
        std::wstring directory;
        std::wstring name;
        int64_t size;
        uint32_t attributes;
        std::wstring md5;
        uint32_t crc32;
        uint32_t q32;
    };
    std::vector<File> files;
    int directFiles = 0;  // addFileInfo calls

    int addFileInfo(const wchar_t*, const wchar_t*, int64_t, uint32_t) override {
        ++directFiles;
        return 0;
    }
    int addFile(const wchar_t* directory, const wchar_t* name, int64_t size, uint32_t attributes,
                const wchar_t* md5, uint32_t crc32, uint32_t q32) override {
        files.push_back({directory ? directory : L"", name ? name : L"", size, attributes,
                         md5 ? md5 : L"", crc32, q32});
        return 0;
    }
};
