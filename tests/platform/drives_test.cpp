// The drive table: the FSCANNER_DRIVES parser, the mount-table parser and the default table
// built from it, and the drive services answering from the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs_fixtures.h"
#include "os.h"
#include "posix/posix_detail.h"

namespace {

using os::DriveTableEntry;
using os::detail::MountEntry;

std::string describe(const std::vector<DriveTableEntry>& drives) {
    std::string s;
    for (const DriveTableEntry& d : drives) {
        if (!s.empty()) s += " ";
        s += static_cast<char>(d.letter);
        s += "=" + d.nativeRoot + "|" + std::to_string(d.typeBit) + "|" +
             os::nameToNative(d.fileSystemName);
    }
    return s;
}

// A small mount table: the root, plumbing, a data disk, a CD and a network share.
const char* const kMountInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,mode=755\n"
    "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 28 8:17 / /data rw,relatime shared:5 master:2 - xfs /dev/sdb1 rw\n"
    "41 28 11:0 / /media/cd\\040rom ro,relatime - iso9660 /dev/sr0 ro\n"
    "42 28 0:50 /export /net/home rw - nfs4 srv:/export rw\n"
    "43 28 0:51 / /run rw,nosuid - tmpfs tmpfs rw\n"
    "44 28 8:33 / /media/stick rw - vfat /dev/sdc1 rw\n"
    "45 28 254:0 /etc/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "46 28 0:60 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "47 28 0:61 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
    "48 28 8:18 / /data rw,relatime - ext4 /dev/sdb2 rw\n"
    "this line is not a mount\n"
    "49 28 8:19 / /short\n";

TEST(MountInfo, ParsesFieldsAndEscapes) {
    std::vector<MountEntry> mounts = os::detail::parseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 16u);  // the last two lines are malformed
    const MountEntry& cd = mounts[8];
    EXPECT_EQ(cd.id, 41);
    EXPECT_EQ(cd.parentId, 28);
    EXPECT_EQ(cd.major, 11u);
    EXPECT_EQ(cd.minor, 0u);
    EXPECT_EQ(cd.mountPoint, "/media/cd rom");
    EXPECT_EQ(cd.fsType, "iso9660");
    EXPECT_EQ(cd.source, "/dev/sr0");
    const MountEntry& nfs = mounts[9];
    EXPECT_EQ(nfs.root, "/export");
    EXPECT_EQ(nfs.fsType, "nfs4");  // found after the optional fields and the dash
    EXPECT_EQ(mounts[7].fsType, "xfs");
}

