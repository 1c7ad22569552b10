// File-system fixtures for tests that work on real files (header only).
//
//   TempDir dir;                       a fresh folder under $TMPDIR (or /tmp), removed with
//   dir.path(), dir / "a/b"            everything in it at the end, even read-only or 0700
//                                      folders a test left behind.
//
//   HermeticDrives drives(dir.path()); a machine of its own: FSCANNER_DRIVES names drives rooted
//   drives.root(L'C')                  in sub-folders of the given folder (default C: and D:,
//   drives.native(L"C:\\x")            both fixed NTFS), the drive table is reloaded, and on
//   drives.chdir(L"C:\\work")          destruction the previous FSCANNER_DRIVES, the previous
//   drives.useWindowsFolders()         current directory and every FSCANNER_CSIDL_* variable it
//                                      set come back. Other drives and types:
//       HermeticDrives drives(dir.path(), {{L'C'}, {L'E', "remote", "NFS"},
//                                          {L'F', "cdrom", "CDFS", /*create=*/false}});
//   (create=false leaves the drive's folder missing: a drive that is listed but unreadable.)
//   useWindowsFolders() creates C:\Windows, C:\Windows\System32, C:\Program Files and the common
//   shell folders below C:\ProgramData and C:\Users\Public, and points the special-folder
//   variables at them.
//
//   DriveMachine machine;              a TempDir and HermeticDrives in it, as one fixture part:
//   machine.native(L"D:\\x")           its members dir_ and drives_, native() and
//   machine.tree(L"C:\\data", {...})   tree() (makeTree below a drive-form folder).
//   uniqueCacheFolder(L'D')            "D:\\cache_<pid>_<n>", a cache folder no other fixture of
//                                      any test process names (the cache's access mutex is
//                                      machine-wide and named after the folder).
//
//   runInChild(body)                   body() in a forked child process: its exit code (-1 when it
//                                      did not exit normally).
//   runAsOrdinaryAccount(body)         the same as the ordinary account 65534, for what the
//                                      administrator may do anyway (99: the account could not be
//                                      taken).
//
//   makeTree(root, {...});             builds a tree below a native folder from literal lines:
//       "a/"                a directory
//       "a/b.txt"           an empty file
//       "a/b.txt:100"       a file of 100 bytes ('a'..'z' repeated)
//       "a/c.txt=hello"     a file holding the text after '='
//       "link->a"           a symbolic link to "a" (the target is written as given)
//       "pipe|"             a FIFO
//   Missing parent folders are created. Names holding "->", '=' or a ":digits" ending need
//   their own code.
//
// On Windows the folders, files and trees are there (std::filesystem, with Windows paths); links,
// FIFOs, the hermetic drive table and the fork-based runners are POSIX's and left out: the
// Windows backend uses the real drives and ignores FSCANNER_DRIVES.
#pragma once

#if defined(_WIN32)
#include <process.h>  // _getpid
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "environment_guard.h"
#include "os.h"

namespace fstest {

#if defined(_WIN32)

// A path from UTF-8 text and back (the narrow paths of these fixtures are UTF-8).
inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Removes a tree; read-only files and folders are made writable first.
inline void removeTree(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = pathFromUtf8(path);
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

// Creates a folder and its missing parents (mkdir -p).
inline void makeDirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(pathFromUtf8(path), ec);
    if (ec) throw std::runtime_error("mkdir " + path + ": " + ec.message());
}

class TempDir {
  public:
    TempDir() {
        namespace fs = std::filesystem;
        std::random_device random;
        const fs::path base = fs::temp_directory_path();
        std::error_code ec;
        fs::path dir;
        do {
            dir = base / ("fsctest-" + std::to_string(random()) + std::to_string(random()));
        } while (!fs::create_directory(dir, ec) && !ec);
        if (ec) throw std::runtime_error("create " + dir.string() + ": " + ec.message());
        path_ = utf8Of(fs::canonical(dir, ec));
        if (ec) path_ = utf8Of(dir);
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

// Writes a file of `size` bytes ('a'..'z' repeated) or of the given text.
inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("create " + path);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

#else

// Removes a native tree without following links; folders are made writable first.
inline void removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (struct dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    names.push_back(e->d_name);
                }
            }
            ::closedir(d);
        }
        for (const std::string& name : names) removeTree(path + "/" + name);
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Creates a folder and its missing parents (mkdir -p).
inline void makeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                throw std::runtime_error("mkdir " + part + ": " + std::strerror(errno));
            }
        }
    }
}

class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/fsctest-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // The resolved form, so that it compares equal to what getcwd() reports.
        char resolved[PATH_MAX];
        path_ = ::realpath(buf.data(), resolved) ? resolved : buf.data();
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

