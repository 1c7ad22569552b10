// Conversions between the narrow text of the command line and configuration and the wide text
// of the provider interface, in the process's current locale.
#pragma once

#include <string>

// False when the text does not convert in the current locale.
bool widen(const std::string& narrow, std::wstring* wide);
bool narrowText(const std::wstring& wide, std::string* narrow);
// For messages: the conversion, or the text with each unconvertible character shown as '?'.
std::string printable(const std::wstring& wide);
// The provider's own text for output: the conversion, where the characters that stand for bytes
// of a native name that are not UTF-8 (U+DC80..U+DCFF) are written as those bytes and any other
// unconvertible character as '?'.
// On Windows it is UTF-8, as the native paths are.
std::string rawText(const std::wstring& wide);
