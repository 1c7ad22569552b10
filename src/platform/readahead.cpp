// Directories read ahead of a walk: the pool of reader threads, the same on both backends. The
// readers list directories through findFirstFile and findNextFile, so that they reach the system
// through the backend's system-call table as the walk does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>

#include "os.h"

namespace os {

namespace {

// The enumeration of a listed directory, kept open while sub-directories of it wait to be
// listed, so that a reader opens each of them relative to it (on POSIX, openat on its
// descriptor instead of a walk of the whole path). Shared by those sub-directories' jobs; each
// lets go of it once it has opened its directory, and the last one closes it.
struct OpenParent {
    FindHandle* handle;
    std::atomic<uint32_t>* count;
    OpenParent(FindHandle* h, std::atomic<uint32_t>* c) : handle(h), count(c) {}
    ~OpenParent() {
        findClose(handle);
        count->fetch_sub(1, std::memory_order_relaxed);
    }
    OpenParent(const OpenParent&) = delete;
    OpenParent& operator=(const OpenParent&) = delete;
};
// The rest of a large directory being looked at in parts by several threads (see
// ReadAheadOptions::shareAfter). The reader that lists the directory makes it, offers it to the
// others through the pool and waits until every part is done before it goes on with the listing;
// a thread that takes a part holds the share, so that it outlives the offer.
struct Share {
    FindHandle* handle = nullptr;
    FindRest* rest = nullptr;
    size_t count = 0;  // entries of the rest
    size_t partSize = 1;
    size_t parts = 0;
    FindData* entries = nullptr;         // where entry i of the rest goes (in the listing)
    unsigned char* extra = nullptr;      // the hook's bytes of entry i, when there are any
    std::vector<unsigned char> present;  // whether entry i is one (written by its part's thread)
    std::wstring prefix;                 // the directory's path and a separator, for the hook
    std::atomic<size_t> nextPart{0};
    std::atomic<bool> failed{false};  // stopped: the listing is thrown away
    std::mutex mutex;
    std::condition_variable ended;
    size_t partsDone = 0;  // under `mutex`
    bool partsLeft() const { return nextPart.load(std::memory_order_relaxed) < parts; }
};

struct Job {
    std::wstring pattern;
    size_t hash = 0;              // of the pattern, worked out before the pool's mutex is taken
    std::vector<uint32_t> order;  // the directory's place in the walk
    enum class State { kQueued, kReading, kReady, kDropped } state = State::kQueued;
    ReadAheadListing listing;
    std::shared_ptr<OpenParent> parent;  // the directory holding it, while kept open
    std::shared_ptr<Share> share;        // its rest on offer, in parts (under the pool's mutex)
};

// The queued directory that the walk enters first comes first: a directory's place is the
// sequence of child positions from the walk's start, and the walk enters them in the
// lexicographic order of those sequences (a directory before what lies below it).
struct WalkOrder {
    bool operator()(const Job* a, const Job* b) const { return a->order < b->order; }
};

// The longest wait of an idle reader before it looks at the deadline again.
constexpr auto kIdleWait = std::chrono::milliseconds(20);
// A reader looks at the clock after this many entries (and at every directory, once when it
// has begun reading it).
constexpr uint32_t kEntriesPerClockLook = 64;

bool deadlinePassed(const ReadAheadOptions& options) {
    return options.hasDeadline && static_cast<int32_t>(tickCount() - options.deadlineTick) >= 0;
}

// Jobs are found by their pattern. Patterns of one walk share long prefixes, so an ordered map
// compares long runs of equal characters at every step; a hash of the whole pattern, taken
// outside the mutex, leaves one comparison of equal texts under it.
size_t patternHash(std::wstring_view pattern) {
    uint64_t h = 1469598103934665603ull;
    for (const wchar_t c : pattern) {
        h ^= static_cast<uint32_t>(c);
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 32));
}
struct JobKey {
    size_t hash;
    std::wstring_view pattern;
    bool operator==(const JobKey& other) const {
        return hash == other.hash && pattern == other.pattern;
    }
};
struct JobKeyHash {
    size_t operator()(const JobKey& key) const { return key.hash; }
};

// The pool's mutex is held for well under a microsecond at a time, by the walk and every
// reader: a thread that finds it held tries again for a moment before it goes to sleep, since
// sleeping and being woken costs the two threads far more than the wait.
constexpr int kLockSpins = 200;
inline void spinPause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}
std::unique_lock<std::mutex> lockPool(std::mutex& mutex) {
    for (int i = 0; i < kLockSpins; ++i) {
        if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        spinPause();
    }
    return std::unique_lock<std::mutex>(mutex);
}

