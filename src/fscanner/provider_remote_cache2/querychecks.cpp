// The provider library's checks of query texts, answered without a provider or a cache.
#include "QueryChecks.h"

#include "paths/specialfolders.h"

extern "C" PROVIDER_API const wchar_t* specialFolderName(uint32_t index) {
    return specialFolderTableName(static_cast<size_t>(index));
}

extern "C" PROVIDER_API int isSpecialFolder(const wchar_t* name) {
    return isKnownSpecialFolder(name) ? 1 : 0;
}
