// The scanned-directories trace file.

#include "cache/scantrace.h"

#include <cerrno>
#include <ctime>
#include <cwchar>
#include <memory>

#include "QuilCfg.h"
#include "base/narrowtext.h"
#include "os.h"

int ScanTrace::open(FILE** stream) {
    if (stream == nullptr) return EINVAL;
    close(stream);

    String configured = QuilCfg::getKey("common_trace_path");
    const char* directory = configured;
    // Without a configured place there is no file: the path would start with a backslash and so
    // land in the root of whatever drive the process happens to be on.
    if (directory == nullptr || directory[0] == '\0') {
        errno = ENOENT;
        return ENOENT;
    }
    std::string narrowPath = std::string(directory) + "\\" + kFileName;
    std::unique_ptr<wchar_t[]> widePath(toWideString(narrowPath.c_str()));
    if (!widePath || widePath[0] == L'\0') {
        errno = EILSEQ;
        return EILSEQ;
    }
    errno = 0;
    FILE* file = os::openFile(widePath.get(), "w");
    if (file == nullptr) {
        int error = errno;
        return error != 0 ? error : -1;
    }
    std::fputs(kHeader, file);
    *stream = file;
    return 0;
}

void ScanTrace::writeDirectory(FILE* stream, const wchar_t* searchPattern) {
    if (stream == nullptr) return;
    // Narrowed here one character at a time rather than by the runtime's %ls, which gives up on
    // the whole line at the first character that the locale cannot represent (such as a name
    // byte that was not valid UTF-8): such characters become '?' and the line stays whole.
    const std::string narrow = toNarrowReplacing(searchPattern);
    std::fprintf(stream, "%s '%s'\n", timeStamp().c_str(), narrow.c_str());
}

void ScanTrace::writeLine(FILE* stream, const char* text) {
    if (stream == nullptr) return;
    std::fprintf(stream, "%s\n", text != nullptr ? text : "");
}

void ScanTrace::close(FILE** stream) {
    if (stream == nullptr || *stream == nullptr) return;
    std::fclose(*stream);
    *stream = nullptr;
}

std::string ScanTrace::formatSummary(int files, int directories, long durationSeconds) {
    char buffer[kSummarySize];
    if (durationSeconds == 0) {
        std::snprintf(buffer, sizeof(buffer),
                      "File system scan finished - %d files and %d directories scanned.\n"
                      "Scan duration 0 seconds.",
                      files, directories);
    } else {
        long hours = durationSeconds / 3600;
        long minutes = (durationSeconds % 3600) / 60;
        long seconds = durationSeconds % 60;
        // Added in 64 bits: two large counters must not wrap (long is 32 bits on Windows).
        int rate = int((static_cast<long long>(files) + directories) / durationSeconds);
        std::snprintf(buffer, sizeof(buffer),
                      "File system scan finished - %d files and %d directories scanned.\n"
                      "Scan duration '%ld' hours '%ld' minutes '%ld' seconds. %d entries per "
                      "second.",
                      files, directories, hours, minutes, seconds, rate);
    }
    return buffer;
}

void ScanTrace::writeSummary(FILE* stream, int files, int directories, long durationSeconds) {
    if (stream == nullptr) return;
    writeLine(stream, formatSummary(files, directories, durationSeconds).c_str());
}

std::string ScanTrace::timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &now) != 0) return std::string();
#else
    if (localtime_r(&now, &local) == nullptr) return std::string();
#endif
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buffer, n);
}

int ScanTrace::nestingLimit() {
    String value = QuilCfg::getKey("trace_nested_folder_limit");
    return parseNestingLimit(value);
}

int ScanTrace::parseNestingLimit(const char* text) {
    if (text == nullptr || text[0] == '\0') return kDefaultNestingLimit;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kDefaultNestingLimit;
        value = value * 10 + (*p - '0');
        if (value > kMaxNestingLimit) return kDefaultNestingLimit;
    }
    return int(value);
}
