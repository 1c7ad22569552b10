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

// Counts a call through an entry and gives what it goes to: the replacement, or null while the
// system's own function is called. Every call through either backend's table passes here.
template <typename Fn>
Fn countedReplacement(std::atomic<SystemCall>& replacement, std::atomic<uint64_t>& calls) {
    calls.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<Fn>(replacement.load(std::memory_order_acquire));
}

// The backend's entries, in table order.
const SystemCallSlot* systemCallSlots(size_t* count);

}  // namespace os::detail
