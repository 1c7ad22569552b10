// Special folders from the shell, loaded at run time so that the library loads without it.
#include "win32_detail.h"

namespace os {

namespace {

using SHGetFolderPathWFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

constexpr int kCsidlWindows = 36;
constexpr int kCsidlSystem = 37;
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);

// The answer of SHGetFolderPathW from the named library, or false when it has no such function.
bool askLibrary(const wchar_t* library, int csidl, wchar_t* buffer, int32_t* result) {
    HMODULE module = LoadLibraryW(library);
    if (module == nullptr) return false;
    auto fn = detail::procAddress<SHGetFolderPathWFn>(module, "SHGetFolderPathW");
    if (fn != nullptr) *result = fn(nullptr, csidl, nullptr, 0, buffer);
    FreeLibrary(module);
    return fn != nullptr;
}

}  // namespace

int32_t getFolderPath(int csidl, wchar_t* buffer) {
    int32_t result = kFail;
    if (askLibrary(L"shell32.dll", csidl, buffer, &result)) return result;
    if (askLibrary(L"shfolder.dll", csidl, buffer, &result)) return result;
    UINT length;
    if (csidl == kCsidlWindows) {
        length = GetWindowsDirectoryW(buffer, MAX_PATH);
    } else if (csidl == kCsidlSystem) {
        length = GetSystemDirectoryW(buffer, MAX_PATH);
    } else {
        return kNotImplemented;
    }
    return length != 0 ? 0 : kFail;
}

}  // namespace os
