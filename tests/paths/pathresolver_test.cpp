// The path resolver on a hermetic machine (C: and D: fixed, E: removable, F: CD-ROM, G: RAM disk,
// R: remote; current directory C:\work): its four output lists for the forms of the path
// language, its traces, the drive test isValidPath and the search root of a path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "paths/pathhelper.h"
#include "paths_machine.h"
#include "trace_capture.h"

namespace {

#if !defined(_WIN32)  // the six drives of the hermetic drive table (FSCANNER_DRIVES)
// The outputs of one resolver call on the machine's drives, pruned by excludedForPruning.
struct Resolution {
    // Each text is the path, " r" if recursive, and "@" with the drive name, for example "C:\temp
    // r @C:".
    std::vector<std::string> resolved;
    // The places where a search has to start, one for each different root of the resolved paths.
    std::vector<std::string> parents;
    // These entries carry no drive, which shows as "@-".
    std::vector<std::string> unresolved;
    // Not 0, so a Resolution that was never filled cannot pass the check for an empty list.
    size_t excludedAfter = 99;
};

// Prepares the resolver's inputs the way its parameters need them: the pruned drives, their roots,
// and the roots that pruning took away. Without excludedForPruning nothing is pruned by path, and
// the last of these lists has no drive excluded by the case.
Resolution resolve(const PathEntryList& paths, uint32_t defaultMask,
                   const std::vector<std::string>& excludedForPruning = {}) {
    DriveHelper drives;
    DriveEntryList full;
    DriveEntryList pruned;
    // Starts from every drive group; the media of each path narrows the choice later, inside the
    // resolver.
    drives.buildDriveList(full, mdAllDriveGroups);
    // Pruning writes to a second list, since the full one is still needed for the difference
    // below.
    drives.fileSystemDriveListPruning(full, pruned, {}, {}, false, pathList(excludedForPruning));
    PathEntryList fullRoots;
    PathEntryList prunedRoots;
    PathEntryList removedRoots;
    PathHelper::buildPathList(full, fullRoots);
    PathHelper::buildPathList(pruned, prunedRoots);
    // Full minus pruned, in this order; the other way round would give an empty list. With "D:\"
    // excluded, "D: r" is left over, and that is how the resolver can tell a pruned drive from one
    // of the wrong media.
    PathHelper::differencePathList(fullRoots, prunedRoots, removedRoots);

    ResolvedPathList parents;
    ResolvedPathList resolved;
    ResolvedPathList excluded;
    ResolvedPathList unresolved;
    // Whatever the excluded list held before, the resolver leaves it empty.
    excluded.emplace_back(PathEntry(L"C:\\stale", true), DriveEntry(L"C:", L"NTFS", 2));
    PathHelper helper;
    // The four outputs have the same type, so a swapped pair would compile. The call takes parents
    // before resolved.
    EXPECT_TRUE(helper.pathResolver(paths, pruned, prunedRoots, removedRoots, parents, resolved,
                                    excluded, unresolved, defaultMask));
    // The order of Resolution's fields, which differs from that of the call above: resolved comes
    // first here.
    return {describe(resolved), describe(parents), describe(unresolved), excluded.size()};
}

struct ResolverCase {
    // Names the row in a failure, and says which rule the row is about.
    const char* name;
    std::vector<std::string> paths;  // "path" or "path r" (recursive)
    // Media bits for paths without a "$media::" prefix: 2 is local, 4 remote, 25 (16+8+1) other,
    // 31 all. A prefix in the path takes precedence.
    uint32_t defaultMask;
    // Compared in order, so a change in the sort order of the results fails too.
    std::vector<std::string> resolved;
    // For a path without a wildcard this equals the resolved text; with one it is the folder above
    // the wildcard, recursive.
    std::vector<std::string> parents;
    std::vector<std::string> unresolved;
    // Has a default so that most rows can leave it out.
    std::vector<std::string> excludedForPruning = {};
};

class PathResolverTest : public ::testing::Test {
  protected:
    // Made anew for each test of the fixture, and alive while resolve() builds its drive lists
    // from it.
    HermeticMachine machine_;
};

TEST_F(PathResolverTest, TableOfCases) {
    // 303 characters. The row that uses it adds a "$tape" entry, to show that dropping the long
    // path does not end the loop.
    const std::string tooLong = "C:\\" + std::string(300, 'x');
    // The media mask and the drive's type must share a bit. "$remote::C:\Windows" has a drive, but
    // of the wrong type, and is reported as unresolved. "$local::$remote:" is 2 against 4, no
    // common bit, and yields nothing; "$all::$remote:" is 31 against 4 and yields R:. Results are
    // sorted by path, drive and file system joined: "C:\a\bc:ntfs" precedes "C:\ac:ntfs", since a
    // backslash sorts before "c", so the deeper folder comes first.
    const ResolverCase cases[] = {
        {"a folder on a fixed drive",
         {"$local::C:\\Windows"},
         2,
         {"C:\\Windows @C:"},
         {"C:\\Windows @C:"},
         {}},
        {"a wildcard: the root without it, searched as a tree",
         {"$local::C:\\Windows\\*.dll"},
         2,
         {"C:\\Windows\\*.dll @C:"},
         {"C:\\Windows\\ r @C:"},
         {}},
        {"the recursive flag of the entry stays on the resolved path",
         {"$local::C:\\Windows\\*.dll r"},
         2,
         {"C:\\Windows\\*.dll r @C:"},
         {"C:\\Windows\\ r @C:"},
         {}},
        {"a drive of the wrong media is unresolved",
         {"$remote::C:\\Windows"},
         2,
         {},
         {},
         {"C:\\Windows @-"}},
        {"a drive selector gives every fixed drive",
         {"$local::$all:\\temp r"},
         2,
         {"C:\\temp r @C:", "D:\\temp r @D:"},
         {"C:\\temp r @C:", "D:\\temp r @D:"},
         {}},
        {"selector and media without a common bit give nothing at all",
         {"$local::$remote:\\temp"},
         2,
         {},
         {},
         {}},
        {"any drive, ?:",
         {"$local::?:\\pagefile.sys"},
         2,
         {"C:\\pagefile.sys @C:", "D:\\pagefile.sys @D:"},
         {"C:\\pagefile.sys @C:", "D:\\pagefile.sys @D:"},
         {}},
        {"any drive, *:",
         {"$local::*:\\pagefile.sys"},
         2,
         {"C:\\pagefile.sys @C:", "D:\\pagefile.sys @D:"},
         {"C:\\pagefile.sys @C:", "D:\\pagefile.sys @D:"},
         {}},
        {"a bare wildcard name goes to every drive of the default media",
         {"*.tmp"},
         2,
         {"C:*.tmp @C:", "D:*.tmp @D:"},
         {"C:\\ r @C:", "D:\\ r @D:"},
         {}},
        {"a rooted path lies on the drive of the current directory",
         {"\\temp"},
         2,
         {"C:\\temp @C:"},
         {"C:\\temp @C:"},
         {}},
        {"an unknown media is unresolved", {"$tape::C:\\x"}, 2, {}, {}, {"C:\\x @-"}},
        {"an unknown drive selector names no listed drive and is dropped",
         {"$local::$floppy:\\x"},
         2,
         {},
         {},
         {}},
        {"a drive-relative path is made absolute against the current directory",
         {"$local::D:relative"},
         2,
         {"D:\\work\\relative @D:"},
         {"D:\\work\\relative @D:"},
         {}},
        {"dots and doubled separators are removed",
         {"$local::C:\\a\\.\\b\\..\\\\c"},
         2,
         {"C:\\a\\c @C:"},
         {"C:\\a\\c @C:"},
         {}},
        {"the same path twice gives the first",
         {"$local::C:\\a r", "$local::C:\\a"},
         2,
         {"C:\\a r @C:"},
         {"C:\\a r @C:"},
         {}},
        {"results come out in key order, not in input order",
         {"$local::C:\\b", "$local::C:\\a", "$local::C:\\a\\b"},
         2,
         {"C:\\a\\b @C:", "C:\\a @C:", "C:\\b @C:"},
         {"C:\\a\\b @C:", "C:\\a @C:", "C:\\b @C:"},
         {}},
        {"a path on a pruned drive is neither resolved nor unresolved",
         {"$local::D:\\x", "$remote::D:\\y"},
         2,
         {},
         {},
         {},
         {"D:\\"}},
        {"a selector skips the pruned drive",
         {"$local::$all:\\x"},
         2,
         {"C:\\x @C:"},
         {"C:\\x @C:"},
         {},
         {"D:\\"}},
        {"a drive that is not listed", {"$local::Q:\\x"}, 2, {}, {}, {}},
        {"default media $all",
         {"C:\\x", "R:\\share"},
         31,
         {"C:\\x @C:", "R:\\share @R:"},
         {"C:\\x @C:", "R:\\share @R:"},
         {}},
        {"default media $remote",
         {"C:\\x", "R:\\share"},
         4,
         {"R:\\share @R:"},
         {"R:\\share @R:"},
         {"C:\\x @-"}},
        {"default media $other",
         {"?:\\autorun.inf"},
         25,
         {"E:\\autorun.inf @E:", "F:\\autorun.inf @F:", "G:\\autorun.inf @G:"},
         {"E:\\autorun.inf @E:", "F:\\autorun.inf @F:", "G:\\autorun.inf @G:"},
         {}},
        {"media $other and any drive",
         {"$other::?:\\autorun.inf"},
         2,
         {"E:\\autorun.inf @E:", "F:\\autorun.inf @F:", "G:\\autorun.inf @G:"},
         {"E:\\autorun.inf @E:", "F:\\autorun.inf @F:", "G:\\autorun.inf @G:"},
         {}},
        {"remote selector with a wildcard",
         {"$all::$remote:\\share\\*"},
         2,
         {"R:\\share\\* @R:"},
         {"R:\\share\\ r @R:"},
         {}},
        {"media, selectors and drive letters ignore case; the drive is written as listed",
         {"$LOCAL::c:\\Windows", "$All::$LOCAL:\\x"},
         2,
         {"C:\\Windows @C:", "C:\\x @C:", "D:\\x @D:"},
         {"C:\\Windows @C:", "C:\\x @C:", "D:\\x @D:"},
         {}},
        {"a rest that begins with neither a backslash nor a wildcard",
         {"$local::C:x*"},
         2,
         {},
         {},
         {"C:x* @-"}},
        {"a folder that cannot be supplied drops the entry silently",
         {"%__LAST%\\x", "$local::C:\\kept"},
         2,
         {"C:\\kept @C:"},
         {"C:\\kept @C:"},
         {}},
        {"a path too long to expand is dropped",
         {tooLong, "$tape::C:\\y"},
         2,
         {},
         {},
         {"C:\\y @-"}},
    };
    for (const ResolverCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own drive lists and its own helper, so rows cannot influence one
        // another.
        Resolution r = resolve(pathList(c.paths), c.defaultMask, c.excludedForPruning);
        EXPECT_EQ(r.resolved, c.resolved);
        EXPECT_EQ(r.parents, c.parents);
        EXPECT_EQ(r.unresolved, c.unresolved);
        // resolve() puts a stale entry into this list before the call, so 0 means that the
        // resolver emptied it.
        EXPECT_EQ(r.excludedAfter, 0u);
    }
}

TEST_F(PathResolverTest, EntryWithoutAPathIsDropped) {
    PathEntryList paths;
    // An entry whose path was never set. The entry after it must still be handled, which the
    // unresolved "$tape" path proves.
    paths.emplace_back();
    paths.emplace_back(L"$tape::C:\\x", false);
    Resolution r = resolve(paths, 2);
    EXPECT_TRUE(r.resolved.empty());
    EXPECT_EQ(r.unresolved, (std::vector<std::string>{"C:\\x @-"}));
}

TEST_F(PathResolverTest, ResolvedPathsCarryACopyOfTheirDrive) {
    DriveHelper drives;
    // The drive list stays in the test's hands here, unlike in resolve(), because its pointers are
    // compared below.
    DriveEntryList list;
    drives.buildDriveList(list, mdAllDriveGroups);
    ResolvedPathList parents, resolved, excluded, unresolved;
    PathHelper helper;
    // No roots are passed, neither kept nor removed: the drive list alone is enough to resolve a
    // path.
    helper.pathResolver(pathList({"$all::R:\\share", "$tape::C:\\x"}), list, {}, {}, parents,
                        resolved, excluded, unresolved, 2);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(describe(resolved[0].drive), "R:|SMB|4");
    // Compares the two addresses, not the texts. Different addresses mean that the result has its
    // own storage for the name and does not point into the caller's list. Index 5 is R:, the last
    // of the six drives.
    EXPECT_NE(resolved[0].drive.driveName, list[5].driveName);
    ASSERT_EQ(unresolved.size(), 1u);
    // An unresolved path has no drive to copy, so both names stay null and the type 0. Code that
    // prints such entries has to cope with that.
    EXPECT_EQ(unresolved[0].drive.driveName, nullptr);
    EXPECT_EQ(unresolved[0].drive.fileSystemName, nullptr);
    EXPECT_EQ(unresolved[0].drive.driveType, 0u);
}

TEST_F(PathResolverTest, SpecialFoldersExpandIntoTheMachinesTree) {
    machine_.makeFolder(L"C:\\Windows\\System32");
    // The variable holds a path of the host, not a "C:" path. The expected results show that the
    // resolver turns it back into the machine's spelling.
    machine_.setEnv("FSCANNER_CSIDL_WINDOWS", machine_.native(L"C:\\Windows").c_str());
    Resolution r = resolve(pathList({"$local::%CSIDL_WINDOWS%\\System32\\*.dll"}), 2);
    // The wildcard follows the expanded folder, so the search root is System32 itself, with its
    // backslash and the recursive flag.
    EXPECT_EQ(r.resolved, (std::vector<std::string>{"C:\\Windows\\System32\\*.dll @C:"}));
    EXPECT_EQ(r.parents, (std::vector<std::string>{"C:\\Windows\\System32\\ r @C:"}));
}

// Every spelling of a folder resolves to its one form, and that form does not depend on where
// the process runs: on a drive or on none.
TEST(PathResolverFormsTest, EverySpellingGivesOneFormWhereverTheProcessRuns) {
    // In the climb case the first ".." removes "a" and the other two stay at the root, which
    // leaves "C:\x". The root keeps its backslash while other folders lose theirs at the end. The
    // four spellings in the last row become the same text before the results are gathered, and so
    // count as one.
    const ResolverCase cases[] = {
        {"a doubled separator", {"$local::C:\\\\x"}, 2, {"C:\\x @C:"}, {"C:\\x @C:"}, {}},
        {"trailing separators", {"$local::C:\\x\\\\"}, 2, {"C:\\x @C:"}, {"C:\\x @C:"}, {}},
        {"forward slashes", {"$local::C:/x/y"}, 2, {"C:\\x\\y @C:"}, {"C:\\x\\y @C:"}, {}},
        {"dots and climbs",
         {"$local::C:\\a\\.\\b\\..\\\\c"},
         2,
         {"C:\\a\\c @C:"},
         {"C:\\a\\c @C:"},
         {}},
        {"a climb stops at the root",
         {"$local::C:\\a\\..\\..\\..\\x"},
         2,
         {"C:\\x @C:"},
         {"C:\\x @C:"},
         {}},
        {"the root itself", {"$local::C:\\.\\"}, 2, {"C:\\ @C:"}, {"C:\\ @C:"}, {}},
        {"a small drive letter", {"$local::d:\\x"}, 2, {"D:\\x @D:"}, {"D:\\x @D:"}, {}},
        {"a wildcard path",
         {"$local::C:\\\\x\\.\\y\\..\\*.txt"},
         2,
         {"C:\\x\\*.txt @C:"},
         {"C:\\x\\ r @C:"},
         {}},
        {"a drive selector",
         {"$local::$all:\\\\x\\"},
         2,
         {"C:\\x @C:", "D:\\x @D:"},
         {"C:\\x @C:", "D:\\x @D:"},
         {}},
        {"any drive",
         {"$local::?:\\x\\.\\"},
         2,
         {"C:\\x @C:", "D:\\x @D:"},
         {"C:\\x @C:", "D:\\x @D:"},
         {}},
        {"one folder spelt four ways is one result",
         {"$local::C:\\x", "$local::C:\\x\\", "$local::C:\\\\x", "$local::C:\\y\\..\\x"},
         2,
         {"C:\\x @C:"},
         {"C:\\x @C:"},
         {}},
    };
    // The empty string stands for a process whose directory lies on none of the drives. The paths
    // name their drive and start at its root, so the outcome must be the same in both rounds.
    for (const wchar_t* cwd : {L"C:\\work", L""}) {
        // Built inside the loop, so the first machine is gone before the second one sets its
        // directory. The fixture is not used because its machine has a fixed directory.
        HermeticMachine machine(standardDrives(), cwd);
        for (const ResolverCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (cwd[0] == 0 ? ", on no drive" : ""));
            Resolution r = resolve(pathList(c.paths), c.defaultMask);
            EXPECT_EQ(r.resolved, c.resolved);
            EXPECT_EQ(r.parents, c.parents);
            EXPECT_EQ(r.unresolved, c.unresolved);
        }
    }
}

