// The random-access file and the named mutex of the table engine: abstract interfaces, their
// implementations over the operating-system layer, and the two factories.
#pragma once

#include <cstdint>
#include <string>

#include "os.h"

// Seek origins.
constexpr uint32_t kSeekFromStart = 1;
constexpr uint32_t kSeekFromCurrent = 2;
constexpr uint32_t kSeekFromEnd = 3;

// Wait results.
constexpr int kWaitOwned = 0;
constexpr int kWaitTimedOut = -20;
constexpr int kWaitFailed = -21;

class AbstractFile {
  public:
    virtual ~AbstractFile() = default;
    virtual bool create() = 0;
    virtual bool open() = 0;
    virtual bool close() = 0;
    // Copies up to length bytes from the position; returns the count.
    virtual uint32_t read(void* buffer, uint32_t length) = 0;
    // Writes at the position, growing the file as needed; returns length, or 0 when the file
    // could not grow (then nothing is written).
    virtual uint32_t write(const void* buffer, uint32_t length) = 0;
    virtual bool seek(int32_t offset, uint32_t origin) = 0;
    virtual uint32_t tell() = 0;
    // Whether the most recent read was cut short by the logical end.
    virtual bool eof() = 0;
    // The size of the open file on disk.
    virtual bool getSize(uint32_t* size) = 0;
};

// A file kept entirely mapped into memory. Besides the file operations it lends read access to
// the mapped contents, so that readers decode in place instead of copying.
class AbstractMmFile : public AbstractFile {
  public:
    // The first logicalSize() bytes of the file (null when nothing is mapped). Valid until the
    // next write, close or destruction.
    virtual const uint8_t* contents() const = 0;
    virtual uint32_t logicalSize() const = 0;
    // The direct write path: where `length` bytes at `offset`, wholly inside the logical size,
    // may be stored in place (null otherwise, or when nothing is mapped). Valid until the next
    // write, close or destruction.
    virtual uint8_t* writableAt(uint32_t offset, uint32_t length) = 0;
    // Appends `length` bytes for the caller to fill, growing the file exactly as write() at the
    // logical end would, and moves the position past them; returns where they go, or null when
    // the file could not grow (then nothing changed). Valid like writableAt.
    virtual uint8_t* appendSpace(uint32_t length) = 0;
};

#ifdef _WIN32
#define FSC_MMFILE_CLASS Win32MmFile
#define FSC_MUTEX_CLASS Win32Mutex
#else
#define FSC_MMFILE_CLASS PosixMmFile
#define FSC_MUTEX_CLASS PosixMutex
#endif

// The mapped file over the operating-system layer. The logical size is the content; the file
// on disk is stretched in steps of 32 KiB while open and cut back to the content by close().
class FSC_MMFILE_CLASS final : public AbstractMmFile {
  public:
    static constexpr uint32_t kGrowStep = 32768;

    explicit FSC_MMFILE_CLASS(const wchar_t* path);
    ~FSC_MMFILE_CLASS() override;
    FSC_MMFILE_CLASS(const FSC_MMFILE_CLASS&) = delete;
    FSC_MMFILE_CLASS& operator=(const FSC_MMFILE_CLASS&) = delete;

    bool create() override;
    bool open() override;
    bool close() override;
    uint32_t read(void* buffer, uint32_t length) override;
    uint32_t write(const void* buffer, uint32_t length) override;
    bool seek(int32_t offset, uint32_t origin) override;
    uint32_t tell() override { return position_; }
    bool eof() override { return eof_ != 0; }
    bool getSize(uint32_t* size) override;

    const uint8_t* contents() const override { return view_; }
    uint32_t logicalSize() const override { return logicalSize_; }
    uint32_t mappedSize() const { return mappedSize_; }
    uint8_t* writableAt(uint32_t offset, uint32_t length) override;
    uint8_t* appendSpace(uint32_t length) override;

  private:
    bool map();
    // Makes the file hold `length` bytes written at the position, ending at `end`.
    bool extendFor(uint64_t end, uint32_t length);
    void unmap();

    os::NativeFile* file_ = nullptr;
    os::FileMapping* mapping_ = nullptr;
    uint32_t logicalSize_ = 0;
    uint32_t mappedSize_ = 0;
    uint32_t position_ = 0;
    uint8_t* view_ = nullptr;
    uint8_t eof_ = 0;
    wchar_t* path_ = nullptr;
};

class AbstractSync {
  public:
    virtual int release() = 0;
    virtual int wait(uint32_t timeoutMs) = 0;
    virtual int wait() = 0;
    virtual ~AbstractSync() = default;
};

class AbstractMutex : public AbstractSync {};

// A machine-wide named mutex, opened or created (not owned) at construction.
class FSC_MUTEX_CLASS final : public AbstractMutex {
  public:
    // The name as the system gets it (see systemMutexName).
    explicit FSC_MUTEX_CLASS(const wchar_t* systemName);
    ~FSC_MUTEX_CLASS() override;
    FSC_MUTEX_CLASS(const FSC_MUTEX_CLASS&) = delete;
    FSC_MUTEX_CLASS& operator=(const FSC_MUTEX_CLASS&) = delete;

    // Non-zero on success.
    int release() override;
    // 0 owned (also when abandoned), -20 timed out, -21 failed.
    int wait(uint32_t timeoutMs) override;
    int wait() override;

  private:
    os::NamedMutex* handle_ = nullptr;
    uint32_t openError_ = 0;
};

// A new closed mapped file for the path; null for a null path or when memory runs out.
AbstractMmFile* createMmFile(const wchar_t* path);
// A new named mutex; null for a null name or when memory runs out.
AbstractSync* createNamedMutex(const wchar_t* name);
// The naming rule: a name that begins with GLOBAL\ or LOCAL\ (any letter case) or holds a
// backslash is used as given; any other gets "Global\" in front.
std::wstring systemMutexName(const wchar_t* name);
