// The drive entry's copy rules, the drive list read from a hermetic machine, its pruning by file
// systems and excluded paths, and the lookup of a drive by name.
#include "paths/drivehelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corebase.h"
#include "paths_machine.h"
#include "trace_capture.h"

namespace {

// ---- DriveEntry ----

TEST(DriveEntryTest, CopyIsCompleteAndAssignmentKeepsTheTargetsExcludedFlag) {
    // The source is marked excluded, so each way of taking it over shows what happens to that
    // flag: describe() ends in "|x" only when it is set, as in "D:|NTFS|2|x" against "D:|NTFS|2".
    DriveEntry source(L"D:", L"NTFS", kDriveTypeFixed);
    source.excluded = true;

    DriveEntry copy(source);
    EXPECT_EQ(describe(copy), "D:|NTFS|2|x");
    // This compares the two addresses, not the text. Equal pointers would mean that both entries
    // hold the same buffer.
    EXPECT_NE(copy.driveName, source.driveName) << "the copy must own its strings";

    DriveEntry target(L"C:", L"FAT32", kDriveTypeRemovable);
    target = source;
    EXPECT_EQ(describe(target), "D:|NTFS|2") << "assignment leaves excluded as it was (false)";

    // The target starts out marked and the temporary is not, so a result without "|x" proves that
    // move assignment takes the flag from its source, unlike copy assignment.
    DriveEntry excludedTarget(L"C:", L"FAT32", kDriveTypeRemovable);
    excludedTarget.excluded = true;
    excludedTarget = DriveEntry(L"E:", L"CDFS", kDriveTypeCdrom);  // a temporary moves whole
    EXPECT_EQ(describe(excludedTarget), "E:|CDFS|8");

    DriveEntry kept(L"C:", L"NTFS", kDriveTypeFixed);
    kept.excluded = true;
    // A const lvalue cannot bind to a move assignment, so the next assignment is bound to be the
    // copying one.
    const DriveEntry& other = source;
    kept = other;
    EXPECT_EQ(describe(kept), "D:|NTFS|2|x") << "a copy-assigned target keeps its own true flag";
}

// The strings are taken over as a pair: if the source lacks either one, the target ends with
// neither. Its former "C:" and "NTFS" must not survive beside the new drive type.
TEST(DriveEntryTest, AssigningAnEntryWithAMissingStringLeavesNoStrings) {
    struct Case {
        const wchar_t* name;
        const wchar_t* fileSystem;
    };
    const Case cases[] = {{nullptr, L"NTFS"}, {L"D:", nullptr}, {nullptr, nullptr}};
    for (const Case& c : cases) {
        DriveEntry source(c.name, c.fileSystem, kDriveTypeRemote);
        DriveEntry target(L"C:", L"NTFS", kDriveTypeFixed);
        target.excluded = true;
        target = source;
        EXPECT_EQ(target.driveName, nullptr);
        EXPECT_EQ(target.fileSystemName, nullptr);
        // The type is still copied when the strings are not, and the excluded flag stays the
        // target's own, as in a complete copy assignment.
        EXPECT_EQ(target.driveType, kDriveTypeRemote);
        EXPECT_TRUE(target.excluded);
    }
}

TEST(DriveEntryTest, SelfAssignmentAndListOperationsKeepEveryDriveIntact) {
    // The count is taken before the inner scope opens and compared after it closes, when the entry
    // and the whole list have been destroyed. Moving the last check inside the scope would count
    // strings still in use.
    long before = quilm_outstanding();
    {
        DriveEntry entry(L"C:", L"NTFS", kDriveTypeFixed);
        // Assigning through the alias makes source and target the same object. An assignment that
        // released its old strings before copying the new ones would read freed memory here.
        DriveEntry& alias = entry;
        entry = alias;
        EXPECT_EQ(describe(entry), "C:|NTFS|2");

        // Removing an element shifts the later ones down; each keeps its own excluded flag.
        DriveEntryList list;
        list.emplace_back(L"C:", L"NTFS", kDriveTypeFixed);
        list.emplace_back(L"D:", L"NTFS", kDriveTypeFixed);
        list.emplace_back(L"E:", L"FAT32", kDriveTypeRemovable);
        list[1].excluded = true;
        // The vector closes the gap by move assignment: D: (marked) lands in the slot of C:
        // (unmarked), and E: (unmarked) in the slot of D: (marked). If moving kept the target's
        // flag, as copying does, the result would be "D:|NTFS|2" and "E:|FAT32|1|x", the marks on
        // the wrong drives.
        list.erase(list.begin());
        EXPECT_EQ(describe(list), (std::vector<std::string>{"D:|NTFS|2|x", "E:|FAT32|1"}));
        // The argument is an element of the same vector, so the copy must be complete even when
        // the push itself moves the storage. The list ends with 42 entries, the last a marked copy
        // of D:.
        for (int i = 0; i < 40; ++i) list.push_back(list[0]);  // grows through reallocations
        EXPECT_EQ(describe(list.back()), "D:|NTFS|2|x");
    }
    EXPECT_EQ(quilm_outstanding(), before) << "every string goes back to the host heap";
}

// Unlike the excluded flag, caseSensitive is part of what copy assignment takes over: assigned
// starts as an unmarked D: and must pass the flag on to moveAssigned.
TEST(DriveEntryTest, TheCaseFlagTravelsWithEveryCopyMoveAndAssignment) {
    DriveEntry source(L"C:", L"ext4", kDriveTypeFixed);
    source.caseSensitive = true;
    DriveEntry copied(source);
    DriveEntry assigned(L"D:", L"NTFS", kDriveTypeFixed);
    assigned = source;
    DriveEntry moved(std::move(copied));
    DriveEntry moveAssigned(L"E:", L"NTFS", kDriveTypeFixed);
    moveAssigned = std::move(assigned);
    EXPECT_TRUE(source.caseSensitive);
    EXPECT_TRUE(moved.caseSensitive);
    EXPECT_TRUE(moveAssigned.caseSensitive);
    // The constructor leaves the flag off whatever the file system is called, even "ext4"; it has
    // to be set afterwards.
    EXPECT_FALSE(DriveEntry(L"F:", L"ext4", kDriveTypeFixed).caseSensitive);
}

// ---- buildDriveList ----

#if !defined(_WIN32)  // drives of the hermetic drive table (FSCANNER_DRIVES)

TEST(BuildDriveListTest, ListsEveryDriveInLetterOrderWithItsFileSystemAndBit) {
    HermeticMachine machine;
    TraceCapture trace;
    DriveHelper helper;
    DriveEntryList list;
    list.emplace_back(L"Q:", L"old", kDriveTypeFixed);  // the list is appended to, not replaced

    ASSERT_TRUE(helper.buildDriveList(list, mdAllDriveGroups));
    // Q: stays in front although its letter sorts after G:, so only the appended drives are in
    // letter order, not the list as a whole. The last field is the drive's type bit: 1 removable,
    // 2 fixed, 4 remote, 8 CD-ROM.
    EXPECT_EQ(describe(list),
              (std::vector<std::string>{"Q:|old|2", "C:|NTFS|2", "D:|NTFS|2", "E:|FAT32|1",
                                        "F:|CDFS|8", "G:|tmpfs|16", "R:|SMB|4"}));
    // Six drives take four characters each, such as "C:\" and its terminating null, and one more
    // null ends the list: 6 * 4 + 1 = 25.
    EXPECT_TRUE(trace.contains("DriveHelper::buildDriveList - drivesBufferLen = 25 (characters)"));
    EXPECT_TRUE(trace.contains("DriveHelper::buildDriveList - drive: C:\\ (NTFS), 2"));
    EXPECT_TRUE(trace.contains("DriveHelper::buildDriveList - drive: R:\\ (SMB), 4"));
    for (const auto& line : trace.startingWith("DriveHelper::")) {
        EXPECT_EQ(line.first, VELLOG_MAX) << line.second;
    }
}

// Whether a drive tells case apart is read from the file system of its folder, not from the name
// the drive table gives it: the hermetic drives (NTFS, FAT32, CDFS, SMB by name) are all folders
// of one temporary file system.
TEST(BuildDriveListTest, TheCaseFlagComesFromTheFoldersFileSystemNotItsName) {
    HermeticMachine machine;
    if (!os::isCaseSensitiveVolume(L"C:\\")) GTEST_SKIP() << "the temporary folder is case-blind";
    DriveHelper helper;
    DriveEntryList list;
    ASSERT_TRUE(helper.buildDriveList(list, mdAllDriveGroups));
    // The size is asserted first because the loop below would pass on an empty list without
    // checking anything.
    ASSERT_EQ(list.size(), 6u);
    for (const DriveEntry& d : list) {
        SCOPED_TRACE(describe(d));
        EXPECT_TRUE(d.caseSensitive);
    }
}

TEST(BuildDriveListTest, MaskPassesOverOtherDrivesWithOnlyTheCheckLine) {
    HermeticMachine machine;
    TraceCapture trace;
    DriveHelper helper;
    DriveEntryList list;
    ASSERT_TRUE(helper.buildDriveList(list, mdLocalDriveGroup));
    EXPECT_EQ(describe(list), (std::vector<std::string>{"C:|NTFS|2", "D:|NTFS|2"}));

    // The CD-ROM drive leaves exactly one line: its check.
    int linesNamingF = 0;
    // A listed drive also gets a "drive: ..." line, so a second line naming F: would mean that the
    // mask was applied too late.
    for (const auto& line : trace.lines()) {
        if (line.second.find("F:") != std::string::npos) ++linesNamingF;
    }
    EXPECT_EQ(linesNamingF, 1);
    EXPECT_TRUE(trace.contains("DriveHelper::buildDriveList - check for drive 'F:\\'..."));

    // The two groups do not overlap, and R:, the remote drive, is in neither of them.
    DriveEntryList other;
    ASSERT_TRUE(helper.buildDriveList(other, mdOtherDriveGroup));
    EXPECT_EQ(describe(other),
              (std::vector<std::string>{"E:|FAT32|1", "F:|CDFS|8", "G:|tmpfs|16"}));
}

TEST(BuildDriveListTest, UnreadableVolumeIsListedAsUnknown) {
    // E: has no folder (an empty card reader); R: reports no file system.
    HermeticMachine machine({{L'C', "fixed", "NTFS"},
                             {L'E', "removable", "FAT32", /*create=*/false},
                             {L'R', "remote", ""}});
    TraceCapture trace;
    DriveHelper helper;
    DriveEntryList list;
    ASSERT_TRUE(helper.buildDriveList(list, mdAllDriveGroups));
    // The type bit does not depend on reading the volume: E: is still removable (1) and R: still
    // remote (4), and only the file system name falls back to "Unknown".
    EXPECT_EQ(describe(list),
              (std::vector<std::string>{"C:|NTFS|2", "E:|Unknown|1", "R:|Unknown|4"}));
    // One failure each for E: and R:, none for C:.
    EXPECT_EQ(trace.count("DriveHelper::buildDriveList - GetVolumeInformation(...) failed!"), 2);
    EXPECT_TRUE(trace.contains("DriveHelper::buildDriveList - drive: E:\\ (Unknown), 1"));
}

TEST(BuildDriveListTest, MachineWithoutDrivesGivesTrueAndAnEmptyList) {
    fstest::TempDir dir;
    fstest::HermeticDrives noDrives(dir.path(), {});
    DriveHelper helper;
    DriveEntryList list;
    // True means that the drives could be queried, not that some were found, so a caller has to
    // look at the list as well.
    EXPECT_TRUE(helper.buildDriveList(list, mdAllDriveGroups));
    EXPECT_TRUE(list.empty());
}
#endif  // !_WIN32

TEST(DriveHelperTest, KeepsTheDriveListOptionItIsHanded) {
    DriveHelper helper;
    EXPECT_EQ(helper.getDriveListOption(), 32u);
    helper.setDriveListOption(7);
    EXPECT_EQ(helper.getDriveListOption(), 7u);
}

// ---- fileSystemDriveListPruning ----

DriveEntryList pruningDrives() {
    // Two drives share NTFS, so a file system rule hits both while a path rule can single out D:.
    // U: carries the name that buildDriveList gives an unreadable volume.
    DriveEntryList list;
    list.emplace_back(L"C:", L"NTFS", kDriveTypeFixed);
    list.emplace_back(L"D:", L"NTFS", kDriveTypeFixed);
    list.emplace_back(L"E:", L"FAT32", kDriveTypeRemovable);
    list.emplace_back(L"U:", L"Unknown", kDriveTypeRemote);
    return list;
}

// The cases fill these fields by position, so their order must match the table. A drive of the
// full list ends in one of three ways: left in pruned, marked in the full list for its path, or
// dropped for its file system and found in neither.
struct PruningCase {
    const char* name;
    FileSystemNameList included;
    FileSystemNameList excluded;
    bool caseSensitive;
    std::vector<std::string> excludedPaths;
    std::vector<std::string> pruned;        // drive names left
    std::vector<std::string> markedInFull;  // drive names marked excluded in the full list
};

TEST(FileSystemDriveListPruningTest, TableOfCases) {
    // Three rules show only in combination. A filled included list switches the excluded one off:
    // "ntfs" against "NTFS" still keeps C: and D:. The case flag governs paths alone: with it on,
    // "ntfs" still drops both NTFS drives, but "d:\" no longer names D:. File systems are judged
    // before paths: in the last case E: is hit by both and goes unmarked, while C: is marked.
    const PruningCase cases[] = {
        {"nothing to prune", {}, {}, false, {}, {"C:", "D:", "E:", "U:"}, {}},
        {"excluded fs is case-insensitive even when case matters",
         {},
         {L"ntfs"},
         true,
         {},
         {"E:", "U:"},
         {}},
        {"included fs keeps only its drives, Unknown too is dropped",
         {L"FAT32"},
         {},
         false,
         {},
         {"E:"},
         {}},
        {"included list decides alone", {L"ntfs"}, {L"NTFS"}, false, {}, {"C:", "D:"}, {}},
        {"whole names only", {}, {L"NTF"}, false, {}, {"C:", "D:", "E:", "U:"}, {}},
        {"D:\\ names the drive", {}, {}, false, {"D:\\"}, {"C:", "E:", "U:"}, {"D:"}},
        {"D:\\* names the drive", {}, {}, false, {"D:\\*"}, {"C:", "E:", "U:"}, {"D:"}},
        {"D:/ names the drive", {}, {}, false, {"D:/"}, {"C:", "E:", "U:"}, {"D:"}},
        {"D:/* names the drive", {}, {}, false, {"D:/*"}, {"C:", "E:", "U:"}, {"D:"}},
        {"D: names the drive", {}, {}, false, {"D: r"}, {"C:", "E:", "U:"}, {"D:"}},
        {"a folder does not", {}, {}, false, {"D:\\temp r"}, {"C:", "D:", "E:", "U:"}, {}},
        {"any number of separators", {}, {}, false, {"D:/\\"}, {"C:", "E:", "U:"}, {"D:"}},
        {"doubled before /*", {}, {}, false, {"D://*"}, {"C:", "E:", "U:"}, {"D:"}},
        {"a climb back to the root", {}, {}, false, {"D:\\x\\.. r"}, {"C:", "E:", "U:"}, {"D:"}},
        {"below a doubled separator", {}, {}, false, {"D:\\\\t"}, {"C:", "D:", "E:", "U:"}, {}},
        {"without case", {}, {}, false, {"d:\\"}, {"C:", "E:", "U:"}, {"D:"}},
        {"with case", {}, {}, true, {"d:\\"}, {"C:", "D:", "E:", "U:"}, {}},
        {"a wildcard drive names them all", {}, {}, false, {"?:\\"}, {}, {"C:", "D:", "E:", "U:"}},
        {"a drive dropped for its fs is not marked",
         {},
         {L"FAT32"},
         false,
         {"E:\\", "C:\\"},
         {"D:", "U:"},
         {"C:"}},
    };
    for (const PruningCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriveHelper helper;
        // The full list is built anew for each case because the call writes excluded flags into
        // it, and leftovers would spill into the next case.
        DriveEntryList full = pruningDrives();
        DriveEntryList pruned;
        pruned.emplace_back(L"Z:", L"old", kDriveTypeFixed);  // appended to, not replaced
        helper.fileSystemDriveListPruning(full, pruned, c.included, c.excluded, c.caseSensitive,
                                          pathList(c.excludedPaths));
        std::vector<std::string> names;
        // Counting starts at 1 to step over the Z: entry that was there before the call.
        for (size_t i = 1; i < pruned.size(); ++i) names.push_back(narrow(pruned[i].driveName));
        EXPECT_EQ(names, c.pruned);
        std::vector<std::string> marked;
        for (const DriveEntry& d : full) {
            if (d.excluded) marked.push_back(narrow(d.driveName));
        }
        EXPECT_EQ(marked, c.markedInFull);
        for (size_t i = 1; i < pruned.size(); ++i) EXPECT_FALSE(pruned[i].excluded);
    }
}

TEST(FileSystemDriveListPruningTest, TracesOnlyDrivesDroppedForTheirFileSystem) {
    TraceCapture trace;
    DriveHelper helper;
    DriveEntryList full = pruningDrives();
    DriveEntryList pruned;
    // Two drives are dropped here but only one line is traced: E: goes for its file system, D:
    // silently for its path. The line quotes the drive's own spelling, 'FAT32', not the 'fat32' of
    // the list.
    helper.fileSystemDriveListPruning(full, pruned, {}, {L"fat32"}, false, pathList({"D:\\"}));
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0].first, VELLOG_MAX);
    EXPECT_EQ(trace.lines()[0].second,
              "DriveHelper::fileSystemDriveListPruning - drive 'E:' with 'FAT32' fileSystem "
              "excluded!");
}

