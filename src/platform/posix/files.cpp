// Files and directories by drive-form path: create, remove, rename, open, and the security of
// the per-user cache directory.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "posix_detail.h"
#include "system_calls.h"

namespace os {

namespace {

// The uid and gid of a user by name. The current user is found even without a passwd entry
// (see currentUserNative).
bool lookUpUser(const wchar_t* userName, uid_t* uid, gid_t* gid) {
    std::string name = userName ? nameToNative(userName) : detail::currentUserNative();
    if (name == detail::currentUserNative()) {
        // Known already, without reading the user database again.
        *uid = ::geteuid();
        *gid = detail::currentUserGroup();
        return true;
    }
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (rc == 0 && found != nullptr) {
        *uid = found->pw_uid;
        *gid = found->pw_gid;
        return true;
    }
    return false;
}

}  // namespace

namespace detail {

int openWritableFile(const std::string& nativePath, int access, bool create, bool truncate) {
    const int common = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    auto refuse = [&](int err, uint32_t error) {
        fail(error);
        errno = err;
        return -1;
    };
    // Each round either ends, or found a name that vanished or was put aside meanwhile.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd;
        if (create) {
            // A new file is made exclusively, so nothing planted meanwhile is opened instead.
            do {
                fd = sys::open(nativePath.c_str(), common | O_CREAT | O_EXCL, 0666);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno != EEXIST) {
                int err = errno;
                return refuse(err, pathErrorFromErrno(err, nativePath));
            }
            if (fd >= 0) {
                int flags = ::fcntl(fd, F_GETFL);
                if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                return fd;
            }
        }
        do {
            fd = sys::open(nativePath.c_str(), common);
        } while (fd < 0 && errno == EINTR);
        // What replaces a file anyway may replace whatever stands at its name: removing a link,
        // a FIFO or a second name of another file removes only that name, and the new file is
        // then made in its place.
        const bool replace = create && truncate;
        if (fd < 0) {
            int err = errno;
            if (create && err == ENOENT) continue;
            // O_NOFOLLOW reports a link in the last component as ELOOP.
            if (err == ELOOP) {
                if (replace && ::unlink(nativePath.c_str()) == 0) continue;
                return refuse(err, kErrorAccessDenied);
            }
            return refuse(err, pathErrorFromErrno(err, nativePath));
        }
        struct stat st;
        if (sys::fstat(fd, &st) != 0) {
            int err = errno;
            sys::close(fd);
            return refuse(err, errorFromErrno(err));
        }
        // Only a plain file of its own is written: a device or FIFO is no file to keep data
        // in, and a second name means the same data belongs somewhere else too (a hard link
        // planted to another user's file).
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
            sys::close(fd);
            if (replace && !S_ISDIR(st.st_mode) && ::unlink(nativePath.c_str()) == 0) continue;
            return refuse(S_ISDIR(st.st_mode) ? EISDIR : EACCES, kErrorAccessDenied);
        }
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        if (truncate && st.st_size != 0) {
            int rc;
            do {
                rc = ::ftruncate(fd, 0);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                int err = errno;
                sys::close(fd);
                return refuse(err, pathErrorFromErrno(err, nativePath));
            }
        }
        return fd;
    }
    return refuse(EBUSY, kErrorSharingViolation);
}

}  // namespace detail

namespace {

// mkdir with the system's error mapped; the umask can only take bits away from `mode`.
bool makeDirectory(const wchar_t* path, mode_t mode) {
    std::string native;
    if (!detail::nativeOf(path, &native)) return false;
    if (::mkdir(native.c_str(), mode) != 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) return detail::fail(kErrorPathNotFound);
        return detail::failFromErrno(err, native);
    }
    setLastError(kErrorSuccess);
    return true;
}

}  // namespace

bool createDirectory(const wchar_t* path) {
    return makeDirectory(path, 0777);
}

bool createPrivateDirectory(const wchar_t* path, const wchar_t* userName, uint32_t accessMask) {
    (void)userName;  // the owner is the creator; securing it hands it to another user
    if (accessMask == 0) return detail::fail(kErrorInvalidParameter);
    return makeDirectory(path, 0700);
}

bool folderIdentity(const wchar_t* path, std::wstring* identity) {
    if (identity == nullptr) return detail::fail(kErrorInvalidParameter);
    std::string native;
    if (!detail::nativeOf(path, &native)) return false;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return detail::failFromErrno(errno, native);
    if (!S_ISDIR(st.st_mode)) return detail::fail(kErrorDirectory);
    // A bind mount shares device and inode with its source; a link resolves to its target.
    wchar_t buffer[64];
    swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%llx_%llx",
             static_cast<unsigned long long>(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    *identity = buffer;
    setLastError(kErrorSuccess);
    return true;
}

bool removeDirectory(const wchar_t* path) {
    std::string native;
    bool isRoot = false;
    if (!detail::nativeOf(path, &native, &isRoot)) return false;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) return detail::failFromErrno(errno, native);
    if (S_ISLNK(st.st_mode)) {
        // A link to a directory goes the way Windows removes a directory link: the link itself,
        // never what it points to.
        struct stat target;
        if (::stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
            return detail::fail(kErrorDirectory);
        }
        if (::unlink(native.c_str()) != 0) return detail::failFromErrno(errno, native);
        setLastError(kErrorSuccess);
        return true;
    }
    if (!S_ISDIR(st.st_mode)) return detail::fail(kErrorDirectory);
    if (::rmdir(native.c_str()) != 0) {
        int err = errno;
        if (err == ENOTEMPTY || err == EEXIST) return detail::fail(kErrorDirNotEmpty);
        return detail::failFromErrno(err, native);
    }
    setLastError(kErrorSuccess);
    return true;
}

