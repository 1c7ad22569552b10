// Locks and conditions between the threads of this process: slim reader/writer locks, held
// exclusively, and the system's condition variables, which need no clean-up of their own.
#include <new>

#include "win32_detail.h"

namespace os {

struct Lock {
    SRWLOCK lock = SRWLOCK_INIT;
};

struct Condition {
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Lock* lockCreate() {
    return new (std::nothrow) Lock;
}

void lockAcquire(Lock* lock) {
    AcquireSRWLockExclusive(&lock->lock);
}

void lockRelease(Lock* lock) {
    ReleaseSRWLockExclusive(&lock->lock);
}

void lockDestroy(Lock* lock) {
    delete lock;
}

Condition* conditionCreate() {
    return new (std::nothrow) Condition;
}

void conditionWait(Condition* condition, Lock* lock, uint32_t timeoutMs) {
    SleepConditionVariableSRW(&condition->condition, &lock->lock,
                              timeoutMs == kInfinite ? INFINITE : timeoutMs, 0);
}

void conditionWakeOne(Condition* condition) {
    WakeConditionVariable(&condition->condition);
}

void conditionWakeAll(Condition* condition) {
    WakeAllConditionVariable(&condition->condition);
}

void conditionDestroy(Condition* condition) {
    delete condition;
}

}  // namespace os
