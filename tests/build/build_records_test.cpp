// The records a cache build writes: directory IDs, names and parents, ancestors, time stamps,
// file facts and attribute codes, what a walk leaves alone (links, non-recursive roots,
// exclusions, over-long paths) and the time budget.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <sys/stat.h>

#include <ctime>

#include "base/checksums.h"
#include "base/strhelpers.h"
#include "build_fixture.h"

using namespace buildtest;

namespace {

// An empty relative name stands for the prefix itself, so {L"", L"real"} under C:\links gives
// C:\links and C:\links\real, without a trailing backslash on the first. The result is a set, so
// the order in which a walk meets the entries has no part in a comparison.
std::set<std::wstring> withPrefix(const std::wstring& prefix,
                                  std::initializer_list<const wchar_t*> relative) {
    std::set<std::wstring> out;
    for (const wchar_t* r : relative) out.insert(*r ? prefix + L"\\" + r : prefix);
    return out;
}

// Whole seconds in 32 bits, the type the directory records' creationTime is compared with. Tests
// read it before a build, and some after it too, and compare inclusively, because a quick build
// can begin and end within the same second.
uint32_t nowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

}  // namespace

TEST_F(BuildTest, RecordsAncestorsDirectoriesAndFilesOfATree) {
    tree(L"C:\\t\\root", {"f1.txt:100", "a/f2.txt:5", "a/b/f3.txt", "c/"});
    const uint32_t before = nowSeconds();
    ASSERT_EQ(build(L"C:\\t\\root"), kBuildDone);
    const uint32_t after = nowSeconds();

    std::map<std::wstring, DirRecord> dirs = directoriesByPath();
    ASSERT_EQ(dirs.size(), 6u);
    // Ancestors are created from the root down, without short names or time stamps.
    const DirRecord& drive = dirs.at(L"C:\\");
    const DirRecord& t = dirs.at(L"C:\\t");
    const DirRecord& root = dirs.at(L"C:\\t\\root");
    EXPECT_EQ(drive.id, 1);
    EXPECT_EQ(drive.name, L"C:\\");
    EXPECT_EQ(drive.parentId, 0);
    EXPECT_EQ(drive.creationTime, 0u);
    EXPECT_EQ(t.id, 2);
    EXPECT_EQ(t.parentId, 1);
    EXPECT_EQ(t.creationTime, 0u);
    EXPECT_EQ(root.id, 3);
    EXPECT_EQ(root.parentId, 2);
    EXPECT_EQ(root.name, L"root");
    // The scanned path and everything below it carry the time of the scan.
    for (const wchar_t* p :
         {L"C:\\t\\root", L"C:\\t\\root\\a", L"C:\\t\\root\\a\\b", L"C:\\t\\root\\c"}) {
        SCOPED_TRACE(testing::Message() << p);
        EXPECT_GE(dirs.at(p).creationTime, before);
        EXPECT_LE(dirs.at(p).creationTime, after);
        EXPECT_EQ(dirs.at(p).shortName, L"");
    }
    // Depth first, each record written before its contents.
    const DirRecord& a = dirs.at(L"C:\\t\\root\\a");
    // b is the only directory in a, so depth first gives it the next ID whichever of a and c is
    // listed first: a, b, c get 4, 5, 6, or c, a, b do. Hence c is checked by its parent only.
    EXPECT_EQ(dirs.at(L"C:\\t\\root\\a\\b").id, a.id + 1);
    EXPECT_EQ(a.parentId, root.id);
    EXPECT_EQ(dirs.at(L"C:\\t\\root\\c").parentId, root.id);
    EXPECT_EQ(counter, 6u);
    std::set<int32_t> ids;
    for (const auto& [path, d] : dirs) ids.insert(d.id);
    // Comparing the whole set shows that no ID is given twice and none is left out, without fixing
    // which of a, b and c holds which.
    EXPECT_EQ(ids, (std::set<int32_t>{1, 2, 3, 4, 5, 6}));

    std::map<std::wstring, FileRecord> recorded = filesByPath();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded.at(L"C:\\t\\root\\f1.txt").size, 100);
    EXPECT_EQ(recorded.at(L"C:\\t\\root\\f1.txt").pathId, root.id);
    EXPECT_EQ(recorded.at(L"C:\\t\\root\\a\\f2.txt").size, 5);
    EXPECT_EQ(recorded.at(L"C:\\t\\root\\a\\b\\f3.txt").size, 0);
    for (const auto& [path, f] : recorded) {
        EXPECT_EQ(f.md5, L"0") << path;
        EXPECT_EQ(f.crc32, 0u);
        EXPECT_EQ(f.q32, 0u);
    }
    // Sub-directories written by the walk, and every file seen.
    EXPECT_EQ(cache->directoriesScanned(), 3u);
    EXPECT_EQ(cache->filesScanned(), 3u);
}

