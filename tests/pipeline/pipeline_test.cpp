// The query pipeline end to end on a hermetic machine: a cache object made, locked and created
// as the provider does it, then runQuery. Which roots are examined, rebuilt or served from the
// cache; what the host receives; what the counter file, the traces and the scanned-directories
// list say afterwards.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <thread>

#include "base/checksums.h"
#include "os.h"
#include "pipeline_machine.h"

namespace pipeline {
namespace {

// Shared ground for the tests below: C:\data with five files in four folders, C:\more and D:\d
// with one file each. In the tree specifications "=text" gives a file its content, ":n" its size,
// and a bare name makes an empty file, so a.txt has 5 bytes, b.txt 10 and d.txt 0. The cache is
// not opened in SetUp, because several tests open, close and reopen it themselves.
class Pipeline : public PipelineMachine {
  protected:
    void SetUp() override {
        PipelineMachine::SetUp();
        tree(L"C:\\data",
             {"a.txt=alpha", "b.txt:10", "sub/c.txt:3", "sub/deep/d.txt", "skip/s.txt"});
        tree(L"C:\\more", {"m.txt:7"});
        tree(L"D:\\d", {"x.txt:1"});
    }
    void TearDown() override {
        // closeCache resets the pointer, so a test that has already closed its cache leaves null
        // here and nothing is closed twice. The close comes before the base class takes back the
        // trace path and the locale the cache was working with.
        if (cache_) closeCache(cache_);
        PipelineMachine::TearDown();
    }
    // The result list is emptied first, so that what a test reads afterwards belongs to this query
    // alone, even when the query fails. Mind the order of the arguments: here the maximum age
    // comes before the time-out, while runQuery takes the time-out first. So run(query, 0) means
    // age 0, and run(query, 3600, 0) means no time at all.
    int run(FsQuery& query, uint32_t maxAgeSeconds = 3600, uint32_t timeoutMs = 60000) {
        results_.files.clear();
        return cache_->runQuery(&results_, &query, timeoutMs, maxAgeSeconds);
    }

    std::unique_ptr<FS_Cache2> cache_;
    TestResultList results_;
};

// The rows stand in the order answer() sorts them, which compares bytes: the letters of a
// subfolder's name come before '|', so the files of C:\data itself are last and those of sub\deep
// precede those of sub. A new row has to go in at its sorted place, or every comparison with this
// list fails.
const std::vector<std::string> kDataFiles = {
    "C:\\data\\skip\\|s.txt|0", "C:\\data\\sub\\deep\\|d.txt|0", "C:\\data\\sub\\|c.txt|3",
    "C:\\data\\|a.txt|5", "C:\\data\\|b.txt|10"};

TEST_F(Pipeline, TheFirstQueryBuildsTheTreeAndAnswersFromIt) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    TraceCapture trace;
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\data"});
    EXPECT_TRUE(
        trace.contains("IMPORTANT: (OK) File system access on 'C:\\data' (drive: 'C:', "
                       "type: 2, fs: 'NTFS')"));
    EXPECT_EQ(cache_->filesScanned(), 5u);
    // The root itself is not in this count, although it does take a directory ID, which is why the
    // next figure is larger by two.
    EXPECT_EQ(cache_->directoriesScanned(), 3u);  // sub, sub\deep, skip
    // Every directory ID handed out is in the counter file: the root's ancestor C:\, the root
    // and the three below it.
    EXPECT_EQ(cache_->directoriesIndex(), 5u);
    // readU32 gives all ones for a file that is not exactly four bytes long, so this also pins the
    // length of the counter file.
    EXPECT_EQ(readU32(cacheFile("fsc_dir.counter")), 5u);
}

// Pins the complete sequence of stages for a first query, levels included, so adding, dropping or
// moving a trace line in the pipeline means changing this table as well.
TEST_F(Pipeline, TracesEveryStageAtItsLevel) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    TraceCapture trace;
    ASSERT_EQ(run(query), kCacheSuccess);

