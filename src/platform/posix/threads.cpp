// Threads and the processor count.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "os.h"

namespace os {

struct Thread {
    pthread_t id{};
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    int stackSlot = -1;  // the pool's stack it runs on, or -1 for one of the C library's
};

namespace {

void* run(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->entry(thread->argument);
    return nullptr;
}

// The stacks of the threads started here, taken from one reserved range and used again after a
// join. A query starts its helpers in a fresh process and is over within milliseconds: were
// each stack mapped with its guard page, its pages given back by the thread as it ends and the
// stack unmapped at the join (the C library keeps few), those changes of the mappings would
// stall the threads that run meanwhile, the one starting the helpers among them. A stack here
// is as large as the C library's default one and has a guard page below it; a thread beyond
// the pool, or where the range cannot be reserved, gets a stack of the C library's.
class StackPool {
  public:
    static StackPool& instance() {
        static StackPool pool;
        return pool;
    }

    // A free slot and its stack; -1 when there is none.
    int take(void** stack, size_t* size) {
        pthread_mutex_lock(&lock_);
        int slot = -1;
        if (reserve()) {
            for (int i = 0; i < kSlots; ++i) {
                const uint32_t bit = uint32_t{1} << i;
                if ((used_ & bit) != 0) continue;
                char* base = range_ + static_cast<size_t>(i) * slotBytes_ + guardBytes_;
                // A slot's stack becomes usable when it is first taken; its guard never does.
                if ((ready_ & bit) == 0) {
                    if (mprotect(base, stackBytes_, PROT_READ | PROT_WRITE) != 0) break;
                    ready_ |= bit;
                }
                used_ |= bit;
                *stack = base;
                *size = stackBytes_;
                slot = i;
                break;
            }
        }
        pthread_mutex_unlock(&lock_);
        return slot;
    }

    // Gives a slot back once its thread has ended (joined).
    void give(int slot) {
        if (slot < 0 || slot >= kSlots) return;
        pthread_mutex_lock(&lock_);
        used_ &= ~(uint32_t{1} << slot);
        pthread_mutex_unlock(&lock_);
    }

  private:
    static constexpr int kSlots = 16;

    // Reserves the range once: address space only, nothing is committed until a stack is used.
    bool reserve() {
        if (range_ != nullptr) return true;
        if (failed_) return false;
        failed_ = true;
        pthread_attr_t attr;
        size_t stack = 0;
        if (pthread_attr_init(&attr) != 0) return false;
        const bool known = pthread_attr_getstacksize(&attr, &stack) == 0;
        pthread_attr_destroy(&attr);
        const long page = sysconf(_SC_PAGESIZE);
        if (!known || page <= 0 || stack < static_cast<size_t>(PTHREAD_STACK_MIN)) return false;
        guardBytes_ = static_cast<size_t>(page);
        stackBytes_ = (stack + guardBytes_ - 1) / guardBytes_ * guardBytes_;
        slotBytes_ = guardBytes_ + stackBytes_;
        void* range = mmap(nullptr, slotBytes_ * kSlots, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED) return false;
        range_ = static_cast<char*>(range);
        failed_ = false;
        return true;
    }

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    char* range_ = nullptr;
    bool failed_ = false;
    size_t guardBytes_ = 0;
    size_t stackBytes_ = 0;
    size_t slotBytes_ = 0;
    uint32_t used_ = 0;   // slots whose thread has not been joined
    uint32_t ready_ = 0;  // slots whose stack is writable
};

bool startOn(Thread* thread, void* stack, size_t size) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool started = stack == nullptr || pthread_attr_setstack(&attr, stack, size) == 0;
    started = started && pthread_create(&thread->id, &attr, &run, thread) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

}  // namespace

Thread* threadStart(void (*entry)(void*), void* argument) {
    if (entry == nullptr) return nullptr;
    Thread* thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    StackPool& pool = StackPool::instance();
    void* stack = nullptr;
    size_t size = 0;
    thread->stackSlot = pool.take(&stack, &size);
    if (thread->stackSlot >= 0 && !startOn(thread, stack, size)) {
        pool.give(thread->stackSlot);
        thread->stackSlot = -1;
    }
    if (thread->stackSlot < 0 && !startOn(thread, nullptr, 0)) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void threadJoin(Thread* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->id, nullptr);
    // The thread has left its stack: the next one may run on it.
    StackPool::instance().give(thread->stackSlot);
    delete thread;
}

uint32_t processorCount() {
    // The processors this process may use, which a container or taskset may limit below those
    // of the machine.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<uint32_t>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

}  // namespace os
