// Printing the files of a query: text, NUL-terminated paths, tab-separated values, JSON lines or
// only their number.
#include "output.h"

#include <cerrno>
#include <cinttypes>
#include <utility>

#include "hosttext.h"
#include "os.h"

namespace {

#if defined(_WIN32)
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

// How many continuation bytes follow a lead byte, and the range of the first of them (which
// rules out overlong forms, surrogates and code points above U+10FFFF); 0 for a byte that cannot
// begin a character.
struct Lead {
    int continuations;
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
    if (byte == 0xE0) return {2, 0xA0, 0xBF};
    if (byte == 0xED) return {2, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
    if (byte == 0xF0) return {3, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
    if (byte == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

const char kReplacement[] = "\xEF\xBF\xBD";

void appendHex32(uint32_t value, std::string* out) {
    static const char kDigits[] = "0123456789abcdef";
    char text[8];
    for (int i = 7; i >= 0; --i) {
        text[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    out->append(text, 8);
}

void appendDecimal(uint64_t value, std::string* out) {
    char text[20];
    int at = 20;
    do {
        text[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out->append(text + at, static_cast<size_t>(20 - at));
}

}  // namespace

void appendJsonText(const std::string& text, std::string* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t plain = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < size) {
        const unsigned char byte = bytes[i];
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            const Lead lead = leadOf(byte);
            size_t end = i + 1;
            bool whole = lead.continuations > 0;
            for (int k = 0; whole && k < lead.continuations; ++k, ++end) {
                const unsigned char low = k == 0 ? lead.low : 0x80;
                const unsigned char high = k == 0 ? lead.high : 0xBF;
                whole = end < size && bytes[end] >= low && bytes[end] <= high;
                if (!whole) break;
            }
            if (whole) {
                i = end;
                continue;
            }
            // The broken part ends before the byte that could not continue it; that byte is
            // read again as the start of what follows.
            out->append(text, plain, i - plain);
            out->append(kReplacement, 3);
            i = end;
            plain = i;
            continue;
        }
        out->append(text, plain, i - plain);
        switch (byte) {
            case '"':
                out->append("\\\"");
                break;
            case '\\':
                out->append("\\\\");
                break;
            case '\b':
                out->append("\\b");
                break;
            case '\t':
                out->append("\\t");
                break;
            case '\n':
                out->append("\\n");
                break;
            case '\f':
                out->append("\\f");
                break;
            case '\r':
                out->append("\\r");
                break;
            default: {
                static const char kDigits[] = "0123456789abcdef";
                const char escape[] = {
                    '\\', 'u', '0', '0', kDigits[byte >> 4], kDigits[byte & 0xF]};
                out->append(escape, sizeof(escape));
                break;
            }
        }
        ++i;
        plain = i;
    }
    out->append(text, plain, size - plain);
}

ResultPrinter::ResultPrinter(const OutputOptions& options, FILE* out)
    : options_(options), out_(out) {}

void ResultPrinter::startRun(FILE* out, std::function<void()> beforeFirst) {
    out_ = out;
    beforeFirst_ = std::move(beforeFirst);
    files_ = 0;
    lastDirectory_.clear();
    lastDirectoryText_.clear();
    lastDirectoryJson_.clear();
}

void ResultPrinter::finishRun() {
    if (out_ == nullptr || !options_.countOnly) return;
    if (beforeFirst_) {
        beforeFirst_();
        beforeFirst_ = nullptr;
    }
    line_.clear();
    appendDecimal(files_, &line_);
    line_.push_back('\n');
    write(line_);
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
    // The provider has no way to be stopped early: the files past the limit are let go here.
    if (files_ >= options_.limit) return 0;
    ++files_;
    if (out_ == nullptr || options_.countOnly) return 0;
    if (beforeFirst_) {
        beforeFirst_();
        beforeFirst_ = nullptr;
    }

    const wchar_t* directory = directoryPath != nullptr ? directoryPath : L"";
    if (files_ == 1 || lastDirectory_ != directory) {
        lastDirectory_ = directory;
        lastDirectoryText_ =
            options_.rawPaths ? rawText(lastDirectory_) : nativeDirectory(lastDirectory_);
        if (options_.format == OutputFormat::Json) {
            lastDirectoryJson_.clear();
            appendJsonText(lastDirectoryText_, &lastDirectoryJson_);
        }
    }
    wideName_.assign(fileName != nullptr ? fileName : L"");
    name_ = options_.rawPaths ? rawText(wideName_) : os::nameToNative(wideName_);
    // The text format shows no sums.
    const std::string sum =
        md5 != nullptr && options_.format != OutputFormat::Text ? rawText(md5) : std::string();

    line_.clear();
    switch (options_.format) {
        case OutputFormat::Text:
            line_.append(lastDirectoryText_).append(name_);
            line_.push_back(options_.print0 ? '\0' : '\n');
            break;
        case OutputFormat::Tsv: {
            char numbers[96];
            std::snprintf(numbers, sizeof(numbers), "\t%" PRId64 "\t0x%04X\t", size, attributes);
            char sums[32];
            std::snprintf(sums, sizeof(sums), "\t%08x\t%08x\n", crc32, q32);
            line_.append(lastDirectoryText_).append(name_).append(numbers).append(sum).append(sums);
            break;
        }
        case OutputFormat::Json:
            writeJson(size, attributes, sum, crc32, q32);
            break;
    }
    write(line_);
    return 0;
}

// One object a line, its members always in this order; the sums are the lowercase hexadecimal
// texts of tsv. JSON text is UTF-8: the bytes of a native name that are not UTF-8 show as U+FFFD
// (the text and tsv formats keep them).
void ResultPrinter::writeJson(int64_t size, uint32_t attributes, const std::string& md5,
                              uint32_t crc32, uint32_t q32) {
    nameJson_.clear();
    appendJsonText(name_, &nameJson_);
    // The directory ends in a separator, which no broken sequence takes along: the path's text
    // is the directory's followed by the name's.
    line_.append("{\"path\":\"").append(lastDirectoryJson_).append(nameJson_);
    line_.append("\",\"directory\":\"").append(lastDirectoryJson_);
    line_.append("\",\"name\":\"").append(nameJson_);
    line_.append("\",\"size\":");
    if (size < 0) {
        line_.push_back('-');
        appendDecimal(0 - static_cast<uint64_t>(size), &line_);
    } else {
        appendDecimal(static_cast<uint64_t>(size), &line_);
    }
    line_.append(",\"attr\":");
    appendDecimal(attributes, &line_);
    line_.append(",\"md5\":\"");
    appendJsonText(md5, &line_);
    line_.append("\",\"crc32\":\"");
    appendHex32(crc32, &line_);
    line_.append("\",\"q32\":\"");
    appendHex32(q32, &line_);
    line_.append("\"}\n");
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
