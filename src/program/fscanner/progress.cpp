// The status line and the root counts, fed from the trace.
#include "progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "TracePhrases.h"
#include "VelLogWrapper.h"
#include "hosttext.h"
#include "os.h"

namespace {

// A terminal gets a new status at most this often; a build visits thousands of folders a second.
constexpr uint32_t kStatusIntervalMs = 100;
// The columns the folder keeps at least before the counts are shown beside it.
constexpr size_t kNarrowestFolder = 30;
// Folders too long for the cache that are named one by one; the rest are counted.
constexpr size_t kFoldersTooLongShown = 5;
// A wait for the cache shorter than this is not worth a word.
constexpr auto kLockWaitShownAfter = std::chrono::milliseconds(500);
// The columns the status line covers now, for the signal handler that takes it away.
std::atomic<int> statusColumns{0};

// Folders that could not be read that -v names one by one.
constexpr size_t kFoldersUnreadableShown = 5;

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Characters (not bytes) of UTF-8 text, for the width of the line.
size_t characters(const std::string& text) {
    size_t count = 0;
    for (unsigned char ch : text) {
        if ((ch & 0xC0) != 0x80) ++count;
    }
    return count;
}

// The last `limit` characters of the text, "..." in front when something was cut.
std::string tail(const std::string& text, size_t limit) {
    if (characters(text) <= limit) return text;
    if (limit <= 3) return std::string(limit, '.');
    size_t keep = limit - 3;
    size_t start = text.size();
    while (start > 0 && keep > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --keep;
    }
    return "..." + text.substr(start);
}

}  // namespace

RunMonitor::RunMonitor(bool statusLine, bool counting)
    : statusLine_(statusLine), observing_(statusLine || counting) {
    if (observing_) {
        getVelLogFs()->setObserver(&RunMonitor::observe, this,
                                   statusLine_ ? &RunMonitor::shownLine : &RunMonitor::countedLine);
    }
}

RunMonitor::~RunMonitor() {
    if (observing_) getVelLogFs()->setObserver(nullptr, nullptr);
    endLockWait();
    clearStatus();
}

void RunMonitor::startRun() {
    rebuilt_ = 0;
    fromCache_ = 0;
    failed_ = 0;
    notStored_ = 0;
    tooLong_ = 0;
    firstTooLong_.clear();
    unreadable_ = 0;
    firstUnreadable_.clear();
    shownOnce_ = false;
    foldersScanned_ = 0;
    filesScanned_ = 0;
    runStart_ = os::tickCount();
}

void RunMonitor::clearStatus() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    clearLocked();
}

void RunMonitor::clearLocked() {
    if (shownColumns_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownColumns_), "");
    std::fflush(stderr);
    shownColumns_ = 0;
    statusColumns.store(0);
}

void RunMonitor::clearStatusOnInterrupt() {
    int columns = statusColumns.load();
    if (columns <= 0) return;
    char blanks[256];
    blanks[0] = '\r';
    os::writeStandardError(blanks, 1);
    for (size_t i = 0; i < sizeof(blanks); ++i) blanks[i] = ' ';
    while (columns > 0) {
        const int chunk =
            columns < static_cast<int>(sizeof(blanks)) ? columns : static_cast<int>(sizeof(blanks));
        os::writeStandardError(blanks, static_cast<size_t>(chunk));
        columns -= chunk;
    }
    blanks[0] = '\r';
    os::writeStandardError(blanks, 1);
}

void RunMonitor::startLockWait() {
    endLockWait();
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        lockWaiting_ = true;
    }
    lockWaitWatcher_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(statusMutex_);
        if (lockWaitEnded_.wait_for(lock, kLockWaitShownAfter, [this] { return !lockWaiting_; })) {
            return;
        }
        showLine("waiting for the cache, which another process holds", std::string());
    });
}

void RunMonitor::endLockWait() {
    if (!lockWaitWatcher_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        lockWaiting_ = false;
    }
    lockWaitEnded_.notify_all();
    lockWaitWatcher_.join();
    clearStatus();
}

uint64_t RunMonitor::moreFilesScanned(const char* traceText) {
    // "<class>::<function> - <count> more files scanned": the count is the last number before
    // the phrase, which ends the line.
    static const char kPhrase[] = FSC_TRACE_MORE_FILES_SCANNED;
    const size_t length = std::strlen(traceText);
    const size_t phraseLength = sizeof(kPhrase) - 1;
    if (length <= phraseLength ||
        std::memcmp(traceText + length - phraseLength, kPhrase, phraseLength) != 0) {
        return 0;
    }
    size_t start = length - phraseLength;
    uint64_t count = 0;
    uint64_t scale = 1;
    while (start > 0 && traceText[start - 1] >= '0' && traceText[start - 1] <= '9' &&
           scale <= 1000000000000ULL) {
        --start;
        count += static_cast<uint64_t>(traceText[start] - '0') * scale;
        scale *= 10;
    }
    if (start < 3 || std::memcmp(traceText + start - 3, " - ", 3) != 0) return 0;
    return count;
}

