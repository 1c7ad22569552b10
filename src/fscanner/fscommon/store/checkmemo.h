// The check memo: which open-time checks of the table files (the position entries of a table,
// the chains of an index) found their files whole, and the stamp of every file each one read
// then, so that a later open of the same unchanged files need not read them all again.
//
// A memo entry only stands for what its files were when they were checked. It is trusted when
// every file that its check reads now has the stamp it had then; a stamp can only tell changes
// that move it, so the memo is kept away from everything that could change a file behind
// unchanged stamps:
//   - this program's own changes: a write through a shared mapping need not move the file's
//     times on every file system. The cache removes the memo before its first change and never
//     trusts one while its update flag is there (a process killed in the middle of a change);
//   - a change within the clock tick of the times the stamp holds: a stamp is recorded only when
//     its newest time lies a margin before now (see oldEnough), so that any later change gets a
//     later time.
// Not thread-safe; it belongs to one open cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os.h"

class CheckMemo {
  public:
    // How far a stamp's newest time must lie behind now: file times come from a clock that
    // ticks in milliseconds (a kernel tick) where they have a fraction of a second, and in up
    // to 2 s (FAT) where they have none.
    static constexpr int64_t kFineMargin = 100000000;     // 100 ms in ns
    static constexpr int64_t kCoarseMargin = 2000000000;  // 2 s in ns
    // Entries beyond this many are not kept: a cache has a handful of files.
    static constexpr size_t kMaxEntries = 256;
    static constexpr size_t kMaxStamps = 4;

    // Reads the memo file at `path` (one read); `now` (os::fileTimeNow) is the time that
    // new stamps are measured against. A file that is not there or does not parse leaves the
    // memo empty, and the next save() replaces it; an empty path starts an empty memo.
    void load(const std::wstring& path, int64_t now);
    // Forgets every entry and trusts nothing more (a new open starts with load()).
    void clear();
    // The files are about to change: nothing is trusted or recorded any more until the next
    // load(), and save() writes nothing.
    void disable();
    bool enabled() const { return enabled_; }

    // Whether the check named `key` found its files whole when they had exactly these stamps.
    bool covers(const std::wstring& key, const os::FileStamp* stamps, size_t count) const;
    // After the check named `key` found its files whole with these stamps: recorded when every
    // stamp is old enough (else the next open checks again). Replaces an entry of the key.
    void record(const std::wstring& key, const os::FileStamp* stamps, size_t count);
    // Whether record() added or changed an entry since load().
    bool gained() const { return gained_; }
    // Writes the memo (as a whole, without following a link at the path) when it gained
    // entries. False when it should have been written and was not.
    bool save(const std::wstring& path);

    // Whether a stamp may be recorded at `now`: its newest time lies more than the margin of its
    // clock before now (a stamp from the future never does).
    static bool oldEnough(const os::FileStamp& stamp, int64_t now);
    // The memo's bytes and their reading (exposed for tests of the file form).
    std::vector<uint8_t> serialize() const;
    bool parse(const uint8_t* bytes, size_t size);
    size_t entryCount() const { return entries_.size(); }

    // How many full open-time checks ran in this process (the work the memo saves), for tests.
    static uint64_t fullChecksRun();
    static void countFullCheck();

  private:
    struct Entry {
        std::wstring key;
        std::vector<os::FileStamp> stamps;
    };
    std::vector<Entry> entries_;
    int64_t now_ = 0;
    bool enabled_ = false;
    bool gained_ = false;
};
