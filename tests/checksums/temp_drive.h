// A fresh temporary folder mounted as drive C: through FSCANNER_DRIVES for the life of the
// object, so that C:\name in a test is a real file of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "os.h"

class TempDrive {
  public:
    TempDrive() {
        std::random_device random;
        auto base = std::filesystem::temp_directory_path();
        do {
            root_ = base / ("fsc_test_" + std::to_string(random()));
        } while (!std::filesystem::create_directory(root_));
        root_ = std::filesystem::canonical(root_);
        std::string table = "C:=" + root_.string() + "|fixed|NTFS";
        setenv("FSCANNER_DRIVES", table.c_str(), 1);
        os::reloadDriveTable();
    }
    ~TempDrive() {
        unsetenv("FSCANNER_DRIVES");
        os::reloadDriveTable();
        std::error_code ignored;
        // Folders made read-only or inaccessible by a test must not stop the clean-up.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(root_, ignored);
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    // The native folder behind C:\.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path native(const std::string& relative) const { return root_ / relative; }

    void writeFile(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(native(relative), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

  private:
    std::filesystem::path root_;
};
