// Error numbers, the tick count and sleeping: the system's own.
#include "win32_detail.h"

namespace os {

uint32_t lastError() {
    return GetLastError();
}
void setLastError(uint32_t error) {
    SetLastError(error);
}

uint32_t tickCount() {
    return GetTickCount();
}
void sleepMs(uint32_t milliseconds) {
    Sleep(milliseconds);
}

}  // namespace os
