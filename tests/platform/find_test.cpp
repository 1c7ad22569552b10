// Directory enumeration: entries, attributes, sizes, patterns and error numbers, on real trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fs_fixtures.h"
#include "os.h"
#include "os_faults.h"

namespace {

struct Entry {
    uint32_t attributes;
    uint64_t size;
};

// Every entry of an enumeration, in order.
std::vector<std::pair<std::wstring, Entry>> enumerate(const std::wstring& pattern,
                                                      uint32_t* error = nullptr) {
    std::vector<std::pair<std::wstring, Entry>> out;
    os::FindData data;
    os::FindHandle* h = os::findFirstFile(pattern.c_str(), &data);
    if (h == nullptr) {
        if (error) *error = os::lastError();
        return out;
    }
    do {
        EXPECT_EQ(data.shortName[0], L'\0');
        out.push_back({data.name, {data.attributes, data.size}});
    } while (os::findNextFile(h, &data));
    EXPECT_EQ(os::lastError(), os::kErrorNoMoreFiles);
    os::findClose(h);
    if (error) *error = 0;
    return out;
}

std::map<std::wstring, Entry> asMap(const std::vector<std::pair<std::wstring, Entry>>& list) {
    return std::map<std::wstring, Entry>(list.begin(), list.end());
}

class FindTest : public ::testing::Test {
  protected:
    fstest::TempDir dir;
    fstest::HermeticDrives drives{dir.path()};
    std::string c() const { return drives.root(L'C'); }
};

TEST_F(FindTest, AttributesAndSizes) {
    fstest::makeTree(
        c(), {"t/sub/", "t/file.txt:100", "t/empty", "t/.hidden:3", "t/.hdir/", "t/ro.txt:7",
              "t/rodir/", "t/link->file.txt", "t/dirlink->sub", "t/dangling->nowhere", "t/pipe|",
              // Only "." and ".." are not hidden among the names that begin with a dot.
              "t/...:1", "t/..x:2", "t/.x", "t/..d/", "t/.lnk->file.txt", "t/.ro:4", "t/gw.txt:5"});
    ASSERT_EQ(::chmod((c() + "/t/ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((c() + "/t/rodir").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((c() + "/t/.ro").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((c() + "/t/gw.txt").c_str(), 0464), 0);  // any write bit: not read-only
    auto list = enumerate(L"C:\\t\\*");
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].first, L".");  // the dots come first, as Windows delivers them
    EXPECT_EQ(list[1].first, L"..");
    auto entries = asMap(list);
    EXPECT_EQ(entries.size(), 20u);
    struct Expect {
        const wchar_t* name;
        uint32_t attributes;
        uint64_t size;
    };
    // One entry a line: the formatter packs such a table differently on each pass.
    // clang-format off
    const Expect expected[] = {
        {L".", 0x10, 0},
        {L"..", 0x10, 0},
        {L"sub", 0x10, 0},
        {L"file.txt", 0x20, 100},
        {L"empty", 0x20, 0},
        {L".hidden", 0x22, 3},
        {L".hdir", 0x12, 0},
        {L"ro.txt", 0x21, 7},
        {L"rodir", 0x11, 0},
        {L"link", 0x400, 0},     // a file link: reparse point only
        {L"dirlink", 0x410, 0},  // a directory link, as Windows marks one
        {L"dangling", 0x400, 0},
        {L"pipe", 0x04, 0},      // pipes, sockets and devices are system entries
        {L"...", 0x22, 1},
        {L"..x", 0x22, 2},
        {L".x", 0x22, 0},
        {L"..d", 0x12, 0},
        {L".lnk", 0x402, 0},
        {L".ro", 0x23, 4},
        {L"gw.txt", 0x20, 5},
    };
    // clang-format on
    for (const Expect& e : expected) {
        ASSERT_TRUE(entries.count(e.name)) << testing::PrintToString(std::wstring(e.name));
        EXPECT_EQ(entries[e.name].attributes, e.attributes)
            << testing::PrintToString(std::wstring(e.name));
        EXPECT_EQ(entries[e.name].size, e.size) << testing::PrintToString(std::wstring(e.name));
    }
}

TEST_F(FindTest, StarDotStarIsEverything) {
    fstest::makeTree(c(), {"t/a.txt", "t/noext", "t/b.TXT"});
    EXPECT_EQ(enumerate(L"C:\\t\\*.*").size(), 5u);
    EXPECT_EQ(enumerate(L"C:/t/*").size(), 5u);
}

TEST_F(FindTest, WildcardPatternsFilterCaseInsensitively) {
    fstest::makeTree(c(),
                     {"t/a.txt", "t/b.TXT", "t/c.txt.bak", "t/ab", "t/abc", "t/x\xC3\x84.txt"});
    struct Case {
        const wchar_t* pattern;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {L"*.txt", {L"a.txt", L"b.TXT", L"x\u00C4.txt"}},
        {L"A?", {L"ab"}},
        {L"a*", {L"a.txt", L"ab", L"abc"}},
        {L"*c*", {L"c.txt.bak", L"abc"}},
        {L"X\u00E4*", {L"x\u00C4.txt"}},  // case folding beyond ASCII
        {L"?", {L"."}},
        {L"*.none", {}},
        {L".*", {L".", L".."}},
    };
    for (const Case& k : cases) {
        uint32_t error = 0;
        auto list = enumerate(std::wstring(L"C:\\t\\") + k.pattern, &error);
        std::map<std::wstring, Entry> got = asMap(list);
        EXPECT_EQ(got.size(), k.names.size()) << testing::PrintToString(std::wstring(k.pattern));
        for (const std::wstring& n : k.names) {
            EXPECT_TRUE(got.count(n)) << testing::PrintToString(n);
        }
        if (k.names.empty()) {
            EXPECT_EQ(error, os::kErrorFileNotFound);
        }
    }
}

TEST_F(FindTest, NamesAreMappedLosslessly) {
    fstest::makeTree(c(), {"t/what?", "t/a:b", "t/bad\xFF"});
    auto entries = asMap(enumerate(L"C:\\t\\*"));
    std::wstring bad = L"bad";
    bad.push_back(static_cast<wchar_t>(0xDCFF));
    EXPECT_TRUE(entries.count(L"what\uF03F"));
    EXPECT_TRUE(entries.count(L"a\uF03Ab"));
    EXPECT_TRUE(entries.count(bad));
    // ...and the wide names lead back to the same files.
    EXPECT_EQ(enumerate(L"C:\\t\\what\uF03F").size(), 1u);
    EXPECT_EQ(enumerate(L"C:\\t\\" + bad).size(), 1u);
}

TEST_F(FindTest, PlainPathGivesItsOneEntry) {
    fstest::makeTree(c(), {"t/sub/", "t/file.txt:42", "t/link->sub"});
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        uint32_t attributes;
        uint64_t size;
    };
    const Case cases[] = {
        {L"C:\\t\\file.txt", L"file.txt", 0x20, 42},
        {L"C:\\t\\sub", L"sub", 0x10, 0},
        {L"C:\\t\\link", L"link", 0x410, 0},  // the link itself, not its target
        {L"C:\\t\\sub\\..\\file.txt", L"file.txt", 0x20, 42},
        {L"c:/t/SUB/../sub", L"sub", 0x10, 0},
    };
    for (const Case& k : cases) {
        auto list = enumerate(k.path);
        ASSERT_EQ(list.size(), 1u) << testing::PrintToString(std::wstring(k.path));
        EXPECT_EQ(list[0].first, k.name);
        EXPECT_EQ(list[0].second.attributes, k.attributes);
        EXPECT_EQ(list[0].second.size, k.size);
    }
}

TEST_F(FindTest, ErrorNumbers) {
    fstest::makeTree(c(), {"t/file.txt", "t/sub/", "t/locked/inner"});
    ASSERT_EQ(::chmod((c() + "/t/locked").c_str(), 0), 0);
    struct Case {
        const wchar_t* pattern;
        uint32_t error;
    };
    std::vector<Case> cases = {
        {L"C:\\t\\missing\\*", os::kErrorPathNotFound},
        {L"C:\\missing\\deeper\\*", os::kErrorPathNotFound},
        {L"C:\\t\\file.txt\\*", os::kErrorDirectory},  // as Windows answers for a file
        {L"C:\\t\\file.txt\\x\\*", os::kErrorPathNotFound},
        {L"C:\\t\\missing", os::kErrorFileNotFound},
        {L"C:\\t\\missing\\x", os::kErrorPathNotFound},
        {L"C:\\t\\file.txt\\x", os::kErrorPathNotFound},
        {L"C:\\t\\sub\\*.none", os::kErrorFileNotFound},
        {L"C:\\t\\su*\\x", os::kErrorInvalidName},
        {L"C:\\t\\sub\\", os::kErrorFileNotFound},
        {L"C:\\", os::kErrorFileNotFound},  // a root is no entry
        {L"Q:\\*", os::kErrorPathNotFound},
    };
    if (::geteuid() != 0) cases.push_back({L"C:\\t\\locked\\*", os::kErrorAccessDenied});
    for (const Case& k : cases) {
        uint32_t error = 0;
        auto list = enumerate(k.pattern, &error);
        EXPECT_TRUE(list.empty()) << testing::PrintToString(std::wstring(k.pattern));
        EXPECT_EQ(error, k.error) << testing::PrintToString(std::wstring(k.pattern));
    }
    ::chmod((c() + "/t/locked").c_str(), 0700);
}

TEST_F(FindTest, RootHasNoDotsAndEmptyRootFindsNothing) {
    uint32_t error = 0;
    EXPECT_TRUE(enumerate(L"D:\\*", &error).empty());
    EXPECT_EQ(error, os::kErrorFileNotFound);
    fstest::makeTree(drives.root(L'D'), {"x"});
    auto list = enumerate(L"D:\\*");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, L"x");
}

