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

// Names as the user types them, in the form the cache holds them. Where native names may hold
// the characters a Windows name cannot (\ : * ? " < > |), the system keeps them as private
// characters (see os::nameFromNative), so a pattern or a literal that names such a character
// must name its private form. In a name pattern "*" and "?" stay wildcards; a backslash before
// "*", "?" or "\" stands for that character itself ("q\?x" is the name q?x, "q?x" any name of
// three characters from q to x). Where names are kept as they are (Windows), the text is left
// as it is.
std::wstring storedNamePattern(const std::wstring& pattern);
// The same for every string literal and set item of a criteria expression; the rest of the
// expression is left alone.
std::wstring storedNameLiterals(const std::wstring& expression);
