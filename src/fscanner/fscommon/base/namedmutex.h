// The machine-wide named mutex: the abstract synchronisation interfaces, the one implementation
// over the operating-system layer (owned by a thread, re-entrant for its owner, waitable with a
// time-out, reported abandoned when its owner died holding it), the naming rule and the
// factory. The cache engine's lock is one.
#pragma once

#include <cstdint>
#include <string>

namespace os {
struct NamedMutex;
}

// Wait results.
constexpr int kWaitOwned = 0;
constexpr int kWaitTimedOut = -20;
constexpr int kWaitFailed = -21;

class AbstractSync {
  public:
    virtual int release() = 0;
    virtual int wait(uint32_t timeoutMs) = 0;
    virtual int wait() = 0;
    virtual ~AbstractSync() = default;
};

class AbstractMutex : public AbstractSync {};

// A machine-wide named mutex, opened or created (not owned) at construction.
class NamedMutex final : public AbstractMutex {
  public:
    // The name as the system gets it (see systemMutexName).
    explicit NamedMutex(const wchar_t* systemName);
    ~NamedMutex() override;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Non-zero on success.
    int release() override;
    // 0 owned (also when abandoned), -20 timed out, -21 failed.
    int wait(uint32_t timeoutMs) override;
    int wait() override;

  private:
    // Both waits: a bounded one may time out; an unbounded one only owns or fails.
    int waitFor(uint32_t timeoutMs, bool bounded);
    os::NamedMutex* handle_ = nullptr;
};

// A new named mutex; null for a null name or when memory runs out.
AbstractSync* createNamedMutex(const wchar_t* name);
// The naming rule: a name that begins with GLOBAL\ or LOCAL\ (any letter case) or holds a
// backslash is used as given; any other gets "Global\" in front.
std::wstring systemMutexName(const wchar_t* name);
