// Files and directories by path.
#include <errno.h>
#include <stdio.h>

#include <string>

#include "win32_detail.h"

namespace os {

bool createDirectory(const wchar_t* path) {
    return CreateDirectoryW(path, nullptr) != FALSE;
}

bool removeDirectory(const wchar_t* path) {
    return RemoveDirectoryW(path) != FALSE;
}

bool deleteFile(const wchar_t* path) {
    return DeleteFileW(path) != FALSE;
}

bool moveFile(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

FILE* openFile(const wchar_t* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c) {
        wideMode.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    return _wfopen(path, wideMode.c_str());
}

}  // namespace os
