// Caches built by the real program, damaged file by file, then queried again and compared with a
// walk of the tree: the damage is noticed when the cache opens, named in one trace line, and the
// cache is built anew (a counter behind the table is raised instead); no answer misses a file or
// lists one twice. Also what a compaction that was killed or that failed leaves behind.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../fscanner/fscanner_fixture.h"
#include "file_bytes.h"
#include "store/table.h"

namespace {

namespace fs = std::filesystem;
using fstest::Bytes;

// The file without its last `count` bytes.
void dropLast(Bytes& bytes, size_t count) {
    bytes.resize(bytes.size() > count ? bytes.size() - count : 0);
}

class DamagedCache : public FscannerTest {
  protected:
    void SetUp() override {
        // Folders holding files of the same names, so that the name indexes have long chains,
        // and a few names of their own.
        for (const char* folder : {"data", "data/one", "data/two", "data/two/deep"}) {
            fstest::makeDirs(native(folder));
            for (int i = 0; i < 40; ++i) {
                fstest::writeFile(native(std::string(folder) + "/same" + std::to_string(i)), "x");
            }
            fstest::writeFile(
                native(std::string(folder) + "/own-" + fs::path(folder).filename().string()),
                "own");
        }
        const fsprogram::Outcome built = query({"-q", "C:\\data"});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        for (const std::string& name : fstest::namesIn(userCache())) {
            originals_[name] = fstest::readBytes(cacheFile(name));
        }
        ASSERT_EQ(originals_.size(), 16u);  // 13 table files, the counter, two digests
    }

