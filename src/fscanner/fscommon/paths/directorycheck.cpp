// The directory test of the cache build.

#include "paths/directorycheck.h"

#include <cwchar>

#include "VelLogWrapper.h"
#include "os.h"

namespace {

bool isDriveRoot(const wchar_t* path) {
    const wchar_t letter = path[0];
    const bool isLetter = (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
    return isLetter && path[1] == L':' && path[2] == L'\\' && path[3] == L'\0';
}

}  // namespace

bool fs_isValidPath(wchar_t* path) {
    VelLogWrapper* log = getVelLogFs();
    if (path == nullptr) {
        log->traceMAX(__LINE__, __FILE__, "fs_isValidPath",
                      "fs_isValidPath - path name specified is null\n");
        return false;
    }
    // A root cannot be looked up as an entry of its own, and it is always a directory.
    if (isDriveRoot(path)) return true;

    const size_t length = std::wcslen(path);
    if (length > 0 && path[length - 1] == L'\\') path[length - 1] = L'\0';

    os::FindData data;
    os::FindHandle* handle = os::findFirstFile(path, &data);
    if (handle == nullptr) {
        log->traceMAX(__LINE__, __FILE__, "fs_isValidPath",
                      "fs_isValidPath - invalid file handle. Error %u opening '%ls' path\n",
                      os::lastError(), path);
        return false;
    }
    os::findClose(handle);
    return (data.attributes & os::kAttrDirectory) != 0 &&
           (data.attributes & os::kAttrReparsePoint) == 0;
}
