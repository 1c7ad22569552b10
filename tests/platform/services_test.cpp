// The smaller services: errors per thread, time, user, rights, special folders, WOW64, TLS and
// dynamic loading.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "fs_fixtures.h"
#include "os.h"

namespace {

TEST(LastError, IsPerThread) {
    os::setLastError(42);
    uint32_t seen = 1;
    std::thread([&] {
        seen = os::lastError();
        os::setLastError(7);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(os::lastError(), 42u);
}

TEST(Time, TickCountAdvancesWithSleep) {
    uint32_t before = os::tickCount();
    os::sleepMs(20);
    EXPECT_GE(static_cast<uint32_t>(os::tickCount() - before), 20u);
}

TEST(User, NameWithWin32SizeRules) {
    std::wstring expected;
    struct passwd* pw = ::getpwuid(::geteuid());
    expected = pw ? os::nameFromNative(pw->pw_name) : std::to_wstring(::geteuid());
    uint32_t size = 0;
    EXPECT_FALSE(os::getUserName(nullptr, &size));
    EXPECT_EQ(os::lastError(), os::kErrorInsufficientBuffer);
    EXPECT_EQ(size, expected.size() + 1);
    wchar_t small[2];
    size = 1;
    if (expected.size() >= 1) {
        EXPECT_FALSE(os::getUserName(small, &size));
        EXPECT_EQ(size, expected.size() + 1);
    }
    wchar_t name[256];
    size = 256;
    ASSERT_TRUE(os::getUserName(name, &size));
    EXPECT_EQ(name, expected);
    EXPECT_EQ(size, expected.size() + 1);
}

TEST(User, Rights) {
    EXPECT_EQ(os::checkAdministratorByAccess(), ::geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(os::serviceManagerLockProbe(), -1);
}

TEST(SpecialFolders, DefaultsOverridesAndFailures) {
    fstest::TempDir dir;
    fstest::HermeticDrives drives(dir.path());
    wchar_t buf[260];
    // Not overridden: /usr lies on no drive of this machine.
    drives.setEnv("FSCANNER_CSIDL_WINDOWS", nullptr);
    EXPECT_EQ(os::getFolderPath(36, buf), static_cast<int32_t>(0x80004005u));
    drives.useWindowsFolders();
    struct Case {
        int csidl;
        const wchar_t* path;
    };
    const Case cases[] = {
        {36, L"C:\\Windows"},
        {37, L"C:\\Windows\\System32"},
        {38, L"C:\\Program Files"},
        {25, L"C:\\Users\\Public\\Desktop"},
        {22, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
        {23, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
        {24, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::getFolderPath(c.csidl, buf), 0) << c.csidl;
        EXPECT_STREQ(buf, c.path);
    }
    drives.setEnv("FSCANNER_CSIDL_PROGRAM_FILES", (drives.root(L'D') + "/apps/").c_str());
    EXPECT_EQ(os::getFolderPath(38, buf), 0);
    EXPECT_STREQ(buf, L"D:\\apps");  // no trailing separator
    drives.setEnv("FSCANNER_CSIDL_PROGRAM_FILES", drives.root(L'D').c_str());
    EXPECT_EQ(os::getFolderPath(38, buf), 0);
    EXPECT_STREQ(buf, L"D:\\");
    EXPECT_EQ(os::getFolderPath(5, buf), static_cast<int32_t>(0x80004001u));  // CSIDL_PERSONAL
}

TEST(Wow64, AbsentOnThisSystem) {
    bool a = true, b = true, c = true;
    EXPECT_TRUE(os::wow64Lookup(&a, &b, &c));
    EXPECT_FALSE(a || b || c);
    bool wow = true;
    EXPECT_FALSE(os::wow64IsProcess(&wow));
    EXPECT_FALSE(wow);
    void* token = &token;
    EXPECT_EQ(os::wow64DisableRedirection(&token), 0);
}

TEST(Tls, SlotsAreThreadLocalAndStartEmpty) {
    uint32_t slot = os::tlsAlloc();
    ASSERT_NE(slot, os::kTlsOutOfIndexes);
    int mine = 1;
    EXPECT_EQ(os::tlsGetValue(slot), nullptr);
    EXPECT_TRUE(os::tlsSetValue(slot, &mine));
    EXPECT_EQ(os::tlsGetValue(slot), &mine);
    void* other = &mine;
    std::thread([&] { other = os::tlsGetValue(slot); }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_TRUE(os::tlsFree(slot));
    EXPECT_FALSE(os::tlsFree(slot));
    EXPECT_FALSE(os::tlsSetValue(slot, &mine));
    // The same number handed out again reads as empty, also in a thread that had a value.
    uint32_t again = os::tlsAlloc();
    ASSERT_EQ(again, slot);
    EXPECT_EQ(os::tlsGetValue(again), nullptr);
    EXPECT_TRUE(os::tlsFree(again));
    EXPECT_FALSE(os::tlsSetValue(os::kTlsOutOfIndexes, nullptr));
}

TEST(DynamicLoading, LoadsAndReportsErrors) {
    std::string error;
    EXPECT_EQ(os::loadLibrary("/nonexistent/libnothing.so", &error), nullptr);
    EXPECT_NE(error.find("libnothing"), std::string::npos);
    void* libc = os::loadLibrary("libc.so.6", &error);
    ASSERT_NE(libc, nullptr) << error;
    EXPECT_NE(os::librarySymbol(libc, "strlen"), nullptr);
    EXPECT_EQ(os::librarySymbol(libc, "no_such_symbol_here"), nullptr);
    os::freeLibrary(libc);
}

}  // namespace
