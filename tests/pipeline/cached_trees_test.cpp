// Which cached trees a query may be answered from, on real trees: a tree built with exclusions,
// a folder walked as part of a tree above it, trees rebuilt below a root with exclusions of their
// own, the age of a tree against the maximum age, and trees built with or without checksums.
// Every answer is compared with a walk of the disk that applies the query's exclusions.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/checksums.h"
#include "base/strhelpers.h"
#include "pipeline_machine.h"

namespace pipeline {
namespace {

// A drive path from "T/d1" (below C:\) or "R:/S/d1" (another drive).
std::wstring onC(const std::string& relative) {
    const bool drive = relative.size() > 2 && relative[1] == ':';
    std::wstring path = drive ? widen(relative) : L"C:\\" + widen(relative);
    for (wchar_t& ch : path) {
        if (ch == L'/') ch = L'\\';
    }
    return path;
}

// One query: its roots and exclusions below C:\, and how many roots it must rebuild (-1: not
// looked at). `age` names a folder whose tree is made older than any maximum age first.
struct Step {
    std::vector<std::string> roots;
    std::vector<std::string> excluded;   // recursive
    std::vector<std::string> flat = {};  // not recursive: the folder's own files only
    int rebuilt = -1;
    std::string age = "";
};

std::string describe(const Step& s) {
    std::string out;
    for (const std::string& r : s.roots) out += r + " ";
    for (const std::string& x : s.excluded) out += "-x " + x + " ";
    for (const std::string& f : s.flat) out += "-f " + f + " ";
    return out;
}

class CachedTrees : public PipelineMachine {
  protected:
    void SetUp() override {
        PipelineMachine::SetUp();
        tree(L"C:\\T", {"top.txt:1", "d1/a.txt:2", "d1/sub/b.txt:3", "d1/sub/deep/c.txt:4",
                        "d1/other/o.txt:5", "d2/e.txt:6", "d2/sub/f.txt:7"});
        tree(L"R:\\S", {"top.txt:1", "d1/a.txt:2", "d1/sub/b.txt:3"});
    }
    void TearDown() override {
        if (cache_) closeCache(cache_);
        PipelineMachine::TearDown();
    }
    void freshCache() {
        if (cache_) closeCache(cache_);
        fstest::removeTree(native(cacheDir_));
        fstest::makeDirs(native(cacheDir_));
        cache_ = openCache();
    }
    int run(FsQuery& query, uint32_t maxAgeSeconds = 3600) {
        results_.files.clear();
        return cache_->runQuery(&results_, &query, 60000, maxAgeSeconds);
    }
    static TestQuery queryOf(const Step& s) {
        TestQuery query;
        for (const std::string& r : s.roots) {
            // Other drives than local ones are searched when the path names their media.
            const std::wstring media = r.size() > 2 && r[1] == ':' ? L"$all::" : L"";
            query.includedPaths.emplace_back((media + onC(r)).c_str(), true);
        }
        for (const std::string& x : s.excluded) {
            query.excludedPaths.emplace_back(onC(x).c_str(), true);
        }
        for (const std::string& f : s.flat) query.excludedPaths.emplace_back(onC(f).c_str(), false);
        return query;
    }

    // The files a walk of the disk finds for the query, in the form of answer().
    std::vector<std::string> onDisk(const Step& s) const {
        namespace fs = std::filesystem;
        auto below = [](const std::wstring& path, const std::wstring& folder) {
            return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                   path[folder.size()] == L'\\';
        };
        std::set<std::string> files;
        for (const std::string& r : s.roots) {
            const std::wstring root = onC(r);
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(native(root))) {
                if (!e.is_regular_file()) continue;
                const fs::path relative = fs::relative(e.path().parent_path(), native(root));
                std::wstring folder = root;
                if (relative != ".") folder += L"\\" + onC(relative.string()).substr(3);
                bool excluded = false;
                for (const std::string& x : s.excluded) {
                    excluded |= folder == onC(x) || below(folder, onC(x));
                }
                for (const std::string& f : s.flat) excluded |= folder == onC(f);
                if (excluded) continue;
                files.insert(narrow(folder.c_str()) + "\\|" + e.path().filename().string() + "|" +
                             std::to_string(e.file_size()));
            }
        }
        return std::vector<std::string>(files.begin(), files.end());
    }

