// createProvider as a host meets it: the built library loaded at run time, a configuration of
// the host's, a hermetic drive C: in a temporary folder (on Windows the folder itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DriveTableHandOver.h"
#include "FsProvider.h"
#include "corebase.h"
#include "drive_sandbox.h"
#include "host_objects.h"
#include "os.h"
#include "trace_capture.h"

namespace {

const std::string kTracePrefix = "::createProvider[provider_remote_cache2] - ";

std::string currentUser() {
    wchar_t name[256] = {0};
    uint32_t size = 256;
    if (!os::getUserName(name, &size)) return std::string();
    return os::nameToNative(name);
}

class LoadedProvider : public ::testing::Test {
  protected:
    // The library keeps the drive table it reads at its first use for as long as it is loaded,
    // so one sandbox serves the whole suite and every test works in a folder of its own.
    static void SetUpTestSuite() {
        sandbox_ = new DriveSandbox;
        std::string error;
        library_ = os::loadLibrary(FSC_PROVIDER_LIBRARY, &error);
        ASSERT_NE(library_, nullptr) << error;
        create_ = reinterpret_cast<CreateProviderFn>(os::librarySymbol(library_, "createProvider"));
    }
    static void TearDownTestSuite() {
        if (library_ != nullptr) os::freeLibrary(library_);
        library_ = nullptr;
        create_ = nullptr;
        delete sandbox_;
        sandbox_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(create_, nullptr) << "the library exports no createProvider";
        user_ = currentUser();
        ASSERT_FALSE(user_.empty());
    }

    static DriveSandbox* sandbox_;
    static void* library_;
    static CreateProviderFn create_;
    std::string user_;
};

DriveSandbox* LoadedProvider::sandbox_ = nullptr;
void* LoadedProvider::library_ = nullptr;
CreateProviderFn LoadedProvider::create_ = nullptr;

TEST_F(LoadedProvider, NoConfigurationNoProvider) {
    TraceCapture trace;
    EXPECT_EQ(create_(nullptr), nullptr);
    EXPECT_TRUE(trace.contains(kTracePrefix + "can't open config file"));
}

TEST_F(LoadedProvider, ConfigurationWithoutOptionsNoProvider) {
    TestConfig config(nullptr);
    config.set("home", sandbox_->narrowPath("no_options"));
    const long heap = quilm_outstanding();
    TraceCapture trace;

    EXPECT_EQ(create_(&config), nullptr);
    EXPECT_EQ(trace.startingWith(kTracePrefix).size(), 1u) << "one line says why, nothing else";
    EXPECT_FALSE(std::filesystem::exists(sandbox_->native("no_options")));
    EXPECT_EQ(quilm_outstanding(), heap);
}

// Which mode a configuration selects, seen from outside: the traced mode and cache path, and
// whether a per-user directory appeared on the drive.
TEST_F(LoadedProvider, GlobalCacheModeOnlyForTheExactTextTrue) {
    struct Case {
        const char* folder;
        const char* globalCache;  // null: key absent
        bool global;
    };
    const Case cases[] = {
        {"g_exact", "true", true},      {"g_capital", "True", false},  {"g_upper", "TRUE", false},
        {"g_trailing", "true ", false}, {"g_leading", " true", false}, {"g_one", "1", false},
        {"g_yes", "yes", false},        {"g_false", "false", false},   {"g_empty", "", false},
        {"g_absent", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string home = sandbox_->narrowPath(c.folder);
        FsProviderOptions options;
        TestConfig config(&options);
        config.set("home", home);
        if (c.globalCache != nullptr) config.set("globalCache", c.globalCache);
        TraceCapture trace;

        FsProvider* provider = create_(&config);
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(options.cacheAllDriveGroups, 1);
        delete provider;

        const std::string cachePath = c.global ? home : home + "\\__" + user_;
        EXPECT_TRUE(trace.contains(kTracePrefix + "user cache pathname is '" + cachePath + "'"));
        EXPECT_TRUE(trace.contains(kTracePrefix + (c.global ? "Global cache mode enabled"
                                                            : "Global cache mode disabled")));
        EXPECT_EQ(std::filesystem::is_directory(sandbox_->native(c.folder) / ("__" + user_)),
                  !c.global);
    }
}

#if !defined(_WIN32)  // it writes to the root of C:, which only the drive table makes a sandbox
TEST_F(LoadedProvider, MissingHomeIsTheRootOfDriveC) {
    FsProviderOptions options;
    TestConfig config(&options);
    config.set("some.other.section", "home", "C:\\elsewhere");
    TraceCapture trace;

    FsProvider* provider = create_(&config);
    ASSERT_NE(provider, nullptr);
    delete provider;

    EXPECT_TRUE(trace.contains(kTracePrefix + "user cache pathname is 'C:\\__" + user_ + "'"));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox_->native("__" + user_)));
    EXPECT_FALSE(std::filesystem::exists(sandbox_->native("elsewhere")));
}
#endif

