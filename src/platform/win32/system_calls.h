// The Win32 backend's system-call table: the system functions that tests replace (see
// os::setSystemCall), each with the signature its entry holds (the API's own, WINAPI), and the
// calls the backend makes through them. A call goes to the replacement when there is one and to
// the system otherwise.
#pragma once

#include <atomic>
#include <cstddef>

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

enum Entry : size_t {
    kFindFirstFileW,
    kFindNextFileW,
    kFindClose,
    kSetFilePointerEx,
    kSetEndOfFile,
    kGetTickCount,
    kSleep,
    kEntryCount
};

// The replacements, null where the system is called.
extern std::atomic<SystemCall> g_replacements[kEntryCount];

template <typename Fn>
Fn replacementOf(Entry entry) {
    return reinterpret_cast<Fn>(g_replacements[entry].load(std::memory_order_acquire));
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

}  // namespace os::sys
