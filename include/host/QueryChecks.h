// Checks of a query's texts that the provider library answers before any provider exists: a
// host refuses a query that cannot run before a cache is opened or a folder is walked. Each
// function is exported undecorated (extern "C") and looked up by its name, as createProvider is.
// They keep no state and may be called from any thread.
#pragma once

#include <cstdint>

#include "hostexport.h"

// The name of the index-th special folder a query path may name as %NAME% (such as
// CSIDL_SYSTEM); null past the last.
extern "C" PROVIDER_API const wchar_t* specialFolderName(uint32_t index);
typedef const wchar_t* (*SpecialFolderNameFn)(uint32_t index);

// 1 when %name% in a query path stands for a special folder this provider supplies, else 0.
extern "C" PROVIDER_API int isSpecialFolder(const wchar_t* name);
typedef int (*IsSpecialFolderFn)(const wchar_t* name);

// 1 when the provider would read the path otherwise than it is written, because percent signs in
// it name a special folder (it would search the folder's path in their place, or drop the path);
// 0 when it takes the path as it stands. A native path may hold such percent signs as plain text
// ("100%%", "%CS%"), and a host that cannot write it any other way must refuse it.
extern "C" PROVIDER_API int pathNamesSpecialFolder(const wchar_t* path);
typedef int (*PathNamesSpecialFolderFn)(const wchar_t* path);

// 0 when the criteria text compiles over the columns of the files table, as a query compiles it;
// 1 when it does not: *offset and *length then give the token at which the parser found the fault
// (in characters; length 0 at the end of the text or of a token it could not read), and the
// parser's own words are in the trace. -1 when the check could not be made.
extern "C" PROVIDER_API int checkCriteria(const wchar_t* criteria, int caseSensitive,
                                          uint32_t* offset, uint32_t* length);
typedef int (*CheckCriteriaFn)(const wchar_t* criteria, int caseSensitive, uint32_t* offset,
                               uint32_t* length);
