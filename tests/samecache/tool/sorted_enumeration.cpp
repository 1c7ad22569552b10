// The directory enumeration of the provider built for the same-cache check: the OS layer's
// findFirstFile, findNextFile and findClose wrapped at link time (see ../extra.cmake).
//
// The shared code must turn the same enumeration into the same bytes on every system. Two facts
// of the enumeration itself differ between the systems and would hide that: the order of a
// folder's entries (a POSIX file system's own order, sorted by name on NTFS and under Wine) and
// the 8.3 short names (Windows makes them for long and non-ASCII names, POSIX has none). Here a
// folder's entries come in the order of their names' UTF-16 units, without short names, as from
// an NTFS volume whose 8.3 names are turned off; everything else passes through unchanged.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "os.h"

extern "C" {
os::FindHandle* __real__ZN2os13findFirstFileEPKwPNS_8FindDataE(const wchar_t*, os::FindData*);
bool __real__ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE(os::FindHandle*, os::FindData*);
void __real__ZN2os9findCloseEPNS_10FindHandleE(os::FindHandle*);
}

namespace {

struct Listing {
    std::vector<os::FindData> entries;
    size_t next = 0;
    uint32_t endError = os::kErrorNoMoreFiles;  // what the real enumeration ended with
};

std::u16string utf16Of(const wchar_t* name) {
    std::u16string out;
    for (const wchar_t* p = name; *p != 0; ++p) {
        const uint32_t ch = static_cast<uint32_t>(*p);
        if (ch > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(ch));
        }
    }
    return out;
}

}  // namespace

extern "C" os::FindHandle* __wrap__ZN2os13findFirstFileEPKwPNS_8FindDataE(const wchar_t* pattern,
                                                                          os::FindData* data) {
    os::FindData entry;
    os::FindHandle* real = __real__ZN2os13findFirstFileEPKwPNS_8FindDataE(pattern, &entry);
    if (real == nullptr) return nullptr;
    Listing* listing = new Listing;
    do {
        entry.shortName[0] = 0;
        listing->entries.push_back(entry);
    } while (__real__ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE(real, &entry));
    listing->endError = os::lastError();
    __real__ZN2os9findCloseEPNS_10FindHandleE(real);
    std::stable_sort(listing->entries.begin(), listing->entries.end(),
                     [](const os::FindData& a, const os::FindData& b) {
                         return utf16Of(a.name) < utf16Of(b.name);
                     });
    *data = listing->entries[0];
    listing->next = 1;
    os::setLastError(os::kErrorSuccess);
    return reinterpret_cast<os::FindHandle*>(listing);
}

extern "C" bool __wrap__ZN2os12findNextFileEPNS_10FindHandleEPNS_8FindDataE(os::FindHandle* handle,
                                                                            os::FindData* data) {
    Listing* listing = reinterpret_cast<Listing*>(handle);
    if (listing == nullptr) {
        os::setLastError(os::kErrorInvalidHandle);
        return false;
    }
    if (listing->next >= listing->entries.size()) {
        os::setLastError(listing->endError);
        return false;
    }
    *data = listing->entries[listing->next++];
    return true;
}

extern "C" void __wrap__ZN2os9findCloseEPNS_10FindHandleE(os::FindHandle* handle) {
    delete reinterpret_cast<Listing*>(handle);
}