// Lines at the edges of the format: each yields one mount with the fields shown, or none.
TEST(MountInfo, LinesAtTheEdges) {
    struct Case {
        const char* text;
        const char* mount;  // "id parent major:minor root|point|type|source", or "" for none
    };
    const Case cases[] = {
        {"5 1 8:2 / /a rw - ext4 /dev/x rw", "5 1 8:2 /|/a|ext4|/dev/x"},  // no line feed
        {"5  1 8:2   / /a rw  -  ext4 /dev/x rw\n", "5 1 8:2 /|/a|ext4|/dev/x"},
        {"5 1 8:2 - /a rw - ext4 /dev/x rw\n", "5 1 8:2 -|/a|ext4|/dev/x"},  // a root named "-"
        {"5 1 8:2 / /a rw a:1 b:2 c:3 - ext4 /dev/x rw\n", "5 1 8:2 /|/a|ext4|/dev/x"},
        {"5 1 8:2 / /a rw - ext4\n", "5 1 8:2 /|/a|ext4|"},  // no source
        {"5 1 8:2 /r\\134s /a\\011b rw - ext4 s\\040t rw\n", "5 1 8:2 /r\\s|/a\tb|ext4|s t"},
        {"5 1 8:2 / /a\\08 rw - ext4 x rw\n", "5 1 8:2 /|/a\\08|ext4|x"},  // no escape
        {"4294967295 0 0:0 / / rw - ext4 x rw\n", "-1 0 0:0 /|/|ext4|x"},
        {"4294967296 0 0:0 / / rw - ext4 x rw\n", ""},                 // beyond 32 bits
        {"5 1 8:2 / \\057a rw - ext4 x rw\n", "5 1 8:2 /|/a|ext4|x"},  // escaped first slash
        {"5 1 8:2 / a rw - ext4 x rw\n", ""},                          // a relative mount point
        {"5 1 82 / /a rw - ext4 x rw\n", ""},                          // no colon in the device
        {"5 1 8:2:1 / /a rw - ext4 x rw\n", ""},
        {"5 1 8: / /a rw - ext4 x rw\n", ""},
        {"5 x 8:2 / /a rw - ext4 x rw\n", ""},
        {"5 1 8:2 / /a rw -\n", ""},          // nothing after the dash
        {"5 1 8:2 / /a rw ext4 x rw\n", ""},  // no dash
        {"\n\n", ""},
    };
    for (const Case& c : cases) {
        std::vector<MountEntry> mounts = os::detail::parseMountInfo(c.text);
        std::string got;
        if (!mounts.empty()) {
            const MountEntry& m = mounts[0];
            got = std::to_string(m.id) + " " + std::to_string(m.parentId) + " " +
                  std::to_string(m.major) + ":" + std::to_string(m.minor) + " " + m.root + "|" +
                  m.mountPoint + "|" + m.fsType + "|" + m.source;
        }
        EXPECT_EQ(got, c.mount) << testing::PrintToString(std::string(c.text));
        EXPECT_LE(mounts.size(), 1u);
    }
}

// The mount table and the flags of sysfs are read whole, whatever their size against the room
// a read is given: files around the first room and far past it come back byte for byte, after
// what the string held.
TEST(MountInfo, FilesAreReadWhole) {
    fstest::TempDir dir;
    for (size_t size : {size_t(0), size_t(2), size_t(3071), size_t(3072), size_t(3073),
                        size_t(4096), size_t(12288), size_t(300001)}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7919) % 26);
        const std::string path = dir.path() + "/f" + std::to_string(size);
        fstest::writeFile(path, content);
        std::string text = "kept:";
        ASSERT_TRUE(os::detail::readWholeFile(path.c_str(), &text)) << size;
        EXPECT_EQ(text.size(), content.size() + 5) << size;
        EXPECT_TRUE(text == "kept:" + content) << size;
    }
    std::string text = "kept";
    EXPECT_FALSE(os::detail::readWholeFile((dir.path() + "/missing").c_str(), &text));
    EXPECT_EQ(text, "kept");
}

TEST(MountInfo, DefaultDriveTable) {
    os::detail::MountProbe probe;
    probe.isDirectory = [](const std::string& path) { return path != "/etc/hosts"; };
    probe.isRemovable = [](unsigned major, unsigned minor) { return major == 8 && minor == 33; };
    std::vector<DriveTableEntry> drives =
        os::detail::drivesFromMounts(os::detail::parseMountInfo(kMountInfo), probe);
    // C: is the root whatever its position; /dev/shm and /sys/fs/cgroup live below plumbing;
    // /data was mounted over, and its visible (ext4) mount takes its place in the order; a
    // mounted file and container layers are no drives.
    EXPECT_EQ(describe(drives),
              "C=/|2|ext4 D=/media/cd rom|8|iso9660 E=/net/home|4|nfs4 F=/run|16|tmpfs "
              "G=/media/stick|1|vfat H=/data|2|ext4");
}

