// The exported side of the library: the FsProvider members the host links against, the factory
// createProvider, and FS_RemoteCacheProvider2, which forwards queries to its cache engine and
// turns the engine's status codes into the three answers the host understands.
#include "fs_remote2cacheprovider.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <string>

#include "TracePhrases.h"
#include "base/narrowtext.h"
#include "cache/cachebase.h"
#include "cache/cachedirectory.h"
#include "cache/cachediscard.h"
#include "corebase.h"

// ---- FsProvider: exported with its default bodies; there is no state to construct or copy ----

FsProvider::FsProvider() = default;
FsProvider::FsProvider(const FsProvider&) = default;
FsProvider& FsProvider::operator=(const FsProvider&) = default;
FsProvider::~FsProvider() = default;
int FsProvider::shutdown(const FsConfig*) {
    return 0;
}
int FsProvider::reset(const FsConfig*) {
    return 0;
}

namespace {

const char kConfigSection[] = "fscanner.provider_remote_cache";
// How long shutdown waits for a query of another process that holds the cache.
constexpr uint32_t kShutdownTimeoutMs = 30000;

// ---- The cache engine seam ----
// The provider reaches its FS_Cache2 only through the functions of this block.

FS_Cache2* newCache(const wchar_t* cachePath, FsProviderOptions* providerOptions) {
    // The directories and files table names, compact integers and the update flag file on.
    return new (std::nothrow) FS_Cache2(L"fsc_dir", L"fsc_fil", cachePath, true, true,
                                        providerOptions, L"provider_remote_cache2");
}

void deleteCache(FS_Cache2* cache) {
    delete cache;
}

CacheStatus cacheLock(FS_Cache2* cache, uint32_t timeoutMs) {
    return cache->lock(timeoutMs);
}

void cacheUnlock(FS_Cache2* cache) {
    cache->unlock();
}

CacheStatus cacheCreate(FS_Cache2* cache, uint32_t timeoutMs, uint32_t disposition) {
    return cache->create(timeoutMs, disposition);
}

CacheStatus cacheRunQuery(FS_Cache2* cache, FsResultList* results, FsQuery* query,
                          uint32_t timeoutMs, uint32_t maxAgeSeconds) {
    return cache->runQuery(results, query, timeoutMs, maxAgeSeconds);
}

bool cacheClose(FS_Cache2* cache) {
    return cache->close();
}

bool cacheCompact(FS_Cache2* cache) {
    return cache->compact();
}

bool cacheRemoveCacheFiles(FS_Cache2* cache) {
    return cache->removeCacheFiles();
}

void cacheSetReaders(FS_Cache2* cache, uint32_t readers) {
    cache->builder().setReaders(readers);
}

// ---- end of the cache engine seam ----

// The per-user cache directory below the home, when there is one. The directory call answers in
// the host's heap, which is given back at once.
std::optional<std::wstring> userCacheDirectory(const wchar_t* home, const wchar_t* userName,
                                               bool create) {
    wchar_t* directory = getUserCacheDir(home, userName, create);
    if (directory == nullptr) return std::nullopt;
    std::wstring copy = directory;
    quilm_free(directory);
    return copy;
}

}  // namespace

int mapCacheStatus(int status) {
    switch (status) {
        case kCacheSuccess:
            return 0;
        case kCacheLockTimedOut:
        case kCacheBuildTimedOut:
        case kCacheQueryTimedOut:
            return 2;
        default:
            return 1;
    }
}

// ---- FS_RemoteCacheProvider2 ----

FS_RemoteCacheProvider2::FS_RemoteCacheProvider2(FsProviderOptions* providerOptions,
                                                 const wchar_t* cachePath)
    : cache(nullptr), cacheCreated(0), cacheLocked(0), logger(getVelLogFs()) {
    if (providerOptions == nullptr) return;
    // Every drive group is served from the cache, so results never arrive through addFileInfo.
    providerOptions->cacheAllDriveGroups = 1;
    if (cachePath != nullptr) cache = newCache(cachePath, providerOptions);
}

FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2() {
    logger->traceMidEntry(__LINE__, __FILE__, "~FS_RemoteCacheProvider2",
                          "FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - calling close...\n");
    if (cache != nullptr) cacheClose(cache);

    logger->traceMAX(
        __LINE__, __FILE__, "~FS_RemoteCacheProvider2",
        "FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - compacting cache db...\n");
    if (cache != nullptr && cacheCompact(cache)) {
        logger->traceMAX(
            __LINE__, __FILE__, "~FS_RemoteCacheProvider2",
            "FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - cache db compacted!\n");
    } else {
        logger->traceMAX(__LINE__, __FILE__, "~FS_RemoteCacheProvider2",
                         "FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - cache db compact "
                         "action failed!\n");
    }

    if (cache != nullptr) {
        // The access mutex taken by the first query (or by shutdown) is held until now. Only an
        // ownership of this provider's is given back: the thread may hold the same mutex through
        // another provider of the same cache directory.
        if (cacheLocked != 0) cacheUnlock(cache);
        cacheLocked = 0;
        deleteCache(cache);
        cache = nullptr;
    }
}

