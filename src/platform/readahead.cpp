// Directories read ahead of a walk: the pool of reader threads, the same on both backends. The
// readers list directories through findFirstFile and findNextFile, so that they reach the system
// through the backend's system-call table as the walk does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>

#include "os.h"

namespace os {

namespace {

struct Job {
    std::wstring pattern;
    std::vector<uint32_t> order;  // the directory's place in the walk
    enum class State { kQueued, kReading, kReady, kDropped } state = State::kQueued;
    ReadAheadListing listing;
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

}  // namespace

struct ReadAhead {
    ReadAheadOptions options;
    std::vector<Thread*> threads;

    std::mutex mutex;
    std::condition_variable work;  // a directory was queued, or room was made, or stop
    std::condition_variable done;  // a reader finished a directory
    std::map<std::wstring_view, std::unique_ptr<Job>> jobs;
    std::set<Job*, WalkOrder> queued;
    uint32_t heldDirectories = 0;
    // Readers waiting for work and whether the walk waits for a listing: the condition variables
    // are signalled only when someone waits, so that a pool at full speed does not spend its time
    // waking threads that have nothing to do.
    uint32_t idleReaders = 0;
    bool walkWaits = false;
    // Listings' buffers given back by the walk, for the next listings.
    std::vector<ReadAheadListing> spare;
    // Set when the pool held all it may: the readers then rest until the walk has taken a
    // quarter of it, instead of being woken for every directory it takes.
    bool full = false;
    bool roomToStart() {
        if (full) {
            if (heldDirectories > options.maxDirectories - options.maxDirectories / 4 ||
                heldEntries.load(std::memory_order_relaxed) >
                    options.maxEntries - options.maxEntries / 4) {
                return false;
            }
            full = false;
            work.notify_all();
        }
        if (heldDirectories < options.maxDirectories &&
            heldEntries.load(std::memory_order_relaxed) < options.maxEntries) {
            return true;
        }
        full = true;
        return false;
    }
    void wakeReaders(size_t count) {
        if (full && !roomToStart()) return;
        for (size_t i = 0; i < count && i < idleReaders; ++i) work.notify_one();
    }
    ReadAheadStats stats;

    std::atomic<bool> stopping{false};
    std::atomic<uint32_t> heldEntries{0};

    void readerLoop();
    bool list(Job* job);
    // The patterns of the sub-directories of a listing that the walk enters, in its order.
    std::vector<std::wstring> subDirectories(const Job* job) const;
    // Queues directories below `parentOrder` (under `mutex`).
    void queue(std::vector<std::unique_ptr<Job>> made);
    void noteEntriesHeld(uint32_t now) {
        // Under `mutex` or not: the peak is only ever raised.
        uint32_t peak = peakEntries.load(std::memory_order_relaxed);
        while (now > peak && !peakEntries.compare_exchange_weak(peak, now)) {
        }
    }
    std::atomic<uint32_t> peakEntries{0};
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
bool ReadAhead::list(Job* job) {
    ReadAheadListing& out = job->listing;
    const size_t star = job->pattern.find_last_of(L"\\/");
    const std::wstring prefix =
        star == std::wstring::npos ? std::wstring() : job->pattern.substr(0, star + 1);
    std::wstring path = prefix;
    FindData data;
    FindHandle* handle = findFirstFile(job->pattern.c_str(), &data);
    if (handle == nullptr) return false;
    bool clean = false;
    for (uint32_t count = 1;; ++count) {
        if (stopping.load(std::memory_order_relaxed)) break;
        if ((count == 1 || count % kEntriesPerClockLook == 0) && deadlinePassed(options)) break;
        const uint32_t held = heldEntries.fetch_add(1, std::memory_order_relaxed) + 1;
        out.entries.push_back(data);
        if (held > options.maxEntries) break;
        noteEntriesHeld(held);
        if (options.extraBytes != 0) {
            out.extra.resize(out.extra.size() + options.extraBytes, 0);
            if (options.fileHook != nullptr && (data.attributes & kAttrDirectory) == 0) {
                path.resize(prefix.size());
                path += data.name;
                options.fileHook(options.hookContext, path.c_str(), data,
                                 out.extra.data() + out.extra.size() - options.extraBytes);
            }
        }
        if (!findNextFile(handle, &data)) {
            clean = lastError() == kErrorNoMoreFiles;
            break;
        }
    }
    findClose(handle);
    return clean && !stopping.load(std::memory_order_relaxed);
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
        job->order.reserve(parentOrder.size() + 1);
        job->order = parentOrder;
        job->order.push_back(firstPosition + static_cast<uint32_t>(i));
        made.push_back(std::move(job));
    }
    return made;
}

}  // namespace

void ReadAhead::queue(std::vector<std::unique_ptr<Job>> made) {
    for (std::unique_ptr<Job>& job : made) {
        Job* raw = job.get();
        // Keyed by a view of the job's own pattern, which lives as long as the entry.
        if (!jobs.emplace(std::wstring_view(raw->pattern), std::move(job)).second) continue;
        queued.insert(raw);
    }
    wakeReaders(made.size());
}

void ReadAhead::readerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping.load(std::memory_order_relaxed) || deadlinePassed(options)) break;
        Job* job = nullptr;
        if (!queued.empty() && roomToStart()) job = *queued.begin();
        if (job == nullptr) {
            ++idleReaders;
            work.wait_for(lock, kIdleWait);
            --idleReaders;
            continue;
        }
        queued.erase(job);
        if (!spare.empty()) {
            job->listing = std::move(spare.back());
            spare.pop_back();
        }
        job->state = Job::State::kReading;
        ++heldDirectories;
        stats.peakDirectories = std::max(stats.peakDirectories, heldDirectories);
        lock.unlock();
        const bool clean = list(job);
        const size_t count = job->listing.entries.size();
        std::vector<std::unique_ptr<Job>> below;
        if (!clean) {
            giveBackEntries(this, count);
            job->listing = ReadAheadListing();
        } else if (options.enters != nullptr) {
            below = makeJobs(job->order, subDirectories(job), 0);
        }
        lock.lock();
        if (clean) {
            job->state = Job::State::kReady;
            queue(std::move(below));
        } else {
            job->state = Job::State::kDropped;
            --heldDirectories;
            wakeReaders(1);
        }
        if (walkWaits) done.notify_all();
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
    std::vector<std::unique_ptr<Job>> made = makeJobs(parentOrder, patterns, firstPosition);
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->queue(std::move(made));
}