// Buffers of listings kept for reuse: a few per reader, and none that grew large for one big
// directory, so that what the pool keeps idle stays small.
constexpr size_t kSparesPerReader = 2;
constexpr size_t kLargestSpareEntries = 1024;

}  // namespace

struct ReadAhead {
    ReadAheadOptions options;
    std::vector<Thread*> threads;

    std::mutex mutex;
    std::condition_variable work;  // a directory was queued, or room was made, or stop
    std::condition_variable done;  // a reader finished a directory
    // Enumerations kept open for sub-directories (declared before the jobs, which close them).
    std::atomic<uint32_t> openParents{0};
    using JobMap = std::unordered_map<JobKey, std::unique_ptr<Job>, JobKeyHash>;
    using QueuedSet = std::set<Job*, WalkOrder>;
    JobMap jobs;
    QueuedSet queued;
    uint32_t heldDirectories = 0;
    // Readers waiting for work and whether the walk waits for a listing: the condition variables
    // are signalled only when someone waits, so that a pool at full speed does not spend its time
    // waking threads that have nothing to do.
    uint32_t idleReaders = 0;
    bool walkWaits = false;
    // Listings' buffers given back by the walk, for the next listings (under their own mutex,
    // which the walk takes after every directory).
    std::mutex spareMutex;
    std::vector<ReadAheadListing> spare;
    // What the walk is done with and the pool does not keep (jobs it took, listings too large
    // or too many to keep), left for the readers to free: the memory was allocated on their
    // threads, and freeing it on the walk's thread costs the walk, the one thread every build
    // waits for, a lock of the allocating thread's heap each time. A reader frees what is here
    // when it begins a directory, off the walk's path. What waits here was held by the pool just
    // before, within its caps, and the readers rest only while the pool is full, that is until
    // the walk has taken a good part of what it holds: so it stays within the caps' order too.
    std::vector<std::unique_ptr<Job>> retiredJobs;
    std::vector<ReadAheadListing> retiredListings;
    void takeSpare(ReadAheadListing* listing) {
        std::vector<std::unique_ptr<Job>> jobs;
        std::vector<ReadAheadListing> listings;
        {
            std::lock_guard<std::mutex> lock(spareMutex);
            jobs.swap(retiredJobs);
            listings.swap(retiredListings);
            if (!spare.empty()) {
                *listing = std::move(spare.back());
                spare.pop_back();
            }
        }
        // `jobs` and `listings` are freed here, on this reader's thread.
    }
    void retire(std::unique_ptr<Job> job) {
        std::lock_guard<std::mutex> lock(spareMutex);
        retiredJobs.push_back(std::move(job));
    }
    // Set when the pool held all it may: the readers then rest until the walk has taken a
    // quarter of the directories, or half of the entries, instead of being woken for every
    // directory it takes.
    bool full = false;
    // A reader begins a directory only while the entries held stay below three quarters of
    // what the pool may hold: the last quarter is room for the listings in progress, whose
    // size nobody knows when they begin. Without it, the readers at work when the pool fills
    // up overrun it together, and each of their listings is thrown away and read again by the
    // walk, with the sub-directories below it, on its own thread.
    uint32_t entriesToBegin() const { return options.maxEntries - options.maxEntries / 4; }
    bool roomToStart() {
        const uint32_t held = heldEntries.load(std::memory_order_relaxed);
        if (full) {
            if (heldDirectories > options.maxDirectories - options.maxDirectories / 4 ||
                held > options.maxEntries / 2) {
                return false;
            }
            full = false;
            work.notify_all();
        }
        if (heldDirectories < options.maxDirectories && held < entriesToBegin()) return true;
        full = true;
        return false;
    }
    // How many idle readers to wake for `count` new directories (under `mutex`); they are woken
    // by wake() once the mutex is let go, so that they do not wake only to wait for it.
    size_t readersToWake(size_t count) {
        if (full && !roomToStart()) return 0;
        return std::min<size_t>(count, idleReaders);
    }
    // How many idle readers to wake when a directory let go of its room: one, when a directory
    // waits to be read and the pool has room again; readers idle for want of work are left
    // alone (the walk lets go of a directory for every one it enters).
    size_t roomMade() { return queued.empty() ? 0 : readersToWake(1); }
    void wake(size_t count) {
        for (size_t i = 0; i < count; ++i) work.notify_one();
    }
    ReadAheadStats stats;

