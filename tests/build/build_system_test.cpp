// The cache build against the system: a generated tree compared with what find reports, mount
// points inside a drive, a table write that fails for want of room, and the directory test.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <random>

#include "build_fixture.h"
#include "os.h"
#include "paths/directorycheck.h"

using namespace buildtest;

namespace {

// Native relative path (components joined by '/') of a drive-form path below `base`.
std::string nativeRelative(const std::wstring& path, const std::wstring& base) {
    std::wstring rest = path.substr(base.size() + 1);
    std::string out;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos) end = rest.size();
        if (!out.empty()) out += '/';
        out += os::nameToNative(rest.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// find's view of a tree: directories and the sizes of regular files, by relative path.
struct FindListing {
    std::set<std::string> directories;
    std::map<std::string, int64_t> files;
    bool ok = false;
};

FindListing runFind(const std::string& root) {
    FindListing out;
    const std::string command = "find '" + root + "' -mindepth 1 -printf '%y %s %P\\0'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::string all;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) all.append(buffer, n);
    out.ok = ::pclose(pipe) == 0;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        std::string entry = all.substr(start, end - start);
        start = end + 1;
        size_t space1 = entry.find(' ');
        size_t space2 = entry.find(' ', space1 + 1);
        const char type = entry[0];
        const std::string relative = entry.substr(space2 + 1);
        if (type == 'd') out.directories.insert(relative);
        if (type == 'f') out.files[relative] = std::stoll(entry.substr(space1 + 1, space2));
    }
    return out;
}

// Names a generated tree draws from: plain, blanks and dots, letters beyond ASCII and beyond
// the 16-bit range, characters a Windows name cannot hold, and bytes that are not UTF-8.
const char* const kNameParts[] = {"a",
                                  "file",
                                  "Data",
                                  " ",
                                  ".",
                                  "-",
                                  "_",
                                  "\xc3\xa9",
                                  "\xc3\x9f",
                                  "\xe6\x97\xa5",
                                  "\xf0\x9f\x98\x80",
                                  ":",
                                  "*",
                                  "?",
                                  "\xff",
                                  "README",
                                  "x.y",
                                  "0123456789abcdef"};

std::string randomName(std::mt19937& random, const std::string& prefix) {
    std::string name = prefix;
    const int parts = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < parts; ++i) name += kNameParts[random() % std::size(kNameParts)];
    return name;
}

// A tree of about `entries` directories and files with random names and sizes.
void generateTree(const std::string& root, size_t entries, std::mt19937& random) {
    std::vector<std::string> folders = {root};
    size_t made = 0;
    for (size_t i = 0; made < entries; ++i) {
        const std::string folder = folders[i % folders.size()];
        const int depth =
            static_cast<int>(std::count(folder.begin() + root.size(), folder.end(), '/'));
        const std::string name = randomName(random, std::to_string(made));
        if (depth < 6 && random() % 6 == 0) {
            fstest::makeDirs(folder + "/" + name);
            folders.push_back(folder + "/" + name);
        } else {
            fstest::writeFile(folder + "/" + name, fstest::patternBytes(random() % 5000));
        }
        ++made;
    }
}

}  // namespace

TEST_F(BuildTest, GeneratedTreeMatchesWhatFindReports) {
    std::mt19937 random(20240611);
    const std::string root = native(L"C:\\gen");
    fstest::makeDirs(root);
    generateTree(root, 3000, random);

    ASSERT_EQ(build(L"C:\\gen"), kBuildDone);
    FindListing found = runFind(root);
    ASSERT_TRUE(found.ok);
    ASSERT_GT(found.files.size(), 2000u);
    ASSERT_GT(found.directories.size(), 100u);

    std::set<std::string> directoriesRecorded;
    for (const std::wstring& path : directoryPathSet()) {
        if (path.rfind(L"C:\\gen\\", 0) == 0) {
            directoriesRecorded.insert(nativeRelative(path, L"C:\\gen"));
        }
    }
    std::map<std::string, int64_t> filesRecorded;
    for (const auto& [path, f] : filesByPath()) {
        ASSERT_EQ(path.rfind(L"C:\\gen\\", 0), 0u);
        filesRecorded[nativeRelative(path, L"C:\\gen")] = f.size;
    }
    EXPECT_EQ(directoriesRecorded, found.directories);
    EXPECT_EQ(filesRecorded, found.files);
    EXPECT_EQ(cache->filesScanned(), found.files.size());
    EXPECT_EQ(cache->directoriesScanned(), found.directories.size());
}

