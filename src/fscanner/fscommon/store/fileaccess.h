// Positioned reads and writes of the table engine's mapped files, and the small file-name
// helpers that a table, its indexes and its compaction share. Every read is bounds-checked
// against the file's logical size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AbstractMmFile;

// Stores through the mapping where the bytes lie within or just at the end of the content;
// anything else takes the general file path. False when the file could not grow.
bool writeAt(AbstractMmFile* file, uint32_t offset, const void* data, uint32_t length);
// Appends at the logical end (nothing to append only moves the position there).
bool appendTo(AbstractMmFile* file, const void* data, uint32_t length);
// The u32 at an offset: false for a null file or one too short to hold it.
bool readU32At(const AbstractMmFile* file, uint32_t offset, uint32_t* value);
bool writeU32At(AbstractMmFile* file, uint32_t offset, uint32_t value);

// A folder name that ends in a backslash (an empty one stays empty).
std::wstring directoryWithSeparator(const std::wstring& directory);
// Deletes a file; a file that is not there counts as deleted.
bool removeFileQuietly(const std::wstring& path);
// The names of the entries of a folder that match a find pattern (* and ?), in one listing:
// none when nothing matches; false when the folder cannot be listed.
bool folderEntryNames(const std::wstring& directory, const wchar_t* pattern,
                      std::vector<std::wstring>* names);
// Whether a list of names holds `name`, ASCII letters compared without case: a name told
// apart only by case may be the same file where the file system does not tell case apart.
bool holdsName(const std::vector<std::wstring>& names, const std::wstring& name);
