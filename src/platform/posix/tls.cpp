// Thread-local storage slots (TlsAlloc and friends): a process-wide table of slot numbers, with
// each thread's values in a thread_local array. Allocating a slot makes it read as null in every
// thread, also in threads that stored a value under an earlier use of the same number.
#include <atomic>
#include <mutex>
#include <vector>

#include "os.h"

namespace os {

namespace {

constexpr uint32_t kSlots = 1088;  // as many as Windows offers a process

std::mutex g_slotMutex;
std::atomic<bool> g_inUse[kSlots];
std::atomic<uint32_t> g_generation[kSlots];

struct Value {
    void* value = nullptr;
    uint32_t generation = 0;
};
thread_local std::vector<Value> t_values;

bool valid(uint32_t slot) {
    return slot < kSlots && g_inUse[slot].load(std::memory_order_acquire);
}

}  // namespace

uint32_t tlsAlloc() {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (!g_inUse[i]) {
            g_generation[i].fetch_add(1, std::memory_order_release);
            g_inUse[i].store(true, std::memory_order_release);
            return i;
        }
    }
    setLastError(kErrorNoMoreItems);
    return kTlsOutOfIndexes;
}

bool tlsFree(uint32_t slot) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    if (slot >= kSlots || !g_inUse[slot]) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    g_inUse[slot].store(false, std::memory_order_release);
    return true;
}

void* tlsGetValue(uint32_t slot) {
    if (!valid(slot)) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    setLastError(kErrorSuccess);  // so that a stored null can be told from a failure
    if (slot >= t_values.size()) return nullptr;
    const Value& v = t_values[slot];
    if (v.generation != g_generation[slot].load(std::memory_order_acquire)) return nullptr;
    return v.value;
}

bool tlsSetValue(uint32_t slot, void* value) {
    if (!valid(slot)) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    if (slot >= t_values.size()) t_values.resize(slot + 1);
    t_values[slot].value = value;
    t_values[slot].generation = g_generation[slot].load(std::memory_order_acquire);
    return true;
}

}  // namespace os
