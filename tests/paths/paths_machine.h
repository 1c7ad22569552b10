// A hermetic machine for the path and drive tests: six drives of every type, each a folder of a
// fresh temporary tree, with the current directory inside one of them, and helpers that show
// drive and path lists as short text so that tables of cases can state what they expect.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "drive_sandbox.h"
#include "drivehelper.h"
#include "os.h"
#include "pathhelper.h"

// ASCII-only conversions: the test paths are plain ASCII.
inline std::string narrow(const wchar_t* text) {
    if (text == nullptr) return "(null)";
    std::string out;
    for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
}
inline std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

struct MachineDrive {
    char letter;
    const char* type;        // as FSCANNER_DRIVES spells it
    const char* fileSystem;  // empty: the volume cannot be read
    bool present = true;     // false: the drive's folder does not exist (an empty card reader)
};

// C: and D: fixed NTFS, R: remote, E: removable, F: CD-ROM, G: RAM disk.
inline std::vector<MachineDrive> standardDrives() {
    return {{'C', "fixed", "NTFS"}, {'D', "fixed", "NTFS"},    {'E', "removable", "FAT32"},
            {'F', "cdrom", "CDFS"}, {'G', "ramdisk", "tmpfs"}, {'R', "remote", "SMB"}};
}

class HermeticMachine {
  public:
    // cwd: a drive-form folder such as C:\work that is created and made the current directory.
    explicit HermeticMachine(const std::vector<MachineDrive>& drives = standardDrives(),
                             const std::wstring& cwd = L"C:\\work") {
        std::string table;
        for (const MachineDrive& d : drives) {
            std::filesystem::path root = sandbox_.root() / std::string(1, d.letter);
            if (d.present) std::filesystem::create_directories(root);
            if (!table.empty()) table += ";";
            table += std::string(1, d.letter) + ":=" + root.string() + "|" + d.type;
            if (d.fileSystem[0] != 0) table += std::string("|") + d.fileSystem;
        }
        DriveSandbox::setEnvironment("FSCANNER_DRIVES", table.c_str());
        os::reloadDriveTable();

        std::error_code ec;
        previousCwd_ = std::filesystem::current_path(ec);
        if (!cwd.empty()) {
            std::filesystem::path native = nativeOf(cwd);
            std::filesystem::create_directories(native, ec);
            std::filesystem::current_path(native, ec);
        }
    }
    ~HermeticMachine() {
        std::error_code ec;
        std::filesystem::current_path(previousCwd_, ec);
    }
    HermeticMachine(const HermeticMachine&) = delete;
    HermeticMachine& operator=(const HermeticMachine&) = delete;

    // The native path of a drive-form path such as C:\Windows.
    std::filesystem::path nativeOf(const std::wstring& drivePath) const {
        std::filesystem::path p = sandbox_.root() / std::string(1, static_cast<char>(drivePath[0]));
        std::string rest = narrow(drivePath.c_str() + 2);
        size_t i = 0;
        while (i < rest.size()) {
            size_t j = rest.find('\\', i);
            if (j == std::string::npos) j = rest.size();
            if (j > i) p /= rest.substr(i, j - i);
            i = j + 1;
        }
        return p;
    }
    void makeFolder(const std::wstring& drivePath) const {
        std::filesystem::create_directories(nativeOf(drivePath));
    }
    const std::filesystem::path& root() const { return sandbox_.root(); }

  private:
    DriveSandbox sandbox_;  // owns the temporary tree and restores the previous drive table
    std::filesystem::path previousCwd_;
};

// "C:|NTFS|2" (with "|x" when excluded).
inline std::string describe(const DriveEntry& d) {
    std::string s =
        narrow(d.driveName) + "|" + narrow(d.fileSystemName) + "|" + std::to_string(d.driveType);
    if (d.excluded) s += "|x";
    return s;
}
inline std::vector<std::string> describe(const DriveEntryList& list) {
    std::vector<std::string> out;
    for (const DriveEntry& d : list) out.push_back(describe(d));
    return out;
}

// "C:\a r" for a recursive entry, "C:\a" otherwise.
inline std::string describe(const PathEntry& e) {
    return narrow(e.path) + (e.recursive ? " r" : "");
}
inline std::vector<std::string> describe(const PathEntryList& list) {
    std::vector<std::string> out;
    for (const PathEntry& e : list) out.push_back(describe(e));
    return out;
}

// "C:\a r @C:" (the drive's name; "@-" for an empty drive).
inline std::string describe(const ResolvedPath& r) {
    return describe(r.pathEntry) + " @" + (r.drive.driveName ? narrow(r.drive.driveName) : "-");
}
inline std::vector<std::string> describe(const ResolvedPathList& list) {
    std::vector<std::string> out;
    for (const ResolvedPath& r : list) out.push_back(describe(r));
    return out;
}

// Entries written as "path" or "path r".
inline PathEntryList pathList(const std::vector<std::string>& entries) {
    PathEntryList out;
    for (const std::string& e : entries) {
        bool recursive = e.size() > 2 && e.compare(e.size() - 2, 2, " r") == 0;
        std::wstring path = widen(recursive ? e.substr(0, e.size() - 2) : e);
        out.emplace_back(path.c_str(), recursive);
    }
    return out;
}
