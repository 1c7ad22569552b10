// The provider library's checks of query texts, answered without a provider or a cache.
#include "QueryChecks.h"

#include <cwchar>
#include <vector>

#include "base/limits.h"
#include "cache/filecolumns.h"
#include "criteria/criteriaevaluator.h"
#include "paths/specialfolders.h"
#include "store/fields.h"

extern "C" PROVIDER_API const wchar_t* specialFolderName(uint32_t index) {
    return specialFolderTableName(static_cast<size_t>(index));
}

extern "C" PROVIDER_API int isSpecialFolder(const wchar_t* name) {
    return isKnownSpecialFolder(name) ? 1 : 0;
}

extern "C" PROVIDER_API int pathNamesSpecialFolder(const wchar_t* path) {
    if (path == nullptr || std::wcschr(path, L'%') == nullptr) return 0;
    // Room for every pair of percent signs to become a folder of the longest path, so that the
    // answer never depends on the size of the buffer.
    const size_t length = std::wcslen(path);
    std::vector<wchar_t> expanded((length / 2 + 1) * kPathChars + length + 1);
    const int status = expandSpecialFolders(path, expanded.data(), expanded.size());
    return status != 0 || std::wcscmp(expanded.data(), path) != 0 ? 1 : 0;
}

extern "C" PROVIDER_API int checkCriteria(const wchar_t* criteria, int caseSensitive,
                                          uint32_t* offset, uint32_t* length) {
    if (criteria == nullptr || offset == nullptr || length == nullptr) return -1;
    FieldList columns;
    if (!addFileColumns(columns)) return -1;
    // The first evaluation compiles, over a record whose fields are all null and zero; what it
    // computes is of no interest, only whether a tree came out of it.
    CriteriaEvaluator evaluator(criteria);
    evaluator.evaluate(&columns, nullptr, caseSensitive != 0);
    size_t at = 0;
    size_t size = 0;
    if (!evaluator.compileErrorPlace(&at, &size)) return 0;
    *offset = static_cast<uint32_t>(at);
    *length = static_cast<uint32_t>(size);
    return 1;
}
