// The drive table: which native folders the system sees as drives C: to Z:.
//
// By default it comes from the mount table (/proc/self/mountinfo); FSCANNER_DRIVES replaces it
// with an explicit table (tests build hermetic machines in temporary folders with it). The
// table is read once, on first use, and again on reloadDriveTable().
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "posix_detail.h"
#include "system_calls.h"

namespace os {
namespace detail {

// Read straight into the string: the mount table and the flags of sysfs come whole in one or
// two reads, where a stdio stream would add a status call and a read at the end of the file.
// The open goes through the system-call table, so that a count of a process's opens sees
// every reading of the mount table. The room for a read starts at a page and doubles, so that a
// flag of two bytes or a table of a few lines clears little, and a table of thousands of mounts
// still takes few reads.
bool readWholeFile(const char* path, std::string* text) {
    const int fd = sys::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A read that fails part way keeps what came before it, as a stream would.
    size_t used = text->size();
    size_t room = 4096;
    for (;;) {
        if (text->size() - used < 1024) {
            text->resize(used + room);
            if (room < (1u << 20)) room *= 2;
        }
        const ssize_t n = ::read(fd, text->data() + used, text->size() - used);
        if (n > 0) {
            used += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    text->resize(used);
    sys::close(fd);
    return true;
}

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The blank-separated fields of one line, as views into it; `fields` is reused from line to
// line, so that a table of many lines allocates it once.
void splitBlanks(std::string_view line, std::vector<std::string_view>* fields) {
    fields->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields->push_back(line.substr(start, i - start));
    }
}

bool parseNumber(std::string_view text, unsigned long* value) {
    if (text.empty()) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        if (v > 0xFFFFFFFFul) return false;
    }
    *value = v;
    return true;
}

std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::wstring wideAscii(const std::string& s) {
    return nameFromNative(s);
}

}  // namespace

std::vector<MountEntry> parseMountInfo(const std::string& text) {
    std::vector<MountEntry> mounts;
    mounts.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::vector<std::string_view> f;
    f.reserve(16);
    const std::string_view all(text);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t eol = all.find('\n', pos);
        if (eol == std::string_view::npos) eol = all.size();
        splitBlanks(all.substr(pos, eol - pos), &f);
        pos = eol + 1;
        // id parent major:minor root mountpoint options [optional...] - fstype source superopts
        auto dash = std::find(f.begin() + std::min<size_t>(f.size(), 6), f.end(), "-");
        if (f.size() < 7 || dash == f.end() || dash + 1 == f.end()) continue;
        unsigned long id, parent, major, minor;
        size_t colon = f[2].find(':');
        if (!parseNumber(f[0], &id) || !parseNumber(f[1], &parent) ||
            colon == std::string_view::npos || !parseNumber(f[2].substr(0, colon), &major) ||
            !parseNumber(f[2].substr(colon + 1), &minor)) {
            continue;
        }
        std::string point = unescapeMountField(f[4]);
        if (point.empty() || point[0] != '/') continue;
        MountEntry& m = mounts.emplace_back();
        m.id = static_cast<int>(id);
        m.parentId = static_cast<int>(parent);
        m.major = static_cast<unsigned>(major);
        m.minor = static_cast<unsigned>(minor);
        m.root = unescapeMountField(f[3]);
        m.mountPoint = std::move(point);
        m.fsType = *(dash + 1);
        if (dash + 2 != f.end()) m.source = unescapeMountField(*(dash + 2));
    }
    return mounts;
}

bool isPseudoFileSystem(const std::string& fsType) {
    static const char* const kPseudo[] = {
        "proc",        "sysfs",      "cgroup",    "cgroup2",    "devpts",      "devtmpfs",
        "mqueue",      "debugfs",    "tracefs",   "securityfs", "pstore",      "bpf",
        "configfs",    "fusectl",    "hugetlbfs", "autofs",     "binfmt_misc", "efivarfs",
        "rpc_pipefs",  "nsfs",       "selinuxfs", "overlay",    "nfsd",        "fuse.gvfsd-fuse",
        "fuse.portal", "fuse.lxcfs", "cpuset",
    };
    for (const char* p : kPseudo) {
        if (fsType == p) return true;
    }
    return false;
}

