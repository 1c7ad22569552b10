// Interrupts and broken pipes of the host program.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "os.h"

namespace os {

namespace {

// Hands SIGINT to a callback held in one process-wide pointer, writes raw bytes to descriptor 2,
// and switches SIGPIPE between being ignored and ending the process. The callback runs inside the
// signal handler, so it may only make async-signal-safe calls.
void (*interruptHandler)() = nullptr;

void onSignal(int) {
    // Clearing the handler stores null before SIG_DFL is back, so a signal in between lands here
    // with nothing to call.
    if (interruptHandler != nullptr) interruptHandler();
}

}  // namespace

void onInterrupt(void (*handler)()) {
    interruptHandler = handler;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler != nullptr ? onSignal : SIG_DFL;
    ::sigaction(SIGINT, &action, nullptr);
}

void writeStandardError(const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(2, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void exitNow(int status) {
    ::_exit(status);
}

void ignoreBrokenPipe() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
}

void endForBrokenPipe() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // While SIGPIPE is ignored or blocked, raise would not end the process, so both are undone
    // first.
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
    // Only when the signal could not end the process.
    ::_exit(128 + SIGPIPE);
}

}  // namespace os