    // pipelineLines strips the class and function prefix from ordinary lines but keeps lines that
    // begin with "IMPORTANT:" whole. That is why the first row still carries the full prefix and
    // the TCHECK rows do not.
    const std::vector<TraceCapture::Line> expected = {
        {VELLOG_MIN,
         "IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - CpuThreshold is set to: "
         "0:0:0:0"},
        {VELLOG_MAX, "TCHECK buildDriveList 1"},
        {VELLOG_MAX, "TCHECK fileSystemDriveListPruning 1"},
        {VELLOG_MAX, "TCHECK buildPathList 1"},
        {VELLOG_MAX, "TCHECK buildPathList 2"},
        {VELLOG_MAX, "TCHECK buildPathList 3"},
        {VELLOG_MAX, "TCHECK differencePathList 1"},
        {VELLOG_MAX, "TCHECK differencePathList 2"},
        {VELLOG_MAX, "TCHECK2 fileSystemDriveListPruning"},
        {VELLOG_MAX, "TCHECK2 buildPathList 1"},
        {VELLOG_MAX, "TCHECK2 buildPathList 2"},
        {VELLOG_MAX, "TCHECK2 differencePathList"},
        {VELLOG_MAX, "TCHECK2 pathResolver 1"},
        {VELLOG_MAX, "TCHECK2 pathResolver 2"},
        {VELLOG_MAX, "TCHECK2 pathDriveAccumulator"},
        {VELLOG_MAX, "TCHECK2 extractPathList 1"},
        {VELLOG_MAX, "TCHECK2 extractPathList 2"},
        {VELLOG_MAX, "TCHECK2 extractPathList 3"},
        {VELLOG_MAX, "TCHECK2 extractPathList 4"},
        {VELLOG_MAX, "TCHECK2 extractPathList 5"},
        {VELLOG_MAX,
         "(cacheValid check1) unable to determine previous provider, therefore cache "
         "is invalid."},
        {VELLOG_MAX, "scanning [mdLocalDriveGroup] [C:\\data] path..."},
        {VELLOG_MAX, "TCHECK3 extractPathList"},
        {VELLOG_MAX, "TCHECK3 fillExclude"},
        {VELLOG_MID, "cacheIsValid for [C:\\data]: false."},
        {VELLOG_MIN,
         "IMPORTANT: File system access on 'C:\\data' (drive: 'C:', type: 2, fs: "
         "'NTFS')"},
        {VELLOG_MIN,
         "IMPORTANT: (OK) File system access on 'C:\\data' (drive: 'C:', type: 2, "
         "fs: 'NTFS')"},
    };
    std::vector<TraceCapture::Line> lines = pipelineLines(trace);
    // Guards the iterator range and the index used below: with fewer lines than the table plus
    // summary and exit, both would reach past the end of the vector.
    ASSERT_GE(lines.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<TraceCapture::Line>(lines.begin(), lines.begin() + expected.size()),
              expected);
    // The summary (its wording depends on whether the build took a whole second) and the exit.
    const TraceCapture::Line& summary = lines[expected.size()];
    EXPECT_EQ(summary.first, VELLOG_MIN);
    EXPECT_TRUE(std::regex_match(summary.second,
                                 std::regex("IMPORTANT: BUILDING CACHE SUMMARY - 5 files and 3 "
                                            "directories scanned\\. Scan duration .*")))
        << summary.second;
    EXPECT_EQ(lines.back(), TraceCapture::Line(VELLOG_MAX, "exit. [retValue is 0]"));
    // With the exact count, no further pipeline line can hide between the summary and the exit.
    EXPECT_EQ(lines.size(), expected.size() + 2);
}

TEST_F(Pipeline, TheScannedDirectoriesListEndsWithTheSummary) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    ASSERT_EQ(run(query), kCacheSuccess);
    // The list is read while the cache is still open, so the query itself has to have written it
    // out completely by the time it returns.
    const std::string text = scanTraceText();
    // The heading is 50 characters long including its line break; the length and the text have to
    // be changed together.
    EXPECT_EQ(text.compare(0, 50, "LIST OF SCANNED DIRECTORIES DURING SOFTWARE SCAN:\n"), 0);
    // Four folders are listed although the summary speaks of 3 directories, because the root is
    // listed but not counted. The order of the entries is left open.
    for (const char* pattern : {"'C:\\data\\*'", "'C:\\data\\sub\\*'", "'C:\\data\\sub\\deep\\*'",
                                "'C:\\data\\skip\\*'"}) {
        EXPECT_NE(text.find(pattern), std::string::npos) << pattern;
    }
    // The class [^\n]* keeps the duration within one line, so the summary has to consist of these
    // two lines with nothing in between.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\nFile system scan finished - 5 files and 3 directories scanned\\.\n"
                         "Scan duration [^\n]*\n$")))
        << text;
}

TEST_F(Pipeline, UnchangedPathsCheckNothingTheSecondTime) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    ASSERT_EQ(run(query), kCacheSuccess);

    // Even a maximum age of 0 does not matter: no root is examined.
    TraceCapture trace;
    ASSERT_EQ(run(query, 0), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);
    EXPECT_EQ(countPipeline(trace, "(cacheValid check1) cache is valid: true"), 1);
    EXPECT_EQ(countPipeline(trace, "TCHECK2"), 0) << "no path resolution either";
    EXPECT_EQ(countPipeline(trace, "scanning [mdLocalDriveGroup]"), 0);
    EXPECT_EQ(countPipeline(trace, "(cacheValid check2)"), 0);
    EXPECT_TRUE(rebuiltRoots(trace).empty());
    EXPECT_FALSE(trace.contains("IMPORTANT: BUILDING CACHE SUMMARY")) << "nothing built";
    EXPECT_EQ(countPipeline(trace, "CpuThreshold"), 0) << "reported at the first query only";
}

// The counterpart of the test before: the paths are just as unchanged, but with the $all:: prefix
// the second query still examines the root, and it is served because the age check (check2) and
// the exclusion check (check3) both pass. The age tests below use the prefix for this reason,
// since otherwise their second query would check nothing.
TEST_F(Pipeline, TheMediaAllKeepsTheChecksOn) {
    cache_ = openCache();
    TestQuery query = queryOf({L"$all::C:\\data"});
    ASSERT_EQ(run(query), kCacheSuccess);
    TraceCapture trace;
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);
    EXPECT_EQ(countPipeline(trace, "(cacheValid check2) cache is valid: true"), 1);
    EXPECT_EQ(countPipeline(trace, "(cacheIsValid check3) cache is valid: true"), 1);
    EXPECT_EQ(cachedRoots(trace), std::vector<std::string>{"C:\\data"});
    EXPECT_TRUE(rebuiltRoots(trace).empty());
}

