// find's size forms as criteria terms.
#include "sizefilter.h"

#include <cstdint>
#include <limits>

namespace {

// Parses one size value from left to right: an optional sign, digits, then at most one unit letter
// that must end the text. unitBytes answers 0 for an unknown letter, which sizeCriteria reports as
// a malformed value. The term is written only after every check has passed, so a failed call sets
// just the error.
int64_t unitBytes(char unit) {
    switch (unit) {
        case 'c':
            return 1;
        case 'w':
            return 2;
        case 'b':
            return 512;
        case 'k':
            return 1024;
        case 'M':
            return int64_t{1} << 20;
        case 'G':
            return int64_t{1} << 30;
        default:
            return 0;
    }
}

std::wstring number(int64_t value) {
    return std::to_wstring(value);
}

}  // namespace

bool sizeCriteria(const std::string& value, std::wstring* term, std::string* error) {
    const std::string expected = "'" + value +
                                 "' is no size: expected [+|-]N with the unit c, w, b, k, M or "
                                 "G (such as +1M, -10k, 100c)";
    size_t at = 0;
    const char sign = !value.empty() && (value[0] == '+' || value[0] == '-') ? value[at++] : ' ';
    const size_t digitsStart = at;
    int64_t count = 0;
    bool tooLarge = false;
    while (at < value.size() && value[at] >= '0' && value[at] <= '9') {
        const int digit = value[at++] - '0';
        // Tested before multiplying, since signed overflow is undefined. Later digits are still
        // consumed, so a bad unit after them is reported first.
        if (count > (std::numeric_limits<int64_t>::max() - digit) / 10) tooLarge = true;
        if (!tooLarge) count = count * 10 + digit;
    }
    if (at == digitsStart) {
        *error = expected;
        return false;
    }
    int64_t unit = 512;
    if (at < value.size()) {
        unit = unitBytes(value[at++]);
        if (unit == 0 || at != value.size()) {
            *error = expected;
            return false;
        }
    }
    // Dividing keeps this test itself from overflowing; a unit of 0 was refused above.
    if (tooLarge || count > std::numeric_limits<int64_t>::max() / unit) {
        *error = "'" + value + "' is larger than any file can be";
        return false;
    }

    // In units rounded up: more than N units is more than N * unit bytes; fewer than N is at
    // most N - 1 units; exactly N is above N - 1 units and at most N.
    const int64_t upper = count * unit;
    // 2k gives 1024 and 2048, so 1025 bytes match; -1M gives a lower of 0, leaving only empty
    // files.
    const int64_t lower = count > 0 ? (count - 1) * unit : 0;
    // With a unit of 1 the range above N - 1 up to N holds only N, hence the plain equality.
    if (sign == '+') {
        *term = L"[SIZE] > " + number(upper);
    } else if (sign == '-') {
        *term = count == 0 ? L"[SIZE] < 0" : L"[SIZE] <= " + number(lower);
    } else if (count == 0 || unit == 1) {
        *term = L"[SIZE] == " + number(upper);
    } else {
        *term = L"([SIZE] > " + number(lower) + L" && [SIZE] <= " + number(upper) + L")";
    }
    return true;
}
