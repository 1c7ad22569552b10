// Win32-style error numbers of the POSIX backend: one per thread, and the mapping from errno.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "posix_detail.h"

namespace os {

namespace {
thread_local uint32_t t_lastError = kErrorSuccess;
}

uint32_t lastError() {
    return t_lastError;
}
void setLastError(uint32_t error) {
    t_lastError = error;
}

std::string errorText(uint32_t error) {
    // The errno that each number stands for (the first one errorFromErrno maps to it), so that
    // the words are the C library's own.
    static const struct {
        uint32_t error;
        int err;
    } kErrnoOf[] = {
        {kErrorFileNotFound, ENOENT},          {kErrorPathNotFound, ENOENT},
        {kErrorAccessDenied, EACCES},          {kErrorInvalidHandle, EBADF},
        {kErrorNotEnoughMemory, ENOMEM},       {kErrorDiskFull, ENOSPC},
        {kErrorSharingViolation, EBUSY},       {kErrorAlreadyExists, EEXIST},
        {kErrorFilenameTooLong, ENAMETOOLONG}, {kErrorDirNotEmpty, ENOTEMPTY},
        {kErrorInvalidParameter, EINVAL},      {kErrorNotSameDevice, EXDEV},
        {kErrorTooManyOpenFiles, EMFILE},      {kErrorCantResolveFilename, ELOOP},
        {kErrorCallNotImplemented, ENOSYS},    {kErrorGenFailure, EIO},
        {kErrorFileTooLarge, EFBIG},
    };
    for (const auto& entry : kErrnoOf) {
        if (entry.error == error) return std::strerror(entry.err);
    }
    return "error " + std::to_string(error);
}

namespace detail {

uint32_t errorFromErrno(int err) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:  // Windows refuses file operations on directories with "access denied"
        case EROFS:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EFBIG:  // past the process's file-size limit
            return kErrorFileTooLarge;
        case EBUSY:
        case ETXTBSY:
            return kErrorSharingViolation;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EINVAL:
            return kErrorInvalidParameter;
        case EXDEV:
            return kErrorNotSameDevice;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ELOOP:
            return kErrorCantResolveFilename;
        case ENOSYS:
        case EOPNOTSUPP:
            return kErrorCallNotImplemented;
        default:
            return kErrorGenFailure;
    }
}

namespace {
// Whether the folder that would hold the last component of `path` exists as a directory.
bool parentExists(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return true;  // "/" has no parent to miss
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return true;  // relative single name: the cwd holds it
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

uint32_t pathErrorFromErrno(int err, const std::string& nativePath) {
    if (err == ENOENT && !parentExists(nativePath)) return kErrorPathNotFound;
    return errorFromErrno(err);
}

bool failFromErrno(int err, const std::string& nativePath) {
    setLastError(pathErrorFromErrno(err, nativePath));
    return false;
}

bool fail(uint32_t error) {
    setLastError(error);
    return false;
}

}  // namespace detail
}  // namespace os