// Builds a tree, moves its creation time back by agedBy seconds and asks again with the given
// maximum age. The trace tells whether the age check failed, and the answer has to be complete
// either way.
TEST_F(Pipeline, TheAgeCheckRebuildsTreesOlderThanTheMaximumAge) {
    struct Case {
        uint32_t agedBy;
        uint32_t maxAgeSeconds;
        bool rebuilt;
    };
    // The rows tolerate a clock tick between build and query: 100 against 101 is still trusted at
    // a real age of 101, and 100 against 99 only gets staler. The huge ages guard against
    // wrapping: at a clock of 1,800,000,000 a cutoff computed in 32 bits as now minus 2^31 would
    // become 3,947,483,648, and every tree would look too old.
    const Case cases[] = {
        {1, 0, true},  // built in an earlier second, maximum age 0
        {100, 99, true},
        {100, 101, false},
        {0, 3600, false},
        // Maximum ages beyond the seconds since 1970 (which is where 2^31 and above lie for the
        // next years) trust every scanned tree, up to the largest the interface carries.
        {0, 0x80000000u, false},
        {0, 0xFFFFFFFFu, false},
        {1000000000, 0xFFFFFFFFu, false},
        {1000000000, 999999999, true},
    };
    for (const Case& c : cases) {
        cache_ = openCache();
        TestQuery query = queryOf({L"$all::C:\\data"});
        ASSERT_EQ(run(query), kCacheSuccess);
        // A row with agedBy 0 keeps the creation time that the build itself stamped.
        if (c.agedBy != 0) ageDirectory(*cache_, L"C:\\data", c.agedBy);

        TraceCapture trace;
        ASSERT_EQ(run(query, c.maxAgeSeconds), kCacheSuccess);
        EXPECT_EQ(answer(results_), kDataFiles);
        EXPECT_EQ(countPipeline(trace, "(cacheValid check2) cache is valid: false"),
                  c.rebuilt ? 1 : 0)
            << c.agedBy << "/" << c.maxAgeSeconds;
        EXPECT_EQ(rebuiltRoots(trace).size(), c.rebuilt ? 1u : 0u);
        if (c.rebuilt) {
            EXPECT_TRUE(
                trace.contains("FS_Cache2::executeQueryCacheOnlyEx - Existing tree for "
                               "'C:\\data' in the cache is not valid. Removing it, then "
                               "recreating."));
            // contains() would also accept a repeated message; the count makes sure the old tree
            // is removed and announced a single time.
            EXPECT_EQ(trace.count("FS_Cache2::executeQueryCacheOnlyEx - Existing tree for "
                                  "'C:\\data' in the cache is not valid. Removing it, then "
                                  "recreating."),
                      1);
        }
        // Each row needs a cache without history. The old object must be closed before the next
        // openCache, because the right-hand side of the assignment runs first and the old object
        // would otherwise still hold its lock. The folder is made again by hand, since otherwise
        // only the fixture's constructor creates it.
        closeCache(cache_);
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
    }
}

TEST_F(Pipeline, AFolderRecordedOnlyOnTheWayToAScannedRootIsNeverFresh) {
    // C:\ and C:\data get records (stamped 0) when C:\data\sub is built; neither was walked.
    cache_ = openCache();
    // This build records c.txt and d.txt but not a.txt, b.txt or s.txt. If the record of C:\data
    // passed for a scanned tree, the query below would return two files instead of five.
    TestQuery sub = queryOf({L"C:\\data\\sub"});
    ASSERT_EQ(run(sub), kCacheSuccess);
    // The second value is the telling one: a stamp of 0 read as a plain time is an age of some
    // decades, which lies within 0xFFFFFFFF seconds. The folder must be rebuilt even then, so 0
    // has to count as "not scanned" and not as "very old".
    for (const uint32_t maxAge : {3600u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(maxAge);
        TestQuery data = queryOf({L"$all::C:\\data"});
        ASSERT_EQ(run(data, maxAge), kCacheSuccess);
        EXPECT_EQ(answer(results_), kDataFiles);
        closeCache(cache_);
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
        cache_ = openCache();
        // Restores the starting state for the next round, with sub scanned and C:\data merely
        // recorded. After the last round the cache stays open and TearDown closes it.
        ASSERT_EQ(run(sub), kCacheSuccess);
    }
}

// Adds, changes and deletes files behind the cache's back. The first query after that must still
// give the old answer, and a query that finds the tree too old must give the new one without
// leftovers.
TEST_F(Pipeline, ChangesOnDiskAreSeenAfterARebuild) {
    cache_ = openCache();
    TestQuery query = queryOf({L"$all::C:\\data"});
    ASSERT_EQ(run(query), kCacheSuccess);

    fstest::writeFile(native(L"C:\\data\\new.txt"), "1234");
    // The new content has 14 characters where the old had 5, so the size in the answer shows which
    // state was read.
    fstest::writeFile(native(L"C:\\data\\a.txt"), "a longer alpha");
    ASSERT_EQ(::unlink(native(L"C:\\data\\b.txt").c_str()), 0);
    fstest::removeTree(native(L"C:\\data\\sub"));

    // Fresh enough: the cache answers as it was.
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);

    // Aged by 10 seconds against a maximum of 5, which leaves no doubt about the outcome however
    // the clock ticks.
    ageDirectory(*cache_, L"C:\\data", 10);
    ASSERT_EQ(run(query, 5), kCacheSuccess);
    EXPECT_EQ(answer(results_),
              (std::vector<std::string>{"C:\\data\\skip\\|s.txt|0", "C:\\data\\|a.txt|14",
                                        "C:\\data\\|new.txt|4"}));
    // The old records went with the old tree: nothing of sub remains in the cache.
    RecordSet* rs = cache_->directoriesRecordSet();
    EXPECT_FALSE(cache_->findPath(rs, cache_->parentStepsRecordSet(), L"C:\\data\\sub", false));
}

