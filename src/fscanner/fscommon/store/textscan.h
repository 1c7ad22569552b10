// The stored text of one column as a scan over many bodies of a column list finds it: where the
// text lies and whether the body is whole, in one pass over the body that notes where no other
// value begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/fields.h"

class StoredTextScan {
  public:
    StoredTextScan() = default;
    // The text column at `textPosition` of `columns`, stored plain or compact.
    StoredTextScan(const FieldList& columns, bool compact, uint32_t textPosition);

    // Whether find() may be asked: the column is a text, every column before it has a fixed
    // width (so that the text begins at the same offset of every body), and every column has
    // a stored form. Otherwise a caller lays bodies out in full (BodyLayout).
    bool usable() const { return usable_; }

    // The stored bytes of the text in the body at [data, data + size), where they lie; false
    // exactly where BodyLayout::lay fails for the body (a value before, in or after the text
    // runs past the data): every value after the text is stepped over as well, since a body is
    // whole only when its last value ends inside the data.
    bool find(const uint8_t* data, size_t size, const uint8_t** text, uint32_t* bytes) const;

  private:
    enum Kind : uint8_t {
        kFixed,            // a run of fixed-width values, `count` bytes in all
        kCompactIntegers,  // a run of `count` compact integers
        kPlainText,
        kCompactText,
    };
    struct Step {
        Kind kind;
        uint32_t count;
    };
    std::vector<Step> after_;
    uint32_t textOffset_ = 0;
    bool compact_ = false;
    bool usable_ = false;
};