TEST_F(FindTest, ManyEntriesSurviveSeveralReads) {
    // More names than one read of the directory returns.
    std::string base = c() + "/many";
    fstest::makeDirs(base);
    for (int i = 0; i < 3000; ++i) {
        fstest::writeFile(base + "/entry_with_a_rather_long_name_" + std::to_string(i), "");
    }
    auto entries = asMap(enumerate(L"C:\\many\\*"));
    EXPECT_EQ(entries.size(), 3002u);
    EXPECT_TRUE(entries.count(L"entry_with_a_rather_long_name_2999"));
}

TEST_F(FindTest, NextAfterTheEndAndNullHandles) {
    fstest::makeTree(c(), {"t/only"});
    os::FindData data;
    os::FindHandle* h = os::findFirstFile(L"C:\\t\\only", &data);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(os::findNextFile(h, &data));
    EXPECT_EQ(os::lastError(), os::kErrorNoMoreFiles);
    os::findClose(h);
    EXPECT_FALSE(os::findNextFile(nullptr, &data));
    EXPECT_EQ(os::lastError(), os::kErrorInvalidHandle);
    os::findClose(nullptr);
}

// ---- symbolic links ----

// A link is a reparse point, and a directory too when what it leads to is one, however many
// links lie on the way; one that leads nowhere (missing, a loop) is a plain reparse point.
TEST_F(FindTest, LinksAreDescribedByWhatTheyLeadTo) {
    fstest::makeTree(
        c(), {"t/f:5", "t/d/", "t/tofile->f", "t/todir->d", "t/chain->todir", "t/chainfile->tofile",
              "t/dangling->nowhere", "t/loop->loop", "t/ring1->ring2", "t/ring2->ring1",
              "t/.hidden->d", "t/up->..", "t/abs->/"});
    const auto entries = asMap(enumerate(L"C:\\t\\*"));
    const struct {
        const wchar_t* name;
        uint32_t attributes;
    } expected[] = {
        {L"tofile", 0x400},   {L"todir", 0x410}, {L"chain", 0x410}, {L"chainfile", 0x400},
        {L"dangling", 0x400}, {L"loop", 0x400},  {L"ring1", 0x400}, {L"ring2", 0x400},
        {L".hidden", 0x412},  {L"up", 0x410},    {L"abs", 0x410},
    };
    for (const auto& e : expected) {
        const auto it = entries.find(e.name);
        ASSERT_NE(it, entries.end()) << testing::PrintToString(std::wstring(e.name));
        EXPECT_EQ(it->second.attributes, e.attributes)
            << testing::PrintToString(std::wstring(e.name));
        EXPECT_EQ(it->second.size, 0u) << testing::PrintToString(std::wstring(e.name));
    }
    EXPECT_EQ(entries.at(L"f").size, 5u);
}

