// WOW64 does not exist on POSIX systems: the entry points are reported missing, which puts the
// caller into its "IsWow64Process not available" state.
#include "os.h"

namespace os {

bool wow64Lookup(bool* haveDisable, bool* haveRevert, bool* haveIsWow64Process) {
    if (haveDisable) *haveDisable = false;
    if (haveRevert) *haveRevert = false;
    if (haveIsWow64Process) *haveIsWow64Process = false;
    return true;  // the "kernel32" of this system is always there; it just lacks the functions
}

bool wow64IsProcess(bool* isWow64) {
    if (isWow64) *isWow64 = false;
    setLastError(kErrorCallNotImplemented);
    return false;
}

int wow64DisableRedirection(void** token) {
    if (token) *token = nullptr;
    setLastError(kErrorCallNotImplemented);
    return 0;
}

}  // namespace os
