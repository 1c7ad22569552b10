// What the install tests share: tools run by name, and the option names that a help text, a
// manual page or a completion script names.
#pragma once

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fscanner_fixture.h"

namespace fsinstall {

using Options = std::set<std::string>;

// The option names in a piece of text: "-x" and "--long-name", each standing on its own (not
// part of a longer word such as "CRC-32" or "sub-folders").
inline Options optionNames(const std::string& text) {
    static const std::regex option("(^|[^A-Za-z0-9_-])(--?[A-Za-z0-9][A-Za-z0-9-]*)");
    Options out;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        out.insert((*it)[2].str());
    }
    return out;
}

inline Options longOnly(const Options& options) {
    Options out;
    for (const std::string& o : options) {
        if (o.rfind("--", 0) == 0) out.insert(o);
    }
    return out;
}

// The options of `fscanner --help`: the first column of its option lines (up to the gap before
// the description), such as "  -x,--exclude PATH ...   Excluded path".
inline Options helpOptions(const std::string& help) {
    Options out;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string column = line.substr(2, line.find("  ", 2) - 2);
        for (const std::string& o : optionNames(column)) out.insert(o);
    }
    return out;
}

// The manual page's option tags: the line after each .TP of the OPTIONS section, with the font
// changes and escaped minus signs of roff undone.
inline Options manOptions(const std::string& roff) {
    Options out;
    std::istringstream in(roff);
    bool inOptions = false;
    bool tag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inOptions = line.find("OPTIONS") != std::string::npos;
            continue;
        }
        if (!inOptions) continue;
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (!tag) continue;
        tag = false;
        line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        for (const std::string& o : optionNames(line)) out.insert(o);
    }
    return out;
}

// The names in `expected` that `actual` lacks, as one line for a failure message.
inline std::string missing(const Options& expected, const Options& actual) {
    std::string out;
    for (const std::string& o : expected) {
        if (actual.count(o) == 0) out += (out.empty() ? "" : " ") + o;
    }
    return out;
}

}  // namespace fsinstall

// A hermetic machine (FscannerTest) that also runs tools found on PATH.
class InstallTest : public FscannerTest {
  protected:
    fsprogram::Outcome tool(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {},
                            const std::string& directory = "") {
        return tools_.run(arguments, environment, directory.empty() ? scratch.path() : directory);
    }
    // The environment of a program of this machine other than the build's own: the drive table,
    // the home folder, no trace level or cache home inherited.
    std::vector<std::string> machine() const {
        return {"FSCANNER_DRIVES=" + drive.table(), "HOME=" + native("home"), "-XDG_CACHE_HOME",
                "-FSCANNER_TRACE_LEVEL", sanitizerOptions()};
    }

  private:
    fsprogram::Program tools_{"/usr/bin/env", {}, scratch.path()};
};
