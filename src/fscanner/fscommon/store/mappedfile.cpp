// The mapped file over the operating-system layer.
#include "store/mappedfile.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "corebase.h"

MappedFile::MappedFile(const wchar_t* path) {
    if (path == nullptr) return;
    size_t length = wcslen(path);
    void* block = quilm_malloc(static_cast<uint32_t>((length + 1) * sizeof(wchar_t)));
    if (block == nullptr) return;
    path_ = static_cast<wchar_t*>(block);
    wmemcpy(path_, path, length + 1);
}

MappedFile::~MappedFile() {
    if (file_ != nullptr) close();
    if (path_ != nullptr) quilm_free(path_);
}

bool MappedFile::map() {
    void* view = nullptr;
    mapping_ = os::fileMap(file_, &view);
    if (mapping_ == nullptr) {
        view_ = nullptr;
        return false;
    }
    view_ = static_cast<uint8_t*>(view);
    return true;
}

void MappedFile::unmap() {
    if (mapping_ != nullptr) os::fileUnmap(mapping_);
    mapping_ = nullptr;
    view_ = nullptr;
}

bool MappedFile::create() {
    if (path_ == nullptr || file_ != nullptr) return false;
    file_ = os::fileOpen(path_, true);
    if (file_ == nullptr) return false;
    logicalSize_ = 0;
    mappedSize_ = 0;
    position_ = 0;
    eof_ = 0;
    resized_ = 0;
    asOpened_ = 0;
    stampKnown_ = 0;
    return true;
}

bool MappedFile::open() {
    if (path_ == nullptr || file_ != nullptr) return false;
    file_ = os::fileOpen(path_, false);
    if (file_ == nullptr) return false;
    uint32_t size = 0;
    if (!getSize(&size)) {
        // Also a file beyond the 32-bit limit of this format.
        os::fileClose(file_);
        file_ = nullptr;
        return false;
    }
    logicalSize_ = size;
    mappedSize_ = size;
    position_ = 0;
    eof_ = 0;
    resized_ = 0;
    asOpened_ = 1;
    stampKnown_ = 0;
    if (size == 0) return true;
    if (!map()) {
        os::fileClose(file_);
        file_ = nullptr;
        logicalSize_ = mappedSize_ = 0;
        return false;
    }
    return true;
}

bool MappedFile::close() {
    if (file_ == nullptr) return false;
    unmap();
    // Created empty or opened at its content: unless it was stretched since, the file on disk
    // already ends where the content does.
    if (resized_ != 0 || mappedSize_ != logicalSize_) os::fileSetEnd(file_, logicalSize_);
    bool closed = os::fileClose(file_);
    file_ = nullptr;
    logicalSize_ = mappedSize_ = position_ = 0;
    eof_ = 0;
    resized_ = 0;
    asOpened_ = 0;
    stampKnown_ = 0;
    return closed;
}

uint32_t MappedFile::read(void* buffer, uint32_t length) {
    uint64_t end = static_cast<uint64_t>(position_) + length;
    uint32_t count = length;
    if (end > logicalSize_) {
        count = logicalSize_ - position_;
        eof_ = 1;
    } else {
        eof_ = 0;
    }
    if (count > 0 && view_ != nullptr && buffer != nullptr) {
        memcpy(buffer, view_ + position_, count);
    } else if (count > 0) {
        return 0;
    }
    position_ += count;
    return count;
}

