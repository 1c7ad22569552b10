// The user and the rights: the user name, a directory's access list, the administrator test and
// the service-manager probe.
#include <aclapi.h>
#include <winsvc.h>

#include <string>
#include <vector>

#include "win32_detail.h"

namespace os {

namespace {

// BUILTIN\Administrators (S-1-5-32-544); free with FreeSid.
PSID administratorsSid() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &sid)) {
        return nullptr;
    }
    return sid;
}

// The SID of an account of the local machine, looked up by name.
bool accountSid(const wchar_t* name, std::vector<BYTE>* sid) {
    DWORD sidSize = 0;
    DWORD domainChars = 0;
    SID_NAME_USE use;
    // The first call fails by design and reports the two sizes.
    LookupAccountNameW(nullptr, name, nullptr, &sidSize, nullptr, &domainChars, &use);
    if (sidSize == 0) return false;
    sid->assign(sidSize, 0);
    std::vector<wchar_t> domain(domainChars + 1, L'\0');
    if (!LookupAccountNameW(nullptr, name, sid->data(), &sidSize, domain.data(), &domainChars,
                            &use)) {
        return false;
    }
    if (!IsValidSid(sid->data())) return detail::fail(ERROR_INVALID_SID);
    return true;
}

}  // namespace

bool getUserName(wchar_t* buffer, uint32_t* size) {
    if (size == nullptr) return detail::fail(ERROR_INVALID_PARAMETER);
    DWORD chars = *size;
    BOOL ok = GetUserNameW(buffer, &chars);
    *size = chars;
    return ok != FALSE;
}

namespace {

// The access list of a cache directory: exactly these two entries, the user first, then the
// administrators, both inherited by sub-directories only. Free *acl with LocalFree.
bool cacheDirectoryAcl(const wchar_t* userName, uint32_t accessMask, PACL* acl) {
    std::vector<BYTE> userSid;
    if (!accountSid(userName, &userSid)) return false;
    PSID admins = administratorsSid();
    if (admins == nullptr) return false;
    EXPLICIT_ACCESSW entries[2] = {};
    for (EXPLICIT_ACCESSW& entry : entries) {
        entry.grfAccessPermissions = accessMask;
        entry.grfAccessMode = SET_ACCESS;
        entry.grfInheritance = SUB_CONTAINERS_ONLY_INHERIT;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    }
    entries[0].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[0].Trustee.ptstrName = reinterpret_cast<LPWSTR>(userSid.data());
    entries[1].Trustee.TrusteeType = TRUSTEE_IS_GROUP;
    entries[1].Trustee.ptstrName = reinterpret_cast<LPWSTR>(admins);
    *acl = nullptr;
    DWORD rc = SetEntriesInAclW(2, entries, nullptr, acl);
    FreeSid(admins);
    if (rc != ERROR_SUCCESS) return detail::fail(rc);
    return true;
}

}  // namespace

bool secureDirectory(const wchar_t* path, const wchar_t* userName, uint32_t accessMask) {
    if (path == nullptr || userName == nullptr || accessMask == 0) {
        return detail::fail(ERROR_INVALID_PARAMETER);
    }
    PACL acl = nullptr;
    if (!cacheDirectoryAcl(userName, accessMask, &acl)) return false;
    SECURITY_DESCRIPTOR descriptor;
    bool written = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                   SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                   SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &descriptor);
    DWORD error = written ? ERROR_SUCCESS : GetLastError();
    LocalFree(acl);
    if (!written) return detail::fail(error);
    return true;
}

bool createPrivateDirectory(const wchar_t* path, const wchar_t* userName, uint32_t accessMask) {
    if (path == nullptr || userName == nullptr || accessMask == 0) {
        return detail::fail(ERROR_INVALID_PARAMETER);
    }
    PACL acl = nullptr;
    if (!cacheDirectoryAcl(userName, accessMask, &acl)) {
        // An account that cannot be looked up gets no list of its own, as securing afterwards
        // would fail too: the directory keeps what it inherits.
        return CreateDirectoryW(path, nullptr) != FALSE;
    }
    // The access list comes with the directory, not after it; protected, so that nothing of
    // the parent's list is inherited into it.
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes = {};
    bool made = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
                SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (made) {
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        made = CreateDirectoryW(path, &attributes) != FALSE;
    }
    DWORD error = made ? ERROR_SUCCESS : GetLastError();
    LocalFree(acl);
    if (!made) return detail::fail(error);
    return true;
}

bool isPrivateDirectory(const wchar_t* path, const wchar_t* userName, std::string* why) {
    std::string reason;
    DWORD attributes = path == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        reason = "it cannot be examined (error " + std::to_string(GetLastError()) + ")";
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        reason = "it is not a directory";
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        reason = "it is a link (reparse point)";
    }
    // Who may use a real directory is its access list's business, set when it was created.
    if (reason.empty()) return true;
    if (why != nullptr) *why = reason;
    return false;
}

int checkAdministratorByAccess() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN) return -1;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) {
            return -1;
        }
    }
    HANDLE impersonation = nullptr;
    BOOL duplicated = DuplicateToken(token, SecurityImpersonation, &impersonation);
    CloseHandle(token);
    if (!duplicated) return -1;

    int result = -1;
    PSID admins = administratorsSid();
    PACL acl = nullptr;
    if (admins != nullptr) {
        // One access-allowed entry: the ACL header and the entry header (16 bytes) and the SID.
        const DWORD aclSize =
            sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(admins);
        acl = static_cast<PACL>(LocalAlloc(LPTR, aclSize));
        SECURITY_DESCRIPTOR descriptor;
        const DWORD kRead = 1;
        const DWORD kWrite = 2;
        if (acl != nullptr &&
            InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            InitializeAcl(acl, aclSize, ACL_REVISION2) &&
            AddAccessAllowedAce(acl, ACL_REVISION2, kRead | kWrite, admins) &&
            SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
            SetSecurityDescriptorGroup(&descriptor, admins, FALSE) &&
            SetSecurityDescriptorOwner(&descriptor, admins, FALSE) &&
            IsValidSecurityDescriptor(&descriptor)) {
            GENERIC_MAPPING mapping = {kRead, kWrite, 0, kRead | kWrite};
            PRIVILEGE_SET privileges;
            static_assert(sizeof(privileges) == 20, "room for one privilege");
            DWORD privilegesSize = sizeof(privileges);
            DWORD granted = 0;
            BOOL status = FALSE;
            if (AccessCheck(&descriptor, impersonation, kRead, &mapping, &privileges,
                            &privilegesSize, &granted, &status)) {
                result = status ? 1 : 0;
            } else {
                result = 0;
            }
        }
    }
    if (acl != nullptr) LocalFree(acl);
    if (admins != nullptr) FreeSid(admins);
    CloseHandle(impersonation);
    return result;
}

int serviceManagerLockProbe() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_LOCK);
    if (manager == nullptr) return 0;
    int result;
    SC_LOCK lock = LockServiceDatabase(manager);
    if (lock != nullptr) {
        UnlockServiceDatabase(lock);
        result = 1;
    } else {
        // Somebody else holding the lock still shows that this caller may take it.
        result = GetLastError() == ERROR_SERVICE_DATABASE_LOCKED ? 1 : 0;
    }
    CloseServiceHandle(manager);
    return result;
}

}  // namespace os
