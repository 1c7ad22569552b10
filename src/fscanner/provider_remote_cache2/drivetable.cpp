// The drive table a host hands to the provider library, so that one process reads it once.
#include "DriveTableHandOver.h"
#include "os.h"

extern "C" PROVIDER_API int adoptDriveTable(const char* image, uint32_t size) {
    if (image == nullptr) return 0;
    return os::adoptDriveTableImage(image, size) ? 1 : 0;
}
