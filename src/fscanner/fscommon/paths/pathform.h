// The small text rules that the resolver and the path-list operations share: the one form of
// the part of a path after its drive, lower case in ASCII for drive keys, and the throttle of
// their loops.
#pragma once

#include <cstddef>
#include <string>

namespace pathform {

// Map keys and file-system names are lower-cased in ASCII only, so that keys do not depend on the
// locale.
std::wstring asciiLower(std::wstring text);

// The text, or an empty text for null.
const wchar_t* orEmpty(const wchar_t* text);

// Calls the throttle on the first of every `factor` units of work.
void throttleEvery(size_t index, int factor);

// The one form of the part of a path after its drive: backslashes only, no empty, "." or ".."
// components (".." never climbs above the root), no trailing separator. C:\\x, C:\x\ and
// C:\y\..\x are all C:\x, so that one folder is one tree in the cache. A relative part stays
// relative (only its empty and "." components go).
std::wstring normalizeRest(const std::wstring& rest);

}  // namespace pathform