// The age check to the second: a tree exactly as old as the maximum age is still trusted, one
// second older is rebuilt. The creation time is set against the clock just before the query;
// a query that a clock tick overtook says nothing and is run again.
TEST_F(Pipeline, TheAgeCheckTrustsATreeExactlyAsOldAsTheMaximumAge) {
    struct Case {
        uint32_t ageSeconds;
        uint32_t maxAgeSeconds;
        bool rebuilt;
    };
    // The rows come in neighbours around the limit: 100 against 100 is trusted, 101 against 100 is
    // rebuilt. The pair 0 and 0 shows that even a maximum age of 0 accepts a tree built within the
    // current second.
    const Case cases[] = {
        {0, 0, false},    {1, 0, true},          {100, 100, false},
        {101, 100, true}, {3600, 3600, false},   {3601, 3600, true},
        {99, 100, false}, {86400, 86400, false}, {86401, 86400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ageSeconds) + "/" + std::to_string(c.maxAgeSeconds));
        bool decided = false;
        for (int attempt = 0; attempt < 5 && !decided; ++attempt) {
            cache_ = openCache();
            TestQuery query = queryOf({L"$all::C:\\data"});
            ASSERT_EQ(run(query), kCacheSuccess);
            const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
            // Replaces the stamp of the build with one relative to the clock value just read, so
            // the time the build took does not enter into the age.
            stampDirectory(*cache_, L"C:\\data", now - c.ageSeconds);

            TraceCapture trace;
            ASSERT_EQ(run(query, c.maxAgeSeconds), kCacheSuccess);
            // If the clock still shows the same second after the query, the whole query ran within
            // it and saw exactly ageSeconds. Otherwise the row 100/100 may have been judged at 101
            // and rebuilt, which would be no error, so the expectations are checked for decided
            // attempts alone.
            decided = static_cast<uint32_t>(std::time(nullptr)) == now;
            if (decided) {
                EXPECT_EQ(answer(results_), kDataFiles);
                EXPECT_EQ(countPipeline(trace, "(cacheValid check2) cache is valid: false"),
                          c.rebuilt ? 1 : 0);
                EXPECT_EQ(rebuiltRoots(trace).size(), c.rebuilt ? 1u : 0u);
            }
            // The cleanup runs for undecided attempts too, because the next attempt opens a cache
            // of its own and has to start from an empty folder.
            closeCache(cache_);
            fstest::removeTree(native(cacheDir_));
            fstest::makeDirs(native(cacheDir_));
        }
        EXPECT_TRUE(decided) << "every attempt was overtaken by the clock";
    }
}

// The trees here are moments old and the default maximum age is an hour, so the age check passes
// and a rebuild can be put down to the changed exclusions.
TEST_F(Pipeline, ChangedExclusionsFailTheExclusionCheck) {
    cache_ = openCache();
    TestQuery excluding = queryOf({L"C:\\data"}, {L"C:\\data\\skip"});
    TestQuery plain = queryOf({L"C:\\data"});

    TraceCapture trace;
    ASSERT_EQ(run(excluding), kCacheSuccess);
    EXPECT_EQ(answer(results_),
              (std::vector<std::string>{"C:\\data\\sub\\deep\\|d.txt|0", "C:\\data\\sub\\|c.txt|3",
                                        "C:\\data\\|a.txt|5", "C:\\data\\|b.txt|10"}));
    // The excluded directory was not even recorded.
    EXPECT_FALSE(cache_->findPath(cache_->directoriesRecordSet(), cache_->parentStepsRecordSet(),
                                  L"C:\\data\\skip", false));

    struct Step {
        TestQuery* query;
        bool rebuilt;
        size_t files;
    };
    // The steps build on one another: each finds the tree that the step before left behind. The
    // last one goes from a tree that holds skip back to a query that excludes it, so 5 files
    // become 4. Reordering the rows changes what they test.
    const Step steps[] = {
        {&plain, true, 5},      // built with an exclusion, examined without: check 3 fails
        {&plain, false, 5},     // unchanged
        {&excluding, true, 4},  // and back
    };
    for (const Step& s : steps) {
        trace.clear();
        ASSERT_EQ(run(*s.query), kCacheSuccess);
        EXPECT_EQ(results_.files.size(), s.files);
        if (s.rebuilt) {
            EXPECT_EQ(countPipeline(trace, "(cacheIsValid check3) cache is valid: false"), 1);
            EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\data"});
        } else {
            EXPECT_TRUE(rebuiltRoots(trace).empty());
        }
    }
}

