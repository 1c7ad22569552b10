// Error numbers, the tick count and sleeping: the system's own (the clock and sleeping through
// the system-call table, so that tests can steer both).
#include <string>

#include "system_calls.h"
#include "win32_detail.h"

namespace os {

uint32_t lastError() {
    return GetLastError();
}
void setLastError(uint32_t error) {
    SetLastError(error);
}

std::string errorText(uint32_t error) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) {
        while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                              text[length - 1] == L' ' || text[length - 1] == L'.')) {
            --length;
        }
        message = detail::wideToUtf8(text, length);
    }
    if (text != nullptr) LocalFree(text);
    return message.empty() ? "error " + std::to_string(error) : message;
}

uint32_t tickCount() {
    return sys::getTickCount();
}
void sleepMs(uint32_t milliseconds) {
    sys::sleep(milliseconds);
}

}  // namespace os