uint32_t typeBitOfFileSystem(const std::string& fsType) {
    static const char* const kRemote[] = {
        "nfs",   "nfs4", "cifs",        "smb3",      "smbfs",          "sshfs", "fuse.sshfs",
        "9p",    "afs",  "ceph",        "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2",
        "ncpfs", "coda", "fuse.rclone", "fuse.s3fs", "lustre",         "gfs2",  "ocfs2",
    };
    if (fsType == "tmpfs" || fsType == "ramfs") return 16;
    if (fsType == "iso9660" || fsType == "udf") return 8;
    for (const char* r : kRemote) {
        if (fsType == r) return 4;
    }
    return 2;
}

MountProbe systemMountProbe() {
    MountProbe probe;
    probe.isDirectory = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    probe.isRemovable = [](unsigned major, unsigned minor) {
        if (major == 0) return false;  // anonymous devices: no block device behind them
        char base[64];
        std::snprintf(base, sizeof base, "/sys/dev/block/%u:%u", major, minor);
        std::string flag;
        std::string dir = base;
        // A partition carries no flag of its own; its disk (the parent folder) does.
        struct stat st;
        std::string partition = dir + "/partition";
        if (::stat(partition.c_str(), &st) == 0) dir += "/..";
        if (!readWholeFile((dir + "/removable").c_str(), &flag)) return false;
        return !flag.empty() && flag[0] == '1';
    };
    return probe;
}

std::vector<DriveTableEntry> drivesFromMounts(const std::vector<MountEntry>& mounts,
                                              const MountProbe& probe) {
    DriveTableEntry c;
    c.letter = L'C';
    c.nativeRoot = "/";
    c.typeBit = 2;
    std::vector<DriveTableEntry> drives{c};

    // The visible mount of each mount point is the last one mounted there.
    std::vector<std::string> points;
    points.reserve(mounts.size());
    std::unordered_map<std::string, size_t> lastAt;
    std::unordered_map<int, size_t> byId;
    lastAt.reserve(mounts.size());
    byId.reserve(mounts.size());
    for (size_t i = 0; i < mounts.size(); ++i) {
        points.push_back(normalizeNative(mounts[i].mountPoint));
        lastAt[points.back()] = i;
        byId.emplace(mounts[i].id, i);
    }
    auto belowPseudo = [&](const MountEntry& m) {
        // Walk the parents: anything mounted inside /proc, /sys, /dev ... is plumbing.
        int parent = m.parentId;
        for (int hops = 0; hops < 64; ++hops) {
            auto it = byId.find(parent);
            if (it == byId.end()) return false;
            const MountEntry& p = mounts[it->second];
            if (points[it->second] == "/") return false;
            if (isPseudoFileSystem(p.fsType)) return true;
            if (p.parentId == p.id) return false;
            parent = p.parentId;
        }
        return false;
    };
    auto typeOf = [&](const MountEntry& m) {
        uint32_t bit = typeBitOfFileSystem(m.fsType);
        if (bit == 2 && probe.isRemovable && probe.isRemovable(m.major, m.minor)) bit = 1;
        return bit;
    };

    wchar_t next = L'D';
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (lastAt[points[i]] != i) continue;  // mounted over later
        const MountEntry* m = &mounts[i];
        const std::string& point = points[i];
        if (point == "/") {
            drives[0].fileSystemName = wideAscii(m->fsType);
            drives[0].typeBit = typeOf(*m);
            continue;
        }
        if (next > L'Z') continue;
        if (isPseudoFileSystem(m->fsType) || belowPseudo(*m)) continue;
        if (probe.isDirectory && !probe.isDirectory(point)) continue;
        DriveTableEntry d;
        d.letter = next++;
        d.nativeRoot = point;
        d.typeBit = typeOf(*m);
        d.fileSystemName = wideAscii(m->fsType);
        drives.push_back(std::move(d));
    }
    return drives;
}

std::string fileSystemOfPath(const std::string& nativePath, const std::vector<MountEntry>& mounts) {
    std::string path = normalizeNative(nativePath);
    std::string best;
    size_t bestLen = 0;
    bool found = false;
    for (const MountEntry& m : mounts) {  // later mounts over the same point win (>=)
        std::string point = normalizeNative(m.mountPoint);
        if (nativeHasPrefix(path, point) && (!found || point.size() >= bestLen)) {
            best = m.fsType;
            bestLen = point.size();
            found = true;
        }
    }
    return best;
}

