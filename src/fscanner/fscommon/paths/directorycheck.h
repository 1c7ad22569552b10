// The directory test of the cache build: whether a path names a real directory that a walk may
// enter (not a file, not a link or mount point).
#pragma once

// True for a drive root such as C:\ (without looking at the disk), and for a path whose entry
// has the directory attribute and not the reparse-point attribute. A trailing backslash is
// removed from the caller's text, in place, before the entry is looked up. False for a null
// path and for a path that cannot be found; both are traced.
bool fs_isValidPath(wchar_t* path);
