// A second process for the cache lock tests: constructs a cache object on the directory given
// as a drive-form path, waits for its access mutex with the given time-out and prints the
// status. With "keep" it ends while still holding the mutex, as a crashed owner would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cache/cachebase.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string narrow = argv[1];
    const std::wstring cacheDir(narrow.begin(), narrow.end());  // the test paths are ASCII
    const uint32_t timeoutMs = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const bool keep = argc > 3 && std::strcmp(argv[3], "keep") == 0;

    FsProviderOptions options;
    auto* cache = new FS_Cache2(L"fsc_dir", L"fsc_fil", cacheDir.c_str(), true, true, &options,
                                L"provider_remote_cache2");
    const int status = cache->lock(timeoutMs);
    std::printf("%d\n", status);
    std::fflush(stdout);
    if (keep) std::_Exit(0);
    if (status == kCacheSuccess) cache->unlock();
    delete cache;
    return 0;
}
