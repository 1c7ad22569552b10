// The host's trace logger (libVelLogWrapper): one process-wide logger shared by the host program
// and the provider.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "hostexport.h"

// Trace levels. A line is recorded when its level is at or below the logger's level.
enum VelLogLevel {
    VELLOG_OFF = 0,
    VELLOG_MIN = 1,
    VELLOG_MID = 2,
    VELLOG_MID_ENTRY_EXIT = 3,
    VELLOG_MAX = 4,
};

class VELLOG_API VelLogWrapper {
  public:
    VelLogWrapper();
    ~VelLogWrapper();
    VelLogWrapper(const VelLogWrapper&) = delete;
    VelLogWrapper& operator=(const VelLogWrapper&) = delete;

    // The five trace operations: (source line, source file, function, printf format, ...).
    // "%S" and "%ls" take wide strings.
    void traceMIN(int line, const char* sourceFile, const char* function, const char* format, ...)
        FSC_PRINTF_FORMAT(5, 6);
    void traceMID(int line, const char* sourceFile, const char* function, const char* format, ...)
        FSC_PRINTF_FORMAT(5, 6);
    void traceMAX(int line, const char* sourceFile, const char* function, const char* format, ...)
        FSC_PRINTF_FORMAT(5, 6);
    void traceMidEntry(int line, const char* sourceFile, const char* function, const char* format,
                       ...) FSC_PRINTF_FORMAT(5, 6);
    void traceMidExit(int line, const char* sourceFile, const char* function, const char* format,
                      ...) FSC_PRINTF_FORMAT(5, 6);

    // Whether lines of the level are recorded (traceMAX is level 4).
    bool istraceActive(int level);

    // ---- host-side control ----
    void setLevel(int level);
    int level() const;
    // Destination: a file path (appended to), or null for standard error.
    bool setFile(const char* path);
    // Observer called with every recorded line's level and text (without the line prefix);
    // the host program uses it for its progress line. Null removes it.
    typedef void (*LineObserver)(int level, const char* text, void* context);
    void setObserver(LineObserver observer, void* context);
    // The same, for an observer that reads only some lines: `filter` is given a line's level and
    // its format (before any argument is put in) and tells whether the observer wants it. A line
    // that neither the observer nor the destination nor the ring needs is then not formatted.
    // The filter may look at nothing but its arguments: it is called without the logger's lock,
    // also just after the observer was replaced. Null: every line.
    typedef bool (*LineFilter)(int level, const char* format);
    void setObserver(LineObserver observer, void* context, LineFilter filter);
    // The most recent lines of the levels MIN and MAX, kept whatever the level is set to, so
    // that a host can show why an operation failed. Oldest first.
    std::vector<std::string> recentLines() const;
    void clearRecentLines();

  private:
    struct Impl;
    Impl* impl_;
};

// The process's file-scanner logger.
VELLOG_API VelLogWrapper* getVelLogFs();