    std::unique_ptr<FS_Cache2> cache_;
    TestResultList results_;
};

TEST_F(CachedTrees, EveryAnswerIsWhatAWalkOfTheDiskFinds) {
    struct Sequence {
        const char* what;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"built with an exclusion, then a folder inside without it",
         {{{"T"}, {"T/d1/sub"}, {}, 1}, {{"T/d1"}, {}, {}, 1}, {{"T/d1/sub"}, {}, {}, 0}}},
        {"built whole, then a folder inside with an exclusion: the whole tree serves",
         {{{"T"}, {}, {}, 1}, {{"T/d1"}, {"T/d1/sub"}, {}, 0}, {{"T"}, {}, {}, 0}}},
        {"a folder inside rebuilt with an exclusion, then the whole tree",
         {{{"T"}, {}, {}, 1},
          {{"T/d1"}, {"T/d1/sub"}, {}, 1, "T/d1"},
          {{"T"}, {}, {}, 1},
          {{"T/d1"}, {}, {}, 0}}},
        {"the same exclusion at two levels",
         {{{"T"}, {"T/d1/sub"}, {}, 1},
          {{"T/d1"}, {"T/d1/sub"}, {}, 0},
          {{"T/d1"}, {}, {}, 1},
          {{"T"}, {"T/d1/sub"}, {}, 0},
          {{"T"}, {}, {}, 1},
          {{"T/d1/sub"}, {}, {}, 0}}},
        {"a deeper root first",
         {{{"T/d1/sub"}, {}, {}, 1},
          {{"T"}, {"T/d1"}, {}, 1},
          {{"T/d1/sub"}, {}, {}, 1},
          {{"T/d1"}, {}, {}, 1},
          {{"T/d1/sub"}, {"T/d1/sub/deep"}, {}, 0},
          {{"T"}, {}, {}, 1}}},
        {"two roots, an exclusion in one of them",
         {{{"T/d1", "T/d2"}, {"T/d2/sub"}, {}, 2},
          {{"T/d2"}, {}, {}, 1},
          {{"T"}, {"T/d2/sub"}, {}, 1},
          // d2/sub is not in the cache; d1 is, but what T was built without is not known.
          {{"T/d1", "T/d2/sub"}, {}, {}, 2}}},
        {"a root inside another root of the same query",
         {{{"T", "T/d1"}, {"T/d1/sub"}, {}},
          {{"T/d1"}, {}, {}, 1},
          {{"T", "T/d1"}, {"T/d1/sub"}, {}}}},
        // There the answer keeps what only the build left out.
        {"a drive that is not local",
         {{{"R:/S"}, {}, {}, 1},
          {{"R:/S/d1"}, {"R:/S/d1/sub"}, {}, 1},
          {{"R:/S"}, {}, {}, 1},
          {{"R:/S"}, {"R:/S/d1/sub"}, {}, 1},
          {{"R:/S/d1"}, {"R:/S/d1/sub"}, {}, 0}}},
        {"exclusions that are not recursive",
         {{{"T"}, {}, {"T/d1"}, 1},
          {{"T/d1"}, {}, {}, 1},
          {{"T"}, {"T/d1"}, {}, 1},
          {{"T"}, {}, {"T/d1"}, 1},
          {{"T/d1/sub"}, {}, {}, 1}}},
    };
    for (const bool reopen : {false, true}) {
        for (const Sequence& q : sequences) {
            SCOPED_TRACE(std::string(q.what) + (reopen ? " (a new cache object each time)" : ""));
            freshCache();
            for (const Step& s : q.steps) {
                SCOPED_TRACE(describe(s));
                if (reopen) {
                    closeCache(cache_);
                    cache_ = openCache();
                }
                if (!s.age.empty()) ageDirectory(*cache_, onC(s.age).c_str(), 100000);
                TestQuery query = queryOf(s);
                TraceCapture trace;
                ASSERT_EQ(run(query), kCacheSuccess);
                EXPECT_EQ(answer(results_), onDisk(s));
                if (s.rebuilt >= 0) {
                    EXPECT_EQ(rebuiltRoots(trace).size(), static_cast<size_t>(s.rebuilt));
                }
            }
        }
    }
}

