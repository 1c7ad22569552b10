// The cache's fixed lookups and the shared index key.
#include "cache/recordlookups.h"

#include <new>

#include "criteria/criteriaevaluator.h"
#include "criteria/syntaxvalue.h"
#include "store/fields.h"
#include "store/table.h"

namespace {

// Compiles a handful of constant criteria once and reruns them with new operands. make() has to
// return kReady before a select method is called, because those methods use the variable pointers
// without a null check. Most lookups state their operand twice, in the index key given to the
// evaluator and in the variable that the criteria text names, and then attach the evaluator to the
// caller's record set. Moving to the first match is left to the caller.
struct Variable {
    const wchar_t* name;
    uint32_t type;
};

// The lower-case names are what the criteria texts and the findField calls in make() refer to, so
// a rename has to be made in all three places.
const Variable kVariables[] = {
    {L"id", kFieldInt32},           {L"pathid", kFieldInt32},       {L"parentid", kFieldInt32},
    {L"pathname", kFieldText},      {L"shortpathname", kFieldText}, {L"filename", kFieldText},
    {L"shortfilename", kFieldText}, {L"md5", kFieldText},           {L"crc32", kFieldInt32},
    {L"q32", kFieldInt32},
};

}  // namespace

RecordLookups::RecordLookups() = default;
RecordLookups::~RecordLookups() = default;

RecordLookups::Made RecordLookups::make() {
    // Cleared first, so that an early return leaves the object not ready even if an earlier call
    // had succeeded.
    ready_ = false;
    variables_.reset(new (std::nothrow) FieldList());
    if (variables_ != nullptr) {
        for (const Variable& v : kVariables) addField(*variables_, v.name, v.type);
        varId_ = findField(*variables_, L"id");
        varPathId_ = findField(*variables_, L"pathid");
        varParentId_ = findField(*variables_, L"parentid");
        varPathName_ = findField(*variables_, L"pathname");
        varShortPathName_ = findField(*variables_, L"shortpathname");
    }
    indexKey_.reset(new (std::nothrow) SyntaxValue());
    if (variables_ == nullptr || varId_ == nullptr || varPathId_ == nullptr ||
        varParentId_ == nullptr || varPathName_ == nullptr || varShortPathName_ == nullptr ||
        indexKey_ == nullptr) {
        return Made::kVariablesMissing;
    }

    struct Fixed {
        std::unique_ptr<CriteriaEvaluator>* slot;
        const wchar_t* text;
    };
    const Fixed fixed[] = {
        {&byPathId_, L"[PATHID]==pathid"},
        {&byParentId_, L"[PARENTID]==parentid"},
        {&byId_, L"[ID]==id"},
        {&byShortOrLongPathName_, L"[SHORTPATHNAME]==shortpathname || [PATHNAME]==pathname"},
        {&byPathName_, L"[PATHNAME]==pathname"},
    };
    bool complete = true;
    // A failure does not end the loop: every slot is still filled, and the result is reported once
    // afterwards.
    for (const Fixed& f : fixed) {
        f.slot->reset(new (std::nothrow) CriteriaEvaluator(f.text));
        if (*f.slot == nullptr || !(*f.slot)->isValid()) complete = false;
    }
    if (!complete) return Made::kEvaluatorsMissing;
    // Binding waits until all five evaluators are valid. They receive a plain pointer, and the
    // list stays owned by this object.
    for (const Fixed& f : fixed) (*f.slot)->setVariables(variables_.get());
    ready_ = true;
    return Made::kReady;
}

void RecordLookups::stateNumericKey(CriteriaEvaluator* evaluator, const wchar_t* column,
                                    int64_t value) {
    if (evaluator == nullptr || indexKey_ == nullptr) return;
    // The key is shared, so what the previous lookup stated, perhaps a text for another column, is
    // cleared before the new operand goes in.
    indexKey_->reset();
    indexKey_->setName(column);
    indexKey_->type = SyntaxValue::NUMERIC;
    indexKey_->number = value;
    evaluator->setIndexKey(*indexKey_);
}

void RecordLookups::stateTextKey(CriteriaEvaluator* evaluator, const wchar_t* column,
                                 const wchar_t* value) {
    if (evaluator == nullptr || indexKey_ == nullptr) return;
    indexKey_->reset();
    indexKey_->setName(column);
    indexKey_->type = SyntaxValue::STRING;
    indexKey_->setText(value);
    evaluator->setIndexKey(*indexKey_);
}

void RecordLookups::selectById(RecordSet* directories, int32_t id) {
    stateNumericKey(byId_.get(), L"ID", id);
    // The setter takes unsigned bits: an id of -1 is passed as 0xFFFFFFFF here, while the 64-bit
    // key above holds -1.
    varId_->setInt32(static_cast<uint32_t>(id));
    setCriteria(directories, byId_.get(), true);
}

void RecordLookups::selectByParentId(RecordSet* directories, int32_t parentId) {
    stateNumericKey(byParentId_.get(), L"PARENTID", parentId);
    varParentId_->setInt32(static_cast<uint32_t>(parentId));
    setCriteria(directories, byParentId_.get(), true);
}

void RecordLookups::selectByPathId(RecordSet* files, int32_t pathId) {
    stateNumericKey(byPathId_.get(), L"PATHID", pathId);
    varPathId_->setInt32(static_cast<uint32_t>(pathId));
    setCriteria(files, byPathId_.get(), true);
}

void RecordLookups::selectByName(RecordSet* directories, const wchar_t* name, bool caseSensitive) {
    stateTextKey(byPathName_.get(), L"PATHNAME", name);
    varPathName_->setText(name);
    setCriteria(directories, byPathName_.get(), caseSensitive);
}

void RecordLookups::selectByShortOrLongName(RecordSet* directories, const wchar_t* name,
                                            bool caseSensitive) {
    // No index key is stated here: a key names one column, and this condition accepts a match in
    // either of two.
    varShortPathName_->setText(name);
    varPathName_->setText(name);
    setCriteria(directories, byShortOrLongPathName_.get(), caseSensitive);
}

// If a walk over the children of 5 runs selectByParentId for 9 on another record set, the variable
// stays at 9 and the walk would compare with that; passing 5 here lets it continue. Key and
// criteria are not touched.
void RecordLookups::restoreParentId(int32_t parentId) {
    varParentId_->setInt32(static_cast<uint32_t>(parentId));
}
