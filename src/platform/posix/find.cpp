// Directory enumeration with FindFirstFileW semantics.
//
// The cache build walks whole disks through here, so one enumeration opens its directory once,
// reads it with getdents64 into a large buffer and looks at each entry relative to the open
// directory (statx, not following links); full paths are never resolved again per entry.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <memory>

#include "posix_detail.h"

namespace os {

struct FindHandle {
    int fd = -1;
    bool single = false;  // a plain path: its one entry was delivered by findFirstFile
    dev_t dirDev = 0;
    int pendingDots = 0;  // "." and ".." are delivered first, except in a drive's root
    bool matchAll = true;
    std::wstring pattern;  // lower-cased, when not matchAll
    std::unique_ptr<char[]> buffer;
    size_t length = 0;
    size_t position = 0;
    bool atEnd = false;

    ~FindHandle() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr size_t kBufferSize = 64 * 1024;

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

bool hasWildcards(const std::wstring& s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (s[i] == L'*' || s[i] == L'?') return true;
    }
    return false;
}

// Name matching folds case the same way whatever locale the host program has set (Windows folds
// with its volume's fixed table, not with the caller's locale).
locale_t foldingLocale() {
    static locale_t locale = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0)) {
            l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        }
        return l;
    }();
    return locale;
}

wchar_t foldCase(wchar_t c) {
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
    if (c > 0xFFFF) return c;  // Windows holds these as surrogate pairs and folds neither unit
    locale_t l = foldingLocale();
    if (l == static_cast<locale_t>(0))
        return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), l));
}

// Case-insensitive match of * (any run) and ? (one character); the pattern is already folded.
bool wildMatch(const wchar_t* pattern, const wchar_t* name) {
    const wchar_t* starP = nullptr;
    const wchar_t* starN = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            starP = ++pattern;
            starN = name;
        } else if (*pattern == L'?' || (*pattern && *pattern == foldCase(*name))) {
            ++pattern;
            ++name;
        } else if (starP) {
            pattern = starP;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

// statx where the kernel has it (it also reports mount roots directly), fstatat otherwise.
std::atomic<bool> g_noStatx{false};

struct EntryFacts {
    mode_t mode = 0;
    uint64_t size = 0;
    dev_t dev = 0;
    int mountRoot = -1;  // 1 / 0 when the kernel says, -1 when it cannot tell
};

int statEntry(int dirfd, const char* name, EntryFacts* facts) {
#ifdef STATX_TYPE
    if (!g_noStatx.load(std::memory_order_relaxed)) {
        struct statx sx;
        if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_MODE | STATX_SIZE, &sx) == 0) {
            facts->mode = sx.stx_mode;
            facts->size = sx.stx_size;
            facts->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
#ifdef STATX_ATTR_MOUNT_ROOT
            if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
                facts->mountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? 1 : 0;
            }
#endif
            return 0;
        }
        if (errno != ENOSYS) return errno;
        g_noStatx.store(true, std::memory_order_relaxed);
    }
#endif
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return errno;
    facts->mode = st.st_mode;
    facts->size = static_cast<uint64_t>(st.st_size);
    facts->dev = st.st_dev;
    return 0;
}

