// Result extraction: the search of the files table and the paths of their directories.
#include "cache/resultextractor.h"

#include <array>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "TracePhrases.h"
#include "VelLogWrapper.h"
#include "base/checksums.h"
#include "base/limits.h"
#include "base/strhelpers.h"
#include "cache/cachestatus.h"
#include "cache/recordlookups.h"
#include "criteria/criteriaevaluator.h"
#include "os.h"
#include "paths/pathhelper.h"
#include "store/fields.h"
#include "store/recordset.h"
#include "store/table.h"

namespace {

// The memo is emptied once it holds more than this many directories.
constexpr size_t kMemoLimit = 32;

// The sums the checksum filter compares: whole-file CRC-32, first-1024-byte CRC-32, MD5.
constexpr uint32_t kFilterChecksums = kChecksumCrc32 | kChecksumCrc32First1k | kChecksumMd5;

// Leaves the record set without a pointer to an evaluator that is about to go away.
class CriteriaScope {
  public:
    CriteriaScope(RecordSet* recordSet, bool caseSensitive)
        : recordSet_(recordSet), caseSensitive_(caseSensitive) {}
    ~CriteriaScope() { setCriteria(recordSet_, nullptr, caseSensitive_); }
    CriteriaScope(const CriteriaScope&) = delete;
    CriteriaScope& operator=(const CriteriaScope&) = delete;

  private:
    RecordSet* recordSet_;
    bool caseSensitive_;
};

}  // namespace

