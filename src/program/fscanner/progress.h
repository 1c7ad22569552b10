// What the program learns from the trace while a query runs: the folder a build is scanning, for
// the status line on a terminal, and how many roots were rebuilt, read from the cache, unreadable
// or not stored, for the summary.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RunMonitor {
  public:
    // statusLine: show the folder being scanned, the folders scanned so far and the time the run
    // has taken on standard error (a terminal); counting: count
    // the roots for the summary. With neither the trace is not observed at all.
    RunMonitor(bool statusLine, bool counting);
    ~RunMonitor();
    RunMonitor(const RunMonitor&) = delete;
    RunMonitor& operator=(const RunMonitor&) = delete;

    // Starts a new run: the counts go back to 0.
    void startRun();
    // Takes the status line away (before anything else is printed).
    void clearStatus();
    // Takes the status line away from inside a signal handler, where nothing but a plain write
    // may be done: the program is interrupted and ends.
    static void clearStatusOnInterrupt();

    int rootsRebuilt() const { return rebuilt_; }
    int rootsFromCache() const { return fromCache_; }
    int rootsFailed() const { return failed_; }
    // Roots walked whose records the cache could not store (a full disk).
    int rootsNotStored() const { return notStored_; }
    // Folders a walk left out because their paths are too long for the cache: how many, and the
    // first few as "<native path> (<n> characters, at most <limit>)".
    int foldersTooLong() const { return tooLong_; }
    const std::vector<std::string>& firstFoldersTooLong() const { return firstTooLong_; }
    // Folders a walk could not read (left out with what they hold): how many, and the first few
    // as "<native path>: <the system's reason>".
    int foldersUnreadable() const { return unreadable_; }
    const std::vector<std::string>& firstFoldersUnreadable() const { return firstUnreadable_; }

    // The folder and its length of a walk's line about a folder too long for the cache, as
    // firstFoldersTooLong() gives it; empty for every other line.
    static std::string folderTooLong(const std::string& traceText);
    // The folder and the reason of a walk's line about a folder it could not read, as
    // firstFoldersUnreadable() gives it; empty for every other line.
    static std::string folderUnreadable(const std::string& traceText);

    // The directory of a scan trace line ("FS_Cache2::scan - scanning C:\x\* dir" gives C:\x);
    // empty for every other line.
    static std::string scannedDirectory(const std::string& traceText);
    // The count of a walk's progress line ("FS_Cache2::scan - 1024 more files scanned" gives
    // 1024); 0 for every other line.
    static uint64_t moreFilesScanned(const char* traceText);

  private:
    // Whether a trace line of this format is one the monitor reads: counting only, and with
    // the status line.
    static bool countedLine(int level, const char* format);
    static bool shownLine(int level, const char* format);
    static void observe(int level, const char* text, void* context);
    void onLine(const char* text);
    void showStatus(const std::string& drivePath);
    void showLine(const std::string& text, const std::string& suffix);
    void clearLocked();
    // The wait for a cache that another process holds: shown after half a second.
    void startLockWait();
    void endLockWait();

    bool statusLine_;
    bool observing_;
    int rebuilt_ = 0;
    int fromCache_ = 0;
    int failed_ = 0;
    int notStored_ = 0;
    int tooLong_ = 0;
    std::vector<std::string> firstTooLong_;
    int unreadable_ = 0;
    std::vector<std::string> firstUnreadable_;
    size_t shownColumns_ = 0;  // what the status line covers now
    uint32_t lastShown_ = 0;   // tick count of the last update
    bool shownOnce_ = false;
    uint64_t foldersScanned_ = 0;  // folders the builds of this run opened so far
    uint64_t filesScanned_ = 0;    // files they met, as far as their progress lines tell
    uint32_t runStart_ = 0;        // tick count at the start of the run
    // The status line is written by the thread of the query and by the one that tells of a
    // wait for the cache.
    std::mutex statusMutex_;
    std::condition_variable lockWaitEnded_;
    bool lockWaiting_ = false;
    std::thread lockWaitWatcher_;
};
