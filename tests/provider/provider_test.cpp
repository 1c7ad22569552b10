// FS_RemoteCacheProvider2 on its own: the status mapping, the answers without a cache object,
// the operations that do nothing, and the trace of destruction.
#include <gtest/gtest.h>

#include <climits>

#include "fs_remote2cacheprovider.h"
#include "host_objects.h"
#include "trace_capture.h"

namespace {

TEST(MapCacheStatus, OnlySuccessAndTheThreeTimeOutsAreNotFailures) {
    struct Case {
        int status;
        int expected;
    };
    const Case cases[] = {
        {0, 0},                            // success
        {-52, 2}, {-42, 2},     {-41, 2},  // lock, build and query time-outs
        {-40, 1}, {-51, 1},     {-53, 1},  // unusable, already opened, general failure
        {-1, 1},  {-43, 1},     {-50, 1},  // unlisted negative codes
        {-54, 1}, {INT_MIN, 1},            // below the lowest engine code
        {1, 1},   {2, 1},       {52, 1},  {INT_MAX, 1},  // positive values, even the host's own 2
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapCacheStatus(c.status), c.expected) << "status " << c.status;
    }
}

class ProviderWithoutCache : public ::testing::Test {
  protected:
    FsProviderOptions options;
    TestQuery query;
    TestResultList results;
};

TEST_F(ProviderWithoutCache, ConstructionServesEveryDriveGroupFromTheCache) {
    ASSERT_EQ(options.cacheAllDriveGroups, 0);
    FS_RemoteCacheProvider2 provider(&options, nullptr);
    EXPECT_EQ(options.cacheAllDriveGroups, 1);
    EXPECT_FALSE(provider.hasCache());
    EXPECT_FALSE(provider.isCacheCreated());
}

TEST_F(ProviderWithoutCache, EveryQueryFailsAndTriesToCreateTheCacheAgain) {
    FS_RemoteCacheProvider2 provider(&options, nullptr);
    TraceCapture trace;

    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(provider.executeQueryEx(&results, &query, 3600, 500), 1) << "attempt " << attempt;
        EXPECT_FALSE(provider.isCacheCreated()) << "attempt " << attempt;
    }

    const std::vector<TraceCapture::Line> expectedOnce = {
        {VELLOG_MAX, "FS_RemoteCacheProvider2::executeQueryEx - creating cache..."},
        {VELLOG_MID_ENTRY_EXIT,
         "FS_RemoteCacheProvider2::executeQueryEx - create cache failed with error -53"},
    };
    std::vector<TraceCapture::Line> expected = expectedOnce;
    expected.insert(expected.end(), expectedOnce.begin(), expectedOnce.end());
    EXPECT_EQ(trace.startingWith("FS_RemoteCacheProvider2::"), expected);

    EXPECT_TRUE(results.files.empty());
    EXPECT_EQ(results.directFiles, 0);
    EXPECT_EQ(query.calls, 0) << "a query that cannot run must not be read";
}

TEST_F(ProviderWithoutCache, InitAndReservedAnswerZeroWhateverTheArgument) {
    FS_RemoteCacheProvider2 provider(&options, nullptr);
    TestConfig config(&options);
    int anything = 7;
    EXPECT_EQ(provider.init(nullptr), 0);
    EXPECT_EQ(provider.init(&config), 0);
    EXPECT_EQ(provider.reserved(nullptr), 0);
    EXPECT_EQ(provider.reserved(&anything), 0);
    EXPECT_EQ(provider.reserved(reinterpret_cast<void*>(~uintptr_t(0))), 0);
}

TEST_F(ProviderWithoutCache, ResetIsShutdownWithTheSameArgument) {
    FS_RemoteCacheProvider2 provider(&options, nullptr);
    TestConfig config(&options);
    config.set("globalCache", "true");
    const std::string enter = "FS_RemoteCacheProvider2::shutdown - enter...";

    // Through the host's interface, so that the slots are the ones exercised.
    FsProvider& host = provider;
    for (const FsConfig* argument :
         {static_cast<const FsConfig*>(nullptr), static_cast<const FsConfig*>(&config)}) {
        TraceCapture trace;
        EXPECT_EQ(host.shutdown(argument), 0);
        EXPECT_EQ(host.reset(argument), 0);
        EXPECT_EQ(trace.count(enter), 2) << "reset must run shutdown";
    }
}

TEST_F(ProviderWithoutCache, DestructionTracesCloseAndAFailedCompaction) {
    TraceCapture trace;
    {
        FsProvider* provider = new FS_RemoteCacheProvider2(&options, nullptr);
        delete provider;  // through slot 0, as the host deletes it
    }
    const std::vector<TraceCapture::Line> expected = {
        {VELLOG_MID_ENTRY_EXIT,
         "FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - calling close..."},
        {VELLOG_MAX, "FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - compacting cache db..."},
        {VELLOG_MAX,
         "FS_RemoteCacheProvider2::~FS_RemoteCacheProvider2 - cache db compact action failed!"},
    };
    EXPECT_EQ(trace.lines(), expected);
}

TEST_F(ProviderWithoutCache, NullOptionsAreNeitherWrittenNorHandedOn) {
    FS_RemoteCacheProvider2 provider(nullptr, L"C:\\cache");
    EXPECT_FALSE(provider.hasCache());
    EXPECT_EQ(provider.executeQueryEx(&results, &query, 0, 0), 1);
}

}  // namespace
