// The named mutex as both backends give it: timed waits that last as long as asked (no shorter,
// not many times longer), waits that end when the owner lets go, and what closing a handle of
// an owned mutex does to the ownership.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "os.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::wstring uniqueName(const wchar_t* what) {
    static unsigned serial = 0;
#ifdef _WIN32
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(getpid());
#endif
    return std::wstring(L"Local\\fsc_os_") + what + L"_" + std::to_wstring(pid) + L"_" +
           std::to_wstring(++serial);
}

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Another thread that owns the mutex of a name, through a handle of its own, until letGo().
class Holder {
  public:
    explicit Holder(const std::wstring& name) {
        std::future<void> letGo = letGo_.get_future();
        thread_ = std::thread([this, name, letGo = std::move(letGo)]() mutable {
            os::NamedMutex* mutex = os::mutexOpen(name.c_str());
            const bool owned = mutex != nullptr &&
                               os::mutexWait(mutex, os::kInfinite) == os::WaitResult::Signalled;
            held_.set_value(owned);
            letGo.wait();
            if (owned) released_ = os::mutexRelease(mutex);
            os::mutexClose(mutex);
        });
        owned_ = held_.get_future().get();
    }
    ~Holder() { letGo(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool owned() const { return owned_; }
    // Releases and closes in the holding thread; true when the release succeeded.
    bool letGo() {
        if (thread_.joinable()) {
            letGo_.set_value();
            thread_.join();
        }
        return released_;
    }

  private:
    std::promise<bool> held_;
    std::promise<void> letGo_;
    std::thread thread_;
    bool owned_ = false;
    bool released_ = false;
};

// What another thread gets from a wait of `timeoutMs` on a handle of its own; a successful
// wait is undone before the thread ends.
os::WaitResult waitFromOtherThread(const std::wstring& name, uint32_t timeoutMs) {
    os::WaitResult result = os::WaitResult::Failed;
    std::thread([&] {
        os::NamedMutex* mine = os::mutexOpen(name.c_str());
        if (mine == nullptr) return;
        result = os::mutexWait(mine, timeoutMs);
        if (result == os::WaitResult::Signalled || result == os::WaitResult::Abandoned) {
            os::mutexRelease(mine);
        }
        os::mutexClose(mine);
    }).join();
    return result;
}

TEST(NamedMutexWait, TimedWaitOnAnOwnedMutexLastsAsLongAsAsked) {
    // Waits below a second, and above it (whole seconds and the rest both count).
    for (uint32_t timeoutMs : {0u, 40u, 300u, 1250u}) {
        SCOPED_TRACE(timeoutMs);
        const std::wstring name = uniqueName(L"timed");
        Holder holder(name);
        ASSERT_TRUE(holder.owned());
        os::NamedMutex* mutex = os::mutexOpen(name.c_str());
        ASSERT_NE(mutex, nullptr) << os::lastError();
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(os::mutexWait(mutex, timeoutMs), os::WaitResult::TimedOut);
        const long long elapsed = millisecondsSince(start);
        // The system's timer may end a wait up to one of its ticks early; a wait that runs
        // on long past its time-out makes a busy cache report "timed out" far too late.
        EXPECT_GE(elapsed + 20, static_cast<long long>(timeoutMs));
        EXPECT_LE(elapsed, 2 * static_cast<long long>(timeoutMs) + 1000);
        os::mutexClose(mutex);
        EXPECT_TRUE(holder.letGo());
    }
}

TEST(NamedMutexWait, WaitEndsWhenTheOwnerLetsGo) {
    for (uint32_t timeoutMs : {20000u, os::kInfinite}) {
        SCOPED_TRACE(timeoutMs);
        const std::wstring name = uniqueName(L"letgo");
        Holder holder(name);
        ASSERT_TRUE(holder.owned());
        os::NamedMutex* mutex = os::mutexOpen(name.c_str());
        ASSERT_NE(mutex, nullptr) << os::lastError();
        std::thread releaser([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            holder.letGo();
        });
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(os::mutexWait(mutex, timeoutMs), os::WaitResult::Signalled);
        const long long elapsed = millisecondsSince(start);
        releaser.join();
        EXPECT_GE(elapsed + 20, 150);
        EXPECT_LT(elapsed, 10000) << "the wait ran on after the owner let go";
        EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::TimedOut);  // ours now
        EXPECT_TRUE(os::mutexRelease(mutex));
        os::mutexClose(mutex);
    }
}

TEST(NamedMutexClose, ClosingOneOfTwoHandlesKeepsTheOwnership) {
    const std::wstring name = uniqueName(L"twohandles");
    os::NamedMutex* first = os::mutexOpen(name.c_str());
    os::NamedMutex* second = os::mutexOpen(name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(os::mutexWait(first, 0), os::WaitResult::Signalled);
    os::mutexClose(first);
    // Ownership belongs to the thread, not to the handle it was taken through.
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::TimedOut);
    EXPECT_TRUE(os::mutexRelease(second));
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::Signalled);
    EXPECT_FALSE(os::mutexRelease(second));  // not the owner any more
    os::mutexClose(second);
}

TEST(NamedMutexClose, ClosingTheLastHandleWhileOwnedLeavesNothingOwned) {
    const std::wstring name = uniqueName(L"lastclose");
    os::NamedMutex* mutex = os::mutexOpen(name.c_str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(os::mutexWait(mutex, 0), os::WaitResult::Signalled);
    ASSERT_EQ(os::mutexWait(mutex, 0), os::WaitResult::Signalled);  // owned twice
    os::mutexClose(mutex);
    // The next user meets a mutex nobody owns: neither held nor abandoned.
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::Signalled);
    os::NamedMutex* again = os::mutexOpen(name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(os::mutexWait(again, 0), os::WaitResult::Signalled);
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::TimedOut);
    EXPECT_TRUE(os::mutexRelease(again));
    EXPECT_FALSE(os::mutexRelease(again));
    os::mutexClose(again);
}

}  // namespace
