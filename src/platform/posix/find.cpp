// Directory enumeration with FindFirstFileW semantics.
//
// The cache build walks whole disks through here, so one enumeration opens its directory once,
// reads it with getdents64 into a large buffer and looks at each entry relative to the open
// directory (statx, not following links); full paths are never resolved again per entry.
//
// A walk opens each sub-directory while the enumeration of its parent is still open. Such an
// open ("<open directory>\<name>\*") goes through openat on the parent's descriptor instead of a
// translation to a full native path and a lookup of every component by the kernel, and the new
// directory's device and permissions come from the facts the parent's enumeration already
// looked up for that name, so "." and ".." cost no system call either.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "posix_detail.h"
#include "system_calls.h"

namespace os {

namespace {

// The enumerations opened by one thread that sub-directories may be opened below, newest first.
// A handle may be used and closed on any thread, so the list has a mutex: a handle leaves the
// list under it before its descriptor is closed, and the facts of its last directory entry are
// written under it.
struct OpenList {
    std::mutex mutex;
    FindHandle* newest = nullptr;
};

}  // namespace

struct FindHandle {
    int fd = -1;
    bool single = false;  // a plain path: its one entry was delivered by findFirstFile
    dev_t dirDev = 0;     // the open directory's device: entries on another one are mount points
    int pendingDots = 0;  // "." and ".." are delivered first, except in a drive's root
    // Whether "." and ".." have write permission bits (they are read-only entries otherwise);
    // -1 for ".." until it is looked at.
    int selfWritable = 1;
    int parentWritable = -1;
    bool matchAll = true;
    std::wstring pattern;  // lower-cased, when not matchAll
    std::unique_ptr<char[]> buffer;
    size_t length = 0;
    size_t position = 0;
    bool atEnd = false;

    // ---- for opens below this directory (only when `list` is set) ----
    std::shared_ptr<OpenList> list;
    FindHandle* newer = nullptr;
    FindHandle* older = nullptr;
    std::wstring dirText;  // the pattern's directory part as given, ending in a separator
    size_t nativeLength = 0;
    bool nativeEndsInSlash = false;  // the native path is "/" (a drive rooted there)
    std::shared_ptr<const detail::DriveTableSnapshot> drives;  // the table it was found through
    // The latest entry that was an ordinary directory on this directory's device (under
    // list->mutex).
    bool haveLastDirectory = false;
    std::string lastDirectoryName;
    mode_t lastDirectoryMode = 0;

    ~FindHandle();
};

namespace {

constexpr size_t kBufferSize = 64 * 1024;

// Read buffers of enumerations closed on this thread, for the next ones. A walk holds one per
// level of depth; taking them back last-in first-out gives each level the same, still cached
// buffer again.
class BufferPool {
  public:
    std::unique_ptr<char[]> take() {
        if (count_ == 0) return std::unique_ptr<char[]>(new char[kBufferSize]);
        return std::move(spare_[--count_]);
    }
    void give(std::unique_ptr<char[]> buffer) {
        if (count_ < kKept) spare_[count_++] = std::move(buffer);
    }

  private:
    static constexpr size_t kKept = 16;
    std::unique_ptr<char[]> spare_[kKept];
    size_t count_ = 0;
};
thread_local BufferPool t_buffers;
thread_local std::shared_ptr<OpenList> t_openList;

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
        // A kernel without statx, or a sandbox that forbids it (seccomp filters answer EPERM):
        // fstatat for good, which still tells mount points by their device.
        if (errno != ENOSYS && errno != EPERM) return errno;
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

// Whether an entry that statEntry found is a mount point: the kernel says so, or its device
// differs from that of the folder holding it (a file system of its own, as find -xdev sees it,
// even where the kernel does not count it as a mount, such as a btrfs sub-volume).
bool isMountPoint(const EntryFacts& f, dev_t parentDev) {
    return f.mountRoot == 1 || f.dev != parentDev;
}

// The mount an open file lies on: its mount ID where the kernel reports one, and its device.
struct MountIdentity {
    bool haveId = false;
    uint64_t id = 0;
    dev_t dev = 0;
};

bool mountOf(int fd, MountIdentity* out) {
#if defined(STATX_TYPE) && defined(STATX_MNT_ID)
    if (!g_noStatx.load(std::memory_order_relaxed)) {
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &sx) == 0) {
            out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
            out->haveId = (sx.stx_mask & STATX_MNT_ID) != 0;
            out->id = sx.stx_mnt_id;
            return true;
        }
    }
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    out->dev = st.st_dev;
    return true;
}

