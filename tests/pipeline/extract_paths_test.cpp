// Result extraction and the spelling of directory paths: on a drive whose file system tells
// letter case apart, include and exclude patterns compare with case; and directories stored under
// a second spelling of a path (an empty or "." or ".." component, left by older caches) list
// nothing, so that no answer holds a file twice.
#include <gtest/gtest.h>

#include "pipeline_machine.h"

namespace pipeline {
namespace {

class ExtractionPaths : public PipelineMachine {
  protected:
    void SetUp() override {
        PipelineMachine::SetUp();
        cache_ = openCache();
        dirs_ = cache_->directoriesRecordSet();
        files_ = cache_->filesRecordSet();
    }
    void TearDown() override {
        closeCache(cache_);
        PipelineMachine::TearDown();
    }
    std::vector<std::string> extract(const PathEntryList& include, const PathEntryList& exclude,
                                     const DriveEntryList& drives) {
        TestResultList results;
        EXPECT_EQ(cache_->extractor().extractResults(&results, L"1", drives, include, exclude,
                                                     files_, dirs_, false, 10000),
                  kCacheSuccess);
        return delivered(results);
    }
    static DriveEntryList driveC(bool caseSensitive) {
        DriveEntryList drives;
        drives.emplace_back(L"C:", L"ext4", kDriveTypeFixed);
        drives.back().caseSensitive = caseSensitive;
        return drives;
    }

    std::unique_ptr<FS_Cache2> cache_;
    RecordSet* dirs_ = nullptr;
    RecordSet* files_ = nullptr;
};

TEST_F(ExtractionPaths, PatternsCompareWithCaseOnADriveThatTellsCaseApart) {
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertDirectory(dirs_, {2, L"d1", 1});
    insertDirectory(dirs_, {3, L"D1", 1});
    insertFile(files_, {L"lower", 2, 1});
    insertFile(files_, {L"upper", 3, 2});
    struct Case {
        const char* name;
        bool caseSensitiveDrive;
        PathEntryList include;
        PathEntryList exclude;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a twin by its own name", true, {{L"C:\\D1", true}}, {}, {"C:\\D1\\|upper"}},
        {"an exclusion leaves its twin",
         true,
         {{L"C:\\", true}},
         {{L"C:\\D1", true}},
         {"C:\\d1\\|lower"}},
        {"a case-blind drive takes both",
         false,
         {{L"C:\\D1", true}},
         {},
         {"C:\\d1\\|lower", "C:\\D1\\|upper"}},
        {"a case-blind drive excludes both", false, {{L"C:\\", true}}, {{L"C:\\D1", true}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract(c.include, c.exclude, driveC(c.caseSensitiveDrive)), c.expected);
    }
}

TEST_F(ExtractionPaths, DirectoriesUnderASecondSpellingListNothing) {
    // C:\wd with a.txt; the same folder again as C:\wd\sub\.. and as C:\\wd, as older caches
    // stored them for those spellings.
    insertDirectory(dirs_, {1, L"C:\\", 0});
    insertDirectory(dirs_, {2, L"wd", 1});
    insertDirectory(dirs_, {3, L"sub", 2});
    insertDirectory(dirs_, {4, L"..", 3});
    insertDirectory(dirs_, {5, L"", 1});
    insertDirectory(dirs_, {6, L"wd", 5});
    insertDirectory(dirs_, {7, L".", 2});
    insertFile(files_, {L"a.txt", 2, 1});
    insertFile(files_, {L"b.txt", 3, 2});
    insertFile(files_, {L"a.txt", 4, 3});
    insertFile(files_, {L"a.txt", 6, 4});
    insertFile(files_, {L"a.txt", 7, 5});
    for (bool caseSensitive : {false, true}) {
        SCOPED_TRACE(caseSensitive ? "case-sensitive drive" : "case-blind drive");
        EXPECT_EQ(extract({{L"C:\\", true}}, {}, driveC(caseSensitive)),
                  (std::vector<std::string>{"C:\\wd\\|a.txt", "C:\\wd\\sub\\|b.txt"}));
    }
}

}  // namespace
}  // namespace pipeline
