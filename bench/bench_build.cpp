// Cache build speed: the time of FS_CacheBase::build on a folder, with the default number of
// directory readers and with the walk alone (one reader), against, measured in the same run on
// the same folder,
//   - the single-thread floor: a minimal walk that makes the system calls any walk needs
//     (getdents64 and one fstatat per entry) and stores nothing,
//   - find DIR -xdev -printf '%s %p\n' > /dev/null, and
//   - fdfind -uu --one-file-system . DIR > /dev/null with its default threads (when fd is
//     installed; it learns no sizes).
// Then the build with checksums of --checksums-folder (default /usr/lib) with the default
// readers against find DIR -xdev -type f -print0 | xargs -0 md5sum > /dev/null.
// Folders: a generated tree (200,000 entries by default) in a temporary folder, and /usr.
// The whole machine is drive C: (FSCANNER_DRIVES), so /usr is C:\usr for the cache.
//
//   bench_build [--entries N] [--reps R] [--tree-only] [--keep]
//               [--only build|build1|walk|find|checksums]
//               [--checksums-folder DIR | --no-checksums] [FOLDER ...]
//
// --only runs just one of them, R times, for profiling (perf record -g bench_build ...);
// --only checksums runs the checksums comparison alone (with --entries 0: nothing generated).
//
// Each measurement is run R times (default 5) after one warm-up run, interleaved, so that all
// see the same warm page cache; the medians are printed with their ratios. Targets: the build
// with the default readers at most 0.50 times the floor and faster than fd; the walk alone at
// most 1.25 times the floor; the checksums build at most 0.5 times find | xargs md5sum.
// Wall-clock and CPU time are both shown: on a busy machine the CPU time of one thread is the
// steadier of the two, but only the wall-clock time shows what readers gain.
//
// The cache counts fewer files than the walk where a folder holds links to directories: the
// walk counts every link as a file, the cache records links to directories as neither.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/cachebase.h"
#include "os.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this process and of its finished children, user and system together: the
// machine may be busy with other work, and CPU time is what a walk costs whatever the load.
double cpuSeconds() {
    timespec self{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return self.tv_sec + self.tv_nsec * 1e-9 + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

// Wall-clock and CPU time of one run.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

class Stopwatch {
  public:
    Stopwatch() : wall_(Clock::now()), cpu_(cpuSeconds()) {}
    Timing elapsed() const { return {secondsSince(wall_), cpuSeconds() - cpu_}; }

  private:
    Clock::time_point wall_;
    double cpu_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- the minimal walk ----

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

struct WalkCount {
    uint64_t files = 0;
    uint64_t directories = 0;
};

// Every entry below the open folder `fd`: getdents64 in 64 KiB reads, one fstatat per entry
// (links not followed), descending into directories on the same device.
void walk(int fd, dev_t device, std::vector<char>& buffer, WalkCount& count) {
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        // The names of this read are used after descending, which reuses the buffer.
        std::vector<char> chunk(buffer.begin(), buffer.begin() + n);
        for (long pos = 0; pos < n;) {
            auto* d = reinterpret_cast<Dirent64*>(chunk.data() + pos);
            pos += d->reclen;
            const char* name = d->name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != device) continue;
                ++count.directories;
                int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (child >= 0) {
                    walk(child, device, buffer, count);
                    ::close(child);
                }
            } else {
                ++count.files;
            }
        }
    }
}

WalkCount minimalWalk(const std::string& root) {
    WalkCount count;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return count;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        std::vector<char> buffer(64 * 1024);
        walk(fd, st.st_dev, buffer, count);
    }
    ::close(fd);
    return count;
}

// ---- find ----

bool runFind(const std::string& root) {
    const std::string command = "find '" + root + "' -xdev -printf '%s %p\\n' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool haveFd() {
    return std::system("command -v fdfind > /dev/null 2>&1") == 0;
}

