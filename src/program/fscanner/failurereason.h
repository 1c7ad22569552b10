// Why a query or a reset failed, read from the trace's recent lines (oldest first): the lines
// are recognised by the phrases of TracePhrases.h only, never by words that merely sound like a
// failure.
#pragma once

#include <string>
#include <vector>

// The most telling line about a failure: the criteria language's message about the expression,
// else the newest line with a phrase the program knows for a failure, else the trace's last
// error line (lastErrorLine). Empty when the trace holds no line.
std::string failureReason(const std::vector<std::string>& lines);

// The line in which the engine said what went wrong: the newest line that is not a function's
// exit status, since a failure is reported up the chain of calls by exit lines after the line
// that says what it was. The newest line when every line is an exit status; empty for no line.
std::string lastErrorLine(const std::vector<std::string>& lines);

// The system's words for a write into the cache directory that failed; empty when no such line
// was traced.
std::string cacheWriteFailure(const std::vector<std::string>& lines);

// The message for a query that did not succeed (without the program's name in front): what
// happened and the reason the trace recorded. `cacheDirectory` is the native form of the
// directory the provider works in.
std::string queryFailureMessage(bool timedOut, const std::vector<std::string>& lines,
                                const std::string& cacheDirectory);
