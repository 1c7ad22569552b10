// Directory enumeration with the find functions.
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "system_calls.h"
#include "win32_detail.h"

namespace os {

struct FindHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {

static_assert(sizeof(FindData::name) / sizeof(wchar_t) == MAX_PATH, "name buffer");
static_assert(sizeof(FindData::shortName) / sizeof(wchar_t) == 14, "short-name buffer");

void copyFindData(const WIN32_FIND_DATAW& from, FindData* to) {
    to->attributes = from.dwFileAttributes;
    to->size = (static_cast<uint64_t>(from.nFileSizeHigh) << 32) | from.nFileSizeLow;
    wcsncpy(to->name, from.cFileName, MAX_PATH - 1);
    to->name[MAX_PATH - 1] = L'\0';
    wcsncpy(to->shortName, from.cAlternateFileName, 13);
    to->shortName[13] = L'\0';
}

}  // namespace

FindHandle* findFirstFile(const wchar_t* pattern, FindData* data) {
    if (pattern == nullptr || data == nullptr) {
        detail::fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WIN32_FIND_DATAW found;
    HANDLE handle = sys::findFirstFileW(pattern, &found);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    FindHandle* result = new (std::nothrow) FindHandle;
    if (result == nullptr) {
        sys::findClose(handle);
        detail::fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    result->handle = handle;
    copyFindData(found, data);
    return result;
}

// A find handle names no directory that another could be opened relative to: the sub-directory
// is found by its path.
FindHandle* findFirstFileBelow(FindHandle*, const wchar_t* pattern, FindData* data) {
    return findFirstFile(pattern, data);
}

bool findNextFile(FindHandle* handle, FindData* data) {
    if (handle == nullptr || data == nullptr) return detail::fail(ERROR_INVALID_HANDLE);
    WIN32_FIND_DATAW found;
    if (!sys::findNextFileW(handle->handle, &found)) return false;
    copyFindData(found, data);
    return true;
}

void findClose(FindHandle* handle) {
    if (handle == nullptr) return;
    sys::findClose(handle->handle);
    delete handle;
}

// The find functions give each entry whole, so the rest of an enumeration is read whole too and
// describing an entry of it is a copy.
struct FindRest {
    std::vector<FindData> entries;
};

namespace {

// How many entries are read between two questions to the caller whether to go on.
constexpr size_t kEntriesPerProceed = 64;

}  // namespace

FindRest* findReadRest(FindHandle* handle, size_t limit, bool (*proceed)(void*), void* context) {
    if (handle == nullptr) {
        detail::fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::unique_ptr<FindRest> rest(new (std::nothrow) FindRest);
    if (rest == nullptr) {
        detail::fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    WIN32_FIND_DATAW found;
    for (;;) {
        if (proceed != nullptr && rest->entries.size() % kEntriesPerProceed == 0 &&
            !proceed(context)) {
            detail::fail(ERROR_CANCELLED);
            return nullptr;
        }
        if (!sys::findNextFileW(handle->handle, &found)) {
            if (GetLastError() != ERROR_NO_MORE_FILES) return nullptr;
            break;
        }
        if (rest->entries.size() >= limit) {
            detail::fail(ERROR_INSUFFICIENT_BUFFER);
            return nullptr;
        }
        rest->entries.emplace_back();
        copyFindData(found, &rest->entries.back());
    }
    SetLastError(ERROR_SUCCESS);
    return rest.release();
}

size_t findRestCount(const FindRest* rest) {
    return rest != nullptr ? rest->entries.size() : 0;
}

bool findDescribeRest(FindHandle*, const FindRest* rest, size_t index, FindData* data) {
    *data = rest->entries[index];
    return true;
}

void findRestFree(FindRest* rest) {
    delete rest;
}

}  // namespace os