int FS_RemoteCacheProvider2::init(const FsConfig* config) {
    // The threads that read folders ahead of a build: the configured number from 1 to 64, or
    // the engine's default (one per processor, at most 8) for anything else.
    if (config == nullptr || cache == nullptr) return 0;
    const std::string jobs = config->getValue(kConfigSection, "jobs", "");
    uint32_t readers = 0;
    if (!jobs.empty() && jobs.size() <= 2 &&
        jobs.find_first_not_of("0123456789") == std::string::npos) {
        readers = static_cast<uint32_t>(std::stoul(jobs));
        if (readers > 64) readers = 0;
    }
    cacheSetReaders(cache, readers);
    return 0;
}

int FS_RemoteCacheProvider2::reserved(void*) {
    return 0;
}

int FS_RemoteCacheProvider2::shutdown(const FsConfig* config) {
    logger->traceMidEntry(__LINE__, __FILE__, "shutdown",
                          "FS_RemoteCacheProvider2::shutdown - enter...\n");
    const std::string globalCache =
        config != nullptr ? config->getValue(kConfigSection, "globalCache", "false") : "false";
    if (cache == nullptr) return 0;

    if (cacheLock(cache, kShutdownTimeoutMs) != kCacheSuccess) {
        logger->traceMidExit(__LINE__, __FILE__, "shutdown",
                             "FS_RemoteCacheProvider2::shutdown - could not lock cache %d!\n", 1);
        return 1;
    }
    // The lock stays with the provider (its destructor releases it), once.
    keepOneLock();

    if (cacheCreate(cache, kShutdownTimeoutMs, FS_CACHE_CREATE) != kCacheSuccess) {
        logger->traceMAX(__LINE__, __FILE__, "shutdown",
                         "FS_RemoteCacheProvider2::shutdown - cache creation failed!\n");
        return 1;
    }
    cacheClose(cache);
    const bool removed = cacheRemoveCacheFiles(cache);

    if (!isAdministrator()) {
        logger->traceMAX(__LINE__, __FILE__, "shutdown", "User is not Administrator\n");
    } else {
        removeAdministratorCacheDirectory(config, globalCache == "true");
    }
    return removed ? 0 : 1;
}

void FS_RemoteCacheProvider2::removeAdministratorCacheDirectory(const FsConfig* config,
                                                                bool globalMode) {
    const std::string home =
        config != nullptr ? config->getValue(kConfigSection, "home", "C:\\") : "C:\\";
    wchar_t* wideHome = toWideString(home.c_str());
    if (wideHome == nullptr) {
        logger->traceMAX(__LINE__, __FILE__, "shutdown", "No cache dir...\n");
        return;
    }

    std::optional<std::wstring> directory;
    if (!globalMode) {
        directory = userCacheDirectory(wideHome, L"SYSTEM", false);
        logger->traceMAX(__LINE__, __FILE__, "shutdown",
                         "User is an Administrator  - checking also cache of SYSTEM user\n");
    } else {
        logger->traceMAX(__LINE__, __FILE__, "shutdown",
                         "::shutdown[provider_remote_cache2] - Global cache mode enabled\n");
        directory = wideHome;
    }
    delete[] wideHome;

    if (!directory) {
        logger->traceMAX(__LINE__, __FILE__, "shutdown", "No such directory\n");
        return;
    }
    char* narrowDirectory = toNarrowString(directory->c_str());
    // The removal never follows a link and never removes a drive root, so a global home such as
    // C:\ or a link planted in the SYSTEM account's directory cannot take other files with it.
    deleteDirectoryRecursive(narrowDirectory);
    logger->traceMAX(__LINE__, __FILE__, "shutdown", "Removing directory [%s]\n", narrowDirectory);
    delete[] narrowDirectory;
}

int FS_RemoteCacheProvider2::reset(const FsConfig* config) {
    return shutdown(config);
}

void FS_RemoteCacheProvider2::keepOneLock() {
    // The mutex is re-entrant for its owner: every successful lock is one more ownership, and
    // the destructor gives back one. A second one kept here would make other processes wait for
    // as long as this thread lives.
    if (cacheLocked != 0) {
        cacheUnlock(cache);
    } else {
        cacheLocked = 1;
    }
}

