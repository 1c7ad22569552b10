// Named mutexes of the POSIX backend.
//
// A named mutex is a robust, recursive, process-shared pthread mutex in a POSIX shared-memory
// object named after the mutex: machine-wide, owned by a thread, re-entrant for its owner,
// waitable with a time-out, and reported abandoned when its owner died holding it.
//
// Life of the shared-memory object. Every process that has the mutex open holds a shared flock
// on its descriptor; a crashed process loses its lock with its descriptors, so the count of live
// users cannot go stale. The process that closes it last finds that it can take the lock
// exclusively and removes the name, so nothing piles up in /dev/shm. An opener that raced with
// that removal sees its object unlinked (no links left) once it holds its shared lock and starts
// over with a fresh object. A fresh object is zero-filled; whoever first moves its state from 0
// to 1 initialises the pthread mutex and publishes state 2, and everybody else waits for that.
//
// A process that is killed never gets to remove the name, and on its own its object would stay.
// An opener that finds an object under its name that was sized by an earlier user tries to lock
// it exclusively: when nobody else holds it, every user it had is gone, exactly the object that
// the system would have destroyed with its last handle on Windows; it goes, and the name starts
// afresh. A kill seldom leaves only one object, so that opener also sweeps the whole folder: an
// object of ours that nobody holds a shared lock on has no user left and goes. The other objects
// that killed processes leave are swept by the first open of a process that has none open once
// the stamp of the last sweep is older than a few minutes, so that a start pays for one stat of
// the stamp instead of a listing of the folder. (A second mutex opened meanwhile, such as a
// cache's folder lock beside its access lock, does not sweep again.)
//
// Within one process all handles of one name share one descriptor and one mapping: a robust
// mutex must be locked and unlocked at the same address, or the thread's robust list breaks.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "os.h"
#include "posix_detail.h"
#include "system_calls.h"

namespace os {

namespace {

constexpr uint32_t kErrorNotOwner = 288;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kStateFresh = 0;
constexpr uint32_t kStateInitialising = 1;
constexpr uint32_t kStateReady = 2;
constexpr uint32_t kMagic = 0x7843534D;  // "MSCx"

struct SharedBlock {
    uint32_t state;
    uint32_t magic;
    pthread_mutex_t mutex;
};

struct Entry {
    std::string shmName;
    int fd = -1;
    SharedBlock* block = nullptr;
    int handles = 0;
    pid_t pid = 0;  // the process that opened it (a forked child inherits the entry)
    // Which thread of this process owns the mutex and how often; written only by the owner
    // while it holds the mutex.
    pthread_t owner{};
    uint32_t depth = 0;
};

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, Entry*>& registry() {
    static std::map<std::string, Entry*> entries;
    return entries;
}

}  // namespace

struct NamedMutex {
    Entry* entry = nullptr;
};

namespace detail {

// The shared-memory name of a mutex name: "/fsc." followed by the name, where letters, digits,
// '_', '.' and '-' stand for themselves and every other character is written as "~XXXX" (four
// hex digits) or, above U+FFFF, "~~XXXXXXXX". Names that would pass the system's limit keep a
// prefix and end in a 64-bit hash of the whole encoded name.
std::string mutexShmName(const wchar_t* name) {
    std::string encoded;
    for (const wchar_t* p = name; *p != 0; ++p) {
        uint32_t ch = static_cast<uint32_t>(*p);
        bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                     (ch >= '0' && ch <= '9') || ch == '_' || ch == '.' || ch == '-';
        char buffer[16];
        if (plain) {
            encoded.push_back(static_cast<char>(ch));
        } else if (ch <= 0xFFFF) {
            snprintf(buffer, sizeof buffer, "~%04X", ch);
            encoded += buffer;
        } else {
            snprintf(buffer, sizeof buffer, "~~%08X", ch);
            encoded += buffer;
        }
    }
    constexpr size_t kMaxEncoded = 200;
    if (encoded.size() > kMaxEncoded) {
        uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : encoded) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        char buffer[24];
        snprintf(buffer, sizeof buffer, ".%016llx", static_cast<unsigned long long>(hash));
        encoded.resize(150);
        encoded += buffer;
    }
    return "/fsc." + encoded;
}

}  // namespace detail

