// Special folders: where this system keeps what Windows keeps in its shell folders. Each can be
// moved with an environment variable FSCANNER_CSIDL_<NAME> holding a native path; the answer is
// the folder in drive form, so it must lie on a drive.
#include <cstdlib>
#include <cstring>

#include "posix_detail.h"

namespace os {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);

struct Folder {
    int csidl;
    const char* name;         // the environment variable is FSCANNER_CSIDL_ + name
    const char* defaultPath;  // native
};

const Folder kFolders[] = {
    {36, "WINDOWS", "/usr"},
    {37, "SYSTEM", "/usr/lib"},
    {38, "PROGRAM_FILES", "/opt"},
    {25, "COMMON_DESKTOPDIRECTORY", "/usr/share/desktop-directories"},
    {22, "COMMON_STARTMENU", "/usr/share/applications"},
    {23, "COMMON_PROGRAMS", "/usr/share/applications"},
    {24, "COMMON_STARTUP", "/etc/xdg/autostart"},
};

}  // namespace

int32_t getFolderPath(int csidl, wchar_t* buffer) {
    const Folder* folder = nullptr;
    for (const Folder& f : kFolders) {
        if (f.csidl == csidl) folder = &f;
    }
    if (folder == nullptr) return kNotImplemented;
    if (buffer == nullptr) return kFail;
    buffer[0] = 0;
    std::string variable = std::string("FSCANNER_CSIDL_") + folder->name;
    const char* overridden = std::getenv(variable.c_str());
    const char* native = overridden && overridden[0] ? overridden : folder->defaultPath;
    std::wstring path;
    if (!fromNativePath(native, &path)) return kFail;
    // Shell folders come without a trailing separator, except a drive's root.
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    if (path.size() + 1 > 260) return kFail;
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return kOk;
}

}  // namespace os
