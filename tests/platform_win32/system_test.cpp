// The machine as the system reports it: drives, the user and the rights (a secured directory's
// access list, the administrator test against the token's own group list), special folders,
// the WOW64 entry points and dynamic loading.
#ifdef _WIN32

#include <aclapi.h>

#include <cwctype>
#include <string>
#include <vector>

#include "os.h"
#include "win32_fixture.h"

namespace {

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

TEST(Drives, TableAgreesWithTheLogicalDriveStrings) {
    const uint32_t needed = os::getLogicalDriveStrings(0, nullptr);
    ASSERT_GT(needed, 0u);
    std::vector<wchar_t> buffer(needed, L'\0');
    // Too small by one: the size needed again, nothing written.
    EXPECT_EQ(os::getLogicalDriveStrings(needed - 1, buffer.data()), needed);
    const uint32_t written = os::getLogicalDriveStrings(needed, buffer.data());
    EXPECT_EQ(written, needed - 1);

    std::vector<std::wstring> roots;
    for (const wchar_t* r = buffer.data(); *r; r += wcslen(r) + 1) roots.push_back(r);
    const std::vector<os::DriveTableEntry> table = os::driveTable();
    ASSERT_FALSE(table.empty());
    bool sawC = false;
    for (const os::DriveTableEntry& drive : table) {
        const std::wstring root = std::wstring(1, drive.letter) + L":\\";
        SCOPED_TRACE(std::string(root.begin(), root.end()));
        EXPECT_NE(std::find(roots.begin(), roots.end(), root), roots.end());
        EXPECT_EQ(drive.nativeRoot, std::string(1, static_cast<char>(drive.letter)) + ":\\");
        const uint32_t type = os::getDriveType(root.c_str());
        const uint32_t bits[] = {0, 0, 1, 2, 4, 8, 16};
        ASSERT_LT(type, 7u);
        EXPECT_EQ(drive.typeBit, bits[type]);
        wchar_t fsName[MAX_PATH + 1] = {0};
        if (os::getVolumeFileSystemName(root.c_str(), fsName, MAX_PATH + 1)) {
            EXPECT_EQ(drive.fileSystemName, fsName);
        }
        if (drive.letter == L'C') {
            sawC = true;
            EXPECT_EQ(drive.typeBit, 2u);
            EXPECT_FALSE(drive.fileSystemName.empty());
        }
    }
    EXPECT_TRUE(sawC);
    EXPECT_EQ(os::getDriveType(L"C:\\"), os::kDriveFixed);
}

class Security : public win32test::Win32Test {
  protected:
    std::wstring userName() {
        wchar_t name[256] = {0};
        uint32_t size = 256;
        EXPECT_TRUE(os::getUserName(name, &size));
        EXPECT_EQ(size, wcslen(name) + 1);
        return name;
    }
};

TEST_F(Security, UserNameReportsTheSizeItNeeds) {
    const std::wstring name = userName();
    ASSERT_FALSE(name.empty());
    wchar_t small[1] = {0};
    uint32_t size = 1;
    EXPECT_FALSE(os::getUserName(small, &size));
    EXPECT_EQ(os::lastError(), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, name.size() + 1);
}

TEST_F(Security, SecuredDirectoryHoldsExactlyTheUserAndTheAdministrators) {
    const std::wstring sub = path(L"private");
    ASSERT_TRUE(os::createDirectory(sub.c_str()));
    const std::wstring user = userName();
    ASSERT_TRUE(os::secureDirectory(sub.c_str(), user.c_str(), 0x001F01FF)) << os::lastError();

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(sub.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);

    BYTE userSid[SECURITY_MAX_SID_SIZE];
    DWORD userSidSize = sizeof userSid;
    wchar_t domain[256];
    DWORD domainChars = 256;
    SID_NAME_USE use;
    ASSERT_TRUE(LookupAccountNameW(nullptr, user.c_str(), userSid, &userSidSize, domain,
                                   &domainChars, &use));
    BYTE adminSid[SECURITY_MAX_SID_SIZE];
    DWORD adminSidSize = sizeof adminSid;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &adminSidSize));

    if (win32test::underWine()) {
        // Wine reads the list back from the folder's permission bits: the user keeps all access
        // and nobody else is let in.
        bool sawUser = false;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
            PSID sid = &ace->SidStart;
            if (EqualSid(sid, userSid)) sawUser = (ace->Mask & 0x001F01FFu) == 0x001F01FFu;
            BYTE others[SECURITY_MAX_SID_SIZE];
            for (WELL_KNOWN_SID_TYPE type :
                 {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid}) {
                DWORD othersSize = sizeof others;
                ASSERT_TRUE(CreateWellKnownSid(type, nullptr, others, &othersSize));
                EXPECT_FALSE(EqualSid(sid, others)) << "entry " << i;
            }
        }
        EXPECT_TRUE(sawUser);
    } else {
        ASSERT_EQ(dacl->AceCount, 2);
        PSID expected[2] = {userSid, adminSid};
        for (DWORD i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
            EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(ace->Mask, 0x001F01FFu);
            // Inherited by sub-directories only, and applying to this directory too.
            EXPECT_EQ(ace->Header.AceFlags &
                          (CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE),
                      CONTAINER_INHERIT_ACE);
            EXPECT_TRUE(EqualSid(&ace->SidStart, expected[i]));
        }
    }
    LocalFree(descriptor);
}

