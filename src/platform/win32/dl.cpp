// Dynamic loading for the host program.
#include <string>

#include "win32_detail.h"

namespace os {

namespace {

std::string systemMessage(DWORD error) {
    const std::string message = errorText(error);
    const std::string number = "error " + std::to_string(error);
    return message == number ? number : number + ": " + message;
}

bool isAbsolute(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
            (path[1] == L'\\' || path[1] == L'/'));
}

}  // namespace

void* loadLibrary(const char* nativePath, std::string* error) {
    if (nativePath == nullptr) {
        if (error) *error = "no library path given";
        return nullptr;
    }
    std::wstring path;
    if (!detail::utf8ToWide(nativePath, strlen(nativePath), &path)) {
        if (error) *error = "the library path is not UTF-8 text";
        return nullptr;
    }
    // A library named by its full path finds the libraries it needs beside itself, as it does
    // on the other platforms; a bare name keeps the system's usual search.
    HMODULE module = isAbsolute(path)
                         ? LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                         : LoadLibraryW(path.c_str());
    if (module == nullptr && error) *error = systemMessage(GetLastError());
    return module;
}

void* librarySymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace os
