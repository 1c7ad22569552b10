// The current locale's conversions between narrow text (configuration, narrow paths, the keys and
// digests of the cache's state files) and wide text: the one place where the scanner turns
// multibyte text into wide text and back.
#pragma once

#include <cstddef>
#include <string>

// Current-locale conversions. Null in gives null out; text that does not convert gives an empty
// string. The result is allocated with new[] and released with delete[].
wchar_t* toWideString(const char* text);
char* toNarrowString(const wchar_t* text);

// The bounded forms, into a caller's buffer of `size` units that they fill with zeros first: at
// most size - 1 units are converted (never part of a character), so the buffer always ends in a
// zero. Null, or text that does not convert, leaves the buffer all zeros; the wide form then
// answers false. Digests are taken over the whole converted text, so its bytes must stay these.
void toNarrowBuffer(const wchar_t* text, char* out, size_t size);
bool toWideBuffer(const char* text, wchar_t* out, size_t size);

// Character by character for a line of a trace file: a character that the locale cannot write
// becomes '?' and the rest of the line stays.
std::string toNarrowReplacing(const wchar_t* text);
