// The letter-case tables behind lowerUnit and upperUnit: pairs (character, its image) of the
// Basic Multilingual Plane above ASCII, for the characters that change, ascending.
#pragma once

#include <cstddef>
#include <cstdint>

namespace casefold {

struct CasePair {
    uint16_t from;
    uint16_t to;
};

// The case-blind form of a character (one form per group of characters that differ only in
// letter case).
const CasePair* foldPairs(size_t* count);
// The index-key form: the upper case of the case-blind form.
const CasePair* keyPairs(size_t* count);

}  // namespace casefold
