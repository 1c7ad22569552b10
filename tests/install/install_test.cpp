// `cmake --install` into a temporary prefix and `cpack -G DEB`: the installed files are the
// program, the provider, the companion libraries, the manual page and the completions, and
// nothing else; the installed program finds its provider from wherever the tree is, and so does
// the program unpacked from the package.
#if !defined(_WIN32)  // the Windows build is not installed
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrivate = FSC_PRIVATE_DIR;  // the program's own folder below the prefix

// The files of an install, below the prefix, with the link that starts the program.
std::set<std::string> expectedFiles() {
    return {"bin/fscanner",
            kPrivate + "/fscanner",
            kPrivate + "/libprovider_remote_cache2.so",
            kPrivate + "/libVelLogWrapper.so",
            kPrivate + "/libcorebase.so",
            kPrivate + "/libquilcfg.so",
            "share/man/man1/fscanner.1",
            "share/bash-completion/completions/fscanner",
            std::string(FSC_ZSH_DIR) + "/_fscanner",
            "share/fish/vendor_completions.d/fscanner.fish"};
}

const char* const kPrograms[] = {"fscanner", "libprovider_remote_cache2.so", "libVelLogWrapper.so",
                                 "libcorebase.so", "libquilcfg.so"};

class Install : public InstallTest {
  protected:
    // Every file and link below `root`, relative to it.
    static std::set<std::string> filesBelow(const fs::path& root) {
        std::set<std::string> out;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_directory() || e.is_symlink()) {
                out.insert(e.path().lexically_relative(root).string());
            }
        }
        return out;
    }

    // The installed program, started through its link below `prefix`, lists a small tree; a
    // second query answers from the cache it built.
    void expectAnswers(const fs::path& prefix) {
        SCOPED_TRACE(prefix.string());
        tree({"data/a.txt=hi", "data/sub/b.so:10"});
        fsprogram::Program installed((prefix / "bin/fscanner").string(), machine(), scratch.path());
        const fsprogram::Outcome first =
            installed.run({"--cache-dir", cacheHome(), native("data")});
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(first.sortedOut(), paths({"data/a.txt", "data/sub/b.so"})) << first.err;
        EXPECT_NE(first.err.find("1 root rebuilt"), std::string::npos) << first.err;
        const fsprogram::Outcome again =
            installed.run({"--cache-dir", cacheHome(), "--name", "*.so", native("data")});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.sortedOut(), paths({"data/sub/b.so"}));
        EXPECT_NE(again.err.find("1 read from the cache"), std::string::npos) << again.err;
    }
};

TEST_F(Install, InstalledProgramFindsItsProviderWhereverTheTreeIs) {
    const fs::path prefix = fs::path(scratch.path()) / "prefix";
    const fsprogram::Outcome r =
        tool({FSC_CMAKE, "--install", FSC_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesBelow(prefix), expectedFiles()) << r.out;

    // The program is started through a relative link; every module looks for the others in its
    // own folder and nowhere else (not in the build tree).
    EXPECT_TRUE(fs::is_symlink(prefix / "bin/fscanner"));
    EXPECT_EQ(fs::read_symlink(prefix / "bin/fscanner"), fs::path("../" + kPrivate + "/fscanner"));
    for (const char* module : kPrograms) {
        SCOPED_TRACE(module);
        const fsprogram::Outcome dynamic =
            tool({"readelf", "-d", (prefix / kPrivate / module).string()});
        ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(dynamic.out, m, std::regex(R"(\((RUNPATH|RPATH)\).*\[(.*)\])")))
            << dynamic.out;
        EXPECT_EQ(m[2].str(), "$ORIGIN");
    }
    EXPECT_EQ(fsprogram::readFile(prefix / "share/man/man1/fscanner.1"),
              fsprogram::readFile(FSC_MAN_PAGE));

    // Moved as a whole, the tree still works.
    const fs::path moved = fs::path(scratch.path()) / "elsewhere";
    fs::rename(prefix, moved);
    expectAnswers(moved);
    const fsprogram::Outcome version =
        fsprogram::Program((moved / "bin/fscanner").string(), machine(), scratch.path())
            .run({"--version"});
    EXPECT_EQ(version.out, "fscanner " FSC_VERSION "\n");
}

TEST_F(Install, DebianPackageHoldsTheInstallAndItsProgramRuns) {
    const fs::path out = fs::path(scratch.path()) / "package";
    const fsprogram::Outcome r =
        tool({FSC_CPACK, "-G", "DEB", "--config", std::string(FSC_BUILD_DIR) + "/CPackConfig.cmake",
              "-B", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<fs::path> packages;
    for (const fs::directory_entry& e : fs::directory_iterator(out)) {
        if (e.path().extension() == ".deb") packages.push_back(e.path());
    }
    ASSERT_EQ(packages.size(), 1u) << r.out;
    const std::string deb = packages[0].string();
    EXPECT_EQ(packages[0].filename().string().rfind("fscanner_" FSC_VERSION "_", 0), 0u) << deb;

    // The control fields: name, version, the libraries' packages as dependencies (found by
    // dpkg-shlibdeps, the companion libraries being the package's own), a description.
    const auto field = [&](const char* name) {
        const fsprogram::Outcome f = tool({"dpkg-deb", "-f", deb, name});
        EXPECT_EQ(f.exitCode, 0) << name << ": " << f.err;
        return f.out;
    };
    EXPECT_EQ(field("Package"), "fscanner\n");
    EXPECT_EQ(field("Version"), FSC_VERSION "\n");
    const std::string depends = field("Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    // The C++ runtime is linked into every module, except in the sanitizers' builds.
    for (const char* library : {"libstdc++6", "libgcc-s1"}) {
        EXPECT_EQ(depends.find(library) != std::string::npos, FSC_STATIC_RUNTIME == 0) << depends;
    }
    EXPECT_EQ(depends.find("fscanner"), std::string::npos) << depends;
    EXPECT_EQ(
        field("Description")
            .rfind("list the files below folders from a persistent cache\n fscanner answers", 0),
        0u);
    EXPECT_EQ(field("Section"), "utils\n");

    // The file list: the install below /usr, owned by root; programs executable by everyone.
    const fsprogram::Outcome list = tool({"dpkg-deb", "-c", deb});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::set<std::string> files;
    std::string link;
    static const std::regex entry(R"(^(\S+)\s+(\S+)\s+\d+\s+\S+\s+\S+\s+\./(\S+?)(?: -> (\S+))?$)");
    for (const std::string& line : list.outLines()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
        EXPECT_EQ(m[2].str(), "root/root") << line;
        if (m[1].str()[0] == 'd') continue;
        files.insert(m[3].str());
        if (m[1].str()[0] == 'l') link = m[4].str();
        if (m[3].str() == "usr/" + kPrivate + "/fscanner") {
            EXPECT_EQ(m[1].str(), "-rwxr-xr-x");
        }
    }
    std::set<std::string> expected;
    for (const std::string& f : expectedFiles()) expected.insert("usr/" + f);
    EXPECT_EQ(files, expected) << list.out;
    EXPECT_EQ(link, "../" + kPrivate + "/fscanner") << list.out;

    // Unpacked anywhere, the program runs as installed.
    const fs::path root = fs::path(scratch.path()) / "unpacked";
    const fsprogram::Outcome unpack = tool({"dpkg-deb", "-x", deb, root.string()});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    expectAnswers(root / "usr");
}

}  // namespace

#endif  // !_WIN32