std::string RunMonitor::scannedDirectory(const std::string& traceText) {
    static const char kMarker[] = FSC_TRACE_SCANNING;
    static const char kEnd[] = FSC_TRACE_SCANNING_END;
    const size_t marker = traceText.find(kMarker);
    const size_t endLength = sizeof(kEnd) - 1;
    if (marker == std::string::npos || traceText.size() < endLength ||
        traceText.compare(traceText.size() - endLength, endLength, kEnd) != 0) {
        return std::string();
    }
    const size_t start = marker + sizeof(kMarker) - 1;
    if (traceText.size() - endLength <= start) return std::string();
    std::string pattern = traceText.substr(start, traceText.size() - endLength - start);
    // The search pattern is the folder, a backslash and "*".
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "\\*") == 0) {
        pattern.resize(pattern.size() - 2);
    } else {
        return std::string();
    }
    if (pattern.size() == 2 && pattern[1] == ':') pattern.push_back('\\');
    return pattern;
}

std::string RunMonitor::folderTooLong(const std::string& traceText) {
    static const char kStart[] = FSC_TRACE_FOLDER_TOO_LONG_START;
    static const char kEnd[] = FSC_TRACE_FOLDER_TOO_LONG_END;
    const size_t start = traceText.find(kStart);
    if (start == std::string::npos) return std::string();
    const size_t pathStart = start + sizeof(kStart) - 1;
    const size_t end = traceText.find(kEnd, pathStart);
    if (end == std::string::npos) return std::string();
    const size_t sizeStart = end + sizeof(kEnd) - 1;
    const size_t sizeEnd = traceText.find(')', sizeStart);
    if (sizeEnd == std::string::npos) return std::string();

    const std::string drivePath = traceText.substr(pathStart, end - pathStart);
    std::wstring wide;
    std::string native;
    if (!widen(drivePath, &wide) || !os::toNativePath(wide.c_str(), &native)) native = drivePath;
    return native + " (" + traceText.substr(sizeStart, sizeEnd - sizeStart) + ")";
}

std::string RunMonitor::folderUnreadable(const std::string& traceText) {
    static const char kStart[] = FSC_TRACE_FOLDER_UNREADABLE;
    static const char kOpening[] = FSC_TRACE_FOLDER_UNREADABLE_OPENING;
    static const char kEnd[] = FSC_TRACE_FOLDER_UNREADABLE_END;
    const size_t start = traceText.find(kStart);
    if (start == std::string::npos) return std::string();
    const size_t numberStart = start + sizeof(kStart) - 1;
    const size_t opening = traceText.find(kOpening, numberStart);
    const size_t endLength = sizeof(kEnd) - 1;
    if (opening == std::string::npos || traceText.size() < endLength ||
        traceText.compare(traceText.size() - endLength, endLength, kEnd) != 0) {
        return std::string();
    }
    uint32_t error = 0;
    for (size_t i = numberStart; i < opening; ++i) {
        if (traceText[i] < '0' || traceText[i] > '9') return std::string();
        error = error * 10 + static_cast<uint32_t>(traceText[i] - '0');
    }
    const size_t pathStart = opening + sizeof(kOpening) - 1;
    if (traceText.size() - endLength < pathStart) return std::string();
    std::string pattern = traceText.substr(pathStart, traceText.size() - endLength - pathStart);
    // The search pattern is the folder, a backslash and "*".
    if (pattern.size() < 2 || pattern.compare(pattern.size() - 2, 2, "\\*") != 0) {
        return std::string();
    }
    pattern.resize(pattern.size() - 2);
    if (pattern.size() == 2 && pattern[1] == ':') pattern.push_back('\\');
    std::wstring wide;
    std::string native;
    if (!widenProviderText(pattern, &wide) || !os::toNativePath(wide.c_str(), &native)) {
        native = pattern;
    }
    return native + ": " + os::errorText(error);
}

// The lines onLine reads, told by their formats, where every phrase it looks for is written out:
// the walk's lines about each folder it enters and leaves are none of them, and are then not
// formatted for the monitor at all.
bool RunMonitor::countedLine(int, const char* format) {
    return startsWith(format, FSC_TRACE_OPERATOR) ||
           std::strstr(format, FSC_TRACE_FOLDER_UNREADABLE) != nullptr;
}

