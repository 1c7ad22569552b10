// The provider of the remote cache library: FS_RemoteCacheProvider2, the thin shell around one
// cache engine object that the exported factory createProvider hands to the host as FsProvider.
#pragma once

#include <cstdint>

#include "FsProvider.h"
#include "VelLogWrapper.h"
#include "cache/cachestatus.h"

class FS_Cache2;

// The host understands three answers of executeQueryEx: 0 success, 1 failure, 2 timed out.
// Every cache engine status other than success and the three time-outs is a failure.
int mapCacheStatus(int status);

class FS_RemoteCacheProvider2 : public FsProvider {
  public:
    // providerOptions: the host's; the provider has every drive group served from the cache, and
    // the cache engine copies what it needs. cachePath: the cache directory; the cache engine
    // keeps its own copy. Without options or a path no cache object is made and every query
    // answers with failure.
    FS_RemoteCacheProvider2(FsProviderOptions* providerOptions, const wchar_t* cachePath);
    ~FS_RemoteCacheProvider2() override;
    FS_RemoteCacheProvider2(const FS_RemoteCacheProvider2&) = delete;
    FS_RemoteCacheProvider2& operator=(const FS_RemoteCacheProvider2&) = delete;

    int init(const FsConfig* config) override;
    int reserved(void* argument) override;
    int shutdown(const FsConfig* config) override;
    int reset(const FsConfig* config) override;
    int executeQueryEx(FsResultList* results, FsQuery* query, uint32_t maxAgeSeconds,
                       uint32_t timeoutMs) override;

    bool hasCache() const { return cache != nullptr; }
    bool isCacheCreated() const { return cacheCreated != 0; }
    bool holdsCacheLock() const { return cacheLocked != 0; }

  private:
    // Locks the cache and opens or builds it; the engine's status.
    CacheStatus createCache(uint32_t timeoutMs);
    // After a successful lock: the provider keeps exactly one ownership of the access mutex, which
    // its destructor releases; a lock taken while it already held one is given back at once.
    void keepOneLock();
    // For an administrator: removes the SYSTEM account's cache directory below the configured
    // home (per-user mode) or the whole home (global mode).
    void removeAdministratorCacheDirectory(const FsConfig* config, bool globalMode);

    FS_Cache2* cache;      // owned; null when it could not be made
    uint8_t cacheCreated;  // 1 once the first lock-and-create succeeded
    uint8_t cacheLocked;   // 1 while the provider owns the access mutex (query or shutdown)
    VelLogWrapper* logger;
};