TEST_F(Pipeline, AnotherProvidersDigestRebuildsTheFirstRootOnce) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data", L"C:\\more"});
    ASSERT_EQ(run(query), kCacheSuccess);
    closeCache(cache_);

    // The directory was used by another provider since.
    const std::string other = "another_provider";
    uint8_t digest[16];
    md5Of(other.data(), other.size(), digest);
    // The file holds the 16 raw bytes of the MD5 digest, not its hexadecimal text. The string is
    // built with an explicit length because a digest may contain zero bytes. It is written while
    // the cache is closed, so that the next object finds it when it starts.
    fstest::writeFile(cacheFile("pr_hash"), std::string(reinterpret_cast<char*>(digest), 16));

    cache_ = openCache();
    TraceCapture trace;
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(countPipeline(trace,
                            "(cacheValid check1) previous provider differs, therefore "
                            "cache is invalid."),
              1);
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\data"});
    EXPECT_EQ(cachedRoots(trace), std::vector<std::string>{"C:\\more"})
        << "the build re-enables the checks for the roots after it";
    EXPECT_EQ(results_.files.size(), 6u);
    closeCache(cache_);

    // The file now names this provider.
    cache_ = openCache();
    trace.clear();
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(countPipeline(trace, "(cacheValid check1) cache is valid: true"), 1);
    EXPECT_TRUE(rebuiltRoots(trace).empty());
    // This is a new cache object, so both roots are examined in spite of the same paths, and both
    // are served. That shows the rebuild of C:\data did not disturb the tree of C:\more.
    EXPECT_EQ(cachedRoots(trace), (std::vector<std::string>{"C:\\data", "C:\\more"}));
}

TEST_F(Pipeline, NoScanRootsAnswerSuccessWithoutResults) {
    cache_ = openCache();
    // Q: is not a drive of this machine; $remote:: names no fixed drive.
    TestQuery query = queryOf({L"Q:\\nowhere", L"$remote::C:\\data"});
    TraceCapture trace;
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_TRUE(results_.files.empty());
    EXPECT_EQ(countPipeline(trace, "scanning [mdLocalDriveGroup]"), 0);
    EXPECT_FALSE(trace.contains("IMPORTANT: BUILDING CACHE SUMMARY"));
    EXPECT_TRUE(trace.contains("FS_Cache2::extractResults - no included paths specified!"));
    // Without a root to build, no record is made, not even for a drive's top folder, so the first
    // ID is still to be handed out.
    EXPECT_EQ(cache_->directoriesIndex(), 0u);
}

// R: is entered as a remote drive in the machine's drive table, and the fixture sets
// cacheAllDriveGroups to 1. One query mixes it with a root on C: and must return the files of
// both.
TEST_F(Pipeline, RemoteDrivesAreServedFromTheCacheToo) {
    tree(L"R:\\share", {"r.txt:2"});
    cache_ = openCache();
    TestQuery query = queryOf({L"$all::R:\\share", L"C:\\more"});
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_),
              (std::vector<std::string>{"C:\\more\\|m.txt|7", "R:\\share\\|r.txt|2"}));
    EXPECT_EQ(results_.directFiles, 0);
}

TEST_F(Pipeline, ATimedOutExtractionLeavesTheCacheUsable) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    ASSERT_EQ(run(query), kCacheSuccess);

    TraceCapture trace;
    // The paths are those of the query before, so there is nothing to build and a time-out of 0 is
    // first noticed while results are extracted. Reading has changed nothing in the tables, which
    // is why the cache stays usable, unlike in the next test.
    EXPECT_EQ(run(query, 3600, 0), kCacheQueryTimedOut);
    EXPECT_TRUE(results_.files.empty());
    EXPECT_TRUE(trace.contains("FS_Cache2::extractResults - timed out!"));
    EXPECT_TRUE(trace.contains("FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -41]"));
    EXPECT_FALSE(cache_->isBroken());

    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);
}

TEST_F(Pipeline, ABuildThatTimesOutBreaksTheCache) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    TraceCapture trace;
    // The same time-out of 0, but on an empty cache, so it strikes during the build. The tree is
    // left incomplete, and the cache is given up instead of answering from it.
    EXPECT_EQ(run(query, 3600, 0), kCacheBuildTimedOut);
    EXPECT_TRUE(
        trace.contains("IMPORTANT: (TIMEOUT) File system access on 'C:\\data' (drive: "
                       "'C:', type: 2, fs: 'NTFS')"));
    EXPECT_FALSE(trace.contains("FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -42]"));
    EXPECT_FALSE(trace.contains("IMPORTANT: BUILDING CACHE SUMMARY"));
    EXPECT_TRUE(cache_->isBroken());
    // This call has the normal time-out again; it is refused because of the state of the object
    // and not for lack of time.
    EXPECT_EQ(run(query), kCacheUnusable) << "a broken cache answers nothing";

    // Closing a broken cache deletes it; the next object starts afresh.
    closeCache(cache_);
    EXPECT_FALSE(exists(cacheFile("fsc_dir.counter")));
    cache_ = openCache();
    trace.clear();
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);
}

