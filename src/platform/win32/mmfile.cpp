// Memory-mapped files: a file handle shared for reading and writing, and one read/write view of
// the whole file at a time.
#include <new>

#include "system_calls.h"
#include "win32_detail.h"

namespace os {

struct NativeFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

struct FileMapping {
    HANDLE mapping = nullptr;
    void* view = nullptr;
};

NativeFile* fileOpen(const wchar_t* path, bool createAlways) {
    HANDLE handle = detail::openWritableHandle(path, GENERIC_READ | GENERIC_WRITE, createAlways,
                                               createAlways, FILE_FLAG_RANDOM_ACCESS);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    NativeFile* file = new (std::nothrow) NativeFile;
    if (file == nullptr) {
        sys::closeHandle(handle);
        detail::fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    file->handle = handle;
    return file;
}

bool fileGetSize(NativeFile* file, uint64_t* size) {
    if (file == nullptr || size == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    LARGE_INTEGER value;
    if (!sys::getFileSizeEx(file->handle, &value)) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

namespace {

// FILETIME units (100 ns since 1601) to nanoseconds since 1970.
constexpr int64_t kFileTime1970 = 116444736000000000LL;

int64_t nanosecondsSince1970(int64_t fileTime) {
    return (fileTime - kFileTime1970) * 100;
}

}  // namespace

bool fileStamp(NativeFile* file, FileStamp* stamp) {
    if (file == nullptr || stamp == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file->handle, &information)) return false;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(file->handle, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    stamp->volume = information.dwVolumeSerialNumber;
    stamp->fileId =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    stamp->size =
        (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp->writeTime = nanosecondsSince1970(basic.LastWriteTime.QuadPart);
    stamp->changeTime = nanosecondsSince1970(basic.ChangeTime.QuadPart);
    return true;
}

int64_t fileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t units =
        static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return nanosecondsSince1970(units);
}

bool fileSetEnd(NativeFile* file, uint64_t size) {
    if (file == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    LARGE_INTEGER target;
    target.QuadPart = static_cast<LONGLONG>(size);
    if (!sys::setFilePointerEx(file->handle, target, nullptr, FILE_BEGIN)) return false;
    return sys::setEndOfFile(file->handle) != FALSE;
}

bool fileClose(NativeFile* file) {
    if (file == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    BOOL closed = sys::closeHandle(file->handle);
    delete file;
    return closed != FALSE;
}

FileMapping* fileMap(NativeFile* file, void** view) {
    if (file == nullptr || view == nullptr) {
        detail::fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // No size given: the mapping covers the file as it is on disk (an empty file cannot be
    // mapped, which the system reports itself).
    HANDLE mapping = sys::createFileMappingW(file->handle, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (mapping == nullptr) return nullptr;
    void* address = sys::mapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (address == nullptr) {
        DWORD error = GetLastError();
        sys::closeHandle(mapping);
        SetLastError(error);
        return nullptr;
    }
    FileMapping* result = new (std::nothrow) FileMapping;
    if (result == nullptr) {
        sys::unmapViewOfFile(address);
        sys::closeHandle(mapping);
        detail::fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    result->mapping = mapping;
    result->view = address;
    *view = address;
    return result;
}

bool fileUnmap(FileMapping* mapping) {
    if (mapping == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    BOOL unmapped = sys::unmapViewOfFile(mapping->view);
    DWORD error = unmapped ? ERROR_SUCCESS : GetLastError();
    BOOL closed = sys::closeHandle(mapping->mapping);
    delete mapping;
    if (!unmapped) return detail::fail(error);
    return closed != FALSE;
}

bool fileRelease(FileMapping* mapping, uint64_t offset, uint64_t length) {
    if (mapping == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    if (length == 0) return true;
    // The view's extent, as the system rounded it to pages.
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(mapping->view, &region, sizeof region) == 0) return false;
    const uint64_t viewLength = region.RegionSize;
    if (offset >= viewLength) return true;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t page = system.dwPageSize;
    const uint64_t end = length > viewLength - offset ? viewLength : offset + length;
    const uint64_t from = offset / page * page;
    const uint64_t to = end / page * page;
    if (from >= to) return true;
    // Unlocking pages that were never locked takes them out of the working set: those of a
    // view of a file go to the system's lists of the file's pages (modified ones are still
    // written), from which a touch brings them back. The system reports that they were not
    // locked, which is what is expected here.
    if (sys::virtualUnlock(static_cast<char*>(mapping->view) + from,
                           static_cast<SIZE_T>(to - from))) {
        return true;
    }
    return GetLastError() == ERROR_NOT_LOCKED;
}

}  // namespace os
