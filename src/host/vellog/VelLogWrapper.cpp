// The host's trace logger: one process-wide logger, shared by the host program and the provider.
//
// A trace call costs a single relaxed load and a bit test when nobody needs its line. A line is
// needed when its level is at or below the output level, when the observer wants it, or when it
// belongs to the ring of recent MIN and MAX lines (all of them but the cache walk's
// per-directory progress lines). Only then is the text formatted, once, and handed to whoever
// wants it: the ring keeps the bare text, the observer gets the bare text, the destination gets
// the full line with time stamp, level, source position and function.
#include "VelLogWrapper.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include "os.h"
#endif

namespace {

constexpr int kLowestLevel = VELLOG_MIN;
constexpr int kHighestLevel = VELLOG_MAX;
constexpr size_t kRingSize = 64;

// Levels whose lines the ring keeps whatever the output level: the operator lines (MIN) and the
// detailed diagnostics (MAX), among which are the reasons why a query failed.
constexpr unsigned kRingMask = (1u << VELLOG_MIN) | (1u << VELLOG_MAX);

// The cache walk's progress lines, written for every directory it enters, opens and leaves:
// thousands per build, and none of them tells why something failed, which is what the ring is
// read for. They would also push the lines that do out of it. The test on the format is cheaper
// than formatting the line.
bool isWalkProgress(const char* format) {
    const char* p = std::strstr(format, " - scan");
    if (p == nullptr) return false;
    p += 7;
    return std::strncmp(p, " - ENTRY", 8) == 0 || std::strncmp(p, " - EXIT", 7) == 0 ||
           std::strncmp(p, "ning %ls dir", 12) == 0;
}

// The result extraction's lines for every change of directory among the files it reads (which
// directory, whether the query includes it): as many as the answer has directories, and as
// little a reason for a failure as the walk's progress. Its failure lines ("%s::%s - ...") are
// not among them.
bool isExtractionProgress(const char* format) {
    if (std::strncmp(format, "%s::%s ", 7) != 0) return false;
    const char* p = format + 7;
    return std::strncmp(p, "for path: ", 10) == 0 || std::strncmp(p, "PATH INCLUDED: ", 15) == 0 ||
           std::strncmp(p, "PATH NOT included: ", 19) == 0 ||
           std::strncmp(p, "bIncludeFile=", 13) == 0;
}

// Lines written per directory that the ring leaves out: not formatted for it either.
bool isPerDirectoryProgress(const char* format) {
    return isWalkProgress(format) || isExtractionProgress(format);
}

int clampLevel(int level) {
    if (level < VELLOG_OFF) return VELLOG_OFF;
    if (level > kHighestLevel) return kHighestLevel;
    return level;
}

// FSCANNER_TRACE_LEVEL holds a decimal level; anything else leaves the logger silent.
int levelFromEnvironment() {
    const char* text = std::getenv("FSCANNER_TRACE_LEVEL");
    if (text == nullptr || *text == '\0') return VELLOG_OFF;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return VELLOG_OFF;
    if (value < VELLOG_OFF) return VELLOG_OFF;
    if (value > kHighestLevel) return kHighestLevel;
    return static_cast<int>(value);
}

const char* baseName(const char* path) {
    if (path == nullptr) return "?";
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// UTC, so that lines of processes in different time zones sort together and no time-zone
// database (or a non-reentrant localtime) is involved.
void formatTimestamp(char* out, size_t size) {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{now - day};
    std::snprintf(out, size, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
}

// Set while an observer runs on this thread, so that an observer that traces does not call
// itself again (its own lines still reach the ring and the destination).
thread_local bool tInObserver = false;

// Writes `value` in decimal into out[*n...] if it fits below `size`.
bool putUnsigned(char* out, size_t size, size_t* n, unsigned long long value, bool negative) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (*n + count + (negative ? 1 : 0) >= size) return false;
    if (negative) out[(*n)++] = '-';
    while (count > 0) out[(*n)++] = digits[--count];
    return true;
}

bool putSigned(char* out, size_t size, size_t* n, long long value) {
    const bool negative = value < 0;
    const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                                  : static_cast<unsigned long long>(value);
    return putUnsigned(out, size, n, magnitude, negative);
}

// The conversions most lines are made of, written without the general formatter, whose setup
// costs more than such a line: %s, %ls of ASCII text (the same bytes in every locale), %d, %u,
// %ld, %lu, %lld, %llu, %zu and %%, without flags, width or precision. False when the format
// has anything else, an argument is null or not ASCII, or the text does not fit: the general
// formatter then writes the line from the start.
bool formatPlain(char* out, size_t size, const char* format, va_list args, size_t* length) {
    size_t n = 0;
    // Appends a run of bytes, leaving room for the terminating NUL.
    auto put = [out, size, &n](const char* text, size_t count) {
        if (count >= size - n) return false;
        std::memcpy(out + n, text, count);
        n += count;
        return true;
    };
    for (const char* p = format;; ++p) {
        const size_t run = std::strcspn(p, "%");
        if (!put(p, run)) return false;
        p += run;
        if (*p == '\0') break;
        ++p;
        int longs = 0;
        bool sized = false;
        if (*p == 'z') {
            sized = true;
            ++p;
        } else {
            while (*p == 'l' && longs < 2) {
                ++longs;
                ++p;
            }
        }
        const char conversion = *p;
        if (conversion == '%' && longs == 0 && !sized) {
            if (!put(p, 1)) return false;
        } else if (conversion == 's' && !sized && longs == 0) {
            const char* text = va_arg(args, const char*);
            if (text == nullptr || !put(text, std::strlen(text))) return false;
        } else if (conversion == 's' && !sized && longs == 1) {
            const wchar_t* text = va_arg(args, const wchar_t*);
            if (text == nullptr) return false;
            for (; *text != L'\0'; ++text) {
                if (static_cast<unsigned long>(*text) > 0x7f || n + 1 >= size) return false;
                out[n++] = static_cast<char>(*text);
            }
        } else if (conversion == 'd' && !sized) {
            const long long value = longs == 0   ? va_arg(args, int)
                                    : longs == 1 ? va_arg(args, long)
                                                 : va_arg(args, long long);
            if (!putSigned(out, size, &n, value)) return false;
        } else if (conversion == 'u') {
            const unsigned long long value = sized        ? va_arg(args, size_t)
                                             : longs == 0 ? va_arg(args, unsigned)
                                             : longs == 1 ? va_arg(args, unsigned long)
                                                          : va_arg(args, unsigned long long);
            if (!putUnsigned(out, size, &n, value, false)) return false;
        } else {
            return false;
        }
    }
    out[n] = '\0';
    *length = n;
    return true;
}

// The text of one call, formatted once. Short lines stay on the stack; long ones go to the heap,
// and when even that fails the line is cut to what the stack holds.
class FormattedText {
  public:
    FSC_PRINTF_FORMAT(2, 0) FormattedText(const char* format, va_list args) {
        stack_[0] = '\0';
        if (format == nullptr) return;
        va_list copy;
        va_copy(copy, args);
        const bool plain = formatPlain(stack_, sizeof(stack_), format, copy, &length_);
        va_end(copy);
        if (plain) {
            dropNewline();
            return;
        }
        va_copy(copy, args);
        const int needed = std::vsnprintf(stack_, sizeof(stack_), format, copy);
        va_end(copy);
        if (needed < 0) {
            // A wide argument that the locale cannot convert, or a broken format: the line is
            // replaced, never dropped, so that the trace still shows that something happened.
            replaceByNotice(format);
        } else if (static_cast<size_t>(needed) < sizeof(stack_)) {
            length_ = static_cast<size_t>(needed);
        } else if ((heap_ = static_cast<char*>(std::malloc(static_cast<size_t>(needed) + 1))) !=
                   nullptr) {
            va_copy(copy, args);
            const int written =
                std::vsnprintf(heap_, static_cast<size_t>(needed) + 1, format, copy);
            va_end(copy);
            if (written == needed) {
                text_ = heap_;
                length_ = static_cast<size_t>(needed);
            } else {
                replaceByNotice(format);
            }
        } else {
            length_ = sizeof(stack_) - 1;
        }
        dropNewline();
    }
    ~FormattedText() { std::free(heap_); }
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    const char* text() const { return text_; }
    size_t length() const { return length_; }

  private:
    // Most formats end with a newline; the logger writes exactly one line per call.
    void dropNewline() {
        if (length_ > 0 && text_[length_ - 1] == '\n') {
            --length_;
            text_[length_] = '\0';
        }
    }

    // The notice names the format, with line breaks and other control characters written as
    // escapes so that it stays one line.
    void replaceByNotice(const char* format) {
        static const char kHead[] = "(trace line could not be formatted: \"";
        static const char kTail[] = "\")";
        static const char kHex[] = "0123456789abcdef";
        size_t n = 0;
        for (const char* p = kHead; *p != '\0'; ++p) stack_[n++] = *p;
        const size_t limit = sizeof(stack_) - sizeof(kTail) - 4;
        for (const char* p = format; *p != '\0' && n < limit; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\n' || c == '\r' || c == '\t') {
                stack_[n++] = '\\';
                stack_[n++] = c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
            } else if (c < 0x20 || c == 0x7f) {
                stack_[n++] = '\\';
                stack_[n++] = 'x';
                stack_[n++] = kHex[c >> 4];
                stack_[n++] = kHex[c & 0xf];
            } else {
                stack_[n++] = static_cast<char>(c);
            }
        }
        for (const char* p = kTail; *p != '\0'; ++p) stack_[n++] = *p;
        stack_[n] = '\0';
        text_ = stack_;
        length_ = n;
    }

    char stack_[512];
    char* heap_ = nullptr;
    char* text_ = stack_;
    size_t length_ = 0;
};

}  // namespace