// The sums of each file of C:\T\d2 as the host receives them: "name md5".
std::vector<std::string> sumsOf(const TestResultList& results) {
    std::vector<std::string> out;
    for (const TestResultList::File& f : results.files) {
        out.push_back(narrow(f.name.c_str()) + " " + narrow(f.md5.c_str()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string md5HexOf(const std::string& text) {
    uint8_t digest[16];
    md5Of(text.data(), text.size(), digest);
    char hex[33];
    md5ToHexNarrow(hex, digest);
    return hex;
}

TEST_F(CachedTrees, ATreeWithoutChecksumsIsRebuiltForACacheThatKeepsThem) {
    const std::vector<std::string> withSums = {"e.txt " + md5HexOf(fstest::patternBytes(6)),
                                               "f.txt " + md5HexOf(fstest::patternBytes(7))};
    const std::vector<std::string> withoutSums = {"e.txt 0", "f.txt 0"};
    struct Query {
        const char* root;
        bool checksums;  // whether the cache object keeps them
        bool rebuilt;
        const std::vector<std::string>* sums;
    };
    const Query steps[] = {
        {"T/d2", false, true, &withoutSums},
        {"T/d2", true, true, &withSums},    // the sums are there, not zeros
        {"T/d2", false, false, &withSums},  // a tree with sums serves a cache without them
        {"T/d2", true, false, &withSums},
        {"T", false, true, nullptr},      // never walked: built, without sums
        {"T/d2", true, true, &withSums},  // walked as part of a tree above without sums
    };
    freshCache();
    for (const Query& s : steps) {
        SCOPED_TRACE(std::string(s.root) + (s.checksums ? " with checksums" : ""));
        closeCache(cache_);
        options_.checksumFlags = s.checksums ? 0xE0 : 0;
        cache_ = openCache();
        TestQuery query;
        query.includedPaths.emplace_back(onC(s.root).c_str(), true);
        TraceCapture trace;
        ASSERT_EQ(run(query), kCacheSuccess);
        EXPECT_EQ(rebuiltRoots(trace).size(), s.rebuilt ? 1u : 0u);
        if (s.sums != nullptr) {
            EXPECT_EQ(sumsOf(results_), *s.sums);
        }
    }
}

TEST_F(CachedTrees, AChecksumFilterUsesTheSumsStoredInTheCache) {
    options_.checksumFlags = 0xE0;
    freshCache();
    TestQuery query;
    query.includedPaths.emplace_back(L"C:\\T\\d2", true);
    ASSERT_EQ(run(query), kCacheSuccess);
    closeCache(cache_);

    // The file changes after the build. A cache object without sums of its own that filters by
    // the sums still answers from the stored ones, as it answers the size from the cache too:
    // it does not read every file again.
    fstest::writeFile(native(L"C:\\T\\d2\\e.txt"), "changed");
    struct Case {
        std::string md5;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {fstest::patternBytes(6), {"C:\\T\\d2\\|e.txt|6"}},
        {"changed", {}},
        {fstest::patternBytes(7), {"C:\\T\\d2\\sub\\|f.txt|7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.md5);
        ChecksumFilter filter;
        std::array<uint8_t, 16> digest{};
        md5Of(c.md5.data(), c.md5.size(), digest.data());
        filter.md5Values.push_back(digest);
        filter.nonEmpty = 1;
        options_.checksumFlags = 0;
        options_.fileFilter = &filter;
        cache_ = openCache();
        TraceCapture trace;
        ASSERT_EQ(run(query), kCacheSuccess);
        EXPECT_TRUE(rebuiltRoots(trace).empty());
        EXPECT_EQ(answer(results_), c.expected);
        closeCache(cache_);
        options_.fileFilter = nullptr;
    }
}

}  // namespace
}  // namespace pipeline

#endif  // !_WIN32