TEST_F(PathResolverTest, ASpecialFolderThatIsADriveRootGivesNoDoubledSeparator) {
    // The folder's text already ends in a separator and the paths add another one after "%"; the
    // two must become one.
    machine_.setEnv("FSCANNER_CSIDL_WINDOWS", machine_.native(L"D:\\").c_str());
    Resolution r =
        resolve(pathList({"$local::%CSIDL_WINDOWS%\\x", "$local::%CSIDL_WINDOWS%\\*.ini"}), 2);
    // "*" sorts before "x", so the second input comes out first.
    EXPECT_EQ(r.resolved, (std::vector<std::string>{"D:\\*.ini @D:", "D:\\x @D:"}));
    // The wildcard entry has the drive root as its search root and is recursive; the plain path is
    // its own root and keeps its missing flag.
    EXPECT_EQ(r.parents, (std::vector<std::string>{"D:\\ r @D:", "D:\\x @D:"}));
}

// Case twins are two folders on a drive that tells case apart, one on a drive that does not.
TEST_F(PathResolverTest, CaseTwinsAreTwoCandidatesOnlyWhereTheDriveTellsCaseApart) {
    DriveHelper drives;
    DriveEntryList list;
    // Built once and changed in place in the loop, since the flag under test belongs to the drive
    // entries.
    drives.buildDriveList(list, mdAllDriveGroups);
    ASSERT_FALSE(list.empty());
    const PathEntryList twins = pathList({"$local::C:\\d1", "$local::C:\\D1"});
    for (bool sensitive : {true, false}) {
        SCOPED_TRACE(sensitive ? "case-sensitive drive" : "case-blind drive");
        // Overrides what the machine reported, so the outcome does not depend on the file system
        // that the test runs on.
        for (DriveEntry& d : list) d.caseSensitive = sensitive;
        // Declared inside the loop, so that the second round does not start with the first round's
        // results.
        ResolvedPathList parents, resolved, excluded, unresolved;
        PathHelper helper;
        helper.pathResolver(twins, list, {}, {}, parents, resolved, excluded, unresolved, 2);
        // With case the two are separate, and "D1" comes first because capitals sort before small
        // letters. Without case they share one key, and the first input, "C:\d1", gives the
        // spelling.
        const std::vector<std::string> expected =
            sensitive ? std::vector<std::string>{"C:\\D1 @C:", "C:\\d1 @C:"}
                      : std::vector<std::string>{"C:\\d1 @C:"};
        EXPECT_EQ(describe(resolved), expected);
        // No wildcard and no flag in the input, so each path is its own search root and both lists
        // are the same.
        EXPECT_EQ(describe(parents), expected);
    }
}