namespace {

bool initialiseBlock(SharedBlock* block) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&block->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Waits until the block is ready, initialising it when nobody has. False when an initialiser
// never finished (it died half-way) or initialisation failed.
bool readyBlock(SharedBlock* block) {
    std::atomic_ref<uint32_t> state(block->state);
    uint32_t expected = kStateFresh;
    if (state.compare_exchange_strong(expected, kStateInitialising)) {
        if (!initialiseBlock(block)) {
            state.store(kStateFresh);
            return false;
        }
        block->magic = kMagic;
        state.store(kStateReady, std::memory_order_release);
        return true;
    }
    for (int i = 0; i < 10000; ++i) {
        if (state.load(std::memory_order_acquire) == kStateReady) return block->magic == kMagic;
        usleep(1000);
    }
    return false;
}

int lockShared(int fd) {
    int rc;
    do {
        rc = flock(fd, LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Closes the descriptor and fails with the error that the last call left in errno.
Entry* failClosing(int fd) {
    const int err = errno;
    close(fd);
    detail::fail(detail::errorFromErrno(err));
    return nullptr;
}

// Opens (creating when needed) the shared object and maps it; an object of the name that its
// users left behind is replaced by a fresh one, and *foundAbandoned set. Sets the error and
// returns null on failure.
Entry* openEntry(const std::string& shmName, bool* foundAbandoned) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            detail::fail(detail::errorFromErrno(errno));
            return nullptr;
        }
        if (lockShared(fd) != 0) {
            return failClosing(fd);
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            return failClosing(fd);
        }
        if (st.st_nlink == 0) {
            // The last user removed it between our open and our lock: start over.
            close(fd);
            continue;
        }
        if (st.st_uid != geteuid()) {
            // Somebody else's object under our name: as with a named object of another user's
            // default security, it is not ours to use.
            close(fd);
            detail::fail(kErrorAccessDenied);
            return nullptr;
        }
        if (st.st_size != 0) {
            // An earlier user sized it. When nobody else holds it, all its users are gone.
            // (Converting the lock may drop ours when somebody else holds it; it is taken again
            // and the checks above repeated, as a last user may have removed it meanwhile.)
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (fstat(fd, &st) == 0 && st.st_nlink > 0) shm_unlink(shmName.c_str());
                close(fd);
                *foundAbandoned = true;
                continue;
            }
            if (lockShared(fd) != 0 || fstat(fd, &st) != 0) {
                int err = errno;
                close(fd);
                detail::fail(detail::errorFromErrno(err));
                return nullptr;
            }
            if (st.st_nlink == 0) {
                close(fd);
                continue;
            }
        }
        if (static_cast<size_t>(st.st_size) < sizeof(SharedBlock) &&
            ftruncate(fd, sizeof(SharedBlock)) != 0) {
            return failClosing(fd);
        }
        void* address =
            mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED) {
            return failClosing(fd);
        }
        SharedBlock* block = static_cast<SharedBlock*>(address);
        if (!readyBlock(block)) {
            munmap(address, sizeof(SharedBlock));
            close(fd);
            detail::fail(kErrorGenFailure);
            return nullptr;
        }
        Entry* entry = new (std::nothrow) Entry;
        if (entry == nullptr) {
            munmap(address, sizeof(SharedBlock));
            close(fd);
            detail::fail(kErrorNotEnoughMemory);
            return nullptr;
        }
        entry->shmName = shmName;
        entry->fd = fd;
        entry->block = block;
        entry->pid = getpid();
        return entry;
    }
    detail::fail(kErrorGenFailure);
    return nullptr;
}