// Every entry, hidden and ignored ones included, without following links or crossing mounts.
bool runFd(const std::string& root) {
    const std::string command = "fdfind -uu --one-file-system . '" + root + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// md5sum answers 1 for unreadable files, which the comparison does not mind.
void runMd5sum(const std::string& root) {
    const std::string command = "find '" + root +
                                "' -xdev -type f -print0 2>/dev/null | xargs -0 md5sum "
                                "> /dev/null 2>&1";
    if (std::system(command.c_str()) < 0) std::perror("md5sum");
}

// ---- the cache build ----

struct BuildResult {
    Timing time;
    int32_t status = -1;
    uint32_t files = 0;
    uint32_t directories = 0;
    uint32_t readers = 1;
    TreeBuilder::ReadAheadFigures figures;
    TreeBuilder::HashAheadFigures hashing;
};

class AcceptAll : public FsQuery {
  public:
    const PathEntryList* getIncludedPaths() override { return &empty_; }
    const PathEntryList* getExcludedPaths() override { return &empty_; }
    const FileSystemNameList* getIncludedFileSystems() override { return &names_; }
    const FileSystemNameList* getExcludedFileSystems() override { return &names_; }
    const wchar_t* getCriteria() override { return L"1"; }
    bool isCaseSensitive() override { return false; }
    uint32_t getDriveListOption() override { return 0; }
    const char* getCpuThreshold() override { return nullptr; }
    bool skipCacheRefresh() override { return false; }
    bool acceptFileName(const wchar_t*) override { return true; }

  private:
    PathEntryList empty_;
    FileSystemNameList names_;
};

std::wstring driveForm(const std::string& native) {
    std::wstring out;
    if (!os::fromNativePath(native.c_str(), &out)) out.clear();
    return out;
}

// A new cache in its own folder below `cacheBase`, built for `root` with that many readers (0:
// the default) and with or without checksums; only build() is timed.
BuildResult cacheBuild(const std::string& cacheBase, int number, const std::string& root,
                       uint32_t readers = 0, bool checksums = false) {
    BuildResult result;
    const std::string cacheDir = cacheBase + "/cache" + std::to_string(number);
    ::mkdir(cacheDir.c_str(), 0700);
    FsProviderOptions options;
    options.checksumFlags = checksums ? 0xE0 : 0;
    auto cache = std::make_unique<FS_Cache2>(L"fsc_dir", L"fsc_fil", driveForm(cacheDir).c_str(),
                                             true, true, &options, L"provider_remote_cache2");
    if (cache->create(0, FS_CACHE_CREATE) != kCacheSuccess) {
        std::fprintf(stderr, "cannot create a cache in %s\n", cacheDir.c_str());
        return result;
    }
    cache->builder().setReaders(readers);
    result.readers = cache->builder().readersInUse();
    AcceptAll query;
    ResolvedPath path(PathEntry(driveForm(root).c_str(), true), DriveEntry(L"C:", L"ext4", 2));
    uint32_t counter = cache->directoriesIndex();
    PathEntryList exclusions;
    const Stopwatch stopwatch;
    result.status = cache->builder().build(&query, path, cache->directoriesRecordSet(), counter,
                                           cache->filesRecordSet(), cache->parentStepsRecordSet(),
                                           exclusions, false, 0x7FFFFFFF);
    result.time = stopwatch.elapsed();
    result.files = cache->filesScanned();
    result.directories = cache->directoriesScanned();
    result.figures = cache->builder().lastReadAhead();
    result.hashing = cache->builder().lastHashAhead();
    cache->close();
    cache.reset();
    const std::string remove = "rm -rf '" + cacheDir + "'";
    if (std::system(remove.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", cacheDir.c_str());
    return result;
}

// ---- the generated tree ----

std::string randomName(std::mt19937& random, size_t number) {
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-. ";
    std::string name = std::to_string(number) + "_";
    const size_t length = 6 + random() % 20;
    for (size_t i = 0; i < length; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    static const char* const kExtensions[] = {".txt", ".dll", ".exe", ".h", ".cpp", ".json", ""};
    return name + kExtensions[random() % std::size(kExtensions)];
}

// About `entries` entries: folders of 5 sub-folders and 30 files, breadth first, with file sizes
// up to 64 KiB written sparsely (only their length matters).
void generateTree(const std::string& root, size_t entries) {
    std::mt19937 random(42);
    std::vector<std::string> folders = {root};
    ::mkdir(root.c_str(), 0755);
    size_t made = 0;
    for (size_t next = 0; made < entries && next < folders.size(); ++next) {
        for (int i = 0; i < 5 && made < entries; ++i, ++made) {
            std::string folder = folders[next] + "/" + randomName(random, made);
            if (::mkdir(folder.c_str(), 0755) == 0) folders.push_back(folder);
        }
        for (int i = 0; i < 30 && made < entries; ++i, ++made) {
            std::string file = folders[next] + "/" + randomName(random, made);
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            if (::ftruncate(fd, static_cast<off_t>(random() % 65536)) != 0) {
                std::perror("ftruncate");
            }
            ::close(fd);
        }
    }
}

void measureOnly(const std::string& which, const std::string& root, const std::string& cacheBase,
                 int reps) {
    static int cacheNumber = 1000;
    for (int r = 0; r < reps; ++r) {
        const Stopwatch stopwatch;
        if (which == "build" || which == "build1") {
            BuildResult b = cacheBuild(cacheBase, ++cacheNumber, root, which == "build1" ? 1 : 0);
            std::printf(
                "build (%u readers) %.3f s, %.3f s CPU (status %d; folders from readers %llu, "
                "listed on the walk's thread %llu, read by the walk %llu, listings over the cap "
                "%llu, looked at in parts %llu)\n",
                b.readers, b.time.wall, b.time.cpu, b.status,
                static_cast<unsigned long long>(b.figures.listed - b.figures.listedByWalk),
                static_cast<unsigned long long>(b.figures.listedByWalk),
                static_cast<unsigned long long>(b.figures.leftToWalk),
                static_cast<unsigned long long>(b.figures.overCap),
                static_cast<unsigned long long>(b.figures.shared));
            continue;
        }
        if (which == "walk") {
            minimalWalk(root);
        } else {
            runFind(root);
        }
        const Timing t = stopwatch.elapsed();
        std::printf("%s %.3f s, %.3f s CPU\n", which.c_str(), t.wall, t.cpu);
    }
}

// Wall-clock and CPU seconds of every run of one contender.
struct Runs {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(const Timing& t) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
};

// The median of the ratios of runs made back to back: steadier than the ratio of medians when
// the machine's load changes during the measurement.
double ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return r.empty() ? 0 : median(r);
}

template <typename Fn>
Timing timed(Fn fn) {
    const Stopwatch stopwatch;
    fn();
    return stopwatch.elapsed();
}

void measure(const std::string& label, const std::string& root, const std::string& cacheBase,
             int reps) {
    static int cacheNumber = 0;
    const bool fd = haveFd();
    // Warm-up: brings the folder into the page cache for all of them.
    WalkCount walked = minimalWalk(root);
    runFind(root);
    if (fd) runFd(root);
    BuildResult warm = cacheBuild(cacheBase, ++cacheNumber, root);
    if (warm.status != 0) {
        std::printf("%s: the cache build answered %d, skipped\n", label.c_str(), warm.status);
        return;
    }
    Runs parallel, alone, walks, finds, fds;
    uint32_t peakDirectories = 0;
    uint32_t peakEntries = 0;
    uint64_t overCap = 0;
    uint64_t listedByWalk = 0;
    uint64_t leftToWalk = 0;
    uint64_t shared = 0;
    for (int r = 0; r < reps; ++r) {
        const BuildResult b = cacheBuild(cacheBase, ++cacheNumber, root);
        parallel.add(b.time);
        peakDirectories = std::max(peakDirectories, b.figures.peakDirectories);
        peakEntries = std::max(peakEntries, b.figures.peakEntries);
        overCap = std::max(overCap, b.figures.overCap);
        listedByWalk = std::max(listedByWalk, b.figures.listedByWalk);
        leftToWalk = std::max(leftToWalk, b.figures.leftToWalk);
        shared = std::max(shared, b.figures.shared);
        alone.add(cacheBuild(cacheBase, ++cacheNumber, root, 1).time);
        walks.add(timed([&] { minimalWalk(root); }));
        finds.add(timed([&] { runFind(root); }));
        if (fd) fds.add(timed([&] { runFd(root); }));
    }
    std::printf("%s: %s\n", label.c_str(), root.c_str());
    std::printf(
        "  entries      walk: %llu files, %llu directories; cache: %u files, %u "
        "directories\n",
        static_cast<unsigned long long>(walked.files),
        static_cast<unsigned long long>(walked.directories), warm.files, warm.directories);
    std::printf("                       %10s %10s   (medians of %d runs)\n", "wall", "CPU", reps);
    std::printf("  build, %u readers    %8.3f s %8.3f s   (held at most %u folders, %u entries)\n",
                warm.readers, median(parallel.wall), median(parallel.cpu), peakDirectories,
                peakEntries);
    std::printf(
        "                         (folders listed on the walk's thread %llu, read by the walk "
        "%llu, listings over the cap %llu, looked at in parts %llu)\n",
        static_cast<unsigned long long>(listedByWalk), static_cast<unsigned long long>(leftToWalk),
        static_cast<unsigned long long>(overCap), static_cast<unsigned long long>(shared));
    std::printf("  build, --jobs 1      %8.3f s %8.3f s\n", median(alone.wall), median(alone.cpu));
    std::printf("  floor (one thread)   %8.3f s %8.3f s\n", median(walks.wall), median(walks.cpu));
    std::printf("  find                 %8.3f s %8.3f s\n", median(finds.wall), median(finds.cpu));
    if (fd) {
        std::printf("  fd                   %8.3f s %8.3f s\n", median(fds.wall), median(fds.cpu));
    } else {
        std::printf("  fd                   not installed (apt-get install fd-find)\n");
    }
    const double parallelRatio = ratio(parallel.wall, walks.wall);
    const double aloneRatio = ratio(alone.wall, walks.wall);
    std::printf("  readers / floor      %8.2fx   (target 0.50x or less: %s)\n", parallelRatio,
                parallelRatio <= 0.5 ? "met" : "NOT met");
    std::printf("  --jobs 1 / floor     %8.2fx   (target 1.25x or less: %s)\n", aloneRatio,
                aloneRatio <= 1.25 ? "met" : "NOT met");
    std::printf("  find / floor         %8.2fx\n", ratio(finds.wall, walks.wall));
    if (fd) {
        std::printf("  fd / floor           %8.2fx   (readers faster than fd: %s)\n",
                    ratio(fds.wall, walks.wall),
                    ratio(parallel.wall, fds.wall) < 1.0 ? "met" : "NOT met");
    }
    std::printf(
        "  (ratios of wall-clock times: medians of the ratios of runs made back to back)\n");
    std::fflush(stdout);
}

// The build with checksums against md5sum over the same files.
void measureChecksums(const std::string& root, const std::string& cacheBase, int reps) {
    static int cacheNumber = 5000;
    runMd5sum(root);  // warm-up: the files' contents into the page cache
    const BuildResult warm = cacheBuild(cacheBase, ++cacheNumber, root, 0, true);
    if (warm.status != 0) {
        std::printf("checksums: the cache build answered %d, skipped\n", warm.status);
        return;
    }
    Runs builds, sums;
    for (int r = 0; r < reps; ++r) {
        builds.add(cacheBuild(cacheBase, ++cacheNumber, root, 0, true).time);
        sums.add(timed([&] { runMd5sum(root); }));
    }
    const double r = ratio(builds.wall, sums.wall);
    std::printf("checksums: %s (%u files)\n", root.c_str(), warm.files);
    std::printf("  build --checksums, %u readers %8.3f s %8.3f s CPU\n", warm.readers,
                median(builds.wall), median(builds.cpu));
    std::printf("  find | xargs md5sum          %8.3f s %8.3f s CPU\n", median(sums.wall),
                median(sums.cpu));
    std::printf("  build / md5sum               %8.2fx   (target 0.50x or less: %s)\n", r,
                r <= 0.5 ? "met" : "NOT met");
    // Where the sums of the warm-up build came from: the hashers, or the walk itself.
    const TreeBuilder::HashAheadFigures& h = warm.hashing;
    std::printf(
        "  hashers: %llu files queued, %llu begun, %llu sums taken (%llu waited for), %llu "
        "hashed by the walk, %llu refused; at most %u files and %.1f MB held\n",
        static_cast<unsigned long long>(h.queued), static_cast<unsigned long long>(h.begun),
        static_cast<unsigned long long>(h.taken), static_cast<unsigned long long>(h.waited),
        static_cast<unsigned long long>(h.leftToWalk), static_cast<unsigned long long>(h.refused),
        h.peakFiles, h.peakBytesAhead / 1e6);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    size_t entries = 200000;
    int reps = 5;
    bool treeOnly = false;
    bool keep = false;
    std::string only;
    std::string checksumsFolder = "/usr/lib";
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--entries" && i + 1 < argc) {
            entries = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--tree-only") {
            treeOnly = true;
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--checksums-folder" && i + 1 < argc) {
            checksumsFolder = argv[++i];
        } else if (a == "--no-checksums") {
            checksumsFolder.clear();
        } else if (a == "--help" || a == "-h") {
            std::printf(
                "bench_build [--entries N] [--reps R] [--tree-only] [--keep] "
                "[--only build|build1|walk|find|checksums] [--checksums-folder DIR | "
                "--no-checksums] "
                "[FOLDER ...]\n");
            return 0;
        } else {
            folders.push_back(a);
        }
    }

    // The whole machine is drive C:.
    ::setenv("FSCANNER_DRIVES", "C:=/|fixed|ext4", 1);
    os::reloadDriveTable();

    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/fscbench-XXXXXX";
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    char resolved[4096];
    base = ::realpath(buffer.data(), resolved) ? resolved : buffer.data();
    const std::string cacheBase = base + "/caches";
    ::mkdir(cacheBase.c_str(), 0700);

    // --entries 0: no generated tree, only the folders named.
    const std::string tree = base + "/tree";
    if (entries > 0) {
        const Clock::time_point start = Clock::now();
        generateTree(tree, entries);
        std::printf("generated %zu entries in %.1f s\n", entries, secondsSince(start));
    }
    if (folders.empty() && !treeOnly) folders.push_back("/usr");
    if (entries > 0) folders.insert(folders.begin(), tree);
    for (const std::string& f : folders) {
        if (only == "checksums") break;
        if (!only.empty()) {
            measureOnly(only, f, cacheBase, reps);
        } else {
            measure(f == tree ? "generated tree" : "folder", f, cacheBase, reps);
        }
    }
    if ((only.empty() || only == "checksums") && !treeOnly && !checksumsFolder.empty()) {
        measureChecksums(checksumsFolder, cacheBase, reps);
    }

    if (!keep) {
        const std::string remove = "rm -rf '" + base + "'";
        if (std::system(remove.c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", base.c_str());
    } else {
        std::printf("kept %s\n", base.c_str());
    }
    return 0;
}