TEST_F(Pipeline, AnInfiniteTimeOutIsNotAnExpiredOne) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    // The largest 32-bit value stands for "no limit". Simply added to a 32-bit start time it would
    // wrap to one tick before the start, and the query would count as expired at once.
    ASSERT_EQ(run(query, 3600, 0xFFFFFFFF), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);
}

TEST_F(Pipeline, TheCounterFollowsTheIdsWhateverTheStatus) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    query.criteria = L"[SIZE] >";  // builds, then fails in extraction
    // The unfinished criteria fail the query after its tree is built. The five IDs are in the
    // tables by then, so the counter has to be saved on this path as well, or a later object would
    // hand them out again.
    EXPECT_EQ(run(query), kCacheGeneralFailure);
    EXPECT_FALSE(cache_->isBroken());
    EXPECT_EQ(cache_->directoriesIndex(), 5u);
    EXPECT_EQ(readU32(cacheFile("fsc_dir.counter")), 5u);

    // A later object hands out IDs above the ones in the tables.
    closeCache(cache_);
    cache_ = openCache();
    EXPECT_EQ(cache_->directoriesIndex(), 5u);
    TestQuery more = queryOf({L"C:\\more"});
    ASSERT_EQ(run(more), kCacheSuccess);
    EXPECT_EQ(cache_->directoriesIndex(), 6u);
    EXPECT_EQ(readU32(cacheFile("fsc_dir.counter")), 6u);
}

// The counter file is spoilt in three ways while five IDs are in use. The value 4 is the subtle
// one: it looks plausible, but the next ID would be 5, which a directory already has, and the
// files of two folders would then share one ID.
TEST_F(Pipeline, ADamagedCounterFileHandsOutNoIdTwice) {
    struct Case {
        const char* what;
        fstest::Bytes counter;
    };
    const Case cases[] = {
        {"cut short", {0x05, 0x00}},
        {"zero-filled", fstest::u32le(0)},
        {"behind the table", fstest::u32le(4)},
    };
    TestQuery data = queryOf({L"C:\\data"});
    TestQuery more = queryOf({L"C:\\more"});
    TestQuery both = queryOf({L"C:\\data", L"C:\\more"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_ = openCache();
        ASSERT_EQ(run(data), kCacheSuccess);
        closeCache(cache_);
        fstest::writeBytes(cacheFile("fsc_dir.counter"), c.counter);

        // The next process builds another tree, then answers from both.
        cache_ = openCache();
        ASSERT_EQ(run(more), kCacheSuccess);
        EXPECT_EQ(answer(results_), std::vector<std::string>{"C:\\more\\|m.txt|7"});
        // Asking for both trees at once would bring a shared ID to light, as a file would turn up
        // under the wrong folder or twice.
        ASSERT_EQ(run(both), kCacheSuccess);
        std::vector<std::string> expected = kDataFiles;
        expected.push_back("C:\\more\\|m.txt|7");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(answer(results_), expected);
        EXPECT_FALSE(cache_->isBroken());
        // Numbering goes on from the highest ID in the table, which is 5, whatever the file said:
        // C:\more becomes 6, and the corrected number is written back.
        EXPECT_EQ(cache_->directoriesIndex(), 6u);
        EXPECT_EQ(readU32(cacheFile("fsc_dir.counter")), 6u);

        closeCache(cache_);
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
    }
}

TEST_F(Pipeline, CriteriaThatDoNotCompileFailTheQuery) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    ASSERT_EQ(run(query), kCacheSuccess);
    // The logger keeps recent lines across queries; emptying them first ties the message found
    // below to the faulty criteria.
    getVelLogFs()->clearRecentLines();
    query.criteria = L"[FILENAME] == ";
    EXPECT_EQ(run(query), kCacheGeneralFailure);
    EXPECT_TRUE(results_.files.empty());
    EXPECT_TRUE(recentlyTracedStart("SyntaxAnalyzer::"));
    EXPECT_FALSE(cache_->isBroken());
    // The same object and paths with valid criteria: the failure left nothing behind that would
    // affect the next query.
    query.criteria = L"[FILENAME] == \"a.txt\"";
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), std::vector<std::string>{"C:\\data\\|a.txt|5"});
}

