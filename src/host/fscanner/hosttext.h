// Conversions between the narrow text of the command line and configuration and the wide text
// of the provider interface, in the process's current locale.
#pragma once

#include <string>

// False when the text does not convert in the current locale.
bool widen(const std::string& narrow, std::wstring* wide);
bool narrowText(const std::wstring& wide, std::string* narrow);
// For messages: the conversion, or the text with each unconvertible character shown as '?'.
std::string printable(const std::wstring& wide);
