// Files hashed ahead of a walk: the pool of hasher threads.
#include "cache/hashahead.h"

#include <atomic>
#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "os.h"

namespace {

// The longest wait of an idle hasher before it looks at the deadline again.
constexpr uint32_t kIdleWaitMs = 20;

struct File {
    enum class State { kQueued, kHashing, kDone, kCalledOff };
    State state = State::kQueued;
    uint64_t size = 0;
    bool forgotten = false;  // the walk let go of it while a hasher was at it
    uint8_t queues = 0;      // in how many of the two queues it stands
    bool clean = false;      // kDone: the run succeeded and `sums` hold its result
    FileChecksums sums;
};

class Locked {
  public:
    explicit Locked(os::Lock* lock) : lock_(lock) { os::lockAcquire(lock_); }
    ~Locked() { os::lockRelease(lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    os::Lock* lock_;
};

}  // namespace

struct HashAhead::State {
    Options options;
    std::vector<os::Thread*> threads;
    os::Lock* lock = nullptr;
    os::Condition* work = nullptr;  // a file was queued, room was made, or stop
    os::Condition* done = nullptr;  // a hasher finished the file the walk waits for
    // Every file known, by path. The backlog holds them in the order they came; `first` holds
    // those of the folders the walk has entered, in the order the walk records them, and is
    // served before the backlog. A file taken or forgotten before a hasher begins it stays,
    // called off, until hashers have met it in each queue it stands in and let it go: the
    // queues never have to be searched.
    using Entry = std::pair<const std::wstring, File>;
    std::unordered_map<std::wstring, File> files;
    std::deque<Entry*> backlog;
    std::deque<Entry*> first;
    uint64_t bytesAhead = 0;
    uint32_t idleHashers = 0;
    const File* awaited = nullptr;  // the file the walk waits for
    std::atomic<bool> stopping{false};
    Figures figures;

    ~State() {
        if (done != nullptr) os::conditionDestroy(done);
        if (work != nullptr) os::conditionDestroy(work);
        if (lock != nullptr) os::lockDestroy(lock);
    }

