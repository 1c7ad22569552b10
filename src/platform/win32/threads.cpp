// Threads and the processor count.
#include <new>

#include "win32_detail.h"

namespace os {

struct Thread {
    HANDLE handle = nullptr;
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
};

namespace {

DWORD WINAPI run(LPVOID raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->entry(thread->argument);
    return 0;
}

}  // namespace

Thread* threadStart(void (*entry)(void*), void* argument) {
    if (entry == nullptr) return nullptr;
    Thread* thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    thread->entry = entry;
    thread->argument = argument;
    thread->handle = CreateThread(nullptr, 0, &run, thread, 0, nullptr);
    if (thread->handle == nullptr) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void threadJoin(Thread* thread) {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

uint32_t processorCount() {
    // The processors of the process's affinity mask, which may be fewer than the machine's.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        uint32_t count = 0;
        for (DWORD_PTR mask = process; mask != 0; mask &= mask - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace os