bool isPlainFile(const wchar_t* path) {
    std::string native;
    if (!detail::nativeOf(path, &native)) return false;
    struct stat st;
    return ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool deleteFile(const wchar_t* path) {
    std::string native;
    if (!detail::nativeOf(path, &native)) return false;
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return detail::fail(kErrorAccessDenied);  // as DeleteFileW answers for a directory
    }
    if (sys::unlink(native.c_str()) != 0) return detail::failFromErrno(errno, native);
    setLastError(kErrorSuccess);
    return true;
}

bool moveFile(const wchar_t* from, const wchar_t* to) {
    std::string source;
    std::string target;
    if (!detail::nativeOf(from, &source) || !detail::nativeOf(to, &target)) return false;
    if (::rename(source.c_str(), target.c_str()) != 0) {
        int err = errno;
        if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) {
            return detail::fail(kErrorAccessDenied);  // a directory cannot be replaced
        }
        struct stat st;
        if (err == ENOENT && ::lstat(source.c_str(), &st) != 0) {
            return detail::failFromErrno(err, source);
        }
        return detail::failFromErrno(err, target);
    }
    setLastError(kErrorSuccess);
    return true;
}

FILE* openFile(const wchar_t* path, const char* mode) {
    std::string native;
    if (mode == nullptr || !detail::nativeOf(path, &native)) {
        errno = mode == nullptr ? EINVAL : ENOENT;
        return nullptr;
    }
    // 'e' (close-on-exec) keeps the stream out of programs the host may start.
    std::string m = mode;
    m.push_back('e');
    FILE* f = nullptr;
    if (m[0] == 'r' && m.find('+') == std::string::npos) {
        // Reading is only ever meant for regular files: a FIFO would block the caller until a
        // writer appears and a device could deliver bytes for ever, so both are refused as
        // access denied. The open does not block on a FIFO thanks to O_NONBLOCK.
        int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                int err = errno;
                ::close(fd);
                errno = err;
            } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
                ::close(fd);
                errno = EACCES;
            } else {
                int flags = ::fcntl(fd, F_GETFL);
                if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                f = ::fdopen(fd, m.c_str());
                if (f == nullptr) {
                    int err = errno;
                    ::close(fd);
                    errno = err;
                }
            }
        }
    } else {
        // Writing: never through a planted link, never into anything but a plain file.
        const bool update = m.find('+') != std::string::npos;
        const bool create = m[0] == 'w' || m[0] == 'a';
        const int fd =
            detail::openWritableFile(native, update ? O_RDWR : O_WRONLY, create, m[0] == 'w');
        if (fd >= 0) {
            f = ::fdopen(fd, m.c_str());
            if (f == nullptr) {
                int err = errno;
                ::close(fd);
                errno = err;
            }
        }
    }
    if (f == nullptr) {
        int err = errno;
        setLastError(detail::pathErrorFromErrno(err, native));
        errno = err;
    }
    return f;
}

bool secureDirectory(const wchar_t* path, const wchar_t* userName, uint32_t accessMask) {
    if (accessMask == 0) return detail::fail(kErrorInvalidParameter);
    std::string native;
    if (!detail::nativeOf(path, &native)) return false;
    uid_t uid;
    gid_t gid;
    if (!lookUpUser(userName, &uid, &gid)) return detail::fail(kErrorNoneMapped);
    bool isRoot = ::geteuid() == 0;
    if (!isRoot && uid != ::geteuid()) {
        // Only the administrator can hand a directory to another user; restricting it to
        // ourselves instead would lock that user out.
        return detail::fail(kErrorAccessDenied);
    }
    // Work on the opened directory so that a link swapped in meanwhile is never followed.
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP || err == ENOTDIR) return detail::fail(kErrorDirectory);
        return detail::failFromErrno(err, native);
    }
    bool ok = true;
    if (isRoot && ::fchown(fd, uid, gid) != 0) ok = false;
    if (ok && ::fchmod(fd, 0700) != 0) ok = false;
    int err = errno;
    ::close(fd);
    if (!ok) return detail::failFromErrno(err, native);
    setLastError(kErrorSuccess);
    return true;
}

bool isPrivateDirectory(const wchar_t* path, const wchar_t* userName, std::string* why) {
    auto refuse = [&](const std::string& reason, uint32_t error) {
        if (why) *why = reason;
        setLastError(error);
        return false;
    };
    std::string native;
    if (!detail::nativeOf(path, &native)) return refuse("is on no drive", lastError());
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) {
        int err = errno;
        return refuse(err == ENOENT ? "does not exist" : "cannot be examined",
                      detail::pathErrorFromErrno(err, native));
    }
    if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link", kErrorAccessDenied);
    if (!S_ISDIR(st.st_mode)) return refuse("is not a directory", kErrorDirectory);
    uid_t uid;
    gid_t gid;
    if (!lookUpUser(userName, &uid, &gid))
        return refuse("belongs to an unknown user", kErrorNoneMapped);
    if (st.st_uid != uid) {
        return refuse("is owned by uid " + std::to_string(static_cast<unsigned long>(st.st_uid)),
                      kErrorAccessDenied);
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return refuse("is writable by group or others", kErrorAccessDenied);
    }
    if (why) why->clear();
    setLastError(kErrorSuccess);
    return true;
}

}  // namespace os
