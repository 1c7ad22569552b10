// The named mutex and the thread-local storage slots: the system's own objects.
#include <new>

#include "win32_detail.h"

namespace os {

struct NamedMutex {
    HANDLE handle = nullptr;
};

NamedMutex* mutexOpen(const wchar_t* name) {
    if (name == nullptr) {
        detail::fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Default security, not owned; an existing mutex of the name is opened instead.
    HANDLE handle = CreateMutexW(nullptr, FALSE, name);
    if (handle == nullptr) return nullptr;
    NamedMutex* mutex = new (std::nothrow) NamedMutex;
    if (mutex == nullptr) {
        CloseHandle(handle);
        detail::fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    mutex->handle = handle;
    return mutex;
}

WaitResult mutexWait(NamedMutex* mutex, uint32_t timeoutMs) {
    if (mutex == nullptr) {
        detail::fail(ERROR_INVALID_HANDLE);
        return WaitResult::Failed;
    }
    switch (WaitForSingleObject(mutex->handle, timeoutMs)) {
        case WAIT_OBJECT_0:
            return WaitResult::Signalled;
        case WAIT_ABANDONED:
            return WaitResult::Abandoned;
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

bool mutexRelease(NamedMutex* mutex) {
    if (mutex == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    return ReleaseMutex(mutex->handle) != FALSE;
}

void mutexClose(NamedMutex* mutex) {
    if (mutex == nullptr) return;
    CloseHandle(mutex->handle);
    delete mutex;
}

void mutexRemoveAbandoned() {
    // A named object of the system goes with its last handle, a killed process's included.
}

void mutexSetSweepStamp(const char*) {}

uint32_t tlsAlloc() {
    return TlsAlloc();
}
bool tlsFree(uint32_t slot) {
    return TlsFree(slot) != FALSE;
}
void* tlsGetValue(uint32_t slot) {
    return TlsGetValue(slot);
}
bool tlsSetValue(uint32_t slot, void* value) {
    return TlsSetValue(slot, value) != FALSE;
}

}  // namespace os
