// The named mutex and the thread-local slots on the system's own objects: one mutex per name,
// ownership by a thread with re-entry, time-outs, and abandonment by a thread that ends owning it.
#ifdef _WIN32

#include <string>
#include <thread>

#include "os.h"
#include "win32_fixture.h"

namespace {

std::wstring uniqueName(const wchar_t* what) {
    static unsigned serial = 0;
    return std::wstring(L"Local\\fsc_w32_") + what + L"_" + std::to_wstring(GetCurrentProcessId()) +
           L"_" + std::to_wstring(++serial);
}

// What another thread gets from a wait of `timeoutMs` on its own handle of the same name;
// a successful wait is undone before the thread ends.
os::WaitResult waitFromOtherThread(const std::wstring& name, uint32_t timeoutMs) {
    os::WaitResult result = os::WaitResult::Failed;
    std::thread other([&] {
        os::NamedMutex* mine = os::mutexOpen(name.c_str());
        if (mine == nullptr) return;
        result = os::mutexWait(mine, timeoutMs);
        if (result == os::WaitResult::Signalled || result == os::WaitResult::Abandoned) {
            os::mutexRelease(mine);
        }
        os::mutexClose(mine);
    });
    other.join();
    return result;
}

TEST(NamedMutex, OwnerReentersAndOthersGetItAfterTheLastRelease) {
    const std::wstring name = uniqueName(L"reenter");
    os::NamedMutex* m = os::mutexOpen(name.c_str());
    ASSERT_NE(m, nullptr) << os::lastError();

    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::Signalled);  // nobody owns it
    ASSERT_EQ(os::mutexWait(m, os::kInfinite), os::WaitResult::Signalled);
    ASSERT_EQ(os::mutexWait(m, 0), os::WaitResult::Signalled);  // re-entry
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::TimedOut);
    EXPECT_EQ(waitFromOtherThread(name, 20), os::WaitResult::TimedOut);

    EXPECT_TRUE(os::mutexRelease(m));
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::TimedOut);  // still owned once
    EXPECT_TRUE(os::mutexRelease(m));
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::Signalled);

    EXPECT_FALSE(os::mutexRelease(m));  // not the owner any more
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_NOT_OWNER));
    os::mutexClose(m);
}

TEST(NamedMutex, SecondHandleOfTheNameIsTheSameMutex) {
    const std::wstring name = uniqueName(L"same");
    os::NamedMutex* first = os::mutexOpen(name.c_str());
    os::NamedMutex* second = os::mutexOpen(name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(os::mutexWait(first, 0), os::WaitResult::Signalled);
    // Same thread, other handle: ownership belongs to the thread, so this is re-entry.
    EXPECT_EQ(os::mutexWait(second, 0), os::WaitResult::Signalled);
    EXPECT_TRUE(os::mutexRelease(second));
    EXPECT_TRUE(os::mutexRelease(first));
    os::mutexClose(second);
    os::mutexClose(first);

    const std::wstring other = uniqueName(L"other");
    os::NamedMutex* unrelated = os::mutexOpen(other.c_str());
    os::NamedMutex* held = os::mutexOpen(name.c_str());
    ASSERT_EQ(os::mutexWait(held, 0), os::WaitResult::Signalled);
    EXPECT_EQ(waitFromOtherThread(other, 0), os::WaitResult::Signalled);
    EXPECT_TRUE(os::mutexRelease(held));
    os::mutexClose(held);
    os::mutexClose(unrelated);
}

TEST(NamedMutex, ThreadThatEndsOwningItLeavesItAbandoned) {
    const std::wstring name = uniqueName(L"abandon");
    os::NamedMutex* m = os::mutexOpen(name.c_str());
    ASSERT_NE(m, nullptr);
    std::thread owner([&] {
        os::NamedMutex* mine = os::mutexOpen(name.c_str());
        ASSERT_NE(mine, nullptr);
        ASSERT_EQ(os::mutexWait(mine, 0), os::WaitResult::Signalled);
        os::mutexClose(mine);  // the handle goes, the ownership stays until the thread ends
    });
    owner.join();

    EXPECT_EQ(os::mutexWait(m, os::kInfinite), os::WaitResult::Abandoned);
    // The abandoned wait made this thread the owner: others wait, re-entry works.
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::TimedOut);
    EXPECT_EQ(os::mutexWait(m, 0), os::WaitResult::Signalled);
    EXPECT_TRUE(os::mutexRelease(m));
    EXPECT_TRUE(os::mutexRelease(m));
    EXPECT_EQ(waitFromOtherThread(name, 0), os::WaitResult::Signalled);
    os::mutexClose(m);
}

TEST(NamedMutex, GlobalNamesAndBadArguments) {
    // Plain names of the engine end up in the machine-wide namespace.
    const std::wstring name = L"Global\\" + uniqueName(L"global").substr(6);
    os::NamedMutex* m = os::mutexOpen(name.c_str());
    ASSERT_NE(m, nullptr) << os::lastError();
    EXPECT_EQ(os::mutexWait(m, 0), os::WaitResult::Signalled);
    EXPECT_TRUE(os::mutexRelease(m));
    os::mutexClose(m);

    EXPECT_EQ(os::mutexOpen(nullptr), nullptr);
    EXPECT_EQ(os::mutexWait(nullptr, 0), os::WaitResult::Failed);
    EXPECT_FALSE(os::mutexRelease(nullptr));
    os::mutexClose(nullptr);
}

TEST(ThreadSlots, EachThreadSeesItsOwnValue) {
    const uint32_t slot = os::tlsAlloc();
    ASSERT_NE(slot, os::kTlsOutOfIndexes);
    int mine = 1;
    int theirs = 2;
    EXPECT_EQ(os::tlsGetValue(slot), nullptr);
    ASSERT_TRUE(os::tlsSetValue(slot, &mine));
    void* seenBefore = &mine;
    void* seenAfter = nullptr;
    std::thread other([&] {
        seenBefore = os::tlsGetValue(slot);
        os::tlsSetValue(slot, &theirs);
        seenAfter = os::tlsGetValue(slot);
    });
    other.join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    EXPECT_EQ(os::tlsGetValue(slot), &mine);
    EXPECT_TRUE(os::tlsFree(slot));
}

}  // namespace

#endif  // _WIN32
