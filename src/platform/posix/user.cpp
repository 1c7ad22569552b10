// The user: name, administrator test, service-manager probe.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "posix_detail.h"

namespace os {
namespace detail {

namespace {

struct CurrentUser {
    std::string name;
    gid_t group = 0;
};

CurrentUser lookUpCurrentUser(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (rc == 0 && found != nullptr && found->pw_name && found->pw_name[0]) {
        return {found->pw_name, found->pw_gid};
    }
    // Containers often run with a uid that has no passwd entry; the number still names the
    // user uniquely and keeps the per-user cache directory apart from everyone else's.
    return {std::to_string(static_cast<unsigned long>(uid)), ::getegid()};
}

// The program, the cache directory and its security each ask; the user database (nsswitch,
// /etc/passwd) is read once per user ID that the process runs as.
CurrentUser currentUser() {
    static std::mutex lock;
    static bool known = false;
    static uid_t knownUid = 0;
    static CurrentUser knownUser;
    const uid_t uid = ::geteuid();
    std::lock_guard<std::mutex> guard(lock);
    if (!known || knownUid != uid) {
        knownUser = lookUpCurrentUser(uid);
        knownUid = uid;
        known = true;
    }
    return knownUser;
}

}  // namespace

std::string currentUserNative() {
    return currentUser().name;
}

gid_t currentUserGroup() {
    return currentUser().group;
}

}  // namespace detail

bool getUserName(wchar_t* buffer, uint32_t* size) {
    if (size == nullptr) return detail::fail(kErrorInvalidParameter);
    std::wstring name = nameFromNative(detail::currentUserNative());
    uint32_t needed = static_cast<uint32_t>(name.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return detail::fail(kErrorInsufficientBuffer);
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = needed;
    setLastError(kErrorSuccess);
    return true;
}

int checkAdministratorByAccess() {
    return ::geteuid() == 0 ? 1 : 0;
}

int serviceManagerLockProbe() {
    return -1;
}

}  // namespace os
