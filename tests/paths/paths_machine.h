// A hermetic machine for the path and drive tests: six drives of every type, each a folder of a
// fresh temporary tree, with the current directory inside one of them, and helpers that show
// drive and path lists as short text so that tables of cases can state what they expect. On
// Windows, which reads no drive table, only the short texts.
#pragma once

#include <string>
#include <vector>

#include "ascii_text.h"
#include "fs_fixtures.h"
#include "paths/drivehelper.h"
#include "paths/pathhelper.h"

using fstest::narrow;
using fstest::widen;

#if !defined(_WIN32)  // the hermetic drive table (FSCANNER_DRIVES) is the POSIX backend's
// C: and D: fixed NTFS, E: removable, F: CD-ROM, G: RAM disk, R: remote.
inline std::vector<fstest::DriveSpec> standardDrives() {
    return {{L'C', "fixed", "NTFS"}, {L'D', "fixed", "NTFS"},    {L'E', "removable", "FAT32"},
            {L'F', "cdrom", "CDFS"}, {L'G', "ramdisk", "tmpfs"}, {L'R', "remote", "SMB"}};
}

// The shared hermetic drives in a fresh temporary folder, with the current directory on one of
// them (C:\work unless told otherwise); everything comes back at the end.
class HermeticMachine : public fstest::DriveMachine {
  public:
    explicit HermeticMachine(const std::vector<fstest::DriveSpec>& drives = standardDrives(),
                             const std::wstring& cwd = L"C:\\work")
        : fstest::DriveMachine(drives) {
        if (!cwd.empty()) drives_.chdir(cwd);
    }

    void makeFolder(const std::wstring& drivePath) const { fstest::makeDirs(native(drivePath)); }
    const std::string& root() const { return dir_.path(); }
    // Environment variables set here come back with the machine.
    void setEnv(const std::string& name, const char* value) { drives_.setEnv(name, value); }
};
#endif  // !_WIN32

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
