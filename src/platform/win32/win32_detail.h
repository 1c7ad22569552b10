// Internals of the Win32 backend shared between its source files: the Windows headers with the
// settings every file uses, and the conversion between UTF-16 and the UTF-8 that the narrow
// ("native") strings of the interface hold on Windows.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <string>

#include "os.h"

namespace os::detail {

// UTF-16 to UTF-8. A surrogate without its partner (Windows names may hold one) is written in
// the generalized three-byte form, so that utf8ToWide gives the same units back.
void appendWideAsUtf8(const wchar_t* text, size_t length, std::string* out);
std::string wideToUtf8(const wchar_t* text, size_t length);
inline std::string wideToUtf8(const std::wstring& text) {
    return wideToUtf8(text.data(), text.size());
}
// UTF-8 (and the generalized form above) to UTF-16. False when the bytes are not such text;
// *out then holds the text with U+FFFD for every byte that does not decode.
bool utf8ToWide(const char* text, size_t length, std::wstring* out);

// Opens a file for writing (access: GENERIC_WRITE, with GENERIC_READ if wanted), shared for
// reading and writing, without following a reparse point in the last component; creates it when
// `create` is set and cuts it to zero length when `truncate` is. Only a plain file with one name
// is written, and it is truncated only after that check. Whatever else stands at the name (a
// planted link, a device, a second name of a file elsewhere) is left as it was and refused with
// ERROR_ACCESS_DENIED, unless the call replaces the file anyway (create and truncate): then that
// name alone is deleted and a new file made in its place. INVALID_HANDLE_VALUE on failure.
HANDLE openWritableHandle(const wchar_t* path, DWORD access, bool create, bool truncate,
                          DWORD flags);

// Sets the thread's error and returns false, for the failure paths of the interface.
inline bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Converts a function address from GetProcAddress to the type the caller declares.
template <typename Fn>
Fn procAddress(HMODULE module, const char* name) {
    FARPROC proc = GetProcAddress(module, name);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

}  // namespace os::detail
