// The drive table a host has read, handed to the provider library. The library keeps a copy of
// the operating-system layer of its own; without the table it reads the mount table and looks at
// every drive's root once more in the same process. Exported undecorated (extern "C") and looked
// up by its name, as createProvider is; a host that finds no such function loses nothing.
#pragma once

#include <cstdint>

#include "hostexport.h"

// Takes the table in `image` (`size` bytes, as the host's own copy of the layer writes it with
// os::driveTableImage) for every drive question the library answers from now on: 1 when it was
// taken, 0 when the bytes are no such table (the library then reads its own, as before).
extern "C" PROVIDER_API int adoptDriveTable(const char* image, uint32_t size);
typedef int (*AdoptDriveTableFn)(const char* image, uint32_t size);
