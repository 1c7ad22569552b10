// Set literals of the criteria language, compiled for matching many subjects.
#include "criteria/patternset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <random>

#include "base/strhelpers.h"

namespace {

// The shared per-byte hash values: fixed, spread over 30 bits.
constexpr std::array<uint32_t, 256> makeHashTable() {
    // The table depends on nothing but the constants below, so it is the same in every run, and
    // constexpr has it computed before any code executes. build() and find() must both hash with
    // it, or stored strings would no longer be found.
    std::array<uint32_t, 256> table{};
    uint64_t state = 0x2545F4914F6CDD1DULL;
    for (size_t i = 0; i < table.size(); ++i) {
        state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        table[i] = static_cast<uint32_t>(z) & 0x3FFFFFFFu;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kHashTable = makeHashTable();

// Slots hold indexes into strings_, so the largest uint32_t serves as the mark for "no string
// here".
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

}  // namespace

// ---------------------------------------------------------------------------------------------
// PatternHashSet

uint32_t PatternHashSet::hash(const wchar_t* text, size_t length) {
    // Each step doubles the sum so far and adds the table value of the unit's low byte, modulo
    // 2^32: "ab" gives 2 * T['a'] + T['b']. Units that differ only above the low byte hash alike
    // and are told apart by equalAt(). Case is not folded here, so items and subjects must be
    // lower-cased beforehand to meet in the same slot.
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        h = kHashTable[static_cast<uint32_t>(text[i]) & 0xFFu] + 2 * h;
    }
    return h;
}

void PatternHashSet::build(const std::vector<const wchar_t*>& strings, uint8_t caseFlag) {
    // Only the pointers are copied; the texts stay with the caller and are read again at each
    // look-up.
    strings_ = strings;
    lengths_.resize(strings_.size());
    for (size_t i = 0; i < strings_.size(); ++i) lengths_[i] = wcslen(strings_[i]);
    caseFlag_ = caseFlag;
    // The size is a power of two, so that mask_ can replace a modulo, and more than three times
    // the number of strings: 5 strings get 16 slots (16 > 15), 6 get 32 (16 <= 18). At least two
    // thirds of the slots stay empty, which ends the probing loops early.
    uint32_t size = 16;
    while (static_cast<uint64_t>(size) <= 3 * static_cast<uint64_t>(strings_.size())) size *= 2;
    slots_.assign(size, kEmptySlot);
    mask_ = size - 1;
    // The probe offset is drawn anew for each build and kept, because find() has to follow the
    // same path. It affects only where colliding strings go, not the answer of a look-up.
    std::minstd_rand random(static_cast<uint32_t>(currentTime()));
    probeOffset_ = static_cast<uint32_t>(random());
    for (uint32_t i = 0; i < strings_.size(); ++i) {
        const uint32_t h = hash(strings_[i], lengths_[i]);
        uint32_t slot = h & mask_;
        // After a taken home slot the probe jumps by the offset and then walks slot by slot. With
        // 16 slots, home slot 3 and an offset whose low four bits are 5, it tries 9, 10, 11 and so
        // on. Duplicate strings each take a slot of their own.
        for (uint32_t k = 1; slots_[slot] != kEmptySlot; ++k) slot = (h + probeOffset_ + k) & mask_;
        slots_[slot] = i;
    }
}

// The slot must be occupied, since its content is used as an index without a check. Comparing the
// lengths first keeps both comparisons below within the two texts.
template <typename Unit>
bool PatternHashSet::equalAt(uint32_t slot, const Unit* text, size_t length) const {
    const uint32_t index = slots_[slot];
    if (lengths_[index] != length) return false;
    const wchar_t* item = strings_[index];
    if constexpr (sizeof(Unit) == sizeof(wchar_t)) {
        if (std::wmemcmp(item, text, length) == 0) return true;
        return caseFlag_ == 0 && compareNoCaseN(item, text, length) == 0;
    } else {
        // The exact comparison stops at the first difference, and the comparison without case goes
        // on from there, as the units before it are known to be equal.
        size_t i = 0;
        while (i < length && item[i] == static_cast<wchar_t>(text[i])) ++i;
        if (i == length) return true;
        if (caseFlag_ != 0) return false;
        for (; i < length; ++i) {
            if (lowerUnit(item[i]) != lowerUnit(static_cast<wchar_t>(text[i]))) return false;
        }
        return true;
    }
}

template <typename Unit>
bool PatternHashSet::find(const Unit* text, size_t length) const {
    // A set that was never built has no slots and contains nothing.
    if (slots_.empty()) return false;
    // This is the sum of hash() repeated for either unit type. The two must stay the same, and an
    // ASCII byte gives the same value as the wide unit of that number.
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        h = kHashTable[static_cast<uint32_t>(text[i]) & 0xFFu] + 2 * h;
    }
    uint32_t slot = h & mask_;
    // A string is stored in its home slot whenever that was free, and slots are never
    // emptied: an empty home slot means the string is absent.
    if (slots_[slot] == kEmptySlot) return false;
    if (equalAt(slot, text, length)) return true;
    // As k runs from 1 to the number of slots, each slot is visited once, so the loop ends even
    // without a hit. An empty slot ends it sooner, since build() would have put the string there.
    for (uint32_t k = 1; k <= mask_ + 1; ++k) {
        slot = (h + probeOffset_ + k) & mask_;
        if (slots_[slot] == kEmptySlot) return false;
        if (equalAt(slot, text, length)) return true;
    }
    return false;
}

