// The trace phrases that the host program reacts to: the provider writes them into its trace
// lines and the program recognises a line by them, so both sides take them from here and a
// program never has to guess from words what a line means.
//
// They are string literals rather than typed constants because the provider's trace formats are
// built from them by literal concatenation, which keeps the formats checkable by the compiler.
// Each phrase is a fragment of a line; the comment says where in the line it stands.
#pragma once

// ---- Lines for the operator (level MIN) ----

// Opens every operator line.
#define FSC_TRACE_OPERATOR "IMPORTANT: "

// Right after FSC_TRACE_OPERATOR, the outcome of a root that was walked on disk: built and
// stored, unreadable, walked but not stored (the cache could not be written), or stopped by the
// query's time-out.
#define FSC_TRACE_ROOT_BUILT "(OK) File system access"
#define FSC_TRACE_ROOT_UNREADABLE "(ACCESS FAILED) File system access"
#define FSC_TRACE_ROOT_NOT_STORED "(WRITE FAILED) File system access"
#define FSC_TRACE_ROOT_TIMED_OUT "(TIMEOUT) File system access"

// After "<class>::<function>" of an operator line: a root answered from the cache.
#define FSC_TRACE_ROOT_FROM_CACHE " - retrieving data from cache"

// A folder the walk left out because its path is too long for the cache:
// "<class>::<function>" FSC_TRACE_FOLDER_TOO_LONG_START "<drive path>"
// FSC_TRACE_FOLDER_TOO_LONG_END "<n> characters, at most <limit>)".
#define FSC_TRACE_FOLDER_TOO_LONG_START " - folder '"
#define FSC_TRACE_FOLDER_TOO_LONG_END "' is too long for the cache ("

// A write into the cache directory that failed: "<class>::<function>" FSC_TRACE_CACHE_WRITE_FAILED
// "<cache path>" FSC_TRACE_ERROR_NUMBER "<n>" FSC_TRACE_SYSTEM_WORDS "<the system's words>".
#define FSC_TRACE_CACHE_WRITE_FAILED " - cache write failed in '"
#define FSC_TRACE_ERROR_NUMBER "' (error "
#define FSC_TRACE_SYSTEM_WORDS "): "

// ---- Diagnostic lines (level MAX, and MID below the first level of a walk) ----

// A folder a walk could not open, left out with what it holds: "<class>::<function>"
// FSC_TRACE_FOLDER_UNREADABLE "<n>" FSC_TRACE_FOLDER_UNREADABLE_OPENING "<folder>\*"
// FSC_TRACE_FOLDER_UNREADABLE_END, n the error number.
#define FSC_TRACE_FOLDER_UNREADABLE " - (FindFirstFile) invalid file handle. Error "
#define FSC_TRACE_FOLDER_UNREADABLE_OPENING " opening '"
#define FSC_TRACE_FOLDER_UNREADABLE_END "' path"

// The folder a walk opens: "<class>::<function>" FSC_TRACE_SCANNING "<folder>\*"
// FSC_TRACE_SCANNING_END.
#define FSC_TRACE_SCANNING " - scanning "
#define FSC_TRACE_SCANNING_END " dir"
// A walk's progress through the files, after every so many of them: "<class>::<function> - "
// "<count>" FSC_TRACE_MORE_FILES_SCANNED, the count being the files met since the line before.
#define FSC_TRACE_MORE_FILES_SCANNED " more files scanned"

// The status a function of the cache engine returns: "<class>::<function>" FSC_TRACE_EXIT
// "<status>" or "<class>::<function> - exit. " FSC_TRACE_RETURN_VALUE "<status>]". A negative
// status is a failure.
#define FSC_TRACE_EXIT " - exit. "
#define FSC_TRACE_RETURN_VALUE "[retValue is "

// The cache engine's open of the cache in its directory reports its status:
// "<class>" FSC_TRACE_CACHE_OPEN_EXIT "<status>".
#define FSC_TRACE_CACHE_OPEN_EXIT "::create - exit. "

// The wait for the cache's lock, which another process may hold: it begins with
// "<class>::lock" FSC_TRACE_CACHE_LOCK_WAITING " [timeout: <ms>]..." and ends with
// "<class>::lock" FSC_TRACE_CACHE_LOCK_WAITED "<SUCCESS!, TIMED_OUT! or FAILED!>".
#define FSC_TRACE_CACHE_LOCK_WAITING " - waiting for accessMutex"
#define FSC_TRACE_CACHE_LOCK_WAITED " - accessMutex "

// Another process holds the cache for longer than the query may wait:
// "<provider class>::create" FSC_TRACE_CACHE_LOCK_TIMED_OUT.
#define FSC_TRACE_CACHE_LOCK_TIMED_OUT " - cache lock timed out!"

// The query's time-out ran out while results were extracted ("<class>::<function>"
// FSC_TRACE_EXTRACT_TIMED_OUT) or while a tree was walked ("<class>::<function> - (<call>)"
// FSC_TRACE_SCAN_TIMED_OUT).
#define FSC_TRACE_EXTRACT_TIMED_OUT " - timed out!"
#define FSC_TRACE_SCAN_TIMED_OUT " scan timed out!"

// The criteria language's messages about an expression begin with the class that found the
// fault: the analyzer (while compiling) or the tree (while evaluating).
#define FSC_TRACE_CRITERIA_ANALYZER "SyntaxAnalyzer::"
#define FSC_TRACE_CRITERIA_TREE "SyntaxTree::"