void closeEntry(Entry* entry) {
    bool unmap = true;
    if (entry->depth > 0) {
        // A robust mutex that is still owned is on its owner's robust list, which must never
        // point into memory that is gone. Our own ownership ends with the last handle (as the
        // object does); a mapping owned by another thread of ours is left in place.
        if (pthread_equal(entry->owner, pthread_self())) {
            while (entry->depth > 0) {
                --entry->depth;
                pthread_mutex_unlock(&entry->block->mutex);
            }
        } else {
            unmap = false;
        }
    }
    if (entry->pid == getpid() && flock(entry->fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody else has it open: remove the name with the last handle, unless a sweep has
        // removed it already (the name may then belong to a new object).
        struct stat st;
        if (fstat(entry->fd, &st) == 0 && st.st_nlink > 0) shm_unlink(entry->shmName.c_str());
    }
    if (unmap) munmap(entry->block, sizeof(SharedBlock));
    close(entry->fd);
    delete entry;
}

constexpr char kShmFolder[] = "/dev/shm";
constexpr char kShmPrefix[] = "fsc.";
// The stamp of a user's last sweep: its modification time. Its name is outside the prefix of
// the mutexes' objects, so that no sweep takes it for one.
constexpr char kSweepStampPrefix[] = "/dev/shm/fsc-swept.";
// How long a sweep keeps the next ones away. What a killed process leaves is a page of memory
// per mutex, and an opener of the same name replaces it anyway.
constexpr time_t kSweepIntervalSeconds = 10 * 60;

std::string& sweepStampOverride() {
    static std::string path;
    return path;
}

std::string sweepStampPath() {
    if (!sweepStampOverride().empty()) return sweepStampOverride();
    return kSweepStampPrefix + std::to_string(static_cast<unsigned long>(geteuid()));
}

// Whether the last sweep is long enough ago (or unknown: no stamp, one that is not ours, or one
// from the future of a clock set back) for a process's first open to sweep again.
bool sweepDue() {
    struct stat st;
    if (fstatat(AT_FDCWD, sweepStampPath().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        return true;
    }
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
    const time_t age = now.tv_sec - st.st_mtim.tv_sec;
    return age < 0 || age >= kSweepIntervalSeconds;
}

// Sets the stamp to now, making it when it is not there.
void stampSweep() {
    const std::string path = sweepStampPath();
    if (utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) return;
    if (errno != ENOENT) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Removes one object of the folder when nobody uses it any more. The exclusive lock proves that
// no process holds the object open; an opener that got to it before the name goes finds it
// unlinked once it holds its shared lock and starts over, as with a closing last user.
void removeIfAbandoned(const std::string& shmName) {
    int fd = shm_open(shmName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Checked again under the lock: another sweeper or last user may have removed it first.
        if (fstat(fd, &st) == 0 && st.st_nlink > 0) shm_unlink(shmName.c_str());
    }
    close(fd);
}

void noteAcquired(Entry* entry) {
    if (entry->depth == 0 || !pthread_equal(entry->owner, pthread_self())) {
        // First acquisition, or the previous owner died holding it.
        entry->owner = pthread_self();
        entry->depth = 0;
    }
    ++entry->depth;
}

}  // namespace

NamedMutex* mutexOpen(const wchar_t* name) {
    if (name == nullptr || *name == 0) {
        detail::fail(kErrorInvalidParameter);
        return nullptr;
    }
    std::string shmName = detail::mutexShmName(name);
    NamedMutex* handle = new (std::nothrow) NamedMutex;
    if (handle == nullptr) {
        detail::fail(kErrorNotEnoughMemory);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(registryLock());
    auto& entries = registry();
    auto found = entries.find(shmName);
    if (found != entries.end() && found->second->pid != getpid()) {
        // Inherited from the parent through fork: the child gets its own descriptor and lock.
        entries.erase(found);
        found = entries.end();
    }
    Entry* entry;
    if (found != entries.end()) {
        entry = found->second;
    } else {
        // While this process holds a mutex open, its first open has looked at the stamp;
        // one look per batch of opens is enough to keep the folder from piling up.
        // (Entries that a fork inherited are the parent's, not open here.)
        const pid_t self = getpid();
        bool openHere = false;
        for (const auto& [name, open] : entries) openHere = openHere || open->pid == self;
        bool swept = false;
        if (!openHere && sweepDue()) {
            mutexRemoveAbandoned();
            swept = true;
        }
        bool foundAbandoned = false;
        entry = openEntry(shmName, &foundAbandoned);
        if (entry == nullptr) {
            delete handle;
            return nullptr;
        }
        if (foundAbandoned && !swept) mutexRemoveAbandoned();
        entries[shmName] = entry;
    }
    ++entry->handles;
    handle->entry = entry;
    setLastError(kErrorSuccess);
    return handle;
}

WaitResult mutexWait(NamedMutex* mutex, uint32_t timeoutMs) {
    if (mutex == nullptr || mutex->entry == nullptr) {
        detail::fail(kErrorInvalidHandle);
        return WaitResult::Failed;
    }
    pthread_mutex_t* m = &mutex->entry->block->mutex;
    int rc;
    if (timeoutMs == kInfinite) {
        rc = pthread_mutex_lock(m);
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_timedlock(m, &deadline);
    }
    switch (rc) {
        case 0:
            noteAcquired(mutex->entry);
            return WaitResult::Signalled;
        case EOWNERDEAD:
            // The owner died holding it; the caller owns it now.
            pthread_mutex_consistent(m);
            noteAcquired(mutex->entry);
            return WaitResult::Abandoned;
        case ETIMEDOUT:
            setLastError(kErrorTimeout);
            return WaitResult::TimedOut;
        default:
            detail::fail(detail::errorFromErrno(rc));
            return WaitResult::Failed;
    }
}

bool mutexRelease(NamedMutex* mutex) {
    if (mutex == nullptr || mutex->entry == nullptr) return detail::fail(kErrorInvalidHandle);
    Entry* entry = mutex->entry;
    bool ours = entry->depth > 0 && pthread_equal(entry->owner, pthread_self());
    if (ours) --entry->depth;
    int rc = pthread_mutex_unlock(&entry->block->mutex);
    if (rc == 0) return true;
    if (ours) ++entry->depth;
    return detail::fail(rc == EPERM ? kErrorNotOwner : detail::errorFromErrno(rc));
}

void mutexRemoveAbandoned() {
    int saved = errno;
    uint32_t error = lastError();
    stampSweep();
    const int folderFd = sys::open(kShmFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = folderFd >= 0 ? fdopendir(folderFd) : nullptr;
    if (folder == nullptr) {
        if (folderFd >= 0) sys::close(folderFd);
        errno = saved;
        setLastError(error);
        return;
    }
    std::vector<std::string> names;
    const uid_t self = geteuid();
    while (struct dirent* item = readdir(folder)) {
        if (strncmp(item->d_name, kShmPrefix, sizeof kShmPrefix - 1) != 0) continue;
        struct stat st;
        // Only our own objects: another user's are not ours to judge (nor to remove).
        if (fstatat(dirfd(folder), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != self) {
            continue;
        }
        names.push_back(std::string("/") + item->d_name);
    }
    closedir(folder);
    for (const std::string& name : names) removeIfAbandoned(name);
    errno = saved;
    setLastError(error);
}

void mutexSetSweepStamp(const char* path) {
    sweepStampOverride() = path != nullptr ? path : "";
}

void mutexClose(NamedMutex* mutex) {
    if (mutex == nullptr) return;
    Entry* entry = mutex->entry;
    delete mutex;
    if (entry == nullptr) return;
    std::lock_guard<std::mutex> guard(registryLock());
    if (--entry->handles > 0) return;
    auto& entries = registry();
    auto found = entries.find(entry->shmName);
    if (found != entries.end() && found->second == entry) entries.erase(found);
    closeEntry(entry);
}

}  // namespace os
