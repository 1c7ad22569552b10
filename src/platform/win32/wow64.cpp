// The WOW64 entry points, found in the loaded kernel32 at run time: a system without them still
// loads the library.
#include "win32_detail.h"

namespace os {

namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using DisableRedirectionFn = BOOL(WINAPI*)(PVOID*);

HMODULE kernel32() {
    return GetModuleHandleW(L"kernel32");
}

}  // namespace

bool wow64Lookup(bool* haveDisable, bool* haveRevert, bool* haveIsWow64Process) {
    HMODULE module = kernel32();
    if (module == nullptr) return false;
    if (haveDisable) {
        *haveDisable = GetProcAddress(module, "Wow64DisableWow64FsRedirection") != nullptr;
    }
    if (haveRevert) {
        *haveRevert = GetProcAddress(module, "Wow64RevertWow64FsRedirection") != nullptr;
    }
    if (haveIsWow64Process) {
        *haveIsWow64Process = GetProcAddress(module, "IsWow64Process") != nullptr;
    }
    return true;
}

bool wow64IsProcess(bool* isWow64) {
    HMODULE module = kernel32();
    auto fn = module ? detail::procAddress<IsWow64ProcessFn>(module, "IsWow64Process") : nullptr;
    if (fn == nullptr) return detail::fail(ERROR_CALL_NOT_IMPLEMENTED);
    BOOL answer = FALSE;
    if (!fn(GetCurrentProcess(), &answer)) return false;
    if (isWow64) *isWow64 = answer == 1;
    return true;
}

int wow64DisableRedirection(void** token) {
    HMODULE module = kernel32();
    auto fn =
        module ? detail::procAddress<DisableRedirectionFn>(module, "Wow64DisableWow64FsRedirection")
               : nullptr;
    if (fn == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    return fn(token);
}

}  // namespace os