// Writes a file of `size` bytes ('a'..'z' repeated) or of the given text.
inline void writeFile(const std::string& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

#endif  // _WIN32

inline std::string patternBytes(size_t size) {
    std::string s(size, 'a');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

inline void makeTree(const std::string& root, std::initializer_list<std::string> entries) {
    for (const std::string& line : entries) {
        auto parentOf = [&](const std::string& rel) {
            size_t slash = rel.rfind('/');
            if (slash != std::string::npos) makeDirs(root + "/" + rel.substr(0, slash));
        };
        size_t arrow = line.find("->");
        if (arrow != std::string::npos) {
            std::string link = line.substr(0, arrow);
            parentOf(link);
#if defined(_WIN32)
            throw std::runtime_error("symbolic links are POSIX's: " + line);
#else
            if (::symlink(line.substr(arrow + 2).c_str(), (root + "/" + link).c_str()) != 0) {
                throw std::runtime_error("symlink " + line + ": " + std::strerror(errno));
            }
            continue;
#endif
        }
        if (!line.empty() && line.back() == '/') {
            makeDirs(root + "/" + line.substr(0, line.size() - 1));
            continue;
        }
        if (!line.empty() && line.back() == '|') {
            std::string fifo = line.substr(0, line.size() - 1);
            parentOf(fifo);
#if defined(_WIN32)
            throw std::runtime_error("FIFOs are POSIX's: " + line);
#else
            if (::mkfifo((root + "/" + fifo).c_str(), 0666) != 0) {
                throw std::runtime_error("mkfifo " + line + ": " + std::strerror(errno));
            }
            continue;
#endif
        }
        std::string name = line;
        std::string content;
        size_t eq = line.find('=');
        size_t colon = line.rfind(':');
        if (eq != std::string::npos) {
            name = line.substr(0, eq);
            content = line.substr(eq + 1);
        } else if (colon != std::string::npos && colon + 1 < line.size() &&
                   line.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            name = line.substr(0, colon);
            content = patternBytes(std::stoull(line.substr(colon + 1)));
        }
        parentOf(name);
        writeFile(root + "/" + name, content);
    }
}

#if !defined(_WIN32)  // the drive table of FSCANNER_DRIVES is the POSIX backend's

struct DriveSpec {
    wchar_t letter = L'C';
    std::string type = "fixed";
    std::string fileSystem = "NTFS";
    bool create = true;  // false: the drive's folder does not exist
};

class HermeticDrives {
  public:
    explicit HermeticDrives(const std::string& base,
                            std::vector<DriveSpec> drives = {{L'C'}, {L'D'}})
        : base_(base), drives_(std::move(drives)) {
        std::string table;
        for (const DriveSpec& d : drives_) {
            std::string folder = root(d.letter);
            if (d.create) makeDirs(folder);
            if (!table.empty()) table += ";";
            table += driveTableEntry(d.letter, folder, d.type, d.fileSystem);
        }
        env_.set("FSCANNER_DRIVES", table.c_str());
        os::reloadDriveTable();
    }
    ~HermeticDrives() {
        if (!oldCwd_.empty() && ::chdir(oldCwd_.c_str()) != 0) {
            // nothing better to do in a destructor
        }
        env_.restore();
        os::reloadDriveTable();
    }
    HermeticDrives(const HermeticDrives&) = delete;
    HermeticDrives& operator=(const HermeticDrives&) = delete;

    // The native folder of a drive of this machine.
    std::string root(wchar_t letter) const {
        return base_ + "/drive_" + std::string(1, static_cast<char>(letter));
    }
    // The native form of a drive-form path (empty when it lies on no drive).
    std::string native(const std::wstring& drivePath) const {
        std::string out;
        return os::toNativePath(drivePath.c_str(), &out) ? out : std::string();
    }
    // Creates (if needed) and enters a folder of this machine as the current directory.
    void chdir(const std::wstring& drivePath) {
        std::string target = native(drivePath);
        if (target.empty()) throw std::runtime_error("chdir: path on no drive");
        makeDirs(target);
        if (oldCwd_.empty()) {
            char buf[PATH_MAX];
            oldCwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
        }
        if (::chdir(target.c_str()) != 0) throw std::runtime_error("chdir " + target);
    }
    // Windows-like special folders on C: (see the top of this file).
    void useWindowsFolders() {
        static const std::pair<const char*, const wchar_t*> kFolders[] = {
            {"WINDOWS", L"C:\\Windows"},
            {"SYSTEM", L"C:\\Windows\\System32"},
            {"PROGRAM_FILES", L"C:\\Program Files"},
            {"COMMON_DESKTOPDIRECTORY", L"C:\\Users\\Public\\Desktop"},
            {"COMMON_STARTMENU", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
            {"COMMON_PROGRAMS", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
            {"COMMON_STARTUP",
             L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        };
        for (const auto& [name, path] : kFolders) {
            std::string target = native(path);
            makeDirs(target);
            env_.set(std::string("FSCANNER_CSIDL_") + name, target.c_str());
        }
    }
    // Sets another environment variable for the life of this object.
    void setEnv(const std::string& name, const char* value) { env_.set(name, value); }

  private:
    std::string base_;
    std::vector<DriveSpec> drives_;
    EnvironmentGuard env_;
    std::string oldCwd_;
};

// Hermetic drives rooted in a fresh temporary folder of their own (see the top of this file).
class DriveMachine {
  public:
    explicit DriveMachine(std::vector<DriveSpec> drives = {{L'C'}, {L'D'}})
        : drives_(dir_.path(), std::move(drives)) {}

    // The native path of a drive-form path such as C:\Windows (empty when on no drive).
    std::string native(const std::wstring& drivePath) const { return drives_.native(drivePath); }
    // Builds a tree below a drive-form folder from makeTree lines.
    void tree(const std::wstring& drivePath, std::initializer_list<std::string> entries) const {
        makeDirs(native(drivePath));
        makeTree(native(drivePath), entries);
    }

    TempDir dir_;
    HermeticDrives drives_;
};

#endif  // !_WIN32

inline std::wstring uniqueCacheFolder(wchar_t drive) {
    static std::atomic<int> counter{0};
#if defined(_WIN32)
    const int pid = ::_getpid();
#else
    const int pid = ::getpid();
#endif
    return std::wstring(1, drive) + L":\\cache_" + std::to_wstring(pid) + L"_" +
           std::to_wstring(counter.fetch_add(1));
}

#if !defined(_WIN32)  // fork and set-user-ID are POSIX's

inline int runInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int runAsOrdinaryAccount(const std::function<int()>& body) {
    return runInChild([&]() -> int {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 99;
        return body();
    });
}

#endif  // !_WIN32

}  // namespace fstest
