// Positioned reads and writes of mapped files, and file-name helpers of the table engine.
#include "store/fileaccess.h"

#include <cstring>

#include "base/coding.h"
#include "os.h"
#include "store/mappedfile.h"

namespace {

// Moves a file's position to any 32-bit offset (seek takes a signed offset from the start).
bool seekTo(AbstractFile* file, uint32_t offset) {
    // An offset up to 0x7FFFFFFF fits the signed argument and takes one seek.
    if (offset <= 0x7FFFFFFFu) return file->seek(static_cast<int32_t>(offset), kSeekFromStart);
    // A larger offset turns negative in the cast, which a seek from the start refuses. From
    // position 0 the relative seek adds it modulo 2^32: 0x80000000 becomes -2147483648 and lands
    // on 0x80000000 again.
    return file->seek(0, kSeekFromStart) &&
           file->seek(static_cast<int32_t>(offset), kSeekFromCurrent);
}

}  // namespace

bool writeAt(AbstractMmFile* file, uint32_t offset, const void* data, uint32_t length) {
    if (uint8_t* at = file->writableAt(offset, length)) {
        memcpy(at, data, length);
        return true;
    }
    // appendSpace returns null for zero bytes, so an empty write must not come here and be taken
    // for a failure to grow.
    if (offset == file->logicalSize() && length > 0) {
        uint8_t* at = file->appendSpace(length);
        if (at == nullptr) return false;
        memcpy(at, data, length);
        return true;
    }
    // Reached by a range that straddles the end: with 10 bytes of content, 4 bytes at offset 8
    // replace two and add two. An offset past the end fails in the seek, so no gap is ever left.
    return seekTo(file, offset) && file->write(data, length) == length;
}

bool appendTo(AbstractMmFile* file, const void* data, uint32_t length) {
    if (length == 0) return file->seek(0, kSeekFromEnd);
    uint8_t* at = file->appendSpace(length);
    if (at == nullptr) return false;
    memcpy(at, data, length);
    return true;
}

bool readU32At(const AbstractMmFile* file, uint32_t offset, uint32_t* value) {
    // The offset is compared first so that the subtraction cannot wrap; offset + 4 could. With 10
    // bytes, offset 6 passes and 7 fails.
    if (file == nullptr || offset > file->logicalSize() || file->logicalSize() - offset < 4) {
        return false;
    }
    *value = decodeFixed32(file->contents() + offset);
    return true;
}

bool writeU32At(AbstractMmFile* file, uint32_t offset, uint32_t value) {
    uint8_t bytes[4];
    encodeFixed32(bytes, value);
    return file != nullptr && writeAt(file, offset, bytes, 4);
}

std::wstring directoryWithSeparator(const std::wstring& directory) {
    // A separator added to an empty name would turn a relative path into one from the drive's
    // root.
    if (directory.empty() || directory.back() == L'\\') return directory;
    return directory + L'\\';
}

bool removeFileQuietly(const std::wstring& path) {
    if (os::deleteFile(path.c_str())) return true;
    const uint32_t error = os::lastError();
    return error == os::kErrorFileNotFound || error == os::kErrorPathNotFound;
}

bool folderEntryNames(const std::wstring& directory, const wchar_t* pattern,
                      std::vector<std::wstring>* names) {
    names->clear();
    // Only the entries that match are examined further by the listing.
    const std::wstring search = directoryWithSeparator(directory) + pattern;
    os::FindData entry;
    os::FindHandle* find = os::findFirstFile(search.c_str(), &entry);
    if (find == nullptr) return os::lastError() == os::kErrorFileNotFound;
    bool more = true;
    while (more) {
        // The name is copied here because the next find call refills the same entry.
        names->emplace_back(entry.name);
        more = os::findNextFile(find, &entry);
    }
    // Only the end of the listing ends it cleanly; any other failure may have left names out.
    const bool whole = os::lastError() == os::kErrorNoMoreFiles;
    // Closing comes after the error was read, since it may set another.
    os::findClose(find);
    return whole;
}

bool holdsName(const std::vector<std::wstring>& names, const std::wstring& name) {
    auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
    for (const std::wstring& candidate : names) {
        // Equal lengths keep both indexes in range below.
        if (candidate.size() != name.size()) continue;
        size_t i = 0;
        while (i < name.size() && fold(candidate[i]) == fold(name[i])) ++i;
        if (i == name.size()) return true;
    }
    return false;
}
