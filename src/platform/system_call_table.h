// The part of the system-call table that both backends share: an entry's name, the slot of its
// replacement and the system's own function; the lookup by name (os::setSystemCall and the
// rest) is written once over the list that each backend gives in its system_calls.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os.h"

namespace os::detail {

struct SystemCallSlot {
    const char* name;
    // Null while the system's own function is called.
    std::atomic<SystemCall>* replacement;
    SystemCall system;
    // The calls made through the entry (to the system or the replacement).
    std::atomic<uint64_t>* calls;
};

// The backend's entries, in table order.
const SystemCallSlot* systemCallSlots(size_t* count);

}  // namespace os::detail
