// A hermetic machine for a test: a fresh temporary folder serving as drive C: through
// FSCANNER_DRIVES for the life of the object. The previous drive table comes back afterwards.
// On Windows, where paths are not translated and the table is not read, the folder is just
// itself: home() and path() give the sandbox's path in the system's form on both.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "environment_guard.h"
#include "os.h"

class DriveSandbox {
  public:
    // type and fileSystem as FSCANNER_DRIVES spells them ("fixed", "NTFS").
    explicit DriveSandbox(const std::string& type = "fixed",
                          const std::string& fileSystem = "NTFS") {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::error_code ec;
        do {
            root_ = base / ("fsc_sandbox_" + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(root_, ec) && !ec);
        root_ = std::filesystem::canonical(root_, ec);
#if defined(_WIN32)
        home_ = root_.wstring() + L"\\";
        narrowHome_ = root_.string() + "\\";
#endif

        table_ = fstest::driveTableEntry(L'C', root_.string(), type, fileSystem);
        env_.set("FSCANNER_DRIVES", table_.c_str());
        os::reloadDriveTable();
    }

    ~DriveSandbox() {
        env_.restore();
        os::reloadDriveTable();
        std::error_code ignored;
        // Private (0700) or read-only folders made by a test must not stop the clean-up.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink(ignored)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::remove_all(root_, ignored);
    }

    DriveSandbox(const DriveSandbox&) = delete;
    DriveSandbox& operator=(const DriveSandbox&) = delete;

    // The native folder behind C:\ and a native path below it.
    const std::filesystem::path& root() const {
        return root_;
    }
    std::filesystem::path native(const std::string& relative) const {
        return root_ / relative;
    }
    // The FSCANNER_DRIVES value in force, for child processes.
    const std::string& table() const {
        return table_;
    }

    // The sandbox in the system's path form, with its final backslash (C:\ where the drive
    // table translates paths), and a path below it ("sub\\file.txt").
    const std::wstring& home() const {
        return home_;
    }
    std::wstring path(const std::wstring& relative) const {
        return home_ + relative;
    }
    // The same as narrow text; the sandbox's own folder is ASCII on both systems.
    std::string narrowPath(const std::string& relative) const {
        return narrowHome_ + relative;
    }

  private:
    std::filesystem::path root_;
    std::wstring home_ = L"C:\\";
    std::string narrowHome_ = "C:\\";
    std::string table_;
    fstest::EnvironmentGuard env_;
};
