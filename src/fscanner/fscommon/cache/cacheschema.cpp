// The cache schema: the directories and files tables with their columns and indexes, and
// findPath, which turns a full directory path into its directory record.
#include <cwchar>
#include <new>
#include <string>

#include "TracePhrases.h"
#include "VelLogWrapper.h"
#include "base/strhelpers.h"
#include "cache/cachebase.h"
#include "cache/filecolumns.h"
#include "store/fields.h"
#include "store/table.h"

namespace {

struct Column {
    const wchar_t* name;
    uint32_t type;
};

const Column kDirectoryColumns[] = {
    {L"ID", kFieldInt32},       {L"PATHNAME", kFieldText},      {L"SHORTPATHNAME", kFieldText},
    {L"PARENTID", kFieldInt32}, {L"CREATIONTIME", kFieldInt32},
};
const wchar_t* const kDirectoryIndexes[] = {L"PATHNAME", L"SHORTPATHNAME", L"ID", L"PARENTID"};

const Column kFileColumns[] = {
    {L"FILENAME", kFieldText}, {L"SHORTFILENAME", kFieldText}, {L"ATTR", kFieldInt32},
    {L"SIZE", kFieldInt64},    {L"PATHID", kFieldInt32},       {L"MD5", kFieldText},
    {L"CRC32", kFieldInt32},   {L"Q32", kFieldInt32},
};
const wchar_t* const kFileIndexes[] = {L"FILENAME", L"SHORTFILENAME", L"PATHID"};

// Builds a table object in the slot, declares the columns, creates the files and adds one index
// per listed column, named table + "_" + column. An index that cannot be added leaves the
// table usable (lookups then scan), so only the table itself decides the result.
template <size_t C, size_t I>
bool createTable(FS_Table** slot, const wchar_t* name, const wchar_t* directory, uint8_t compact,
                 const Column (&columns)[C], const wchar_t* const (&indexes)[I]) {
    FS_Table* table =
        name != nullptr ? new (std::nothrow) FS_Table(name, directory, compact) : nullptr;
    bool ok = table != nullptr;
    for (size_t i = 0; ok && i < C; ++i) ok = table->addField(columns[i].name, columns[i].type);
    if (ok) ok = table->create();
    if (!ok) {
        delete table;
        *slot = nullptr;
        return false;
    }
    *slot = table;
    const size_t nameLength = wcslen(name);
    for (size_t i = 0; i < I; ++i) {
        const size_t columnLength = wcslen(indexes[i]);
        wchar_t* indexName = new (std::nothrow) wchar_t[nameLength + 1 + columnLength + 1];
        if (indexName == nullptr) break;
        wmemcpy(indexName, name, nameLength);
        indexName[nameLength] = L'_';
        wmemcpy(indexName + nameLength + 1, indexes[i], columnLength + 1);
        table->addIndex(indexName, indexes[i]);
        delete[] indexName;
    }
    return true;
}

// Whether an opened table has exactly the columns, in order, and an index on each of the
// indexed columns that createTable gives it.
constexpr int kLayoutWhole = 0;
constexpr int kLayoutColumns = 1;  // the columns differ
constexpr int kLayoutIndexes = 2;  // an index is missing

template <size_t C, size_t I>
int hasLayout(FS_Table& table, const Column (&columns)[C], const wchar_t* const (&indexes)[I]) {
    const FieldList& have = table.columns();
    if (fieldCount(have) != C) return kLayoutColumns;
    for (size_t i = 0; i < C; ++i) {
        const Field* field = fieldAt(have, static_cast<uint32_t>(i));
        if (field == nullptr || field->name() == nullptr || field->type() != columns[i].type ||
            wcscmp(field->name(), columns[i].name) != 0) {
            return kLayoutColumns;
        }
    }
    for (const wchar_t* column : indexes) {
        if (table.findIndexByColumn(column) == nullptr) return kLayoutIndexes;
    }
    return kLayoutWhole;
}

}  // namespace

