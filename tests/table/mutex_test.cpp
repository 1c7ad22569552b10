// The named mutex: the naming rule, ownership and re-entry with threads, exclusion between
// processes, time-outs, abandonment by a dying thread or a killed process, and that nothing of
// it stays behind in the system's shared-memory folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/namedmutex.h"
#include "os.h"
#include "trace_capture.h"

#ifdef _WIN32
#include <process.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace {

const char kAbandoned[] = "Win32Mutex::wait() - get WAIT_ABANDONED";

TEST(MutexNaming, PlainNamesGoToTheGlobalNamespace) {
    struct Case {
        const wchar_t* name;
        const wchar_t* systemName;
    } cases[] = {
        {L"abc", L"Global\\abc"},
        {L"fsc_dir_t_mutex", L"Global\\fsc_dir_t_mutex"},
        {L"Local\\abc", L"Local\\abc"},
        {L"LOCAL\\abc", L"LOCAL\\abc"},
        {L"global\\abc", L"global\\abc"},
        {L"x\\y", L"x\\y"},
        {L"Globalabc", L"Global\\Globalabc"},
    };
    for (const Case& c : cases) EXPECT_EQ(systemMutexName(c.name), c.systemName);
    EXPECT_EQ(createNamedMutex(nullptr), nullptr);
}

// A name no other test run uses.
std::wstring uniqueName(const char* what) {
    static int serial = 0;
#ifdef _WIN32
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(getpid());
#endif
    std::string narrow = std::string("fsc_test_") + what + "_" + std::to_string(pid) + "_" +
                         std::to_string(++serial);
    return std::wstring(narrow.begin(), narrow.end());
}

TEST(NamedMutex, OwnerReentersOtherThreadsWaitUntilTheLastRelease) {
    std::wstring name = uniqueName("reenter");
    std::unique_ptr<AbstractSync> mine(createNamedMutex(name.c_str()));
    std::unique_ptr<AbstractSync> theirs(createNamedMutex(name.c_str()));
    ASSERT_EQ(mine->wait(), 0);
    ASSERT_EQ(mine->wait(0), 0);
    auto tryFromOtherThread = [&]() {
        int result = 99;
        std::thread([&]() {
            result = theirs->wait(10);
            if (result == 0) theirs->release();
        }).join();
        return result;
    };
    EXPECT_EQ(tryFromOtherThread(), kWaitTimedOut);
    EXPECT_NE(mine->release(), 0);
    EXPECT_EQ(tryFromOtherThread(), kWaitTimedOut);
    EXPECT_NE(mine->release(), 0);
    EXPECT_EQ(tryFromOtherThread(), kWaitOwned);
    // Not owned any more: a further release fails.
    EXPECT_EQ(mine->release(), 0);
}

TEST(NamedMutex, TimedWaitOnAnOwnedMutexEndsAfterItsTimeOut) {
    std::wstring name = uniqueName("timed");
    std::unique_ptr<AbstractSync> mine(createNamedMutex(name.c_str()));
    std::unique_ptr<AbstractSync> theirs(createNamedMutex(name.c_str()));
    ASSERT_EQ(mine->wait(), 0);
    for (uint32_t timeoutMs : {0u, 50u, 400u, 1100u}) {
        int result = 99;
        long long elapsed = -1;
        std::thread([&]() {
            const auto start = std::chrono::steady_clock::now();
            result = theirs->wait(timeoutMs);
            elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
            if (result == 0) theirs->release();
        }).join();
        EXPECT_EQ(result, kWaitTimedOut) << timeoutMs;
        // Not before the time-out (give or take a tick of the system's timer), and not long
        // after it either.
        EXPECT_GE(elapsed + 20, static_cast<long long>(timeoutMs));
        EXPECT_LE(elapsed, 2 * static_cast<long long>(timeoutMs) + 1000) << timeoutMs;
    }
    EXPECT_NE(mine->release(), 0);
}

TEST(NamedMutex, ThreadsExcludeEachOther) {
    std::wstring name = uniqueName("threads");
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&]() {
            std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(mutex->wait(), 0);
                if (inside.fetch_add(1) != 0) overlap = true;
                std::this_thread::yield();
                inside.fetch_sub(1);
                mutex->release();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlap);
}