std::vector<DriveTableEntry> parseDriveSpec(const std::string& text,
                                            const std::vector<MountEntry>& mounts,
                                            std::vector<std::string>* problems) {
    std::vector<DriveTableEntry> drives;
    auto problem = [&](const std::string& entry, const char* why) {
        if (problems) problems->push_back("'" + entry + "': " + why);
    };
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(pos, end - pos);
        pos = end + 1;
        if (entry.find_first_not_of(" \t") == std::string::npos) continue;  // empty entry

        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            problem(entry, "no '='");
            continue;
        }
        std::string lhs = entry.substr(0, eq);
        char letter = lhs.size() == 2 && lhs[1] == ':' ? lhs[0] : 0;
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') {
            problem(entry, "not a drive letter and colon before '='");
            continue;
        }
        std::string rest = entry.substr(eq + 1);
        std::string root = rest;
        std::string type;
        std::string fsName;
        bool haveFsName = false;
        size_t bar = rest.find('|');
        if (bar != std::string::npos) {
            root = rest.substr(0, bar);
            type = rest.substr(bar + 1);
            size_t bar2 = type.find('|');
            if (bar2 != std::string::npos) {
                fsName = type.substr(bar2 + 1);
                type = type.substr(0, bar2);
                haveFsName = true;
            }
        }
        if (root.empty() || root[0] != '/') {
            problem(entry, "the root must be an absolute native path");
            continue;
        }
        uint32_t bit;
        std::string t = lowerAscii(type);
        if (t.empty() || t == "fixed") {
            bit = 2;
        } else if (t == "remote") {
            bit = 4;
        } else if (t == "removable") {
            bit = 1;
        } else if (t == "cdrom") {
            bit = 8;
        } else if (t == "ramdisk") {
            bit = 16;
        } else {
            problem(entry, "unknown drive type");
            continue;
        }
        if (std::any_of(drives.begin(), drives.end(),
                        [&](const DriveTableEntry& d) { return d.letter == letter; })) {
            problem(entry, "drive letter given twice");
            continue;
        }
        DriveTableEntry d;
        d.letter = static_cast<wchar_t>(letter);
        d.nativeRoot = normalizeNative(root);
        d.typeBit = bit;
        d.fileSystemName = wideAscii(haveFsName ? fsName : fileSystemOfPath(d.nativeRoot, mounts));
        drives.push_back(std::move(d));
    }
    std::sort(drives.begin(), drives.end(), [](const DriveTableEntry& a, const DriveTableEntry& b) {
        return a.letter < b.letter;
    });
    return drives;
}

const Drive* DriveTableSnapshot::find(wchar_t letter) const {
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    for (const Drive& d : drives) {
        if (d.entry.letter == letter) return &d;
    }
    return nullptr;
}

namespace {

std::shared_ptr<const DriveTableSnapshot> loadDrives() {
    std::string text;
    std::vector<MountEntry> mounts;
    if (readWholeFile("/proc/self/mountinfo", &text)) mounts = parseMountInfo(text);

    auto table = std::make_shared<DriveTableSnapshot>();
    std::vector<DriveTableEntry> entries;
    // When set, even to nothing, the variable is the whole table (tests build drive-less
    // machines with an empty one).
    const char* spec = std::getenv("FSCANNER_DRIVES");
    if (spec != nullptr) {
        entries = parseDriveSpec(spec, mounts, &table->problems);
    } else {
        entries = drivesFromMounts(mounts, systemMountProbe());
    }

    for (DriveTableEntry& e : entries) {
        Drive d;
        d.root = e.nativeRoot;
        char resolved[PATH_MAX];
        if (::realpath(d.root.c_str(), resolved) != nullptr && d.root != resolved) {
            d.resolvedRoot = resolved;
        }
        d.entry = std::move(e);
        table->drives.push_back(std::move(d));
    }
    return table;
}

std::mutex g_tableMutex;
std::shared_ptr<const DriveTableSnapshot> g_table;

// "C:\", "C:", "c:/" name the drive C; null means the drive of the current directory.
wchar_t letterOfRoot(const wchar_t* root) {
    if (root == nullptr) {
        std::wstring cwd;
        if (!fromNativePath(nativeCwd().c_str(), &cwd) || cwd.empty()) return 0;
        return cwd[0];
    }
    if (root[0] == 0 || root[1] != L':') return 0;
    if (root[2] != 0 && !((root[2] == L'\\' || root[2] == L'/') && root[3] == 0)) return 0;
    return root[0];
}

}  // namespace