TEST(MountInfo, RootMayBeAnOverlayAndLettersEndAtZ) {
    std::string text = "1 0 0:40 / / rw - overlay overlay rw\n";
    for (int i = 0; i < 30; ++i) {
        text += std::to_string(100 + i) + " 1 8:" + std::to_string(i) + " / /m" +
                std::to_string(i) + " rw - ext4 /dev/x rw\n";
    }
    os::detail::MountProbe probe;
    probe.isDirectory = [](const std::string&) { return true; };
    probe.isRemovable = [](unsigned, unsigned) { return false; };
    std::vector<DriveTableEntry> drives =
        os::detail::drivesFromMounts(os::detail::parseMountInfo(text), probe);
    ASSERT_EQ(drives.size(), 24u);  // C: to Z:
    EXPECT_EQ(os::nameToNative(drives[0].fileSystemName), "overlay");
    EXPECT_EQ(drives[0].typeBit, 2u);
    EXPECT_EQ(drives.back().letter, L'Z');
    EXPECT_EQ(drives.back().nativeRoot, "/m22");
}

TEST(MountInfo, FileSystemTypes) {
    struct Case {
        const char* type;
        uint32_t bit;
    };
    const Case cases[] = {{"ext4", 2},    {"btrfs", 2}, {"tmpfs", 16},     {"nfs", 4},
                          {"cifs", 4},    {"smb3", 4},  {"fuse.sshfs", 4}, {"9p", 4},
                          {"iso9660", 8}, {"udf", 8}};
    for (const Case& c : cases) EXPECT_EQ(os::detail::typeBitOfFileSystem(c.type), c.bit) << c.type;
    for (const char* pseudo : {"proc", "sysfs", "cgroup2", "devpts", "devtmpfs", "overlay"}) {
        EXPECT_TRUE(os::detail::isPseudoFileSystem(pseudo)) << pseudo;
    }
    EXPECT_FALSE(os::detail::isPseudoFileSystem("tmpfs"));
}

TEST(DriveSpec, GoodAndBadEntries) {
    std::vector<MountEntry> mounts = os::detail::parseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/a rw\n2 1 0:5 / /srv/share rw - nfs s:/x rw\n");
    struct Case {
        const char* text;
        const char* drives;
        size_t problems;
    };
    const Case cases[] = {
        {"C:=/tmp/c", "C=/tmp/c|2|ext4", 0},
        {"C:=/tmp/c|fixed|NTFS", "C=/tmp/c|2|NTFS", 0},
        {"d:=/x|remote;C:=/y|removable|FAT32", "C=/y|1|FAT32 D=/x|4|ext4", 0},  // sorted
        {"E:=/srv/share/sub|REMOTE", "E=/srv/share/sub|4|nfs", 0},  // type of the holding mount
        {"F:=/cd|cdrom|CDFS;G:=/ram|ramdisk", "F=/cd|8|CDFS G=/ram|16|ext4", 0},
        {"C:=/a//b/./c/", "C=/a/b/c|2|ext4", 0},
        {"C:=/a b|fixed|", "C=/a b|2|", 0},  // an empty name: the volume reads as "Unknown"
        {"C:=/a;;D:=/b;", "C=/a|2|ext4 D=/b|2|ext4", 0},  // empty entries are nothing
        {"", "", 0},
        {"C:=relative", "", 1},
        {"C:=", "", 1},
        {"C=/x", "", 1},
        {"CC:=/x", "", 1},
        {"1:=/x", "", 1},
        {"C:/x", "", 1},
        {"C:=/x|floppy", "", 1},
        {"C:=/x;C:=/y", "C=/x|2|ext4", 1},                  // the first of a doubled letter wins
        {"C:=/x;bad;D:=/y", "C=/x|2|ext4 D=/y|2|ext4", 1},  // one bad entry spoils nothing else
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        EXPECT_EQ(describe(os::detail::parseDriveSpec(c.text, mounts, &problems)), c.drives)
            << c.text;
        EXPECT_EQ(problems.size(), c.problems) << c.text;
    }
}