bool sameMount(const MountIdentity& a, const MountIdentity& b) {
    if (a.haveId && b.haveId) return a.id == b.id;
    return a.dev == b.dev;
}

// Whether the folder open as `dirfd` (the native folder `dirPath`) lies on the mount of its
// drive's root: a folder below a mount point of the drive belongs to another file system, which
// a walk of the drive never enters (a file system that is a drive of its own is reached through
// that drive). The root itself needs no second open to be compared with.
bool onDriveRootMount(int dirfd, const std::string& dirPath, wchar_t letter) {
    auto table = detail::currentDrives();
    const detail::Drive* drive = table->find(letter);
    if (drive == nullptr || dirPath == drive->root) return true;
    int rootfd = sys::open(drive->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
    if (rootfd < 0) return true;
    MountIdentity root;
    MountIdentity folder;
    const bool known = mountOf(rootfd, &root) && mountOf(dirfd, &folder);
    sys::close(rootfd);
    return !known || sameMount(root, folder);
}

// Attributes and size of an entry from what statEntry found. `parentDev` is the device of the
// folder that holds it.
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
            if (!isDotName(name) && isMountPoint(f, parentDev)) attributes |= kAttrReparsePoint;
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

// An entry that the listing gave as a symbolic link: what it is needs only its target's type,
// found by one look that follows the link, where a look at the link itself would come first
// otherwise. False when that look fails (a dangling link, a loop, a target out of reach, the
// entry gone): the entry is then looked at as any other. An entry replaced between the listing
// and the look is the link the listing named, leading to what its place holds now, which a
// look at the link followed by one through it finds as well when the change falls between them.
bool describeListedLink(int dirfd, const char* name, FindData* data) {
    struct stat target;
    if (::fstatat(dirfd, name, &target, 0) != 0) return false;
    uint32_t attributes = kAttrReparsePoint;
    if (S_ISDIR(target.st_mode)) attributes |= kAttrDirectory;  // a directory link
    if (name[0] == '.' && !isDotName(name)) attributes |= kAttrHidden;
    data->attributes = attributes;
    data->size = 0;
    return true;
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

// Whether "..", the folder holding the open directory, has write permission bits; a ".." that
// cannot be looked at counts as writable, as an entry described from its type alone.
int parentWritable(FindHandle* h) {
    if (h->parentWritable < 0) {
        EntryFacts f;
        h->parentWritable = statEntry(h->fd, "..", &f) != 0 || (f.mode & 0222) != 0 ? 1 : 0;
    }
    return h->parentWritable;
}

// Remembers a directory entry just delivered, for an open of it below this enumeration.
void rememberDirectory(FindHandle* h, const char* name, size_t length, const EntryFacts& f) {
    std::lock_guard<std::mutex> lock(h->list->mutex);
    // Mount points (and automount points, which statEntry does not trigger) are left to a
    // look at the opened directory itself.
    h->haveLastDirectory = !isMountPoint(f, h->dirDev) && f.dev == h->dirDev;
    if (h->haveLastDirectory) {
        h->lastDirectoryName.assign(name, length);
        h->lastDirectoryMode = f.mode;
    }
}

// The steps of nextEntry that reading the rest of an enumeration shares: kept inside nextEntry,
// which every entry of a walk goes through.
#if defined(__GNUC__) || defined(__clang__)
#define FIND_STEP __attribute__((always_inline)) inline
#else
#define FIND_STEP inline
#endif

// Takes the next of "." and ".." still to come: true when it is delivered in *data, false when
// the pattern passes it over.
FIND_STEP bool takeDot(FindHandle* h, FindData* data) {
    const bool self = h->pendingDots == 2;
    const char* dot = self ? "." : "..";
    --h->pendingDots;
    if (!setName(dot, self ? 1 : 2, data)) return false;
    if (!h->matchAll && !wildMatch(h->pattern.c_str(), data->name)) return false;
    const int writable = self ? h->selfWritable : parentWritable(h);
    data->attributes = kAttrDirectory | (writable != 0 ? 0 : kAttrReadOnly);
    data->size = 0;
    return true;
}

// Fills the read buffer of an enumeration with the next records: 0, kErrorNoMoreFiles at the
// end (the buffer is given back: an enumeration kept open after its end, for opens below it,
// holds none), or an error.
FIND_STEP uint32_t readRecords(FindHandle* h) {
    for (;;) {
        long n = sys::getdents64(h->fd, h->buffer.get(), kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return detail::errorFromErrno(errno);
        }
        if (n == 0) {
            h->atEnd = true;
            t_buffers.give(std::move(h->buffer));
            return kErrorNoMoreFiles;
        }
        h->length = static_cast<size_t>(n);
        h->position = 0;
        return kErrorSuccess;
    }
}

// Describes a listed record in *data: false when the pattern passes it over or it was removed
// since it was listed. *stated tells whether *facts hold the record's own stat (a link whose
// target could be looked at has none: it is never remembered as a directory to open below the
// enumeration, so its own facts are not needed).
FIND_STEP bool describeRecord(FindHandle* h, const char* name, size_t length, unsigned char type,
                              FindData* data, EntryFacts* facts, bool* stated) {
    *stated = false;
    if (!setName(name, length, data)) return false;
    if (!h->matchAll && !wildMatch(h->pattern.c_str(), data->name)) return false;
    if (type == DT_LNK && describeListedLink(h->fd, name, data)) return true;
    const int err = statEntry(h->fd, name, facts);
    if (err == ENOENT) return false;
    if (err == 0) {
        describe(h->fd, name, *facts, h->dirDev, data);
        *stated = true;
    } else {
        describeFromType(type, name, data);
    }
    return true;
}

// The next entry of an enumeration: 0, kErrorNoMoreFiles at the end, or an error.
uint32_t nextEntry(FindHandle* h, FindData* data) {
    for (;;) {
        if (h->pendingDots > 0) {
            if (takeDot(h, data)) return kErrorSuccess;
            continue;
        }
        if (h->position >= h->length) {
            if (h->atEnd) return kErrorNoMoreFiles;
            const uint32_t rc = readRecords(h);
            if (rc != kErrorSuccess) return rc;
        }
        auto* d = reinterpret_cast<LinuxDirent64*>(h->buffer.get() + h->position);
        h->position += d->d_reclen;
        const char* name = d->d_name;
        if (isDotName(name)) continue;  // delivered first, or not at all in a root
        const size_t length = std::strlen(name);
        EntryFacts f;
        bool stated = false;
        if (!describeRecord(h, name, length, d->d_type, data, &f, &stated)) continue;
        if (stated && h->list && S_ISDIR(f.mode)) rememberDirectory(h, name, length, f);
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
    int dirfd = sys::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
    if (dirfd < 0) {
        setLastError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound
                                                         : detail::errorFromErrno(errno));
        return nullptr;
    }
    EntryFacts f;
    struct stat parentStat;
    int err = ::fstat(dirfd, &parentStat) == 0 ? statEntry(dirfd, name.c_str(), &f) : errno;
    if (err != 0) {
        sys::close(dirfd);
        setLastError(err == ENOTDIR ? kErrorPathNotFound : detail::errorFromErrno(err));
        return nullptr;
    }
    describe(dirfd, name.c_str(), f, parentStat.st_dev, data);
    // An entry beyond a mount point of its drive (C:\proc\1 on a drive rooted at /) is reported
    // as the mount point on its way would be.
    if ((data->attributes & kAttrDirectory) != 0 && !onDriveRootMount(dirfd, parent, full[0])) {
        data->attributes |= kAttrReparsePoint;
    }
    sys::close(dirfd);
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

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Whether a directory text is absolute ("X:\..."): its translation depends on nothing but the
// text and the drive table (not on the current directory).
bool isAbsoluteDriveForm(const std::wstring& dir) {
    return dir.size() >= 3 &&
           ((dir[0] >= L'A' && dir[0] <= L'Z') || (dir[0] >= L'a' && dir[0] <= L'z')) &&
           dir[1] == L':' && isSeparator(dir[2]);
}

// What opening a directory found out besides its descriptor.
struct OpenedDirectory {
    int fd = -1;
    int error = 0;  // errno when fd < 0
    std::shared_ptr<const detail::DriveTableSnapshot> drives;
    size_t nativeLength = 0;
    bool nativeEndsInSlash = false;
    bool knowSelf = false;  // dirDev and selfWritable below are known
    dev_t dirDev = 0;
    int selfWritable = 1;
    int parentWritable = -1;
};

// Opens `dir` ("X:\...\name\") relative to the open enumeration of "X:\...\" on this thread,
// when there is one. Paths are translated lexically ("." and ".." on the text, links never
// resolved), so the native path of such a directory is its parent's native path, a slash and
// the name's native bytes, and the open names the same directory as an open by full path would.
// False (nothing done) when the shortcut does not apply: no such enumeration, a name that is not
// one plain component, a drive table reloaded since, or a full path too long for the kernel
// (which the full-path open must report).
bool openBelowOpenParent(const std::wstring& dir, OpenedDirectory* out) {
    if (t_openList == nullptr || dir.size() < 2 || !isSeparator(dir.back())) return false;
    const size_t cut = dir.find_last_of(L"\\/", dir.size() - 2);
    if (cut == std::wstring::npos) return false;
    const size_t nameStart = cut + 1;
    const size_t nameLength = dir.size() - 1 - nameStart;
    if (nameLength == 0 || (dir[nameStart] == L'.' &&
                            (nameLength == 1 || (nameLength == 2 && dir[nameStart + 1] == L'.')))) {
        return false;
    }
    std::shared_ptr<const detail::DriveTableSnapshot> drives;
    std::string name;
    OpenList& list = *t_openList;
    std::lock_guard<std::mutex> lock(list.mutex);
    for (FindHandle* h = list.newest; h != nullptr; h = h->older) {
        if (h->dirText.size() != nameStart || dir.compare(0, nameStart, h->dirText) != 0) {
            continue;
        }
        if (!drives) drives = detail::currentDrives();
        if (drives != h->drives) return false;
        if (name.empty()) detail::encodeName(dir.data() + nameStart, nameLength, &name);
        const size_t nativeLength = h->nativeLength + (h->nativeEndsInSlash ? 0 : 1) + name.size();
        if (nativeLength >= PATH_MAX) return false;
        out->fd = sys::openat(h->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        out->error = errno;
        out->drives = std::move(drives);
        out->nativeLength = nativeLength;
        // An ordinary directory that the parent's enumeration just looked at: its device is
        // the parent's, and ".." is the parent itself.
        if (out->fd >= 0 && h->haveLastDirectory && h->lastDirectoryName == name &&
            S_ISDIR(h->lastDirectoryMode)) {
            out->knowSelf = true;
            out->dirDev = h->dirDev;
            out->selfWritable = (h->lastDirectoryMode & 0222) != 0 ? 1 : 0;
            out->parentWritable = h->selfWritable;
        }
        return true;
    }
    return false;
}

// An enumeration of a directory just opened (`dir` as given, "X:\\...\\", `last` the pattern's
// last component), up to its first entry. `remember` adds it to this thread's open list, for
// opens of sub-directories below it while it is open.
FindHandle* startEnumeration(OpenedDirectory& opened, std::wstring dir, const std::wstring& last,
                             bool isRoot, bool remember, FindData* data) {
    std::unique_ptr<FindHandle> h(new FindHandle);
    h->fd = opened.fd;
    if (opened.knowSelf) {
        h->dirDev = opened.dirDev;
        h->selfWritable = opened.selfWritable;
        h->parentWritable = opened.parentWritable;
    } else {
        struct stat st;
        if (::fstat(opened.fd, &st) == 0) {
            h->dirDev = st.st_dev;
            h->selfWritable = (st.st_mode & 0222) != 0 ? 1 : 0;
        }
        h->parentWritable = opened.parentWritable;
    }
    h->pendingDots = isRoot ? 0 : 2;
    if (last != L"*" && last != L"*.*") {
        h->matchAll = false;
        for (wchar_t c : last) h->pattern.push_back(foldCase(c));
    }
    if (opened.drives) {
        h->dirText = std::move(dir);
        h->nativeLength = opened.nativeLength;
        h->nativeEndsInSlash = opened.nativeEndsInSlash;
        h->drives = std::move(opened.drives);
        if (remember) {
            if (!t_openList) t_openList = std::make_shared<OpenList>();
            h->list = t_openList;
            std::lock_guard<std::mutex> lock(h->list->mutex);
            h->older = h->list->newest;
            if (h->older != nullptr) h->older->newer = h.get();
            h->list->newest = h.get();
        }
    }
    h->buffer = t_buffers.take();
    uint32_t rc = nextEntry(h.get(), data);
    if (rc != kErrorSuccess) {
        setLastError(rc == kErrorNoMoreFiles ? kErrorFileNotFound : rc);
        return nullptr;
    }
    setLastError(kErrorSuccess);
    return h.release();
}

}  // namespace

FindHandle::~FindHandle() {
    if (list) {
        std::lock_guard<std::mutex> lock(list->mutex);
        if (newer != nullptr) {
            newer->older = older;
        } else {
            list->newest = older;
        }
        if (older != nullptr) older->newer = newer;
    }
    if (fd >= 0) sys::close(fd);
    if (buffer) t_buffers.give(std::move(buffer));
}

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

    OpenedDirectory opened;
    std::string native;
    bool isRoot = false;
    const bool listable = isAbsoluteDriveForm(dir);
    if (!listable || !openBelowOpenParent(dir, &opened)) {
        if (listable) opened.drives = detail::currentDrives();
        if (!detail::nativeOf(dir.c_str(), &native, &isRoot)) return nullptr;
        opened.fd = sys::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        opened.error = errno;
        opened.nativeLength = native.size();
        opened.nativeEndsInSlash = !native.empty() && native.back() == '/';
        // A table reloaded meanwhile: the directory is not known to lie where that table says.
        if (listable && detail::currentDrives() != opened.drives) opened.drives.reset();
    }
    if (opened.fd < 0) {
        int err = opened.error;
        if (native.empty()) detail::nativeOf(dir.c_str(), &native, &isRoot);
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
    return startEnumeration(opened, std::move(dir), last, isRoot, /*remember=*/true, data);
}

FindHandle* findFirstFileBelow(FindHandle* parent, const wchar_t* pattern, FindData* data) {
    if (parent == nullptr || parent->single || parent->fd < 0 || !parent->drives ||
        pattern == nullptr || data == nullptr) {
        return findFirstFile(pattern, data);
    }
    // pattern = the parent's directory text, one plain name, a separator and a last component
    // with wildcards: anything else is left to findFirstFile, which also reports its errors.
    const std::wstring& above = parent->dirText;
    const size_t length = std::wcslen(pattern);
    if (length <= above.size() || std::wmemcmp(pattern, above.data(), above.size()) != 0) {
        return findFirstFile(pattern, data);
    }
    const wchar_t* nameStart = pattern + above.size();
    const wchar_t* nameEnd = nameStart;
    while (*nameEnd != 0 && !isSeparator(*nameEnd)) ++nameEnd;
    const size_t nameLength = static_cast<size_t>(nameEnd - nameStart);
    const std::wstring last(*nameEnd == 0 ? nameEnd : nameEnd + 1);
    if (*nameEnd == 0 || nameLength == 0 ||
        (nameStart[0] == L'.' && (nameLength == 1 || (nameLength == 2 && nameStart[1] == L'.'))) ||
        last.empty() || last.find_first_of(L"\\/") != std::wstring::npos ||
        !hasWildcards(last, 0, last.size())) {
        return findFirstFile(pattern, data);
    }
    const std::wstring name(nameStart, nameLength);
    if (hasWildcards(name, 0, name.size())) return findFirstFile(pattern, data);
    std::string native;
    detail::encodeName(name.data(), name.size(), &native);
    OpenedDirectory opened;
    opened.nativeLength =
        parent->nativeLength + (parent->nativeEndsInSlash ? 0 : 1) + native.size();
    if (opened.nativeLength >= PATH_MAX || detail::currentDrives() != parent->drives) {
        return findFirstFile(pattern, data);
    }
    opened.fd =
        sys::openat(parent->fd, native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (opened.fd < 0) return findFirstFile(pattern, data);
    // A table reloaded meanwhile: the directory is not known to lie where that table says.
    if (detail::currentDrives() != parent->drives) {
        sys::close(opened.fd);
        return findFirstFile(pattern, data);
    }
    opened.drives = parent->drives;
    // ".." of the new directory is the one the parent enumeration has open.
    opened.parentWritable = parent->selfWritable;
    return startEnumeration(opened, std::wstring(pattern, nameEnd + 1), last, /*isRoot=*/false,
                            /*remember=*/false, data);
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

// The rest of an enumeration: "." and ".." when they are still to come, already described (they
// are the enumeration's own facts), then each record's name and type as the listing gave them.
struct FindRest {
    std::vector<FindData> leading;
    struct Item {
        uint32_t nameAt;  // in `names`, where each name ends in a NUL
        uint16_t nameLength;
        unsigned char type;
    };
    std::vector<Item> items;
    std::vector<char> names;
};

FindRest* findReadRest(FindHandle* h, size_t limit, bool (*proceed)(void*), void* context) {
    if (h == nullptr) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    std::unique_ptr<FindRest> rest(new (std::nothrow) FindRest);
    if (rest == nullptr) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    if (h->single) {
        setLastError(kErrorSuccess);
        return rest.release();
    }
    while (h->pendingDots > 0) {
        FindData dot;
        if (takeDot(h, &dot)) rest->leading.push_back(dot);
    }
    for (;;) {
        if (h->position >= h->length) {
            if (h->atEnd) break;
            if (proceed != nullptr && !proceed(context)) {
                setLastError(kErrorCancelled);
                return nullptr;
            }
            const uint32_t rc = readRecords(h);
            if (rc == kErrorNoMoreFiles) break;
            if (rc != kErrorSuccess) {
                setLastError(rc);
                return nullptr;
            }
        }
        auto* d = reinterpret_cast<LinuxDirent64*>(h->buffer.get() + h->position);
        h->position += d->d_reclen;
        const char* name = d->d_name;
        if (isDotName(name)) continue;
        if (rest->leading.size() + rest->items.size() >= limit) {
            setLastError(kErrorInsufficientBuffer);
            return nullptr;
        }
        const size_t length = std::strlen(name);
        rest->items.push_back(
            {static_cast<uint32_t>(rest->names.size()), static_cast<uint16_t>(length), d->d_type});
        rest->names.insert(rest->names.end(), name, name + length + 1);
    }
    setLastError(kErrorSuccess);
    return rest.release();
}

size_t findRestCount(const FindRest* rest) {
    return rest != nullptr ? rest->leading.size() + rest->items.size() : 0;
}

// What nextEntry does with a record, but for remembering the entry as the latest directory: the
// entries of a rest are described in any order, on any thread, and an open below the
// enumeration then looks at the directory it opens itself.
bool findDescribeRest(FindHandle* h, const FindRest* rest, size_t index, FindData* data) {
    if (index < rest->leading.size()) {
        *data = rest->leading[index];
        return true;
    }
    const FindRest::Item& item = rest->items[index - rest->leading.size()];
    EntryFacts f;
    bool stated = false;
    return describeRecord(h, rest->names.data() + item.nameAt, item.nameLength, item.type, data, &f,
                          &stated);
}

void findRestFree(FindRest* rest) {
    delete rest;
}

}  // namespace os
