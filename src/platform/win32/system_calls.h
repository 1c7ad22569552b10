// The Win32 backend's system-call table: the system functions that tests replace (see
// os::setSystemCall), each with the signature its entry holds (the API's own, WINAPI), and the
// calls the backend makes through them. A call goes to the replacement when there is one and to
// the system otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "../system_call_table.h"
#include "win32_detail.h"

namespace os::sys {

using FindFirstFileWFn = HANDLE(WINAPI*)(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
using FindNextFileWFn = BOOL(WINAPI*)(HANDLE find, LPWIN32_FIND_DATAW data);
using FindCloseFn = BOOL(WINAPI*)(HANDLE find);
using SetFilePointerExFn = BOOL(WINAPI*)(HANDLE file, LARGE_INTEGER distance,
                                         PLARGE_INTEGER position, DWORD method);
using SetEndOfFileFn = BOOL(WINAPI*)(HANDLE file);
using GetTickCountFn = DWORD(WINAPI*)();
using SleepFn = void(WINAPI*)(DWORD milliseconds);
using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR path, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD attributes, HANDLE templateFile);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE handle);
using GetFileSizeExFn = BOOL(WINAPI*)(HANDLE file, PLARGE_INTEGER size);
using CreateFileMappingWFn = HANDLE(WINAPI*)(HANDLE file, LPSECURITY_ATTRIBUTES security,
                                             DWORD protection, DWORD sizeHigh, DWORD sizeLow,
                                             LPCWSTR name);
using MapViewOfFileFn = LPVOID(WINAPI*)(HANDLE mapping, DWORD access, DWORD offsetHigh,
                                        DWORD offsetLow, SIZE_T bytes);
using UnmapViewOfFileFn = BOOL(WINAPI*)(LPCVOID view);
using DeleteFileWFn = BOOL(WINAPI*)(LPCWSTR path);
using VirtualUnlockFn = BOOL(WINAPI*)(LPVOID address, SIZE_T bytes);

enum Entry : size_t {
    kFindFirstFileW,
    kFindNextFileW,
    kFindClose,
    kSetFilePointerEx,
    kSetEndOfFile,
    kGetTickCount,
    kSleep,
    kCreateFileW,
    kCloseHandle,
    kGetFileSizeEx,
    kCreateFileMappingW,
    kMapViewOfFile,
    kUnmapViewOfFile,
    kDeleteFileW,
    kVirtualUnlock,
    kEntryCount
};

// The replacements, null where the system is called.
extern std::atomic<SystemCall> g_replacements[kEntryCount];
// The calls made through each entry.
extern std::atomic<uint64_t> g_calls[kEntryCount];

// Counts the call and gives what it goes to: the replacement, or null for the system.
template <typename Fn>
Fn replacementOf(Entry entry) {
    return os::detail::countedReplacement<Fn>(g_replacements[entry], g_calls[entry]);
}

// ---- the calls through the table ----
inline HANDLE findFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    FindFirstFileWFn f = replacementOf<FindFirstFileWFn>(kFindFirstFileW);
    return f != nullptr ? f(pattern, data) : ::FindFirstFileW(pattern, data);
}
inline BOOL findNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
    FindNextFileWFn f = replacementOf<FindNextFileWFn>(kFindNextFileW);
    return f != nullptr ? f(find, data) : ::FindNextFileW(find, data);
}
inline BOOL findClose(HANDLE find) {
    FindCloseFn f = replacementOf<FindCloseFn>(kFindClose);
    return f != nullptr ? f(find) : ::FindClose(find);
}
inline BOOL setFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                             DWORD method) {
    SetFilePointerExFn f = replacementOf<SetFilePointerExFn>(kSetFilePointerEx);
    return f != nullptr ? f(file, distance, position, method)
                        : ::SetFilePointerEx(file, distance, position, method);
}
inline BOOL setEndOfFile(HANDLE file) {
    SetEndOfFileFn f = replacementOf<SetEndOfFileFn>(kSetEndOfFile);
    return f != nullptr ? f(file) : ::SetEndOfFile(file);
}
inline DWORD getTickCount() {
    GetTickCountFn f = replacementOf<GetTickCountFn>(kGetTickCount);
    return f != nullptr ? f() : ::GetTickCount();
}
inline void sleep(DWORD milliseconds) {
    SleepFn f = replacementOf<SleepFn>(kSleep);
    if (f != nullptr) {
        f(milliseconds);
    } else {
        ::Sleep(milliseconds);
    }
}
inline HANDLE createFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD attributes, HANDLE templateFile) {
    CreateFileWFn f = replacementOf<CreateFileWFn>(kCreateFileW);
    return f != nullptr ? f(path, access, share, security, disposition, attributes, templateFile)
                        : ::CreateFileW(path, access, share, security, disposition, attributes,
                                        templateFile);
}
inline BOOL closeHandle(HANDLE handle) {
    CloseHandleFn f = replacementOf<CloseHandleFn>(kCloseHandle);
    return f != nullptr ? f(handle) : ::CloseHandle(handle);
}
inline BOOL getFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    GetFileSizeExFn f = replacementOf<GetFileSizeExFn>(kGetFileSizeEx);
    return f != nullptr ? f(file, size) : ::GetFileSizeEx(file, size);
}
inline HANDLE createFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection,
                                 DWORD sizeHigh, DWORD sizeLow, LPCWSTR name) {
    CreateFileMappingWFn f = replacementOf<CreateFileMappingWFn>(kCreateFileMappingW);
    return f != nullptr ? f(file, security, protection, sizeHigh, sizeLow, name)
                        : ::CreateFileMappingW(file, security, protection, sizeHigh, sizeLow, name);
}
inline LPVOID mapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes) {
    MapViewOfFileFn f = replacementOf<MapViewOfFileFn>(kMapViewOfFile);
    return f != nullptr ? f(mapping, access, offsetHigh, offsetLow, bytes)
                        : ::MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
}
inline BOOL unmapViewOfFile(LPCVOID view) {
    UnmapViewOfFileFn f = replacementOf<UnmapViewOfFileFn>(kUnmapViewOfFile);
    return f != nullptr ? f(view) : ::UnmapViewOfFile(view);
}
inline BOOL deleteFileW(LPCWSTR path) {
    DeleteFileWFn f = replacementOf<DeleteFileWFn>(kDeleteFileW);
    return f != nullptr ? f(path) : ::DeleteFileW(path);
}
inline BOOL virtualUnlock(LPVOID address, SIZE_T bytes) {
    VirtualUnlockFn f = replacementOf<VirtualUnlockFn>(kVirtualUnlock);
    return f != nullptr ? f(address, bytes) : ::VirtualUnlock(address, bytes);
}

}  // namespace os::sys
