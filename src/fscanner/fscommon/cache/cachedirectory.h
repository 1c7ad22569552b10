// The per-user cache directory (composition, creation, securing and the safety check of an
// existing one).
#pragma once

#include <cstdint>

// All file access rights, as granted to the owner and the administrators of a cache directory.
constexpr uint32_t kCacheDirectoryAccessMask = 0x001F01FF;

// The per-user cache directory below `home`: home, a backslash unless home already ends in one,
// "__" and the user name (userName, or the calling thread's user when null). With create set the
// home directory and the per-user directory are created (the home's parent is not); a newly
// created per-user directory is secured for its owner and the administrators, and an existing
// one is used only when it is a private directory of that user. Without create nothing on disk
// is looked at. Returns a quilm_malloc'd path (free with quilm_free) or null on failure, which is
// traced.
wchar_t* getUserCacheDir(const wchar_t* home, const wchar_t* userName, bool create);

// Restricts the directory to the named user and the administrators, both with `rights`. True
// only when the new security was written. Fails for a null path or rights 0.
bool setDirectoryAccess(const wchar_t* path, uint32_t rights, const wchar_t* userName);
