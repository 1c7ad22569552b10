// Printing the files of a query: text, NUL-terminated paths, tab-separated values, JSON lines or
// only their number.
#include "output.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cwchar>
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

void appendDecimal(uint64_t value, std::string* out) {
    char text[20];
    int at = 20;
    do {
        text[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out->append(text + at, static_cast<size_t>(20 - at));
}

// The writers of a JSON line put their bytes at p and return the end; the line's room is
// reserved beforehand.
char* putText(char* p, const char* text, size_t size) {
    std::memcpy(p, text, size);
    return p + size;
}

char* putText(char* p, const std::string& text) {
    return putText(p, text.data(), text.size());
}

template <size_t N>
char* putLiteral(char* p, const char (&text)[N]) {
    return putText(p, text, N - 1);
}

// The two lowercase hexadecimal digits of every byte.
struct HexPairs {
    char digits[512];
    constexpr HexPairs() : digits() {
        const char kDigits[] = "0123456789abcdef";
        for (int byte = 0; byte < 256; ++byte) {
            digits[byte * 2] = kDigits[byte >> 4];
            digits[byte * 2 + 1] = kDigits[byte & 0xF];
        }
    }
};
constexpr HexPairs kHexPairs;

char* putHex32(char* p, uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        std::memcpy(p + i * 2, kHexPairs.digits + (value & 0xFF) * 2, 2);
        value >>= 8;
    }
    return p + 8;
}

// At most 20 digits; two at a time, since a division is the dearest step here.
char* putDecimal(char* p, uint64_t value) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char text[20];
    int at = 20;
    while (value >= 100) {
        const auto pair = static_cast<size_t>(value % 100) * 2;
        value /= 100;
        text[--at] = kPairs[pair + 1];
        text[--at] = kPairs[pair];
    }
    if (value >= 10) {
        const auto pair = static_cast<size_t>(value) * 2;
        text[--at] = kPairs[pair + 1];
        text[--at] = kPairs[pair];
    } else {
        text[--at] = static_cast<char>('0' + value);
    }
    return putText(p, text + at, static_cast<size_t>(20 - at));
}

// Whether any of eight bytes is not written into a JSON string as it is: one with its top bit
// set, one below 0x20, or '"' or '\\' (the subtractions borrow into a byte's top bit exactly
// when some byte is below the bound, which is all that is asked here).
bool anySpecial(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    return ((word | ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
             ((backslash - kOnes) & ~backslash)) &
            kHigh) != 0;
}

// How many of the bytes from p on are written into a JSON string as they are (printable
// ASCII but '"' and '\\'), stopping at or a little before the first that is not: eight bytes
// are looked at in one step, a short end padded with plain ones, and a step with any other
// byte is left to the byte-wise loop.
size_t plainJsonRun(const unsigned char* p, size_t size) {
    size_t run = 0;
    while (size - run >= 8) {
        uint64_t word;
        std::memcpy(&word, p + run, 8);
        if (anySpecial(word)) return run;
        run += 8;
    }
    if (run < size) {
        uint64_t word = 0x6161616161616161ULL;
        std::memcpy(&word, p + run, size - run);
        if (!anySpecial(word)) run = size;
    }
    return run;
}

}  // namespace

