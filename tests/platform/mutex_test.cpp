// The named mutex between processes on this backend: the ownership a process holds ends with
// its last handle, so a process that keeps the mutex open is not left waiting on it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os.h"

namespace {

std::wstring uniqueName(const wchar_t* what) {
    static unsigned serial = 0;
    return std::wstring(L"fsc_os_proc_") + what + L"_" + std::to_wstring(getpid()) + L"_" +
           std::to_wstring(++serial);
}

// A child process with a handle of its own on the mutex of a name. Once told to go, it waits up
// to `timeoutMs`, releases what it got and ends with 0 (signalled), 1 (abandoned), 2 (timed
// out) or 3 (failed).
class Waiter {
  public:
    Waiter(const std::wstring& name, uint32_t timeoutMs) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            os::NamedMutex* mutex = os::mutexOpen(name.c_str());
            char byte = mutex != nullptr ? 'o' : 'x';
            if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(4);
            if (mutex == nullptr) _exit(3);
            const os::WaitResult result = os::mutexWait(mutex, timeoutMs);
            // Let go before ending, or the next user would meet it abandoned.
            if (result == os::WaitResult::Signalled || result == os::WaitResult::Abandoned) {
                os::mutexRelease(mutex);
            }
            switch (result) {
                case os::WaitResult::Signalled:
                    _exit(0);
                case os::WaitResult::Abandoned:
                    _exit(1);
                case os::WaitResult::TimedOut:
                    _exit(2);
                default:
                    _exit(3);
            }
        }
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        opened_ = read(ready[0], &byte, 1) == 1 && byte == 'o';
        close(ready[0]);
        go_ = go[1];
    }
    ~Waiter() {
        if (pid_ > 0) result();
    }
    bool opened() const { return opened_; }
    // Starts the wait and returns how it ended.
    int result() {
        if (go_ >= 0) {
            char byte = 'g';
            if (write(go_, &byte, 1) != 1) {
            }
            close(go_);
            go_ = -1;
        }
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        }
        return 100;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool opened_ = false;
};

TEST(NamedMutexProcessClose, ClosingTheLastHandleWhileOwnedLetsAnotherProcessIn) {
    for (int depth : {1, 3}) {
        SCOPED_TRACE(depth);
        const std::wstring name = uniqueName(L"lastclose");
        os::NamedMutex* mutex = os::mutexOpen(name.c_str());
        ASSERT_NE(mutex, nullptr) << os::lastError();
        for (int i = 0; i < depth; ++i) {
            ASSERT_EQ(os::mutexWait(mutex, 0), os::WaitResult::Signalled);
        }
        // The other process keeps the shared object alive past our close.
        Waiter waiter(name, 3000);
        ASSERT_TRUE(waiter.opened());
        os::mutexClose(mutex);
        EXPECT_EQ(waiter.result(), 0) << "1: abandoned, 2: still held by a closed handle";

        // And this process, with a new handle, meets it unowned as well.
        os::NamedMutex* again = os::mutexOpen(name.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(os::mutexWait(again, 0), os::WaitResult::Signalled);
        EXPECT_TRUE(os::mutexRelease(again));
        os::mutexClose(again);
    }
}

TEST(NamedMutexProcessClose, ClosingAHandleWhileAnotherOfOursOwnsKeepsItHeld) {
    const std::wstring name = uniqueName(L"otherhandle");
    os::NamedMutex* owner = os::mutexOpen(name.c_str());
    os::NamedMutex* spare = os::mutexOpen(name.c_str());
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(spare, nullptr);
    ASSERT_EQ(os::mutexWait(owner, 0), os::WaitResult::Signalled);
    os::mutexClose(spare);  // not the last handle: nothing changes
    {
        Waiter waiter(name, 50);
        ASSERT_TRUE(waiter.opened());
        EXPECT_EQ(waiter.result(), 2);
    }
    EXPECT_TRUE(os::mutexRelease(owner));
    {
        Waiter waiter(name, 3000);
        ASSERT_TRUE(waiter.opened());
        EXPECT_EQ(waiter.result(), 0);
    }
    os::mutexClose(owner);
}

}  // namespace
