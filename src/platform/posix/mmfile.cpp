// Memory-mapped files of the POSIX backend: one descriptor per open file and one shared
// read/write mapping of the whole file at a time.
//
// A file that grows is unmapped and mapped again at its new size. To keep that cheap, a mapping
// reserves address space beyond the file's end (which is never touched there: the caller only
// reads and writes within the file's size) and an unmapped region is kept with the file, so
// that mapping it again after growth within the reservation hands out the same view without
// tearing down and faulting in its pages again. A file that has grown since it was opened is
// being filled: its next reservation leaves it far more room, so that it is rarely moved again.
//
// The blocks a file grows by are allocated first (so that a full disk fails the growth, not a
// later store through the view) and then written with zeros, which they read as already: that
// enters them into the page cache through the write path, several times cheaper than having
// each page of allocated but unwritten blocks read in and made writable by a fault. The system
// also keeps pages written so in larger units, which the views of later readers of the cache
// map and let go of in fewer steps than pages that faults brought in one at a time.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "os.h"
#include "posix_detail.h"
#include "system_calls.h"

namespace os {

struct NativeFile {
    int fd = -1;
    // The reserved region of the most recent mapping, kept while the file is open.
    void* region = nullptr;
    size_t regionLength = 0;
    bool regionInUse = false;
    FileMapping* regionMapping = nullptr;  // the mapping that has the region now
    // The file's size when it was last mapped: what a later mapping of it has grown by.
    uint64_t mappedFileSize = 0;
    // Whether the file was made longer since it was opened (it is being filled).
    bool grown = false;
    // The status that the last size query read (its stamp), when there was one.
    struct stat status {};
    bool statusKnown = false;
};

struct FileMapping {
    NativeFile* file = nullptr;
    void* address = nullptr;
    size_t length = 0;
    bool isRegion = false;  // the file's kept region (released with the file)
};

namespace {

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Where address space is plentiful, the room a growing file's reservation leaves at least: a
// table filled from empty then keeps one view while it reaches a size of this order.
constexpr uint64_t kGrowingRoom = sizeof(void*) >= 8 ? uint64_t{64} << 20 : 0;

// Address space reserved for a file of `size` bytes: room to double, at most 256 MiB ahead (at
// least kGrowingRoom for a file that grows).
size_t reservationFor(uint64_t size, bool growing) {
    uint64_t ahead = size < (uint64_t{256} << 20) ? size : (uint64_t{256} << 20);
    if (growing && ahead < kGrowingRoom) ahead = kGrowingRoom;
    uint64_t length = size + ahead;
    uint64_t page = pageSize();
    length = (length + page - 1) / page * page;
    return length > SIZE_MAX ? static_cast<size_t>(size) : static_cast<size_t>(length);
}

// Enters the pages a growing file has just gained into the view, writable, in one call: the
// caller is about to fill them, and one fault per page is dearer than this.
void prefaultGrowth(NativeFile* file, void* address, uint64_t size) {
    uint64_t previous = file->mappedFileSize;
    file->mappedFileSize = size;
#ifdef MADV_POPULATE_WRITE
    if (previous == 0 || size <= previous) return;
    uint64_t page = pageSize();
    uint64_t from = previous / page * page;
    uint64_t to = (size + page - 1) / page * page;
    // Errors (an older kernel) only leave the pages to be faulted in as they are touched.
    madvise(static_cast<char*>(address) + from, static_cast<size_t>(to - from),
            MADV_POPULATE_WRITE);
#else
    (void)address;
    (void)previous;
#endif
}

// Writes zeros over [from, to), bytes that the file has just gained and that read as zeros
// anyway, so that they are in the page cache when the view touches them. Only a warm-up: an
// error leaves the rest to be brought in page by page.
void writeZeros(int fd, uint64_t from, uint64_t to) {
    // Read only: its pages stay the system's one page of zeros.
    static uint8_t zeros[64 << 10];
    constexpr int kParts = 64;
    struct iovec parts[kParts];
    while (from < to) {
        int count = 0;
        uint64_t length = 0;
        while (count < kParts && from + length < to) {
            const uint64_t left = to - from - length;
            const size_t part = left < sizeof zeros ? static_cast<size_t>(left) : sizeof zeros;
            parts[count].iov_base = zeros;
            parts[count].iov_len = part;
            length += part;
            ++count;
        }
        const ssize_t written = sys::pwritev(fd, parts, count, static_cast<off_t>(from));
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        from += static_cast<uint64_t>(written);
    }
}

}  // namespace

NativeFile* fileOpen(const wchar_t* path, bool createAlways) {
    std::string native;
    if (path == nullptr || !toNativePath(path, &native)) {
        if (lastError() == kErrorSuccess) setLastError(kErrorPathNotFound);
        return nullptr;
    }
    int fd = detail::openWritableFile(native, O_RDWR, createAlways, createAlways);
    if (fd < 0) return nullptr;
    NativeFile* file = new (std::nothrow) NativeFile;
    if (file == nullptr) {
        sys::close(fd);
        detail::fail(kErrorNotEnoughMemory);
        return nullptr;
    }
    file->fd = fd;
    setLastError(kErrorSuccess);
    return file;
}

bool fileGetSize(NativeFile* file, uint64_t* size) {
    if (file == nullptr || size == nullptr) return detail::fail(kErrorInvalidHandle);
    struct stat st;
    if (sys::fstat(file->fd, &st) != 0) return detail::fail(detail::errorFromErrno(errno));
    *size = static_cast<uint64_t>(st.st_size);
    file->status = st;
    file->statusKnown = true;
    return true;
}

bool fileStamp(NativeFile* file, FileStamp* stamp) {
    if (file == nullptr || stamp == nullptr) return detail::fail(kErrorInvalidHandle);
    if (!file->statusKnown) {
        uint64_t size = 0;
        if (!fileGetSize(file, &size)) return false;
    }
    const struct stat& st = file->status;
    stamp->volume = static_cast<uint64_t>(st.st_dev);
    stamp->fileId = static_cast<uint64_t>(st.st_ino);
    stamp->size = static_cast<uint64_t>(st.st_size);
    stamp->writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp->changeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool fileSetEnd(NativeFile* file, uint64_t size) {
    if (file == nullptr) return detail::fail(kErrorInvalidHandle);
    uint64_t current = 0;
    if (!fileGetSize(file, &current)) return false;
    // The status just read is of the file before the change below.
    file->statusKnown = false;
    if (size > current) {
        // Reserve the blocks now: a sparse extension would turn a full disk into a fault on the
        // first store through the mapping instead of a failure here.
        int err = sys::posixFallocate(file->fd, static_cast<off_t>(current),
                                      static_cast<off_t>(size - current));
        if (err != 0) {
            // Leave the file as it was (an interrupted allocation may have moved its end).
            while (sys::ftruncate(file->fd, static_cast<off_t>(current)) != 0 && errno == EINTR) {
            }
            return detail::fail(detail::errorFromErrno(err));
        }
        file->grown = true;
        writeZeros(file->fd, current, size);
        return true;
    }
    int rc;
    do {
        rc = sys::ftruncate(file->fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return detail::fail(detail::errorFromErrno(errno));
    return true;
}

bool fileClose(NativeFile* file) {
    if (file == nullptr) return detail::fail(kErrorInvalidHandle);
    if (file->region != nullptr && !file->regionInUse)
        sys::munmap(file->region, file->regionLength);
    if (file->regionInUse && file->regionMapping != nullptr) {
        // A view may outlive its file: it becomes an ordinary mapping that its own unmap ends.
        file->regionMapping->isRegion = false;
        file->regionMapping->file = nullptr;
    }
    int rc = sys::close(file->fd);
    int err = errno;
    delete file;
    // The descriptor is gone even when close reports an error (EINTR, EIO).
    if (rc != 0 && err != EINTR) return detail::fail(detail::errorFromErrno(err));
    return true;
}

FileMapping* fileMap(NativeFile* file, void** view) {
    if (file == nullptr || view == nullptr) {
        detail::fail(kErrorInvalidHandle);
        return nullptr;
    }
    uint64_t size = 0;
    if (!fileGetSize(file, &size)) return nullptr;
    if (size == 0 || size > static_cast<uint64_t>(SIZE_MAX)) {
        // A mapping of an empty file cannot be made (ERROR_FILE_INVALID on Windows).
        detail::fail(kErrorInvalidParameter);
        return nullptr;
    }
    FileMapping* mapping = new (std::nothrow) FileMapping;
    if (mapping == nullptr) {
        detail::fail(kErrorNotEnoughMemory);
        return nullptr;
    }
    mapping->file = file;
    if (file->region != nullptr && !file->regionInUse && file->regionLength >= size) {
        // Grown within the reservation: the same view covers it.
        file->regionInUse = true;
        file->regionMapping = mapping;
        mapping->address = file->region;
        mapping->length = file->regionLength;
        mapping->isRegion = true;
        prefaultGrowth(file, mapping->address, size);
        *view = mapping->address;
        return mapping;
    }
    bool asRegion = !file->regionInUse;
    if (asRegion && file->region != nullptr) {
        sys::munmap(file->region, file->regionLength);
        file->region = nullptr;
        file->regionLength = 0;
    }
    size_t length = reservationFor(size, file->grown);
    void* address = sys::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
    if (address == MAP_FAILED && length > size) {
        length = static_cast<size_t>(size);
        address = sys::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
    }
    if (address == MAP_FAILED) {
        delete mapping;
        detail::fail(detail::errorFromErrno(errno));
        return nullptr;
    }
    mapping->address = address;
    mapping->length = length;
    if (asRegion) {
        file->region = address;
        file->regionLength = length;
        file->regionInUse = true;
        file->regionMapping = mapping;
        mapping->isRegion = true;
    }
    prefaultGrowth(file, address, size);
    *view = address;
    return mapping;
}

bool fileUnmap(FileMapping* mapping) {
    if (mapping == nullptr) return detail::fail(kErrorInvalidHandle);
    if (mapping->isRegion) {
        // Kept for the next mapping of the file; released when the file is closed.
        mapping->file->regionInUse = false;
        mapping->file->regionMapping = nullptr;
        delete mapping;
        return true;
    }
    int rc = sys::munmap(mapping->address, mapping->length);
    int err = errno;
    delete mapping;
    if (rc != 0) return detail::fail(detail::errorFromErrno(err));
    return true;
}

bool fileRelease(FileMapping* mapping, uint64_t offset, uint64_t length) {
    if (mapping == nullptr) return detail::fail(kErrorInvalidHandle);
    if (offset >= mapping->length || length == 0) return true;
    const uint64_t page = pageSize();
    const uint64_t end = length > mapping->length - offset ? mapping->length : offset + length;
    const uint64_t from = offset / page * page;
    const uint64_t to = end / page * page;
    if (from >= to) return true;
    // The view is a shared mapping of the file: dropping its pages keeps them in the page cache
    // (dirty ones are still written back), and a touch maps them again as the file holds them.
    if (sys::madvise(static_cast<char*>(mapping->address) + from, static_cast<size_t>(to - from),
                     MADV_DONTNEED) != 0) {
        return detail::fail(detail::errorFromErrno(errno));
    }
    return true;
}

}  // namespace os
