// The scanned-directories trace: a small text file, next to the host's other trace files, that
// lists the directories near the top of every scanned tree with a time stamp and ends with a
// summary of the builds. The cache object owns the stream; the writers ignore a null stream.
#pragma once

#include <cstdio>
#include <string>

class ScanTrace {
  public:
    static constexpr const char* kFileName = "traceQUIL_scanned_dirs.log";
    static constexpr const char* kHeader = "LIST OF SCANNED DIRECTORIES DURING SOFTWARE SCAN:\n";
    static constexpr int kDefaultNestingLimit = 4;
    static constexpr int kMaxNestingLimit = 99999;
    static constexpr size_t kSummarySize = 512;

    // Opens common_trace_path\traceQUIL_scanned_dirs.log for writing (truncated) into *stream
    // and writes the header. An already open stream in the slot is closed first. Returns 0, or
    // the error number of the failed open (also left in errno); when common_trace_path is unset
    // or empty no file is opened and the result is ENOENT.
    static int open(FILE** stream);
    // "<time stamp> '<search pattern>'" and a newline.
    static void writeDirectory(FILE* stream, const wchar_t* searchPattern);
    // The text and a newline.
    static void writeLine(FILE* stream, const char* text);
    // Closes an open stream and clears the slot.
    static void close(FILE** stream);

    // The build summary ("File system scan finished - ..."), cut to kSummarySize - 1 bytes.
    static std::string formatSummary(int files, int directories, long durationSeconds);
    static void writeSummary(FILE* stream, int files, int directories, long durationSeconds);

    // Local time as %Y-%m-%dT%H:%M:%S; empty when it cannot be formatted.
    static std::string timeStamp();

    // trace_nested_folder_limit: how many tree levels of a scan are listed.
    static int nestingLimit();
    // The parsing rule: decimal digits only, at most 99999; anything else gives 4.
    static int parseNestingLimit(const char* text);
};
