// Query speed from the cache, as a person at a shell sees it: a fresh process that loads the
// provider, opens the cache, checks the query's root, extracts the matching files and prints
// them, against the tools one would otherwise run on the same tree in the same run:
//
//   glob   fscanner --name '*.so'              plocate -d DB '*.so'    find TREE -name '*.so'
//   exact  fscanner -c '[FILENAME] == "libc.so.6"'   plocate -d DB -b libc.so.6
//   floor  /bin/true and fscanner --version (a process start, the program's start alone)
//
// The tree (default /usr) is put into a cache of the bench's own once, and into a plocate
// database of the bench's own (updatedb -o DB -U TREE), before anything is timed. Every
// measurement is a child process whose standard output is a pipe that the bench reads and counts
// lines from; the wall-clock time runs from the spawn to the end of the output and the exit. The
// fresh process is this program itself started again as a small host (--host): it loads
// libprovider_remote_cache2.so from beside itself through createProvider, exactly as the fscanner
// program does, but with nothing else around it. The fscanner program is timed as well.
//
// Each command runs once to warm up and then R times (default 11), interleaved; the medians and
// their ratios are printed, for the fscanner program (what a person runs; the targets are its)
// and for the bare host. Targets: the glob query at most 1 times plocate (0.5 times is the
// moonshot) and at least 50 times faster than find; the exact lookup at most 1 times plocate.
// A peer tool that is not installed is left out with a line saying so.
//
//   bench_query [--reps R] [--tree DIR] [--keep] [--only host-glob|host-exact]
//   bench_query --host CACHE_HOME ROOT CRITERIA     (one fresh host process; internal)
//
// --only runs one host query R times and nothing else, for profiling (perf record -g ...).
// The whole machine is drive C: (FSCANNER_DRIVES), so /usr is C:\usr for the cache.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FsProvider.h"
#include "os.h"
#include "spawn.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kProviderLibraryName[] = "libprovider_remote_cache2.so";
const char kProviderSection[] = "fscanner.provider_remote_cache";

// ---- the host: one fresh process answering one query ----

class BenchConfig : public FsConfig {
  public:
    explicit BenchConfig(std::string home) : FsConfig(&options_), home_(std::move(home)) {}
    std::string getValue(const char* section, const char* key, const char* def) const override {
        if (std::strcmp(section, kProviderSection) == 0 && std::strcmp(key, "home") == 0) {
            return home_;
        }
        return def != nullptr ? def : "";
    }

  private:
    FsProviderOptions options_;
    std::string home_;
};

class BenchQuery : public FsQuery {
  public:
    BenchQuery(const std::wstring& root, const std::wstring& criteria) : criteria_(criteria) {
        included_.emplace_back(root.c_str(), true);
    }
    const PathEntryList* getIncludedPaths() override { return &included_; }
    const PathEntryList* getExcludedPaths() override { return &excluded_; }
    const FileSystemNameList* getIncludedFileSystems() override { return &fileSystems_; }
    const FileSystemNameList* getExcludedFileSystems() override { return &fileSystems_; }
    const wchar_t* getCriteria() override { return criteria_.c_str(); }
    bool isCaseSensitive() override { return false; }
    uint32_t getDriveListOption() override { return 0; }
    const char* getCpuThreshold() override { return nullptr; }
    bool skipCacheRefresh() override { return false; }
    bool acceptFileName(const wchar_t*) override { return true; }

  private:
    PathEntryList included_;
    PathEntryList excluded_;
    FileSystemNameList fileSystems_;
    std::wstring criteria_;
};

