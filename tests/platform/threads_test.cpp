// Threads of the OS layer: every thread that runs at the same time as others has a stack of its
// own, as large as the system's default one, and stacks are used again after a join.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "os.h"

namespace {

// Threads that fill a large buffer on their stacks with a pattern of their own, wait until all
// of them have done so, and check that nobody else wrote into theirs.
struct Crowd {
    explicit Crowd(int size) : expected(size), intact(static_cast<size_t>(size)) {}
    const int expected;
    std::atomic<int> next{0};
    std::atomic<int> filled{0};
    std::vector<std::atomic<bool>> intact;
};

constexpr size_t kStackBuffer = 1 << 20;  // a megabyte: far more than any thread here needs

void fillWaitAndCheck(void* raw) {
    Crowd& crowd = *static_cast<Crowd*>(raw);
    const int me = crowd.next.fetch_add(1);
    volatile unsigned char buffer[kStackBuffer];
    const unsigned char pattern = static_cast<unsigned char>(0x11 * (me % 15 + 1));
    for (size_t i = 0; i < kStackBuffer; ++i) buffer[i] = pattern;
    crowd.filled.fetch_add(1);
    while (crowd.filled.load() < crowd.expected) os::sleepMs(1);
    bool whole = true;
    for (size_t i = 0; i < kStackBuffer; ++i) whole = whole && buffer[i] == pattern;
    crowd.intact[static_cast<size_t>(me)] = whole;
}

// How deep the thread can go: a stack of the system's default size takes several megabytes.
void measureRoom(void* raw) {
    pthread_attr_t attr;
    size_t* room = static_cast<size_t*>(raw);
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    pthread_attr_getstacksize(&attr, room);
    pthread_attr_destroy(&attr);
}

TEST(Threads, ThreadsRunningTogetherHaveStacksOfTheirOwn) {
    // More than any pool of stacks would hold, in rounds, so that the stacks of one round are
    // those the threads of the round before left.
    for (int round = 0; round < 3; ++round) {
        for (int count : {1, 8, 24}) {
            Crowd crowd(count);
            std::vector<os::Thread*> threads;
            for (int i = 0; i < count; ++i) {
                os::Thread* thread = os::threadStart(&fillWaitAndCheck, &crowd);
                ASSERT_NE(thread, nullptr) << "round " << round << ", thread " << i;
                threads.push_back(thread);
            }
            for (os::Thread* thread : threads) os::threadJoin(thread);
            for (int i = 0; i < count; ++i) {
                EXPECT_TRUE(crowd.intact[static_cast<size_t>(i)])
                    << "round " << round << ", " << count << " threads: thread " << i;
            }
        }
    }
}

TEST(Threads, AThreadHasTheRoomOfTheDefaultStack) {
    pthread_attr_t attr;
    size_t defaultRoom = 0;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &defaultRoom), 0);
    pthread_attr_destroy(&attr);
    for (int i = 0; i < 20; ++i) {
        size_t room = 0;
        os::Thread* thread = os::threadStart(&measureRoom, &room);
        ASSERT_NE(thread, nullptr);
        os::threadJoin(thread);
        EXPECT_GE(room, defaultRoom) << "thread " << i;
    }
}

TEST(Threads, NothingToRunStartsNothing) {
    EXPECT_EQ(os::threadStart(nullptr, nullptr), nullptr);
    os::threadJoin(nullptr);
}

}  // namespace