class LiveDrives : public ::testing::Test {
  protected:
    fstest::TempDir dir;
    fstest::HermeticDrives drives{dir.path(),
                                  {{L'C'},
                                   {L'D', "fixed", "ext4"},
                                   {L'E', "remote", "NFS"},
                                   {L'F', "cdrom", "CDFS", false},
                                   {L'R', "ramdisk", "tmpfs"},
                                   {L'U', "removable", "FAT32"}}};
};

TEST_F(LiveDrives, LogicalDriveStrings) {
    uint32_t needed = os::getLogicalDriveStrings(0, nullptr);
    EXPECT_EQ(needed, 6u * 4 + 1);
    std::vector<wchar_t> small(needed - 1, L'#');
    EXPECT_EQ(os::getLogicalDriveStrings(needed - 1, small.data()), needed);
    EXPECT_EQ(small[0], L'#');  // nothing written
    std::vector<wchar_t> buf(needed);
    EXPECT_EQ(os::getLogicalDriveStrings(needed, buf.data()), needed - 1);
    EXPECT_EQ(std::wstring(buf.data(), needed),
              std::wstring(L"C:\\\0D:\\\0E:\\\0F:\\\0R:\\\0U:\\\0\0", 25));
}

TEST_F(LiveDrives, DriveTypes) {
    struct Case {
        const wchar_t* root;
        uint32_t type;
    };
    const Case cases[] = {
        {L"C:\\", os::kDriveFixed},     {L"d:\\", os::kDriveFixed},
        {L"E:\\", os::kDriveRemote},    {L"F:\\", os::kDriveCdrom},
        {L"R:\\", os::kDriveRamdisk},   {L"U:\\", os::kDriveRemovable},
        {L"Q:\\", os::kDriveNoRootDir}, {L"C:\\Windows", os::kDriveNoRootDir},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::getDriveType(c.root), c.type) << static_cast<char>(c.root[0]);
    }
    auto table = os::driveTable();
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table[2].typeBit, 4u);
    EXPECT_EQ(table[2].nativeRoot, drives.root(L'E'));
}

TEST_F(LiveDrives, FileSystemNames) {
    wchar_t name[260];
    ASSERT_TRUE(os::getVolumeFileSystemName(L"C:\\", name, 260));
    EXPECT_STREQ(name, L"NTFS");
    ASSERT_TRUE(os::getVolumeFileSystemName(L"U:\\", name, 260));
    EXPECT_STREQ(name, L"FAT32");
    EXPECT_FALSE(os::getVolumeFileSystemName(L"F:\\", name, 260));  // its folder is missing
    EXPECT_FALSE(os::getVolumeFileSystemName(L"Q:\\", name, 260));
    EXPECT_FALSE(os::getVolumeFileSystemName(L"C:\\", name, 4));  // "NTFS" needs 5
    EXPECT_EQ(os::lastError(), os::kErrorInsufficientBuffer);
}

// Whether names differ by case is asked of the folder's own file system: the drives named NTFS,
// ext4 and FAT32 here are folders of one temporary file system and answer alike, and that
// answer is what the file system does with two names that differ only in case.
TEST_F(LiveDrives, CaseSensitivityIsThatOfTheFoldersFileSystem) {
    fstest::writeFile(drives.root(L'C') + "/twin", "");
    const bool twinsDiffer = ::access((drives.root(L'C') + "/TWIN").c_str(), F_OK) != 0;
    for (const wchar_t* root : {L"C:\\", L"d:\\", L"U:", L"R:\\"}) {
        SCOPED_TRACE(static_cast<char>(root[0]));
        EXPECT_EQ(os::isCaseSensitiveVolume(root), twinsDiffer);
    }
    EXPECT_FALSE(os::isCaseSensitiveVolume(L"F:\\"));  // its folder is missing
    EXPECT_FALSE(os::isCaseSensitiveVolume(L"Q:\\"));
    EXPECT_EQ(os::lastError(), os::kErrorPathNotFound);
    EXPECT_FALSE(os::isCaseSensitiveVolume(L"C:\\Windows"));  // not a root
}

