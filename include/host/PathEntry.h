// PathEntry: one element of every path list (included and excluded paths, exclusion patterns):
// an owned wide path, possibly absent, and a recursive flag. The path lives on the host heap.
#pragma once

#include <cwchar>
#include <cstring>
#include <vector>

#include "corebase.h"

class PathEntry {
public:
    wchar_t* path = nullptr;
    bool recursive = false;

    PathEntry() = default;
    PathEntry(const wchar_t* p, bool r) : path(copyOf(p)), recursive(r) {}
    PathEntry(const PathEntry& o) : path(copyOf(o.path)), recursive(o.recursive) {}
    PathEntry(PathEntry&& o) noexcept : path(o.path), recursive(o.recursive) { o.path = nullptr; }
    PathEntry& operator=(const PathEntry& o) {
        if (this != &o) {
            wchar_t* p = copyOf(o.path);
            release();
            path = p;
            recursive = o.recursive;
        }
        return *this;
    }
    PathEntry& operator=(PathEntry&& o) noexcept {
        if (this != &o) {
            release();
            path = o.path;
            recursive = o.recursive;
            o.path = nullptr;
        }
        return *this;
    }
    ~PathEntry() { release(); }

    // Replaces the path by a copy of p (null makes it absent).
    void setPath(const wchar_t* p) {
        wchar_t* c = copyOf(p);
        release();
        path = c;
    }

    // Equal when both paths are absent or both hold the same text (case-sensitive) and the
    // recursive flags agree.
    bool operator==(const PathEntry& o) const {
        if (recursive != o.recursive) return false;
        if (path == nullptr || o.path == nullptr) return path == o.path;
        return std::wcscmp(path, o.path) == 0;
    }
    bool operator!=(const PathEntry& o) const { return !(*this == o); }

private:
    static wchar_t* copyOf(const wchar_t* p) {
        if (p == nullptr) return nullptr;
        size_t n = std::wcslen(p) + 1;
        wchar_t* c = static_cast<wchar_t*>(quilm_malloc(static_cast<uint32_t>(n * sizeof(wchar_t))));
        if (c != nullptr) std::memcpy(c, p, n * sizeof(wchar_t));
        return c;
    }
    void release() {
        if (path != nullptr) quilm_free(path);
        path = nullptr;
    }
};

typedef std::vector<PathEntry> PathEntryList;