TEST_F(BuildTest, ReusesRecordedAncestorsAndKeepsCounting) {
    tree(L"C:\\t", {"one/x.txt", "two/y.txt"});
    ASSERT_EQ(build(L"C:\\t\\one"), kBuildDone);
    ASSERT_EQ(build(L"C:\\t\\two"), kBuildDone);

    std::map<std::wstring, DirRecord> dirs = directoriesByPath();
    EXPECT_EQ(dirs.size(), 4u);  // C:\, t, one, two: no ancestor twice
    EXPECT_EQ(dirs.at(L"C:\\t\\two").parentId, dirs.at(L"C:\\t").id);
    EXPECT_EQ(dirs.at(L"C:\\t\\two").id, 4);
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(filePathSet(), (std::set<std::wstring>{L"C:\\t\\one\\x.txt", L"C:\\t\\two\\y.txt"}));
    EXPECT_EQ(cache->filesScanned(), 2u);
}

// Here the drive is the scanned path and not an ancestor, so its record carries a time stamp,
// while its parent stays 0 as there is nothing above it.
TEST_F(BuildTest, BuildsADriveRoot) {
    tree(L"C:\\", {"top.txt:3", "d/in.txt"});
    ASSERT_EQ(build(L"C:\\"), kBuildDone);
    std::map<std::wstring, DirRecord> dirs = directoriesByPath();
    ASSERT_EQ(dirs.count(L"C:\\"), 1u);
    EXPECT_EQ(dirs.at(L"C:\\").parentId, 0);
    EXPECT_NE(dirs.at(L"C:\\").creationTime, 0u);
    EXPECT_EQ(dirs.at(L"C:\\d").parentId, dirs.at(L"C:\\").id);
    EXPECT_EQ(filesByPath().at(L"C:\\top.txt").size, 3);
    EXPECT_EQ(filesByPath().count(L"C:\\d\\in.txt"), 1u);
}

