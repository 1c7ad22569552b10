// The table of special-folder names and their expansion in query paths.
#include "paths/specialfolders.h"

#include <cwchar>
#include <string>

#include "base/limits.h"
#include "corebase.h"
#include "os.h"
#include "paths/pathform.h"

namespace {

struct SpecialFolder {
    const wchar_t* name;
    int kind;  // 1: a system folder supplied by the shell
    int csidl;
};

const SpecialFolder kSpecialFolders[] = {
    {L"CSIDL_WINDOWS", 1, 36},          {L"CSIDL_PROGRAM_FILES", 1, 38},
    {L"CSIDL_SYSTEM", 1, 37},           {L"CSIDL_COMMON_DESKTOPDIRECTORY", 1, 25},
    {L"CSIDL_COMMON_STARTMENU", 1, 22}, {L"CSIDL_COMMON_STARTUP", 1, 24},
    {L"CSIDL_COMMON_PROGRAMS", 1, 23},  {L"__LAST_ENTRY__", 0, 0},
};

// The first entry whose name begins with `name` (case-sensitive); the end marker takes part, so
// that a name only it begins with is a folder that cannot be supplied.
const SpecialFolder* findSpecialFolder(const std::wstring& name) {
    for (const SpecialFolder& folder : kSpecialFolders) {
        if (std::wcsncmp(folder.name, name.c_str(), name.size()) == 0) return &folder;
    }
    return nullptr;
}

}  // namespace

int expandSpecialFolders(const wchar_t* input, wchar_t* output, size_t outputChars) {
    if (input == nullptr || output == nullptr || outputChars == 0) return -1;

    size_t count = 0;
    int status = 0;
    // Every write leaves room for the terminator or ends the expansion.
    auto put = [&](wchar_t c) {
        if (count + 1 >= outputChars) {
            status = -2;
            return false;
        }
        output[count++] = c;
        return true;
    };
    auto putText = [&](const wchar_t* text, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            if (!put(text[k])) return false;
        }
        return true;
    };

    size_t length = std::wcslen(input);
    size_t step = 0;
    for (size_t i = 0; i < length && status == 0; ++step) {
        pathform::throttleEvery(step, CpuThreshold::CPU_THROTTLE_ITERATION_FACTOR_SMALL);
        wchar_t c = input[i];
        const wchar_t* close = c == L'%' ? std::wcschr(input + i + 1, L'%') : nullptr;
        if (close == nullptr) {
            put(c);
            ++i;
            continue;
        }
        std::wstring name(input + i + 1, close);
        size_t next = static_cast<size_t>(close - input) + 1;
        // A name of kPathChars characters or more is longer than every table name, so it matches
        // none and is copied like any unknown name.
        const SpecialFolder* folder = findSpecialFolder(name);
        if (folder == nullptr) {
            putText(input + i, next - i);
        } else if (folder->kind == 1) {
            wchar_t folderPath[kPathChars];
            folderPath[0] = L'\0';
            if (getFolderPath(folder->csidl, folderPath) < 0) {
                status = -1;
            } else {
                folderPath[kPathChars - 1] = L'\0';
                putText(folderPath, std::wcslen(folderPath));
            }
        } else {
            status = -1;
        }
        i = next;
    }
    output[count < outputChars ? count : outputChars - 1] = L'\0';
    return status;
}

int32_t getFolderPath(int csidl, wchar_t* buffer) {
    if (buffer == nullptr) return static_cast<int32_t>(0x80070057u);  // E_INVALIDARG
    return os::getFolderPath(csidl, buffer);
}

const wchar_t* specialFolderTableName(size_t index) {
    const size_t count = sizeof(kSpecialFolders) / sizeof(kSpecialFolders[0]);
    // The end marker is no folder.
    if (index + 1 >= count) return nullptr;
    return kSpecialFolders[index].name;
}

bool isKnownSpecialFolder(const wchar_t* name) {
    if (name == nullptr) return false;
    const SpecialFolder* folder = findSpecialFolder(name);
    return folder != nullptr && folder->kind == 1;
}
