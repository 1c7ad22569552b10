// The terminal of the host program's standard streams.
#include <sys/ioctl.h>
#include <unistd.h>

#include "os.h"

namespace os {

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

int terminalColumns(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace os