bool isDotName(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Attributes and size of an entry from what statEntry found. `parentDev` is the device of the
// folder that holds it (mount points are told by a different device when the kernel cannot
// report mount roots itself).
void describe(int dirfd, const char* name, const EntryFacts& f, dev_t parentDev, FindData* data) {
    uint32_t attributes = 0;
    uint64_t size = 0;
    mode_t m = f.mode;
    if (S_ISLNK(m)) {
        attributes = kAttrReparsePoint;
        struct stat target;
        if (::fstatat(dirfd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= kAttrDirectory;  // a directory link, as Windows marks one
        }
    } else {
        if (S_ISDIR(m)) {
            attributes = kAttrDirectory;
            bool mount = f.mountRoot >= 0 ? f.mountRoot == 1 : f.dev != parentDev;
            if (mount && !isDotName(name)) attributes |= kAttrReparsePoint;
        } else if (S_ISREG(m)) {
            attributes = kAttrArchive;
            size = f.size;
        } else {
            attributes = kAttrSystem;  // devices, pipes, sockets
        }
        if ((m & 0222) == 0) attributes |= kAttrReadOnly;
    }
    if (name[0] == '.' && !isDotName(name)) attributes |= kAttrHidden;
    data->attributes = attributes;
    data->size = size;
}

// What an entry is when it cannot be looked at (a folder readable but not searchable).
void describeFromType(unsigned char type, const char* name, FindData* data) {
    uint32_t attributes;
    switch (type) {
        case DT_DIR:
            attributes = kAttrDirectory;
            break;
        case DT_LNK:
            attributes = kAttrReparsePoint;
            break;
        case DT_REG:
        case DT_UNKNOWN:
            attributes = kAttrArchive;
            break;
        default:
            attributes = kAttrSystem;
            break;
    }
    if (name[0] == '.' && !isDotName(name)) attributes |= kAttrHidden;
    data->attributes = attributes;
    data->size = 0;
}

// Decodes the name into data->name; false when it does not fit the 260-character field.
bool setName(const char* name, size_t length, FindData* data) {
    constexpr size_t cap = sizeof(data->name) / sizeof(data->name[0]);
    size_t n = detail::decodeName(name, length, data->name, cap - 1);
    if (n >= cap) return false;
    data->name[n] = 0;
    data->shortName[0] = 0;
    return true;
}

// The next entry of an enumeration: 0, kErrorNoMoreFiles at the end, or an error.
uint32_t nextEntry(FindHandle* h, FindData* data) {
    for (;;) {
        if (h->pendingDots > 0) {
            const char* dot = h->pendingDots == 2 ? "." : "..";
            --h->pendingDots;
            if (!setName(dot, std::strlen(dot), data)) continue;
            if (!h->matchAll && !wildMatch(h->pattern.c_str(), data->name)) continue;
            EntryFacts f;
            if (statEntry(h->fd, dot, &f) == 0) {
                describe(h->fd, dot, f, h->dirDev, data);
            } else {
                describeFromType(DT_DIR, dot, data);
            }
            return kErrorSuccess;
        }
        if (h->position >= h->length) {
            if (h->atEnd) return kErrorNoMoreFiles;
            long n = ::syscall(SYS_getdents64, h->fd, h->buffer.get(), kBufferSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                return detail::errorFromErrno(errno);
            }
            if (n == 0) {
                h->atEnd = true;
                return kErrorNoMoreFiles;
            }
            h->length = static_cast<size_t>(n);
            h->position = 0;
        }
        auto* d = reinterpret_cast<LinuxDirent64*>(h->buffer.get() + h->position);
        h->position += d->d_reclen;
        const char* name = d->d_name;
        if (isDotName(name)) continue;  // delivered first, or not at all in a root
        if (!setName(name, std::strlen(name), data)) continue;
        if (!h->matchAll && !wildMatch(h->pattern.c_str(), data->name)) continue;
        EntryFacts f;
        int err = statEntry(h->fd, name, &f);
        if (err == ENOENT) continue;  // removed while we were reading
        if (err == 0) {
            describe(h->fd, name, f, h->dirDev, data);
        } else {
            describeFromType(d->d_type, name, data);
        }
        return kErrorSuccess;
    }
}

FindHandle* findOne(const std::wstring& path, FindData* data) {
    std::string native;
    bool isRoot = false;
    if (!detail::nativeOf(path.c_str(), &native, &isRoot)) return nullptr;
    if (isRoot) {  // FindFirstFileW cannot name a root folder itself
        setLastError(kErrorFileNotFound);
        return nullptr;
    }
    std::wstring full;
    detail::fullPathWide(path.c_str(), &full);
    size_t slash = native.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : native.substr(0, slash);
    std::string name = native.substr(slash + 1);
    int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
    if (dirfd < 0) {
        setLastError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound
                                                         : detail::errorFromErrno(errno));
        return nullptr;
    }
    EntryFacts f;
    struct stat parentStat;
    int err = ::fstat(dirfd, &parentStat) == 0 ? statEntry(dirfd, name.c_str(), &f) : errno;
    if (err != 0) {
        ::close(dirfd);
        setLastError(err == ENOTDIR ? kErrorPathNotFound : detail::errorFromErrno(err));
        return nullptr;
    }
    describe(dirfd, name.c_str(), f, parentStat.st_dev, data);
    ::close(dirfd);
    // The entry's name in drive form is the last component of the normalized path.
    size_t sep = full.find_last_of(L'\\', full.size() - (full.back() == L'\\' ? 2 : 1));
    std::wstring wideName = full.substr(sep + 1);
    if (!wideName.empty() && wideName.back() == L'\\') wideName.pop_back();
    constexpr size_t cap = sizeof(data->name) / sizeof(data->name[0]);
    if (wideName.size() >= cap) {
        setLastError(kErrorFilenameTooLong);
        return nullptr;
    }
    std::copy(wideName.begin(), wideName.end(), data->name);
    data->name[wideName.size()] = 0;
    data->shortName[0] = 0;
    auto* h = new FindHandle;
    h->single = true;
    setLastError(kErrorSuccess);
    return h;
}

}  // namespace