// ---- traces ----

TEST_F(PathResolverTest, TracesEachStepAtItsLevel) {
    // Must exist before the call, since it records what is traced during its lifetime.
    TraceCapture trace;
    resolve(pathList({"$local::C:\\Windows\\*.dll"}), 2);
    // Shows the path's way through the resolver: split into media and name, drive separated from
    // the rest, and a first isValidPath() with the media's mask 2. Then the candidates are checked
    // again under mask 31, the resolved path before its search root. Their text is the key, path
    // plus drive and file system in small letters, so "C:\Windows\" becomes "C:\Windows\c:ntfs".
    const std::vector<std::string> expected = {
        "PathHelper::pathResolver - entering... [pathList size is 1]",
        "PathHelper::pathResolver - NEXT path, media: '$local', pathName: 'C:\\Windows\\*.dll', "
        "recursive: 'false'",
        "PathHelper::pathResolver - real pathName is: '\\Windows\\*.dll'",
        "PathHelper::pathResolver - pathName without driver: '\\Windows\\*.dll', drive: 'C:'",
        "PathHelper::pathResolver - drive is 'C:'",
        "PathHelper::isValidPath - looking for: 'C:\\Windows\\*.dll', drive type: 2",
        "PathHelper::isValidPath - FOUND: 'c:' with fs name: 'ntfs' of type: 2",
        // The candidates' keys keep the path's case: the drive's folder is on a file system that
        // tells case apart.
        "PathHelper::isValidPath - looking for: 'C:\\Windows\\*.dllc:ntfs', drive type: 31",
        "PathHelper::isValidPath - FOUND: 'c:' with fs name: 'ntfs' of type: 2",
        "PathHelper::isValidPath - looking for: 'C:\\Windows\\c:ntfs', drive type: 31",
        "PathHelper::isValidPath - FOUND: 'c:' with fs name: 'ntfs' of type: 2",
        "PathHelper::pathResolver - exit.",
    };
    std::vector<std::string> seen;
    for (const auto& line : trace.lines()) {
        // rfind with start 0 can match at the beginning only, which makes it a prefix test. Traces
        // of other classes during the call are left out.
        if (line.second.rfind("PathHelper::", 0) == 0) seen.push_back(line.second);
    }
    EXPECT_EQ(seen, expected);
    for (const auto& line : trace.lines()) {
        if (line.second.rfind("PathHelper::", 0) != 0) continue;
        // The exit message is the one exception in level; the entering message is at VELLOG_MAX
        // like the steps.
        int level =
            line.second == "PathHelper::pathResolver - exit." ? VELLOG_MID_ENTRY_EXIT : VELLOG_MAX;
        EXPECT_EQ(line.first, level) << line.second;
    }
}

