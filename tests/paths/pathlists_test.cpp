// The path-list operations around the resolver: building, subtracting and filtering lists, the
// per-root exclusions, merging nested scan roots, duplicate removal, pattern matching with its
// longest-match rule, ancestor chains and full paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corebase.h"
#include "paths/pathhelper.h"
#include "paths_machine.h"

namespace {

// ---- helpers for resolved lists ----

struct Root {
    // Narrow text; resolvedList() widens it before it builds the PathEntry.
    const char* path;
    bool recursive;
    const wchar_t* drive;
    const wchar_t* fileSystem;
    // One bit per drive type. The tables write it as a number where the expected text shows it
    // again, as in "C:/NTFS/2".
    uint32_t type;
    // Not a constructor argument of DriveEntry, so resolvedList() sets it in a step of its own.
    bool excluded;
};

// Turns table rows into resolved entries in the same order. The order matters to the tests,
// because most expected lists below follow it.
ResolvedPathList resolvedList(const std::vector<Root>& roots) {
    ResolvedPathList out;
    for (const Root& r : roots) {
        DriveEntry drive(r.drive, r.fileSystem, r.type);
        // Has to happen before the drive is handed to the new entry, otherwise the "/x" cases
        // would run with a drive that is not excluded.
        drive.excluded = r.excluded;
        out.emplace_back(PathEntry(widen(r.path).c_str(), r.recursive), drive);
    }
    return out;
}

// "C:\a r @C:/NTFS/2" (with "/x" for an excluded drive).
std::vector<std::string> describeFully(const ResolvedPathList& list) {
    std::vector<std::string> out;
    for (const ResolvedPath& r : list) {
        // File system and type are written out because several accumulator cases hold two entries
        // with the same path and drive name. For "C:\x" on FAT32 and on NTFS only this part tells
        // which one survived.
        std::string s = describe(r.pathEntry) + " @" + narrow(r.drive.driveName) + "/" +
                        narrow(r.drive.fileSystemName) + "/" + std::to_string(r.drive.driveType);
        // The mark is added for excluded drives alone, so the expected texts of ordinary drives
        // stay short.
        if (r.drive.excluded) s += "/x";
        out.push_back(s);
    }
    return out;
}

// ---- buildPathList, differencePathList ----

TEST(BuildPathListTest, OneRecursiveEntryPerDriveAppended) {
    DriveEntryList drives;
    drives.emplace_back(L"C:", L"NTFS", kDriveTypeFixed);
    drives.emplace_back(L"D:", L"FAT32", kDriveTypeRemovable);
    PathEntryList list = pathList({"X:\\kept"});
    PathHelper::buildPathList(drives, list);
    EXPECT_EQ(describe(list), (std::vector<std::string>{"X:\\kept", "C: r", "D: r"}));
}

// The result is each entry of a that has no equal in b, in the order of a. Two entries are equal
// when both text and flag agree, so "D:" survives a "D: r" in b. Repeats within a are not folded:
// "C: r" twice against an empty b comes out twice.
TEST(DifferencePathListTest, TableOfCases) {
    struct Case {
        std::vector<std::string> a;
        std::vector<std::string> b;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"C: r", "D: r", "E: r"}, {"C: r", "E: r"}, {"D: r"}},
        {{"C: r", "D:"}, {"C: r", "D: r"}, {"D:"}},  // the recursive flag counts
        {{"C: r"}, {"c: r"}, {"C: r"}},              // the text is compared with case
        {{"C: r", "C: r"}, {}, {"C: r", "C: r"}},
        {{}, {"C: r"}, {}},
    };
    for (const Case& c : cases) {
        // Starts with one entry in the output, so a call that cleared the list or wrote over it
        // would fail in every row.
        PathEntryList out = pathList({"kept"});
        PathHelper::differencePathList(pathList(c.a), pathList(c.b), out);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(describe(out), expected);
    }
    // One default-constructed entry, whose path was never set. Used as both a and b, it must
    // cancel itself out and not be handed on as a difference.
    PathEntryList absent(1);
    PathEntryList out;
    PathHelper::differencePathList(absent, absent, out);
    EXPECT_TRUE(out.empty()) << "two absent paths are equal";
}