FindHandle* findFirstFile(const wchar_t* pattern, FindData* data) {
    if (pattern == nullptr || data == nullptr || pattern[0] == 0) {
        setLastError(pattern && pattern[0] == 0 ? kErrorPathNotFound : kErrorInvalidParameter);
        return nullptr;
    }
    std::wstring p(pattern);
    size_t sep = p.find_last_of(L"\\/");
    std::wstring dir;
    std::wstring last;
    if (sep != std::wstring::npos) {
        dir = p.substr(0, sep + 1);
        last = p.substr(sep + 1);
    } else if (p.size() >= 2 && p[1] == L':') {
        dir = p.substr(0, 2);
        last = p.substr(2);
    } else {
        dir = L".";
        last = p;
    }
    if (hasWildcards(dir, 0, dir.size())) {
        setLastError(kErrorInvalidName);
        return nullptr;
    }
    if (last.empty()) {  // "dir\" names no entry
        setLastError(kErrorFileNotFound);
        return nullptr;
    }
    if (!hasWildcards(last, 0, last.size())) return findOne(p, data);

    std::string native;
    bool isRoot = false;
    if (!detail::nativeOf(dir.c_str(), &native, &isRoot)) return nullptr;
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        struct stat st;
        if (err == ENOENT) {
            setLastError(kErrorPathNotFound);
        } else if (err == ENOTDIR) {
            bool isFile = ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
            setLastError(isFile ? kErrorDirectory : kErrorPathNotFound);
        } else {
            setLastError(detail::errorFromErrno(err));
        }
        return nullptr;
    }
    std::unique_ptr<FindHandle> h(new FindHandle);
    h->fd = fd;
    struct stat st;
    if (::fstat(fd, &st) == 0) h->dirDev = st.st_dev;
    h->pendingDots = isRoot ? 0 : 2;
    if (last != L"*" && last != L"*.*") {
        h->matchAll = false;
        for (wchar_t c : last) h->pattern.push_back(foldCase(c));
    }
    h->buffer.reset(new char[kBufferSize]);
    uint32_t rc = nextEntry(h.get(), data);
    if (rc != kErrorSuccess) {
        setLastError(rc == kErrorNoMoreFiles ? kErrorFileNotFound : rc);
        return nullptr;
    }
    setLastError(kErrorSuccess);
    return h.release();
}

bool findNextFile(FindHandle* handle, FindData* data) {
    if (handle == nullptr || data == nullptr) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    if (handle->single) {
        setLastError(kErrorNoMoreFiles);
        return false;
    }
    uint32_t rc = nextEntry(handle, data);
    setLastError(rc);
    return rc == kErrorSuccess;
}

void findClose(FindHandle* handle) {
    delete handle;
}

}  // namespace os