TEST_F(LiveDrives, ReloadFollowsTheEnvironment) {
    drives.setEnv("FSCANNER_DRIVES", ("K:=" + dir.path()).c_str());
    EXPECT_EQ(os::driveTable().size(), 6u);  // read once...
    os::reloadDriveTable();                  // ...until asked again
    auto table = os::driveTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].letter, L'K');
}

TEST_F(LiveDrives, SkippedEntriesAreReported) {
    drives.setEnv("FSCANNER_DRIVES", ("K:=" + dir.path() + ";L:=relative;M:=/x|tape").c_str());
    os::reloadDriveTable();
    EXPECT_EQ(os::driveTable().size(), 1u);
    auto problems = os::driveTableProblems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "'L:=relative': the root must be an absolute native path");
    EXPECT_EQ(problems[1], "'M:=/x|tape': unknown drive type");
}

// The opens of the mount table, seen through the system-call table.
int g_mountTableOpens = 0;
int countMountTableOpens(const char* path, int flags, mode_t mode) {
    if (path != nullptr && std::string(path) == "/proc/self/mountinfo") ++g_mountTableOpens;
    using Fn = int (*)(const char*, int, mode_t);
    return reinterpret_cast<Fn>(os::defaultSystemCall("open"))(path, flags, mode);
}

class MountTableOpens {
  public:
    MountTableOpens() {
        g_mountTableOpens = 0;
        os::setSystemCall("open", reinterpret_cast<os::SystemCall>(&countMountTableOpens));
    }
    ~MountTableOpens() { os::setSystemCall("open", nullptr); }
    int count() const { return g_mountTableOpens; }
};

// What a drive table answers, in one text: its drives, its problems and the translations of a
// few paths both ways.
std::string answers(const std::vector<std::string>& nativePaths,
                    const std::vector<std::wstring>& drivePaths) {
    std::string s = describe(os::driveTable());
    for (const std::string& problem : os::driveTableProblems()) s += "\n" + problem;
    for (const std::string& path : nativePaths) {
        std::wstring drivePath;
        s += "\n" + path + " -> " +
             (os::fromNativePath(path.c_str(), &drivePath) ? os::nameToNative(drivePath) : "-");
    }
    for (const std::wstring& path : drivePaths) {
        std::string native;
        s += "\n" + os::nameToNative(path) + " -> " +
             (os::toNativePath(path.c_str(), &native) ? native : "-") + " " +
             std::to_string(os::getDriveType(path.substr(0, 3).c_str()));
    }
    return s;
}

// A module handed the table of another answers as that one does, with roots that the image
// must carry byte for byte (blanks, a newline, bytes that are no UTF-8, characters past U+FFFF
// in a file-system name), a root reached through a link, and the skipped entries, and it reads
// no mount table for it.
TEST_F(LiveDrives, AnAdoptedTableAnswersAsTheTableItWasTakenFrom) {
    const std::string odd = dir.path() + "/a b\n\xff\xfe";
    const std::string real = dir.path() + "/real";
    fstest::makeDirs(odd + "/sub");
    fstest::makeDirs(real + "/sub");
    ASSERT_EQ(::symlink(real.c_str(), (dir.path() + "/link").c_str()), 0);
    const std::string emojiName = "\xf0\x9f\x98\x80";
    drives.setEnv("FSCANNER_DRIVES", ("K:=" + odd + "|remote|" + emojiName + ";L:=" + dir.path() +
                                      "/link|ramdisk;M:=relative;N:=/x|tape")
                                         .c_str());
    os::reloadDriveTable();
    const std::vector<std::string> nativePaths = {odd + "/sub", real + "/sub",
                                                  dir.path() + "/link/sub", "/nowhere"};
    const std::vector<std::wstring> drivePaths = {L"K:\\sub", L"L:\\sub\\x", L"Q:\\"};
    const std::string expected = answers(nativePaths, drivePaths);
    ASSERT_NE(expected.find("L=" + dir.path() + "/link|16"), std::string::npos) << expected;
    ASSERT_NE(expected.find(real + "/sub -> L:\\sub"), std::string::npos) << expected;
    const std::string image = os::driveTableImage();

    // This module reads another table meanwhile.
    drives.setEnv("FSCANNER_DRIVES", ("Z:=" + dir.path()).c_str());
    os::reloadDriveTable();
    ASSERT_NE(answers(nativePaths, drivePaths), expected);

    MountTableOpens opens;
    ASSERT_TRUE(os::adoptDriveTableImage(image.data(), image.size()));
    EXPECT_EQ(answers(nativePaths, drivePaths), expected);
    EXPECT_EQ(os::driveTableImage(), image);
    EXPECT_EQ(opens.count(), 0) << "the mount table was read for an adopted table";
    // The count sees a table that is read.
    os::reloadDriveTable();
    EXPECT_EQ(opens.count(), 1);
}

