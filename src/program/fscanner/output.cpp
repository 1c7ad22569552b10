// Printing the files of a query: text, tab-separated values or JSON lines.
#include "output.h"

#include <cerrno>
#include <cinttypes>
#include <nlohmann/json.hpp>
#include <utility>

#include "hosttext.h"
#include "os.h"

namespace {

#if defined(_WIN32)
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

}  // namespace

ResultPrinter::ResultPrinter(OutputFormat format, bool rawPaths, FILE* out)
    : format_(format), rawPaths_(rawPaths), out_(out) {}

void ResultPrinter::startRun(FILE* out, std::function<void()> beforeFirst) {
    out_ = out;
    beforeFirst_ = std::move(beforeFirst);
    files_ = 0;
    lastDirectory_.clear();
    lastDirectoryText_.clear();
}

std::string ResultPrinter::nativeDirectory(const std::wstring& directory) {
    std::string native;
    if (!os::toNativePath(directory.c_str(), &native)) return rawText(directory);
    if (native.empty() || native.back() != kSeparator) native.push_back(kSeparator);
    return native;
}

int ResultPrinter::addFileInfo(const wchar_t*, const wchar_t*, int64_t, uint32_t) {
    // The cache provider serves every drive group from its cache and never calls this.
    return 0;
}

int ResultPrinter::addFile(const wchar_t* directoryPath, const wchar_t* fileName, int64_t size,
                           uint32_t attributes, const wchar_t* md5, uint32_t crc32, uint32_t q32) {
    ++files_;
    if (out_ == nullptr) return 0;
    if (beforeFirst_) {
        beforeFirst_();
        beforeFirst_ = nullptr;
    }

    const wchar_t* directory = directoryPath != nullptr ? directoryPath : L"";
    if (files_ == 1 || lastDirectory_ != directory) {
        lastDirectory_ = directory;
        lastDirectoryText_ = rawPaths_ ? rawText(lastDirectory_) : nativeDirectory(lastDirectory_);
    }
    const std::wstring wideName = fileName != nullptr ? fileName : L"";
    const std::string name = rawPaths_ ? rawText(wideName) : os::nameToNative(wideName);
    const std::string path = lastDirectoryText_ + name;
    const std::string sum = md5 != nullptr ? rawText(md5) : std::string();

    switch (format_) {
        case OutputFormat::Text:
            write(path + "\n");
            break;
        case OutputFormat::Tsv: {
            char numbers[96];
            std::snprintf(numbers, sizeof(numbers), "\t%" PRId64 "\t0x%04X\t", size, attributes);
            char sums[32];
            std::snprintf(sums, sizeof(sums), "\t%08x\t%08x\n", crc32, q32);
            write(path + numbers + sum + sums);
            break;
        }
        case OutputFormat::Json: {
            nlohmann::ordered_json object;
            object["path"] = path;
            object["directory"] = lastDirectoryText_;
            object["name"] = name;
            object["size"] = size;
            object["attr"] = attributes;
            object["md5"] = sum;
            object["crc32"] = crc32;
            object["q32"] = q32;
            // JSON text is UTF-8: the bytes of a native name that are not UTF-8 show as U+FFFD
            // (the text and tsv formats keep them).
            write(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                  "\n");
            break;
        }
    }
    return 0;
}

void ResultPrinter::write(const std::string& line) {
    if (!ok_) return;
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size()) {
        ok_ = false;
        writeError_ = errno;
    }
}

bool ResultPrinter::flush() {
    if (out_ == nullptr || !ok_) return ok_;
    errno = 0;
    if (std::fflush(out_) != 0) {
        ok_ = false;
        writeError_ = errno;
    }
    return ok_;
}