TEST_F(BuildTest, MountPointsInsideADriveAreNotEntered) {
    tree(L"C:\\mnt", {"top.txt", "s/x.txt", "m/"});
    const std::string mountPoint = native(L"C:\\mnt\\m");
    closeCache();  // the child makes its own
    const int code = runInChild([&]() -> int {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (::mount("fsctest", mountPoint.c_str(), "tmpfs", 0, nullptr) != 0) return 77;
        fstest::makeTree(mountPoint, {"inner.txt", "deeper/y.txt"});
        openCache(0);
        if (build(L"C:\\mnt") != kBuildDone) return 1;
        if (directoryPathSet() != std::set<std::wstring>{L"C:\\", L"C:\\mnt", L"C:\\mnt\\s"}) {
            return 2;
        }
        if (filePathSet() != std::set<std::wstring>{L"C:\\mnt\\top.txt", L"C:\\mnt\\s\\x.txt"}) {
            return 3;
        }
        closeCache();
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(code, 0);
}

TEST_F(BuildTest, TableWriteThatComesUpShortFailsTheBuild) {
    const std::string root = native(L"C:\\wf");
    for (int d = 0; d < 10; ++d) {
        fstest::makeDirs(root + "/dir" + std::to_string(d));
        for (int f = 0; f < 400; ++f) {
            fstest::writeFile(root + "/dir" + std::to_string(d) + "/file_with_a_longer_name_" +
                                  std::to_string(f) + ".txt",
                              "");
        }
    }
    closeCache();
    const int code = runInChild([&]() -> int {
        openCache(0, /*tracing=*/true);
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return 70;
        // The tables exist; from now on no file may grow past 128 KiB.
        struct rlimit limit = {128 * 1024, 128 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 71;
        TraceCapture trace;
        const int32_t status = build(L"C:\\wf");
        if (status != kBuildEnumerationFailed) return 10 + status;
        if (!trace.contains("FS_Cache2::scan - cache table write failed!")) return 20;
        if (!trace.contains("FS_Cache2::build - exit. [retValue is 1]")) return 21;
        // The walk stopped at the failure instead of going on without its records.
        if (cache->filesScanned() >= 4000) return 22;
        // The pipeline is told that the tables may be inconsistent.
        if (!tracingCache->tableWriteFailed()) return 23;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(BuildTest, DirectoryTest) {
    tree(L"C:\\v", {"dir/", "file.txt", "dirlink->dir", "filelink->file.txt"});
    struct Case {
        const wchar_t* path;
        bool valid;
        const wchar_t* after;  // the caller's text afterwards
        const char* trace;     // beginning of an expected trace line, or null
    };
    const Case cases[] = {
        {L"C:\\", true, L"C:\\", nullptr},
        {L"Q:\\", true, L"Q:\\", nullptr},  // a root is never looked at
        {L"C:\\v\\dir", true, L"C:\\v\\dir", nullptr},
        {L"C:\\v\\dir\\", true, L"C:\\v\\dir", nullptr},
        {L"C:\\v\\file.txt", false, L"C:\\v\\file.txt", nullptr},
        {L"C:\\v\\dirlink", false, L"C:\\v\\dirlink", nullptr},
        {L"C:\\v\\dirlink\\", false, L"C:\\v\\dirlink", nullptr},
        {L"C:\\v\\filelink", false, L"C:\\v\\filelink", nullptr},
        {L"C:\\v\\missing", false, L"C:\\v\\missing",
         "fs_isValidPath - invalid file handle. Error 2 opening 'C:\\v\\missing' path"},
        {L"C:\\v\\no\\such", false, L"C:\\v\\no\\such",
         "fs_isValidPath - invalid file handle. Error 3 opening 'C:\\v\\no\\such' path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path);
        std::wstring text = c.path;
        TraceCapture trace;
        EXPECT_EQ(fs_isValidPath(text.data()), c.valid);
        EXPECT_STREQ(text.c_str(), c.after);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.contains(c.trace));
        }
    }
    TraceCapture trace;
    EXPECT_FALSE(fs_isValidPath(nullptr));
    EXPECT_TRUE(trace.contains("fs_isValidPath - path name specified is null"));
}

#endif  // !_WIN32