// ---- extractPathList, fillExclude ----

TEST(ExtractPathListTest, KeepsThePathsOfTheMaskedDriveTypes) {
    // One row for each of the five drive types, plus a last row without a drive. Its type is 0,
    // which shares no bit with a mask, so it is missing even from the result for mdAllDriveGroups.
    const ResolvedPathList list = resolvedList({
        {"C:\\a", true, L"C:", L"NTFS", kDriveTypeFixed, false},
        {"E:\\b", true, L"E:", L"FAT32", kDriveTypeRemovable, false},
        {"R:\\c", false, L"R:", L"SMB", kDriveTypeRemote, false},
        {"F:\\d", false, L"F:", L"CDFS", kDriveTypeCdrom, false},
        {"G:\\e", true, L"G:", L"tmpfs", kDriveTypeRamdisk, false},
        {"?:\\u", false, nullptr, nullptr, 0, false},
    });
    struct Case {
        uint32_t mask;
        std::vector<std::string> expected;
    };
    // Results follow the order of the list, not that of the types: with every group selected the
    // remote R: stands between the removable E: and the CD-ROM F:. Mask 0 selects nothing.
    const Case cases[] = {
        {mdOtherDriveGroup, {"E:\\b r", "F:\\d", "G:\\e r"}},
        {mdLocalDriveGroup, {"C:\\a r"}},
        {mdRemoteDriveGroup, {"R:\\c"}},
        {mdAllDriveGroups, {"C:\\a r", "E:\\b r", "R:\\c", "F:\\d", "G:\\e r"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        PathEntryList out;
        PathHelper::extractPathList(list, c.mask, out);
        EXPECT_EQ(describe(out), c.expected);
    }
}

// An entry is kept when its text begins with the base's text, is longer than it, and its drive has
// the base's type. "C:\datastore" passes because no separator is asked for after "C:\data".
// "C:\data\y" begins correctly but sits on a remote drive, so it fails on the type. A kept entry
// keeps its own spelling and flag, as "c:\DATA\z" shows.
TEST(FillExcludeTest, KeepsWhatLiesStrictlyBelowTheBaseOnTheSameDriveType) {
    // Type 2 is the value of kDriveTypeFixed, which is why the fixed rows below count as the same
    // drive type.
    const ResolvedPath base(PathEntry(L"C:\\data", true), DriveEntry(L"C:", L"NTFS", 2));
    const ResolvedPathList list = resolvedList({
        {"C:\\data\\x", true, L"C:", L"NTFS", kDriveTypeFixed, false},
        {"C:\\datastore", false, L"C:", L"NTFS", kDriveTypeFixed, false},  // a plain text prefix
        {"C:\\data", true, L"C:", L"NTFS", kDriveTypeFixed, false},        // not strictly below
        {"C:\\dat", true, L"C:", L"NTFS", kDriveTypeFixed, false},
        {"D:\\data\\x", true, L"D:", L"SMB", kDriveTypeRemote, false},
        {"C:\\data\\y", true, L"R:", L"SMB", kDriveTypeRemote, false},   // another drive type
        {"c:\\DATA\\z", false, L"C:", L"NTFS", kDriveTypeFixed, false},  // without case
    });
    PathEntryList out;
    PathHelper::fillExclude(base, list, out);
    EXPECT_EQ(describe(out),
              (std::vector<std::string>{"C:\\data\\x r", "C:\\datastore", "c:\\DATA\\z"}));
}

TEST(FillExcludeTest, OnADriveThatTellsCaseApartThePrefixComparesWithCase) {
    // The base and the rows all get this one drive, so the flag is the same on both sides and the
    // test does not say which of the two is read.
    DriveEntry drive(L"C:", L"ext4", kDriveTypeFixed);
    // Set before the drive goes into the base and the rows. Without it the three spellings would
    // all pass, as "c:\DATA\z" does in the test above.
    drive.caseSensitive = true;
    const ResolvedPath base(PathEntry(L"C:\\data", true), drive);
    ResolvedPathList list;
    for (const wchar_t* path : {L"C:\\data\\x", L"C:\\Data\\y", L"C:\\DATA\\z"}) {
        list.emplace_back(PathEntry(path, true), drive);
    }
    PathEntryList out;
    PathHelper::fillExclude(base, list, out);
    EXPECT_EQ(describe(out), (std::vector<std::string>{"C:\\data\\x r"}));
}

// The drive is looked up by the start of the path, without case: "c:\x" finds "C:" and takes its
// flag. A path on a drive that is not listed, a path without a drive, an empty one and a null one
// have no flag to take, so the query's wish alone decides; null gives true when the query asks for
// case.
TEST(PathComparesWithCaseTest, TheDriveOfThePathDecidesUnlessTheQueryAsksForCase) {
    DriveEntryList drives;
    drives.emplace_back(L"C:", L"ext4", kDriveTypeFixed);
    // back() is still C: here. Once D: is appended it would be D:, and the two drives would swap
    // their roles in the table.
    drives.back().caseSensitive = true;
    drives.emplace_back(L"D:", L"vfat", kDriveTypeRemovable);
    struct Case {
        const wchar_t* path;
        bool queryCaseSensitive;
        bool expected;
    };
    const Case cases[] = {
        {L"C:\\x", false, true}, {L"c:\\x", false, true},  {L"D:\\x", false, false},
        {L"D:\\x", true, true},  {L"Q:\\x", false, false}, {L"\\x", false, false},
        {L"", false, false},     {nullptr, false, false},  {nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? narrow(c.path) : "(null)");
        EXPECT_EQ(PathHelper::pathComparesWithCase(c.path, drives, c.queryCaseSensitive),
                  c.expected);
    }
}

// Looks at whole components between separators. Names that merely contain dots pass, such as ".a",
// "..b" and "...". A single separator at the end is allowed, while "C:\\a" in its doubled spelling
// has an empty component after the drive and fails. Null is not normal.
TEST(IsNormalPathTest, OnlyPathsWithoutEmptyDotOrDotDotComponents) {
    struct Case {
        const wchar_t* path;
        bool expected;
    };
    const Case cases[] = {
        {L"C:\\", true},       {L"C:\\a\\b", true},
        {L"C:\\a\\b\\", true}, {L"C:\\.a\\..b\\...", true},
        {L"C:\\\\a", false},   {L"C:\\a\\\\b", false},
        {L"C:\\a\\.", false},  {L"C:\\a\\..\\b", false},
        {L"C:\\..", false},    {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? narrow(c.path) : "(null)");
        EXPECT_EQ(PathHelper::isNormalPath(c.path), c.expected);
    }
}

// ---- pathDriveAccumulator ----

struct AccumulatorCase {
    // Shown by SCOPED_TRACE when a row fails, and the statement of the rule that the row checks.
    const char* name;
    // Order is part of the case: several rules depend on which entry comes later.
    std::vector<Root> input;
    // In the form of describeFully(), in the order of the output.
    std::vector<std::string> expected;
};

// Two rules meet here. An entry whose text begins with another's is nested, and goes if file
// system, drive type and excluded flag agree. Entries with the same text and drive type are
// duplicates even when file system or excluded flag differ; the longer drive name wins, so "CC:"
// (3 characters) beats a later "C:" (2), and a tie goes to the later entry. The recursive flag
// plays no part: "C:\a" without it still removes "C:\a\b r".
TEST(PathDriveAccumulatorTest, TableOfCases) {
    const wchar_t* C = L"C:";
    const wchar_t* NTFS = L"NTFS";
    // In the chain case "C:\a" comes last in the input and stays in that place, so "D:\x" precedes
    // it in the output although "C:\a\b\c" was the first entry.
    const AccumulatorCase cases[] = {
        {"a nested path goes whatever the flags",
         {{"C:\\a", false, C, NTFS, 2, false}, {"C:\\a\\b", true, C, NTFS, 2, false}},
         {"C:\\a @C:/NTFS/2"}},
        {"the shorter survives in either order",
         {{"C:\\a\\b", true, C, NTFS, 2, false}, {"C:\\a", false, C, NTFS, 2, false}},
         {"C:\\a @C:/NTFS/2"}},
        {"of two equal paths the later",
         {{"C:\\a", false, C, NTFS, 2, false}, {"C:\\a", true, C, NTFS, 2, false}},
         {"C:\\a r @C:/NTFS/2"}},
        {"a text prefix counts as nested",
         {{"C:\\Windows", false, C, NTFS, 2, false}, {"C:\\WindowsApps", false, C, NTFS, 2, false}},
         {"C:\\Windows @C:/NTFS/2"}},
        {"a chain collapses to its root; unrelated paths stay in order",
         {{"C:\\a\\b\\c", false, C, NTFS, 2, false},
          {"D:\\x", false, L"D:", NTFS, 2, false},
          {"C:\\a\\b", false, C, NTFS, 2, false},
          {"C:\\a", false, C, NTFS, 2, false}},
         {"D:\\x @D:/NTFS/2", "C:\\a @C:/NTFS/2"}},
        {"prefixes compare with case",
         {{"C:\\a", false, C, NTFS, 2, false}, {"c:\\A\\b", false, C, NTFS, 2, false}},
         {"C:\\a @C:/NTFS/2", "c:\\A\\b @C:/NTFS/2"}},
        {"another file system is not nested",
         {{"C:\\a", false, C, NTFS, 2, false}, {"C:\\a\\b", false, C, L"FAT32", 2, false}},
         {"C:\\a @C:/NTFS/2", "C:\\a\\b @C:/FAT32/2"}},
        {"another drive type is not nested",
         {{"C:\\a", false, C, NTFS, 2, false}, {"C:\\a\\b", false, C, NTFS, 4, false}},
         {"C:\\a @C:/NTFS/2", "C:\\a\\b @C:/NTFS/4"}},
        {"an excluded drive is not nested",
         {{"C:\\a", false, C, NTFS, 2, true}, {"C:\\a\\b", false, C, NTFS, 2, false}},
         {"C:\\a @C:/NTFS/2/x", "C:\\a\\b @C:/NTFS/2"}},
        {"duplicates across file systems: the longer drive name wins",
         {{"C:\\x", false, L"CC:", L"FAT32", 2, false}, {"C:\\x", false, C, NTFS, 2, false}},
         {"C:\\x @CC:/FAT32/2"}},
        {"duplicates across file systems: equal drive names keep the later",
         {{"C:\\x", false, C, L"FAT32", 2, false}, {"C:\\x", false, C, NTFS, 2, false}},
         {"C:\\x @C:/NTFS/2"}},
        {"an excluded duplicate is still a duplicate",
         {{"C:\\x", false, C, NTFS, 2, true}, {"C:\\x", false, C, NTFS, 2, false}},
         {"C:\\x @C:/NTFS/2"}},
        {"duplicates on another drive type stay",
         {{"C:\\x", false, C, NTFS, 2, false}, {"C:\\x", false, C, NTFS, 4, false}},
         {"C:\\x @C:/NTFS/2", "C:\\x @C:/NTFS/4"}},
    };
    for (const AccumulatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResolvedPathList output;
        // The output is empty, so the last argument makes no difference here; the next test shows
        // what it does.
        PathHelper::pathDriveAccumulator(resolvedList(c.input), output, true);
        EXPECT_EQ(describeFully(output), c.expected);
    }
}

TEST(PathDriveAccumulatorTest, AccumulatesIntoWhatTheOutputAlreadyHolds) {
    // "C:\" is recursive and is a text prefix of "C:\a", so the first call has something to
    // swallow. "E:\y" is unrelated and must stay where it is.
    ResolvedPathList output = resolvedList(
        {{"C:\\", true, L"C:", L"NTFS", 2, false}, {"E:\\y", false, L"E:", L"FAT32", 1, false}});
    // With true the old entries take part in the merge: "C:\a" vanishes below "C:\", and "D:\z" is
    // added at the end.
    PathHelper::pathDriveAccumulator(resolvedList({{"C:\\a", false, L"C:", L"NTFS", 2, false},
                                                   {"D:\\z", false, L"D:", L"NTFS", 2, false}}),
                                     output, true);
    EXPECT_EQ(
        describeFully(output),
        (std::vector<std::string>{"C:\\ r @C:/NTFS/2", "E:\\y @E:/FAT32/1", "D:\\z @D:/NTFS/2"}));

    // With false the output is emptied first. That is why "C:\a" now survives: the "C:\" that
    // swallowed it a moment ago is gone.
    PathHelper::pathDriveAccumulator(resolvedList({{"C:\\a", false, L"C:", L"NTFS", 2, false}}),
                                     output, false);
    EXPECT_EQ(describeFully(output), (std::vector<std::string>{"C:\\a @C:/NTFS/2"}));
}

// ---- removeDuplicatePaths ----

TEST(RemoveDuplicatePathsTest, TheLastOccurrenceSurvives) {
    struct Case {
        std::vector<std::string> list;
        // The return value of the call, which tells whether the list was changed.
        bool removed;
        std::vector<std::string> expected;
    };
    // Survivors keep their order by last position: of "A", "B", "B", "A", "C" the first "A" and
    // the first "B" go, which leaves "B", "A", "C". The flag is part of the identity, so "A r" and
    // "A" are no duplicates.
    const Case cases[] = {
        {{"A", "B", "A"}, true, {"B", "A"}},
        {{"A", "B"}, false, {"A", "B"}},
        {{"A r", "A"}, false, {"A r", "A"}},
        {{"A", "A", "A"}, true, {"A"}},
        {{"A", "B", "B", "A", "C"}, true, {"B", "A", "C"}},
        {{}, false, {}},
    };
    for (const Case& c : cases) {
        PathEntryList list = pathList(c.list);
        EXPECT_EQ(PathHelper::removeDuplicatePaths(list), c.removed);
        EXPECT_EQ(describe(list), c.expected);
    }
}

// ---- isPathMatched, findLongestMatch, isPathIncluded ----

TEST(IsPathMatchedTest, TableOfCases) {
    struct Case {
        const wchar_t* path;
        std::vector<std::string> patterns;
        bool caseSensitive;
        // When set, a pattern without the recursive flag is skipped, even if it is the very text
        // of the path.
        bool recursiveOnly;
        bool expected;
    };
    // A pattern without the flag matches the path itself; with the flag it also matches what lies
    // below. Here a component has to end where the pattern ends: "C:\Windows r" does not match
    // "C:\WindowsOld", unlike the plain text prefixes of fillExclude() and pathDriveAccumulator().
    // Wildcards work in both "C:\Win*" and plain names, and an empty pattern list matches nothing.
    const Case cases[] = {
        {L"C:\\Windows\\System32", {"C:\\Windows"}, false, false, false},
        {L"C:\\Windows\\System32", {"C:\\Windows r"}, false, false, true},
        {L"C:\\Windows\\System32", {"D:\\ r", "C:\\Windows r"}, false, false, true},
        {L"C:\\Windows", {"C:\\Windows"}, false, false, true},
        {L"C:\\Windows", {"C:\\Windows"}, false, true, false},  // only recursive patterns count
        {L"C:\\Windows\\System32", {"C:\\Windows r"}, false, true, true},
        {L"C:\\Windows\\System32", {"c:\\windows r"}, true, false, false},
        {L"C:\\Windows\\System32", {"c:\\windows r"}, false, false, true},
        {L"C:\\Windows", {"C:\\Win*"}, false, false, true},
        {L"C:\\WindowsOld", {"C:\\Windows r"}, false, false, false},
        {L"C:\\x", {}, false, false, false},
        {nullptr, {"C:\\ r"}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(PathHelper::isPathMatched(c.path, pathList(c.patterns), c.caseSensitive,
                                            c.recursiveOnly),
                  c.expected);
    }
    // One pattern whose path was never set. It must be passed over and not taken for a pattern
    // that fits everything.
    PathEntryList withAbsent(1);
    EXPECT_FALSE(PathHelper::isPathMatched(L"C:\\x", withAbsent, false, false));
}

TEST(FindLongestMatchTest, TableOfCases) {
    struct Case {
        std::vector<std::string> patterns;
        bool caseSensitive;
        // Index into patterns, or -1 when none of them matches.
        int expected;
    };
    // The length is that of the pattern's text, and a wildcard counts as one character. For
    // "C:\x\y\z" the patterns "C:\x" (4), "C:\x\y" (6) and "C:\" (3) all match, so index 1 wins.
    // "C:\x\?" is also 6 long, hence the tie that goes to the first.
    const Case cases[] = {
        {{"C:\\x r", "C:\\x\\y r", "C:\\ r"}, true, 1},
        {{"C:\\x\\y r", "C:\\x\\? r"}, true, 0},  // equal lengths: the first
        {{"C:\\x\\? r", "C:\\x\\y r"}, true, 0},
        {{"D:\\ r"}, true, -1},
        {{"C:\\x"}, true, -1},  // not recursive: only the path itself
        {{"c:\\x r"}, true, -1},
        {{"c:\\x r"}, false, 0},
        {{}, true, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            PathHelper::findLongestMatch(L"C:\\x\\y\\z", pathList(c.patterns), c.caseSensitive),
            c.expected);
    }
}

// Compares the longest matching include with the longest matching exclude. For "C:\x\y", include
// "C:\x" (4) loses to exclude "C:\x\y" (6), and an equal length goes to the include. When no
// exclude matches, the path is included even if the include list is empty or does not fit, so an
// include list alone never shuts a path out.
TEST(IsPathIncludedTest, TheMoreSpecificPatternWins) {
    struct Case {
        const char* name;
        std::vector<std::string> include;
        std::vector<std::string> exclude;
        bool expected;
    };
    const Case cases[] = {
        {"a deeper exclude wins", {"C:\\x r"}, {"C:\\x\\y r"}, false},
        {"a deeper include wins", {"C:\\x\\y r"}, {"C:\\x r"}, true},
        {"equally specific: include wins", {"C:\\x\\y r"}, {"C:\\x\\y r"}, true},
        {"excluded and not included", {"D:\\ r"}, {"C:\\x r"}, false},
        {"nothing excludes it", {}, {"D:\\ r"}, true},
        {"no lists at all", {}, {}, true},
        {"exclusions compare with case", {}, {"c:\\x r"}, true},
        {"the longest of each list decides", {"C: r", "C:\\x\\y r"}, {"C:\\x r", "C:\\ r"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathHelper::isPathIncluded(L"C:\\x\\y", pathList(c.include), pathList(c.exclude)),
                  c.expected);
    }
}

// ---- splitPathChain ----

TEST(SplitPathChainTest, TableOfCases) {
    // The two result lists run in parallel: names[i] is the last component of ancestors[i], from
    // the path itself up to its root.
    struct Case {
        std::string entry;
        std::vector<std::string> ancestors;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"C:\\a\\b\\c", {"C:\\a\\b\\c", "C:\\a\\b", "C:\\a", "C:\\"}, {"c", "b", "a", "C:\\"}},
        {"C:\\a\\b\\", {"C:\\a\\b", "C:\\a", "C:\\"}, {"b", "a", "C:\\"}},
        {"C:\\a\\b r", {"C:\\a\\b r", "C:\\a r", "C:\\ r"}, {"b r", "a r", "C:\\ r"}},
        {"C:\\", {"C:\\"}, {"C:\\"}},
        {"C:", {"C:"}, {"C:"}},
        {"\\x", {"\\x", "\\"}, {"x", "\\"}},
        {"name", {"name"}, {"name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Both lists start filled, because the chain is appended and must not replace what a
        // caller has gathered.
        PathEntryList ancestors = pathList({"kept"});
        PathEntryList names = pathList({"kept"});
        // The list made here is a temporary; it lives until the call has returned, so its first
        // element may be passed on directly.
        PathHelper::splitPathChain(pathList({c.entry})[0], ancestors, names);
        std::vector<std::string> expectedAncestors = {"kept"};
        expectedAncestors.insert(expectedAncestors.end(), c.ancestors.begin(), c.ancestors.end());
        std::vector<std::string> expectedNames = {"kept"};
        expectedNames.insert(expectedNames.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(describe(ancestors), expectedAncestors);
        EXPECT_EQ(describe(names), expectedNames);
    }
    // An entry without a path has no levels, so neither list gets an entry, not even an empty one.
    PathEntryList ancestors;
    PathEntryList names;
    PathHelper::splitPathChain(PathEntry(), ancestors, names);
    EXPECT_TRUE(ancestors.empty());
    EXPECT_TRUE(names.empty());
}

// ---- realPath ----

#if !defined(_WIN32)  // the current directory C:\work is a folder of the hermetic drive table
TEST(RealPathTest, FullPathOnTheHostHeapOrNull) {
    HermeticMachine machine;
    // Read after the machine is set up, so that only the buffers of realPath() can change the
    // count.
    const long before = quilm_outstanding();
    struct Case {
        std::wstring path;
        const char* expected;  // null: no result
    };
    // With the terminating null this makes 260 characters. One "x" more is already refused.
    const std::wstring longest = L"C:\\" + std::wstring(256, L'x');  // 259 characters
    // The limit applies to the full path and not to the input: 255 times "z" is short enough by
    // itself, but "C:\work\" in front adds 8 and makes 263.
    const Case cases[] = {
        {L"relative", "C:\\work\\relative"}, {L"C:\\a\\..\\b\\.\\c", "C:\\b\\c"},
        {L"\\rooted", "C:\\rooted"},         {longest, nullptr},  // checked below: it fits exactly
        {longest + L"x", nullptr},           {std::wstring(300, L'y'), nullptr},
        {std::wstring(255, L'z'), nullptr},  // short enough, but its full path is not
    };
    for (const Case& c : cases) {
        // The size identifies the row; the long texts would fill the output.
        SCOPED_TRACE(std::to_string(c.path.size()));
        wchar_t* full = PathHelper::realPath(c.path.c_str());
        // Has to be asked before the null check: this row also has a null in expected, which would
        // otherwise be read as "no result".
        if (c.path == longest) {
            ASSERT_NE(full, nullptr);
            EXPECT_EQ(std::wstring(full), longest);
        } else if (c.expected == nullptr) {
            EXPECT_EQ(full, nullptr);
        } else {
            ASSERT_NE(full, nullptr);
            EXPECT_EQ(narrow(full), c.expected);
        }
        // The caller owns the buffer and returns it with the matching free function. A buffer kept
        // here would show up in the final count.
        if (full != nullptr) quilm_free(full);
    }
    EXPECT_EQ(PathHelper::realPath(nullptr), nullptr);
    EXPECT_EQ(quilm_outstanding(), before) << "failed calls give their buffer back";
}
#endif  // !_WIN32

}  // namespace