bool FS_CacheBase::hasSchemaLayout(FS_Table* table, bool directories, std::wstring* damagedFile) {
    if (table == nullptr) return false;
    const int result = directories ? hasLayout(*table, kDirectoryColumns, kDirectoryIndexes)
                                   : hasLayout(*table, kFileColumns, kFileIndexes);
    if (result == kLayoutWhole) return true;
    if (damagedFile != nullptr) {
        *damagedFile = result == kLayoutColumns ? table->dataFilePath() : table->indexListPath();
    }
    return false;
}

bool FS_CacheBase::createDirectoriesTable(FS_Table** slot, const wchar_t* name) {
    log_->traceMAX(__LINE__, __FILE__, "createDirectoriesTable", "%s::%s - entering...", className_,
                   "createDirectoriesTable");
    const bool ok = createTable(slot, name, cachePath_.c_str(), compactIntegers_, kDirectoryColumns,
                                kDirectoryIndexes);
    log_->traceMAX(__LINE__, __FILE__, "createDirectoriesTable",
                   "%s::%s" FSC_TRACE_EXIT FSC_TRACE_RETURN_VALUE "%d]", className_,
                   "createDirectoriesTable", ok ? 1 : 0);
    return ok;
}

bool FS_CacheBase::createFilesTable(FS_Table** slot, const wchar_t* name) {
    log_->traceMAX(__LINE__, __FILE__, "createFilesTable", "%s::%s - entering...", className_,
                   "createFilesTable");
    const bool ok =
        createTable(slot, name, cachePath_.c_str(), compactIntegers_, kFileColumns, kFileIndexes);
    log_->traceMAX(__LINE__, __FILE__, "createFilesTable",
                   "%s::%s" FSC_TRACE_EXIT FSC_TRACE_RETURN_VALUE "%d]", className_,
                   "createFilesTable", ok ? 1 : 0);
    return ok;
}

// ---- findPath ----

bool FS_CacheBase::findPath(RecordSet* directories, RecordSet* parentSteps, const wchar_t* path,
                            bool caseSensitive) {
    if (initialized_ == 0 || path == nullptr) return false;
    PathEntryList ancestors;
    PathEntryList names;
    PathHelper::splitPathChain(PathEntry(path, false), ancestors, names);
    const size_t count = names.size();
    if (count == 0 || names[0].path == nullptr) return false;

    // First step: records named like the last component, through the name index unless the
    // component is a short name, which may sit in either column.
    const wchar_t* last = names[0].path;
    if (wcschr(last, L'~') != nullptr) {
        lookups_.selectByShortOrLongName(directories, last, caseSensitive);
    } else {
        lookups_.selectByName(directories, last, caseSensitive);
    }

    // Each candidate is accepted when its parent chain spells the rest of the path and ends in
    // a root record (PARENTID 0) exactly at the root component.
    for (bool more = moveFirst(directories); more; more = moveNext(directories)) {
        int32_t parent = getInt32(directories, L"PARENTID");
        if (parent == 0 && count == 1) return true;
        for (size_t i = 1; i < count; ++i) {
            lookups_.selectById(parentSteps, parent);
            if (!moveFirst(parentSteps)) break;
            const wchar_t* component = names[i].path != nullptr ? names[i].path : L"";
            const wchar_t* name = getText(parentSteps, L"PATHNAME");
            if (compareText(component, name != nullptr ? name : L"", caseSensitive) != 0) {
                if (wcschr(component, L'~') == nullptr) break;
                const wchar_t* shortName = getText(parentSteps, L"SHORTPATHNAME");
                if (compareText(component, shortName != nullptr ? shortName : L"", caseSensitive) !=
                    0) {
                    break;
                }
            }
            const int32_t grandParent = getInt32(parentSteps, L"PARENTID");
            if (i == count - 1 && grandParent == 0) return true;
            parent = grandParent;
        }
    }
    return false;
}

bool addFileColumns(FieldList& list) {
    for (const Column& column : kFileColumns) {
        if (!addField(list, column.name, column.type)) return false;
    }
    return true;
}
