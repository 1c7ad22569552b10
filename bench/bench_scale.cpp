// How query time and memory grow with the size of the cached tree. Two generated trees of the
// same shape, a small one and one ten times larger (by default 100,000 files in 1,000 folders
// and 1,000,000 files in 10,000 folders; 100 files a folder, folders grouped 100 to a parent),
// are each put into a cache of their own once; then the fscanner program answers queries on
// them, a fresh process each time, its output counted through a pipe:
//
//   glob     --name '*.so'             every name compared, one in ten printed
//   none     --name '*.zzz'            every name compared, nothing printed
//   size     -c '[SIZE] > 1000000'     a column other than the name, nothing printed
//
// Every one of them touches every entry of the tree, so the time per entry should not depend
// on the size of the tree. Printed per query and tree: the median wall-clock time, the time per
// entry touched, and the same net of the start-up time (the median of the same program
// answering the same query on a tree of ten files). Targets: the net time per entry of the large
// tree at most 1.3 times that of the small tree (the same in CPU time is shown beside it), and the
// peak resident memory that a query on the large tree adds to that of the start-up query (RSS
// high-water marks, mapped file pages included) below the size of the cache files it opens (seen
// by running each query once under strace; without strace, all cache files of the tree).
// Each tree is also built afresh (no cache, `--count`, the default readers) up to three times
// before its queries: the build's time per entry, net of the ten-file tree's build, of the large
// tree at most 1.3 times that of the small tree.
//
//   bench_scale [--files N] [--per-folder P] [--reps R] [--keep] [--only glob|none|size]
//
// --files sets the large tree (the small one is a tenth of it), so `--files 100000` is a quick
// run; --per-folder sets both the files a folder and the folders a parent. Each query runs once
// to warm up and then R times (default 7), interleaved over the trees. The trees and caches lie in
// a temporary folder that is drive C: of a drive table of their own (FSCANNER_DRIVES) and are
// removed at the end unless --keep is given.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os.h"
#include "spawn.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the generated tree ----

const char* const kExtensions[] = {"so", "txt", "c", "h", "o", "py", "json", "png", "md", "dat"};
const char* const kStems[] = {"alpha", "Beta",   "config",    "data",  "README",
                              "main",  "libfoo", "test_case", "Image", "x"};

struct Tree {
    std::string root;  // native path
    uint64_t files = 0;
    uint64_t folders = 0;  // the root included
    uint64_t entries() const { return files + folders; }
    std::vector<double> builds;  // seconds of each fresh build
};

bool makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// `files` empty files, `perFolder` to a folder, the folders `perFolder` to a parent below
// root. Every tenth file ends in ".so"; one in a hundred has a size of its own.
bool generateTree(Tree& tree, uint64_t files, uint64_t perFolder) {
    if (!makeFolder(tree.root)) return false;
    tree.folders = 1;
    const uint64_t folders = std::max<uint64_t>(1, (files + perFolder - 1) / perFolder);
    uint64_t made = 0;
    char name[64];
    for (uint64_t f = 0; f < folders; ++f) {
        const std::string parent = tree.root + "/g" + std::to_string(f / perFolder);
        if (f % perFolder == 0) {
            if (!makeFolder(parent)) return false;
            ++tree.folders;
        }
        const std::string folder = parent + "/d" + std::to_string(f);
        if (!makeFolder(folder)) return false;
        ++tree.folders;
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return false;
        for (uint64_t i = 0; i < perFolder && made < files; ++i, ++made) {
            std::snprintf(name, sizeof(name), "%s_%llu_%llu.%s", kStems[(made / 10) % 10],
                          static_cast<unsigned long long>(f), static_cast<unsigned long long>(i),
                          kExtensions[made % 10]);
            const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                ::close(dir);
                return false;
            }
            if (made % 100 == 7 && ::ftruncate(fd, static_cast<off_t>(made % 4096)) != 0) {
                ::close(fd);
                ::close(dir);
                return false;
            }
            ::close(fd);
        }
        ::close(dir);
    }
    tree.files = made;
    return true;
}

// The bytes of the regular files below path: the cache's tables, indexes and state files.
uint64_t bytesBelow(const std::string& path) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

// ---- one fresh process ----

using bench::onPath;
using bench::Run;
using bench::spawnAndCount;

