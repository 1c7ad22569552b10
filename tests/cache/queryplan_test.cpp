// The query plan on its own: which queries make it resolve its paths again, and when the digest
// of the last query's paths lets a query skip the look at its trees.
#include "cache/queryplan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VelLogWrapper.h"
#include "host_objects.h"

namespace {

TEST(QueryPlan, ResolvesAgainOnlyWhenTheQueryListsChange) {
    QueryPlan plan(getVelLogFs(), "FS_Cache2");
    TestQuery query;
    query.includedPaths = {PathEntry(L"C:\\a", true)};
    struct Step {
        const char* what;
        std::function<void(TestQuery&)> change;
        bool resolves;
    };
    const std::vector<Step> steps = {
        {"the first query", [](TestQuery&) {}, true},
        {"the same lists", [](TestQuery&) {}, false},
        {"another included path",
         [](TestQuery& q) { q.includedPaths.push_back(PathEntry(L"C:\\b", true)); }, true},
        {"the same again", [](TestQuery&) {}, false},
        {"an exclusion", [](TestQuery& q) { q.excludedPaths = {PathEntry(L"C:\\a\\x", true)}; },
         true},
        {"the exclusion not recursive",
         [](TestQuery& q) { q.excludedPaths = {PathEntry(L"C:\\a\\x", false)}; }, true},
        {"an included file system", [](TestQuery& q) { q.includedFileSystems = {L"NTFS"}; }, true},
        {"an excluded file system", [](TestQuery& q) { q.excludedFileSystems = {L"FAT32"}; }, true},
        {"nothing changed at last", [](TestQuery&) {}, false},
    };
    for (const Step& step : steps) {
        step.change(query);
        EXPECT_EQ(plan.noteQueryLists(&query), step.resolves) << step.what;
        plan.noteQueryDone();
        EXPECT_FALSE(plan.isFirstQuery());
    }
    EXPECT_EQ(plan.includedPaths(), query.includedPaths);
    EXPECT_EQ(plan.excludedPaths(), query.excludedPaths);
}

TEST(QueryPlan, AQueryIsFirstUntilOneHasLookedAtItsTrees) {
    QueryPlan plan(getVelLogFs(), "FS_Cache2");
    TestQuery query;
    EXPECT_TRUE(plan.isFirstQuery());
    EXPECT_TRUE(plan.noteQueryLists(&query));
    // A query that gave the cache up did not get that far: the next one is still the first, and
    // resolves even with the same (empty) lists.
    EXPECT_TRUE(plan.noteQueryLists(&query));
    plan.noteQueryDone();
    EXPECT_FALSE(plan.noteQueryLists(&query));
}

TEST(QueryPlan, ThePathsDigestIsTrustedOnlyAfterBuildsThatAllWorked) {
    QueryPlan plan(getVelLogFs(), "FS_Cache2");
    EXPECT_FALSE(plan.pathsUnchanged("")) << "nothing remembered yet";
    EXPECT_FALSE(plan.pathsUnchanged("d1"));

    plan.rememberPaths("d1", false);
    EXPECT_TRUE(plan.pathsUnchanged("d1"));
    EXPECT_FALSE(plan.pathsUnchanged("d2"));
    EXPECT_FALSE(plan.pathsUnchanged("")) << "paths without a digest are always examined";

    // A query without a digest leaves the last one in place.
    plan.rememberPaths("", false);
    EXPECT_TRUE(plan.pathsUnchanged("d1"));

    // After a failed build the same paths are examined again.
    plan.rememberPaths("d1", true);
    EXPECT_FALSE(plan.pathsUnchanged("d1"));

    // Other file-system filters choose other roots for the same paths.
    plan.rememberPaths("d1", false);
    TestQuery query;
    query.includedFileSystems = {L"ext4"};
    EXPECT_TRUE(plan.noteQueryLists(&query));
    EXPECT_FALSE(plan.pathsUnchanged("d1"));
    plan.noteQueryDone();
    plan.rememberPaths("d1", false);
    EXPECT_FALSE(plan.noteQueryLists(&query));
    EXPECT_TRUE(plan.pathsUnchanged("d1")) << "the same filters keep the digest";
}

}  // namespace