bool PatternHashSet::contains(const wchar_t* text, size_t length) const {
    return find(text, length);
}

bool PatternHashSet::contains(const uint8_t* text, size_t length) const {
    return find(text, length);
}

bool PatternHashSet::contains(const wchar_t* text) const {
    return contains(text, wcslen(text));
}

// ---------------------------------------------------------------------------------------------
// PatternSet

PatternSet::PatternSet() {
    // addItem() sets single bits in this table with |=, so it has to start out as zeros.
    std::memset(lengthTable_, 0, sizeof(lengthTable_));
}

void PatternSet::addItems(const wchar_t* text) {
    addItems(text, wcslen(text));
}

// Whatever stands between the quoted items is skipped, so blanks and other separators are equally
// good. A last item without a closing quote runs to the end of the text. There is no escape for a
// quote inside an item.
void PatternSet::addItems(const wchar_t* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        if (text[i] != L'"') {
            ++i;
            continue;
        }
        const size_t start = i + 1;
        size_t end = start;
        while (end < length && text[end] != L'"') ++end;
        addItem(text + start, end - start);
        i = end + 1;
    }
}

void PatternSet::addItem(const wchar_t* item, size_t length) {
    // Once a lone "*" has been added every subject matches, so further items are not stored. Empty
    // items are dropped, which also means that no list holds an item of length 0.
    if (matchAll_ || length == 0) return;
    size_t wildcards = 0;
    for (size_t i = 0; i < length; ++i) {
        if (isWildcardUnit(item[i])) ++wildcards;
    }
    // Items too long for the length table are matched as general patterns, which gives the
    // same answer.
    if (wildcards == 0 && length < kLengthTableSize) {
        exact_.emplace_back(item, length);
        lengthTable_[length] |= EXACT;
        kinds_ |= EXACT;
        return;
    }
    if (wildcards == 1) {
        // A lone "*" must be caught before the suffix case, which would otherwise store an empty
        // string.
        if (length == 1 && item[0] == L'*') {
            matchAll_ = 1;
            return;
        }
        // "*.exe" is stored as ".exe" under length 4, and below "setup.*" as "setup." under length
        // 6. The limit applies to the length without the star.
        if (item[0] == L'*' && length - 1 < kLengthTableSize) {
            suffix_.emplace_back(item + 1, length - 1);
            lengthTable_[length - 1] |= SUFFIX;
            kinds_ |= SUFFIX;
            return;
        }
        if (item[length - 1] == L'*' && item[0] != L'*' && length - 1 < kLengthTableSize) {
            prefix_.emplace_back(item, length - 1);
            lengthTable_[length - 1] |= PREFIX;
            kinds_ |= PREFIX;
            return;
        }
    }
    // What remains are items such as "a*b" or "*a*", whose wildcard is not a single star at one
    // end, and those too long for the length table.
    general_.emplace_back(item, length);
    kinds_ |= GENERAL;
}

void PatternSet::build(uint8_t caseFlag) {
    caseFlag_ = caseFlag;
    for (std::vector<std::wstring>* list : {&exact_, &suffix_, &prefix_, &general_}) {
        // The items are lower-cased whatever the case flag says, because match() expects a
        // lower-cased subject. It has to happen before the sets are built, as they hash the units
        // they find.
        for (std::wstring& item : *list) toLowerInPlace(item.data());
    }
    auto pointers = [](const std::vector<std::wstring>& list) {
        std::vector<const wchar_t*> result;
        result.reserve(list.size());
        for (const std::wstring& item : list) result.push_back(item.c_str());
        return result;
    };
    // The sets receive pointers into the item lists, so those lists own the text that the look-ups
    // read.
    if (kinds_ & EXACT) exactSet_.build(pointers(exact_), caseFlag_);
    if (kinds_ & SUFFIX) suffixSet_.build(pointers(suffix_), caseFlag_);
    if (kinds_ & PREFIX) prefixSet_.build(pointers(prefix_), caseFlag_);
    // A subject is looked up once for each length that some item has, not at every position.
    auto lengths = [](const std::vector<std::wstring>& list) {
        std::vector<uint32_t> result;
        for (const std::wstring& item : list) result.push_back(static_cast<uint32_t>(item.size()));
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        return result;
    };
    suffixLengths_ = lengths(suffix_);
    prefixLengths_ = lengths(prefix_);
    // Entry i here belongs to general_[i]; both match() functions rely on that order. byteGeneral_
    // leaves items out and has no such correspondence.
    compiledGeneral_.clear();
    compiledGeneral_.reserve(general_.size());
    for (const std::wstring& item : general_) compiledGeneral_.emplace_back(item.c_str());
    byteGeneral_.clear();
    for (const std::wstring& item : general_) {
        // Read as the wide matcher reads it: up to its first zero unit. A unit beyond ASCII must
        // meet the same unit in the subject, so an ASCII subject never matches such an item.
        std::vector<uint8_t> bytes;
        bool ascii = true;
        for (size_t i = 0; i < item.size() && item[i] != L'\0'; ++i) {
            if (static_cast<uint32_t>(item[i]) >= 0x80) {
                ascii = false;
                break;
            }
            bytes.push_back(static_cast<uint8_t>(item[i]));
        }
        if (ascii) byteGeneral_.emplace_back(bytes.data(), bytes.size());
    }
    built_ = 1;
}