TEST_F(PathResolverTest, TracesUnsupportedMediaSelectorsAndDriveWalks) {
    TraceCapture trace;
    // One call with four paths, each taking another branch: unknown media, unknown selector, a
    // selector for several drives, and a bare wildcard name. The first two must not keep the later
    // ones from being traced.
    resolve(pathList({"$tape::C:\\x", "$local::$floppy:\\x", "$local::$all:\\t", "*.tmp r"}), 2);
    EXPECT_TRUE(trace.contains("PathHelper::pathResolver - media type ['$tape'] not supported!"));
    EXPECT_TRUE(
        trace.contains("PathHelper::pathResolver - drive type ['$floppy:'] not supported!"));
    EXPECT_TRUE(trace.contains("PathHelper::pathResolver - '$all:' received on path: '\\t'"));
    // The path has no prefix; "$local" is the name of the default mask 2.
    EXPECT_TRUE(
        trace.contains("PathHelper::pathResolver - NEXT path, media: '$local', pathName: "
                       "'*.tmp', recursive: 'true'"));
    // A bare wildcard name is given the drive "?:", and so takes the same walk over the drives as
    // a path that was written with it. The search path is "?:*.tmp", without a backslash in
    // between.
    EXPECT_TRUE(trace.contains("PathHelper::pathResolver - drive is '?:'"));
    EXPECT_TRUE(trace.contains("PathHelper::pathResolver - searchPath is '?:*.tmp'"));
    // The walk traces the listed drives whether or not they fit: R: is of type 4 and appears
    // although the mask is 2.
    EXPECT_TRUE(
        trace.contains("PathHelper::pathResolver - driveList[0] is 'C:', type: 2, fs: 'NTFS'"));
    EXPECT_TRUE(
        trace.contains("PathHelper::pathResolver - driveList[5] is 'R:', type: 4, fs: 'SMB'"));
}