TEST_F(BuildTest, AttributeCodes) {
    struct Case {
        const char* entry;  // makeTree line
        mode_t mode;        // 0: leave as created
        // The name as recorded, kept apart from the entry because that also holds size, kind and
        // link marks. It is wide text: the bytes C3 A9 in one entry come back as U+00E9.
        const wchar_t* name;
        uint32_t code;
    };
    // The codes are built up in the same way across the rows. A hidden name adds 0x0800 (0x21B6 to
    // 0x29B6), and an .exe or .com ending, in either case, adds 0x0248 (0x21B6 to 0x23FE, and
    // 0xA092 to 0xA2DA when read-only). Both together give 0x2BFE, or 0xAADA when read-only. The
    // near misses, such as exe, a.exf and x.exe.txt, pin down that the ending must be exactly the
    // last four characters, dot included.
    const Case cases[] = {
        {"plain.txt:10", 0, L"plain.txt", 0x21B6},
        {"ro.txt", 0444, L"ro.txt", 0xA092},
        {".hidden", 0, L".hidden", 0x29B6},
        {"pipe|", 0, L"pipe", 0x05B6},  // devices, pipes and sockets are system files
        {"ropipe|", 0444, L"ropipe", 0x8492},
        {"setup.exe", 0, L"setup.exe", 0x23FE},
        {"SETUP2.EXE", 0, L"SETUP2.EXE", 0x23FE},
        {"Run.Com", 0, L"Run.Com", 0x23FE},
        {"ro.com", 0444, L"ro.com", 0xA2DA},
        {".hid.exe", 0444, L".hid.exe", 0xAADA},
        {"setup.exe1", 0, L"setup.exe1", 0x21B6},
        {"exe", 0, L"exe", 0x21B6},
        // A name that is nothing but the extension is still one.
        {".exe", 0, L".exe", 0x2BFE},
        {".COM", 0, L".COM", 0x2BFE},
        {".com", 0444, L".com", 0xAADA},
        {"a.exe", 0, L"a.exe", 0x23FE},
        {"ex", 0, L"ex", 0x21B6},
        {".ex", 0, L".ex", 0x29B6},
        {"xexe", 0, L"xexe", 0x21B6},
        {"a.eXe", 0, L"a.eXe", 0x23FE},
        {"a.exf", 0, L"a.exf", 0x21B6},
        {"a.cmo", 0, L"a.cmo", 0x21B6},
        {"a.ex\xC3\xA9", 0, L"a.ex\u00E9", 0x21B6},
        {"com.txt", 0, L"com.txt", 0x21B6},
        {"x.exe.txt", 0, L"x.exe.txt", 0x21B6},
        {"filelink->plain.txt", 0, L"filelink", 0x21B6},  // a link to a file is a file
    };
    fstest::makeDirs(native(L"C:\\attr"));
    for (const Case& c : cases) {
        fstest::makeTree(native(L"C:\\attr"), {c.entry});
        if (c.mode != 0) {
            std::string name = c.entry;
            // The bar only tells makeTree to create a pipe and is no part of the name on disk. No
            // other mark is removed, so a row that has a mode must not carry a size or a link
            // target, or chmod would look for a name that does not exist.
            if (name.back() == '|') name.pop_back();
            ASSERT_EQ(::chmod((native(L"C:\\attr") + "/" + name).c_str(), c.mode), 0);
        }
    }
    ASSERT_EQ(build(L"C:\\attr"), kBuildDone);
    std::map<std::wstring, FileRecord> recorded = filesByPath();
    // Together with the lookup of each name below, the equal count shows that nothing beyond the
    // listed entries was recorded.
    EXPECT_EQ(recorded.size(), std::size(cases));
    for (const Case& c : cases) {
        const std::wstring path = std::wstring(L"C:\\attr\\") + c.name;
        ASSERT_EQ(recorded.count(path), 1u) << c.entry;
        EXPECT_EQ(recorded.at(path).attr, c.code)
            << c.entry << std::hex << " got 0x" << recorded.at(path).attr;
    }
    EXPECT_EQ(recorded.at(L"C:\\attr\\plain.txt").size, 10);
}

// What a link leads to decides: dirlink and abs lead to directories and leave no record of either
// kind, whereas filelink and dangling are recorded as files, the latter although its target does
// not exist. Following abs would take the walk out of the test tree to the root of the host's file
// system.
TEST_F(BuildTest, LinksToDirectoriesAreNeitherRecordedNorFollowed) {
    tree(L"C:\\links", {"real/inside.txt", "dirlink->real", "abs->/", "filelink->real/inside.txt",
                        "dangling->nowhere"});
    ASSERT_EQ(build(L"C:\\links"), kBuildDone);
    std::set<std::wstring> dirs = withPrefix(L"C:\\links", {L"", L"real"});
    dirs.insert(L"C:\\");
    EXPECT_EQ(directoryPathSet(), dirs);
    EXPECT_EQ(filePathSet(),
              withPrefix(L"C:\\links", {L"real\\inside.txt", L"filelink", L"dangling"}));
}

TEST_F(BuildTest, NonRecursiveRootRecordsOnlyItsOwnFiles) {
    tree(L"C:\\nr", {"top.txt", "sub/deep.txt", "sub/subsub/"});
    ASSERT_EQ(build(L"C:\\nr", /*recursive=*/false), kBuildDone);
    EXPECT_EQ(directoryPathSet(), (std::set<std::wstring>{L"C:\\", L"C:\\nr"}));
    EXPECT_EQ(filePathSet(), (std::set<std::wstring>{L"C:\\nr\\top.txt"}));
    EXPECT_EQ(cache->directoriesScanned(), 0u);
    EXPECT_EQ(counter, 2u);
}

