// Special folders in query paths: the %CSIDL_...% names a path may hold and the folders they
// stand for on this machine.
#pragma once

#include <cstddef>
#include <cstdint>

// Expands every %NAME% of the special-folder table in `input` into `output` (outputChars
// characters, terminator included). 0 on success, -1 when an argument is missing or a named folder
// cannot be supplied, -2 when the result does not fit. Names that are not in the table, and lone
// percent signs, are copied unchanged.
int expandSpecialFolders(const wchar_t* input, wchar_t* output, size_t outputChars);

// The path of a special folder by its CSIDL value into a buffer of kPathChars characters; an
// HRESULT-style status (negative is failure).
int32_t getFolderPath(int csidl, wchar_t* buffer);

// The names of the special-folder table (such as CSIDL_SYSTEM) one by one; null past the last.
const wchar_t* specialFolderTableName(size_t index);
// Whether %name% in a query path stands for a folder of the table, by the rule the expansion
// follows (a name that a table name begins with); false for names the expansion would copy
// unchanged or could not supply.
bool isKnownSpecialFolder(const wchar_t* name);
