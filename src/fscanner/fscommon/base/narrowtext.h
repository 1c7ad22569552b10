// The current locale's conversions between narrow text (configuration, narrow paths) and wide
// text: the one place where the scanner turns multibyte text into wide text and back.
#pragma once

// Current-locale conversions. Null in gives null out; text that does not convert gives an empty
// string. The result is allocated with new[] and released with delete[].
wchar_t* toWideString(const char* text);
char* toNarrowString(const wchar_t* text);