// With skipRefresh a later query looks neither at the validity of the cache nor at its own paths,
// so asking for C:\more still returns the files of C:\data. Once the flag is off, the same query
// resolves its paths and builds what is missing.
TEST_F(Pipeline, SkippingTheRefreshReadsTheCacheAsItIs) {
    cache_ = openCache();
    TestQuery first = queryOf({L"C:\\data"});
    first.skipRefresh = true;  // the very first query still runs every stage
    TraceCapture trace;
    ASSERT_EQ(run(first), kCacheSuccess);
    EXPECT_EQ(rebuiltRoots(trace), std::vector<std::string>{"C:\\data"});
    EXPECT_EQ(answer(results_), kDataFiles);

    // Later, even other paths are not looked at: the answer is that of the stored lists.
    TestQuery other = queryOf({L"C:\\more"});
    other.skipRefresh = true;
    trace.clear();
    ASSERT_EQ(run(other), kCacheSuccess);
    EXPECT_EQ(answer(results_), kDataFiles);
    EXPECT_EQ(countPipeline(trace, "(cacheValid check1)"), 0);
    EXPECT_EQ(countPipeline(trace, "TCHECK2"), 0);

    other.skipRefresh = false;
    ASSERT_EQ(run(other), kCacheSuccess);
    EXPECT_EQ(answer(results_), std::vector<std::string>{"C:\\more\\|m.txt|7"});
}

TEST_F(Pipeline, FileSystemFiltersChooseTheDrives) {
    cache_ = openCache();
    TestQuery query = queryOf({L"$local::?:\\d"});  // C:\d does not exist, D:\d does
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), std::vector<std::string>{"D:\\d\\|x.txt|1"});

    // Same paths, other file systems: resolved again, and nothing is left.
    query.excludedFileSystems = {L"ntfs"};
    TraceCapture trace;
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_TRUE(results_.files.empty());
    EXPECT_EQ(countPipeline(trace, "TCHECK2 pathResolver 1"), 1);

    // And back: the drive comes back with its root, which is examined although the path lists
    // (and so their digest) are those of the query before.
    closeCache(cache_);
    // With an empty cache folder D:\d can't be answered from an older tree. If the returning root
    // were not examined, the last query would come back empty.
    fstest::removeTree(native(cacheDir_));
    fstest::makeDirs(native(cacheDir_));
    cache_ = openCache();
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_TRUE(results_.files.empty());
    query.excludedFileSystems.clear();
    trace.clear();
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(answer(results_), std::vector<std::string>{"D:\\d\\|x.txt|1"});
    const std::vector<std::string> rebuilt = rebuiltRoots(trace);
    // Counting D:\d alone leaves open whether the nonexistent C:\d, which the pattern also names,
    // appears among the rebuilt roots.
    EXPECT_EQ(std::count(rebuilt.begin(), rebuilt.end(), "D:\\d"), 1);
}

TEST_F(Pipeline, TheThrottleSettingIsReportedAtTheFirstQuery) {
    struct Case {
        const char* setting;
        const char* report;
    };
    // The third field is given in tenths of a percent, and it counts when the fourth is exactly 1:
    // 999 is then reported as 99.9%. With 0, 5 or "0x" as the fourth field the report says 100%.
    // Three fields are treated like no setting at all. The texts are compared literally, including
    // the space before the colon in the 100% form.
    const Case cases[] = {
        {nullptr, "CpuThreshold is set to: 0:0:0:0"},
        {"1:2:3", "CpuThreshold is set to: 0:0:0:0"},
        {"20:500:999:0", "CpuThreshold is set to : 100% (20:500:999:0)."},
        {"20:500:-5:5", "CpuThreshold is set to : 100% (20:500:-5:5)."},
        {"20:500:999:1", "CpuThreshold is set to: 99.9% (20:500:999:1)."},
        {"20:500:1:0x", "CpuThreshold is set to : 100% (20:500:1:0x)."},
    };
    for (const Case& c : cases) {
        // The setting is reported at the first query of a cache object, so every row needs an
        // object of its own.
        cache_ = openCache();
        TestQuery query;  // no paths: nothing to scan
        query.cpuThreshold = c.setting;
        TraceCapture trace;
        ASSERT_EQ(run(query), kCacheSuccess);
        // Comparing the whole list checks the text and the level, and also that there is a single
        // report.
        EXPECT_EQ(trace.startingWith("IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - Cpu"),
                  (std::vector<TraceCapture::Line>{
                      {VELLOG_MIN, std::string("IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - ") +
                                       c.report}}))
            << (c.setting ? c.setting : "(null)");
        closeCache(cache_);
    }
}