// The listing has named an entry a link; what happens to it before it is looked at.
namespace linkchange {
std::string g_folder;
void (*g_change)(const std::string& folder) = nullptr;
fstest::SystemCallOverride* g_reads = nullptr;

long changeAfterListing(int fd, void* buffer, size_t bytes) {
    const long n = g_reads->previous<long (*)(int, void*, size_t)>()(fd, buffer, bytes);
    if (n > 0 && g_change != nullptr) {
        g_change(g_folder);
        g_change = nullptr;
    }
    return n;
}

void relink(const std::string& folder, const char* target) {
    const std::string link = folder + "/link";
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(target, link.c_str()), 0);
}
}  // namespace linkchange

TEST_F(FindTest, ALinkChangedAfterTheListingIsWhatItNowLeadsTo) {
    using namespace linkchange;
    const struct {
        const char* what;
        const char* target;  // where the link leads when listed
        void (*change)(const std::string& folder);
        bool present;
        uint32_t attributes;
    } cases[] = {
        {"removed", "f",
         [](const std::string& d) { ASSERT_EQ(::unlink((d + "/link").c_str()), 0); }, false, 0},
        {"file link turned to a folder", "f", [](const std::string& d) { relink(d, "d"); }, true,
         0x410},
        {"folder link turned to a file", "d", [](const std::string& d) { relink(d, "f"); }, true,
         0x400},
        {"folder link left dangling", "d", [](const std::string& d) { relink(d, "gone"); }, true,
         0x400},
        {"file link turned to a loop", "f", [](const std::string& d) { relink(d, "link"); }, true,
         0x400},
    };
    int round = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = "r" + std::to_string(round++);
        const std::string folder = c() + "/" + name;
        fstest::makeTree(c(),
                         {name + "/f:3", name + "/d/", name + "/link->" + k.target, name + "/z:1"});
        fstest::SystemCallOverride reads("getdents64", &changeAfterListing);
        ASSERT_TRUE(reads.installed());
        g_reads = &reads;
        g_folder = folder;
        g_change = k.change;
        uint32_t error = 1;
        const auto entries =
            asMap(enumerate(L"C:\\" + std::wstring(name.begin(), name.end()) + L"\\*", &error));
        g_change = nullptr;
        EXPECT_EQ(error, 0u);
        // The entries around it are there whatever became of the link.
        EXPECT_EQ(entries.count(L"f") + entries.count(L"d") + entries.count(L"z"), 3u);
        const auto it = entries.find(L"link");
        ASSERT_EQ(it != entries.end(), k.present);
        if (k.present) {
            EXPECT_EQ(it->second.attributes, k.attributes);
            EXPECT_EQ(it->second.size, 0u);
        }
    }
}