    std::atomic<bool> stopping{false};
    std::atomic<uint32_t> heldEntries{0};

    void readerLoop();
    // Lists a job's directory; when clean, *kept is its enumeration, still open.
    bool list(Job* job, FindHandle** kept);
    // The rest of a listing after the entries list() has read one by one: read at once and
    // looked at in parts, shared with the other threads when there are several parts. False
    // when it is not clean and whole.
    bool listRest(Job* job, FindHandle* handle, const std::wstring& prefix);
    // Looks at parts of a share until none is left to take: the number of parts done.
    size_t describeParts(Share& share);
    // Hands a listed file (not a directory) to the file hook, its path made in `path` after the
    // directory's prefix of prefixLength characters, with its room for the hook's bytes.
    void hookFile(std::wstring& path, size_t prefixLength, const FindData& entry,
                  unsigned char* extra) const {
        if (options.fileHook == nullptr || (entry.attributes & kAttrDirectory) != 0) return;
        path.resize(prefixLength);
        path += entry.name;
        options.fileHook(options.hookContext, path.c_str(), entry, extra);
    }
    // Shares on offer, oldest first (under `mutex`).
    std::vector<std::shared_ptr<Share>> shares;
    std::shared_ptr<Share> shareOnOffer() const {
        for (const std::shared_ptr<Share>& share : shares) {
            if (share->partsLeft()) return share;
        }
        return nullptr;
    }
    std::atomic<uint64_t> sharedDirectories{0};
    std::atomic<uint64_t> partsByOthers{0};
    // The jobs of the sub-directories of a clean listing that the walk enters, opened below
    // `kept` (which is closed here when none needs it).
    std::vector<std::unique_ptr<Job>> below(Job* job, FindHandle* kept);
    // The patterns of the sub-directories of a listing that the walk enters, in its order.
    std::vector<std::wstring> subDirectories(const Job* job) const;
    // Directories to be queued, in the nodes that the pool's containers will hold: made
    // before `mutex` is taken, so that nothing is allocated while it is held. The mutex is held
    // by the walk and by every reader once per directory, and an allocation under it (two per
    // directory queued) lengthens every other thread's wait for it.
    struct Made {
        JobMap jobs;
        QueuedSet queued;
    };
    static Made prepare(std::vector<std::unique_ptr<Job>> made);
    // Queues what prepare() made (under `mutex`): the number of readers to wake. What is left
    // in `made` (directories queued before) is freed by the caller once the mutex is let go.
    size_t queue(Made& made);
    void noteEntriesHeld(uint32_t now) {
        // Under `mutex` or not: the peak is only ever raised.
        uint32_t peak = peakEntries.load(std::memory_order_relaxed);
        while (now > peak && !peakEntries.compare_exchange_weak(peak, now)) {
        }
    }
    std::atomic<uint32_t> peakEntries{0};
    std::atomic<uint64_t> overCapSeen{0};
};

namespace {

void runReader(void* pool) {
    static_cast<ReadAhead*>(pool)->readerLoop();
}

// Releases what a listing holds of the pool's entry allowance.
void giveBackEntries(ReadAhead* pool, size_t count) {
    pool->heldEntries.fetch_sub(static_cast<uint32_t>(count), std::memory_order_relaxed);
}

}  // namespace

