// The host heap: the ordinary heap, with a count of the blocks handed out and not yet returned so
// that tests can prove that nothing leaks through it.
#include <atomic>
#include <cstdlib>

#include "corebase.h"

namespace {
std::atomic<long> gOutstanding{0};
}

void* quilm_malloc(uint32_t size) {
    // A request for zero bytes still yields a distinct block that quilm_free accepts.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) gOutstanding.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void quilm_free(void* block) {
    if (block == nullptr) return;
    std::free(block);
    gOutstanding.fetch_sub(1, std::memory_order_relaxed);
}

long quilm_outstanding() {
    return gOutstanding.load(std::memory_order_relaxed);
}
