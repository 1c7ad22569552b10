// The --size test: find's forms of a size ([+|-]N[c|w|b|k|M|G]) as a term of the criteria
// language over [SIZE].
#pragma once

#include <string>

// The criteria term of one --size value. A size is counted in the value's unit, rounded up (a
// file of 1 byte is 1k, and only an empty file is less than 1M); "+N" keeps the files of more
// than N units, "-N" those of fewer, "N" those of exactly N. The unit is c (bytes), w (2 bytes),
// b (512 bytes, the default), k (1024), M (1024 k) or G (1024 M). False with *error set (naming
// the value, not the option) for any other text or a size past the largest a file can have.
bool sizeCriteria(const std::string& value, std::wstring* term, std::string* error);
