// Files and directories by path.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "system_calls.h"
#include "win32_detail.h"

namespace os {

namespace detail {

// Gives a handle only when the name itself is a plain disk file with no second hard link. It opens
// first and then inspects the handle, so the checks hold for the very object that will be written.
// The caller must close the handle it gets.
HANDLE openWritableHandle(const wchar_t* path, DWORD access, bool create, bool truncate,
                          DWORD flags) {
    if (path == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool replace = create && truncate;
    // Each round either ends, or put aside what stood at the name.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // OPEN_ALWAYS, unlike CREATE_ALWAYS, keeps an existing file's content until the checks
        // below have passed. The reparse flag opens a link itself, not its target.
        HANDLE handle =
            sys::createFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             create ? OPEN_ALWAYS : OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return handle;
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = GetFileInformationByHandle(handle, &info) != FALSE;
        const bool directory = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The test of known must come before those that read info, which is not filled in when the
        // query failed.
        if (GetFileType(handle) != FILE_TYPE_DISK || !known || directory ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            info.nNumberOfLinks > 1) {
            // Closed before the delete, because the handle does not share delete access and
            // DeleteFileW would fail while it is open. For a symbolic link with create and
            // truncate, round one deletes the link and round two creates a new file.
            sys::closeHandle(handle);
            // What replaces a file anyway may replace whatever stands at its name: deleting a
            // link or a second name of another file deletes only that name.
            if (replace && known && !directory && DeleteFileW(path)) continue;
            fail(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // A new handle's file pointer is at 0, so this cuts the file to zero length; access must
        // include GENERIC_WRITE.
        if (truncate && !SetEndOfFile(handle)) {
            DWORD error = GetLastError();
            sys::closeHandle(handle);
            fail(error);
            return INVALID_HANDLE_VALUE;
        }
        // OPEN_ALWAYS leaves ERROR_ALREADY_EXISTS behind when it opens an existing file, although
        // that is a success.
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    fail(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

}  // namespace detail

bool folderIdentity(const wchar_t* path, std::wstring* identity) {
    if (path == nullptr || identity == nullptr) return detail::fail(ERROR_INVALID_PARAMETER);
    // Opened through any links: the identity is the directory's own, whatever names it.
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(handle, &info);
    // Read before CloseHandle, which may change the last error.
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    if (!ok) return detail::fail(error);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return detail::fail(ERROR_DIRECTORY);
    }
    wchar_t buffer[32];
    // 8 + 1 + 16 = 25 characters and the terminator fit in 32. Serial 1234ABCD with index halves
    // 00010000 and 0000002A gives 1234ABCD_000100000000002A.
    swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%08lX_%08lX%08lX",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow));
    *identity = buffer;
    return true;
}

bool createDirectory(const wchar_t* path) {
    return CreateDirectoryW(path, nullptr) != FALSE;
}

bool removeDirectory(const wchar_t* path) {
    return RemoveDirectoryW(path) != FALSE;
}

// A link is judged by its own attributes, not its target's, so it does not count as plain; nor
// does a missing path.
bool isPlainFile(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool deleteFile(const wchar_t* path) {
    return sys::deleteFileW(path) != FALSE;
}

// Replaces an existing file at the target. A file cannot move to another volume, since copying is
// not allowed here.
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
    if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return _wfopen(path, wideMode.c_str());
    // Writing: never through a planted link, never into anything but a plain file.
    const bool update = std::strchr(mode, '+') != nullptr;
    const bool append = mode[0] == 'a';
    // Modes w and a create a missing file, r+ does not, and only w empties an existing one. So a+
    // asks for read and write access and keeps the content.
    HANDLE handle = detail::openWritableHandle(path, GENERIC_WRITE | (update ? GENERIC_READ : 0),
                                               mode[0] == 'w' || append, mode[0] == 'w', 0);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    int flags = (update ? _O_RDWR : _O_WRONLY) | (append ? _O_APPEND : 0);
    // Text mode unless asked otherwise, as the runtime's own open gives it.
    flags |= std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
    // On success the descriptor owns the handle, so from here on _close releases both; once
    // _wfdopen succeeds, the stream owns them and fclose does it.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    FILE* stream = _wfdopen(fd, wideMode.c_str());
    if (stream == nullptr) _close(fd);
    return stream;
}

}  // namespace os