struct VelLogWrapper::Impl {
    // Bit n set: lines of level n are needed by somebody. Recomputed under the mutex whenever
    // the level or the observer changes; read without it on every trace call. `wantedOutside`
    // leaves the ring out: the levels that the destination or an observer takes.
    std::atomic<unsigned> wanted{kRingMask};
    std::atomic<unsigned> wantedOutside{0};
    std::atomic<int> level{VELLOG_OFF};
    // The observer's filter, read without the mutex to leave out lines before they are
    // formatted; `observerFilter` is the one that goes with `observer`.
    std::atomic<LineFilter> filterAhead{nullptr};

    // Guards everything below. Recursive so that an observer may trace or change the logger.
    mutable std::recursive_mutex mutex;
    FILE* file = nullptr;  // null: standard error
    LineObserver observer = nullptr;
    void* observerContext = nullptr;
    LineFilter observerFilter = nullptr;
    std::array<std::string, kRingSize> ring;
    size_t ringNext = 0;
    size_t ringCount = 0;

    void updateWanted() {
        unsigned mask = 0;
        const int current = level.load(std::memory_order_relaxed);
        for (int l = kLowestLevel; l <= kHighestLevel; ++l) {
            if (l <= current || observer != nullptr) mask |= 1u << l;
        }
        wantedOutside.store(mask, std::memory_order_relaxed);
        wanted.store(mask | kRingMask, std::memory_order_relaxed);
    }

