// WOW64 redirection: the once-per-process look-up of the entry points and the per-thread switch.
#include "paths/wow64helper.h"

#include <atomic>

#include "VelLogWrapper.h"
#include "os.h"

namespace {

// Starts at 1; only the constructor that brings it to 0 runs the set-up.
std::atomic<int> setupCounter{1};
// Reads kUndetermined until the look-up publishes its result, so a helper used while another
// thread is still looking up leaves redirection alone.
std::atomic<int> wow64State{Wow64Helper::kUndetermined};
// Written before the state is published, read after it is seen.
std::atomic<bool> haveDisableEntry{false};
std::atomic<bool> haveRevertEntry{false};

// Records which entry points exist, asks whether the process runs under WOW64 and publishes the
// answer last. If the look-up itself fails, the state stays kUndetermined, and as the constructor
// calls this only once, no later helper tries again.
void isWow64Process(VelLogWrapper* log) {
    const char* function = "__isWow64Process";
    bool haveDisable = false;
    bool haveRevert = false;
    bool haveIsWow64Process = false;
    if (!os::wow64Lookup(&haveDisable, &haveRevert, &haveIsWow64Process)) return;
    // Relaxed order is enough because the release store to wow64State comes later: a thread that
    // acquires kUnderWow64 also sees this flag. Stored after the state, it could still read false
    // there.
    haveDisableEntry.store(haveDisable, std::memory_order_relaxed);
    haveRevertEntry.store(haveRevert, std::memory_order_relaxed);

    if (!haveIsWow64Process) {
        wow64State.store(Wow64Helper::kIsWow64ProcessMissing, std::memory_order_release);
        log->traceMAX(__LINE__, __FILE__, function,
                      "::isWow64Process - IsWow64Process() not found (win 2K or previous "
                      "versions)\n");
        return;
    }
    log->traceMAX(__LINE__, __FILE__, function,
                  "::isWow64Process - IsWow64Process() found! calling...\n");
    bool isWow64 = false;
    if (!os::wow64IsProcess(&isWow64)) {
        log->traceMAX(__LINE__, __FILE__, function,
                      "::isWow64Process - fnIsWow64Process() returns with error [%d]\n",
                      static_cast<int>(os::lastError()));
        wow64State.store(Wow64Helper::kUndetermined, std::memory_order_release);
        return;
    }
    wow64State.store(isWow64 ? Wow64Helper::kUnderWow64 : Wow64Helper::kNotUnderWow64,
                     std::memory_order_release);
    log->traceMAX(__LINE__, __FILE__, function, "::isWow64Process - process %s [1]\n",
                  isWow64 ? "is wow64" : "is not wow64");
}

// Expects the caller to have acquired kUnderWow64 from wow64State first, which is what makes the
// relaxed load below dependable.
bool wow64DisableWow64FsRedirection(VelLogWrapper* log, void** token) {
    const char* function = "wow64DisableWow64FsRedirection";
    if (!haveDisableEntry.load(std::memory_order_relaxed)) {
        log->traceMAX(__LINE__, __FILE__, function,
                      "::wow64DisableWow64FsRedirection - Wow64DisableWow64FsRedirection() not "
                      "found!\n");
        return false;
    }
    log->traceMAX(__LINE__, __FILE__, function,
                  "::wow64DisableWow64FsRedirection - Wow64DisableWow64FsRedirection() found! "
                  "calling...\n");
    if (os::wow64DisableRedirection(token) == 1) {
        log->traceMAX(__LINE__, __FILE__, function,
                      "::wow64DisableWow64FsRedirection - fnWow64DisableWow64FsRedirection() "
                      "success!\n");
        return true;
    }
    log->traceMAX(__LINE__, __FILE__, function,
                  "::wow64DisableWow64FsRedirection - fnWow64DisableWow64FsRedirection() returns "
                  "with error [%d]\n",
                  static_cast<int>(os::lastError()));
    return false;
}

}  // namespace

// Two threads may both load 1 and subtract: one gets 1 back and runs the look-up, the other gets 0
// and skips it. Helpers that load 0 or less do not subtract. Only the pointer is kept, so the log
// must live as long as the helper is used.
Wow64Helper::Wow64Helper(VelLogWrapper* log) : log_(log) {
    // The load keeps the counter from wrapping round after very many helpers.
    if (setupCounter.load(std::memory_order_acquire) > 0 &&
        setupCounter.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        isWow64Process(log_);
    }
}

bool Wow64Helper::disableWow64FsRedirection() {
    // Only a process known to run under WOW64 has anything to switch off.
    if (wow64State.load(std::memory_order_acquire) != kUnderWow64) return false;
    return wow64DisableWow64FsRedirection(log_, &redirectionToken_);
}

// kUndetermined can be an interim answer while the first look-up runs, so a later call may return
// another value.
int Wow64Helper::state() {
    return wow64State.load(std::memory_order_acquire);
}