TEST_F(LoadedProvider, PerUserDirectoryThatCannotBeMadeGivesNoProvider) {
    // The home's parent does not exist, so neither the home nor the per-user folder can be made.
    FsProviderOptions options;
    TestConfig config(&options);
    config.set("home", sandbox_->narrowPath("missing_parent\\home"));
    TraceCapture trace;

    EXPECT_EQ(create_(&config), nullptr);
    EXPECT_TRUE(trace.startingWith(kTracePrefix + "user cache pathname is").empty());
    EXPECT_FALSE(std::filesystem::exists(sandbox_->native("missing_parent")));
}

TEST_F(LoadedProvider, TheHostSlotsOfTheProviderAnswer) {
    FsProviderOptions options;
    TestConfig config(&options);
    config.set("home", sandbox_->narrowPath("slots"));
    FsProvider* provider = create_(&config);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->init(&config), 0);
    EXPECT_EQ(provider->reserved(nullptr), 0);
    // Each shutdown builds a fresh cache with the provider's cache object first, which works
    // once per object: reset and shutdown are compared on two providers of the same kind.
    TestConfig otherConfig(&options);
    otherConfig.set("home", sandbox_->narrowPath("slots_other"));
    FsProvider* other = create_(&otherConfig);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(provider->reset(&config), 0);
    EXPECT_EQ(other->shutdown(&otherConfig), 0);
    delete other;
    delete provider;
}

// Whatever createProvider takes from the host heap, it or the provider gives back: on success
// after the provider is deleted, on failure at once.
TEST_F(LoadedProvider, HostHeapIsBalanced) {
    struct Case {
        const char* name;
        std::string home;
        const char* globalCache;
        bool created;
    };
    const Case cases[] = {
        {"per-user", sandbox_->narrowPath("heap_user"), "false", true},
        {"per-user again (directory exists)", sandbox_->narrowPath("heap_user"), "false", true},
        {"global", sandbox_->narrowPath("heap_global"), "true", true},
        {"per-user directory fails", sandbox_->narrowPath("heap_missing\\home"), "false", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FsProviderOptions options;
        TestConfig config(&options);
        config.set("home", c.home).set("globalCache", c.globalCache);
        const long before = quilm_outstanding();

        FsProvider* provider = create_(&config);
        EXPECT_EQ(provider != nullptr, c.created);
        delete provider;
        EXPECT_EQ(quilm_outstanding(), before);
    }
}

// The drive table a host hands over is the one the library answers from from then on: a cache
// home on C: is made in the folder that the handed table gives C:, not in the one the library
// read for itself. Bytes that are no table are refused.
TEST_F(LoadedProvider, TheLibraryAnswersFromTheDriveTableItIsHanded) {
    const auto adopt =
        reinterpret_cast<AdoptDriveTableFn>(os::librarySymbol(library_, "adoptDriveTable"));
    ASSERT_NE(adopt, nullptr) << "the library exports no adoptDriveTable";
    EXPECT_EQ(adopt("no table", 8), 0);
    EXPECT_EQ(adopt(nullptr, 0), 0);
#if defined(_WIN32)
    // The system answers the library's drive questions as it answers the host's.
    EXPECT_TRUE(os::driveTableImage().empty());
#else
    const std::string suiteTable = os::driveTableImage();
    auto homeIn = [&](const std::string& home) {
        FsProviderOptions options;
        TestConfig config(&options);
        config.set("home", "C:\\" + home);
        FsProvider* provider = create_(&config);
        EXPECT_NE(provider, nullptr);
        delete provider;
    };
    {
        DriveSandbox other;  // this module's C: is a folder of its own meanwhile
        const std::string otherTable = os::driveTableImage();
        ASSERT_EQ(adopt(otherTable.data(), static_cast<uint32_t>(otherTable.size())), 1);
        homeIn("handed");
        EXPECT_TRUE(std::filesystem::is_directory(other.native("handed") / ("__" + user_)));
        EXPECT_FALSE(std::filesystem::exists(sandbox_->native("handed")));
    }
    // The suite's table again, as the other tests expect it.
    ASSERT_EQ(adopt(suiteTable.data(), static_cast<uint32_t>(suiteTable.size())), 1);
    homeIn("handed_back");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox_->native("handed_back") / ("__" + user_)));
#endif
}

}  // namespace
