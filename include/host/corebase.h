// The host's base library (libcorebase): the allocator quilm_malloc/quilm_free and the CPU
// throttle CpuThreshold.
#pragma once

#include <cstdint>

#include "hostexport.h"

// Host heap. Blocks from quilm_malloc go back with quilm_free and never with free/delete.
COREBASE_API void* quilm_malloc(uint32_t size);
COREBASE_API void quilm_free(void* block);
// Number of blocks handed out by quilm_malloc and not yet freed (tests read it to prove that
// nothing leaks through the host heap).
COREBASE_API long quilm_outstanding();

class COREBASE_API CpuThreshold {
public:
    // How many units of work pass between two doIteration calls in the loops that use them.
    static const int CPU_THROTTLE_ITERATION_FACTOR_SMALL;
    static const int CPU_THROTTLE_ITERATION_FACTOR_NORMAL;
    static const int CPU_THROTTLE_NO_OF_SCANNED_FILES_FACTOR;

    // Configures the throttle from "a:b:c:d"; null or unparsable text turns throttling off.
    static void Initialize(const char* setting);
    // Called after each unit of work; sleeps as long as needed to hold the configured CPU share.
    static void doIteration();

    // ---- for hosts and tests ----
    static bool isActive();
    // Total milliseconds slept by doIteration since the process started.
    static uint64_t sleptMilliseconds();
};
