// Files hashed ahead of a walk: a pool of threads that compute the checksums of files the walk
// is going to record, so that a build with checksums hashes on many processors while the walk
// records one file after the other. Files are queued by their full path as soon as their
// folder's listing is known, and hashed in the order they were queued; the walk takes each
// file's sums when it records the file. Only a clean result is ever handed over: a file that a
// hasher could not open or read, and one that no hasher has begun, is the walk's to hash itself,
// so that every error is met, and reported, by the walk where it would meet it alone.
//
// queue() may be called from any thread; take() and forget() by one thread, the walk's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/checksums.h"

class HashAhead {
  public:
    struct Options {
        uint32_t hashers = 1;
        uint32_t flags = 0;  // the sums computed (FileChecksums::flags)
        // Hashers stop, within one chunk of a file, when the tick count reaches the deadline.
        bool hasDeadline = false;
        uint32_t deadlineTick = 0;
        // At most this many files are known to the pool at once (queued, being hashed, or
        // hashed and not yet taken); a file queued beyond it is left to the walk.
        uint32_t maxFiles = 65536;
        // Hashers begin no further file while the files being hashed or hashed and not yet
        // taken add up to this many bytes: how far ahead of the walk they read.
        uint64_t maxBytesAhead = uint64_t(2048) << 20;
    };
    struct Figures {
        uint64_t queued = 0;      // files queued
        uint64_t refused = 0;     // files not queued: the pool was full
        uint64_t begun = 0;       // files a hasher began
        uint64_t taken = 0;       // sums the walk took from a hasher
        uint64_t waited = 0;      // of those, how many the walk waited for
        uint64_t leftToWalk = 0;  // files the walk asked for and hashed itself
        uint32_t peakFiles = 0;   // most files known to the pool at once
        uint64_t peakBytesAhead = 0;
    };

    // Null when not one hasher could be started.
    static std::unique_ptr<HashAhead> start(const Options& options);
    // Stops the hashers (each within one chunk of the file it is at), waits for them and lets
    // go of every file still known.
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // Queues a file of `size` bytes at the wide drive-form path. False when the pool is full or
    // stopping; a path already known is not queued again.
    bool queue(const wchar_t* path, uint64_t size);
    // The sums of a queued file: true with *sums filled when a hasher computed them cleanly
    // (waiting for the hasher that is at it); false when the caller is to compute them itself:
    // never queued, not begun (no hasher will begin it now), or the hasher's run failed.
    bool take(const wchar_t* path, FileChecksums* sums);
    // The walk has entered a folder and will record these files next, in this order (paths as
    // queued; those not queued or already begun are passed over): hashers begin them before
    // anything queued earlier, since the readers list folders in an order of their own.
    void hashFirst(const std::vector<std::wstring>& paths);
    // The walk will not record the file: what is known of it goes, and no hasher begins it.
    void forget(const wchar_t* path);

    Figures figures() const;

    struct State;

  private:
    explicit HashAhead(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
