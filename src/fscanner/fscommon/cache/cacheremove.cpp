// Tree removal: a directory, every directory below it and all their files leave the cache,
// depth first through the PARENTID links of the directories table.
#include "VelLogWrapper.h"
#include "cache/cachebase.h"
#include "store/fields.h"
#include "store/table.h"

bool FS_CacheBase::removeTree(FS_Table* directories, FS_Table* files, int32_t id) {
    if (initialized_ == 0 || directories == nullptr || files == nullptr) return false;

    // Every level walks with record sets of its own. A record set keeps the index key it took
    // from its criteria, so the nested calls, which state other keys, leave this walk alone;
    // only the shared variable parentid, which every evaluation reads, must be put back.
    // A record that stays would come back next to the tree built in its place: every deletion
    // must succeed for the removal to count.
    bool removed = true;
    RecordSet* level = nullptr;
    directories->openRecordSet(level);
    lookups_.selectByParentId(level, id);
    for (bool more = moveFirst(level); more; more = moveNext(level)) {
        if (!removeTree(directories, files, getInt32(level, L"ID"))) removed = false;
        lookups_.restoreParentId(id);
    }

    RecordSet* fileSet = nullptr;
    files->openRecordSet(fileSet);
    lookups_.selectByPathId(fileSet, id);
    for (bool more = moveFirst(fileSet); more; more = moveNext(fileSet)) {
        if (!deleteCurrent(fileSet)) removed = false;
    }
    if (!files->closeRecordSet(fileSet)) {
        log_->traceMAX(__LINE__, __FILE__, "removeFiles", "%s::%s - closeRecordSet failed!",
                       className_, "removeFiles");
    }

    lookups_.selectById(level, id);
    if (moveFirst(level) && !deleteCurrent(level)) removed = false;
    if (!directories->closeRecordSet(level)) {
        log_->traceMAX(__LINE__, __FILE__, "removeTree", "%s::%s - closeRecordSet failed!",
                       className_, "removeTree");
        return false;
    }
    return removed;
}
