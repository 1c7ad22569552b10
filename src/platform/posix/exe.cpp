// Where the running program lives, so that the host program finds the provider library beside
// itself.
#include <unistd.h>

#include <string>
#include <vector>

#include "os.h"

namespace os {

std::string executableDirectory() {
    // /proc/self/exe names the program even when it was started through a link or a relative
    // path; readlink does not terminate and truncates silently, so grow until the name fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::string();
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(length));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) return std::string();
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        if (buffer.size() >= (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace os
