// Sizes that the whole scanner shares.
#pragma once

#include <cstddef>

// Characters of a path buffer, the terminator included: the longest drive-form path the cache
// walks, stores and names is one less. Table names, folder keys and the walk's working paths
// are all held in buffers of this size.
constexpr size_t kPathChars = 260;
