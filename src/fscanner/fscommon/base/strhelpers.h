// Small free functions on wide text: letter case, comparisons, search and edit helpers, number
// formatting and parsing, the current time. Letter case is a fixed table, the same on every
// system and in every locale (see lowerUnit). Case-sensitive order is UTF-16 order on every
// system. The wildcard matcher is base/wildcard.h.
#pragma once

#include <cstdint>
#include <cwchar>

void toLowerInPlace(wchar_t* text);
void toUpperInPlace(wchar_t* text);
void toUpperCopy(const wchar_t* source, wchar_t* destination);
int compareNoCase(const wchar_t* a, const wchar_t* b);
int compareNoCaseN(const wchar_t* a, const wchar_t* b, size_t n);
int compareN(const wchar_t* a, const wchar_t* b, size_t n, bool caseSensitive);
int compareText(const wchar_t* a, const wchar_t* b, bool caseSensitive);

const wchar_t* findText(const wchar_t* haystack, const wchar_t* needle);
const wchar_t* findCharInRange(const wchar_t* first, const wchar_t* last, wchar_t ch);
void replaceChar(wchar_t* text, wchar_t from, wchar_t to);
bool prependText(const wchar_t* prefix, wchar_t* buffer, size_t size);

wchar_t* toDecimal(uint32_t value, wchar_t* buffer);
int64_t parseDecimal64(const wchar_t* text);
int64_t currentTime();

// Letter case of one unit. lowerUnit gives the case-blind form (Unicode's simple case folding:
// the Kelvin sign, K and k all give k; the ohm sign gives small omega), which every comparison
// without case uses; upperUnit gives the upper case of that form, the form of index keys, so
// that texts equal without case have equal keys. ASCII maps as A-Z to a-z and back. Characters
// above U+FFFF, which a UTF-16 build holds as surrogate pairs, are left unchanged so that both
// builds agree.
wchar_t lowerUnit(wchar_t ch);
wchar_t upperUnit(wchar_t ch);
