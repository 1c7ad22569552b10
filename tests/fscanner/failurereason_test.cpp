// The program's reading of the trace after a failed query: which line it names and what it says
// happened, for the lines the provider writes in each kind of failure.
#include "failurereason.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Table-driven check of queryFailureMessage: each row hands it a time-out flag and a trace, and
// the whole returned text must match, so a change of wording fails here as well as a wrong choice
// of line. Rows mix telling lines with exit lines and older noise, which makes the table the
// record of which line takes precedence over which.
TEST(FailureReason, EachKindOfFailureIsNamedByItsOwnLine) {
    struct Case {
        const char* name;
        // Alone decides between "the query timed out" and "the query failed"; the trace has no say
        // in it, as the last row shows, where an empty trace still reads as a time-out.
        bool timedOut;
        // Order carries meaning, because among ordinary lines the newest that is no exit line is
        // named. In the walk row that is the operator line, third of four, and not the two scan
        // lines before it.
        Lines trace;  // oldest first
        // The full text, with the native cache folder where the trace has the drive form:
        // 'C:\c\__u' in a line becomes /c/__u here.
        std::string message;
    };
    // Exit lines are passed over as long as something else is there. In the unknown-failure row
    // the last two of six lines are exit lines, so the fourth is named, and "failed" and "error"
    // in the first two attract nothing. An exit line of create counts only with a failing value:
    // -53 means that no cache could be opened, 0 means nothing.
    const Case cases[] = {
        {"the criteria parser's message wins over the exit lines after it",
         false,
         {"FS_Cache2::create - exit. 0", "SyntaxAnalyzer::factor - unexpected sequence!",
          "FS_Cache2::extractResults - criteria '[SIZE] >' cannot be compiled! extract "
          "interrupted!",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -1]"},
         "the query failed: SyntaxAnalyzer::factor - unexpected sequence!"},
        {"a message of the evaluating tree",
         false,
         {"SyntaxTree::l_value - variable specified not found!",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -1]"},
         "the query failed: SyntaxTree::l_value - variable specified not found!"},
        {"the parser's class inside another line is no parser message",
         false,
         {"FS_Cache2::FS_CacheBase - handing the criteria to SyntaxAnalyzer::parse",
          "FS_Cache2::extractResults - findPathById() failed! extract interrupted!",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -1]"},
         "the query failed: FS_Cache2::extractResults - findPathById() failed! extract "
         "interrupted!"},
        {"another process holds the cache",
         true,
         {"FS_Cache2::lock - accessMutex TIMED_OUT!", "FS_Cache2::lock - exit. [retValue is -20]",
          "FS_RemoteCacheProvider2::create - cache lock timed out!"},
         "the query timed out: another process holds the cache "
         "(FS_RemoteCacheProvider2::create - cache lock timed out!)"},
        {"the cache cannot be opened, with the system's words",
         false,
         {"IMPORTANT: FS_Cache2::create - cache write failed in 'C:\\c\\__u' (error 3): No such "
          "file or directory",
          "FS_Cache2::create - exit. -53"},
         "the query failed: no cache can be opened or made in /c/__u (FS_Cache2::create - exit. "
         "-53): No such file or directory"},
        {"the cache cannot be opened, no write traced",
         false,
         {"FS_Cache2::openCache - open tbFiles failed!", "FS_Cache2::create - exit. -53",
          "FS_RemoteCacheProvider2::executeQueryEx - exit. -1"},
         "the query failed: no cache can be opened or made in /c/__u (FS_Cache2::create - exit. "
         "-53)"},
        {"a write into the cache failed while a tree was stored",
         false,
         {"FS_Cache2::create - exit. 0",
          "IMPORTANT: FS_Cache2::build - cache write failed in 'C:\\c\\__u' (error 28): No space "
          "left on device",
          "IMPORTANT: (WRITE FAILED) File system access on 'C:\\data' (drive: 'C:', type: 2)",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -1]"},
         "the query failed: cannot write the cache in /c/__u: No space left on device"},
        {"the time-out ran out while results were extracted",
         true,
         {"IMPORTANT: FS_Cache2::executeQueryCacheOnlyEx - retrieving data from cache for "
          "'C:\\data' (drive: 'C:', type: 2, fs: 'ext4')",
          "FS_Cache2::extractResults - timed out!",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -41]"},
         "the query timed out: FS_Cache2::extractResults - timed out!"},
        {"the time-out ran out in a walk: the root's operator line is the newest",
         true,
         {"FS_Cache2::scan - (FindNextFile) scan timed out!",
          "FS_Cache2::scan - scan - EXIT. [retValue is -41] [deep 0]",
          "IMPORTANT: (TIMEOUT) File system access on 'C:\\data' (drive: 'C:', type: 2)",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -41]"},
         "the query timed out: IMPORTANT: (TIMEOUT) File system access on 'C:\\data' (drive: "
         "'C:', type: 2)"},
        {"an unknown failure: the line before the exit lines, whatever words older lines hold",
         false,
         {"IMPORTANT: (OK) File system access on 'C:\\failed builds' (drive: 'C:', type: 2)",
          "FS_Cache2::openTable - error log table unreadable", "FS_Cache2::create - exit. 0",
          "FS_Cache2::extractResults - something new went wrong",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -9]",
          "FS_RemoteCacheProvider2::executeQueryEx - exit. -1"},
         "the query failed: FS_Cache2::extractResults - something new went wrong"},
        {"a successful open is no failed open",
         false,
         {"FS_Cache2::create - exit. 0", "FS_RemoteCacheProvider2::create - cache lock failed!"},
         "the query failed: FS_RemoteCacheProvider2::create - cache lock failed!"},
        {"only exit lines: the newest",
         false,
         {"FS_Cache2::lock - exit. [retValue is 0]",
          "FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -1]"},
         "the query failed: FS_Cache2::executeQueryCacheOnlyEx - exit. [retValue is -1]"},
        {"no trace at all", false, {}, "the query failed (the trace recorded no reason)"},
        {"no trace at all, timed out",
         true,
         {},
         "the query timed out (the trace recorded no reason)"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure report; the expectation below is not fatal, so the rows after
        // a failing one still run.
        SCOPED_TRACE(c.name);
        // The third argument is the native cache folder, the same for all rows, but it appears
        // only in the messages about opening or writing the cache.
        EXPECT_EQ(queryFailureMessage(c.timedOut, c.trace, "/c/__u"), c.message);
    }
}

// The search runs from the newest line back and needs a write failure that carries an error
// number, since the system's words follow that number.
TEST(FailureReason, TheSystemsWordsComeFromTheNewestWriteFailure) {
    // The last line has no number and is passed over, so the second one answers. Its folder name
    // holds "): " itself: cutting at the first such mark would give "y' (error 27): File too
    // large", so the words must be taken from behind the error number.
    const Lines trace = {
        "IMPORTANT: FS_Cache2::build - cache write failed in 'C:\\c' (error 28): No space left",
        "IMPORTANT: FS_Cache2::endCacheUpdate - cache write failed in 'C:\\c (x): y' (error 27): "
        "File too large",
        "IMPORTANT: FS_Cache2::build - cache write failed in 'C:\\c' without an error number",
    };
    EXPECT_EQ(cacheWriteFailure(trace), "File too large");
    // A failed write reported without the system's words gives an empty string, not the text of
    // the line.
    EXPECT_EQ(cacheWriteFailure({"FS_Cache2::build - cache table write failed!"}), "");
}

}  // namespace