void appendJsonText(const std::string& text, std::string* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t plain = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < size) {
        i += plainJsonRun(bytes + i, size - i);
        if (i == size) break;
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
    : options_(options), out_(out) {
    // The provider's texts (sums, drive-form names) are mostly ASCII, which rawText leaves as
    // it is in every locale this program meets; which characters it does is asked once, so
    // that those texts need no conversion of their own.
    for (wchar_t ch = 1; ch < 0x80; ++ch) {
        const std::string text = rawText(std::wstring(1, ch));
        asciiKept_[static_cast<size_t>(ch)] = text.size() == 1 && text[0] == static_cast<char>(ch);
    }
}

void ResultPrinter::appendProviderText(const wchar_t* text, std::string* out) const {
    const size_t start = out->size();
    for (const wchar_t* p = text; *p != 0; ++p) {
        const wchar_t ch = *p;
        if (ch >= 0x80 || !asciiKept_[static_cast<size_t>(ch)]) {
            out->resize(start);
            out->append(rawText(text));
            return;
        }
        out->push_back(static_cast<char>(ch));
    }
}

void ResultPrinter::startRun(FILE* out, std::function<void()> beforeFirst) {
    out_ = out;
    beforeFirst_ = std::move(beforeFirst);
    files_ = 0;
    lastDirectory_.clear();
    lastDirectoryText_.clear();
    lastDirectoryJson_.clear();
    sumKnown_ = false;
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
    write(line_.data(), line_.size());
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
    const wchar_t* name = fileName != nullptr ? fileName : L"";
    name_.clear();
    if (options_.rawPaths) {
        appendProviderText(name, &name_);
    } else {
        os::appendNameToNative(name, std::wcslen(name), &name_);
    }
    // The text format shows no sums. Files without sums all have the same text there, so the
    // last one's forms are kept.
    const wchar_t* sum = md5 != nullptr && options_.format != OutputFormat::Text ? md5 : L"";
    if (!sumKnown_ || lastSum_ != sum) {
        lastSum_ = sum;
        sum_.clear();
        appendProviderText(sum, &sum_);
        sumJson_.clear();
        if (options_.format == OutputFormat::Json) appendJsonText(sum_, &sumJson_);
        sumKnown_ = true;
    }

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
            line_.append(lastDirectoryText_)
                .append(name_)
                .append(numbers)
                .append(sum_)
                .append(sums);
            break;
        }
        case OutputFormat::Json:
            writeJson(size, attributes, crc32, q32);
            return 0;
    }
    write(line_.data(), line_.size());
    return 0;
}

// One object a line, its members always in this order; the sums are the lowercase hexadecimal
// texts of tsv. JSON text is UTF-8: the bytes of a native name that are not UTF-8 show as U+FFFD
// (the text and tsv formats keep them).
void ResultPrinter::writeJson(int64_t size, uint32_t attributes, uint32_t crc32, uint32_t q32) {
    nameJson_.clear();
    appendJsonText(name_, &nameJson_);
    // The member names, the punctuation and the numbers take 129 bytes at most.
    const size_t most =
        192 + 2 * lastDirectoryJson_.size() + 2 * nameJson_.size() + sumJson_.size();
    if (jsonLine_.size() < most) jsonLine_.resize(most);
    char* const line = jsonLine_.data();
    // The directory ends in a separator, which no broken sequence takes along: the path's text
    // is the directory's followed by the name's.
    char* p = putLiteral(line, "{\"path\":\"");
    p = putText(p, lastDirectoryJson_);
    p = putText(p, nameJson_);
    p = putLiteral(p, "\",\"directory\":\"");
    p = putText(p, lastDirectoryJson_);
    p = putLiteral(p, "\",\"name\":\"");
    p = putText(p, nameJson_);
    p = putLiteral(p, "\",\"size\":");
    if (size < 0) {
        *p++ = '-';
        p = putDecimal(p, 0 - static_cast<uint64_t>(size));
    } else {
        p = putDecimal(p, static_cast<uint64_t>(size));
    }
    p = putLiteral(p, ",\"attr\":");
    p = putDecimal(p, attributes);
    p = putLiteral(p, ",\"md5\":\"");
    p = putText(p, sumJson_);
    p = putLiteral(p, "\",\"crc32\":\"");
    p = putHex32(p, crc32);
    p = putLiteral(p, "\",\"q32\":\"");
    p = putHex32(p, q32);
    p = putLiteral(p, "\"}\n");
    write(line, static_cast<size_t>(p - line));
}

void ResultPrinter::write(const char* bytes, size_t size) {
    if (!ok_) return;
    errno = 0;
    if (std::fwrite(bytes, 1, size, out_) != size) {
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
