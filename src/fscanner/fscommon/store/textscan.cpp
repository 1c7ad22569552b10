// The stored text of one column as a scan finds it, stepping over the rest of the body.
#include "store/textscan.h"

#include <bit>
#include <cstring>

#include "base/coding.h"
#include "store/recordformat.h"

StoredTextScan::StoredTextScan(const FieldList& columns, bool compact, uint32_t textPosition)
    : compact_(compact) {
    const uint32_t count = columns.size();
    if (count > kMaxFields || textPosition >= count ||
        columns.at(textPosition)->type() != kFieldText) {
        return;
    }
    uint32_t offset = bitmapSize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = columns.at(i)->type();
        uint32_t width = 0;
        switch (type) {
            case kFieldInt8:
                width = 1;
                break;
            case kFieldInt16:
                width = compact ? 0 : 2;
                break;
            case kFieldInt32:
                width = compact ? 0 : 4;
                break;
            case kFieldInt64:
                width = compact ? 0 : 8;
                break;
            case kFieldText:
                break;
            default:
                // No stored form: no body of these columns lays out.
                return;
        }
        if (i < textPosition) {
            if (width == 0) return;
            offset += width;
            continue;
        }
        if (i == textPosition) continue;
        Kind kind = width != 0           ? kFixed
                    : type != kFieldText ? kCompactIntegers
                    : compact            ? kCompactText
                                         : kPlainText;
        const uint32_t amount = kind == kFixed ? width : 1;
        if ((kind == kFixed || kind == kCompactIntegers) && !after_.empty() &&
            after_.back().kind == kind) {
            after_.back().count += amount;
        } else {
            after_.push_back(Step{kind, amount});
        }
    }
    textOffset_ = offset;
    usable_ = true;
}

namespace {

// Steps over `count` compact integers from p; null when one runs past end. Only their end bytes
// (bit 0 clear) matter: on little-endian machines those of the next eight bytes are counted
// from one load.
inline const uint8_t* skipCompactIntegers(const uint8_t* p, const uint8_t* end, uint32_t count) {
    while (count > 0) {
        if constexpr (std::endian::native == std::endian::little) {
            if (end - p >= 8) {
                uint64_t word;
                memcpy(&word, p, 8);
                uint64_t ends = ~word & 0x0101010101010101ULL;
                while (ends != 0) {
                    if (--count == 0) return p + std::countr_zero(ends) / 8 + 1;
                    ends &= ends - 1;
                }
                // Every integer ending here is passed, and the next one goes on beyond.
                p += 8;
                continue;
            }
        }
        while (p < end && (*p & 1) != 0) ++p;
        if (p == end) return nullptr;
        ++p;
        --count;
    }
    return p;
}

// Steps over one text value from p; null when it runs past end.
inline const uint8_t* skipText(const uint8_t* p, const uint8_t* end, bool compact) {
    const uint8_t* text = nullptr;
    uint32_t bytes = 0;
    if (!storedText(p, static_cast<size_t>(end - p), compact, 0, &text, &bytes)) return nullptr;
    return text + bytes;
}

}  // namespace

bool StoredTextScan::find(const uint8_t* data, size_t size, const uint8_t** text,
                          uint32_t* bytes) const {
    if (!usable_ || size < textOffset_) return false;
    const uint8_t* found = nullptr;
    uint32_t count = 0;
    if (!storedText(data, size, compact_, textOffset_, &found, &count)) return false;
    *text = found;
    *bytes = count;
    // Everything below is in locals: the two writes above might change this object as far as
    // the compiler knows, which would make it read the steps again on every turn.
    const uint8_t* p = found + count;
    const uint8_t* const end = data + size;
    const Step* const last = after_.data() + after_.size();
    for (const Step* step = after_.data(); step != last; ++step) {
        switch (step->kind) {
            case kFixed:
                if (static_cast<size_t>(end - p) < step->count) return false;
                p += step->count;
                continue;
            case kCompactIntegers:
                p = skipCompactIntegers(p, end, step->count);
                break;
            case kCompactText:
                // A count below 128 is one byte, as nearly every stored text's is.
                if (p != end && (*p & 1) == 0) {
                    const size_t width = 1 + static_cast<size_t>(*p >> 1);
                    if (static_cast<size_t>(end - p) < width) return false;
                    p += width;
                    continue;
                }
                p = skipText(p, end, true);
                break;
            case kPlainText:
                p = skipText(p, end, false);
                break;
        }
        if (p == nullptr) return false;
    }
    return true;
}
