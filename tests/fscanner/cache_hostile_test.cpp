// fscanner and a cache folder somebody else can write into: a link planted in place of any cache
// file leads the program nowhere, neither in queries nor in --reset, in the own cache directory
// and in a shared global one; the cache replaces the link by a file of its own and goes on.
#if !defined(_WIN32)  // the program is started with fork and exec
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache_file_names.h"
#include "fscanner_fixture.h"

namespace {

namespace fs = std::filesystem;

class FscannerHostileCache : public FscannerTest {
  protected:
    void SetUp() override { tree({"data/a.txt=a", "data/sub/b.txt=bb"}); }

    // The victim of a link named `name`: an existing file outside every drive, or, for a
    // dangling link, a name there that must never come into being.
    std::string victim(const std::string& name) const { return outside.path() + "/" + name; }
    void plant(const std::string& folder, const std::string& name, bool dangling) const {
        std::error_code ec;
        fs::remove(folder + "/" + name, ec);
        if (!dangling) fstest::writeFile(victim(name), "victim");
        fs::create_symlink(victim(name), folder + "/" + name);
    }
    void expectUntouched(const std::string& name, bool dangling) const {
        if (dangling) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim(name)))) << "created through it";
        } else {
            EXPECT_EQ(fsprogram::readFile(victim(name)), "victim");
        }
    }

    fstest::TempDir outside;
};

TEST_F(FscannerHostileCache, PlantedLinksAreNeverWrittenThrough) {
    struct Setup {
        const char* what;
        bool global;      // a shared global cache folder, writable by all, instead of the own
        bool dangling;    // the link leads to a name that does not exist
        bool afterQuery;  // planted into a built cache rather than before the first query
    };
    const Setup setups[] = {
        {"own cache, link to a file, into a built cache", false, false, true},
        {"own cache, dangling link, before the first query", false, true, false},
        {"shared global folder, link to a file, into a built cache", true, false, true},
        {"shared global folder, dangling link, before the first query", true, true, false},
    };
    for (const Setup& s : setups) {
        for (const char* name : fstest::kCacheFileNames) {
            SCOPED_TRACE(std::string(s.what) + ": " + name);
            const std::string home = native("shared");
            std::vector<std::string> mode;
            std::string folder;
            if (s.global) {
                fstest::makeDirs(home);
                ::chmod(home.c_str(), 01777);
                mode = {"--global-cache", "--cache-dir", home};
                folder = home;
            } else {
                mode = {"--cache-dir", cacheHome()};
                folder = userCache();
            }
            auto withMode = [&](std::vector<std::string> arguments) {
                arguments.insert(arguments.begin(), mode.begin(), mode.end());
                return arguments;
            };
            if (s.afterQuery) {
                ASSERT_EQ(run(withMode({"-q", "C:\\data"})).exitCode, 0);
            } else if (!s.global) {
                fstest::makeDirs(folder);
                ::chmod(folder.c_str(), 0700);
            }
            plant(folder, name, s.dangling);

            // The queries answer, a new cache puts a file of its own in the link's place, and
            // the reset works; what the link led to stays as it was.
            const fsprogram::Outcome first = run(withMode({"C:\\data"}));
            EXPECT_EQ(first.exitCode, 0) << first.err;
            EXPECT_EQ(first.sortedOut(), paths({"data/a.txt", "data/sub/b.txt"}));
            if (!s.afterQuery) {
                EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder + "/" + name)));
            }
            EXPECT_EQ(run(withMode({"-q", "--max-age", "0", "C:\\data"})).exitCode, 0);
            expectUntouched(name, s.dangling);
            const fsprogram::Outcome reset = run(withMode({"-q", "--reset"}));
            EXPECT_EQ(reset.exitCode, 0) << reset.err;
            expectUntouched(name, s.dangling);

            std::error_code ec;
            fs::remove_all(home, ec);
            fs::remove_all(cacheHome(), ec);
            fs::remove(victim(name), ec);
        }
    }
}

}  // namespace
#endif  // !_WIN32
