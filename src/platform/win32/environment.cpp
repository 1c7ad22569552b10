// The environment for the host program, read as wide text and handed over as UTF-8.
#include <vector>

#include "win32_detail.h"

namespace os {

bool environmentVariable(const char* name, std::string* value) {
    if (name == nullptr) return false;
    std::wstring wideName;
    detail::utf8ToWide(name, strlen(name), &wideName);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
        // 0 is both an unset variable and an empty one; only the error tells them apart.
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value->clear();
            return true;
        }
        if (length < buffer.size()) {
            *value = detail::wideToUtf8(buffer.data(), length);
            return true;
        }
        buffer.resize(length);  // the size needed, terminator included
    }
}

}  // namespace os