// One fresh and one stale root in the same query, so the traces of serving and of rebuilding stand
// side by side. For C:\more the check3 line is absent, because that check is not reached once the
// age check has failed, although the exclusions are still gathered.
TEST_F(Pipeline, TracesTheChecksAndTheRebuildOfAStaleRootAtTheirLevels) {
    cache_ = openCache();
    TestQuery query = queryOf({L"$all::C:\\data", L"$all::C:\\more"});
    ASSERT_EQ(run(query), kCacheSuccess);
    ageDirectory(*cache_, L"C:\\more", 100);
    // Without a trace folder the list file can't be opened, which accounts for the errno=2 line
    // below. The scan must go on regardless and end with (OK).
    QuilCfg::setKey("common_trace_path", nullptr);  // no scanned-directories list this time

    TraceCapture trace;
    ASSERT_EQ(run(query, 50), kCacheSuccess);
    std::vector<TraceCapture::Line> lines = pipelineLines(trace);
    ASSERT_GE(lines.size(), 2u);
    // The summary is the last line but one, just before the exit. The size check above keeps this
    // iterator within the vector.
    lines.erase(lines.end() - 2);  // the summary, whose wording depends on the clock
    const std::vector<TraceCapture::Line> expected = {
        {VELLOG_MAX, "(cacheValid check1) cache is valid: true"},
        {VELLOG_MAX, "scanning [mdLocalDriveGroup] [C:\\data] path..."},
        {VELLOG_MAX, "(cacheValid check2) cache is valid: true"},
        {VELLOG_MAX, "TCHECK3 extractPathList"},
        {VELLOG_MAX, "TCHECK3 fillExclude"},
        {VELLOG_MAX, "(cacheIsValid check3) cache is valid: true"},
        {VELLOG_MID, "cacheIsValid for [C:\\data]: true."},
        {VELLOG_MIN,
         "IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - retrieving data from cache "
         "for 'C:\\data' (drive: 'C:', type: 2, fs: 'NTFS')"},
        {VELLOG_MAX, "scanning [mdLocalDriveGroup] [C:\\more] path..."},
        {VELLOG_MAX, "(cacheValid check2) cache is valid: false"},
        {VELLOG_MAX, "TCHECK3 extractPathList"},
        {VELLOG_MAX, "TCHECK3 fillExclude"},
        {VELLOG_MID, "cacheIsValid for [C:\\more]: false."},
        {VELLOG_MIN,
         "Existing tree for 'C:\\more' in the cache is not valid. Removing it, then "
         "recreating."},
        {VELLOG_MAX, "tree removed!"},
        {VELLOG_MIN,
         "IMPORTANT: File system access on 'C:\\more' (drive: 'C:', type: 2, fs: "
         "'NTFS')"},
        {VELLOG_MIN, "Failed to open file to store scanned directories list, errno=2"},
        {VELLOG_MIN,
         "IMPORTANT: (OK) File system access on 'C:\\more' (drive: 'C:', type: 2, "
         "fs: 'NTFS')"},
        {VELLOG_MAX, "exit. [retValue is 0]"},
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(results_.files.size(), 6u);
}

TEST_F(Pipeline, RecursiveFlagsChangeTheAnswerButNotTheDigest) {
    cache_ = openCache();
    TestQuery query = queryOf({L"C:\\data"});
    ASSERT_EQ(run(query), kCacheSuccess);
    // The tree in the cache was built with all its subfolders, so a narrower question can be
    // answered from it without another scan. The change has to reach the resolved lists, however,
    // or the answer would still contain the files of skip and sub.
    query.includedPaths[0].recursive = false;
    TraceCapture trace;
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(countPipeline(trace, "TCHECK2 pathResolver 1"), 1) << "the lists changed";
    EXPECT_EQ(countPipeline(trace, "scanning [mdLocalDriveGroup]"), 0) << "the digest did not";
    EXPECT_EQ(answer(results_),
              (std::vector<std::string>{"C:\\data\\|a.txt|5", "C:\\data\\|b.txt|10"}));
}

TEST_F(Pipeline, EachThreadSwitchesItsRedirectionOffOnce) {
    cache_ = openCache();
    const uint32_t slot = FS_CacheBase::threadSlot();
    ASSERT_NE(slot, os::kTlsOutOfIndexes);
    // Opening, locking and creating the cache do not touch the slot; the query is what marks it,
    // with the address of the cache object.
    EXPECT_EQ(os::tlsGetValue(slot), nullptr);
    TestQuery query;
    ASSERT_EQ(run(query), kCacheSuccess);
    EXPECT_EQ(os::tlsGetValue(slot), cache_.get());

    // The starting value is neither null nor the cache's address, so the final comparison can't
    // succeed unless the thread has really stored its finding.
    void* seen = reinterpret_cast<void*>(1);
    std::thread other([&] {
        // The thread brings its own query and result list, so it shares nothing with the main
        // thread but the cache object and the variable for the finding.
        TestResultList results;
        TestQuery q;
        void* before = os::tlsGetValue(slot);
        cache_->runQuery(&results, &q, 1000, 3600);
        seen = before == nullptr ? os::tlsGetValue(slot) : nullptr;
    });
    // Joining first makes the thread's write to seen visible here and rules out a race on it.
    other.join();
    EXPECT_EQ(seen, cache_.get()) << "the other thread's slot was empty, then marked";
}

TEST_F(Pipeline, ARefusedQueryIsUnusable) {
    // Constructed but neither locked nor created, the steps openCache would have taken. The query
    // has to be turned away before it is consulted, which the call count of 0 confirms.
    FS_Cache2 notOpened(L"fsc_dir", L"fsc_fil", cacheDir_.c_str(), true, true, &options_,
                        L"provider_remote_cache2");
    TestQuery query = queryOf({L"C:\\data"});
    EXPECT_EQ(notOpened.runQuery(&results_, &query, 1000, 3600), kCacheUnusable);
    EXPECT_EQ(query.calls, 0);
}

}  // namespace
}  // namespace pipeline

#endif  // !_WIN32