// ---- below an open enumeration ----

// An enumeration's whole answer: its entries in order, and the error that ended it (0 for the
// end of the entries).
struct Answer {
    std::vector<std::pair<std::wstring, Entry>> entries;
    uint32_t error = 0;
    bool operator==(const Answer& o) const {
        if (error != o.error || entries.size() != o.entries.size()) return false;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].first != o.entries[i].first ||
                entries[i].second.attributes != o.entries[i].second.attributes ||
                entries[i].second.size != o.entries[i].second.size) {
                return false;
            }
        }
        return true;
    }
};
std::ostream& operator<<(std::ostream& out, const Answer& a) {
    out << "error " << a.error << ":";
    for (const auto& [name, entry] : a.entries) {
        out << " " << testing::PrintToString(name) << "/" << entry.attributes << "/" << entry.size;
    }
    return out;
}

Answer answerOf(os::FindHandle* h, os::FindData& data) {
    Answer a;
    if (h == nullptr) {
        a.error = os::lastError();
        return a;
    }
    do {
        a.entries.push_back({data.name, {data.attributes, data.size}});
    } while (os::findNextFile(h, &data));
    a.error = os::lastError() == os::kErrorNoMoreFiles ? 0 : os::lastError();
    os::findClose(h);
    return a;
}

