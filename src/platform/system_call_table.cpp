// Lookup by name in the backend's system-call table.
#include "system_call_table.h"

#include <cstring>

namespace os {

namespace {

// A linear, case-sensitive search. A null or unknown name gives null, which callers check before
// they touch the slot.
const detail::SystemCallSlot* slotNamed(const char* name) {
    if (name == nullptr) return nullptr;
    size_t count = 0;
    const detail::SystemCallSlot* slots = detail::systemCallSlots(&count);
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(slots[i].name, name) == 0) return &slots[i];
    }
    return nullptr;
}

}  // namespace

// False means that the name is unknown. A null call and the system's own function both leave the
// replacement empty, so either one undoes an earlier replacement. The release store pairs with the
// acquire load in countedReplacement.
bool setSystemCall(const char* name, SystemCall call) {
    const detail::SystemCallSlot* slot = slotNamed(name);
    if (slot == nullptr) return false;
    // The system's own function needs no slot: the backend calls it directly when it is empty.
    slot->replacement->store(call == slot->system ? nullptr : call, std::memory_order_release);
    return true;
}

// Gives what a call through the entry would reach now, without counting it.
SystemCall systemCall(const char* name) {
    const detail::SystemCallSlot* slot = slotNamed(name);
    if (slot == nullptr) return nullptr;
    SystemCall call = slot->replacement->load(std::memory_order_acquire);
    return call != nullptr ? call : slot->system;
}

SystemCall defaultSystemCall(const char* name) {
    const detail::SystemCallSlot* slot = slotNamed(name);
    return slot != nullptr ? slot->system : nullptr;
}

// 0 stands for an unknown name as well as for an entry not called since the last reset.
uint64_t systemCallCount(const char* name) {
    const detail::SystemCallSlot* slot = slotNamed(name);
    return slot != nullptr ? slot->calls->load(std::memory_order_relaxed) : 0;
}

// The counters are cleared one after another, so calls made meanwhile on other threads may stay
// counted.
void resetSystemCallCounts() {
    size_t count = 0;
    const detail::SystemCallSlot* slots = detail::systemCallSlots(&count);
    for (size_t i = 0; i < count; ++i) slots[i].calls->store(0, std::memory_order_relaxed);
}

std::vector<std::string> systemCallNames() {
    size_t count = 0;
    const detail::SystemCallSlot* slots = detail::systemCallSlots(&count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.emplace_back(slots[i].name);
    return names;
}

}  // namespace os
