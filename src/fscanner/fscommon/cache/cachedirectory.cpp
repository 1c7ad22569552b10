// The per-user cache directory: its path, its creation and securing, and the check of one that
// exists.

#include "cache/cachedirectory.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "VelLogWrapper.h"
#include "corebase.h"
#include "os.h"

wchar_t* getUserCacheDir(const wchar_t* home, const wchar_t* userName, bool create) {
    VelLogWrapper* log = getVelLogFs();
    if (home == nullptr) return nullptr;

    std::wstring name;
    if (userName != nullptr) {
        name = userName;
    } else {
        wchar_t buffer[256] = {0};
        uint32_t size = 256;
        if (!os::getUserName(buffer, &size)) {
            log->traceMAX(__LINE__, __FILE__, "getUserCacheDir",
                          "::common - GetUserNameW(...) failed!\n");
            log->traceMAX(__LINE__, __FILE__, "getUserCacheDir",
                          "::common - unable to determine the current user name.\n");
            return nullptr;
        }
        buffer[255] = L'\0';
        name = buffer;
    }
    log->traceMAX(__LINE__, __FILE__, "getUserCacheDir", "::common - user name is '%ls'\n",
                  name.c_str());

    const size_t homeLength = std::wcslen(home);
    const size_t nameLength = name.size();
    const size_t chars = homeLength + nameLength + 4;
    wchar_t* path = static_cast<wchar_t*>(quilm_malloc(uint32_t(chars * sizeof(wchar_t))));
    if (path == nullptr) return nullptr;
    std::wcscpy(path, home);
    if (homeLength == 0 || home[homeLength - 1] != L'\\') std::wcscat(path, L"\\");

    // The home directory may exist already or be a drive root; only the per-user directory's
    // creation decides the outcome.
    if (create) os::createDirectory(path);

    std::wcscat(path, L"__");
    std::wcscat(path, name.c_str());
    log->traceMAX(__LINE__, __FILE__, "getUserCacheDir",
                  "::common - full cache path name is '%ls'\n", path);

    if (create) {
        // Private from the moment it exists: made open and secured after, it would leave a
        // moment in which another user could put something into it.
        if (os::createPrivateDirectory(path, name.c_str(), kCacheDirectoryAccessMask)) {
            setDirectoryAccess(path, kCacheDirectoryAccessMask, name.c_str());
        } else {
            uint32_t rc = os::lastError();
            if (rc != os::kErrorAlreadyExists) {
                log->traceMAX(__LINE__, __FILE__, "getUserCacheDir",
                              "::common - CreateDirectory(...) failed [rc = %d]!\n", int(rc));
                quilm_free(path);
                return nullptr;
            }
            // Whoever made the directory before us decides what lands in the cache and can read
            // what the provider writes there, so an existing one must be this user's own: not a
            // link planted to redirect the cache, not owned or writable by anybody else.
            std::string why;
            if (!os::isPrivateDirectory(path, name.c_str(), &why)) {
                log->traceMAX(__LINE__, __FILE__, "getUserCacheDir",
                              "::common - cache directory '%ls' is not safe to use: %s\n", path,
                              why.c_str());
                quilm_free(path);
                return nullptr;
            }
        }
    }
    return path;
}

bool setDirectoryAccess(const wchar_t* path, uint32_t rights, const wchar_t* userName) {
    if (path == nullptr || rights == 0 || userName == nullptr) return false;
    return os::secureDirectory(path, userName, rights);
}
