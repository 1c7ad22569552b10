// The files a query returns, as the program prints them: one line each in the chosen format (or
// NUL-terminated paths, or only their number), with native paths or the provider's drive-form
// paths.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FsProvider.h"
#include "settings.h"

// How the files are written.
struct OutputOptions {
    OutputFormat format = OutputFormat::Text;
    bool rawPaths = false;        // the provider's drive-form paths instead of native ones
    bool print0 = false;          // text: every path ends in a NUL byte instead of a line feed
    bool countOnly = false;       // no file at all, only their number in one line at the end
    uint64_t limit = UINT64_MAX;  // the files after this many are neither printed nor counted
};

// The text of a JSON string (without the quotes): '"', '\\' and the control characters
// escaped, everything else as it is but for the bytes that are not UTF-8, each maximal part of
// a broken sequence written as U+FFFD.
void appendJsonText(const std::string& text, std::string* out);

class ResultPrinter : public FsResultList {
  public:
    // out: where the lines go; null counts the files without printing them. beforeFirst runs once
    // before the first line of a run (the status line is taken away there).
    ResultPrinter(const OutputOptions& options, FILE* out);

    // Starts a new run: the count goes back to 0; out as in the constructor.
    void startRun(FILE* out, std::function<void()> beforeFirst);
    // The files of the run so far, at most the limit.
    uint64_t files() const { return files_; }
    // Ends the run: with countOnly, the line with the number of files (when out is not null).
    void finishRun();
    // Writes out what is buffered. False once a line could not be written; writeError() then
    // holds the system's error number (EPIPE when the reader went away).
    bool flush();
    bool ok() const { return ok_; }
    int writeError() const { return writeError_; }

    int addFileInfo(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                    uint32_t attributes) override;
    int addFile(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                uint32_t attributes, const wchar_t* md5, uint32_t crc32, uint32_t q32) override;

    // The native form of a directory as the provider writes it (C:\dir\), with a trailing
    // separator; the drive form itself when it lies on no drive of the table.
    static std::string nativeDirectory(const std::wstring& directory);

  private:
    void write(const char* bytes, size_t size);
    void writeJson(int64_t size, uint32_t attributes, uint32_t crc32, uint32_t q32);
    // Appends rawText(text), without converting the text when every character is one that
    // rawText keeps as the same byte.
    void appendProviderText(const wchar_t* text, std::string* out) const;

    OutputOptions options_;
    FILE* out_;
    std::function<void()> beforeFirst_;
    uint64_t files_ = 0;
    bool ok_ = true;
    int writeError_ = 0;
    // Files come grouped by directory: the last directory's printed form is kept.
    std::wstring lastDirectory_;
    std::string lastDirectoryText_;
    std::string lastDirectoryJson_;  // its JSON text, for the json format
    // Reused for every line, so that a line costs no allocation.
    std::string name_;
    std::string nameJson_;
    // The sums' text of the last file, as given and in the printed forms.
    bool sumKnown_ = false;
    std::wstring lastSum_;
    std::string sum_;
    std::string sumJson_;
    std::string line_;
    std::vector<char> jsonLine_;  // only grows, so that a line is written into room it has
    std::array<bool, 128> asciiKept_{};
};