TEST_F(BuildTest, FileNameFilterDecidesWhatIsRecordedAfterCounting) {
    tree(L"C:\\flt", {"keep.txt", "drop.txt", "sub/drop.txt", "sub/other.txt"});
    // The refusal goes by the bare name, so the drop.txt at the top and the one in sub both go
    // unrecorded.
    query.refused = {L"drop.txt"};
    ASSERT_EQ(build(L"C:\\flt"), kBuildDone);
    EXPECT_EQ(filePathSet(), withPrefix(L"C:\\flt", {L"keep.txt", L"sub\\other.txt"}));
    EXPECT_EQ(cache->filesScanned(), 4u);  // counted before the filter
    // Directories are never offered to the filter.
    EXPECT_EQ(std::count(query.asked.begin(), query.asked.end(), L"sub"), 0);
    // One question for each of the four files, the two refused ones included.
    EXPECT_EQ(query.asked.size(), 4u);
}

TEST_F(BuildTest, Exclusions) {
    struct Case {
        const char* label;
        std::vector<std::pair<const wchar_t*, bool>> patterns;  // path, recursive
        bool caseSensitive;
        std::set<std::wstring> dirs;   // below C:\ex, "" for C:\ex itself
        std::set<std::wstring> files;  // below C:\ex
        const char* trace;             // an expected trace line, or null
    };
    const std::set<std::wstring> allDirs = {L"", L"a", L"a\\sub", L"b"};
    const std::set<std::wstring> allFiles = {L"keep.txt", L"a\\a.txt", L"a\\sub\\s.txt",
                                             L"b\\b.txt"};
    // The last rows show what excluding the root itself means: its directory record is written in
    // either case, but a recursive exclusion ends the build there, while a non-recursive one drops
    // only keep.txt and still walks a and b. In the wildcard row the question mark matches the
    // one-letter names a and b, and a\sub disappears with its parent.
    const Case cases[] = {
        {"none", {}, false, allDirs, allFiles, nullptr},
        {"recursive prunes the tree",
         {{L"C:\\ex\\a", true}},
         false,
         {L"", L"b"},
         {L"keep.txt", L"b\\b.txt"},
         "FS_Cache2::scan - path 'C:\\ex\\a' excluded!"},
        {"non-recursive keeps the tree but not its own files",
         {{L"C:\\ex\\a", false}},
         false,
         allDirs,
         {L"keep.txt", L"a\\sub\\s.txt", L"b\\b.txt"},
         nullptr},
        {"without case",
         {{L"C:\\EX\\A", true}},
         false,
         {L"", L"b"},
         {L"keep.txt", L"b\\b.txt"},
         nullptr},
        {"with case", {{L"C:\\EX\\A", true}}, true, allDirs, allFiles, nullptr},
        {"wildcard", {{L"C:\\ex\\?", true}}, false, {L""}, {L"keep.txt"}, nullptr},
        {"recursive root",
         {{L"C:\\ex", true}},
         false,
         {L""},
         {},
         "FS_Cache2::build - path 'C:\\ex' excluded!"},
        {"non-recursive root",
         {{L"C:\\ex", false}},
         false,
         allDirs,
         {L"a\\a.txt", L"a\\sub\\s.txt", L"b\\b.txt"},
         nullptr},
    };
    tree(L"C:\\ex", {"keep.txt", "a/a.txt", "a/sub/s.txt", "b/b.txt"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs a cache of its own, since builds into one cache add to its records and
        // an earlier case's files would show up in the sets compared below.
        openCache(0);
        PathEntryList exclusions;
        for (const auto& [path, recursive] : c.patterns) exclusions.emplace_back(path, recursive);
        // Capturing has to begin before the build, as the exclusion lines are written while it
        // runs.
        TraceCapture trace;
        ASSERT_EQ(build(L"C:\\ex", true, exclusions, 600000, c.caseSensitive), kBuildDone);
        std::set<std::wstring> dirs;
        for (const std::wstring& d : c.dirs) dirs.insert(d.empty() ? L"C:\\ex" : L"C:\\ex\\" + d);
        // The drive is the root's ancestor and is recorded in every case, even when the root is
        // excluded.
        dirs.insert(L"C:\\");
        std::set<std::wstring> files;
        for (const std::wstring& f : c.files) files.insert(L"C:\\ex\\" + f);
        EXPECT_EQ(directoryPathSet(), dirs);
        EXPECT_EQ(filePathSet(), files);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.contains(c.trace)) << c.trace;
        }
    }
}