// The bytes of the files below `folder` that argv opens, seen by running it once under strace:
// the tables and indexes that the query reads (and the cache's small state files). Empty when
// the trace could not be taken.
std::optional<uint64_t> bytesOpenedBelow(const std::vector<std::string>& argv,
                                         const std::string& folder, const std::string& traceFile) {
    std::vector<std::string> traced = {"/usr/bin/env",      "strace", "-f",     "-qq", "-e",
                                       "trace=open,openat", "-o",     traceFile};
    traced.insert(traced.end(), argv.begin(), argv.end());
    if (spawnAndCount(traced).status != 0) return std::nullopt;
    std::ifstream trace(traceFile);
    std::set<std::string> opened;
    const std::string prefix = "\"" + folder + "/";
    for (std::string line; std::getline(trace, line);) {
        const size_t start = line.find(prefix);
        const size_t result = line.rfind(" = ");
        if (start == std::string::npos || result == std::string::npos) continue;
        if (line.compare(result + 3, 1, "-") == 0) continue;  // the open failed
        const size_t end = line.find('"', start + 1);
        if (end != std::string::npos) opened.insert(line.substr(start + 1, end - start - 1));
    }
    uint64_t total = 0;
    for (const std::string& path : opened) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        }
    }
    return total;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct QueryKind {
    const char* label;
    std::vector<std::string> args;  // what selects the files
};

// One query on one tree, measured again and again.
struct Series {
    const QueryKind* kind = nullptr;
    const Tree* tree = nullptr;
    std::vector<std::string> argv;
    std::vector<double> wall;
    std::vector<double> cpu;
    uint64_t maxRssKiB = 0;
    uint64_t lines = 0;
    uint64_t readBytes = 0;  // of the cache files it opens
    bool failed = false;