TEST_F(PathResolverTest, ListsTheResultsOnlyWhenDetailedTracingIsOn) {
    VelLogWrapper* log = getVelLogFs();
    // The log object is shared with the rest of the program, so its level is put back once the
    // second call is done.
    const int previousLevel = log->level();
    TraceCapture trace;

    log->setLevel(VELLOG_OFF);
    // One path that resolves and one that does not, so that each of the lists that get printed has
    // an entry in the second round.
    resolve(pathList({"$local::C:\\a", "$remote::C:\\b"}), 2);
    EXPECT_FALSE(trace.contains("PathHelper::pathResolver - list info..."));

    // Drops the first round's messages, so the dump below comes from the second call alone.
    trace.clear();
    const std::string traceFile = machine_.root() + "/trace.log";
    // Detailed tracing goes to a file here, placed in the machine's own folder.
    ASSERT_TRUE(log->setFile(traceFile.c_str()));
    log->setLevel(VELLOG_MAX);
    resolve(pathList({"$local::C:\\a", "$remote::C:\\b"}), 2);
    // Both settings are put back before the expectations, so a mismatch in the dump does not leave
    // the log changed for later tests.
    log->setLevel(previousLevel);
    log->setFile(nullptr);

    std::vector<std::string> dump;
    bool inDump = false;
    for (const auto& line : trace.lines()) {
        // The order of these three steps matters: the start mark switches on before the copy and
        // the end mark switches off after it, so both marks are part of the dump.
        if (line.second == "PathHelper::pathResolver - list info...") inDump = true;
        if (inDump) dump.push_back(line.second);
        if (line.second == "PathHelper::pathResolver - list info end") inDump = false;
    }
    // The unresolved path is printed with type 0 and an empty file system, because it has no
    // drive. The excluded list does not appear.
    EXPECT_EQ(dump, (std::vector<std::string>{
                        "PathHelper::pathResolver - list info...",
                        "PathHelper::pathResolver - resolved path ['C:\\a'] [2] ['NTFS']",
                        "PathHelper::pathResolver - parent resolved path ['C:\\a'] [2] ['NTFS']",
                        "PathHelper::pathResolver - unresolved path ['C:\\b'] [0] ['']",
                        "PathHelper::pathResolver - list info end",
                    }));
}

