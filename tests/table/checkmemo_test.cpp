// The check memo: the age rule of the stamps it records, its file form (a memo that is cut,
// flipped or of another form is none), which stamps it trusts, and a table's open-time checks
// through it: skipped for files found whole before and unchanged since, run again, and finding
// the damage, for every file that changed.
#include "store/checkmemo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "table_fixture.h"

namespace {

using namespace tabletest;

// The file without its last `count` bytes.
void dropLast(Bytes& bytes, size_t count) {
    bytes.resize(bytes.size() > count ? bytes.size() - count : 0);
}

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMs = 1000000;

os::FileStamp stampAt(int64_t write, int64_t change) {
    os::FileStamp stamp;
    stamp.volume = 7;
    stamp.fileId = 42;
    stamp.size = 524288;
    stamp.writeTime = write;
    stamp.changeTime = change;
    return stamp;
}

TEST(CheckMemoAge, AStampIsRecordedOnlyWellBehindItsClock) {
    const int64_t now = 1700000000 * kSecond + 500 * kMs;
    struct Case {
        const char* what;
        int64_t write;
        int64_t change;
        bool old;
    };
    const Case cases[] = {
        {"fine times, 150 ms old", now - 150 * kMs + 1, now - 150 * kMs, true},
        {"fine times, 50 ms old", now - 50 * kMs, now - 60 * kMs, false},
        {"fine write time, change time newer", now - 5 * kSecond, now - 20 * kMs, false},
        {"fine times, exactly at the margin", now - 100 * kMs, now - 100 * kMs, false},
        // Whole seconds: a clock of 2 s (FAT) may have written them.
        {"whole seconds, 1.5 s old", 1699999999 * kSecond, 1699999999 * kSecond, false},
        {"whole seconds, 3.5 s old", 1699999997 * kSecond, 1699999997 * kSecond, true},
        {"from the future", now + kSecond, now + kSecond, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckMemo::oldEnough(stampAt(c.write, c.change), now), c.old);
        // And what is not old enough is not recorded.
        CheckMemo memo;
        memo.load(L"", now);
        const os::FileStamp stamp = stampAt(c.write, c.change);
        memo.record(L"records t", &stamp, 1);
        EXPECT_EQ(memo.gained(), c.old);
        EXPECT_EQ(memo.covers(L"records t", &stamp, 1), c.old);
    }
}

// A memo as a cache holds it: loaded at `now`, two entries recorded.
CheckMemo memoWithEntries(int64_t now, const os::FileStamp& a, const os::FileStamp& b) {
    CheckMemo memo;
    memo.load(L"", now);
    memo.record(L"records t", &a, 1);
    const os::FileStamp both[2] = {a, b};
    memo.record(L"chains t_ID", both, 2);
    return memo;
}

TEST(CheckMemoFile, ItsBytesReadBackAndAnyDamageMakesItNoMemo) {
    const int64_t now = 1700000000 * kSecond;
    const os::FileStamp a = stampAt(now - 10 * kSecond + 5, now - 9 * kSecond + 3);
    os::FileStamp b = a;
    b.fileId = 43;
    CheckMemo memo = memoWithEntries(now, a, b);
    ASSERT_EQ(memo.entryCount(), 2u);
    ASSERT_TRUE(memo.gained());
    const std::vector<uint8_t> bytes = memo.serialize();

    CheckMemo read;
    ASSERT_TRUE(read.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(read.serialize(), bytes);

    // Cut at every length, and each byte flipped: never a memo.
    for (size_t length = 0; length < bytes.size(); ++length) {
        CheckMemo cut;
        EXPECT_FALSE(cut.parse(bytes.data(), length)) << "cut to " << length;
        EXPECT_EQ(cut.entryCount(), 0u);
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> flipped = bytes;
        flipped[at] ^= 0x10;
        CheckMemo damaged;
        EXPECT_FALSE(damaged.parse(flipped.data(), flipped.size())) << "byte " << at;
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(read.parse(longer.data(), longer.size()));
}

TEST(CheckMemoTrust, AStampThatDiffersInAnyFieldIsNotTrusted) {
    const int64_t now = 1700000000 * kSecond;
    const os::FileStamp a = stampAt(now - 10 * kSecond + 5, now - 9 * kSecond + 3);
    os::FileStamp b = a;
    b.fileId = 43;
    CheckMemo memo = memoWithEntries(now, a, b);
    const os::FileStamp both[2] = {a, b};
    EXPECT_TRUE(memo.covers(L"chains t_ID", both, 2));
    EXPECT_TRUE(memo.covers(L"records t", &a, 1));
    EXPECT_FALSE(memo.covers(L"chains t_PATHNAME", both, 2)) << "another check";
    EXPECT_FALSE(memo.covers(L"chains t_ID", both, 1)) << "fewer files";

    const std::vector<std::pair<const char*, std::function<void(os::FileStamp&)>>> changes = {
        {"volume", [](os::FileStamp& s) { ++s.volume; }},
        {"file ID", [](os::FileStamp& s) { ++s.fileId; }},
        {"size", [](os::FileStamp& s) { ++s.size; }},
        {"write time", [](os::FileStamp& s) { ++s.writeTime; }},
        {"change time", [](os::FileStamp& s) { ++s.changeTime; }},
    };
    for (const auto& [field, change] : changes) {
        for (size_t which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::string(field) + (which == 0 ? " of the first" : " of the second"));
            os::FileStamp found[2] = {a, b};
            change(found[which]);
            EXPECT_FALSE(memo.covers(L"chains t_ID", found, 2));
        }
    }

    // Once the files are about to change, nothing is trusted, recorded or written.
    memo.disable();
    EXPECT_FALSE(memo.covers(L"records t", &a, 1));
    memo.record(L"records u", &a, 1);
    EXPECT_FALSE(memo.gained());
}

// ---- a table's checks through the memo ----

class TableChecks : public TableTest {
  protected:
    void build() {
        for (const char* file : buildCheckedTable(dir(), true)) {
            originals_[file] = fileBytes(file);
        }
    }
    // The files as built, rewritten, and then left alone for longer than the margin of their
    // clock, so that a check of them may record them.
    void restoreAndAge() {
        for (const auto& [file, bytes] : originals_) setFileBytes(file, bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Opens "t" with the memo, checks the records and every index as an open and the first
    // changes do: the file it blames ("" for none) and how many full checks ran.
    std::string checked(CheckMemo& memo, uint64_t* fullChecks) {
        const uint64_t before = CheckMemo::fullChecksRun();
        FS_Table table(L"t", dir(), true);
        table.setCheckMemo(&memo);
        std::wstring damaged;
        std::string verdict;
        if (!table.open()) {
            verdict = nameOf(table.openFailure());
        } else if (!table.verify(&damaged)) {
            verdict = nameOf(damaged);
        }
        *fullChecks = CheckMemo::fullChecksRun() - before;
        return verdict;
    }
    static std::string nameOf(const std::wstring& path) {
        const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
        return std::string(name.begin(), name.end());
    }
    static void setU32(Bytes& bytes, size_t offset, uint32_t value) {
        for (uint32_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    std::map<std::string, Bytes> originals_;
};

TEST_F(TableChecks, UnchangedFilesFoundWholeAreNotCheckedAgain) {
    build();
    restoreAndAge();
    CheckMemo memo;
    memo.load(L"", os::fileTimeNow());
    uint64_t fullChecks = 0;
    EXPECT_EQ(checked(memo, &fullChecks), "");
    EXPECT_EQ(fullChecks, 3u) << "the records and two indexes";
    EXPECT_EQ(memo.entryCount(), 3u);

    // The memo as the next process reads it from its file.
    const std::vector<uint8_t> bytes = memo.serialize();
    CheckMemo next;
    next.load(L"", os::fileTimeNow());
    ASSERT_TRUE(next.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(checked(next, &fullChecks), "");
    EXPECT_EQ(fullChecks, 0u);
    EXPECT_FALSE(next.gained()) << "nothing new to write";

    // Without a memo every check runs, as before.
    FS_Table plain(L"t", dir(), true);
    ASSERT_TRUE(plain.open());
    const uint64_t before = CheckMemo::fullChecksRun();
    EXPECT_TRUE(plain.verify(nullptr));
    EXPECT_EQ(CheckMemo::fullChecksRun() - before, 3u);
}

TEST_F(TableChecks, FilesTooNewAreCheckedEveryTimeAndNotRecorded) {
    build();
    for (const auto& [file, bytes] : originals_) setFileBytes(file, bytes);
    // Now is 50 ms after the newest time of the files.
    int64_t newest = 0;
    for (const auto& entry : originals_) {
        std::unique_ptr<AbstractMmFile> file(
            createMmFile(path(std::wstring(entry.first.begin(), entry.first.end())).c_str()));
        os::FileStamp stamp;
        ASSERT_TRUE(file->open());
        ASSERT_TRUE(file->openStamp(&stamp));
        newest = std::max({newest, stamp.writeTime, stamp.changeTime});
        file->close();
    }
    CheckMemo memo;
    memo.load(L"", newest + 50 * kMs);
    uint64_t fullChecks = 0;
    EXPECT_EQ(checked(memo, &fullChecks), "");
    EXPECT_EQ(fullChecks, 3u);
    EXPECT_EQ(memo.entryCount(), 0u);
    EXPECT_FALSE(memo.gained());
}

// Each damage that the consistency tests make, made after a check recorded the files whole:
// the next check reads the damaged file in full and blames it.
TEST_F(TableChecks, DamageAfterTheMemoWasRecordedIsFound) {
    build();
    const uint32_t bucket = keyBucket(L"SAME");
    ASSERT_EQ(u32At(originals_["t_PATHNAME.idx"], bucket * 8 + 4), 65539u);
    struct Case {
        const char* what;
        const char* file;  // the file damaged, and the one blamed
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"position file cut", "t.pxx", [](Bytes& b) { dropLast(b, 4); }},
        {"data file zero-filled", "t.dat", [](Bytes& b) { b.assign(b.size(), 0); }},
        {"index zero-filled", "t_ID.idx", [](Bytes& b) { b.assign(b.size(), 0); }},
        {"index cut", "t_PATHNAME.idx", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"a live position entry zeroed", "t.pxx", [&](Bytes& b) { setU32(b, 4, 0); }},
        {"a chain that climbs", "t_PATHNAME.idx",
         [&](Bytes& b) { setU32(b, 65537 * 8 + 4, 65539); }},
        {"a slot no chain reaches", "t_PATHNAME.idx",
         [](Bytes& b) {
             b.insert(b.end(), {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restoreAndAge();
        CheckMemo memo;
        memo.load(L"", os::fileTimeNow());
        uint64_t fullChecks = 0;
        ASSERT_EQ(checked(memo, &fullChecks), "");
        ASSERT_EQ(memo.entryCount(), 3u);
        const std::vector<uint8_t> recorded = memo.serialize();

        Bytes damaged = originals_[c.file];
        c.damage(damaged);
        setFileBytes(c.file, damaged);
        CheckMemo next;
        next.load(L"", os::fileTimeNow());
        ASSERT_TRUE(next.parse(recorded.data(), recorded.size()));
        EXPECT_EQ(checked(next, &fullChecks), c.file);
        EXPECT_GE(fullChecks, 1u);
    }
}

}  // namespace
