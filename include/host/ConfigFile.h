// The one reader of the host's configuration files, shared by the host program and the
// configuration library, so that a file means the same to both.
//
// Format: "[section]" headers and "key = value" lines, blanks around section names, keys and
// values trimmed; keys before any header belong to the section "". A line whose first non-blank
// character is '#' or ';' is a comment, and so is the rest of a line from a '#' that follows a
// blank ("key = value   # note"); a '#' inside a value ("C:\build#2") is kept. A UTF-8 byte-order
// mark at the start is dropped. Any other line is malformed. A later line for a key replaces an
// earlier one.
//
// It is compiled into each module that reads configuration (no library boundary is crossed with
// its standard-library types).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace configfile {

struct Entry {
    std::string section;
    std::string key;
    std::string value;
    int line = 0;
};

struct Section {
    std::string name;
    int line = 0;
};

struct Malformed {
    int line = 0;
    std::string reason;  // "unterminated [section]" or "expected \"key = value\""
};

struct Parsed {
    std::vector<Entry> entries;     // in the order of the file
    std::vector<Section> sections;  // every header, in the order of the file
    std::vector<Malformed> malformed;
};

Parsed parse(const std::string& text);

enum class ReadStatus { Ok, NotRegular, Unreadable, TooLarge };

// A configuration file is a few lines; anything larger is no configuration file.
constexpr size_t kMaxFileBytes = size_t{1} << 20;

// The whole file, when it is a regular file of at most kMaxFileBytes (a FIFO would block the
// reader and a device such as /dev/zero would feed it for ever).
ReadStatus readFile(const std::filesystem::path& path, std::string* text);

// 1/0, yes/no, true/false, on/off in any letter case. False for any other text.
bool parseBoolean(const std::string& text, bool* value);

}  // namespace configfile