// Prints every file as a native path, one a line, through one large buffer.
class LinePrinter : public FsResultList {
  public:
    ~LinePrinter() override { flush(); }
    int addFileInfo(const wchar_t*, const wchar_t*, int64_t, uint32_t) override { return 0; }
    int addFile(const wchar_t* directoryPath, const wchar_t* fileName, int64_t, uint32_t,
                const wchar_t*, uint32_t, uint32_t) override {
        ++files_;
        const wchar_t* directory = directoryPath != nullptr ? directoryPath : L"";
        if (files_ == 1 || lastDirectory_ != directory) {
            lastDirectory_ = directory;
            if (!os::toNativePath(directory, &lastNative_)) lastNative_.clear();
            if (lastNative_.empty() || lastNative_.back() != '/') lastNative_.push_back('/');
        }
        out_ += lastNative_;
        out_ += os::nameToNative(fileName != nullptr ? fileName : L"");
        out_ += '\n';
        if (out_.size() >= 64 * 1024) flush();
        return 0;
    }
    void flush() {
        size_t done = 0;
        while (done < out_.size()) {
            const ssize_t n = ::write(1, out_.data() + done, out_.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        out_.clear();
    }
    uint64_t files() const { return files_; }

  private:
    uint64_t files_ = 0;
    std::wstring lastDirectory_;
    std::string lastNative_;
    std::string out_;
};

std::wstring widenUtf8(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const size_t n = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    if (n == static_cast<size_t>(-1)) return std::wstring();
    wide.resize(n);
    return wide;
}

// bench_query --host CACHE_HOME ROOT CRITERIA: the exit status is the provider's answer (0, 1
// or 2), 3 when the provider cannot be loaded or created.
int runHost(const char* cacheHome, const char* root, const char* criteria) {
    // Texts are converted with the character classes alone; loading every category of the
    // locale would cost more than a lookup (the fscanner program does the same).
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::wstring homeDrive;
    std::wstring rootDrive;
    if (!os::fromNativePath(cacheHome, &homeDrive) || !os::fromNativePath(root, &rootDrive)) {
        std::fprintf(stderr, "bench_query: %s or %s lies on no drive\n", cacheHome, root);
        return 3;
    }
    std::string home;
    for (wchar_t ch : homeDrive) home.push_back(static_cast<char>(ch));  // ASCII temp path

    std::string error;
    const std::string library = os::executableDirectory() + "/" + kProviderLibraryName;
    void* handle = os::loadLibrary(library.c_str(), &error);
    if (handle == nullptr) {
        std::fprintf(stderr, "bench_query: cannot load %s: %s\n", library.c_str(), error.c_str());
        return 3;
    }
    auto createProvider =
        reinterpret_cast<CreateProviderFn>(os::librarySymbol(handle, "createProvider"));
    BenchConfig config(home);
    FsProvider* provider = createProvider != nullptr ? createProvider(&config) : nullptr;
    if (provider == nullptr) {
        std::fprintf(stderr, "bench_query: no provider from %s\n", library.c_str());
        os::freeLibrary(handle);
        return 3;
    }
    BenchQuery query(rootDrive, widenUtf8(criteria));
    int status;
    {
        LinePrinter printer;
        status = provider->executeQueryEx(&printer, &query, 3600, 3600000);
    }
    // Closing compacts the cache and gives the cache back to other processes.
    delete provider;
    os::freeLibrary(handle);
    return status;
}

// ---- the measuring side ----

using bench::onPath;
using bench::Run;
using bench::spawnAndCount;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Measured {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> wall;
    std::vector<double> cpu;
    uint64_t lines = 0;
    bool failed = false;
    double medianWall() const { return median(wall); }
    double medianCpu() const { return median(cpu); }
};

Measured makeMeasured(std::string label, std::vector<std::string> argv) {
    Measured m;
    m.label = std::move(label);
    m.argv = std::move(argv);
    return m;
}

void measure(Measured& m) {
    const Run run = spawnAndCount(m.argv);
    // find answers 1 for folders it could not read, plocate for no match: their lines count.
    const bool tool = m.argv[0] == "find" || m.argv[0] == "plocate";
    if (run.status != 0 && !(tool && run.status == 1)) m.failed = true;
    m.wall.push_back(run.wall);
    m.cpu.push_back(run.cpu);
    m.lines = run.lines;
}

void printRow(const Measured& m) {
    std::printf("  %-44s %9.2f ms  (cpu %7.2f ms)  %7llu lines%s\n", m.label.c_str(),
                m.medianWall() * 1e3, m.medianCpu() * 1e3, static_cast<unsigned long long>(m.lines),
                m.failed ? "  FAILED" : "");
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--host") == 0) return runHost(argv[2], argv[3], argv[4]);

    int reps = 11;
    std::string tree = "/usr";
    bool keep = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--tree" && i + 1 < argc) {
            tree = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_query [--reps R] [--tree DIR] [--keep] "
                         "[--only host-glob|host-exact]\n");
            return 64;
        }
    }
    while (tree.size() > 1 && tree.back() == '/') tree.pop_back();

    // The whole machine is drive C:, so that the tree and the cache home both lie on it.
    setenv("FSCANNER_DRIVES", "C:=/", 1);
    os::reloadDriveTable();

    char scratchTemplate[] = "/tmp/fsc_bench_query_XXXXXX";
    if (::mkdtemp(scratchTemplate) == nullptr) {
        std::perror("bench_query: mkdtemp");
        return 1;
    }
    const std::string scratch = scratchTemplate;
    const std::string cacheHome = scratch + "/cache";
    const std::string database = scratch + "/tree.plocate.db";
    std::filesystem::create_directories(cacheHome);
    const std::string self = os::executableDirectory() + "/bench_query";
    const std::string fscanner = os::executableDirectory() + "/fscanner";

    const std::string globCriteria = "[FILENAME] == \"*.so\"";
    const std::string exactCriteria = "[FILENAME] == \"libc.so.6\"";
    auto hostCommand = [&](const std::string& criteria) {
        return std::vector<std::string>{self, "--host", cacheHome, tree, criteria};
    };
    auto fscannerCommand = [&](const char* option, const std::string& value) {
        return std::vector<std::string>{fscanner, "-q",   "--cache-dir", cacheHome, "--max-age",
                                        "3600",   option, value,         tree};
    };

    // The cache of the tree, built once (the first query walks it).
    std::printf("query speed from the cache on %s (cache and plocate database in %s)\n",
                tree.c_str(), scratch.c_str());
    const Run build = spawnAndCount(hostCommand("1"));
    if (build.status != 0) {
        std::fprintf(stderr, "bench_query: building the cache of %s failed (%d)\n", tree.c_str(),
                     build.status);
        return 1;
    }
    std::printf("  cache built: %llu files in %.2f s\n",
                static_cast<unsigned long long>(build.lines), build.wall);

    if (!only.empty()) {
        Measured m =
            makeMeasured(only, hostCommand(only == "host-exact" ? exactCriteria : globCriteria));
        for (int i = 0; i < reps; ++i) measure(m);
        printRow(m);
        if (!keep) std::filesystem::remove_all(scratch);
        return m.failed ? 1 : 0;
    }

    const bool havePlocate = onPath("plocate") && onPath("updatedb");
    if (havePlocate) {
        const Clock::time_point start = Clock::now();
        const std::string command =
            "updatedb -l 0 -o '" + database + "' -U '" + tree + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench_query: updatedb failed\n");
            return 1;
        }
        std::printf("  plocate database built in %.2f s\n",
                    std::chrono::duration<double>(Clock::now() - start).count());
    } else {
        std::printf("  plocate is not installed (apt-get install plocate): no comparison\n");
    }
    const bool haveFind = onPath("find");
    if (!haveFind) std::printf("  find is not installed: no comparison\n");

    std::vector<Measured> all;
    all.push_back(makeMeasured("fresh host: glob from the cache", hostCommand(globCriteria)));
    all.push_back(
        makeMeasured("fscanner program: glob --name '*.so'", fscannerCommand("--name", "*.so")));
    if (havePlocate)
        all.push_back(makeMeasured("plocate -d DB '*.so'", {"plocate", "-d", database, "*.so"}));
    if (haveFind) {
        all.push_back(
            makeMeasured("find " + tree + " -name '*.so'", {"find", tree, "-name", "*.so"}));
    }
    all.push_back(
        makeMeasured("fresh host: exact name (FILENAME index)", hostCommand(exactCriteria)));
    all.push_back(
        makeMeasured("fscanner program: exact name", fscannerCommand("-c", exactCriteria)));
    if (havePlocate) {
        all.push_back(makeMeasured("plocate -d DB -b libc.so.6",
                                   {"plocate", "-d", database, "-b", "libc.so.6"}));
    }
    // The floor under every query: a process that starts and ends (exec, the loader), and the
    // program's start without a query (its libraries, the locale, the argument parser).
    all.push_back(makeMeasured("start-up floor: /bin/true", {"/bin/true"}));
    all.push_back(makeMeasured("start-up floor: fscanner --version", {fscanner, "--version"}));
    // The output formats on the same query of every file, where writing the lines weighs most.
    all.push_back(
        makeMeasured("fscanner program: every file, text", fscannerCommand("--format", "text")));
    all.push_back(
        makeMeasured("fscanner program: every file, json", fscannerCommand("--format", "json")));

    // One warm-up round, then interleaved rounds, so that all see the same page cache.
    for (Measured& m : all) {
        measure(m);
        m.wall.clear();
        m.cpu.clear();
    }
    for (int r = 0; r < reps; ++r) {
        for (Measured& m : all) measure(m);
    }

    std::printf(
        "medians of %d runs (wall clock from spawn to exit, output counted through a "
        "pipe):\n",
        reps);
    bool failed = false;
    for (const Measured& m : all) {
        printRow(m);
        failed = failed || m.failed;
    }

    auto find = [&](const char* prefix) -> const Measured* {
        for (const Measured& m : all) {
            if (m.label.rfind(prefix, 0) == 0) return &m;
        }
        return nullptr;
    };
    const Measured* findRun = find("find ");
    const Measured* plocateGlob = find("plocate -d DB '");
    const Measured* plocateExact = find("plocate -d DB -b");
    const Measured* bare = find("start-up floor: /bin/true");
    bool allMet = true;
    // The targets are the program's; the bare host shows what the provider costs without it.
    for (const char* who : {"fscanner program", "fresh host"}) {
        const bool judged = std::strcmp(who, "fscanner program") == 0;
        const Measured* glob = find((std::string(who) + ": glob").c_str());
        const Measured* exact = find((std::string(who) + ": exact").c_str());
        std::printf("ratios (%s):\n", who);
        auto show = [&](const char* what, double ratio, bool met, const char* target) {
            if (judged) allMet = allMet && met;
            std::printf("  %-16s %-22s %7.2f x   (%s: %s)\n", who, what, ratio, target,
                        judged ? verdict(met) : "not judged");
        };
        if (plocateGlob != nullptr) {
            const double ratio = glob->medianWall() / plocateGlob->medianWall();
            show("glob / plocate", ratio, ratio <= 1.0,
                 ratio <= 0.5 ? "target at most 1 x, moonshot 0.5 x met"
                              : "target at most 1 x, moonshot 0.5 x");
        }
        if (findRun != nullptr) {
            const double ratio = findRun->medianWall() / glob->medianWall();
            show("find / glob", ratio, ratio >= 50.0, "target at least 50 x");
        }
        if (plocateExact != nullptr) {
            const double ratio = exact->medianWall() / plocateExact->medianWall();
            show("exact / plocate", ratio, ratio <= 1.0, "target at most 1 x");
        }
        const Measured* text = find((std::string(who) + ": every file, text").c_str());
        const Measured* json = find((std::string(who) + ": every file, json").c_str());
        if (text != nullptr && json != nullptr) {
            const double ratio = json->medianWall() / text->medianWall();
            show("json / text", ratio, ratio <= 1.3, "target at most 1.3 x");
        }
    }
    // What each query costs above a bare process start, side by side: the room there is to win.
    if (bare != nullptr && plocateExact != nullptr) {
        const Measured* exact = find("fscanner program: exact");
        std::printf(
            "above a bare start (/bin/true %.2f ms): fscanner exact %.2f ms, plocate exact "
            "%.2f ms\n",
            bare->medianWall() * 1e3, (exact->medianWall() - bare->medianWall()) * 1e3,
            (plocateExact->medianWall() - bare->medianWall()) * 1e3);
    }
    // plocate matches its pattern against the whole path and -b against the name as a part
    // ("libc.so.6" also finds "libc.so.6-gdb.py"), and with letter case where fscanner's --name
    // ignores it: the counts may differ for that reason alone.

    if (keep) {
        std::printf("kept %s\n", scratch.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
    return failed ? 1 : (allMet ? 0 : 2);
}
