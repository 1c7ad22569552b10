// The named mutex over the operating-system layer.
#include "base/namedmutex.h"

#include <cwctype>
#include <new>

#include "VelLogWrapper.h"
#include "os.h"

// Wraps one operating-system mutex handle, taken by the constructor and closed by the destructor.
// Both waits go through waitFor, which turns the system's result into the kWait codes and logs
// abandonment and failure. createNamedMutex applies the naming rule first, while the constructor
// passes its name on unchanged.
NamedMutex::NamedMutex(const wchar_t* systemName) {
    handle_ = os::mutexOpen(systemName);
}

NamedMutex::~NamedMutex() {
    if (handle_ != nullptr) os::mutexClose(handle_);
}

int NamedMutex::release() {
    return handle_ != nullptr && os::mutexRelease(handle_) ? 1 : 0;
}

int NamedMutex::wait(uint32_t timeoutMs) {
    return waitFor(timeoutMs, true);
}

int NamedMutex::wait() {
    return waitFor(os::kInfinite, false);
}

int NamedMutex::waitFor(uint32_t timeoutMs, bool bounded) {
    VelLogWrapper* log = getVelLogFs();
    os::WaitResult result = os::WaitResult::Failed;
    // These starting values stand when the handle is null, so such a wait is logged and answered
    // as kWaitFailed.
    uint32_t error = os::kErrorInvalidHandle;
    if (handle_ != nullptr) {
        result = os::mutexWait(handle_, timeoutMs);
        // Read before any logging, which could replace the last error.
        error = os::lastError();
    }
    if (result == os::WaitResult::Signalled) return kWaitOwned;
    // The previous owner ended without releasing, yet the caller now owns the mutex and must
    // release it.
    if (result == os::WaitResult::Abandoned) {
        log->traceMAX(__LINE__, __FILE__, "wait", "Win32Mutex::wait() - get WAIT_ABANDONED\n");
        return kWaitOwned;
    }
    // In an unbounded wait a time-out falls through to the failure result.
    if (bounded && result == os::WaitResult::TimedOut) return kWaitTimedOut;
    if (bounded) {
        log->traceMAX(__LINE__, __FILE__, "wait",
                      "Win32Mutex::wait(timeout = %d) - mutex failed with error code %d\n",
                      static_cast<int>(timeoutMs), static_cast<int>(error));
    } else {
        log->traceMAX(__LINE__, __FILE__, "wait",
                      "Win32Mutex::wait() - mutex failed with error code %d\n",
                      static_cast<int>(error));
    }
    return kWaitFailed;
}

std::wstring systemMutexName(const wchar_t* name) {
    if (name == nullptr) return std::wstring();
    std::wstring upper(name);
    for (wchar_t& ch : upper) ch = static_cast<wchar_t>(towupper(static_cast<wint_t>(ch)));
    // The upper-case copy serves the test only: global\x stays as typed, while cache becomes
    // Global\cache.
    if (upper.rfind(L"GLOBAL\\", 0) == 0 || upper.rfind(L"LOCAL\\", 0) == 0 ||
        upper.find(L'\\') != std::wstring::npos) {
        return std::wstring(name);
    }
    return L"Global\\" + std::wstring(name);
}

AbstractSync* createNamedMutex(const wchar_t* name) {
    if (name == nullptr) return nullptr;
    std::wstring systemName = systemMutexName(name);
    // An object with a null handle is still returned; its waits then report the failure.
    return new (std::nothrow) NamedMutex(systemName.c_str());
}
