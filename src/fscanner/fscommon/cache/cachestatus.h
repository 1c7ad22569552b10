// The result type of the cache engine's operations: success, or why an operation could not give
// its answer. The provider turns it into the three answers the host understands (success,
// failure, timed out), so the numbers stay as they are.
#pragma once

enum CacheStatus : int {
    kCacheSuccess = 0,
    // The cache cannot answer (not opened, given up, or its tables failed): it is built anew.
    kCacheUnusable = -40,
    kCacheQueryTimedOut = -41,
    kCacheBuildTimedOut = -42,
    kCacheAlreadyOpened = -51,
    kCacheLockTimedOut = -52,
    kCacheGeneralFailure = -53,
    // Inside the engine only: a step found a table file damaged before anything was answered or
    // written (runQuery builds the cache anew and answers from it).
    kCacheDamageFound = -54,
};