// Drive-form paths of exact lengths: C:\long followed by segments of x.
std::wstring pathOfLength(size_t length) {
    // The length must be at least 7, the size of C:\long, because the subtractions below are
    // unsigned. Segments of 120 characters keep each name well under the 255 bytes that common
    // file systems allow.
    std::wstring p = L"C:\\long";
    while (length - p.size() > 121) p += L"\\" + std::wstring(120, L'x');
    // For 257 the loop adds two segments of 121 characters with their backslashes, 7 to 128 to
    // 249, and leaves 8: a backslash and seven y.
    size_t rest = length - p.size();
    // A single missing character cannot be a segment, as it would be a bare trailing backslash, so
    // it lengthens the last one. This happens for 250, where 249 is reached and the second segment
    // gets 121 x.
    if (rest == 1) {
        p += L'x';
    } else if (rest > 1) {
        p += L"\\" + std::wstring(rest - 1, L'y');
    }
    return p;
}

// The walk lists a directory through its path plus the two characters \*, so 257 gives a pattern
// of 259 and still fits, while 258 gives 260 and does not. All three roots are built one after
// another, and each check looks up its own paths, so records of the earlier builds do not disturb
// the later ones.
TEST_F(BuildTest, PathLengthLimits) {
    const std::wstring d257 = pathOfLength(257);
    const std::wstring d258 = pathOfLength(258);
    ASSERT_EQ(d257.size(), 257u);
    ASSERT_EQ(d258.size(), 258u);
    fstest::makeDirs(native(d257));
    fstest::makeDirs(native(d258));
    fstest::writeFile(native(d257) + "/f.txt", "x");
    fstest::writeFile(native(d258) + "/f.txt", "x");

    {
        TraceCapture trace;
        EXPECT_EQ(build(d257), kBuildDone);
        // The file's full path has 257 + 6 = 263 characters and is recorded all the same: the
        // limit applies to directories and their search patterns, not to the files found.
        EXPECT_EQ(filesByPath().count(d257 + L"\\f.txt"), 1u);
        EXPECT_FALSE(trace.contains("FS_Cache2::scan - path too long"));
    }
    {
        TraceCapture trace;
        EXPECT_EQ(build(d258), kBuildDone);
        EXPECT_TRUE(trace.contains("FS_Cache2::scan - path too long"));
        EXPECT_EQ(directoriesByPath().count(d258), 1u);  // recorded and stamped, not walked
        EXPECT_NE(directoriesByPath().at(d258).creationTime, 0u);
        EXPECT_EQ(filesByPath().count(d258 + L"\\f.txt"), 0u);
    }

    // Sub-directories: a full path of 259 characters is recorded (but not walked: its own
    // search pattern would not fit); one of 260 is skipped.
    const std::wstring parent = pathOfLength(250);
    // 250 plus a backslash plus eight letters is 259, and nine letters make 260, one on each side
    // of the limit for recording a sub-directory.
    const std::wstring child259 = parent + L"\\" + std::wstring(8, L'a');
    const std::wstring child260 = parent + L"\\" + std::wstring(9, L'b');
    ASSERT_EQ(child259.size(), 259u);
    ASSERT_EQ(child260.size(), 260u);
    fstest::makeDirs(native(child259));
    fstest::makeDirs(native(child260));
    fstest::writeFile(native(child259) + "/in.txt", "");
    fstest::writeFile(native(parent) + "/p.txt", "");
    TraceCapture trace;
    EXPECT_EQ(build(parent), kBuildDone);
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - path too long!"));
    EXPECT_TRUE(trace.contains("FS_Cache2::scan - path too long"));
    std::map<std::wstring, DirRecord> dirs = directoriesByPath();
    EXPECT_EQ(dirs.count(child259), 1u);
    EXPECT_EQ(dirs.count(child260), 0u);
    // The children that are too long do not end the walk of their parent, whose own file is still
    // recorded.
    EXPECT_EQ(filesByPath().count(parent + L"\\p.txt"), 1u);
    EXPECT_EQ(filesByPath().count(child259 + L"\\in.txt"), 0u);
}