std::shared_ptr<const DriveTableSnapshot> currentDrives() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (!g_table) g_table = loadDrives();
    return g_table;
}

}  // namespace detail

void reloadDriveTable() {
    auto fresh = detail::loadDrives();
    std::lock_guard<std::mutex> lock(detail::g_tableMutex);
    detail::g_table = std::move(fresh);
}

std::vector<DriveTableEntry> driveTable() {
    std::vector<DriveTableEntry> out;
    for (const detail::Drive& d : detail::currentDrives()->drives) out.push_back(d.entry);
    return out;
}

std::vector<std::string> driveTableProblems() {
    return detail::currentDrives()->problems;
}

namespace {

// The image: a tag, then counted fields. Numbers are 32 bits, least significant byte first;
// a text is its length and its bytes, a wide text its length and one number per character.
constexpr char kImageTag[] = "fsc drive table 1";

void putNumber(std::string* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}

void putText(std::string* out, const std::string& text) {
    putNumber(out, static_cast<uint32_t>(text.size()));
    out->append(text);
}

void putWide(std::string* out, const std::wstring& text) {
    putNumber(out, static_cast<uint32_t>(text.size()));
    for (wchar_t ch : text) putNumber(out, static_cast<uint32_t>(ch));
}

// Reads an image field by field; once a field does not fit in what is left, every later one
// fails too.
class ImageReader {
  public:
    ImageReader(const char* data, size_t size) : at_(data), left_(data == nullptr ? 0 : size) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return left_ == 0; }
    bool tag(const char* expected) {
        const size_t length = std::strlen(expected);
        if (!take(length)) return false;
        ok_ = std::memcmp(at_ - length, expected, length) == 0;
        return ok_;
    }
    uint32_t number() {
        if (!take(4)) return 0;
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(at_[i - 4]);
        return value;
    }
    // A count of items of at least `itemBytes` bytes each that the rest can hold.
    uint32_t count(size_t itemBytes) {
        const uint32_t n = number();
        if (ok_ && n > left_ / itemBytes) ok_ = false;
        return ok_ ? n : 0;
    }
    std::string text() {
        const uint32_t length = count(1);
        if (!take(length)) return std::string();
        return std::string(at_ - length, length);
    }
    std::wstring wide() {
        const uint32_t length = count(4);
        std::wstring out;
        out.reserve(length);
        for (uint32_t i = 0; i < length && ok_; ++i) out.push_back(static_cast<wchar_t>(number()));
        return out;
    }

  private:
    bool take(size_t bytes) {
        if (!ok_ || bytes > left_) {
            ok_ = false;
            return false;
        }
        at_ += bytes;
        left_ -= bytes;
        return true;
    }
    const char* at_;
    size_t left_;
    bool ok_ = true;
};

}  // namespace

std::string driveTableImage() {
    auto table = detail::currentDrives();
    std::string image = kImageTag;
    putNumber(&image, static_cast<uint32_t>(table->drives.size()));
    for (const detail::Drive& d : table->drives) {
        putNumber(&image, static_cast<uint32_t>(d.entry.letter));
        putText(&image, d.entry.nativeRoot);
        putNumber(&image, d.entry.typeBit);
        putWide(&image, d.entry.fileSystemName);
        putText(&image, d.root);
        putText(&image, d.resolvedRoot);
    }
    putNumber(&image, static_cast<uint32_t>(table->problems.size()));
    for (const std::string& problem : table->problems) putText(&image, problem);
    return image;
}