bool MappedFile::grow(uint64_t end, uint32_t length) {
    const uint64_t needed = kGrowStep + (length & ~uint32_t{kGrowStep - 1});
    // A large file grows by a share of its size: a table filled record by record then costs a
    // few dozen extensions and remaps instead of one per step. The slack is cut off by close().
    uint64_t increment = needed;
    if (mappedSize_ >= kProportionalFrom) {
        uint64_t share = mappedSize_ / 4;
        if (share > kLargestStep) share = kLargestStep;
        share &= ~uint64_t{kGrowStep - 1};
        if (share > increment) increment = share;
    }
    if (mappedSize_ + increment > 0xFFFFFFFFull) increment = needed;
    uint64_t newMapped = mappedSize_ + increment;
    if (newMapped > 0xFFFFFFFFull) return false;  // files are limited to 32-bit sizes
    if (mapping_ != nullptr) {
        bool unmapped = os::fileUnmap(mapping_);
        mapping_ = nullptr;
        view_ = nullptr;
        if (!unmapped && mappedSize_ != 0) {
            map();
            return false;
        }
    }
    resized_ = 1;
    bool grown = os::fileSetEnd(file_, newMapped);
    if (!grown && increment > needed) {
        // Too little room for the share (a nearly full disk, a file-size limit): what this write
        // needs may still fit, as it did before files grew by shares.
        newMapped = mappedSize_ + needed;
        grown = os::fileSetEnd(file_, newMapped);
    }
    if (!grown) {
        // Keep the object usable at its old size: nothing was written. The caller reports why
        // the file could not grow (a full disk), so mapping again must not overwrite the error.
        const uint32_t error = os::lastError();
        if (mappedSize_ != 0) map();
        os::setLastError(error);
        return false;
    }
    if (!map()) {
        // The file is longer now but cannot be seen; try the old extent again.
        os::fileSetEnd(file_, mappedSize_);
        if (mappedSize_ != 0) map();
        return false;
    }
    mappedSize_ = static_cast<uint32_t>(newMapped);
    logicalSize_ = static_cast<uint32_t>(end);
    return true;
}

uint32_t MappedFile::write(const void* buffer, uint32_t length) {
    if (file_ == nullptr || (buffer == nullptr && length > 0)) return 0;
    if (length == 0) return 0;
    // An earlier remapping failed: nothing can be stored until the file is reopened.
    if (view_ == nullptr && mappedSize_ != 0) return 0;
    uint64_t end = static_cast<uint64_t>(position_) + length;
    asOpened_ = 0;
    if (!extendFor(end, length)) return 0;
    memcpy(view_ + position_, buffer, length);
    position_ = static_cast<uint32_t>(end);
    return length;
}

uint8_t* MappedFile::writableAt(uint32_t offset, uint32_t length) {
    if (view_ == nullptr || static_cast<uint64_t>(offset) + length > logicalSize_) return nullptr;
    asOpened_ = 0;
    return view_ + offset;
}

uint8_t* MappedFile::appendSpace(uint32_t length) {
    if (file_ == nullptr || length == 0) return nullptr;
    if (view_ == nullptr && mappedSize_ != 0) return nullptr;
    uint32_t start = logicalSize_;
    uint64_t end = static_cast<uint64_t>(start) + length;
    asOpened_ = 0;
    if (!extendFor(end, length)) return nullptr;
    position_ = static_cast<uint32_t>(end);
    return view_ + start;
}

bool MappedFile::seek(int32_t offset, uint32_t origin) {
    uint32_t target;
    switch (origin) {
        case kSeekFromStart:
            if (offset < 0) return false;
            target = static_cast<uint32_t>(offset);
            break;
        case kSeekFromCurrent:
            target = position_ + static_cast<uint32_t>(offset);
            break;
        case kSeekFromEnd:
            target = logicalSize_ + static_cast<uint32_t>(offset);
            break;
        default:
            return false;
    }
    if (target > logicalSize_) return false;
    position_ = target;
    return true;
}

bool MappedFile::getSize(uint32_t* size) {
    if (file_ == nullptr || size == nullptr) return false;
    uint64_t onDisk = 0;
    if (!os::fileGetSize(file_, &onDisk) || onDisk > 0xFFFFFFFFull) return false;
    *size = static_cast<uint32_t>(onDisk);
    return true;
}

bool MappedFile::openStamp(os::FileStamp* stamp) {
    if (file_ == nullptr || asOpened_ == 0 || stamp == nullptr) return false;
    if (stampKnown_ == 0) {
        if (!os::fileStamp(file_, &stamp_)) return false;
        stampKnown_ = 1;
    }
    *stamp = stamp_;
    return true;
}

void MappedFile::release(uint32_t offset, uint32_t length) const {
    if (mapping_ == nullptr || offset >= logicalSize_) return;
    const uint32_t error = os::lastError();
    os::fileRelease(mapping_, offset, std::min(length, logicalSize_ - offset));
    os::setLastError(error);
}

AbstractMmFile* createMmFile(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    return new (std::nothrow) MappedFile(path);
}