TEST(NamedMutex, ThreadThatEndsOwningItAbandonsIt) {
    std::wstring name = uniqueName("thread_abandon");
    std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
    std::thread([&]() { ASSERT_EQ(mutex->wait(), 0); }).join();
    TraceCapture trace;
    EXPECT_EQ(mutex->wait(1000), kWaitOwned);
    EXPECT_EQ(trace.count(kAbandoned), 1);
    EXPECT_NE(mutex->release(), 0);
    // Consistent again: the next wait is an ordinary one.
    EXPECT_EQ(mutex->wait(), kWaitOwned);
    EXPECT_EQ(trace.count(kAbandoned), 1);
    mutex->release();
}

#ifndef _WIN32

// Entries of /dev/shm whose names hold the text.
std::vector<std::string> sharedMemoryEntries(const std::wstring& token) {
    std::string narrow(token.begin(), token.end());
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        std::string file = entry.path().filename().string();
        if (file.find(narrow) != std::string::npos) found.push_back(file);
    }
    return found;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
    int in = -1;   // the child's standard input
};

Child spawnHelper(const std::vector<std::string>& args) {
    int outPipe[2], inPipe[2];
    EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(inPipe, O_CLOEXEC), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(outPipe[1], 1);
        dup2(inPipe[0], 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(FSC_MUTEX_HELPER));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(FSC_MUTEX_HELPER, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(inPipe[0]);
    child.out = outPipe[0];
    child.in = inPipe[1];
    return child;
}

std::string readLine(int fd) {
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    return line;
}

// Closes the child's input and waits for it; its exit status (-signal when killed).
int finish(Child& child) {
    if (child.in >= 0) close(child.in);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (child.out >= 0) close(child.out);
    child = Child();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string narrowOf(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The value a shared counter file holds after `processes` helpers have each added one `each`
// times under the named mutex `name`, one at a time; -1 when it cannot be made or read.
long countUnderMutex(const std::wstring& name, int processes, const char* each) {
    char path[] = "/tmp/fsc_mutex_count_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no counter file";
        return -1;
    }
    const bool written = write(fd, "0\n", 2) == 2;
    close(fd);
    long value = -1;
    if (written) {
        std::vector<Child> children;
        for (int i = 0; i < processes; ++i) {
            children.push_back(spawnHelper({narrowOf(name), "count", path, each}));
        }
        for (Child& child : children) EXPECT_EQ(finish(child), 0);
        if (FILE* in = fopen(path, "r")) {
            if (fscanf(in, "%ld", &value) != 1) value = -1;
            fclose(in);
        }
    }
    unlink(path);
    return value;
}

TEST(NamedMutexProcesses, ProcessesExcludeEachOther) {
    std::wstring name = uniqueName("count");
    EXPECT_EQ(countUnderMutex(name, 3, "200"), 600);
    EXPECT_TRUE(sharedMemoryEntries(name).empty());
}

TEST(NamedMutexProcesses, WaitTimesOutWhileAnotherProcessHoldsIt) {
    std::wstring name = uniqueName("timeout");
    std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
    Child holder = spawnHelper({narrowOf(name), "hold"});
    ASSERT_EQ(readLine(holder.out), "locked");
    TraceCapture trace;
    EXPECT_EQ(mutex->wait(0), kWaitTimedOut);
    EXPECT_EQ(mutex->wait(30), kWaitTimedOut);
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_EQ(mutex->release(), 0);  // not ours
    EXPECT_EQ(finish(holder), 0);    // releases when its input ends
    EXPECT_EQ(mutex->wait(5000), kWaitOwned);
    // Now we hold it: another process times out.
    Child other = spawnHelper({narrowOf(name), "try", "20"});
    EXPECT_EQ(readLine(other.out), "-20");
    EXPECT_EQ(finish(other), 0);
    mutex->release();
}

TEST(NamedMutexProcesses, KilledOwnerLeavesItAbandoned) {
    std::wstring name = uniqueName("killed");
    std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
    Child holder = spawnHelper({narrowOf(name), "hold"});
    ASSERT_EQ(readLine(holder.out), "locked");
    EXPECT_EQ(mutex->wait(0), kWaitTimedOut);
    kill(holder.pid, SIGKILL);
    EXPECT_EQ(finish(holder), -SIGKILL);
    {
        TraceCapture trace;
        EXPECT_EQ(mutex->wait(5000), kWaitOwned);
        EXPECT_EQ(trace.count(kAbandoned), 1);
    }
    EXPECT_NE(mutex->release(), 0);
    // Usable as before by everybody.
    Child other = spawnHelper({narrowOf(name), "try", "1000"});
    EXPECT_EQ(readLine(other.out), "0");
    EXPECT_EQ(finish(other), 0);
    mutex.reset();
    EXPECT_TRUE(sharedMemoryEntries(name).empty());
}

TEST(NamedMutexProcesses, TheSharedObjectLivesExactlyAsLongAsItsUsers) {
    std::wstring name = uniqueName("lifetime");
    std::unique_ptr<AbstractSync> first(createNamedMutex(name.c_str()));
    std::unique_ptr<AbstractSync> second(createNamedMutex(name.c_str()));
    EXPECT_EQ(sharedMemoryEntries(name).size(), 1u);
    first.reset();
    EXPECT_EQ(sharedMemoryEntries(name).size(), 1u);
    // Another process keeps it alive after our last handle is gone.
    Child holder = spawnHelper({narrowOf(name), "hold"});
    ASSERT_EQ(readLine(holder.out), "locked");
    second.reset();
    EXPECT_EQ(sharedMemoryEntries(name).size(), 1u);
    EXPECT_EQ(finish(holder), 0);
    EXPECT_TRUE(sharedMemoryEntries(name).empty());
    // A killed last user cannot take the object away itself. The next opener of any mutex
    // does, as the system destroys a named object with its last handle: the name starts afresh,
    // unowned and not abandoned.
    Child killed = spawnHelper({narrowOf(name), "hold"});
    ASSERT_EQ(readLine(killed.out), "locked");
    kill(killed.pid, SIGKILL);
    finish(killed);
    {
        std::unique_ptr<AbstractSync> again(createNamedMutex(name.c_str()));
        EXPECT_EQ(sharedMemoryEntries(name).size(), 1u);
        TraceCapture trace;
        EXPECT_EQ(again->wait(0), kWaitOwned);
        EXPECT_EQ(trace.count(kAbandoned), 0);
        again->release();
    }
    EXPECT_TRUE(sharedMemoryEntries(name).empty());
}

// A stamp of the last sweep of this test's own, so that aging or removing it changes nothing
// for the other processes of the machine.
std::string sweepStamp() {
    static const std::string path =
        "/tmp/fsc_test_swept_" + std::to_string(static_cast<long>(getpid()));
    return path;
}

// Listings of the shared-memory folder, counted through the system-call table.
int g_folderListings = 0;
int countFolderListings(const char* path, int flags, mode_t mode) {
    if (path != nullptr && std::string(path) == "/dev/shm") ++g_folderListings;
    using Fn = int (*)(const char*, int, mode_t);
    return reinterpret_cast<Fn>(os::defaultSystemCall("open"))(path, flags, mode);
}

// Leaves an object under the name as a killed last user does.
void leaveKilled(const std::wstring& name) {
    Child killed = spawnHelper({narrowOf(name), "hold"});
    ASSERT_EQ(readLine(killed.out), "locked");
    kill(killed.pid, SIGKILL);
    finish(killed);
}

// Whether every one of the names still has the object its killed user left. Other processes
// of the machine (the tests running beside this one among them) sweep the same folder when
// their own due stamp or their own leftover tells them to, so what was left can go before
// the opener under test comes to it.
bool allStillLeft(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        if (sharedMemoryEntries(name).size() != 1u) return false;
    }
    return true;
}

TEST(NamedMutexProcesses, WhatKilledLastUsersLeaveIsSweptAwayByTheNextOpener) {
    enum class Stamp { Missing, Stale, Future, Fresh };
    struct Case {
        const char* what;
        Stamp stamp;
        bool reopenLeftName;  // the opener's own name is one that a killed user left
        bool sweeps;
    } cases[] = {
        {"no stamp", Stamp::Missing, false, true},
        {"a sweep long ago", Stamp::Stale, false, true},
        {"a stamp from the future (clock set back)", Stamp::Future, false, true},
        {"a sweep a moment ago", Stamp::Fresh, false, false},
        {"a sweep a moment ago, own name left behind", Stamp::Fresh, true, true},
    };
    os::mutexSetSweepStamp(sweepStamp().c_str());
    ASSERT_TRUE(os::setSystemCall("open", reinterpret_cast<os::SystemCall>(&countFolderListings)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> names;
        std::wstring used;
        Child holder;
        const std::string stamp = sweepStamp();
        // Set up again when a sweep of another process took what was left first.
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 5) << "what killed users leave is taken away at once each time";
            names = {uniqueName("swept_a"), uniqueName("swept_b")};
            for (const std::wstring& name : names) leaveKilled(name);
            // One still in use by a live process stays.
            used = uniqueName("swept_used");
            holder = spawnHelper({narrowOf(used), "hold"});
            ASSERT_EQ(readLine(holder.out), "locked");

            unlink(stamp.c_str());
            if (c.stamp != Stamp::Missing) {
                const int fd = open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                close(fd);
                const time_t now = time(nullptr);
                const time_t at = c.stamp == Stamp::Stale    ? now - 3600
                                  : c.stamp == Stamp::Future ? now + 3600
                                                             : now;
                struct timespec times[2] = {{at, 0}, {at, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
            }
            if (allStillLeft(names)) break;
            EXPECT_EQ(finish(holder), 0);
        }

        g_folderListings = 0;
        const std::wstring opened = c.reopenLeftName ? names[0] : uniqueName("swept_other");
        {
            std::unique_ptr<AbstractSync> other(createNamedMutex(opened.c_str()));
            EXPECT_EQ(g_folderListings, c.sweeps ? 1 : 0) << "listings of the folder";
            if (c.sweeps) {
                for (const std::wstring& name : names) {
                    EXPECT_EQ(sharedMemoryEntries(name).size(), name == opened ? 1u : 0u);
                }
            }
            // The name that its killed user left starts afresh: unowned, not abandoned.
            TraceCapture trace;
            EXPECT_EQ(other->wait(0), kWaitOwned);
            EXPECT_EQ(trace.count(kAbandoned), 0);
            other->release();
        }
        EXPECT_EQ(sharedMemoryEntries(used).size(), 1u);
        // A second open while one is open does not look again.
        {
            std::unique_ptr<AbstractSync> first(createNamedMutex(uniqueName("swept_1").c_str()));
            unlink(stamp.c_str());
            g_folderListings = 0;
            std::unique_ptr<AbstractSync> second(createNamedMutex(uniqueName("swept_2").c_str()));
            EXPECT_EQ(g_folderListings, 0);
        }
        // The sweep on its own removes what is left and stamps itself.
        os::mutexRemoveAbandoned();
        for (const std::wstring& name : names) EXPECT_TRUE(sharedMemoryEntries(name).empty());
        EXPECT_EQ(sharedMemoryEntries(used).size(), 1u);
        struct stat st;
        ASSERT_EQ(stat(stamp.c_str(), &st), 0);
        EXPECT_LE(std::abs(static_cast<long>(time(nullptr) - st.st_mtime)), 60L);

        // And the holder still excludes others from it.
        std::unique_ptr<AbstractSync> mine(createNamedMutex(used.c_str()));
        EXPECT_EQ(mine->wait(0), kWaitTimedOut);
        EXPECT_EQ(finish(holder), 0);
        EXPECT_EQ(mine->wait(1000), kWaitOwned);
        mine->release();
        mine.reset();
        EXPECT_TRUE(sharedMemoryEntries(used).empty());
    }
    os::setSystemCall("open", nullptr);
    unlink(sweepStamp().c_str());
    os::mutexSetSweepStamp(nullptr);
}

// An object that users of ours still have open is never taken for one left behind, however
// many processes open and close it at once: it excludes them all the while.
TEST(NamedMutexProcesses, ObjectsInUseAreNeverTakenForLeftovers) {
    std::wstring name = uniqueName("in_use");
    // Held open here all along, so that every helper meets a sized object in use.
    std::unique_ptr<AbstractSync> keeper(createNamedMutex(name.c_str()));
    EXPECT_EQ(countUnderMutex(name, 4, "150"), 600);
    EXPECT_EQ(sharedMemoryEntries(name).size(), 1u);
    keeper.reset();
    EXPECT_TRUE(sharedMemoryEntries(name).empty());
}

TEST(NamedMutexProcesses, ClosingWhileOwnedReleasesWithTheLastHandle) {
    std::wstring name = uniqueName("close_owned");
    {
        std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
        ASSERT_EQ(mutex->wait(), 0);
        ASSERT_EQ(mutex->wait(), 0);
    }
    EXPECT_TRUE(sharedMemoryEntries(name).empty());
    std::unique_ptr<AbstractSync> fresh(createNamedMutex(name.c_str()));
    TraceCapture trace;
    EXPECT_EQ(fresh->wait(0), kWaitOwned);
    EXPECT_TRUE(trace.lines().empty());
    fresh->release();
}

TEST(NamedMutexProcesses, ForkedChildGetsItsOwnHandleAndLeavesOursAlone) {
    std::wstring name = uniqueName("fork");
    std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
    pid_t pid = fork();
    if (pid == 0) {
        // The inherited handle stays as it is; a new one is the child's own.
        AbstractSync* own = createNamedMutex(name.c_str());
        int result = own->wait(0);
        own->release();
        delete own;
        _exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sharedMemoryEntries(name).size(), 1u);
    ASSERT_EQ(mutex->wait(0), kWaitOwned);
    Child other = spawnHelper({narrowOf(name), "try", "0"});
    EXPECT_EQ(readLine(other.out), "-20");
    finish(other);
    mutex->release();
    mutex.reset();
    EXPECT_TRUE(sharedMemoryEntries(name).empty());
}

TEST(NamedMutexProcesses, UnusableObjectMakesEveryWaitFail) {
    std::wstring name = uniqueName("broken");
    // Something that is no shared-memory object sits where the mutex would live.
    std::string path = "/dev/shm/fsc.Global~005C" + narrowOf(name);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    {
        std::unique_ptr<AbstractSync> mutex(createNamedMutex(name.c_str()));
        ASSERT_NE(mutex, nullptr);
        TraceCapture trace;
        EXPECT_EQ(mutex->wait(10), kWaitFailed);
        EXPECT_EQ(mutex->wait(), kWaitFailed);
        ASSERT_EQ(trace.lines().size(), 2u);
        EXPECT_EQ(trace.lines()[0].second.rfind(
                      "Win32Mutex::wait(timeout = 10) - mutex failed with error code ", 0),
                  0u);
        EXPECT_EQ(
            trace.lines()[1].second.rfind("Win32Mutex::wait() - mutex failed with error code ", 0),
            0u);
        EXPECT_EQ(mutex->release(), 0);
    }
    rmdir(path.c_str());
}

TEST(NamedMutexProcesses, NamesWithAnyCharactersStayApart) {
    std::wstring base = uniqueName("chars");
    // Names that a careless encoding would fold together.
    std::wstring held[] = {base + L"\\a:b", base + L"/a*b", base + std::wstring(300, L'x') + L"1"};
    std::wstring unheld[] = {base + L"\\a_b", base + L"/a?b",
                             base + std::wstring(300, L'x') + L"2"};
    std::vector<std::unique_ptr<AbstractSync>> mutexes;
    for (const std::wstring& n : held) {
        mutexes.emplace_back(createNamedMutex(n.c_str()));
        ASSERT_EQ(mutexes.back()->wait(0), kWaitOwned);
    }
    for (const std::wstring& n : held) {
        Child other = spawnHelper({narrowOf(n), "try", "0"});
        EXPECT_EQ(readLine(other.out), "-20") << narrowOf(n);
        finish(other);
    }
    for (const std::wstring& n : unheld) {
        Child other = spawnHelper({narrowOf(n), "try", "0"});
        EXPECT_EQ(readLine(other.out), "0") << narrowOf(n);
        finish(other);
    }
    // Characters beyond ASCII, within this process: another thread meets the same object.
    std::wstring accented = base + L"\u00E9\U0001F600";
    std::unique_ptr<AbstractSync> a(createNamedMutex(accented.c_str()));
    ASSERT_EQ(a->wait(0), kWaitOwned);
    int fromThread = 99;
    std::thread([&]() {
        std::unique_ptr<AbstractSync> b(createNamedMutex(accented.c_str()));
        fromThread = b->wait(0);
    }).join();
    EXPECT_EQ(fromThread, kWaitTimedOut);
    a->release();
    a.reset();
    for (auto& m : mutexes) m->release();
    mutexes.clear();
    EXPECT_TRUE(sharedMemoryEntries(base).empty());
}

#endif  // _WIN32

}  // namespace