bool readAheadTake(ReadAhead* pool, const std::wstring& pattern, ReadAheadListing* listing) {
    if (pool == nullptr) return false;
    std::unique_lock<std::mutex> lock(pool->mutex);
    auto it = pool->jobs.find(std::wstring_view(pattern));
    if (it == pool->jobs.end()) {
        ++pool->stats.leftToWalk;
        return false;
    }
    Job* job = it->second.get();
    if (job->state == Job::State::kQueued) {
        // No reader has begun it: the walk lists it itself, as a reader would (its sub-
        // directories go to the readers), rather than wait for a reader to wake up for it.
        pool->queued.erase(job);
        job->state = Job::State::kReading;
        if (!pool->spare.empty()) {
            job->listing = std::move(pool->spare.back());
            pool->spare.pop_back();
        }
        lock.unlock();
        const bool clean = pool->list(job);
        giveBackEntries(pool, job->listing.entries.size());
        std::vector<std::unique_ptr<Job>> below;
        if (clean && pool->options.enters != nullptr) {
            below = makeJobs(job->order, pool->subDirectories(job), 0);
        }
        lock.lock();
        pool->queue(std::move(below));
        if (clean) {
            *listing = std::move(job->listing);
            ++pool->stats.listed;
        } else {
            ++pool->stats.leftToWalk;
        }
        pool->jobs.erase(it);
        return clean;
    }
    pool->walkWaits = true;
    pool->done.wait(lock, [job] {
        return job->state == Job::State::kReady || job->state == Job::State::kDropped;
    });
    pool->walkWaits = false;
    const bool ready = job->state == Job::State::kReady;
    if (ready) {
        giveBackEntries(pool, job->listing.entries.size());
        *listing = std::move(job->listing);
        --pool->heldDirectories;
        ++pool->stats.listed;
        pool->wakeReaders(1);
    } else {
        ++pool->stats.leftToWalk;
    }
    pool->jobs.erase(it);
    return ready;
}

void readAheadRecycle(ReadAhead* pool, ReadAheadListing* listing) {
    if (pool == nullptr || listing->entries.capacity() == 0) return;
    listing->entries.clear();
    listing->extra.clear();
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->spare.size() < pool->options.maxDirectories)
        pool->spare.push_back(std::move(*listing));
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
    }
    delete pool;
}

}  // namespace os