CacheStatus ResultExtractor::extractResults(FsResultList* results, const wchar_t* criteria,
                                            const DriveEntryList& driveList,
                                            const PathEntryList& includeList,
                                            const PathEntryList& excludeList, RecordSet* files,
                                            RecordSet* directories, bool caseSensitive,
                                            uint32_t timeoutMs) {
    static const char* const kFunction = "extractResults";
    if (files == nullptr || directories == nullptr) return kCacheUnusable;

    // The criteria are compiled before anything else: a text that does not compile is a failed
    // query (the parser has traced why), not one that found nothing, whatever the paths are.
    CriteriaEvaluator evaluator(criteria);
    CriteriaScope scope(files, caseSensitive);
    setCriteria(files, &evaluator, caseSensitive);
    if (evaluator.compileFailed()) {
        log_->traceMAX(__LINE__, __FILE__, kFunction,
                       "%s::%s - criteria '%ls' cannot be compiled! extract interrupted!",
                       className_, kFunction, criteria != nullptr ? criteria : L"(null)");
        return kCacheGeneralFailure;
    }

    if (includeList.empty()) {
        log_->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s - no included paths specified!",
                       className_, kFunction);
        return kCacheSuccess;
    }

    // The indexes walked below (the files' key, the directories by ID) are checked where they
    // are first used; that must come before the first file goes out, which cannot be taken
    // back once the check finds damage.
    if (filesTable_ != nullptr && files->index() != nullptr) {
        filesTable_->indexReady(files->index());
    }
    if (directoriesTable_ != nullptr) {
        TableIndex* byId = directoriesTable_->findIndexByColumn(L"ID");
        if (byId != nullptr) directoriesTable_->indexReady(byId);
    }
    if ((filesTable_ != nullptr && !filesTable_->indexDamage().empty()) ||
        (directoriesTable_ != nullptr && !directoriesTable_->indexDamage().empty())) {
        return kCacheDamageFound;
    }

    // Every record found reads the same columns: their positions are looked up once.
    const int pathIdColumn = files->columnPosition(L"PATHID");
    const int nameColumn = files->columnPosition(L"FILENAME");
    const int md5Column = files->columnPosition(L"MD5");
    const int crc32Column = files->columnPosition(L"CRC32");
    const int q32Column = files->columnPosition(L"Q32");
    const int sizeColumn = files->columnPosition(L"SIZE");
    const int attributesColumn = files->columnPosition(L"ATTR");

    CacheStatus status = kCacheSuccess;
    int32_t currentDirectory = 0;
    bool include = false;
    if (!moveFirst(files)) return status;

    // The deadline is compared as a signed distance, so a time-out beyond its range (such as an
    // "infinite" 0xFFFFFFFF) is the longest one rather than one that has passed already.
    const uint32_t budget = timeoutMs > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : timeoutMs;
    const uint32_t deadline = os::tickCount() + budget;
    for (;;) {
        if (static_cast<int32_t>(deadline - os::tickCount()) <= 0) {
            log_->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s" FSC_TRACE_EXTRACT_TIMED_OUT,
                           className_, kFunction);
            status = kCacheQueryTimedOut;
            break;
        }

        const int32_t pathId = files->getInt32At(pathIdColumn);
        if (pathId != currentDirectory) {
            include = false;
            log_->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s bIncludeFile=false", className_,
                           kFunction);
            if (!findPathById(directories, pathId, directoryPathBuffer_,
                              static_cast<uint32_t>(kPathChars))) {
                log_->traceMAX(__LINE__, __FILE__, kFunction,
                               "%s::%s - findPathById() failed! extract interrupted!", className_,
                               kFunction);
                status = kCacheUnusable;
                break;
            }
            log_->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s for path: '%ls'", className_,
                           kFunction, directoryPathBuffer_);
            currentDirectory = pathId;

            // Paths on a drive that tells letter case apart compare with case; a directory
            // stored under a second spelling of its path (C:\\x, x\..) is a stray of an older
            // cache and would list its files a second time.
            const bool pathCase =
                PathHelper::pathComparesWithCase(directoryPathBuffer_, driveList, caseSensitive);
            const bool included =
                PathHelper::isNormalPath(directoryPathBuffer_) &&
                PathHelper::isPathMatched(directoryPathBuffer_, includeList, pathCase, false) &&
                (excludeList.empty() ||
                 !PathHelper::isPathMatched(directoryPathBuffer_, excludeList, pathCase, false));
            if (included) {
                log_->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s PATH INCLUDED: '%ls'",
                               className_, kFunction, directoryPathBuffer_);
                include = true;
                // findPathById leaves at most 258 characters, so the backslash always fits.
                const size_t length = wcslen(directoryPathBuffer_);
                wmemcpy(resultPathBuffer_, directoryPathBuffer_, length + 1);
                if (length == 0 || resultPathBuffer_[length - 1] != L'\\') {
                    resultPathBuffer_[length] = L'\\';
                    resultPathBuffer_[length + 1] = L'\0';
                }
            } else {
                log_->traceMAX(__LINE__, __FILE__, kFunction, "%s::%s PATH NOT included: '%ls'",
                               className_, kFunction, directoryPathBuffer_);
            }
        }

        if (include) {
            const wchar_t* fileName = files->getTextAt(nameColumn);
            const wchar_t* md5 = files->getTextAt(md5Column);
            bool leftOut = false;
            if (fileFilter_ != nullptr && !isFilterEmpty(*fileFilter_)) {
                FileChecksums sums;
                sums.valid = 0;
                sums.flags = kFilterChecksums;
                if (md5 != nullptr && wcslen(md5) == 32) {
                    // The tree was built with checksums (this cache object keeps them, or an
                    // earlier one did): the stored sums are the file's, and reading every file
                    // again would make a filtered query as slow as a walk with checksums.
                    sums.valid = 1;
                    sums.crc32 = static_cast<uint32_t>(files->getInt32At(crc32Column));
                    sums.crc32First1k = static_cast<uint32_t>(files->getInt32At(q32Column));
                    const std::array<uint8_t, 16> digest = hexToMd5(md5);
                    std::memcpy(sums.md5, digest.data(), digest.size());
                } else if (checksumsRequested_ == 0) {
                    // Not stored in the cache: read from the file itself. A file that cannot be
                    // read has no known sums and so matches no filter value (its sums would
                    // otherwise be those of empty input, and an empty file's CRC-32 is 0).
                    // Opened by the wide path, which every name has.
                    std::wstring filePath = resultPathBuffer_;
                    if (fileName != nullptr) filePath += fileName;
                    leftOut = computeFileChecksums(sums, filePath.c_str()) != 0 || sums.valid == 0;
                } else {
                    // The build stores "0" and zero sums for a file it could not read: there
                    // are no sums to compare.
                    leftOut = true;
                }
                if (!leftOut && !matchesChecksumFilter(*fileFilter_, sums)) leftOut = true;
            }
            if (!leftOut && results != nullptr) {
                results->addFile(resultPathBuffer_, fileName != nullptr ? fileName : L"",
                                 files->getInt64At(sizeColumn),
                                 static_cast<uint32_t>(files->getInt32At(attributesColumn)),
                                 md5 != nullptr ? md5 : L"",
                                 static_cast<uint32_t>(files->getInt32At(crc32Column)),
                                 static_cast<uint32_t>(files->getInt32At(q32Column)));
            }
        }

        if (!moveNext(files)) break;
    }
    return status;
}

bool ResultExtractor::findPathById(RecordSet* directories, int32_t id, wchar_t* buffer,
                                   uint32_t size) {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = L'\0';
    bool first = true;
    for (;;) {
        if (pathByIdMemo_.size() > kMemoLimit) pathByIdMemo_.clear();

        auto it = pathByIdMemo_.find(id);
        if (it == pathByIdMemo_.end()) {
            if (!lookups_.ready()) return false;
            lookups_.selectById(directories, id);
            if (!moveFirst(directories)) return false;
            const wchar_t* name = getText(directories, L"PATHNAME");
            DirectoryMemoEntry entry;
            entry.name = name != nullptr ? name : L"";
            entry.parentId = getInt32(directories, L"PARENTID");
            it = pathByIdMemo_.insert_or_assign(getInt32(directories, L"ID"), std::move(entry))
                     .first;
        }
        // Read in place: the memo is emptied only at the start of the next step, when the name
        // is in the buffer already.
        const std::wstring& name = it->second.name;
        const int32_t parent = it->second.parentId;

        if (!first && (name.empty() || name.back() != L'\\')) {
            if (!prependText(L"\\", buffer, size)) return false;
        }
        if (!prependText(name.c_str(), buffer, size)) return false;
        first = false;
        if (parent == 0) return buffer[0] != L'\0';
        id = parent;
    }
}