    void measure() {
        const Run run = spawnAndCount(argv);
        if (run.status != 0) failed = true;
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
        maxRssKiB = std::max(maxRssKiB, run.maxRssKiB);
        lines = run.lines;
    }
};

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t largeFiles = 1000000;
    uint64_t perFolder = 100;
    int reps = 7;
    bool keep = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) {
            largeFiles = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--per-folder" && i + 1 < argc) {
            perFolder = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_scale [--files N] [--per-folder P] [--reps R] [--keep] "
                         "[--only glob|none|size]\n");
            return 64;
        }
    }
    // Fresh builds of each tree, timed for the build's time per entry.
    const int buildReps = std::min(reps, 3);
    if (largeFiles < 100 || perFolder < 2) {
        std::fprintf(stderr, "bench_scale: --files must be at least 100, --per-folder 2\n");
        return 64;
    }

    const std::vector<QueryKind> allKinds = {
        {"glob", {"--name", "*.so"}},
        {"none", {"--name", "*.zzz"}},
        {"size", {"-c", "[SIZE] > 1000000"}},
    };
    std::vector<const QueryKind*> kinds;
    for (const QueryKind& kind : allKinds) {
        if (only.empty() || only == kind.label) kinds.push_back(&kind);
    }
    if (kinds.empty()) {
        std::fprintf(stderr, "bench_scale: no query named %s\n", only.c_str());
        return 64;
    }

    const char* base = std::getenv("TMPDIR");
    std::string scratchTemplate =
        std::string(base && base[0] ? base : "/tmp") + "/fsc_scale_XXXXXX";
    if (::mkdtemp(scratchTemplate.data()) == nullptr) {
        std::perror("bench_scale: mkdtemp");
        return 1;
    }
    const std::string scratch = scratchTemplate;
    const std::string drive = scratch + "/c";
    makeFolder(drive);
    // A machine of its own: drive C: is the scratch folder, nothing else is a drive.
    const std::string drives = "C:=" + drive;
    setenv("FSCANNER_DRIVES", drives.c_str(), 1);
    os::reloadDriveTable();
    auto cleanUp = [&] {
        if (keep) {
            std::printf("kept %s\n", scratch.c_str());
        } else {
            std::error_code ec;
            std::filesystem::remove_all(scratch, ec);
        }
    };

    const std::string fscanner = os::executableDirectory() + "/fscanner";
    auto command = [&](const Tree& tree, const std::vector<std::string>& select) {
        std::vector<std::string> argv = {fscanner,    "-q",   "--cache-dir", tree.root + ".cache",
                                         "--max-age", "86400"};
        argv.insert(argv.end(), select.begin(), select.end());
        argv.push_back(tree.root);
        return argv;
    };

    // The start-up tree (ten files), the small tree and the large one.
    const uint64_t sizes[] = {10, largeFiles / 10, largeFiles};
    std::vector<Tree> trees(3);
    std::printf("scaling of queries from the cache (trees in %s, %llu files a folder)\n",
                scratch.c_str(), static_cast<unsigned long long>(perFolder));
    for (size_t t = 0; t < trees.size(); ++t) {
        Tree& tree = trees[t];
        tree.root = drive + "/t" + std::to_string(sizes[t]);
        Clock::time_point start = Clock::now();
        if (!generateTree(tree, sizes[t], perFolder)) {
            std::fprintf(stderr, "bench_scale: cannot generate %s: %s\n", tree.root.c_str(),
                         std::strerror(errno));
            cleanUp();
            return 1;
        }
        const double generated = secondsSince(start);
        // Fresh builds of the tree (no cache), counted only, for the time a build takes per
        // entry; the last build lists every file, which shows that the cache holds the tree.
        for (int r = 0; r < buildReps; ++r) {
            std::error_code ec;
            std::filesystem::remove_all(tree.root + ".cache", ec);
            const Run counted = spawnAndCount(command(tree, {"--count"}));
            if (counted.status == 0) tree.builds.push_back(counted.wall);
        }
        std::error_code ec;
        std::filesystem::remove_all(tree.root + ".cache", ec);
        start = Clock::now();
        const Run build = spawnAndCount(command(tree, {"--name", "*"}));
        if (build.status != 0 || build.lines != tree.files) {
            std::fprintf(stderr, "bench_scale: caching %s failed (status %d, %llu of %llu files)\n",
                         tree.root.c_str(), build.status,
                         static_cast<unsigned long long>(build.lines),
                         static_cast<unsigned long long>(tree.files));
            cleanUp();
            return 1;
        }
        std::printf(
            "  %9llu files, %6llu folders: generated in %6.2f s, cached in %6.2f s, cache "
            "files %8.2f MiB\n",
            static_cast<unsigned long long>(tree.files),
            static_cast<unsigned long long>(tree.folders), generated, secondsSince(start),
            bytesBelow(tree.root + ".cache") / 1048576.0);
    }
    // Build time per entry, net of the start-up tree's build, large tree against small.
    std::string buildVerdict;
    bool allMetBuild = false;
    {
        const double startupBuild = median(trees[0].builds);
        double perEntry[3] = {0, 0, 0};
        for (size_t t = 1; t < trees.size(); ++t) {
            perEntry[t] =
                (median(trees[t].builds) - startupBuild) / static_cast<double>(trees[t].entries());
            std::printf(
                "  build of %9llu files (medians of %zu fresh builds): %8.3f s, net %6.0f ns "
                "an entry\n",
                static_cast<unsigned long long>(trees[t].files), trees[t].builds.size(),
                median(trees[t].builds), perEntry[t] * 1e9);
        }
        const double ratio = perEntry[1] > 0 ? perEntry[2] / perEntry[1] : 0;
        const bool linear = perEntry[1] > 0 && ratio <= 1.3;
        allMetBuild = linear;
        char line[200];
        std::snprintf(line, sizeof(line),
                      "  build time per entry, %llu / %llu files       %6.2f x   (target at most "
                      "1.3 x: %s)",
                      static_cast<unsigned long long>(trees[2].files),
                      static_cast<unsigned long long>(trees[1].files), ratio, verdict(linear));
        buildVerdict = line;
    }

    std::vector<Series> all;
    for (const QueryKind* kind : kinds) {
        for (const Tree& tree : trees) {
            Series s;
            s.kind = kind;
            s.tree = &tree;
            s.argv = command(tree, kind->args);
            all.push_back(std::move(s));
        }
    }
    // What each query opens of its cache, once, untimed.
    const bool traced = onPath("strace");
    if (!traced) {
        std::printf(
            "  strace is not installed: a query is taken to read all cache files of its "
            "tree\n");
    }
    for (Series& s : all) {
        const std::string cache = s.tree->root + ".cache";
        const std::optional<uint64_t> opened =
            traced ? bytesOpenedBelow(s.argv, cache, scratch + "/trace.txt") : std::nullopt;
        if (traced && !opened) std::printf("  strace failed on a query: all cache files taken\n");
        s.readBytes = opened ? *opened : bytesBelow(cache);
    }

    // One warm-up round, then interleaved rounds, so that all see the same page cache and load.
    for (Series& s : all) {
        s.measure();
        s.wall.clear();
        s.cpu.clear();
        s.maxRssKiB = 0;
    }
    for (int r = 0; r < reps; ++r) {
        for (Series& s : all) s.measure();
    }

    std::printf("medians of %d runs (fresh fscanner process, wall clock from spawn to exit):\n",
                reps);
    std::printf("  %-5s %9s %10s %10s %9s %12s %12s %10s %10s\n", "query", "entries", "wall ms",
                "cpu ms", "lines", "ns/entry", "net ns/ent", "peak MiB", "read MiB");
    bool failed = false;
    bool allMet = true;
    std::vector<std::string> verdicts;
    for (const QueryKind* kind : kinds) {
        // The series of this query: on the start-up tree, the small tree and the large tree.
        const Series* of[3] = {nullptr, nullptr, nullptr};
        for (const Series& s : all) {
            if (s.kind == kind) of[s.tree - trees.data()] = &s;
        }
        const double startup = median(of[0]->wall);
        const double startupCpu = median(of[0]->cpu);
        double netPerEntry[3] = {0, 0, 0};
        double netCpuPerEntry[3] = {0, 0, 0};
        for (size_t t = 0; t < 3; ++t) {
            const Series& s = *of[t];
            failed = failed || s.failed;
            const double wall = median(s.wall);
            const double entries = static_cast<double>(s.tree->entries());
            netPerEntry[t] = (wall - startup) / entries;
            netCpuPerEntry[t] = (median(s.cpu) - startupCpu) / entries;
            char net[32] = "start-up";
            if (t > 0) std::snprintf(net, sizeof(net), "%.1f", netPerEntry[t] * 1e9);
            std::printf("  %-5s %9llu %10.2f %10.2f %9llu %12.1f %12s %10.2f %10.2f%s\n",
                        kind->label, static_cast<unsigned long long>(s.tree->entries()), wall * 1e3,
                        median(s.cpu) * 1e3, static_cast<unsigned long long>(s.lines),
                        wall / entries * 1e9, net, s.maxRssKiB / 1024.0, s.readBytes / 1048576.0,
                        s.failed ? "  FAILED" : "");
        }
        const double ratio = netPerEntry[1] > 0 ? netPerEntry[2] / netPerEntry[1] : 0;
        const bool linear = netPerEntry[1] > 0 && ratio <= 1.3;
        // CPU time is the steadier figure on a busy machine; shown beside the wall-clock one.
        const double cpuRatio = netCpuPerEntry[1] > 0 ? netCpuPerEntry[2] / netCpuPerEntry[1] : 0;
        // The process's own start-up (code, libraries, the ten-file query) is left out: what
        // counts is what the query adds.
        const double peak = static_cast<double>(of[2]->maxRssKiB) * 1024.0;
        const double added = peak - static_cast<double>(of[0]->maxRssKiB) * 1024.0;
        const double read = static_cast<double>(of[2]->readBytes);
        const bool below = added < read;
        allMet = allMet && linear && below;
        char line[240];
        std::snprintf(line, sizeof(line),
                      "  %-5s time per entry, %llu / %llu files       %6.2f x   (target at most "
                      "1.3 x: %s; in CPU time %.2f x)",
                      kind->label, static_cast<unsigned long long>(trees[2].files),
                      static_cast<unsigned long long>(trees[1].files), ratio, verdict(linear),
                      cpuRatio);
        if (netPerEntry[1] <= 0) {
            std::snprintf(line, sizeof(line),
                          "  %-5s time per entry: not measured (target at most 1.3 x: MISSED; "
                          "the small tree answers within the start-up's noise, take a larger "
                          "--files)",
                          kind->label);
        }
        verdicts.push_back(line);
        std::snprintf(line, sizeof(line),
                      "  %-5s peak memory / tables read, %llu files  %6.2f x   (target below 1 "
                      "x: %s; with the start-up's %.2f x)",
                      kind->label, static_cast<unsigned long long>(trees[2].files), added / read,
                      verdict(below), peak / read);
        verdicts.push_back(line);
    }
    std::printf(
        "ratios (net of start-up; peak memory is the RSS high-water mark above that of the "
        "start-up query, tables read the cache files the query opens):\n");
    for (const std::string& line : verdicts) std::printf("%s\n", line.c_str());
    std::printf("%s\n", buildVerdict.c_str());

    cleanUp();
    return failed ? 1 : (allMet && allMetBuild ? 0 : 2);
}
