// Why a query or a reset failed, from the phrases the provider writes into its trace.
#include "failurereason.h"

#include <cstring>

#include "TracePhrases.h"

namespace {

bool contains(const std::string& line, const char* phrase) {
    return line.find(phrase) != std::string::npos;
}

bool startsWith(const std::string& line, const char* phrase) {
    return line.rfind(phrase, 0) == 0;
}

// A function's exit line: "... - exit. <status>" or "... [retValue is <status>]".
bool isExitStatus(const std::string& line) {
    return contains(line, FSC_TRACE_EXIT) || contains(line, FSC_TRACE_RETURN_VALUE);
}

// The phrases of lines that say what made a query fail.
constexpr const char* kFailurePhrases[] = {
    FSC_TRACE_CACHE_LOCK_TIMED_OUT, FSC_TRACE_EXTRACT_TIMED_OUT,
    FSC_TRACE_SCAN_TIMED_OUT,       FSC_TRACE_OPERATOR FSC_TRACE_ROOT_TIMED_OUT,
    FSC_TRACE_CACHE_WRITE_FAILED,
};

// The newest line that reports a failed open of the cache: the open's negative exit status.
std::string cacheOpenFailure(const std::vector<std::string>& lines) {
    static const std::string kFailedOpen = std::string(FSC_TRACE_CACHE_OPEN_EXIT) + "-";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (contains(*it, kFailedOpen.c_str())) return *it;
    }
    return std::string();
}

}  // namespace

std::string lastErrorLine(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!isExitStatus(*it)) return *it;
    }
    return lines.empty() ? std::string() : lines.back();
}

std::string failureReason(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (startsWith(*it, FSC_TRACE_CRITERIA_ANALYZER) ||
            startsWith(*it, FSC_TRACE_CRITERIA_TREE)) {
            return *it;
        }
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        for (const char* phrase : kFailurePhrases) {
            if (contains(*it, phrase)) return *it;
        }
    }
    return lastErrorLine(lines);
}

std::string cacheWriteFailure(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const size_t marker = it->find(FSC_TRACE_CACHE_WRITE_FAILED);
        if (marker == std::string::npos) continue;
        // The cache path may hold anything, the number after it only digits.
        const size_t number = it->rfind(FSC_TRACE_ERROR_NUMBER);
        if (number == std::string::npos || number < marker) continue;
        const size_t words = it->find(FSC_TRACE_SYSTEM_WORDS, number);
        if (words == std::string::npos) continue;
        return it->substr(words + std::strlen(FSC_TRACE_SYSTEM_WORDS));
    }
    return std::string();
}

std::string queryFailureMessage(bool timedOut, const std::vector<std::string>& lines,
                                const std::string& cacheDirectory) {
    const std::string writeFailure = cacheWriteFailure(lines);
    const std::string openFailure = cacheOpenFailure(lines);
    const std::string reason = failureReason(lines);
    std::string message = timedOut ? "the query timed out" : "the query failed";
    if (contains(reason, FSC_TRACE_CACHE_LOCK_TIMED_OUT)) {
        message += ": another process holds the cache (" + reason + ")";
    } else if (!openFailure.empty()) {
        message +=
            ": no cache can be opened or made in " + cacheDirectory + " (" + openFailure + ")";
        if (!writeFailure.empty()) message += ": " + writeFailure;
    } else if (!writeFailure.empty()) {
        // The disk, not the query, is the problem.
        message += ": cannot write the cache in " + cacheDirectory + ": " + writeFailure;
    } else if (!reason.empty()) {
        message += ": " + reason;
    } else {
        message += " (the trace recorded no reason)";
    }
    return message;
}