// The parent's enumeration, read to its end and left open, as a directory reader keeps it.
os::FindHandle* openAndReadToTheEnd(const std::wstring& pattern) {
    os::FindData data;
    os::FindHandle* h = os::findFirstFile(pattern.c_str(), &data);
    if (h == nullptr) return nullptr;
    while (os::findNextFile(h, &data)) {
    }
    return h;
}

Answer below(os::FindHandle* parent, const std::wstring& pattern) {
    os::FindData data;
    return answerOf(os::findFirstFileBelow(parent, pattern.c_str(), &data), data);
}
Answer byPath(const std::wstring& pattern) {
    os::FindData data;
    return answerOf(os::findFirstFile(pattern.c_str(), &data), data);
}

// Whatever lies below the parent, and whatever happened to it since the parent was read, the
// answer is the one findFirstFile gives for the pattern.
TEST_F(FindTest, BelowAnOpenParentTheAnswerIsThatOfThePath) {
    fstest::makeTree(c(), {"t/sub/a.txt:5", "t/sub/.h=h", "t/sub/deep/x", "t/caf\xC3\xA9/e=1",
                           "t/what?/q", "t/a b./s", "t/link->ro/in", "t/file.txt:3", "t/gone/g",
                           "t/becomes/b", "t/locked/l", "t/ro/in/i", "t/bad\xFF/z"});
    ASSERT_EQ(::chmod((c() + "/t/sub/a.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((c() + "/t/ro").c_str(), 0555), 0);
    os::FindHandle* parent = openAndReadToTheEnd(L"C:\\t\\*");
    ASSERT_NE(parent, nullptr);
    // Changed after the parent's listing, before the sub-directories are opened.
    fstest::removeTree(c() + "/t/gone");
    fstest::removeTree(c() + "/t/becomes");
    fstest::writeFile(c() + "/t/becomes", "now a file");
    ASSERT_EQ(::chmod((c() + "/t/locked").c_str(), 0), 0);
    std::wstring bad = L"C:\\t\\bad";
    bad.push_back(static_cast<wchar_t>(0xDCFF));
    const std::vector<std::wstring> patterns = {
        L"C:\\t\\sub\\*",
        L"C:\\t\\sub\\*.txt",
        L"C:\\t\\sub\\*.*",
        L"C:\\t\\caf\u00e9\\*",
        L"C:\\t\\what\uF03F\\*",
        L"C:\\t\\a b.\\*",
        bad + L"\\*",
        L"C:\\t\\link\\*",      // a link to a folder elsewhere: followed, as by its path
        L"C:\\t\\file.txt\\*",  // a file
        L"C:\\t\\gone\\*",      // removed
        L"C:\\t\\becomes\\*",   // replaced by a file
        L"C:\\t\\locked\\*",    // not readable (unless this runs as the administrator)
        L"C:\\t\\missing\\*",
        L"C:\\t\\sub\\deep\\*",  // two levels below
        L"C:\\t\\sub",           // a plain path
        L"C:\\t\\.\\*",
        L"C:\\t\\..\\*",
        L"C:\\t\\sub\\",
        L"C:\\t\\su*\\*",
        L"C:\\elsewhere\\sub\\*",  // not below the parent
        L"c:\\T\\sub\\*",          // another spelling of the parent
    };
    for (const std::wstring& pattern : patterns) {
        SCOPED_TRACE(testing::PrintToString(pattern));
        EXPECT_EQ(below(parent, pattern), byPath(pattern));
    }
    os::findClose(parent);

    // ".." of a directory below a read-only one is read-only, as its path gives it.
    os::FindHandle* readOnly = openAndReadToTheEnd(L"C:\\t\\ro\\*");
    ASSERT_NE(readOnly, nullptr);
    const Answer in = below(readOnly, L"C:\\t\\ro\\in\\*");
    EXPECT_EQ(in, byPath(L"C:\\t\\ro\\in\\*"));
    ASSERT_GE(in.entries.size(), 2u);
    EXPECT_EQ(in.entries[1].first, L"..");
    EXPECT_EQ(in.entries[1].second.attributes, os::kAttrDirectory | os::kAttrReadOnly);
    os::findClose(readOnly);
    ::chmod((c() + "/t/ro").c_str(), 0755);
    ::chmod((c() + "/t/locked").c_str(), 0700);
}

// The directory is opened relative to the parent's descriptor, not by its path; a path the
// system cannot take whole is still refused as by its path, although the open relative to the
// parent would succeed.
TEST_F(FindTest, BelowAnOpenParentNoPathIsWalkedAgain) {
    fstest::makeTree(c(), {"t/sub/a"});
    os::FindHandle* parent = openAndReadToTheEnd(L"C:\\t\\*");
    ASSERT_NE(parent, nullptr);
    os::resetSystemCallCounts();
    const Answer got = below(parent, L"C:\\t\\sub\\*");
    EXPECT_EQ(os::systemCallCount("open"), 0u);
    EXPECT_EQ(os::systemCallCount("openat"), 1u);
    EXPECT_EQ(got, byPath(L"C:\\t\\sub\\*"));
    os::findClose(parent);

    // A folder whose native path is just short of the system's limit, below it one that fits
    // and one that goes past it.
    std::string native = c();
    std::wstring wide = L"C:";
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const size_t target = PATH_MAX - 200;
    while (native.size() < target) {
        const size_t room = target - native.size() - 1;
        const std::string part(room >= 202 ? 100 : room, 'd');
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0) << std::strerror(errno);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        native += "/" + part;
        wide += L"\\" + std::wstring(part.begin(), part.end());
    }
    ASSERT_EQ(native.size(), target);
    const std::string longName(250, 'n');  // the path goes 50 bytes past the limit
    ASSERT_EQ(::mkdirat(fd, "short", 0755), 0);
    ASSERT_EQ(::mkdirat(fd, longName.c_str(), 0755), 0) << std::strerror(errno);
    ::close(fd);
    os::FindHandle* deep = openAndReadToTheEnd(wide + L"\\*");
    ASSERT_NE(deep, nullptr) << os::lastError();
    const std::wstring fits = wide + L"\\short\\*";
    const std::wstring tooLong =
        wide + L"\\" + std::wstring(longName.begin(), longName.end()) + L"\\*";
    EXPECT_EQ(below(deep, fits), byPath(fits));
    const Answer refused = below(deep, tooLong);
    EXPECT_EQ(refused, byPath(tooLong));
    EXPECT_NE(refused.error, 0u);
    os::findClose(deep);
}

TEST(FindMountPoints, MountPointsAreReparsePoints) {
    // A drive rooted at the real root sees /proc as a folder mounted from elsewhere.
    struct stat st;
    if (::stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc";
    fstest::EnvironmentGuard env;
    env.set("FSCANNER_DRIVES", "C:=/");
    os::reloadDriveTable();
    auto entries = asMap(enumerate(L"C:\\*"));
    ASSERT_TRUE(entries.count(L"proc"));
    EXPECT_EQ(entries[L"proc"].attributes & 0x410u, 0x410u);
    auto one = enumerate(L"C:\\proc");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].second.attributes & 0x410u, 0x410u);
    // Inside the mount, its own entries are ordinary.
    auto inside = asMap(enumerate(L"C:\\proc\\self\\*"));
    ASSERT_TRUE(inside.count(L"fd"));
    EXPECT_EQ(inside[L"fd"].attributes & 0x400u, 0u);
    // A folder of it looked up by its drive-form path lies beyond a mount point of drive C:, and
    // is reported as the mount point on its way is, so that no walk of C: starts there.
    auto beyond = enumerate(L"C:\\proc\\1");
    ASSERT_EQ(beyond.size(), 1u);
    EXPECT_EQ(beyond[0].second.attributes & 0x410u, 0x410u);
    auto ordinary = enumerate(L"C:\\usr\\lib");
    ASSERT_EQ(ordinary.size(), 1u);
    EXPECT_EQ(ordinary[0].second.attributes & 0x410u, 0x10u);
    env.restore();
    os::reloadDriveTable();
}

// A folder directly below a drive's root lies on the root's mount by its very place: looking it
// up opens its parent alone, not the root a second time to compare the two; one further down
// opens the root as well.
TEST(FindMountPoints, AFolderBelowTheRootOpensOneFolder) {
    fstest::EnvironmentGuard env;
    env.set("FSCANNER_DRIVES", "C:=/");
    os::reloadDriveTable();
    struct Case {
        const wchar_t* path;
        uint64_t opens;
    };
    for (const Case& c : {Case{L"C:\\usr", 1}, Case{L"C:\\usr\\lib", 2}}) {
        SCOPED_TRACE(os::nameToNative(c.path));
        os::resetSystemCallCounts();
        auto one = enumerate(c.path);
        const uint64_t opens = os::systemCallCount("open") + os::systemCallCount("openat");
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].second.attributes & 0x410u, 0x10u);
        EXPECT_EQ(opens, c.opens);
    }
    env.restore();
    os::reloadDriveTable();
}

