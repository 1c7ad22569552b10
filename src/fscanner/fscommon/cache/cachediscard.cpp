// Administrator test and recursive directory removal for discarding caches.
#include "cache/cachediscard.h"

#include <cwchar>

#include "VelLogWrapper.h"
#include "base/limits.h"
#include "base/narrowtext.h"
#include "cache/cachedirectory.h"
#include "os.h"

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool isDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "C:", "C:\", "C:\\" ...: a drive named with nothing below its root.
bool namesDriveRoot(const wchar_t* path) {
    if (!isDriveLetter(path[0]) || path[1] != L':') return false;
    for (const wchar_t* p = path + 2; *p != 0; ++p) {
        if (!isSeparator(*p)) return false;
    }
    return true;
}

// Removes a link, a junction or a mount point itself. The system removes a directory link with
// the directory call and a file link with the file call; neither touches what the link leads to,
// and a mount point in use is not removed at all.
bool removeLink(const wchar_t* path, uint32_t attributes) {
    if ((attributes & os::kAttrDirectory) != 0) return os::removeDirectory(path);
    return os::deleteFile(path);
}

// Removes the tree of the directory in `path` (length characters, no trailing separator); the
// buffer has kPathChars characters and is restored before returning.
bool removeTree(wchar_t* path, size_t length) {
    static const wchar_t kPattern[] = L"\\*.*";
    const size_t patternLength = sizeof(kPattern) / sizeof(kPattern[0]) - 1;
    os::FindHandle* find = nullptr;
    os::FindData entry;
    if (length + patternLength < kPathChars) {
        std::wmemcpy(path + length, kPattern, patternLength + 1);
        find = os::findFirstFile(path, &entry);
        path[length] = 0;
    }
    if (find == nullptr) return os::removeDirectory(path);

    do {
        // Also "." and "..", and every other name that begins with a dot, which stays.
        if (entry.name[0] == L'.') continue;
        const size_t nameLength = std::wcslen(entry.name);
        if (length + 1 + nameLength >= kPathChars) {
            getVelLogFs()->traceMAX(__LINE__, __FILE__, "deleteDirectoryRecursive",
                                    "::deleteDirectoryRecursive - path of '%ls' in '%ls' is too "
                                    "long, left in place\n",
                                    entry.name, path);
            continue;
        }
        path[length] = L'\\';
        std::wmemcpy(path + length + 1, entry.name, nameLength + 1);
        if ((entry.attributes & os::kAttrReparsePoint) != 0) {
            removeLink(path, entry.attributes);
        } else if ((entry.attributes & os::kAttrDirectory) != 0) {
            removeTree(path, length + 1 + nameLength);
        } else {
            os::deleteFile(path);
        }
        path[length] = 0;
    } while (os::findNextFile(find, &entry));
    os::findClose(find);
    return os::removeDirectory(path);
}

}  // namespace

int checkAdministratorByAccess() {
    return os::checkAdministratorByAccess();
}

bool isAdministrator() {
    const int byAccess = checkAdministratorByAccess();
    if (byAccess == 0 || byAccess == 1) return byAccess == 1;
    // Only an administrator may lock the service database, and somebody else holding that lock
    // says the same of the caller (the probe counts both); no service manager means no.
    return os::serviceManagerLockProbe() == 1;
}

bool deleteDirectoryRecursive(const char* path) {
    if (path == nullptr || path[0] == 0) return false;
    wchar_t* wide = toWideString(path);
    if (wide == nullptr) return false;
    VelLogWrapper* log = getVelLogFs();

    wchar_t buffer[kPathChars];
    buffer[0] = 0;
    // An empty conversion is text the locale cannot read; it names nothing to remove.
    const bool resolved = wide[0] != 0 && os::fullPath(wide, buffer, kPathChars);
    size_t length = resolved ? std::wcslen(buffer) : 0;
    while (length > 0 && isSeparator(buffer[length - 1])) buffer[--length] = 0;
    // Also a path that only resolves to a root, such as "C:\x\.." or "." in a root.
    const bool root = namesDriveRoot(wide) || (resolved && namesDriveRoot(buffer));
    delete[] wide;
    if (root) {
        log->traceMAX(__LINE__, __FILE__, "deleteDirectoryRecursive",
                      "::deleteDirectoryRecursive - '%s' is a drive root, not removed\n", path);
        return false;
    }
    if (!resolved) return false;

    // A path that names a link is removed as one; the enumeration below would follow it.
    os::FindData self;
    os::FindHandle* find = os::findFirstFile(buffer, &self);
    if (find != nullptr) {
        os::findClose(find);
        if ((self.attributes & os::kAttrReparsePoint) != 0) {
            return removeLink(buffer, self.attributes);
        }
    }
    return removeTree(buffer, length);
}