bool adoptDriveTableImage(const char* image, size_t size) {
    ImageReader in(image, size);
    if (!in.tag(kImageTag)) return false;
    auto table = std::make_shared<detail::DriveTableSnapshot>();
    // Each drive takes at least its six fields' numbers.
    const uint32_t drives = in.count(24);
    for (uint32_t i = 0; i < drives && in.ok(); ++i) {
        detail::Drive d;
        d.entry.letter = static_cast<wchar_t>(in.number());
        d.entry.nativeRoot = in.text();
        d.entry.typeBit = in.number();
        d.entry.fileSystemName = in.wide();
        d.root = in.text();
        d.resolvedRoot = in.text();
        table->drives.push_back(std::move(d));
    }
    const uint32_t problems = in.count(4);
    for (uint32_t i = 0; i < problems && in.ok(); ++i) table->problems.push_back(in.text());
    if (!in.ok() || !in.atEnd()) return false;
    std::lock_guard<std::mutex> lock(detail::g_tableMutex);
    detail::g_table = std::move(table);
    return true;
}

uint32_t getLogicalDriveStrings(uint32_t bufChars, wchar_t* buf) {
    auto table = detail::currentDrives();
    uint32_t count = static_cast<uint32_t>(table->drives.size());
    uint32_t needed = count * 4 + 1;
    if (buf == nullptr || bufChars < needed) return needed;
    wchar_t* p = buf;
    for (const detail::Drive& d : table->drives) {
        *p++ = d.entry.letter;
        *p++ = L':';
        *p++ = L'\\';
        *p++ = 0;
    }
    *p = 0;
    setLastError(kErrorSuccess);
    return count * 4;
}

uint32_t getDriveType(const wchar_t* root) {
    wchar_t letter = detail::letterOfRoot(root);
    const detail::Drive* d = letter ? detail::currentDrives()->find(letter) : nullptr;
    if (d == nullptr) return kDriveNoRootDir;
    switch (d->entry.typeBit) {
        case 1:
            return kDriveRemovable;
        case 2:
            return kDriveFixed;
        case 4:
            return kDriveRemote;
        case 8:
            return kDriveCdrom;
        case 16:
            return kDriveRamdisk;
        default:
            return kDriveUnknown;
    }
}

bool getVolumeFileSystemName(const wchar_t* root, wchar_t* fsName, uint32_t fsNameChars) {
    wchar_t letter = detail::letterOfRoot(root);
    auto table = detail::currentDrives();
    const detail::Drive* d = letter ? table->find(letter) : nullptr;
    if (d == nullptr) return detail::fail(kErrorPathNotFound);
    struct stat st;
    // A drive whose folder is gone is like an empty card reader: listed, but not readable.
    if (::stat(d->root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return detail::fail(kErrorNotReady);
    }
    const std::wstring& name = d->entry.fileSystemName;
    if (name.empty()) return detail::fail(kErrorNotReady);
    if (fsName == nullptr || fsNameChars < name.size() + 1) {
        return detail::fail(kErrorInsufficientBuffer);
    }
    std::copy(name.begin(), name.end(), fsName);
    fsName[name.size()] = 0;
    setLastError(kErrorSuccess);
    return true;
}

namespace {

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

// File systems that look names up without letter case, by their statfs magic numbers.
bool isCaseBlindMagic(unsigned long magic) {
    switch (magic) {
        case 0x4d44UL:      // FAT (msdos, vfat)
        case 0x2011BAB0UL:  // exFAT
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2/3
        case 0x482bUL:      // HFS+
            return true;
        default:
            return false;
    }
}

}  // namespace

// Decided from the native folder itself, not from the file-system name a drive table gives it:
// an FSCANNER_DRIVES drive named "vfat" that is a folder on ext4 still tells case apart.
bool isCaseSensitiveVolume(const wchar_t* root) {
    wchar_t letter = detail::letterOfRoot(root);
    auto table = detail::currentDrives();
    const detail::Drive* d = letter ? table->find(letter) : nullptr;
    if (d == nullptr) return detail::fail(kErrorPathNotFound);
    int fd = ::open(d->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return detail::failFromErrno(errno, d->root);
    struct statfs fs;
    bool sensitive =
        ::fstatfs(fd, &fs) == 0 && !isCaseBlindMagic(static_cast<unsigned long>(fs.f_type));
    // Folders marked case-folding (ext4, f2fs, tmpfs) pass the mark on to what is made in them.
    int flags = 0;
    if (sensitive && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (static_cast<unsigned>(flags) & FS_CASEFOLD_FL) != 0) {
        sensitive = false;
    }
    ::close(fd);
    setLastError(kErrorSuccess);
    return sensitive;
}

}  // namespace os
