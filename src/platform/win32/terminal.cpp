// The console of the host program's standard streams.
#include "win32_detail.h"

namespace os {

namespace {

HANDLE standardHandle(int fd) {
    switch (fd) {
        case 0:
            return GetStdHandle(STD_INPUT_HANDLE);
        case 1:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case 2:
            return GetStdHandle(STD_ERROR_HANDLE);
        default:
            return INVALID_HANDLE_VALUE;
    }
}

}  // namespace

// A console handle is what a terminal is here; files, pipes and the NUL device have no console
// mode (the runtime's _isatty counts NUL as a terminal).
bool isTerminal(int fd) {
    HANDLE handle = standardHandle(fd);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

int terminalColumns(int fd) {
    HANDLE handle = standardHandle(fd);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !GetConsoleScreenBufferInfo(handle, &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace os