#endif  // !_WIN32

// ---- isValidPath ----

TEST(IsValidPathTest, LongestDriveNamePrefixDecides) {
    // A key is the drive name followed by the file system, both in small letters: "C:\net" on NTFS
    // becomes "c:\netntfs". The second drive lies inside the first, so that two names fit the same
    // path.
    DriveMap map;
    map.emplace(L"c:ntfs", DriveEntry(L"C:", L"NTFS", kDriveTypeFixed));
    map.emplace(L"c:\\netntfs", DriveEntry(L"C:\\net", L"NTFS", kDriveTypeRemote));
    map.emplace(L"e:fat32", DriveEntry(L"E:", L"FAT32", kDriveTypeRemovable));
    // In small letters like the keys, of which each name is the ending.
    const FileSystemSet fileSystems = {L"fat32", L"ntfs"};
    struct Case {
        const wchar_t* path;
        uint32_t mask;
        bool expected;
    };
    // The longest fitting name decides alone, with no step back to a shorter one: "C:\net\x"
    // belongs to the remote drive and fails under mask 2, although C: would fit. The fit is plain
    // text, so "C:\network" belongs to it as well. The case of the path is ignored, a bare "C:" is
    // enough, and "C" is too short for a name. E: has type 1, which 2 does not contain but 31
    // does.
    const Case cases[] = {
        {L"C:\\Windows", 2, true}, {L"c:\\windows", 2, true}, {L"C:", 2, true},
        {L"C:\\net\\x", 2, false}, {L"C:\\net\\x", 4, true},  {L"C:\\network", 4, true},
        {L"E:\\x", 2, false},      {L"E:\\x", 31, true},      {L"Q:\\x", 31, false},
        {L"", 31, false},          {L"C", 31, false},
    };
    PathHelper helper;
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path) + " mask " + std::to_string(c.mask));
        EXPECT_EQ(helper.isValidPath(map, fileSystems, c.mask, c.path), c.expected);
    }
}

