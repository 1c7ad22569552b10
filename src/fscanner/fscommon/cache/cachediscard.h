// What discarding a cache needs besides the cache engine: the decision whether the caller is an
// administrator, and the recursive removal of a cache directory.
#pragma once

#include <cstddef>

// Whether the calling thread's user is an administrator: the access check decides when it can;
// otherwise whoever may lock the service manager's database counts as one. Where the system has
// no service manager the answer is then false.
bool isAdministrator();

// An access check of the caller's token against a descriptor that only the Administrators group
// may read: 1 administrator, 0 not an administrator, -1 undecided.
int checkAdministratorByAccess();

// Removes the directory tree at `path` (narrow, in the current locale). Entries whose names begin
// with a dot are left in place, and so is every directory that still holds one. A symbolic link,
// junction or mount point is removed as a link (never what it leads to) and never entered; a path
// that names a link is removed the same way. A drive root (C:\, C:) is never removed, and an entry
// whose path would not fit the working buffer is left alone. True when the directory itself (or
// the link that the path names) was removed.
bool deleteDirectoryRecursive(const char* path);
