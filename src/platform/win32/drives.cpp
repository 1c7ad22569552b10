// Logical drives, their types and file systems, as the system reports them.
#include <vector>

#include "win32_detail.h"

namespace os {

uint32_t getLogicalDriveStrings(uint32_t bufChars, wchar_t* buf) {
    return GetLogicalDriveStringsW(buf == nullptr ? 0 : bufChars, buf);
}

uint32_t getDriveType(const wchar_t* root) {
    return GetDriveTypeW(root);
}

bool getVolumeFileSystemName(const wchar_t* root, wchar_t* fsName, uint32_t fsNameChars) {
    return GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsName,
                                 fsNameChars) != FALSE;
}

// Windows compares names without case on every volume it mounts as a drive.
bool isCaseSensitiveVolume(const wchar_t* /*root*/) {
    return false;
}

std::vector<DriveTableEntry> driveTable() {
    std::vector<DriveTableEntry> table;
    DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    if (needed == 0) return table;
    std::vector<wchar_t> roots(needed + 1, L'\0');
    DWORD written = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    if (written == 0 || written >= roots.size()) return table;
    for (const wchar_t* root = roots.data(); *root != L'\0'; root += wcslen(root) + 1) {
        uint32_t bit = 0;
        switch (GetDriveTypeW(root)) {
            case DRIVE_REMOVABLE:
                bit = 1;
                break;
            case DRIVE_FIXED:
                bit = 2;
                break;
            case DRIVE_REMOTE:
                bit = 4;
                break;
            case DRIVE_CDROM:
                bit = 8;
                break;
            case DRIVE_RAMDISK:
                bit = 16;
                break;
            default:
                continue;  // no root directory or unknown: not a drive anyone can scan
        }
        DriveTableEntry entry;
        entry.letter = root[0];
        entry.nativeRoot = detail::wideToUtf8(root, wcslen(root));
        entry.typeBit = bit;
        wchar_t fsName[MAX_PATH + 1] = {0};
        if (getVolumeFileSystemName(root, fsName, MAX_PATH + 1)) entry.fileSystemName = fsName;
        table.push_back(std::move(entry));
    }
    return table;
}

// The system keeps the drive list itself; there is nothing to reread.
void reloadDriveTable() {}

// Nor anything to hand to another module: it asks the system as this one does.
std::string driveTableImage() {
    return std::string();
}

bool adoptDriveTableImage(const char* /*image*/, size_t /*size*/) {
    return false;
}

}  // namespace os
