// The cache's fixed lookups: the criteria variables, the five evaluators by which the engine finds
// directory records by ID, parent and name and file records by directory, and the one index-key
// value that they share. A lookup points a record set at the records it selects; the record set
// keeps the index key it took, but every evaluation reads the shared variables. One cache
// object, one lookup at a time: not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

class CriteriaEvaluator;
class Field;
class FieldList;
class RecordSet;
class SyntaxValue;

class RecordLookups {
  public:
    // What make() found missing: nothing, a variable (or the key) or an evaluator.
    enum class Made { kReady, kVariablesMissing, kEvaluatorsMissing };

    RecordLookups();
    ~RecordLookups();
    RecordLookups(const RecordLookups&) = delete;
    RecordLookups& operator=(const RecordLookups&) = delete;

    // The variables, the key and the evaluators, bound together.
    Made make();
    bool ready() const { return ready_; }

    // [ID]==id, with letter case (numbers have none).
    void selectById(RecordSet* directories, int32_t id);
    // [PARENTID]==parentid.
    void selectByParentId(RecordSet* directories, int32_t parentId);
    // [PATHID]==pathid.
    void selectByPathId(RecordSet* files, int32_t pathId);
    // [PATHNAME]==name, through the name index.
    void selectByName(RecordSet* directories, const wchar_t* name, bool caseSensitive);
    // [SHORTPATHNAME]==name || [PATHNAME]==name: a short name may sit in either column.
    void selectByShortOrLongName(RecordSet* directories, const wchar_t* name, bool caseSensitive);
    // Puts the parentid variable back after a nested lookup changed it: a walk over the records
    // of one parent goes on reading it.
    void restoreParentId(int32_t parentId);

  private:
    void stateNumericKey(CriteriaEvaluator* evaluator, const wchar_t* column, int64_t value);
    void stateTextKey(CriteriaEvaluator* evaluator, const wchar_t* column, const wchar_t* value);

    bool ready_ = false;
    // In order: id, pathid, parentid, pathname, shortpathname, filename, shortfilename, md5,
    // crc32, q32; direct references to the ones the lookups set.
    std::unique_ptr<FieldList> variables_;
    Field* varId_ = nullptr;
    Field* varPathId_ = nullptr;
    Field* varParentId_ = nullptr;
    Field* varPathName_ = nullptr;
    Field* varShortPathName_ = nullptr;
    std::unique_ptr<CriteriaEvaluator> byPathId_;
    std::unique_ptr<CriteriaEvaluator> byParentId_;
    std::unique_ptr<CriteriaEvaluator> byId_;
    std::unique_ptr<CriteriaEvaluator> byShortOrLongPathName_;
    std::unique_ptr<CriteriaEvaluator> byPathName_;
    std::unique_ptr<SyntaxValue> indexKey_;
};
