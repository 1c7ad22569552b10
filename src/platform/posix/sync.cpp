// Locks and conditions between the threads of this process.
#include <pthread.h>
#include <time.h>

#include <new>

#include "os.h"

namespace os {

// Wraps pthread mutexes and condition variables in heap objects that callers hold by pointer, from
// create to destroy. A waiter holds the Lock when it calls conditionWait, which releases it while
// sleeping and holds it again on return. The wait does not report why it ended, and wakeups can be
// spurious, so callers recheck their state in a loop.
struct Lock {
    pthread_mutex_t mutex;
};

struct Condition {
    pthread_cond_t cond;
};

Lock* lockCreate() {
    Lock* lock = new (std::nothrow) Lock;
    if (lock == nullptr) return nullptr;
    if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void lockAcquire(Lock* lock) {
    pthread_mutex_lock(&lock->mutex);
}

void lockRelease(Lock* lock) {
    pthread_mutex_unlock(&lock->mutex);
}

void lockDestroy(Lock* lock) {
    if (lock == nullptr) return;
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

Condition* conditionCreate() {
    Condition* condition = new (std::nothrow) Condition;
    if (condition == nullptr) return nullptr;
    // Timed waits count on the monotonic clock, so that a change of the wall clock neither
    // stretches nor cuts them.
    pthread_condattr_t attributes;
    bool made = pthread_condattr_init(&attributes) == 0;
    // Only initialized attributes may be destroyed; the condition does not need them once it is
    // made.
    if (made) {
        made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
               pthread_cond_init(&condition->cond, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (!made) {
        delete condition;
        return nullptr;
    }
    return condition;
}

void conditionWait(Condition* condition, Lock* lock, uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) {
        pthread_cond_wait(&condition->cond, &lock->mutex);
        return;
    }
    // The deadline is absolute and must use the clock set in conditionCreate. With 1500 ms at 10 s
    // and 700000000 ns, the sum is 11 s and 1200000000 ns, carried to 12 s and 200000000 ns,
    // because tv_nsec must stay below one second.
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&condition->cond, &lock->mutex, &until);
}

void conditionWakeOne(Condition* condition) {
    pthread_cond_signal(&condition->cond);
}

void conditionWakeAll(Condition* condition) {
    pthread_cond_broadcast(&condition->cond);
}

void conditionDestroy(Condition* condition) {
    if (condition == nullptr) return;
    pthread_cond_destroy(&condition->cond);
    delete condition;
}

}  // namespace os
