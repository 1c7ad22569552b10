// The console of the host program's standard streams.
#include <io.h>
#include <windows.h>

#include "os.h"

namespace os {

bool isTerminal(int fd) {
    return _isatty(fd) != 0;
}

int terminalColumns(int fd) {
    const DWORD which = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(which), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace os