// Bytes that are no whole image are refused, and the table stays as it was: every image cut
// short, one with a byte more, a wrong tag, and counts larger than the bytes could hold.
TEST_F(LiveDrives, BytesThatAreNoImageLeaveTheTableAsItWas) {
    const std::string image = os::driveTableImage();
    drives.setEnv("FSCANNER_DRIVES", ("Z:=" + dir.path()).c_str());
    os::reloadDriveTable();
    const std::string before = describe(os::driveTable());

    std::vector<std::string> refused;
    for (size_t length = 0; length < image.size(); ++length)
        refused.push_back(image.substr(0, length));
    refused.push_back(image + '\0');
    std::string wrongTag = image;
    wrongTag[0] ^= 0x20;
    refused.push_back(wrongTag);
    // The tag is followed by the count of drives: one far beyond the bytes that follow.
    const size_t countAt = image.find(std::string("\x06\0\0\0", 4));  // six drives
    ASSERT_NE(countAt, std::string::npos);
    std::string hugeCount = image;
    hugeCount.replace(countAt, 4, "\xff\xff\xff\x7f");
    refused.push_back(hugeCount);
    for (const std::string& bytes : refused) {
        SCOPED_TRACE(bytes.size());
        EXPECT_FALSE(os::adoptDriveTableImage(bytes.data(), bytes.size()));
        EXPECT_EQ(describe(os::driveTable()), before);
    }
    EXPECT_FALSE(os::adoptDriveTableImage(nullptr, image.size()));
    EXPECT_EQ(describe(os::driveTable()), before);
    EXPECT_TRUE(os::adoptDriveTableImage(image.data(), image.size()));
    EXPECT_EQ(os::driveTable().size(), 6u);
}

TEST(SystemDrives, DefaultTableHasCAtTheRoot) {
    fstest::EnvironmentGuard env;
    env.set("FSCANNER_DRIVES", nullptr);
    os::reloadDriveTable();
    EXPECT_TRUE(os::driveTableProblems().empty());
    auto table = os::driveTable();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].letter, L'C');
    EXPECT_EQ(table[0].nativeRoot, "/");
    for (const DriveTableEntry& d : table) {
        EXPECT_NE(d.nativeRoot, "/proc");
        EXPECT_NE(d.nativeRoot, "/sys");
    }
    env.restore();
    os::reloadDriveTable();
}

TEST(SystemDrives, AnEmptyVariableIsAMachineWithoutDrives) {
    fstest::EnvironmentGuard env;
    env.set("FSCANNER_DRIVES", "");
    os::reloadDriveTable();
    EXPECT_TRUE(os::driveTable().empty());
    EXPECT_EQ(os::getLogicalDriveStrings(0, nullptr), 1u);
    env.restore();
    os::reloadDriveTable();
}

}  // namespace