TEST_F(Security, SecuringFailsForUnknownAccountsAndMissingDirectories) {
    ASSERT_TRUE(os::createDirectory(path(L"d").c_str()));
    EXPECT_FALSE(os::secureDirectory(path(L"d").c_str(), L"no-such-account-fsc", 0x1F01FF));
    EXPECT_FALSE(os::secureDirectory(path(L"absent").c_str(), userName().c_str(), 0x1F01FF));
    EXPECT_FALSE(os::secureDirectory(path(L"d").c_str(), userName().c_str(), 0));
    EXPECT_FALSE(os::secureDirectory(nullptr, userName().c_str(), 0x1F01FF));
}

TEST_F(Security, OnlyARealDirectoryCountsAsPrivate) {
    ASSERT_TRUE(os::createDirectory(path(L"dir").c_str()));
    writeFile(path(L"file"), {1});
    const std::wstring user = userName();
    std::string why;
    EXPECT_TRUE(os::isPrivateDirectory(path(L"dir").c_str(), user.c_str(), &why));
    EXPECT_FALSE(os::isPrivateDirectory(path(L"file").c_str(), user.c_str(), &why));
    EXPECT_NE(why.find("not a directory"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(os::isPrivateDirectory(path(L"absent").c_str(), user.c_str(), &why));
    EXPECT_FALSE(why.empty());

    // A directory link is refused, wherever the system lets this user make one.
    const std::wstring link = path(L"link");
    if (CreateSymbolicLinkW(link.c_str(), path(L"dir").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        why.clear();
        EXPECT_FALSE(os::isPrivateDirectory(link.c_str(), user.c_str(), &why));
        const DWORD attributes = GetFileAttributesW(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            EXPECT_NE(why.find("link"), std::string::npos) << why;
        }
    }
}

TEST(Administrator, AccessCheckAgreesWithTheTokensGroups) {
    BYTE adminSid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof adminSid;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &size));
    BOOL member = FALSE;
    ASSERT_TRUE(CheckTokenMembership(nullptr, adminSid, &member));
    EXPECT_EQ(os::checkAdministratorByAccess(), member ? 1 : 0);
    // The probe has the facility here; its answer depends on the account.
    const int probe = os::serviceManagerLockProbe();
    EXPECT_TRUE(probe == 0 || probe == 1) << probe;
}

TEST(Administrator, ThreadImpersonatingItselfIsCheckedWithItsOwnToken) {
    // With an impersonation token on the thread, the thread's token is the one examined.
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    const int impersonating = os::checkAdministratorByAccess();
    RevertToSelf();
    EXPECT_EQ(impersonating, os::checkAdministratorByAccess());
    EXPECT_NE(impersonating, -1);
}

TEST(SpecialFolders, WindowsAndSystemFoldersAreTheSystemsOwn) {
    wchar_t expected[MAX_PATH] = {0};
    wchar_t buffer[MAX_PATH] = {0};
    ASSERT_NE(GetWindowsDirectoryW(expected, MAX_PATH), 0u);
    ASSERT_GE(os::getFolderPath(36, buffer), 0);
    EXPECT_EQ(lower(buffer), lower(expected));
    ASSERT_NE(GetSystemDirectoryW(expected, MAX_PATH), 0u);
    ASSERT_GE(os::getFolderPath(37, buffer), 0);
    EXPECT_EQ(lower(buffer), lower(expected));
    // Program files and the common start menu exist on every installation.
    for (int csidl : {38, 22, 23}) {
        buffer[0] = 0;
        EXPECT_GE(os::getFolderPath(csidl, buffer), 0) << csidl;
        EXPECT_EQ(buffer[1], L':') << csidl;
    }
    EXPECT_LT(os::getFolderPath(0x7FFF, buffer), 0);  // no such folder
}

TEST(Wow64, EntryPointsAreFoundInTheLoadedKernel) {
    bool disable = false;
    bool revert = false;
    bool isWow64Process = false;
    ASSERT_TRUE(os::wow64Lookup(&disable, &revert, &isWow64Process));
    EXPECT_TRUE(isWow64Process);  // every supported Windows has it
    EXPECT_EQ(disable, revert);
    bool wow64 = true;
    ASSERT_TRUE(os::wow64IsProcess(&wow64));
    if (wow64) {
        // Under WOW64 switching the redirection off works and is per thread.
        void* token = nullptr;
        EXPECT_EQ(os::wow64DisableRedirection(&token), 1);
    }
}

TEST(DynamicLoading, LibrariesLoadByNameAndByFullPathWithTheirSymbols) {
    std::string error;
    void* kernel = os::loadLibrary("kernel32.dll", &error);
    ASSERT_NE(kernel, nullptr) << error;
    EXPECT_NE(os::librarySymbol(kernel, "GetTickCount"), nullptr);
    EXPECT_EQ(os::librarySymbol(kernel, "NoSuchFunctionAnywhere"), nullptr);
    os::freeLibrary(kernel);

    // The provider beside this program, by its full path, exports its factory undecorated.
    const std::string provider = os::executableDirectory() + "\\provider_remote_cache2.dll";
    void* library = os::loadLibrary(provider.c_str(), &error);
    ASSERT_NE(library, nullptr) << provider << ": " << error;
    EXPECT_NE(os::librarySymbol(library, "createProvider"), nullptr);
    os::freeLibrary(library);

    EXPECT_EQ(os::loadLibrary("C:\\no\\such\\library.dll", &error), nullptr);
    EXPECT_NE(error.find("error 126"), std::string::npos) << error;
    EXPECT_EQ(os::loadLibrary(nullptr, &error), nullptr);
}

TEST(Terminal, OnlyAConsoleIsATerminal) {
    // The NUL device passes the runtime's own terminal test; it is no console.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, nul));
    const bool terminal = os::isTerminal(2);
    const int columns = os::terminalColumns(2);
    SetStdHandle(STD_ERROR_HANDLE, saved);
    CloseHandle(nul);
    EXPECT_FALSE(terminal);
    EXPECT_EQ(columns, 0);

    EXPECT_FALSE(os::isTerminal(7));
    EXPECT_EQ(os::terminalColumns(-1), 0);
}

}  // namespace

#endif  // _WIN32
