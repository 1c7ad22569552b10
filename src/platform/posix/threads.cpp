// Threads and the processor count.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <new>

#include "os.h"

namespace os {

struct Thread {
    pthread_t id{};
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
};

namespace {

void* run(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->entry(thread->argument);
    return nullptr;
}

}  // namespace

Thread* threadStart(void (*entry)(void*), void* argument) {
    if (entry == nullptr) return nullptr;
    Thread* thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    if (pthread_create(&thread->id, nullptr, &run, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void threadJoin(Thread* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->id, nullptr);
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
