// fscanner and its cache: --reset discarding the cache files, the administrator's reset removing
// the SYSTEM account's or the global cache directory without following a link planted in it and
// without ever removing a drive root, and two processes sharing one cache.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// The names in a folder (not below it).
Names namesIn(const std::string& folder) {
    Names out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

class FscannerCache : public FscannerTest {
  protected:
    void SetUp() override { tree({"data/a.txt=a", "data/sub/b.txt=bb"}); }

    bool isAdministrator() const { return ::geteuid() == 0; }

    // Everything a query leaves in a cache directory: the tables, their indexes, the state files.
    void expectCacheFiles(const std::string& folder) {
        const Names names = namesIn(folder);
        for (const char* name : {"fsc_dir.dat", "fsc_fil.dat", "fsc_dir.counter", "pr_hash"}) {
            EXPECT_EQ(names.count(name), 1u) << folder << ": " << name;
        }
    }

    fstest::TempDir outside;  // what a planted link leads to: on no drive of the machine
};

TEST_F(FscannerCache, ResetDiscardsTheCacheFiles) {
    ASSERT_EQ(query({"-q", "C:\\data"}).exitCode, 0);
    expectCacheFiles(userCache());
    ASSERT_GT(namesIn(userCache()).size(), 4u);

    const fsprogram::Outcome reset = query({"--reset"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(reset.out, "");
    EXPECT_EQ(reset.err, "fscanner: the cache in " + userCache() + " was discarded\n");
    // Only the record of the provider that used the directory last stays.
    EXPECT_EQ(namesIn(userCache()), Names{"pr_hash"});

    EXPECT_EQ(query({"-q", "--reset"}).err, "");
    const fsprogram::Outcome after = query({"C:\\data"});
    EXPECT_EQ(after.sortedOut(), paths({"data/a.txt", "data/sub/b.txt"}));
    EXPECT_NE(after.err.find("; 1 root rebuilt, 0 read from the cache"), std::string::npos);
}

// The administrator's reset also removes the SYSTEM account's cache directory below the home,
// whatever is in it, but a link planted there is removed as a link.
TEST_F(FscannerCache, AdministratorResetRemovesTheSystemCacheButNoLinkTarget) {
    if (!isAdministrator()) GTEST_SKIP() << "needs the administrator";
    fstest::makeTree(outside.path(),
                     {"precious/keep.txt=keep", "precious/sub/more:10", "lone.txt=lone"});
    ASSERT_EQ(query({"-q", "C:\\data"}).exitCode, 0);
    const std::string system = cacheHome() + "/__SYSTEM";
    fstest::makeDirs(system);
    fstest::makeTree(
        system,
        {"fsc_dir.dat:100", "fsc_fil.dat:100", "sub/deeper/x", "planted->" + outside / "precious",
         "sub/planted-file->" + outside / "lone.txt", "to-the-drive->" + native("data")});
    const std::string log = native("reset.log");

    const fsprogram::Outcome reset = query({"--reset", "-vvvv", "--log", log});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(system)));
    EXPECT_EQ(namesIn(userCache()), Names{"pr_hash"});
    EXPECT_EQ(namesIn(cacheHome()), Names{"__" + user()});
    EXPECT_TRUE(fs::exists(outside / "precious/keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "precious/sub/more"));
    EXPECT_TRUE(fs::exists(outside / "lone.txt"));
    EXPECT_TRUE(fs::exists(native("data/sub/b.txt")));

    const std::string trace = fsprogram::readFile(log);
    EXPECT_NE(trace.find("User is an Administrator  - checking also cache of SYSTEM user"),
              std::string::npos);
    EXPECT_NE(trace.find("Removing directory [" + cacheDrivePath() + "\\__SYSTEM]"),
              std::string::npos);
}

TEST_F(FscannerCache, AnOrdinaryAccountResetsOnlyItsOwnCache) {
    const struct passwd* account = ::getpwuid(65534);
    if (account == nullptr) GTEST_SKIP() << "no account 65534";
    const bool asAdministrator = isAdministrator();
    const int uid = asAdministrator ? 65534 : -1;
    const std::string name = asAdministrator ? account->pw_name : user();
    const std::string home = native("shared");
    fstest::makeDirs(home);
    ::chmod(home.c_str(), 0777);
    fstest::makeTree(home, {"__SYSTEM/fsc_dir.dat:10", "__SYSTEM/keep"});
    const std::string log = home + "/reset.log";

    auto runOrdinary = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--cache-dir", home});
        return uid >= 0 ? runAs(uid, arguments) : run(arguments);
    };
    ASSERT_EQ(runOrdinary({"-q", "C:\\data"}).exitCode, 0);
    expectCacheFiles(home + "/__" + name);

    const fsprogram::Outcome reset = runOrdinary({"-q", "--reset", "-vvvv", "--log", log});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(namesIn(home + "/__" + name), Names{"pr_hash"});
    EXPECT_EQ(namesIn(home + "/__SYSTEM"), (Names{"fsc_dir.dat", "keep"}));
    EXPECT_NE(fsprogram::readFile(log).find("User is not Administrator"), std::string::npos);
}

// In global mode the administrator's reset removes the cache home itself, unless something in it
// cannot go (names beginning with a dot stay, and so does their folder); links planted in it are
// removed as links; a drive root is never removed.
TEST_F(FscannerCache, AdministratorResetOfAGlobalCache) {
    if (!isAdministrator()) GTEST_SKIP() << "needs the administrator";
    fstest::makeTree(outside.path(), {"precious/keep.txt=keep"});
    struct Case {
        const char* name;
        std::string home;  // below C:\ ("" is the drive's root)
        std::vector<std::string> planted;
        bool homeRemoved;
        Names left;  // in the home afterwards, when it stays
    };
    const Case cases[] = {
        {"a global home", "global1", {"planted->" + outside / "precious", "notes/x"}, true, {}},
        {"a global home holding a .profile",
         "global2",
         {".profile=x", "notes/x"},
         false,
         {".profile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = native(c.home);
        fstest::makeDirs(home);
        const std::vector<std::string> global = {"--global-cache", "--cache-dir", home};
        std::vector<std::string> arguments = global;
        arguments.insert(arguments.end(), {"-q", "C:\\data"});
        ASSERT_EQ(run(arguments).exitCode, 0);
        expectCacheFiles(home);
        for (const std::string& line : c.planted) fstest::makeTree(home, {line});

        arguments = global;
        arguments.insert(arguments.end(), {"-q", "--reset"});
        const fsprogram::Outcome reset = run(arguments);
        EXPECT_EQ(reset.exitCode, 0) << reset.err;
        EXPECT_EQ(fs::exists(fs::symlink_status(home)), !c.homeRemoved);
        if (!c.homeRemoved) {
            EXPECT_EQ(namesIn(home), c.left);
        }
        EXPECT_TRUE(fs::exists(outside / "precious/keep.txt"));
    }
}

TEST_F(FscannerCache, AGlobalCacheInADriveRootKeepsTheDrive) {
    if (!isAdministrator()) GTEST_SKIP() << "needs the administrator";
    const std::string root = drive.root().string();
    ASSERT_EQ(run({"-q", "--global-cache", "--cache-dir", root, "C:\\data"}).exitCode, 0);
    expectCacheFiles(root);
    const std::string log = scratch / "root.log";

    const fsprogram::Outcome reset =
        run({"-q", "--global-cache", "--cache-dir", root, "--reset", "-vvvv", "--log", log});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_TRUE(fs::exists(native("data/sub/b.txt")));
    EXPECT_TRUE(fs::exists(native("work")));
    EXPECT_FALSE(fs::exists(native("fsc_fil.dat"))) << "the cache files still go";
    EXPECT_NE(fsprogram::readFile(log).find(
                  "::deleteDirectoryRecursive - 'C:\\' is a drive root, not removed"),
              std::string::npos);
}

TEST_F(FscannerCache, ACacheDirectoryThatCannotHoldACacheFailsTheQuery) {
    const fsprogram::Outcome r =
        run({"-q", "--global-cache", "--cache-dir", native("missing"), "C:\\data"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("fscanner: the query failed: no cache can be opened or made in " +
                              native("missing") + " (FS_Cache2::create - exit. -53)",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(fsprogram::Outcome::lines(r.err).size(), 1u) << r.err;
    // With the system's reason.
    EXPECT_NE(r.err.find("): No such file or directory\n"), std::string::npos) << r.err;
}

// A provider holds its cache from its first query until it ends, so a second fscanner on the same
// cache waits for the first: up to its time-out (then it answers 2), or until the first is done.
TEST_F(FscannerCache, TwoProgramsOnOneCache) {
    // Enough output to fill the pipe of the first program, which then waits in the middle of its
    // answer, holding the cache, for as long as the test does not read.
    const std::string folder = native("big");
    fstest::makeDirs(folder);
    const int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        fstest::writeFile(folder + "/" + std::string(60, 'f') + std::to_string(i), "");
    }
    fsprogram::Running first = start({"-q", "C:\\big"});
    const std::string firstBytes = first.readSome(1);
    ASSERT_FALSE(firstBytes.empty()) << "the first program answers";

    const fsprogram::Outcome impatient = query({"-q", "--timeout", "200", "C:\\data"});
    EXPECT_EQ(impatient.exitCode, 2);
    EXPECT_EQ(impatient.out, "");
    EXPECT_EQ(impatient.err,
              "fscanner: the query timed out: another process holds the cache "
              "(FS_RemoteCacheProvider2::create - cache lock timed out!)\n");

    fsprogram::Running patient = start({"-q", "C:\\data"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(patient.ended()) << "the second program waits for the cache";

    fsprogram::Outcome done = first.finish();
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(fsprogram::Outcome::lines(firstBytes + done.out).size(), static_cast<size_t>(kFiles));

    const fsprogram::Outcome second = patient.finish();
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.sortedOut(), paths({"data/a.txt", "data/sub/b.txt"}));
}

// A reader that stops early (fscanner ... | head) ends the output: the provider is closed as
// usual, then the program ends by SIGPIPE as such a writer does, without an error line, and the
// next query reads the cache instead of rebuilding it.
TEST_F(FscannerCache, AReaderThatGoesAwayLeavesTheCacheIntact) {
    const std::string folder = native("big");
    fstest::makeDirs(folder);
    for (int i = 0; i < 3000; ++i) {
        fstest::writeFile(folder + "/" + std::string(60, 'f') + std::to_string(i), "");
    }
    fsprogram::Running reading = start({"C:\\big"});
    ASSERT_FALSE(reading.readSome(100).empty());
    ::close(reading.out);
    reading.out = -1;
    const fsprogram::Outcome stopped = reading.finish();
    EXPECT_EQ(stopped.signal, SIGPIPE) << "not every file was written";
    ASSERT_EQ(stopped.errLines().size(), 1u) << stopped.err;
    EXPECT_EQ(stopped.errLines()[0].rfind("fscanner: 3000 files in ", 0), 0u);
    EXPECT_FALSE(fs::exists(userCache() + "/fsc_dir.cuflag")) << "closed cleanly";

    const fsprogram::Outcome next = query({"C:\\big"});
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.outLines().size(), 3000u);
    EXPECT_NE(next.err.find("; 0 roots rebuilt, 1 read from the cache"), std::string::npos)
        << next.err;
}

}  // namespace

#endif  // !_WIN32
