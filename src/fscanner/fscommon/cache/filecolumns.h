// The columns of the files table as a field list, for compiling criteria without a cache.
#pragma once

#include "store/fields.h"

// Appends the files table's columns (FILENAME, SHORTFILENAME, ATTR, SIZE, PATHID, MD5, CRC32,
// Q32) with their types, null and zero; false when one cannot be added.
bool addFileColumns(FieldList& list);