    static bool observerWants(LineFilter filter, int lineLevel, const char* format) {
        return format != nullptr && filter(lineLevel, format);
    }

    bool wants(int lineLevel) const {
        return (wanted.load(std::memory_order_relaxed) >> lineLevel) & 1u;
    }

    FSC_PRINTF_FORMAT(7, 0)
    void emit(int lineLevel, const char* label, int line, const char* sourceFile,
              const char* function, const char* format, va_list args) {
        const bool toRing = ((kRingMask >> lineLevel) & 1u) &&
                            !(format != nullptr && isPerDirectoryProgress(format));
        if (!toRing && lineLevel > level.load(std::memory_order_relaxed)) {
            // Only an observer could want the line.
            if (!((wantedOutside.load(std::memory_order_relaxed) >> lineLevel) & 1u)) return;
            const LineFilter filter = filterAhead.load(std::memory_order_relaxed);
            if (filter != nullptr && !observerWants(filter, lineLevel, format)) return;
        }
        FormattedText text(format, args);
        std::lock_guard<std::recursive_mutex> lock(mutex);

        if (toRing) {
            try {
                ring[ringNext].assign(text.text(), text.length());
            } catch (...) {
                ring[ringNext].clear();  // out of memory: keep the slot, lose its text
            }
            ringNext = (ringNext + 1) % kRingSize;
            if (ringCount < kRingSize) ++ringCount;
        }

        if (lineLevel <= level.load(std::memory_order_relaxed)) {
            char stamp[40];
            formatTimestamp(stamp, sizeof(stamp));
            FILE* out = file != nullptr ? file : stderr;
            std::fprintf(out, "%s %-8s %s:%d %s: %s\n", stamp, label, baseName(sourceFile), line,
                         function != nullptr ? function : "?", text.text());
            std::fflush(out);
        }

        if (observer != nullptr && !tInObserver &&
            (observerFilter == nullptr || observerWants(observerFilter, lineLevel, format))) {
            struct InObserver {
                InObserver() { tInObserver = true; }
                ~InObserver() { tInObserver = false; }
            } inObserver;
            observer(lineLevel, text.text(), observerContext);
        }
    }
};