TEST(IsValidPathTest, NoMediaNoPathOrNoFileSystemsIsNeverValid) {
    DriveMap map;
    map.emplace(L"c:ntfs", DriveEntry(L"C:", L"NTFS", kDriveTypeFixed));
    PathHelper helper;
    TraceCapture trace;
    // The drive and the file system would fit; the empty mask alone makes the call fail, and it
    // says so in the trace.
    EXPECT_FALSE(helper.isValidPath(map, {L"ntfs"}, 0, L"C:\\x"));
    EXPECT_EQ(trace.count("PathHelper::isValidPath - media not valid!"), 1);
    // Neither a null path nor an empty set of file systems is a matter of media: both give false,
    // and the count below stays at 1.
    EXPECT_FALSE(helper.isValidPath(map, {L"ntfs"}, 31, nullptr));
    EXPECT_FALSE(helper.isValidPath(map, {}, 31, L"C:\\x"));
    EXPECT_EQ(trace.count("PathHelper::isValidPath - media not valid!"), 1);
}

#if defined(_WIN32)
// Windows finds a folder typed in any case; the resolver hands on each name as the disk spells
// it, so that what a build stores and what a query prints do not depend on the typing.
TEST(PathResolverOnDiskCaseTest, NamesAreHandedOnAsTheDiskSpellsThem) {
    fstest::TempDir dir;
    fstest::makeTree(dir.path(), {"CaseWd/Alpha/"});
    // The same folder in another case. The system finds it anyway, so a wrong spelling would show
    // only in the text that comes out.
    std::wstring typed = std::filesystem::u8path(dir.path()).wstring() + L"\\casewd\\ALPHA";
    DriveHelper drives;
    DriveEntryList list;
    drives.buildDriveList(list, mdAllDriveGroups);
    // "$all" because the type of the drive that holds the temporary folder is not known here. It
    // also means that the default mask 2 in the call has no effect.
    const PathEntryList paths = {PathEntry((L"$all::" + typed).c_str(), true),
                                 PathEntry((L"$all::" + typed + L"\\*.TXT").c_str(), true)};
    ResolvedPathList parents, resolved, excluded, unresolved;
    PathHelper helper;
    helper.pathResolver(paths, list, {}, {}, parents, resolved, excluded, unresolved, 2);
    // Has to stop the test on failure, since the messages below read the elements 0 and 1.
    ASSERT_EQ(resolved.size(), 2u);
    ASSERT_EQ(parents.size(), 2u);
    // Compares the end of the path with case. The part in front depends on where the temporary
    // folder lies. The length is checked first so that the subtraction cannot wrap around; a null
    // text counts as empty.
    const auto endsWith = [](const wchar_t* text, const std::wstring& tail) {
        const std::wstring s = text != nullptr ? text : L"";
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Each list holds the folder and the wildcard entry (in key order); each must end as the disk
    // spells the names.
    const auto holds = [&](const ResolvedPathList& list, const std::wstring& tail) {
        for (const ResolvedPath& r : list) {
            if (endsWith(r.pathEntry.path, tail)) return true;
        }
        return false;
    };
    EXPECT_TRUE(holds(resolved, L"\\CaseWd\\Alpha")) << describe(resolved)[0];
    // The pattern "*.TXT" names no single file, so it keeps its typed case while the folders
    // before it are corrected.
    EXPECT_TRUE(holds(resolved, L"\\CaseWd\\Alpha\\*.TXT")) << describe(resolved)[1];
    EXPECT_TRUE(holds(parents, L"\\CaseWd\\Alpha")) << describe(parents)[0];
    // The search root of the wildcard entry ends in a backslash, which sets it apart from the
    // plain folder entry.
    EXPECT_TRUE(holds(parents, L"\\CaseWd\\Alpha\\")) << describe(parents)[1];
    // A folder that is not there keeps the case it was typed in.
    ResolvedPathList parents2, resolved2, excluded2, unresolved2;
    helper.pathResolver({PathEntry((L"$all::" + typed + L"\\NoSuch").c_str(), true)}, list, {}, {},
                        parents2, resolved2, excluded2, unresolved2, 2);
    ASSERT_EQ(resolved2.size(), 1u);
    // The existing folders above the unknown name still get the spelling of the disk; a miss at
    // the end does not undo that.
    EXPECT_TRUE(endsWith(resolved2[0].pathEntry.path, L"\\CaseWd\\Alpha\\NoSuch"));
}
#endif  // _WIN32

// ---- getSearchRoot ----

TEST(GetSearchRootTest, TableOfCases) {
    struct Case {
        const wchar_t* path;
        const char* root;
    };
    // The path is cut at its first wildcard and then back to the backslash before it, which stays:
    // "C:\dir\sub*\x.txt" has "*" at index 10 and the last backslash before it at 6, giving
    // "C:\dir\". With no backslash there, one is added to what names the drive: "C:*.tmp" gives
    // "C:\" and "*.tmp" gives "\". A path without a wildcard comes back unchanged, even when it
    // names a file.
    const Case cases[] = {
        {L"C:\\dir\\sub*\\x.txt", "C:\\dir\\"},
        {L"C:\\*.txt", "C:\\"},
        {L"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
        {L"\\logs\\*.log", "\\logs\\"},
        {L"*.tmp", "\\"},
        {L"C:*.tmp", "C:\\"},
        {L"C:\\a\\b?\\c*", "C:\\a\\"},
        {L"C:\\a\\b\\c?", "C:\\a\\b\\"},
        {L"\\*", "\\"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(narrow(PathHelper::getSearchRoot(c.path).c_str()), c.root);
    }
}

}  // namespace