bool PatternSet::match(const wchar_t* subject) const {
    return match(subject, wcslen(subject));
}

template <class Unit>
bool PatternSet::matchLookedUp(const Unit* subject, size_t n) const {
    // The length table spares the hashing of a subject whose length no exact item has.
    if ((kinds_ & EXACT) && n < kLengthTableSize && (lengthTable_[n] & EXACT) &&
        exactSet_.contains(subject, n)) {
        return true;
    }
    if (kinds_ & SUFFIX) {
        // The lengths ascend, so the first one longer than the subject ends the loop. For
        // "setup.exe" (n = 9) and m = 4 the text looked up starts at unit 5 and is ".exe". With m
        // equal to n the star stands for nothing, so "*.exe" also matches ".exe".
        for (const uint32_t m : suffixLengths_) {
            if (m > n) break;
            if (suffixSet_.contains(subject + (n - m), m)) return true;
        }
    }
    if (kinds_ & PREFIX) {
        for (const uint32_t k : prefixLengths_) {
            if (k > n) break;
            if (prefixSet_.contains(subject, k)) return true;
        }
    }
    return false;
}

bool PatternSet::match(const wchar_t* subject, size_t n) const {
    // Before the first build() nothing matches, not even a set holding "*".
    if (!built_) return false;
    if (matchAll_) return true;
    if (matchLookedUp(subject, n)) return true;
    if (kinds_ & GENERAL) {
        // Items and subject are both lower-cased already, and lower-casing a lower-cased unit
        // changes nothing, so the units can be compared as they are whatever the case flag.
        const WildcardSubject text = wildcardSubject(subject, n);
        for (size_t i = 0; i < general_.size(); ++i) {
            // Items added since the last build are matched by the plain matcher.
            const bool matched = i < compiledGeneral_.size()
                                     ? compiledGeneral_[i].matches(text)
                                     : wildcardMatch(general_[i].c_str(), subject, true);
            if (matched) return true;
        }
    }
    return false;
}

bool PatternSet::match(const uint8_t* subject, size_t n, std::vector<wchar_t>& scratch) const {
    if (!built_) return false;
    if (matchAll_) return true;
    if (matchLookedUp(subject, n)) return true;
    // Equal sizes mean that build() has seen every general item. The byte patterns then give the
    // full answer, because the items left out of them cannot match an ASCII subject, and the
    // subject need not be widened.
    if ((kinds_ & GENERAL) && general_.size() == compiledGeneral_.size()) {
        // Items and subject are lower-cased already: their units compare as they are.
        static constexpr std::array<uint8_t, 0x80> kIdentity = [] {
            std::array<uint8_t, 0x80> table{};
            for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
            return table;
        }();
        for (const BytePattern& item : byteGeneral_) {
            if (item.matches(subject, n, kIdentity.data())) return true;
        }
        return false;
    }
    if (kinds_ & GENERAL) {
        // The buffer only grows, so a caller that passes the same one again saves allocations. It
        // may hold units of a longer earlier subject, which is why the terminating zero is written
        // each time.
        if (scratch.size() < n + 1) scratch.resize(n + 1);
        for (size_t i = 0; i < n; ++i) scratch[i] = static_cast<wchar_t>(subject[i]);
        scratch[n] = L'\0';
        const WildcardSubject text = wildcardSubject(scratch.data(), n);
        for (size_t i = 0; i < general_.size(); ++i) {
            const bool matched = i < compiledGeneral_.size()
                                     ? compiledGeneral_[i].matches(text)
                                     : wildcardMatch(general_[i].c_str(), scratch.data(), true);
            if (matched) return true;
        }
    }
    return false;
}