// Sandboxes that do not know statx refuse it with EPERM (seccomp filters of container runtimes).
// Entries are then still looked at, with fstatat, so that mount points still stop a walk;
// described from their directory entry alone, they would pass for ordinary folders.
TEST(FindMountPoints, AreReportedWhereStatxIsRefused) {
#if defined(__x86_64__) && defined(__NR_statx)
    struct stat st;
    if (::stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc";
    fstest::EnvironmentGuard env;
    env.set("FSCANNER_DRIVES", "C:=/");
    os::reloadDriveTable();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {
            static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(2);
        }
        os::FindData data;
        os::FindHandle* h = os::findFirstFile(L"C:\\*", &data);
        if (h == nullptr) ::_exit(3);
        int status = 4;  // no proc entry
        do {
            if (std::wcscmp(data.name, L"proc") == 0) {
                status = (data.attributes & 0x410u) == 0x410u ? 0 : 1;
            }
        } while (os::findNextFile(h, &data));
        os::findClose(h);
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filters here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: /proc passes for an ordinary folder";
    env.restore();
    os::reloadDriveTable();
#else
    GTEST_SKIP() << "the filter is written for x86-64";
#endif
}

// A file system mounted by the test in a temporary folder (the administrator only).
TEST(FindMountPoints, ARamFileSystemMountedBelowADrive) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs the administrator";
    fstest::TempDir dir;
    fstest::makeTree(dir.path(), {"c/plain/", "c/ram/"});
    const std::string ram = dir.path() + "/c/ram";
    if (::mount("tmpfs", ram.c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    }
    // Unmounted before the temporary folder goes, however the test ends.
    struct Unmount {
        std::string target;
        ~Unmount() { ::umount2(target.c_str(), MNT_DETACH); }
    } unmount{ram};
    fstest::makeTree(ram, {"sub/", "file.txt=x"});
    fstest::HermeticDrives drives(dir.path(), {});
    drives.setEnv("FSCANNER_DRIVES", ("C:=" + dir.path() + "/c;D:=" + ram + "|ramdisk").c_str());
    os::reloadDriveTable();

    auto below = asMap(enumerate(L"C:\\*"));
    ASSERT_TRUE(below.count(L"ram") && below.count(L"plain"));
    EXPECT_EQ(below[L"ram"].attributes & 0x410u, 0x410u);
    EXPECT_EQ(below[L"plain"].attributes & 0x410u, 0x10u);
    auto mountPoint = enumerate(L"C:\\ram");
    ASSERT_EQ(mountPoint.size(), 1u);
    EXPECT_EQ(mountPoint[0].second.attributes & 0x410u, 0x410u);
    auto beyond = enumerate(L"C:\\ram\\sub");
    ASSERT_EQ(beyond.size(), 1u);
    EXPECT_EQ(beyond[0].second.attributes & 0x410u, 0x410u);
    // Through its own drive the file system is ordinary.
    auto own = enumerate(L"D:\\sub");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].second.attributes & 0x410u, 0x10u);
    EXPECT_EQ(asMap(enumerate(L"D:\\*")).size(), 2u);
    EXPECT_TRUE(os::isCaseSensitiveVolume(L"D:\\"));  // tmpfs tells case apart
}

}  // namespace