// ---- findDrive ----

TEST(FindDriveTest, TableOfCases) {
    // The third entry has no strings at all. The search must step over it to reach "ZZ:" at index
    // 3, and neither a null nor an empty name may match it.
    DriveEntryList list;
    list.emplace_back(L"C:", L"NTFS", kDriveTypeFixed);
    list.emplace_back(L"D:", L"NTFS", kDriveTypeFixed);
    list.emplace_back(nullptr, nullptr, 0);
    list.emplace_back(L"ZZ:", L"x", kDriveTypeFixed);
    struct Case {
        const wchar_t* name;
        bool caseSensitive;
        int expected;
    };
    // A name matches only as a whole: "D" lacks the colon, "C:\" has a separator too many, and
    // "Z:" is merely the end of "ZZ:". Since 0 is a valid index, a miss is reported as -1.
    const Case cases[] = {
        {L"D:", false, 1},  {L"d:", false, 1},    {L"d:", true, -1},  {L"D", false, -1},
        {L"", false, -1},   {nullptr, false, -1}, {L"Q:", false, -1}, {L"C:\\", false, -1},
        {L"ZZ:", false, 3}, {L"Z:", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? narrow(c.name) : "(null)");
        EXPECT_EQ(DriveHelper::findDrive(list, c.name, c.caseSensitive), c.expected);
    }
    EXPECT_EQ(DriveHelper::findDrive(DriveEntryList(), L"C:", false), -1);
}

}  // namespace
