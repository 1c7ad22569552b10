// Set literals of the criteria language, such as {"*.exe" "*.com" "setup.*"}, compiled for
// matching many subjects: exact items and items with one leading or trailing star are looked up
// in hash sets (PatternHashSet), every other item goes to the wildcard matcher in its compiled
// form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/wildcard.h"

// Open-addressing hash set over a list of strings owned by somebody else.
class PatternHashSet {
  public:
    // The shared table of per-byte hash values.
    static uint32_t hash(const wchar_t* text, size_t length);

    // `caseFlag` 0 compares without case. The strings must outlive the set.
    void build(const std::vector<const wchar_t*>& strings, uint8_t caseFlag);
    bool contains(const wchar_t* text, size_t length) const;
    bool contains(const wchar_t* text) const;
    // The same for a subject of ASCII bytes, each byte one unit.
    bool contains(const uint8_t* text, size_t length) const;
    uint32_t size() const { return static_cast<uint32_t>(slots_.size()); }

  private:
    template <typename Unit>
    bool find(const Unit* text, size_t length) const;
    template <typename Unit>
    bool equalAt(uint32_t slot, const Unit* text, size_t length) const;

    std::vector<uint32_t> slots_;
    uint32_t mask_ = 0;
    uint32_t probeOffset_ = 0;
    uint8_t caseFlag_ = 0;
    std::vector<const wchar_t*> strings_;
    std::vector<size_t> lengths_;
};

// The compiled form of a set literal such as {"*.exe" "*.com" "setup.*"}.
class PatternSet {
  public:
    enum Kinds : uint8_t { EXACT = 1, SUFFIX = 2, PREFIX = 4, GENERAL = 8 };
    static constexpr size_t kLengthTableSize = 4096;

    PatternSet();
    PatternSet(const PatternSet&) = delete;
    PatternSet& operator=(const PatternSet&) = delete;

    // Adds the quoted items of a set-literal text (the text between the braces).
    void addItems(const wchar_t* text, size_t length);
    void addItems(const wchar_t* text);
    // Lower-cases the items and builds the hash sets.
    void build(uint8_t caseFlag);
    // Whether the subject (already lower-cased by the caller) matches an item.
    bool match(const wchar_t* subject, size_t length) const;
    bool match(const wchar_t* subject) const;
    // The same for a lower-cased subject of ASCII bytes (each byte one unit, none zero);
    // `scratch` takes its wide form where a general item added since the last build needs it.
    bool match(const uint8_t* subject, size_t length, std::vector<wchar_t>& scratch) const;

    uint8_t kinds() const { return kinds_; }
    bool matchAll() const { return matchAll_ != 0; }
    bool built() const { return built_ != 0; }
    const std::vector<std::wstring>& exactItems() const { return exact_; }
    const std::vector<std::wstring>& suffixItems() const { return suffix_; }
    const std::vector<std::wstring>& prefixItems() const { return prefix_; }
    const std::vector<std::wstring>& generalItems() const { return general_; }
    const PatternHashSet& exactSet() const { return exactSet_; }

  private:
    // The items found by hash look-up (exact, one leading or one trailing star), for wide units
    // and for stored ASCII bytes alike.
    template <class Unit>
    bool matchLookedUp(const Unit* subject, size_t length) const;
    void addItem(const wchar_t* item, size_t length);

    uint8_t kinds_ = 0;
    uint8_t caseFlag_ = 0;
    uint8_t built_ = 0;
    uint8_t matchAll_ = 0;
    uint8_t lengthTable_[kLengthTableSize];
    std::vector<std::wstring> exact_;
    std::vector<std::wstring> suffix_;  // without the leading '*'
    std::vector<std::wstring> prefix_;  // without the trailing '*'
    std::vector<std::wstring> general_;
    PatternHashSet exactSet_;
    PatternHashSet suffixSet_;
    PatternHashSet prefixSet_;
    // The distinct lengths of the suffix and of the prefix items, ascending, and the general
    // items compiled for the wildcard matcher (all made by build()).
    std::vector<uint32_t> suffixLengths_;
    std::vector<uint32_t> prefixLengths_;
    std::vector<WildcardPattern> compiledGeneral_;
    // The general items as byte patterns for ASCII subjects, leaving out those with a unit
    // beyond ASCII before their end, which no ASCII subject matches.
    std::vector<BytePattern> byteGeneral_;
};