VelLogWrapper::VelLogWrapper() : impl_(new Impl) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->level.store(levelFromEnvironment(), std::memory_order_relaxed);
    impl_->updateWanted();
}

VelLogWrapper::~VelLogWrapper() {
    if (impl_->file != nullptr) std::fclose(impl_->file);
    delete impl_;
}

#define VELLOG_TRACE_BODY(lineLevel, label)                                      \
    do {                                                                         \
        if (!impl_->wants(lineLevel)) return;                                    \
        va_list args;                                                            \
        va_start(args, format);                                                  \
        impl_->emit(lineLevel, label, line, sourceFile, function, format, args); \
        va_end(args);                                                            \
    } while (0)

void VelLogWrapper::traceMIN(int line, const char* sourceFile, const char* function,
                             const char* format, ...) {
    VELLOG_TRACE_BODY(VELLOG_MIN, "MIN");
}

void VelLogWrapper::traceMID(int line, const char* sourceFile, const char* function,
                             const char* format, ...) {
    VELLOG_TRACE_BODY(VELLOG_MID, "MID");
}

void VelLogWrapper::traceMAX(int line, const char* sourceFile, const char* function,
                             const char* format, ...) {
    VELLOG_TRACE_BODY(VELLOG_MAX, "MAX");
}

void VelLogWrapper::traceMidEntry(int line, const char* sourceFile, const char* function,
                                  const char* format, ...) {
    VELLOG_TRACE_BODY(VELLOG_MID_ENTRY_EXIT, "MIDENTRY");
}

void VelLogWrapper::traceMidExit(int line, const char* sourceFile, const char* function,
                                 const char* format, ...) {
    VELLOG_TRACE_BODY(VELLOG_MID_ENTRY_EXIT, "MIDEXIT");
}

#undef VELLOG_TRACE_BODY

bool VelLogWrapper::istraceActive(int level) {
    return level >= kLowestLevel && level <= impl_->level.load(std::memory_order_relaxed);
}

void VelLogWrapper::setLevel(int level) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->level.store(clampLevel(level), std::memory_order_relaxed);
    impl_->updateWanted();
}

int VelLogWrapper::level() const {
    return impl_->level.load(std::memory_order_relaxed);
}

bool VelLogWrapper::setFile(const char* path) {
    FILE* opened = nullptr;
    if (path != nullptr) {
#if defined(_WIN32)
        // The host's paths are UTF-8 on Windows; the narrow fopen would read them in the ANSI
        // code page.
        opened = os::openFile(os::nameFromNative(path).c_str(), "a");
#else
        opened = std::fopen(path, "a");
#endif
        // The previous destination stays when the new one cannot be opened.
        if (opened == nullptr) return false;
    }
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    if (impl_->file != nullptr) std::fclose(impl_->file);
    impl_->file = opened;
    return true;
}

void VelLogWrapper::setObserver(LineObserver observer, void* context) {
    setObserver(observer, context, nullptr);
}

void VelLogWrapper::setObserver(LineObserver observer, void* context, LineFilter filter) {
    // Taking the mutex also waits for a running observer call: once this returns, the previous
    // observer is never called again and its context may go.
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->observer = observer;
    impl_->observerContext = observer != nullptr ? context : nullptr;
    impl_->observerFilter = observer != nullptr ? filter : nullptr;
    impl_->filterAhead.store(impl_->observerFilter, std::memory_order_relaxed);
    impl_->updateWanted();
}

std::vector<std::string> VelLogWrapper::recentLines() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    std::vector<std::string> lines;
    lines.reserve(impl_->ringCount);
    const size_t first = (impl_->ringNext + kRingSize - impl_->ringCount) % kRingSize;
    for (size_t i = 0; i < impl_->ringCount; ++i) {
        lines.push_back(impl_->ring[(first + i) % kRingSize]);
    }
    return lines;
}

void VelLogWrapper::clearRecentLines() {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    impl_->ringNext = 0;
    impl_->ringCount = 0;
}

VelLogWrapper* getVelLogFs() {
    // Never destroyed: code that traces from static destructors (or from threads still running
    // at exit) keeps a valid logger. Every line is flushed, so nothing is lost at exit.
    static VelLogWrapper* const logger = new VelLogWrapper;
    return logger;
}