bool RunMonitor::shownLine(int level, const char* format) {
    return countedLine(level, format) ||
           std::strstr(format, FSC_TRACE_CACHE_LOCK_WAITING) != nullptr ||
           std::strstr(format, FSC_TRACE_CACHE_LOCK_WAITED) != nullptr ||
           std::strstr(format, FSC_TRACE_MORE_FILES_SCANNED) != nullptr ||
           std::strstr(format, FSC_TRACE_SCANNING) != nullptr;
}

void RunMonitor::observe(int, const char* text, void* context) {
    if (text != nullptr) static_cast<RunMonitor*>(context)->onLine(text);
}

void RunMonitor::onLine(const char* text) {
    if (startsWith(text, FSC_TRACE_OPERATOR)) {
        if (startsWith(text, FSC_TRACE_OPERATOR FSC_TRACE_ROOT_BUILT)) {
            ++rebuilt_;
        } else if (startsWith(text, FSC_TRACE_OPERATOR FSC_TRACE_ROOT_UNREADABLE)) {
            ++failed_;
        } else if (startsWith(text, FSC_TRACE_OPERATOR FSC_TRACE_ROOT_NOT_STORED)) {
            ++notStored_;
        } else if (std::strstr(text, FSC_TRACE_FOLDER_TOO_LONG_END) != nullptr) {
            const std::string folder = folderTooLong(text);
            if (!folder.empty()) {
                ++tooLong_;
                if (firstTooLong_.size() < kFoldersTooLongShown) firstTooLong_.push_back(folder);
            }
        } else if (std::strstr(text, FSC_TRACE_ROOT_FROM_CACHE) != nullptr) {
            ++fromCache_;
        }
        return;
    }
    if (std::strstr(text, FSC_TRACE_FOLDER_UNREADABLE) != nullptr) {
        const std::string folder = folderUnreadable(text);
        if (!folder.empty()) {
            ++unreadable_;
            if (firstUnreadable_.size() < kFoldersUnreadableShown) {
                firstUnreadable_.push_back(folder);
            }
        }
        return;
    }
    if (!statusLine_) return;
    if (std::strstr(text, FSC_TRACE_CACHE_LOCK_WAITING) != nullptr) {
        startLockWait();
        return;
    }
    if (std::strstr(text, FSC_TRACE_CACHE_LOCK_WAITED) != nullptr) {
        endLockWait();
        return;
    }
    const uint64_t moreFiles = moreFilesScanned(text);
    if (moreFiles != 0) {
        filesScanned_ += moreFiles;
        return;
    }
    const std::string directory = scannedDirectory(text);
    if (!directory.empty()) {
        ++foldersScanned_;
        showStatus(directory);
    }
}

void RunMonitor::showStatus(const std::string& drivePath) {
    const uint32_t now = os::tickCount();
    if (shownOnce_ && now - lastShown_ < kStatusIntervalMs) return;
    shownOnce_ = true;
    lastShown_ = now;

    std::wstring wide;
    std::string native;
    if (!widenProviderText(drivePath, &wide) || !os::toNativePath(wide.c_str(), &native))
        native = drivePath;
    maskControlCharacters(&native);
    // How far the run has come, after the folder.
    char progress[96];
    std::snprintf(progress, sizeof(progress), "  (%llu %s, %llu %s, %.1f s)",
                  static_cast<unsigned long long>(foldersScanned_),
                  foldersScanned_ == 1 ? "folder" : "folders",
                  static_cast<unsigned long long>(filesScanned_),
                  filesScanned_ == 1 ? "file" : "files", (now - runStart_) / 1000.0);
    std::lock_guard<std::mutex> lock(statusMutex_);
    showLine("scanning " + native, progress);
}

// Writes the status line over what it showed before, `suffix` after the text where the terminal
// is wide enough (a narrow one keeps its columns for the text); the caller holds statusMutex_.
void RunMonitor::showLine(const std::string& text, const std::string& suffix) {
    int columns = os::terminalColumns(2);
    if (columns <= 0) columns = 80;
    // One column stays free so that the terminal never wraps the line.
    size_t room = static_cast<size_t>(columns - 1);
    std::string shownSuffix;
    if (!suffix.empty() && room >= suffix.size() + kNarrowestFolder) {
        shownSuffix = suffix;
        room -= shownSuffix.size();
    }
    const std::string line = tail(text, room) + shownSuffix;
    const size_t width = characters(line);
    const int padding = shownColumns_ > width ? static_cast<int>(shownColumns_ - width) : 0;
    // The interrupt handler learns the width before the line goes out: a Ctrl-C that comes
    // while it is written or just after still takes it away.
    shownColumns_ = width + static_cast<size_t>(padding);
    statusColumns.store(static_cast<int>(shownColumns_));
    std::fprintf(stderr, "\r%s%*s", line.c_str(), padding, "");
    std::fflush(stderr);
}
