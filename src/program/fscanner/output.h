// The files a query returns, as the program prints them: one line each in the chosen format, with
// native paths or the provider's drive-form paths.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "FsProvider.h"
#include "settings.h"

class ResultPrinter : public FsResultList {
  public:
    // out: where the lines go; null counts the files without printing them. beforeFirst runs once
    // before the first line of a run (the status line is taken away there).
    ResultPrinter(OutputFormat format, bool rawPaths, FILE* out);

    // Starts a new run: the count goes back to 0; out as in the constructor.
    void startRun(FILE* out, std::function<void()> beforeFirst);
    uint64_t files() const { return files_; }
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
    void write(const std::string& line);

    OutputFormat format_;
    bool rawPaths_;
    FILE* out_;
    std::function<void()> beforeFirst_;
    uint64_t files_ = 0;
    bool ok_ = true;
    int writeError_ = 0;
    // Files come grouped by directory: the last directory's printed form is kept.
    std::wstring lastDirectory_;
    std::string lastDirectoryText_;
};
