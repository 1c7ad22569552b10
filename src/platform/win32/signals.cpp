// Interrupts and broken pipes of the host program: the console's control events.
#include "win32_detail.h"

namespace os {

namespace {

void (*interruptHandler)() = nullptr;

// The status a POSIX shell shows for a process that SIGPIPE ended.
constexpr UINT kBrokenPipeStatus = 141;

BOOL WINAPI onControlEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interruptHandler == nullptr) return FALSE;
    interruptHandler();
    return TRUE;
}

}  // namespace

void onInterrupt(void (*handler)()) {
    const bool installed = interruptHandler != nullptr;
    interruptHandler = handler;
    if (handler != nullptr && !installed) {
        SetConsoleCtrlHandler(onControlEvent, TRUE);
    } else if (handler == nullptr && installed) {
        SetConsoleCtrlHandler(onControlEvent, FALSE);
    }
}

void writeStandardError(const char* bytes, size_t size) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        if (!WriteFile(error, bytes, chunk, &written, nullptr) || written == 0) return;
        bytes += written;
        size -= written;
    }
}

void exitNow(int status) {
    // As a kill: the other threads stop where they are and nothing is unloaded or flushed.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

void ignoreBrokenPipe() {
    // A write to a pipe without reader fails on Windows; there is no signal to ignore.
}

void endForBrokenPipe() {
    ExitProcess(kBrokenPipeStatus);
}

}  // namespace os