    std::string cacheFile(const std::string& name) const { return userCache() + "/" + name; }
    // The path of a cache file as the trace writes it.
    std::string traced(const std::string& name) const {
        return cacheDrivePath() + "\\__" + user() + "\\" + name;
    }
    // The cache directory holding what the first query left, nothing else.
    void restore() const {
        for (const std::string& name : fstest::namesIn(userCache())) {
            std::error_code ec;
            fs::remove_all(cacheFile(name), ec);
        }
        for (const auto& [name, bytes] : originals_) fstest::writeBytes(cacheFile(name), bytes);
    }
    // The regular files below C:\data (minus those below `without`), sorted as sortedOut().
    std::vector<std::string> walk(const std::string& without = "") const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(native("data"))) {
            const std::string path = entry.path().string();
            if (!without.empty() && path.rfind(native(without) + "/", 0) == 0) continue;
            if (entry.is_regular_file()) files.push_back(path);
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    std::vector<std::string> cptFiles() const {
        std::vector<std::string> found;
        for (const std::string& name : fstest::namesIn(userCache())) {
            if (name.find("_cpt") != std::string::npos) found.push_back(name);
        }
        return found;
    }
    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    std::map<std::string, Bytes> originals_;
};

enum Damage { kEmptied, kCutInHalf, kZeroFilled };

Bytes damaged(const Bytes& whole, Damage how) {
    switch (how) {
        case kEmptied:
            return Bytes();
        case kCutInHalf:
            return Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
        default:
            return Bytes(whole.size(), 0);
    }
}

// The indexes that a query for every file of a tree answered from a warm cache does not walk:
// their chains are checked where they are first used, by a query that looks a file name up or
// by the first query that changes the cache.
const char* const kIndexesNotWalked[] = {"fsc_dir_PARENTID.idx", "fsc_dir_SHORTPATHNAME.idx",
                                         "fsc_fil_FILENAME.idx", "fsc_fil_PATHID.idx",
                                         "fsc_fil_SHORTFILENAME.idx"};

TEST_F(DamagedCache, EachFileDamagedEachWayIsNoticedAndTheAnswerIsTheTree) {
    const std::vector<std::string> expected = walk();
    const std::string log = scratch / "damage.log";
    const std::string lookupLog = scratch / "lookup.log";
    const std::string changeLog = scratch / "change.log";
    for (const auto& [file, whole] : originals_) {
        for (Damage how : {kEmptied, kCutInHalf, kZeroFilled}) {
            SCOPED_TRACE(file + (how == kEmptied     ? " emptied"
                                 : how == kCutInHalf ? " cut in half"
                                                     : " zero-filled"));
            restore();
            fstest::writeBytes(cacheFile(file), damaged(whole, how));
            fs::remove(log);
            // A structured binding cannot be captured before C++20 (clang refuses it).
            const std::string& damagedFile = file;
            const bool walked =
                std::none_of(std::begin(kIndexesNotWalked), std::end(kIndexesNotWalked),
                             [&](const char* name) { return damagedFile == name; });
            if (file == "fsc_fil_FILENAME.idx") {
                // A look-up through the damaged index notices it before it answers anything.
                fs::remove(lookupLog);
                const fsprogram::Outcome lookup = query(
                    {"-q", "--log", lookupLog, "-c", "[FILENAME] == \"own-one\"", "C:\\data"});
                EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
                EXPECT_EQ(lookup.sortedOut(), std::vector<std::string>{native("data/one/own-one")});
                EXPECT_EQ(occurrences(fsprogram::readFile(lookupLog),
                                      "damaged cache file '" + traced(file) + "'"),
                          1u);
                restore();
                fstest::writeBytes(cacheFile(file), damaged(whole, how));
            }
            const fsprogram::Outcome first = query({"-q", "--log", log, "C:\\data"});
            EXPECT_EQ(first.exitCode, 0) << first.err;
            EXPECT_EQ(first.sortedOut(), expected);
            // The digest files only decide whether a tree is trusted, and a counter behind the
            // table is mended where it is read; every other file is one that the open or the
            // query's own look-ups check.
            if (file != "ex_hash" && file != "pr_hash" && file != "fsc_dir.counter" && walked) {
                const std::string trace = fsprogram::readFile(log);
                EXPECT_EQ(occurrences(trace, "damaged cache file"), 1u) << trace;
                EXPECT_EQ(occurrences(trace, "damaged cache file '" + traced(file) + "'"), 1u)
                    << trace;
            }
            if (!walked) {
                // Not walked, so not read: the answer did not depend on it. The first change
                // (a changed exclusion list rebuilds the tree) checks every index first.
                EXPECT_EQ(occurrences(fsprogram::readFile(log), "damaged cache file"), 0u);
                fs::remove(changeLog);
                const fsprogram::Outcome change =
                    query({"-q", "--log", changeLog, "-x", "C:\\data\\two", "C:\\data"});
                EXPECT_EQ(change.exitCode, 0) << change.err;
                EXPECT_EQ(change.sortedOut(), walk("data/two"));
                const std::string trace = fsprogram::readFile(changeLog);
                EXPECT_EQ(occurrences(trace, "damaged cache file"), 1u) << trace;
                EXPECT_EQ(occurrences(trace, "damaged cache file '" + traced(file) + "'"), 1u)
                    << trace;
            }
            const fsprogram::Outcome second = query({"-q", "C:\\data"});
            EXPECT_EQ(second.exitCode, 0) << second.err;
            EXPECT_EQ(second.sortedOut(), expected);
        }
    }
}

// After a query has recorded which files it found whole (the check memo, written once the files
// are older than the margin of their clock), damage of every kind is still noticed by the next
// query that reads the file, and the answer is the tree.
TEST_F(DamagedCache, DamageAfterAQueryRecordedTheCheckMemoIsNoticed) {
    auto setU32 = [](Bytes& b, size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    // The first overflow slot that goes on to another: pointed at itself, its chain climbs.
    auto climb = [&](Bytes& b) {
        for (size_t slot = 65536; slot < b.size() / 8; ++slot) {
            if (fstest::u32At(b, slot * 8 + 4) != 0xFFFFFFFFu) {
                setU32(b, slot * 8 + 4, static_cast<uint32_t>(slot));
                return;
            }
        }
        ADD_FAILURE() << "no chain of three";
    };
    struct Case {
        const char* what;
        const char* file;
        std::function<void(Bytes&)> damage;
        bool lookUp;  // noticed by a look-up through the name index
    };
    const Case cases[] = {
        {"data file cut in half", "fsc_fil.dat", [](Bytes& b) { b.resize(b.size() / 2); }, false},
        {"position file zero-filled", "fsc_dir.pxx", [](Bytes& b) { b.assign(b.size(), 0); },
         false},
        {"a live position entry zeroed", "fsc_fil.pxx", [&](Bytes& b) { setU32(b, 8, 0); }, false},
        {"path index cut", "fsc_dir_PATHNAME.idx", [](Bytes& b) { dropLast(b, 8); }, false},
        {"a chain that climbs", "fsc_fil_FILENAME.idx", climb, true},
        {"a slot no chain reaches", "fsc_fil_FILENAME.idx",
         [](Bytes& b) {
             b.insert(b.end(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
         },
         true},
    };
    const std::string memo = "fsc_dir.checked";
    const std::string log = scratch / "memo-damage.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const std::vector<std::string> criteria =
            c.lookUp ? std::vector<std::string>{"-c", "[FILENAME] == \"same7\""}
                     : std::vector<std::string>{};
        std::vector<std::string> arguments = {"-q"};
        arguments.insert(arguments.end(), criteria.begin(), criteria.end());
        arguments.push_back("C:\\data");
        const fsprogram::Outcome recording = query(arguments);
        ASSERT_EQ(recording.exitCode, 0) << recording.err;
        ASSERT_TRUE(fstest::exists(cacheFile(memo))) << "no memo recorded";

        Bytes bytes = originals_[c.file];
        c.damage(bytes);
        fstest::writeBytes(cacheFile(c.file), bytes);
        fs::remove(log);
        std::vector<std::string> logged = {"-q", "--log", log};
        logged.insert(logged.end(), arguments.begin() + 1, arguments.end());
        const fsprogram::Outcome next = query(logged);
        EXPECT_EQ(next.exitCode, 0) << next.err;
        std::vector<std::string> expected;
        for (const std::string& path : walk()) {
            if (!c.lookUp || fs::path(path).filename() == "same7") expected.push_back(path);
        }
        EXPECT_EQ(next.sortedOut(), expected);
        EXPECT_EQ(
            occurrences(fsprogram::readFile(log), "damaged cache file '" + traced(c.file) + "'"),
            1u);
    }
}

// A counter below the highest directory ID would hand IDs out again at the next build.
TEST_F(DamagedCache, ACounterBehindTheTableIsRaisedSoThatRebuildsStayWhole) {
    const std::string counter = "fsc_dir.counter";
    for (Damage how : {kEmptied, kCutInHalf, kZeroFilled}) {
        SCOPED_TRACE(how == kEmptied     ? "emptied"
                     : how == kCutInHalf ? "cut in half"
                                         : "zero-filled");
        restore();
        fstest::writeBytes(cacheFile(counter), damaged(originals_[counter], how));
        // A changed exclusion list has the tree rebuilt, and so does changing it back.
        const fsprogram::Outcome without = query({"-q", "-x", "C:\\data\\two", "C:\\data"});
        EXPECT_EQ(without.exitCode, 0) << without.err;
        EXPECT_EQ(without.sortedOut(), walk("data/two"));
        for (int round = 0; round < 2; ++round) {
            const fsprogram::Outcome all = query({"-q", "C:\\data"});
            EXPECT_EQ(all.exitCode, 0) << all.err;
            EXPECT_EQ(all.sortedOut(), walk());
        }
        EXPECT_GE(fstest::u32At(fstest::readBytes(cacheFile(counter)), 0),
                  fstest::u32At(originals_[counter], 0));
    }
}

// A compaction killed half-way leaves its temporary table and index files beside the cache, and
// the update flag; an older program may also have left them without the flag.
TEST_F(DamagedCache, WhatAnInterruptedCompactionLeftIsRemovedByTheNextOpenAndByReset) {
    auto plant = [&](bool withFlag) {
        for (const auto& [name, bytes] : originals_) {
            const size_t dot = name.rfind('.');
            if (name.rfind("fsc_", 0) != 0 || dot == std::string::npos) continue;
            const std::string stem = name.substr(0, dot);
            const std::string extension = name.substr(dot);
            if (extension == ".counter") continue;
            // fsc_dir.dat -> fsc_dir_cpt.dat, fsc_dir_idx.dat -> fsc_dir_cpt_idx.dat,
            // fsc_dir_ID.idx -> fsc_dir_ID_cpt.idx
            const bool list = stem.size() > 4 && stem.compare(stem.size() - 4, 4, "_idx") == 0;
            const std::string temp = list ? stem.substr(0, stem.size() - 4) + "_cpt_idx" + extension
                                          : stem + "_cpt" + extension;
            fstest::writeBytes(cacheFile(temp), bytes);
        }
        if (withFlag) fstest::writeBytes(cacheFile("fsc_dir.cuflag"), {});
        ASSERT_GE(cptFiles().size(), 13u);
    };
    for (bool withFlag : {true, false}) {
        SCOPED_TRACE(withFlag ? "with the update flag" : "without the update flag");
        restore();
        plant(withFlag);
        const fsprogram::Outcome next = query({"-q", "C:\\data"});
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(next.sortedOut(), walk());
        EXPECT_EQ(cptFiles(), std::vector<std::string>{});

        restore();
        plant(withFlag);
        const fsprogram::Outcome reset = query({"--reset"});
        EXPECT_EQ(reset.exitCode, 0) << reset.err;
        EXPECT_EQ(fstest::namesIn(userCache()), std::set<std::string>{"pr_hash"});
    }
}

// A compaction that fails keeps the update flag: the next open builds the cache anew rather than
// trusting files that may be half replaced.
TEST_F(DamagedCache, AFailedCompactionKeepsTheUpdateFlagUntilTheCacheIsBuiltAgain) {
    const std::string log = scratch / "compact.log";
    // A folder where the compaction's temporary position file would go.
    fstest::makeDirs(cacheFile("fsc_fil_cpt.pxx"));
    // Rebuilding the tree without a folder deletes more than the compaction threshold.
    const fsprogram::Outcome rebuilt =
        query({"-q", "--log", log, "-x", "C:\\data\\two", "C:\\data"});
    EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
    EXPECT_EQ(rebuilt.sortedOut(), walk("data/two"));
    EXPECT_NE(fsprogram::readFile(log).find("cache compaction failed"), std::string::npos);
    EXPECT_TRUE(fstest::exists(cacheFile("fsc_dir.cuflag")));
    EXPECT_EQ(cptFiles(), std::vector<std::string>{"fsc_fil_cpt.pxx"}) << "only the folder stays";

    fs::remove(cacheFile("fsc_fil_cpt.pxx"));
    fs::remove(log);
    const fsprogram::Outcome next =
        query({"-q", "--log", log, "-vvvv", "-x", "C:\\data\\two", "C:\\data"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.sortedOut(), walk("data/two"));
    EXPECT_NE(fsprogram::readFile(log).find("cache corrupted or directoriesIndex invalid"),
              std::string::npos);
    EXPECT_FALSE(fstest::exists(cacheFile("fsc_dir.cuflag")));
    EXPECT_EQ(cptFiles(), std::vector<std::string>{});
}

// A cache written while letter case folded another way holds keys beyond ASCII in the bucket of
// the old fold. Here the Kelvin sign's folder is moved to the bucket of the key that keeps the
// sign (the old upper case), away from the one of "K" (today's). Unnoticed, a query of that
// folder would miss it and build its tree a second time beside the first.
class FoldMovedCache : public DamagedCache {
  protected:
    void SetUp() override {
        fstest::makeDirs(native(kFolder));
        fstest::writeFile(native(std::string(kFolder) + "/k.txt"), "k");
        DamagedCache::SetUp();
    }
    static constexpr const char* kFolder = "data/\xE2\x84\xAA-dir";  // U+212A KELVIN SIGN
};

TEST_F(FoldMovedCache, AKeyInTheBucketOfAnotherFoldIsNoticedAndNothingIsListedTwice) {
    const std::string indexName = "fsc_dir_PATHNAME.idx";
    Bytes index = fstest::readBytes(cacheFile(indexName));
    // A folder's record holds its own name; its path is the chain of its parents.
    std::wstring today = L"\u212A-dir";
    toKeyCase(today.data());
    ASSERT_EQ(today, L"K-DIR");
    const std::wstring before = L"\u212A-DIR";
    const size_t from = static_cast<size_t>(keyBucket(today.c_str())) * kIndexSlotBytes;
    const size_t to = static_cast<size_t>(keyBucket(before.c_str())) * kIndexSlotBytes;
    ASSERT_NE(from, to);
    ASSERT_LE(kIndexBuckets * kIndexSlotBytes, index.size());
    // The folder is alone in its bucket and the other bucket is empty, so that moving the head
    // slot leaves every chain whole (what the open's index check looks at).
    const Bytes empty(kIndexSlotBytes, 0xFF);
    ASSERT_NE(Bytes(index.begin() + from, index.begin() + from + 4), Bytes(4, 0xFF));
    ASSERT_EQ(Bytes(index.begin() + from + 4, index.begin() + from + 8), Bytes(4, 0xFF));
    ASSERT_EQ(Bytes(index.begin() + to, index.begin() + to + 8), empty);
    std::copy(index.begin() + from, index.begin() + from + 8, index.begin() + to);
    std::copy(empty.begin(), empty.end(), index.begin() + from);
    fstest::writeBytes(cacheFile(indexName), index);

    const std::string log = scratch / "fold.log";
    const fsprogram::Outcome folder = query({"-q", "--log", log, "C:\\data\\\xE2\x84\xAA-dir"});
    EXPECT_EQ(folder.exitCode, 0) << folder.err;
    EXPECT_EQ(folder.sortedOut(),
              std::vector<std::string>{native(std::string(kFolder) + "/k.txt")});
    const std::string trace = fsprogram::readFile(log);
    EXPECT_EQ(occurrences(trace, "damaged cache file '" + traced(indexName) + "'"), 1u) << trace;
    const fsprogram::Outcome all = query({"-q", "C:\\data"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.sortedOut(), walk());
}
}  // namespace

#endif  // !_WIN32