    bool deadlinePassed() const {
        return options.hasDeadline &&
               static_cast<int32_t>(os::tickCount() - options.deadlineTick) >= 0;
    }
    bool goOn() const { return !stopping.load(std::memory_order_relaxed) && !deadlinePassed(); }
    void noteFiles() {
        const uint32_t now = static_cast<uint32_t>(files.size());
        if (now > figures.peakFiles) figures.peakFiles = now;
        if (bytesAhead > figures.peakBytesAhead) figures.peakBytesAhead = bytesAhead;
    }
    // Lets go of a file that is done and was taken or forgotten (under the lock).
    void release(std::unordered_map<std::wstring, File>::iterator it) {
        if (it->second.state == File::State::kDone) bytesAhead -= it->second.size;
        if (it->second.queues != 0) {
            // Still in a queue: the hasher that meets it there lets it go.
            it->second.state = File::State::kCalledOff;
        } else {
            files.erase(it);
        }
        if (idleHashers != 0) os::conditionWakeOne(work);
    }
    void hasherLoop();
};

namespace {

void runHasher(void* state) {
    static_cast<HashAhead::State*>(state)->hasherLoop();
}

bool hasherGoesOn(void* state) {
    return static_cast<const HashAhead::State*>(state)->goOn();
}

}  // namespace

void HashAhead::State::hasherLoop() {
    Locked held(lock);
    for (;;) {
        if (!goOn()) break;
        // What the walk records next comes first; the backlog only while the hashers are not
        // too far ahead (a file larger than the whole allowance is still begun when nothing
        // else is ahead).
        std::deque<Entry*>* from = &first;
        if (first.empty()) {
            from = &backlog;
            if (backlog.empty() || (bytesAhead != 0 && bytesAhead >= options.maxBytesAhead)) {
                ++idleHashers;
                os::conditionWait(work, lock, kIdleWaitMs);
                --idleHashers;
                continue;
            }
        }
        Entry* entry = from->front();
        from->pop_front();
        File& file = entry->second;
        --file.queues;
        if (file.state != File::State::kQueued) {
            if (file.state == File::State::kCalledOff && file.queues == 0) {
                files.erase(files.find(entry->first));
            }
            continue;
        }
        file.state = File::State::kHashing;
        ++figures.begun;
        bytesAhead += file.size;
        noteFiles();
        file.sums.flags = options.flags;
        const std::wstring& path = entry->first;  // stays while the file is being hashed
        os::lockRelease(lock);
        const int result = computeFileChecksums(file.sums, path.c_str(), &hasherGoesOn, this);
        os::lockAcquire(lock);
        file.clean = result == 0 && file.sums.valid != 0;
        file.state = File::State::kDone;
        if (file.forgotten) {
            release(files.find(path));
        } else if (awaited == &file) {
            os::conditionWakeAll(done);
        }
    }
}

HashAhead::HashAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<HashAhead> HashAhead::start(const Options& options) {
    if (options.hashers == 0) return nullptr;
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state) return nullptr;
    state->options = options;
    state->lock = os::lockCreate();
    state->work = os::conditionCreate();
    state->done = os::conditionCreate();
    if (state->lock == nullptr || state->work == nullptr || state->done == nullptr) return nullptr;
    std::unique_ptr<HashAhead> pool(new (std::nothrow) HashAhead(std::move(state)));
    if (!pool) return nullptr;
    State& s = *pool->state_;
    for (uint32_t i = 0; i < options.hashers; ++i) {
        os::Thread* thread = os::threadStart(&runHasher, &s);
        if (thread == nullptr) break;
        s.threads.push_back(thread);
    }
    if (s.threads.empty()) return nullptr;
    return pool;
}

HashAhead::~HashAhead() {
    State& s = *state_;
    {
        Locked held(s.lock);
        s.stopping.store(true, std::memory_order_relaxed);
        os::conditionWakeAll(s.work);
    }
    for (os::Thread* thread : s.threads) os::threadJoin(thread);
}

bool HashAhead::queue(const wchar_t* path, uint64_t size) {
    State& s = *state_;
    std::wstring key(path);
    Locked held(s.lock);
    if (s.stopping.load(std::memory_order_relaxed)) return false;
    if (s.files.size() >= s.options.maxFiles) {
        ++s.figures.refused;
        return false;
    }
    auto [it, added] = s.files.try_emplace(std::move(key));
    if (!added) return true;
    it->second.size = size;
    it->second.queues = 1;
    s.backlog.push_back(&*it);
    ++s.figures.queued;
    s.noteFiles();
    if (s.idleHashers != 0) os::conditionWakeOne(s.work);
    return true;
}

bool HashAhead::take(const wchar_t* path, FileChecksums* sums) {
    State& s = *state_;
    Locked held(s.lock);
    auto it = s.files.find(path);
    if (it == s.files.end()) {
        ++s.figures.leftToWalk;
        return false;
    }
    File& file = it->second;
    switch (file.state) {
        case File::State::kQueued:
            // The walk hashes it now, rather than wait for a hasher to come to it.
            file.state = File::State::kCalledOff;
            [[fallthrough]];
        case File::State::kCalledOff:
            ++s.figures.leftToWalk;
            return false;
        case File::State::kHashing:
            ++s.figures.waited;
            s.awaited = &file;
            while (file.state == File::State::kHashing)
                os::conditionWait(s.done, s.lock, os::kInfinite);
            s.awaited = nullptr;
            break;
        case File::State::kDone:
            break;
    }
    const bool clean = file.clean;
    if (clean) {
        *sums = file.sums;
        ++s.figures.taken;
    } else {
        ++s.figures.leftToWalk;
    }
    s.release(it);
    return clean;
}

void HashAhead::hashFirst(const std::vector<std::wstring>& paths) {
    State& s = *state_;
    Locked held(s.lock);
    size_t moved = 0;
    for (size_t i = paths.size(); i-- > 0;) {
        auto it = s.files.find(paths[i]);
        if (it == s.files.end() || it->second.state != File::State::kQueued) continue;
        ++it->second.queues;
        s.first.push_front(&*it);
        ++moved;
    }
    for (size_t i = 0; i < moved && i < s.idleHashers; ++i) os::conditionWakeOne(s.work);
}

void HashAhead::forget(const wchar_t* path) {
    State& s = *state_;
    Locked held(s.lock);
    auto it = s.files.find(path);
    if (it == s.files.end()) return;
    switch (it->second.state) {
        case File::State::kQueued:
            it->second.state = File::State::kCalledOff;
            break;
        case File::State::kHashing:
            it->second.forgotten = true;
            break;
        case File::State::kDone:
            s.release(it);
            break;
        case File::State::kCalledOff:
            break;
    }
}

HashAhead::Figures HashAhead::figures() const {
    Locked held(state_->lock);
    return state_->figures;
}