// Lists one directory without the pool's mutex: true when the listing is clean and whole.
bool ReadAhead::list(Job* job, FindHandle** kept) {
    *kept = nullptr;
    ReadAheadListing& out = job->listing;
    const size_t star = job->pattern.find_last_of(L"\\/");
    const std::wstring prefix =
        star == std::wstring::npos ? std::wstring() : job->pattern.substr(0, star + 1);
    std::wstring path = prefix;
    FindData data;
    FindHandle* handle = job->parent != nullptr
                             ? findFirstFileBelow(job->parent->handle, job->pattern.c_str(), &data)
                             : findFirstFile(job->pattern.c_str(), &data);
    job->parent.reset();
    if (handle == nullptr) return false;
    bool clean = false;
    for (uint32_t count = 1;; ++count) {
        if (stopping.load(std::memory_order_relaxed)) break;
        if ((count == 1 || count % kEntriesPerClockLook == 0) && deadlinePassed(options)) break;
        const uint32_t held = heldEntries.fetch_add(1, std::memory_order_relaxed) + 1;
        out.entries.push_back(data);
        if (held > options.maxEntries) {
            overCapSeen.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        noteEntriesHeld(held);
        if (options.extraBytes != 0) out.extra.resize(out.extra.size() + options.extraBytes, 0);
        hookFile(path, prefix.size(), data,
                 options.extraBytes != 0 ? out.extra.data() + out.extra.size() - options.extraBytes
                                         : nullptr);
        if (options.shareAfter != 0 && count >= options.shareAfter) {
            clean = listRest(job, handle, prefix);
            break;
        }
        if (!findNextFile(handle, &data)) {
            clean = lastError() == kErrorNoMoreFiles;
            break;
        }
    }
    if (!clean || stopping.load(std::memory_order_relaxed)) {
        findClose(handle);
        return false;
    }
    *kept = handle;
    return true;
}

namespace {

bool keepReading(void* pool) {
    const ReadAhead* self = static_cast<const ReadAhead*>(pool);
    return !self->stopping.load(std::memory_order_relaxed) && !deadlinePassed(self->options);
}

struct RestFree {
    void operator()(FindRest* rest) const { findRestFree(rest); }
};

}  // namespace

bool ReadAhead::listRest(Job* job, FindHandle* handle, const std::wstring& prefix) {
    ReadAheadListing& out = job->listing;
    const std::unique_ptr<FindRest, RestFree> rest(
        findReadRest(handle, options.maxEntries, &keepReading, this));
    if (rest == nullptr) {
        if (lastError() == kErrorInsufficientBuffer) {
            overCapSeen.fetch_add(1, std::memory_order_relaxed);
        }
        return false;
    }
    const size_t count = findRestCount(rest.get());
    if (count == 0) return true;
    const uint32_t held =
        heldEntries.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed) +
        static_cast<uint32_t>(count);
    if (held > options.maxEntries) {
        giveBackEntries(this, count);
        overCapSeen.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    noteEntriesHeld(held);
    // What the rest holds counts against the pool from here, as entries of the listing (which
    // is how the caller gives them back when the listing is not kept).
    const size_t first = out.entries.size();
    out.entries.resize(first + count);
    if (options.extraBytes != 0) out.extra.resize((first + count) * options.extraBytes, 0);
    const auto share = std::make_shared<Share>();
    share->handle = handle;
    share->rest = rest.get();
    share->count = count;
    share->partSize = std::max<size_t>(options.sharePart, 1);
    share->parts = (count + share->partSize - 1) / share->partSize;
    share->entries = out.entries.data() + first;
    if (options.extraBytes != 0) share->extra = out.extra.data() + first * options.extraBytes;
    share->present.assign(count, 0);
    if (options.fileHook != nullptr) share->prefix = prefix;
    const bool offered = share->parts > 1;
    if (offered) {
        std::unique_lock<std::mutex> lock = lockPool(mutex);
        shares.push_back(share);
        job->share = share;
        const size_t toWake = std::min<size_t>(share->parts - 1, idleReaders);
        const bool walkWaiting = walkWaits;
        lock.unlock();
        wake(toWake);
        if (walkWaiting) done.notify_one();
        sharedDirectories.fetch_add(1, std::memory_order_relaxed);
    }
    describeParts(*share);
    if (offered) {
        {
            std::unique_lock<std::mutex> lock = lockPool(mutex);
            shares.erase(std::find(shares.begin(), shares.end(), share));
            job->share.reset();
        }
        std::unique_lock<std::mutex> lock(share->mutex);
        share->ended.wait(lock, [&share] { return share->partsDone == share->parts; });
    }
    if (share->failed.load(std::memory_order_relaxed)) return false;
    // The entries that are none (removed since the names were read, ...) leave the listing.
    size_t kept = first;
    for (size_t i = 0; i < count; ++i) {
        if (share->present[i] == 0) continue;
        if (kept != first + i) {
            out.entries[kept] = out.entries[first + i];
            if (options.extraBytes != 0) {
                std::copy_n(
                    out.extra.begin() +
                        static_cast<std::ptrdiff_t>((first + i) * options.extraBytes),
                    options.extraBytes,
                    out.extra.begin() + static_cast<std::ptrdiff_t>(kept * options.extraBytes));
            }
        }
        ++kept;
    }
    giveBackEntries(this, first + count - kept);
    out.entries.resize(kept);
    if (options.extraBytes != 0) out.extra.resize(kept * options.extraBytes);
    return true;
}

size_t ReadAhead::describeParts(Share& share) {
    size_t done = 0;
    std::wstring path = share.prefix;
    for (;;) {
        const size_t part = share.nextPart.fetch_add(1, std::memory_order_relaxed);
        if (part >= share.parts) break;
        const size_t from = part * share.partSize;
        const size_t to = std::min(from + share.partSize, share.count);
        for (size_t i = from; i < to; ++i) {
            if ((i - from) % kEntriesPerClockLook == 0 &&
                (share.failed.load(std::memory_order_relaxed) || !keepReading(this))) {
                share.failed.store(true, std::memory_order_relaxed);
                break;
            }
            FindData& entry = share.entries[i];
            if (!findDescribeRest(share.handle, share.rest, i, &entry)) continue;
            share.present[i] = 1;
            hookFile(path, share.prefix.size(), entry,
                     share.extra != nullptr ? share.extra + i * options.extraBytes : nullptr);
        }
        ++done;
        std::lock_guard<std::mutex> lock(share.mutex);
        if (++share.partsDone == share.parts) share.ended.notify_all();
    }
    return done;
}

std::vector<std::wstring> ReadAhead::subDirectories(const Job* job) const {
    std::vector<std::wstring> below;
    const size_t star = job->pattern.find_last_of(L"\\/");
    const size_t prefixLength = star == std::wstring::npos ? 0 : star + 1;
    std::wstring path = job->pattern.substr(0, prefixLength);
    for (const FindData& entry : job->listing.entries) {
        if ((entry.attributes & kAttrDirectory) == 0) continue;
        path.resize(prefixLength);
        path += entry.name;
        if (!options.enters(options.entersContext, path.c_str(), entry)) continue;
        below.push_back(path + L"\\*");
    }
    return below;
}

namespace {

std::vector<std::unique_ptr<Job>> makeJobs(const std::vector<uint32_t>& parentOrder,
                                           const std::vector<std::wstring>& patterns,
                                           uint32_t firstPosition) {
    std::vector<std::unique_ptr<Job>> made;
    made.reserve(patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i) {
        auto job = std::make_unique<Job>();
        job->pattern = patterns[i];
        job->hash = patternHash(job->pattern);
        job->order.reserve(parentOrder.size() + 1);
        job->order = parentOrder;
        job->order.push_back(firstPosition + static_cast<uint32_t>(i));
        made.push_back(std::move(job));
    }
    return made;
}

}  // namespace

std::vector<std::unique_ptr<Job>> ReadAhead::below(Job* job, FindHandle* kept) {
    std::vector<std::unique_ptr<Job>> made;
    if (options.enters != nullptr) made = makeJobs(job->order, subDirectories(job), 0);
    if (made.empty() ||
        openParents.fetch_add(1, std::memory_order_relaxed) >= options.maxOpenParents) {
        if (!made.empty()) openParents.fetch_sub(1, std::memory_order_relaxed);
        findClose(kept);
        return made;
    }
    const auto parent = std::make_shared<OpenParent>(kept, &openParents);
    for (const std::unique_ptr<Job>& child : made) child->parent = parent;
    return made;
}

ReadAhead::Made ReadAhead::prepare(std::vector<std::unique_ptr<Job>> made) {
    Made prepared;
    prepared.jobs.reserve(made.size());
    for (std::unique_ptr<Job>& job : made) {
        Job* raw = job.get();
        // Keyed by a view of the job's own pattern, which lives as long as the entry.
        if (prepared.jobs
                .emplace(JobKey{raw->hash, std::wstring_view(raw->pattern)}, std::move(job))
                .second) {
            prepared.queued.insert(raw);
        }
    }
    return prepared;
}

size_t ReadAhead::queue(Made& made) {
    if (made.jobs.empty()) return 0;
    const size_t offered = made.jobs.size();
    // Nodes move from one container to the other; a directory already known to the pool stays
    // behind in `made` and is not queued twice.
    jobs.merge(made.jobs);
    for (const auto& left : made.jobs) made.queued.erase(left.second.get());
    queued.merge(made.queued);
    return readersToWake(offered - made.jobs.size());
}

void ReadAhead::readerLoop() {
    // The nodes of the last directory's sub-directories, emptied by queue() but for their
    // buckets (and any directory the pool knew already): freed when the next directory begins,
    // without the mutex.
    Made children;
    std::unique_lock<std::mutex> lock = lockPool(mutex);
    for (;;) {
        if (stopping.load(std::memory_order_relaxed) || deadlinePassed(options)) break;
        // A directory begun is further on than any that waits: its parts come first.
        if (!shares.empty()) {
            std::shared_ptr<Share> share = shareOnOffer();
            if (share != nullptr) {
                lock.unlock();
                partsByOthers.fetch_add(describeParts(*share), std::memory_order_relaxed);
                share.reset();
                lock = lockPool(mutex);
                continue;
            }
        }
        Job* job = nullptr;
        if (!queued.empty() && roomToStart()) job = *queued.begin();
        if (job == nullptr) {
            ++idleReaders;
            work.wait_for(lock, kIdleWait);
            --idleReaders;
            continue;
        }
        QueuedSet::node_type begun = queued.extract(queued.begin());
        job->state = Job::State::kReading;
        ++heldDirectories;
        stats.peakDirectories = std::max(stats.peakDirectories, heldDirectories);
        lock.unlock();
        begun = QueuedSet::node_type();  // freed here, without the mutex
        children = Made();
        takeSpare(&job->listing);
        FindHandle* kept = nullptr;
        const bool clean = list(job, &kept);
        const size_t count = job->listing.entries.size();
        if (!clean) {
            giveBackEntries(this, count);
            const ReadAheadListing dropped = std::move(job->listing);
        } else {
            children = prepare(below(job, kept));
        }
        lock = lockPool(mutex);
        size_t toWake = 0;
        if (clean) {
            job->state = Job::State::kReady;
            toWake = queue(children);
        } else {
            job->state = Job::State::kDropped;
            --heldDirectories;
            toWake = roomMade();
        }
        const bool walkWaiting = walkWaits;
        if (toWake != 0 || walkWaiting) {
            lock.unlock();
            wake(toWake);
            if (walkWaiting) done.notify_one();
            lock = lockPool(mutex);
        }
    }
}

ReadAhead* readAheadStart(const ReadAheadOptions& options) {
    if (options.readers == 0) return nullptr;
    ReadAhead* pool = new (std::nothrow) ReadAhead;
    if (pool == nullptr) return nullptr;
    pool->options = options;
    if (pool->options.maxDirectories == 0) pool->options.maxDirectories = 1;
    for (uint32_t i = 0; i < options.readers; ++i) {
        Thread* thread = threadStart(&runReader, pool);
        if (thread == nullptr) break;
        pool->threads.push_back(thread);
    }
    if (pool->threads.empty()) {
        delete pool;
        return nullptr;
    }
    return pool;
}

void readAheadQueue(ReadAhead* pool, const std::vector<uint32_t>& parentOrder,
                    const std::vector<std::wstring>& patterns, uint32_t firstPosition) {
    if (pool == nullptr || patterns.empty()) return;
    ReadAhead::Made made = ReadAhead::prepare(makeJobs(parentOrder, patterns, firstPosition));
    std::unique_lock<std::mutex> lock = lockPool(pool->mutex);
    const size_t toWake = pool->queue(made);
    lock.unlock();
    pool->wake(toWake);
}

bool readAheadTake(ReadAhead* pool, const std::wstring& pattern, ReadAheadListing* listing) {
    if (pool == nullptr) return false;
    const JobKey key{patternHash(pattern), std::wstring_view(pattern)};
    std::unique_lock<std::mutex> lock = lockPool(pool->mutex);
    auto it = pool->jobs.find(key);
    if (it == pool->jobs.end()) {
        ++pool->stats.leftToWalk;
        return false;
    }
    // The job leaves the pool here; it and the nodes that held it are freed once the mutex is
    // let go.
    ReadAhead::JobMap::node_type taken = pool->jobs.extract(it);
    std::unique_ptr<Job> job = std::move(taken.mapped());
    if (job->state == Job::State::kQueued) {
        // No reader has begun it: the walk lists it itself, as a reader would (its sub-
        // directories go to the readers), rather than wait for a reader to wake up for it.
        ReadAhead::QueuedSet::node_type unqueued = pool->queued.extract(job.get());
        job->state = Job::State::kReading;
        lock.unlock();
        pool->takeSpare(&job->listing);
        FindHandle* kept = nullptr;
        const bool clean = pool->list(job.get(), &kept);
        giveBackEntries(pool, job->listing.entries.size());
        ReadAhead::Made children;
        if (clean) children = ReadAhead::prepare(pool->below(job.get(), kept));
        lock = lockPool(pool->mutex);
        const size_t toWake = pool->queue(children);
        if (clean) {
            ++pool->stats.listed;
            ++pool->stats.listedByWalk;
        } else {
            ++pool->stats.leftToWalk;
        }
        lock.unlock();
        pool->wake(toWake);
        if (clean) *listing = std::move(job->listing);
        return clean;
    }
    if (job->state == Job::State::kReading) {
        // The walk has nothing else to do meanwhile: it looks at parts of the directory too,
        // when the reader at it offers them.
        pool->walkWaits = true;
        for (;;) {
            pool->done.wait(lock, [&job] {
                return job->state == Job::State::kReady || job->state == Job::State::kDropped ||
                       (job->share != nullptr && job->share->partsLeft());
            });
            if (job->state == Job::State::kReady || job->state == Job::State::kDropped) break;
            std::shared_ptr<Share> share = job->share;
            lock.unlock();
            pool->partsByOthers.fetch_add(pool->describeParts(*share), std::memory_order_relaxed);
            share.reset();
            lock = lockPool(pool->mutex);
        }
        pool->walkWaits = false;
    }
    const bool ready = job->state == Job::State::kReady;
    size_t toWake = 0;
    if (ready) {
        giveBackEntries(pool, job->listing.entries.size());
        --pool->heldDirectories;
        ++pool->stats.listed;
        toWake = pool->roomMade();
    } else {
        ++pool->stats.leftToWalk;
    }
    lock.unlock();
    pool->wake(toWake);
    if (ready) *listing = std::move(job->listing);
    pool->retire(std::move(job));
    return ready;
}

void readAheadRecycle(ReadAhead* pool, ReadAheadListing* listing) {
    if (pool == nullptr || listing->entries.capacity() == 0) return;
    const bool keep = listing->entries.capacity() <= kLargestSpareEntries;
    if (keep) {
        listing->entries.clear();
        listing->extra.clear();
    }
    std::lock_guard<std::mutex> lock(pool->spareMutex);
    if (keep && pool->spare.size() < kSparesPerReader * pool->threads.size()) {
        pool->spare.push_back(std::move(*listing));
    } else {
        pool->retiredListings.push_back(std::move(*listing));
    }
}

void readAheadStop(ReadAhead* pool, ReadAheadStats* stats) {
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping.store(true, std::memory_order_relaxed);
        pool->work.notify_all();
    }
    for (Thread* thread : pool->threads) threadJoin(thread);
    if (stats != nullptr) {
        *stats = pool->stats;
        stats->peakEntries = pool->peakEntries.load(std::memory_order_relaxed);
        stats->overCap = pool->overCapSeen.load(std::memory_order_relaxed);
        stats->shared = pool->sharedDirectories.load(std::memory_order_relaxed);
        stats->partsByOthers = pool->partsByOthers.load(std::memory_order_relaxed);
    }
    delete pool;
}

}  // namespace os