CacheStatus FS_RemoteCacheProvider2::createCache(uint32_t timeoutMs) {
    if (cache == nullptr) return kCacheGeneralFailure;

    const CacheStatus lockStatus = cacheLock(cache, timeoutMs);
    if (lockStatus == kCacheLockTimedOut) {
        logger->traceMAX(__LINE__, __FILE__, "create",
                         "FS_RemoteCacheProvider2::create" FSC_TRACE_CACHE_LOCK_TIMED_OUT "\n");
        return lockStatus;
    }
    if (lockStatus != kCacheSuccess) {
        logger->traceMAX(__LINE__, __FILE__, "create",
                         "FS_RemoteCacheProvider2::create - cache lock failed!\n");
        return lockStatus;
    }
    logger->traceMAX(__LINE__, __FILE__, "create",
                     "FS_RemoteCacheProvider2::create - cache lock success!\n");

    const CacheStatus status = cacheCreate(cache, timeoutMs, FS_CACHE_OPEN_ALWAYS);
    if (status != kCacheSuccess) {
        // The next query locks again; without this release every failed attempt would leave one
        // more ownership of the machine-wide mutex behind, and the destructor's single release
        // would keep other processes waiting for as long as this thread lives. (An ownership
        // that an earlier shutdown kept stays.)
        cacheUnlock(cache);
        return status;
    }
    keepOneLock();
    return status;
}

int FS_RemoteCacheProvider2::executeQueryEx(FsResultList* results, FsQuery* query,
                                            uint32_t maxAgeSeconds, uint32_t timeoutMs) {
    if (cacheCreated == 0) {
        logger->traceMAX(__LINE__, __FILE__, "executeQueryEx",
                         "FS_RemoteCacheProvider2::executeQueryEx - creating cache...\n");
        const CacheStatus status = createCache(timeoutMs);
        if (status != kCacheSuccess) {
            logger->traceMidExit(
                __LINE__, __FILE__, "executeQueryEx",
                "FS_RemoteCacheProvider2::executeQueryEx - create cache failed with error %d\n",
                status);
            return mapCacheStatus(status);
        }
        // From here on the provider holds the cache's access mutex until it is destroyed.
        cacheCreated = 1;
    }

    const CacheStatus status = cache != nullptr
                                   ? cacheRunQuery(cache, results, query, timeoutMs, maxAgeSeconds)
                                   : kCacheUnusable;
    return mapCacheStatus(status);
}

// ---- the factory ----

extern "C" PROVIDER_API FsProvider* createProvider(FsConfig* config) {
    VelLogWrapper* log = getVelLogFs();
    const char* const defaultHome = "C:\\";
    const char* const defaultGlobalCache = "false";

    if (config == nullptr) {
        log->traceMAX(__LINE__, __FILE__, "createProvider",
                      "::createProvider[provider_remote_cache2] - can't open config file\n");
        return nullptr;
    }
    // The provider writes into the options and the cache engine reads them unchecked.
    FsProviderOptions* providerOptions = config->options();
    if (providerOptions == nullptr) {
        log->traceMAX(__LINE__, __FILE__, "createProvider",
                      "::createProvider[provider_remote_cache2] - config holds no provider "
                      "options, no provider created\n");
        return nullptr;
    }

    const std::string home = config->getValue(kConfigSection, "home", defaultHome);
    const std::string globalCache =
        config->getValue(kConfigSection, "globalCache", defaultGlobalCache);

    wchar_t* wideHome = toWideString(home.c_str());
    if (wideHome == nullptr) return nullptr;

    std::optional<std::wstring> cachePath;
    if (globalCache == "true") {
        log->traceMAX(__LINE__, __FILE__, "createProvider",
                      "::createProvider[provider_remote_cache2] - Global cache mode enabled\n");
        cachePath = wideHome;
    } else {
        log->traceMAX(__LINE__, __FILE__, "createProvider",
                      "::createProvider[provider_remote_cache2] - Global cache mode disabled\n");
        cachePath = userCacheDirectory(wideHome, nullptr, true);
    }
    if (!cachePath) {
        delete[] wideHome;
        return nullptr;
    }
    log->traceMAX(__LINE__, __FILE__, "createProvider",
                  "::createProvider[provider_remote_cache2] - user cache pathname is '%ls'\n",
                  cachePath->c_str());

    FS_RemoteCacheProvider2* provider =
        new (std::nothrow) FS_RemoteCacheProvider2(providerOptions, cachePath->c_str());
    if (provider != nullptr && provider->init(config) != 0) {
        delete provider;
        provider = nullptr;
    }

    delete[] wideHome;
    return provider;
}
