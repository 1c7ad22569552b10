// The random-access file of the table engine: the abstract interfaces, the one implementation
// (the whole file kept mapped, over the operating-system layer on every system) and its
// factory. An open file belongs to one user at a time and has no lock of its own.
#pragma once

#include <cstdint>
#include <string>

#include "os.h"

// Seek origins.
constexpr uint32_t kSeekFromStart = 1;
constexpr uint32_t kSeekFromCurrent = 2;
constexpr uint32_t kSeekFromEnd = 3;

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
    // The stamp of the file as open() found it (os::fileStamp): false when the file is closed,
    // was made by create(), was written through this object since, or the system cannot tell.
    virtual bool openStamp(os::FileStamp* /*stamp*/) { return false; }
    // Lets go of the memory of the pages from the one holding `offset` up to the last one that
    // [offset, offset + length) of the contents covers to its end (os::fileRelease): the
    // contents stay what they are and are read back from the file when next touched. Only a
    // hint, for a reader that has passed them; it changes nothing else, not even the thread's
    // last error, and may be given from several threads at once while the file is otherwise
    // only read.
    virtual void release(uint32_t /*offset*/, uint32_t /*length*/) const {}
};

// The mapped file. The logical size is the content; the file on disk is stretched while open
// (in steps of 32 KiB, and once it has 256 KiB by a quarter of its size, at most 8 MiB, rounded
// down to whole steps) and cut back to the content by close() (a file whose length was never
// changed is already its content and is closed as it is).
class MappedFile final : public AbstractMmFile {
  public:
    static constexpr uint32_t kGrowStep = 32768;
    static constexpr uint32_t kProportionalFrom = 256u << 10;
    static constexpr uint32_t kLargestStep = 8u << 20;

    explicit MappedFile(const wchar_t* path);
    ~MappedFile() override;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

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
    uint8_t* writableAt(uint32_t offset, uint32_t length) override;
    uint8_t* appendSpace(uint32_t length) override;
    bool openStamp(os::FileStamp* stamp) override;
    void release(uint32_t offset, uint32_t length) const override;

  private:
    bool map();
    // Makes the file hold `length` bytes written at the position, ending at `end`. Inline: nearly
    // every append of a table fits the room the file has and needs no more than this.
    bool extendFor(uint64_t end, uint32_t length) {
        if (end <= logicalSize_) return true;
        if (static_cast<uint64_t>(logicalSize_) + length <= mappedSize_) {
            logicalSize_ = static_cast<uint32_t>(end);
            return true;
        }
        return grow(end, length);
    }
    // Stretches the file on disk and maps it again so that it holds what extendFor was asked.
    bool grow(uint64_t end, uint32_t length);
    void unmap();

    os::NativeFile* file_ = nullptr;
    os::FileMapping* mapping_ = nullptr;
    uint32_t logicalSize_ = 0;
    uint32_t mappedSize_ = 0;
    uint32_t position_ = 0;
    uint8_t* view_ = nullptr;
    uint8_t eof_ = 0;
    // Whether the file's length on disk was changed since it was opened: only then can it
    // differ from the content and need cutting back on close.
    uint8_t resized_ = 0;
    // Whether the contents are still those that open() found: not after create() nor after
    // anything was written through this object. Only then does the stamp tell their state.
    uint8_t asOpened_ = 0;
    // The stamp, once asked for (on POSIX it comes without a call, on Win32 with two).
    uint8_t stampKnown_ = 0;
    os::FileStamp stamp_;
    wchar_t* path_ = nullptr;
};

// A new closed mapped file for the path; null for a null path or when memory runs out.
AbstractMmFile* createMmFile(const wchar_t* path);
