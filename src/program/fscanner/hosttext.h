// Text of the host program. Two kinds of narrow text meet here:
//  - the program's own text: its arguments, environment and native paths. On POSIX it is in the
//    process's locale, as the system hands it over; on Windows it is UTF-8, taken from the wide
//    command line and environment, so that every name the system can hold gets through.
//  - the provider's narrow text: configuration values and trace lines, which the provider reads
//    and writes in the process's current locale (on Windows the ANSI code page).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The program's text to wide and back; false when the text does not convert.
bool widen(const std::string& narrow, std::wstring* wide);
bool narrowText(const std::wstring& wide, std::string* narrow);
// For messages: the conversion, or the text with each unconvertible character shown as '?'.
std::string printable(const std::wstring& wide);
// Text shown on a terminal as typed or found, with every control character as '?': a name or an
// expression may hold anything, but it must not steer the terminal.
void maskControlCharacters(std::string* text);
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

// The provider's narrow text (in the current locale) to wide and back; false when the text does
// not convert. The same conversions as widen and narrowText on POSIX.
bool widenProviderText(const std::string& narrow, std::wstring* wide);
bool narrowProviderText(const std::wstring& wide, std::string* narrow);

// A native path of the program's text as the standard library's path, and back: on Windows
// through the wide form, which the library hands to the system unchanged (its narrow form would
// go through the ANSI code page).
std::filesystem::path fileSystemPath(const std::string& native);
std::string nativeText(const std::filesystem::path& path);

// The program's arguments as its own text: on Windows from the wide arguments.
#if defined(_WIN32)
std::vector<std::string> programArguments(int argc, wchar_t** argv);
#endif
