// The host's side of the provider boundary: the objects that the host hands to a provider
// (FsConfig with its FsProviderOptions, FsQuery, FsResultList, ChecksumFilter) and the exported
// abstract provider class FsProvider with its factory createProvider.
//
// The virtual slots the provider calls keep fixed positions; slots the provider does not use are
// declared as reserved virtuals so that the listed ones stay where they belong.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "PathEntry.h"
#include "hostexport.h"

typedef std::vector<std::wstring> FileSystemNameList;

// Known checksums a host may filter results by.
struct ChecksumFilter {
    std::vector<uint32_t> crc32Values;             // whole-file CRC-32 values
    std::vector<uint32_t> crc32First1kValues;      // CRC-32 of the first 1024 bytes
    std::vector<std::array<uint8_t, 16>> md5Values;
    std::vector<std::array<uint8_t, 32>> sha256Values;  // carried, never compared
    uint32_t nonEmpty = 0;                          // 0 when the filter holds nothing
};

struct FsProviderOptions {
    ChecksumFilter* fileFilter = nullptr;
    // Any of the bits 0xE0: MD5, CRC-32 and the first-1024-byte CRC-32 are computed while the
    // cache is built and stored in it.
    uint32_t checksumFlags = 0;
    uint32_t reserved = 0;  // copied by the provider, never read
    uint8_t cacheAllDriveGroups = 0;
};

class FsConfig {
public:
    explicit FsConfig(FsProviderOptions* options) : options_(options) {}
    virtual ~FsConfig() {}
    virtual int reserved1() { return 0; }
    virtual int reserved2() { return 0; }
    // Slot 3: the configured value of section/key, or the default.
    virtual std::string getValue(const char* section, const char* key, const char* def) const = 0;

    FsProviderOptions* options() const { return options_; }

protected:
    FsProviderOptions* options_;  // the second word of the object
};

class FsQuery {
public:
    virtual ~FsQuery() {}
    virtual int reserved1() { return 0; }
    virtual int reserved2() { return 0; }
    virtual int reserved3() { return 0; }
    virtual int reserved4() { return 0; }
    virtual int reserved5() { return 0; }
    virtual int reserved6() { return 0; }
    virtual int reserved7() { return 0; }
    virtual const PathEntryList* getIncludedPaths() = 0;              // 8
    virtual const PathEntryList* getExcludedPaths() = 0;              // 9
    virtual const FileSystemNameList* getIncludedFileSystems() = 0;  // 10
    virtual const FileSystemNameList* getExcludedFileSystems() = 0;  // 11
    virtual const wchar_t* getCriteria() = 0;                         // 12
    virtual bool isCaseSensitive() = 0;                               // 13
    virtual int reserved14() { return 0; }
    virtual int reserved15() { return 0; }
    virtual int reserved16() { return 0; }
    virtual int reserved17() { return 0; }
    virtual int reserved18() { return 0; }
    virtual int reserved19() { return 0; }
    virtual uint32_t getDriveListOption() = 0;                        // 20
    virtual int reserved21() { return 0; }
    virtual const char* getCpuThreshold() = 0;                        // 22
    virtual int reserved23() { return 0; }
    virtual bool skipCacheRefresh() = 0;                              // 24
    virtual int reserved25() { return 0; }
    virtual int reserved26() { return 0; }
    virtual bool acceptFileName(const wchar_t* fileName) = 0;         // 27
};

class FsResultList {
public:
    virtual ~FsResultList() {}
    // Slot 1: a file found by walking a drive directly (never called by the cache provider).
    virtual int addFileInfo(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                            uint32_t attributes) = 0;
    // Slot 2: one file found in the cache. directoryPath ends in a backslash; the strings are
    // valid only during the call.
    virtual int addFile(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                        uint32_t attributes, const wchar_t* md5, uint32_t crc32, uint32_t q32) = 0;
};

class PROVIDER_API FsProvider {
public:
    FsProvider();
    FsProvider(const FsProvider& other);
    FsProvider& operator=(const FsProvider& other);
    virtual ~FsProvider();
    virtual int init(const FsConfig* config) = 0;
    virtual int reserved(void* argument) = 0;
    virtual int shutdown(const FsConfig* config);
    virtual int reset(const FsConfig* config);
    // 0 success, 1 failure, 2 timed out.
    virtual int executeQueryEx(FsResultList* results, FsQuery* query, uint32_t maxAgeSeconds,
                               uint32_t timeoutMs) = 0;
};

extern "C" PROVIDER_API FsProvider* createProvider(FsConfig* config);
typedef FsProvider* (*CreateProviderFn)(FsConfig* config);
