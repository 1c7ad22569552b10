// The directory enumeration of the provider built for the same-cache check: when the library is
// loaded, the entries of the OS layer's system-call table that read directories are replaced
// (getdents64 and close on POSIX, the find functions on Windows).
//
// The shared code must turn the same enumeration into the same bytes on every system. Two facts
// of the enumeration itself differ between the systems and would hide that: the order of a
// folder's entries (a POSIX file system's own order, sorted by name on NTFS and under Wine) and
// the 8.3 short names (Windows makes them for long and non-ASCII names, POSIX has none). Here a
// folder's entries come in the order of their names' UTF-16 units, without short names, as from
// an NTFS volume whose 8.3 names are turned off; everything else passes through unchanged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

template <typename Fn>
Fn systemFunction(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(os::defaultSystemCall(name)));
}
template <typename Fn>
void replace(const char* name, Fn function) {
    os::setSystemCall(name, reinterpret_cast<os::SystemCall>(reinterpret_cast<void*>(function)));
}

#if defined(_WIN32)

using FindFirstFn = HANDLE(WINAPI*)(LPCWSTR, LPWIN32_FIND_DATAW);
using FindNextFn = BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW);
using FindCloseFn = BOOL(WINAPI*)(HANDLE);

struct Listing {
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
    DWORD endError = ERROR_NO_MORE_FILES;  // what the real enumeration ended with
};

// Windows names are UTF-16 already: their units compared as unsigned numbers.
bool unitsBefore(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    const wchar_t* x = a.cFileName;
    const wchar_t* y = b.cFileName;
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<uint16_t>(*x) < static_cast<uint16_t>(*y);
}

HANDLE WINAPI sortedFindFirst(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    static const FindFirstFn first = systemFunction<FindFirstFn>("FindFirstFileW");
    static const FindNextFn next = systemFunction<FindNextFn>("FindNextFileW");
    static const FindCloseFn close = systemFunction<FindCloseFn>("FindClose");
    WIN32_FIND_DATAW entry;
    HANDLE real = first(pattern, &entry);
    if (real == INVALID_HANDLE_VALUE) return real;
    Listing* listing = new Listing;
    do {
        entry.cAlternateFileName[0] = 0;
        listing->entries.push_back(entry);
    } while (next(real, &entry));
    listing->endError = GetLastError();
    close(real);
    std::stable_sort(listing->entries.begin(), listing->entries.end(), unitsBefore);
    *data = listing->entries[0];
    listing->next = 1;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(listing);
}

BOOL WINAPI sortedFindNext(HANDLE handle, LPWIN32_FIND_DATAW data) {
    Listing* listing = reinterpret_cast<Listing*>(handle);
    if (listing == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (listing->next >= listing->entries.size()) {
        SetLastError(listing->endError);
        return FALSE;
    }
    *data = listing->entries[listing->next++];
    return TRUE;
}

BOOL WINAPI sortedFindClose(HANDLE handle) {
    delete reinterpret_cast<Listing*>(handle);
    return TRUE;
}

struct Install {
    Install() {
        replace("FindFirstFileW", &sortedFindFirst);
        replace("FindNextFileW", &sortedFindNext);
        replace("FindClose", &sortedFindClose);
    }
} g_install;

#else

using GetDentsFn = long (*)(int, void*, size_t);
using CloseFn = int (*)(int);

// The record layout getdents64 fills (struct linux_dirent64).
constexpr size_t kRecordLengthAt = 16;
constexpr size_t kRecordNameAt = 19;

struct Listing {
    std::vector<std::string> records;  // whole records, sorted by name
    size_t next = 0;
    int endErrno = 0;  // what the real reading ended with (0: the end)
};

std::mutex g_mutex;
std::map<int, Listing> g_listings;  // by descriptor, from its first read to its close

std::u16string utf16Of(const std::wstring& name) {
    std::u16string out;
    for (wchar_t c : name) {
        const uint32_t ch = static_cast<uint32_t>(c);
        if (ch > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(ch));
        }
    }
    return out;
}

std::u16string nameOf(const std::string& record) {
    return utf16Of(os::nameFromNative(record.c_str() + kRecordNameAt));
}

// Reads the whole directory and sorts its records.
Listing readAll(int fd) {
    static const GetDentsFn getDents = systemFunction<GetDentsFn>("getdents64");
    Listing listing;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const long n = getDents(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) listing.endErrno = errno;
        if (n <= 0) break;
        for (size_t at = 0; at < static_cast<size_t>(n);) {
            unsigned short length = 0;
            std::memcpy(&length, chunk.data() + at + kRecordLengthAt, sizeof length);
            listing.records.emplace_back(chunk.data() + at, length);
            at += length;
        }
    }
    std::stable_sort(
        listing.records.begin(), listing.records.end(),
        [](const std::string& a, const std::string& b) { return nameOf(a) < nameOf(b); });
    return listing;
}

long sortedGetDents(int fd, void* buffer, size_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_listings.find(fd);
    if (it == g_listings.end()) it = g_listings.emplace(fd, readAll(fd)).first;
    Listing& listing = it->second;
    size_t used = 0;
    while (listing.next < listing.records.size() &&
           used + listing.records[listing.next].size() <= bytes) {
        const std::string& record = listing.records[listing.next++];
        std::memcpy(static_cast<char*>(buffer) + used, record.data(), record.size());
        used += record.size();
    }
    if (used > 0) return static_cast<long>(used);
    if (listing.next < listing.records.size()) {
        errno = EINVAL;  // no room for the next record, as the system answers
        return -1;
    }
    if (listing.endErrno != 0) {
        errno = listing.endErrno;
        return -1;
    }
    return 0;
}

int sortedClose(int fd) {
    static const CloseFn close = systemFunction<CloseFn>("close");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_listings.erase(fd);
    }
    return close(fd);
}

struct Install {
    Install() {
        replace("getdents64", &sortedGetDents);
        replace("close", &sortedClose);
    }
} g_install;

#endif

}  // namespace
