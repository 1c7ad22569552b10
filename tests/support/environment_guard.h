// Environment variables set for the life of a test object, and the drive table text that
// FSCANNER_DRIVES holds. Portable: used by the Windows build's tests too.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace fstest {

// Sets a variable, or removes it for null.
inline void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Sets or (null) removes an environment variable, remembering the first value it replaced so
// that restore() puts everything back.
class EnvironmentGuard {
  public:
    EnvironmentGuard() = default;
    ~EnvironmentGuard() { restore(); }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void set(const std::string& name, const char* value) {
        bool known = false;
        for (const Saved& s : saved_) known = known || s.name == name;
        if (!known) {
            const char* old = std::getenv(name.c_str());
            saved_.push_back({name, old != nullptr, old ? old : ""});
        }
        setEnvironment(name.c_str(), value);
    }
    void restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            setEnvironment(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
        }
        saved_.clear();
    }

  private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// One drive of an FSCANNER_DRIVES table, "C:=/native/root|fixed|NTFS"; entries are joined
// with ';'. type and fileSystem as the table spells them.
inline std::string driveTableEntry(wchar_t letter, const std::string& nativeRoot,
                                   const std::string& type, const std::string& fileSystem) {
    return std::string(1, static_cast<char>(letter)) + ":=" + nativeRoot + "|" + type + "|" +
           fileSystem;
}

}  // namespace fstest
