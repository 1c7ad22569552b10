// Result extraction on tables filled by hand: findPathById with its memo and its limits, the
// inclusion decision per run of files in one directory, the time-out, criteria that match
// nothing or do not compile, and the checksum filter with stored and with computed sums.
#include <gtest/gtest.h>

#include <cstring>

#include "base/checksums.h"
#include "pipeline_machine.h"

namespace pipeline {
namespace {

class FindPathById : public PipelineMachine {
  protected:
    void SetUp() override {
        PipelineMachine::SetUp();
        cache_ = openCache();
        dirs_ = cache_->directoriesRecordSet();
    }
    void TearDown() override {
        closeCache(cache_);
        PipelineMachine::TearDown();
    }
    // The path found for an ID, or "(false)".
    std::string pathOf(int32_t id, uint32_t size = 260) {
        std::vector<wchar_t> buffer(size + 1, L'#');
        if (!cache_->extractor().findPathById(dirs_, id, buffer.data(), size)) return "(false)";
        return narrow(buffer.data());
    }

    std::unique_ptr<FS_Cache2> cache_;
    RecordSet* dirs_ = nullptr;
};

TEST_F(FindPathById, FollowsTheParentChainUpToARoot) {
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertDirectory(dirs_, {7, L"Windows", 1});
    insertDirectory(dirs_, {9, L"System32", 7});
    insertDirectory(dirs_, {20, L"x", 21});  // a loop of two
    insertDirectory(dirs_, {21, L"y", 20});
    insertDirectory(dirs_, {30, L"", 30});      // a loop onto itself, without a name
    insertDirectory(dirs_, {31, L"", 0});       // a root without a name
    insertDirectory(dirs_, {40, L"lost", 41});  // a parent that is not recorded

    struct Case {
        int32_t id;
        const char* expected;
    };
    const Case cases[] = {
        {9, "C:\\Windows\\System32"},
        {1, "C:\\"},
        {7, "C:\\Windows"},
        {42, "(false)"},  // no such directory
        {0, "(false)"},
        {20, "(false)"},  // a loop ends when the buffer is full
        {30, "(false)"},
        {31, "(false)"},  // an empty path is no path
        {40, "(false)"},
    };
    for (const Case& c : cases) EXPECT_EQ(pathOf(c.id), c.expected) << "id " << c.id;
}

TEST_F(FindPathById, RefusesAMissingOrEmptyBuffer) {
    insertDirectory(dirs_, {1, L"C:\\", 0});
    wchar_t buffer[4] = L"abc";
    EXPECT_FALSE(cache_->extractor().findPathById(dirs_, 1, nullptr, 260));
    EXPECT_FALSE(cache_->extractor().findPathById(dirs_, 1, buffer, 0));
    EXPECT_EQ(buffer[0], L'a') << "a buffer of size 0 is not written";
}

TEST_F(FindPathById, APathOf258CharactersFitsAndOneMoreDoesNot) {
    // C:\ + a + \ + b: 3 + 100 + 1 + n characters.
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertDirectory(dirs_, {2, std::wstring(100, L'a'), 1});
    insertDirectory(dirs_, {3, std::wstring(154, L'b'), 2});  // 258 in all
    insertDirectory(dirs_, {4, std::wstring(155, L'b'), 2});  // 259
    insertDirectory(dirs_, {5, std::wstring(255, L'c'), 1});  // 258 in one component
    insertDirectory(dirs_, {6, std::wstring(256, L'c'), 1});  // 259

    EXPECT_EQ(pathOf(3), "C:\\" + std::string(100, 'a') + "\\" + std::string(154, 'b'));
    EXPECT_EQ(pathOf(4), "(false)");
    EXPECT_EQ(pathOf(5), "C:\\" + std::string(255, 'c'));
    EXPECT_EQ(pathOf(6), "(false)");
    // The limit is the buffer's: a smaller buffer takes two characters less than its size.
    EXPECT_EQ(pathOf(2, 105), "C:\\" + std::string(100, 'a'));
    EXPECT_EQ(pathOf(2, 104), "(false)");
}

TEST_F(FindPathById, RemembersUpTo32DirectoriesAndForgetsThemAllPastThat) {
    // A remembered directory is found even after its record is gone; 33 remembered directories
    // empty the memo at the next step, so the record is needed again.
    for (int32_t id = 1; id <= 40; ++id)
        insertDirectory(dirs_, {id, L"R" + std::to_wstring(id) + L":\\", 0});
    auto deleteRecord = [&](int32_t id) {
        RecordSet* rs = nullptr;
        cache_->directoriesTable()->openRecordSet(rs);
        for (bool more = moveFirst(rs); more; more = moveNext(rs)) {
            if (getInt32(rs, L"ID") == id) {
                ASSERT_TRUE(deleteCurrent(rs));
            }
        }
        cache_->directoriesTable()->closeRecordSet(rs);
    };

    for (int32_t id = 1; id <= 32; ++id) ASSERT_NE(pathOf(id), "(false)") << id;
    deleteRecord(1);
    EXPECT_EQ(pathOf(1), "R1:\\") << "32 entries: still remembered";

    ASSERT_EQ(pathOf(33), "R33:\\");  // the 33rd entry
    deleteRecord(2);
    EXPECT_EQ(pathOf(2), "(false)") << "33 entries: the memo was emptied before this look-up";
    EXPECT_EQ(pathOf(1), "(false)");
}

// ---- extraction ----

class Extraction : public PipelineMachine {
  protected:
    void openWith(uint32_t checksumFlags, ChecksumFilter* filter) {
        options_.checksumFlags = checksumFlags;
        options_.fileFilter = filter;
        cache_ = openCache();
        dirs_ = cache_->directoriesRecordSet();
        files_ = cache_->filesRecordSet();
    }
    void TearDown() override {
        if (cache_) closeCache(cache_);
        PipelineMachine::TearDown();
    }
    // The standard tree: C:\data (a, b, e), C:\data\sub (c), C:\other (d), C:\Windows (g),
    // C:\Windows\System32 (f); the files in the order a b c d e f g.
    void standardTree() {
        insertDirectory(dirs_, {1, L"C:\\", 0});
        insertDirectory(dirs_, {2, L"data", 1});
        insertDirectory(dirs_, {3, L"sub", 2});
        insertDirectory(dirs_, {4, L"other", 1});
        insertDirectory(dirs_, {5, L"Windows", 1});
        insertDirectory(dirs_, {6, L"System32", 5});
        insertFile(files_, {L"a", 2, 1});
        insertFile(files_, {L"b", 2, 2});
        insertFile(files_, {L"c", 3, 3});
        insertFile(files_, {L"d", 4, 4});
        insertFile(files_, {L"e", 2, 5});
        insertFile(files_, {L"f", 6, 6});
        insertFile(files_, {L"g", 5, 7});
    }
    int extract(const PathEntryList& include, const PathEntryList& exclude,
                const wchar_t* criteria = L"1", uint32_t timeoutMs = 10000) {
        return cache_->extractor().extractResults(&results_, criteria, DriveEntryList(), include,
                                                  exclude, files_, dirs_, false, timeoutMs);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& f : results_.files) out.push_back(narrow(f.name.c_str()));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<FS_Cache2> cache_;
    RecordSet* dirs_ = nullptr;
    RecordSet* files_ = nullptr;
    TestResultList results_;
};

TEST_F(Extraction, KeepsTheFilesOfIncludedDirectoriesThatNoPatternExcludes) {
    openWith(0, nullptr);
    standardTree();
    struct Case {
        PathEntryList include;
        PathEntryList exclude;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{{L"C:\\data", true}}, {}, {"a", "b", "c", "e"}},
        {{{L"C:\\data", false}}, {}, {"a", "b", "e"}},  // not the sub-directory
        {{{L"C:\\", true}}, {{L"C:\\Windows", true}}, {"a", "b", "c", "d", "e"}},
        {{{L"C:\\", true}}, {{L"C:\\Windows", false}}, {"a", "b", "c", "d", "e", "f"}},
        {{{L"C:\\data", true}}, {{L"C:\\data\\sub", false}}, {"a", "b", "e"}},
        {{{L"c:\\DATA", true}}, {}, {"a", "b", "c", "e"}},  // the query is not case-sensitive
        {{{L"C:\\data", true}, {L"C:\\other", true}}, {}, {"a", "b", "c", "d", "e"}},
        {{{L"C:\\?ther", false}}, {}, {"d"}},              // patterns, not plain prefixes
        {{{L"C:\\d*", false}}, {}, {"a", "b", "c", "e"}},  // a star spans backslashes
        {{{L"D:\\", true}}, {}, {}},
    };
    for (const Case& c : cases) {
        results_.files.clear();
        EXPECT_EQ(extract(c.include, c.exclude), kCacheSuccess);
        EXPECT_EQ(names(), c.expected) << narrow(c.include[0].path);
    }
}

TEST_F(Extraction, DecidesOncePerRunOfFilesInOneDirectory) {
    openWith(0, nullptr);
    standardTree();
    TraceCapture trace;
    ASSERT_EQ(extract({{L"C:\\data", true}}, {}), kCacheSuccess);

    std::vector<std::string> decisions;
    for (const TraceCapture::Line& l : trace.startingWith("FS_Cache2::extractResults")) {
        EXPECT_EQ(l.first, VELLOG_MAX) << l.second;
        decisions.push_back(l.second.substr(std::strlen("FS_Cache2::extractResults")));
    }
    const std::vector<std::string> expected = {
        " bIncludeFile=false",
        " for path: 'C:\\data'",
        " PATH INCLUDED: 'C:\\data'",  // a, b
        " bIncludeFile=false",
        " for path: 'C:\\data\\sub'",
        " PATH INCLUDED: 'C:\\data\\sub'",  // c
        " bIncludeFile=false",
        " for path: 'C:\\other'",
        " PATH NOT included: 'C:\\other'",  // d
        " bIncludeFile=false",
        " for path: 'C:\\data'",
        " PATH INCLUDED: 'C:\\data'",  // e
        " bIncludeFile=false",
        " for path: 'C:\\Windows\\System32'",
        " PATH NOT included: 'C:\\Windows\\System32'",  // f
        " bIncludeFile=false",
        " for path: 'C:\\Windows'",
        " PATH NOT included: 'C:\\Windows'",  // g
    };
    EXPECT_EQ(decisions, expected);

    // Every delivered file carries its directory with a trailing backslash and its record.
    ASSERT_EQ(results_.files.size(), 4u);
    EXPECT_EQ(delivered(results_), (std::vector<std::string>{"C:\\data\\|a", "C:\\data\\|b",
                                                             "C:\\data\\sub\\|c", "C:\\data\\|e"}));
    EXPECT_EQ(results_.files[0].size, 1);
    EXPECT_EQ(results_.files[0].attributes, 0x21B6u);
    EXPECT_EQ(results_.files[0].md5, L"0");
}

TEST_F(Extraction, ARootDirectoryKeepsItsSingleBackslash) {
    openWith(0, nullptr);
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertFile(files_, {L"boot.ini", 1});
    ASSERT_EQ(extract({{L"C:\\", true}}, {}), kCacheSuccess);
    EXPECT_EQ(delivered(results_), std::vector<std::string>{"C:\\|boot.ini"});
}

TEST_F(Extraction, AFileOfDirectoryZeroBeforeAnyLookUpIsLeftOut) {
    openWith(0, nullptr);
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertFile(files_, {L"orphan", 0});
    insertFile(files_, {L"kept", 1});
    TraceCapture trace;
    ASSERT_EQ(extract({{L"C:\\", true}}, {}), kCacheSuccess);
    EXPECT_EQ(names(), std::vector<std::string>{"kept"});
    EXPECT_EQ(trace.startingWith("FS_Cache2::extractResults for path:").size(), 1u);
}

TEST_F(Extraction, AFileWithoutItsDirectoryInterruptsWithUnusable) {
    openWith(0, nullptr);
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertFile(files_, {L"first", 1});
    insertFile(files_, {L"lost", 99});
    insertFile(files_, {L"never", 1});
    TraceCapture trace;
    EXPECT_EQ(extract({{L"C:\\", true}}, {}), kCacheUnusable);
    EXPECT_EQ(names(), std::vector<std::string>{"first"}) << "what was added stays added";
    EXPECT_TRUE(
        trace.contains("FS_Cache2::extractResults - findPathById() failed! extract "
                       "interrupted!"));
}

TEST_F(Extraction, ATimeOutOfZeroStopsBeforeTheFirstFile) {
    openWith(0, nullptr);
    standardTree();
    TraceCapture trace;
    EXPECT_EQ(extract({{L"C:\\", true}}, {}, L"1", 0), kCacheQueryTimedOut);
    EXPECT_TRUE(results_.files.empty());
    EXPECT_TRUE(trace.contains("FS_Cache2::extractResults - timed out!"));
    // An "infinite" time-out is the longest one, not one that has passed already.
    EXPECT_EQ(extract({{L"C:\\", true}}, {}, L"1", 0xFFFFFFFF), kCacheSuccess);
    EXPECT_EQ(results_.files.size(), 7u);
}

TEST_F(Extraction, CriteriaSelectTheFilesAndNothingMatchingIsNoFailure) {
    openWith(0, nullptr);
    standardTree();
    struct Case {
        const wchar_t* criteria;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {L"[SIZE] > 3", {"d", "e"}},
        {L"[FILENAME] == \"b\"", {"b"}},  // through the name index
        {L"[SIZE] > 1000", {}},
        {L"", {"a", "b", "c", "d", "e"}},  // no criteria: every file
    };
    for (const Case& c : cases) {
        results_.files.clear();
        TraceCapture trace;
        EXPECT_EQ(extract({{L"C:\\", true}}, {{L"C:\\Windows", true}}, c.criteria), kCacheSuccess)
            << narrow(c.criteria);
        EXPECT_EQ(names(), c.expected) << narrow(c.criteria);
    }
}

TEST_F(Extraction, CriteriaThatDoNotCompileFailWithTheParsersReason) {
    openWith(0, nullptr);
    standardTree();
    const wchar_t* const broken[] = {L"[SIZE] >", L"[SIZE] > 1 1", L"(([FILENAME]",
                                     L"[NOSUCH] == 1"};
    for (const wchar_t* criteria : broken) {
        getVelLogFs()->clearRecentLines();
        results_.files.clear();
        EXPECT_EQ(extract({{L"C:\\", true}}, {}, criteria), kCacheGeneralFailure)
            << narrow(criteria);
        EXPECT_TRUE(results_.files.empty());
        EXPECT_TRUE(recentlyTracedStart("SyntaxAnalyzer::")) << narrow(criteria);
        EXPECT_TRUE(recentlyTracedStart("FS_Cache2::extractResults - criteria '" +
                                        narrow(criteria) + "' cannot be compiled!"));
        // Also when no path is included: the criteria are the query's mistake either way.
        EXPECT_EQ(extract({}, {}, criteria), kCacheGeneralFailure) << narrow(criteria);
    }
    EXPECT_EQ(extract({{L"C:\\", true}}, {}, nullptr), kCacheGeneralFailure);

    // The record set is left usable: the next extraction with good criteria answers.
    EXPECT_EQ(extract({{L"C:\\", true}}, {}, L"1"), kCacheSuccess);
    EXPECT_EQ(results_.files.size(), 7u);
}

TEST_F(Extraction, NoIncludedPathAnswersSuccessWithoutResults) {
    openWith(0, nullptr);
    standardTree();
    TraceCapture trace;
    EXPECT_EQ(extract({}, {{L"C:\\", true}}), kCacheSuccess);
    EXPECT_TRUE(results_.files.empty());
    EXPECT_EQ(trace.startingWith("FS_Cache2::extractResults"),
              (std::vector<TraceCapture::Line>{
                  {VELLOG_MAX, "FS_Cache2::extractResults - no included paths specified!"}}));
}

// ---- the checksum filter ----

std::array<uint8_t, 16> md5OfText(const std::string& text) {
    std::array<uint8_t, 16> digest{};
    md5Of(text.data(), text.size(), digest.data());
    return digest;
}
std::wstring md5HexOf(const std::string& text) {
    const auto digest = md5OfText(text);
    wchar_t hex[33];
    md5ToHexWide(digest.data(), hex);
    return hex;
}

TEST_F(Extraction, TheFilterComparesTheSumsStoredInTheCache) {
    ChecksumFilter filter;
    filter.md5Values.push_back(md5OfText("alpha"));
    filter.crc32Values.push_back(0xCAFE);
    filter.crc32First1kValues.push_back(0xBEEF);
    filter.nonEmpty = 1;
    openWith(0xE0, &filter);
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertFile(files_, {L"md5", 1, 1, md5HexOf("alpha"), 1, 1});
    insertFile(files_, {L"md5-upper", 1, 1, L"2C1743A391305FBF367DF8E4F069F9F9", 1, 1});
    insertFile(files_, {L"crc", 1, 1, md5HexOf("beta"), 0xCAFE, 1});
    insertFile(files_, {L"q32", 1, 1, md5HexOf("gamma"), 1, 0xBEEF});
    insertFile(files_, {L"none", 1, 1, md5HexOf("delta"), 2, 2});
    // The build stores "0" and zero sums when it could not read a file: no sums to match, even
    // for a filter that lists the zero CRC-32 of an empty file.
    filter.crc32Values.push_back(0);
    insertFile(files_, {L"unread", 1, 1, L"0", 0, 0});

    ASSERT_EQ(md5HexOf("alpha"), L"2c1743a391305fbf367df8e4f069f9f9");
    ASSERT_EQ(extract({{L"C:\\", true}}, {}), kCacheSuccess);
    EXPECT_EQ(names(), (std::vector<std::string>{"crc", "md5", "md5-upper", "q32"}));
    // The host gets the stored texts and numbers.
    for (const auto& f : results_.files) {
        if (f.name == L"crc") {
            EXPECT_EQ(f.crc32, 0xCAFEu);
        }
        if (f.name == L"md5-upper") {
            EXPECT_EQ(f.md5, L"2C1743A391305FBF367DF8E4F069F9F9");
        }
    }

    // A filter whose emptiness word is 0 filters nothing, whatever it lists.
    filter.nonEmpty = 0;
    results_.files.clear();
    ASSERT_EQ(extract({{L"C:\\", true}}, {}), kCacheSuccess);
    EXPECT_EQ(results_.files.size(), 6u);
}

#if !defined(_WIN32)  // the tree on C: of the hermetic drive table (FSCANNER_DRIVES)
TEST_F(Extraction, WithoutStoredSumsTheFilterReadsTheFiles) {
    ChecksumFilter filter;
    filter.crc32Values = {crc32Of("hello", 5), 0};  // 0: the CRC-32 of an empty file
    filter.nonEmpty = 1;
    openWith(0, &filter);
    tree(L"C:\\data", {"hello.txt=hello", "world.txt=world", "empty.txt", "big.bin:5000"});
    // The first 1024 bytes of big.bin, and the MD5 of world.txt.
    filter.crc32First1kValues = {crc32Of(fstest::patternBytes(1024).data(), 1024)};
    filter.md5Values = {md5OfText("world")};

    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertDirectory(dirs_, {2, L"data", 1});
    // The stored columns say nothing (the cache keeps no sums); the host still gets them.
    for (const wchar_t* name :
         {L"hello.txt", L"world.txt", L"empty.txt", L"big.bin", L"gone.txt"}) {
        insertFile(files_, {name, 2});
    }
    fstest::writeFile(native(L"C:\\data\\other.txt"), "other");
    insertFile(files_, {L"other.txt", 2});

    ASSERT_EQ(extract({{L"C:\\data", true}}, {}), kCacheSuccess);
    // gone.txt is not on disk: its sums are unknown, so it matches nothing (not even the zero
    // CRC-32 that an unreadable file would otherwise show).
    EXPECT_EQ(names(),
              (std::vector<std::string>{"big.bin", "empty.txt", "hello.txt", "world.txt"}));
    for (const auto& f : results_.files) {
        EXPECT_EQ(f.md5, L"0");
        EXPECT_EQ(f.crc32, 0u);
    }
}

// A tree built by a cache object that kept checksums holds them; an object that keeps none uses
// them all the same, and reads only the files that have none stored.
TEST_F(Extraction, StoredSumsAreComparedByACacheThatKeepsNone) {
    ChecksumFilter filter;
    filter.nonEmpty = 1;
    openWith(0, &filter);
    tree(L"C:\\data", {"stored.txt=now", "unstored.txt=now"});
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertDirectory(dirs_, {2, L"data", 1});
    insertFile(files_, {L"stored.txt", 2, 3, md5HexOf("then"), crc32Of("then", 4), 0});
    insertFile(files_, {L"unstored.txt", 2, 3});
    struct Case {
        const char* md5Of;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"then", {"stored.txt"}},   // what the cache holds, not what the file holds now
        {"now", {"unstored.txt"}},  // read from the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.md5Of);
        filter.md5Values = {md5OfText(c.md5Of)};
        results_.files.clear();
        ASSERT_EQ(extract({{L"C:\\data", true}}, {}), kCacheSuccess);
        EXPECT_EQ(names(), c.expected);
    }
}
#endif  // !_WIN32

}  // namespace
}  // namespace pipeline