// A budget of zero and a negative one act alike: the ancestors and the root are recorded and the
// root is stamped before the time is looked at, then the build answers that it timed out.
TEST_F(BuildTest, NoTimeBudgetStopsAfterAncestorsAndStamp) {
    tree(L"C:\\bud", {"x/f.txt", "g.txt"});
    for (int32_t budget : {0, -5}) {
        SCOPED_TRACE(budget);
        openCache(0);
        TraceCapture trace;
        const uint32_t before = nowSeconds();
        EXPECT_EQ(build(L"C:\\bud", true, {}, budget), kBuildTimedOut);
        std::map<std::wstring, DirRecord> dirs = directoriesByPath();
        EXPECT_EQ(directoryPathSet(), (std::set<std::wstring>{L"C:\\", L"C:\\bud"}));
        EXPECT_GE(dirs.at(L"C:\\bud").creationTime, before);
        EXPECT_TRUE(files().empty());
        // No scanning line in the trace shows that the walk stopped before its first directory,
        // and not merely before its first file.
        EXPECT_TRUE(trace.startingWith("FS_Cache2::scan - scanning").empty());
        EXPECT_TRUE(trace.contains("FS_Cache2::build - exit. [retValue is 2]"));
    }
}

// A plain file, a link to a directory and a missing path are treated alike: the build answers that
// it is done, the root keeps its directory record, and the reason is found only in the trace.
TEST_F(BuildTest, RootThatIsNoDirectoryIsRecordedButNotWalked) {
    tree(L"C:\\nd", {"file.txt", "real/x.txt", "link->real"});
    for (const wchar_t* root : {L"C:\\nd\\file.txt", L"C:\\nd\\link", L"C:\\nd\\missing"}) {
        SCOPED_TRACE(testing::Message() << root);
        openCache(0);
        TraceCapture trace;
        EXPECT_EQ(build(root), kBuildDone);
        // This narrows one character at a time without any conversion, which is right only while
        // the roots listed above are plain ASCII.
        std::string rootNarrow(root, root + std::wcslen(root));
        EXPECT_TRUE(trace.contains("FS_Cache2::build - '" + rootNarrow +
                                   "' is a symbolic link or is not a directory!"));
        EXPECT_EQ(directoriesByPath().count(root), 1u);
        // This matters most for the link: its target holds x.txt, which would be recorded if a
        // linked root were followed.
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(BuildTest, StoresChecksumsWhenTheCacheKeepsThem) {
    // The same bytes that makeTree writes for an entry with a size, so the sums of big.bin can be
    // worked out here without reading the file back.
    const std::string big = fstest::patternBytes(10000);
    tree(L"C:\\sum", {"small.txt=hello", "big.bin:10000", "empty.txt"});
    struct Expected {
        const wchar_t* name;
        std::string content;
    };
    const Expected expected[] = {{L"small.txt", "hello"}, {L"big.bin", big}, {L"empty.txt", ""}};
    // Each of 0x20, 0x40 and 0x80 alone is enough to have all three sums stored, as all of them
    // together are. 0x100 lies outside that mask and acts like 0, leaving the record with md5 "0"
    // and zero sums.
    for (uint32_t flags : {0x20u, 0x40u, 0x80u, 0xE0u, 0x100u, 0x0u}) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        openCache(flags);
        ASSERT_EQ(build(L"C:\\sum"), kBuildDone);
        std::map<std::wstring, FileRecord> recorded = filesByPath();
        const bool stored = (flags & 0xE0) != 0;
        for (const Expected& e : expected) {
            const FileRecord& f = recorded.at(std::wstring(L"C:\\sum\\") + e.name);
            if (!stored) {
                EXPECT_EQ(f.md5, L"0");
                EXPECT_EQ(f.crc32, 0u);
                EXPECT_EQ(f.q32, 0u);
                continue;
            }
            uint8_t digest[16];
            md5Of(e.content.data(), e.content.size(), digest);
            // Room for the 32 hexadecimal digits of a 16-byte digest and the terminating null.
            // Even the empty file has such a digest, which tells it from a record without sums,
            // whose md5 is "0".
            wchar_t hex[33];
            md5ToHexWide(digest, hex);
            EXPECT_EQ(f.md5, hex);
            EXPECT_EQ(f.crc32, crc32Of(e.content.data(), e.content.size()));
            // q32 covers at most the first 1024 bytes. Only big.bin, with 10000, is long enough
            // for it to be computed over less than crc32; for the other two files both cover the
            // same bytes.
            EXPECT_EQ(f.q32, crc32Of(e.content.data(), std::min<size_t>(e.content.size(), 1024)));
        }
    }
}

// The administrator reads every file and opens every directory: cases about refused access run
// as an unprivileged account in a child process then. `body` gives 0 when all its checks held.
int asUnprivileged(const std::string& tempRoot, const std::function<int()>& body) {
    // For any other account the mode bits already refuse access, so the body runs in this process.
    // The 98 below stays clear of the small numbers the bodies return, so a failed preparation is
    // not mistaken for a failed check.
    if (::geteuid() != 0) return body();
    // The cache's tables are open already; the account only needs to reach the trees.
    if (::chmod(tempRoot.c_str(), 0755) != 0) return 98;
    return fstest::runAsOrdinaryAccount(body);
}

TEST_F(BuildTest, UnreadableFileGetsNoChecksums) {
    // The cache must keep checksums here, or the missing sums of secret.txt would prove nothing
    // about the refused access.
    openCache(0xE0);
    tree(L"C:\\unr", {"secret.txt=abc", "open.txt=abc"});
    ASSERT_EQ(::chmod(native(L"C:\\unr\\secret.txt").c_str(), 0), 0);
    // The body may run in a child process, where a failed test macro would not reach this one.
    // Each check therefore returns a number of its own, and the value compared at the end names
    // the one that failed.
    const int code = asUnprivileged(dir_.path(), [&]() -> int {
        if (build(L"C:\\unr") != kBuildDone) return 1;
        std::map<std::wstring, FileRecord> recorded = filesByPath();
        if (recorded.count(L"C:\\unr\\secret.txt") == 0) return 2;
        const FileRecord& f = recorded.at(L"C:\\unr\\secret.txt");
        if (f.md5 != L"0" || f.crc32 != 0 || f.q32 != 0) return 3;
        // The size comes with the directory's listing and not from opening the file, so it is
        // right even though the content could not be read.
        if (f.size != 3) return 4;
        // A readable neighbour still gets its sums.
        if (recorded.at(L"C:\\unr\\open.txt").crc32 != crc32Of("abc", 3)) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// The closed directory keeps its record because that is written before its contents are listed.
// The refused listing leaves a trace line with error 5, access denied, and the build goes on to
// open and still answers that it is done.
TEST_F(BuildTest, UnreadableDirectoryIsSkippedAndItsSiblingsWalked) {
    tree(L"C:\\ud", {"closed/x.txt", "open/y.txt"});
    ASSERT_EQ(::chmod(native(L"C:\\ud\\closed").c_str(), 0), 0);
    const int code = asUnprivileged(dir_.path(), [&]() -> int {
        TraceCapture trace;
        if (build(L"C:\\ud") != kBuildDone) return 1;
        if (filePathSet() != std::set<std::wstring>{L"C:\\ud\\open\\y.txt"}) return 2;
        if (directoriesByPath().count(L"C:\\ud\\closed") != 1) return 3;
        if (!trace.contains("FS_Cache2::scan - (FindFirstFile) invalid file handle. Error 5 "
                            "opening 'C:\\ud\\closed\\*' path")) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
}

#endif  // !_WIN32
