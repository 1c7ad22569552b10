// The environment for the host program: the bytes as the process received them.
#include <cstdlib>

#include "os.h"

namespace os {

bool environmentVariable(const char* name, std::string* value) {
    const char* text = name != nullptr ? std::getenv(name) : nullptr;
    if (text == nullptr) return false;
    value->assign(text);
    return true;
}

}  // namespace os
