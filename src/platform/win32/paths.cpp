// Paths: full paths and the current directory from the system, and the narrow form of a path,
// which on Windows is the same path in UTF-8.
#include <errno.h>
#include <stdlib.h>

#include <vector>

#include "win32_detail.h"

namespace os {

bool fullPath(const wchar_t* path, wchar_t* out, uint32_t outChars) {
    // The runtime answers a missing or empty path with the current directory and reports a
    // zero-sized buffer through its invalid-parameter handler; neither is a path to resolve.
    if (path == nullptr || path[0] == L'\0') return detail::fail(ERROR_INVALID_NAME);
    if (out == nullptr || outChars == 0) return detail::fail(ERROR_INSUFFICIENT_BUFFER);
    errno = 0;
    if (_wfullpath(out, path, outChars) != nullptr) return true;
    if (errno == ERANGE) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
}

bool currentDirectory(wchar_t* out, uint32_t outChars) {
    if (out == nullptr || outChars == 0) return detail::fail(ERROR_INSUFFICIENT_BUFFER);
    DWORD length = GetCurrentDirectoryW(outChars, out);
    if (length == 0) return false;
    if (length >= outChars) return detail::fail(ERROR_INSUFFICIENT_BUFFER);
    // A current directory on a network share (\\server\share) lies on no drive letter.
    if (length < 2 || out[1] != L':') return detail::fail(ERROR_PATH_NOT_FOUND);
    return true;
}

bool toNativePath(const wchar_t* drivePath, std::string* native) {
    if (drivePath == nullptr || native == nullptr) return detail::fail(ERROR_INVALID_PARAMETER);
    *native = detail::wideToUtf8(drivePath, wcslen(drivePath));
    return true;
}

bool fromNativePath(const char* native, std::wstring* drivePath) {
    if (native == nullptr || drivePath == nullptr) return detail::fail(ERROR_INVALID_PARAMETER);
    if (!detail::utf8ToWide(native, strlen(native), drivePath)) {
        return detail::fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return true;
}

std::string executableDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::string();
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            size_t slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos) return std::string();
            // The root keeps its separator (C:\), every other folder loses it.
            if (slash == 2 && path[1] == L':') ++slash;
            return detail::wideToUtf8(path.substr(0, slash));
        }
        if (buffer.size() >= 32768) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace os
