// The wildcard matcher of names and paths, and its compiled form.
#include "base/wildcard.h"

#include "base/strhelpers.h"

namespace {

inline bool unitsEqual(wchar_t a, wchar_t b, bool caseSensitive) {
    return caseSensitive ? a == b : lowerUnit(a) == lowerUnit(b);
}

[[maybe_unused]] inline bool isHighSurrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// How many units the character at s takes: two for a surrogate pair where wchar_t holds UTF-16
// units, so that "?" takes one character on every system.
inline size_t charUnits(const wchar_t* s) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (isHighSurrogate(s[0]) && s[1] >= 0xDC00 && s[1] <= 0xDFFF) return 2;
    }
    return 1;
}

// One pattern unit against the character at s. "?" takes the whole character; any other unit
// matches one unit. Returns the units of s consumed, 0 for no match.
inline size_t unitMatches(wchar_t patternUnit, const wchar_t* s, bool caseSensitive) {
    if (patternUnit == L'?') return charUnits(s);
    return unitsEqual(patternUnit, *s, caseSensitive) ? 1 : 0;
}

// The star phase of both matchers, entered at a star with text left. Only the most recent star
// is retried: with just "*" and "?" that finds a match whenever one exists, in linear
// backtracking. True when the match is decided; otherwise the text is used up and p is where
// the pattern stands. With path rules, a pattern that has ended where the path holds a
// backslash also matches when prefix matching is on or that backslash ends the path.
inline bool starPhase(const wchar_t*& p, const wchar_t*& s, bool caseSensitive, bool pathRules,
                      bool prefix) {
    const wchar_t* restart = nullptr;  // pattern position after the last star
    const wchar_t* retry = nullptr;    // where the text resumes when that star takes one more
    while (*s) {
        size_t taken = 0;
        if (*p == L'*') {
            if (*++p == L'\0') return true;
            restart = p;
            retry = s + charUnits(s);
        } else if (*p != L'\0' && (taken = unitMatches(*p, s, caseSensitive)) != 0) {
            ++p;
            s += taken;
        } else {
            if (pathRules && *p == L'\0' && *s == L'\\' && (prefix || s[1] == L'\0')) return true;
            if (restart == nullptr) return false;
            p = restart;
            s = retry;
            if (*retry) retry += charUnits(retry);
        }
    }
    return false;
}

// Whether a piece (literal units and "?") stands at `at`.
inline bool pieceAt(const wchar_t* piece, uint32_t length, const wchar_t* at) {
    for (uint32_t i = 0; i < length; ++i) {
        if (piece[i] != L'?' && piece[i] != at[i]) return false;
    }
    return true;
}

}  // namespace

bool hasWildcard(const wchar_t* text) {
    if (text == nullptr) return false;
    for (; *text; ++text) {
        if (isWildcardUnit(*text)) return true;
    }
    return false;
}

bool wildcardMatch(const wchar_t* p, const wchar_t* s, bool caseSensitive) {
    // Literal phase: up to the first star every unit must match.
    while (*s && *p != L'*') {
        const size_t taken = *p != L'\0' ? unitMatches(*p, s, caseSensitive) : 0;
        if (taken == 0) return false;  // includes the pattern ending
        ++p;
        s += taken;
    }
    // Star phase.
    if (*s && starPhase(p, s, caseSensitive, false, false)) return true;
    while (*p == L'*') ++p;
    return *p == L'\0';
}

bool pathPatternMatch(const wchar_t* p, const wchar_t* s, bool prefix, bool caseSensitive) {
    const wchar_t* const start = s;
    bool starsSkipped = false;

    if (*s == L'\0') goto pathEnded;

    // Literal phase.
    while (*p != L'*') {
        const size_t taken = *p != L'\0' ? unitMatches(*p, s, caseSensitive) : 0;
        if (taken != 0) {
            ++p;
            s += taken;
            if (*s == L'\0') goto pathEnded;
        } else if (*p != L'\0' || !prefix) {
            return false;
        } else {
            // The pattern is used up and prefix matching is on: it matches when it covered
            // whole leading directories of the path.
            return s > start && (*s == L'\\' || s[-1] == L'\\');
        }
    }

    // Star phase.
    if (starPhase(p, s, caseSensitive, true, prefix)) return true;

pathEnded:
    if (*p == L'*') {
        while (*p == L'*') ++p;
        starsSkipped = true;
    }
    if (*p == L'\0') return true;
    if (starsSkipped || *p != L'\\') return false;
    // A trailing backslash (or backslash and one star) names the directory itself.
    return p[1] == L'\0' || (p[1] == L'*' && p[2] == L'\0');
}

bool byteWildcardMatch(const uint8_t* pattern, size_t patternLength, const uint8_t* text,
                       size_t length, const uint8_t* fold) {
    // Every character is one byte, so only the most recent star is retried, taking one byte
    // more each time, as the wide matcher does.
    constexpr size_t kNoStar = ~size_t{0};
    size_t p = 0;
    size_t s = 0;
    size_t restart = kNoStar;
    size_t retry = 0;
    while (s < length) {
        if (p < patternLength && pattern[p] == '*') {
            restart = ++p;
            retry = s;
        } else if (p < patternLength && (pattern[p] == '?' || pattern[p] == fold[text[s]])) {
            ++p;
            ++s;
        } else {
            if (restart == kNoStar) return false;
            p = restart;
            s = ++retry;
        }
    }
    while (p < patternLength && pattern[p] == '*') ++p;
    return p == patternLength;
}

BytePattern::BytePattern(const uint8_t* pattern, size_t length)
    : shape_(kGeneral), pattern_(pattern, pattern + length) {
    size_t stars = 0;
    size_t questions = 0;
    for (size_t i = 0; i < length; ++i) {
        if (pattern[i] == '*') ++stars;
        if (pattern[i] == '?') ++questions;
    }
    if (questions != 0) return;
    const bool leading = length > 0 && pattern[0] == '*';
    const bool trailing = length > 0 && pattern[length - 1] == '*';
    if (stars == 0) {
        shape_ = kWhole;
        literalLength_ = length;
    } else if (stars == 1 && trailing) {
        shape_ = kPrefix;
        literalLength_ = length - 1;
    } else if (stars == 1 && leading) {
        shape_ = kSuffix;
        literalStart_ = 1;
        literalLength_ = length - 1;
    } else if (stars == 2 && leading && trailing && length >= 2) {
        shape_ = kContains;
        literalStart_ = 1;
        literalLength_ = length - 2;
    }
}

bool BytePattern::matches(const uint8_t* text, size_t length, const uint8_t* fold) const {
    switch (shape_) {
        case kWhole:
            return length == literalLength_ && literalAt(text, fold);
        case kPrefix:
            return length >= literalLength_ && literalAt(text, fold);
        case kSuffix:
            return length >= literalLength_ && literalAt(text + (length - literalLength_), fold);
        case kContains: {
            if (length < literalLength_) return false;
            if (literalLength_ == 0) return true;
            const uint8_t first = pattern_[literalStart_];
            const size_t last = length - literalLength_;
            for (size_t at = 0; at <= last; ++at) {
                if (fold[text[at]] == first && literalAt(text + at, fold)) return true;
            }
            return false;
        }
        default:
            return byteWildcardMatch(pattern_.data(), pattern_.size(), text, length, fold);
    }
}

WildcardSubject wildcardSubject(const wchar_t* text, size_t length) {
    WildcardSubject subject{text, 0, false};
    while (subject.length < length && text[subject.length] != L'\0') {
        if constexpr (sizeof(wchar_t) == 2) {
            if (isHighSurrogate(text[subject.length])) subject.pairs = true;
        }
        ++subject.length;
    }
    return subject;
}

WildcardPattern::WildcardPattern(const wchar_t* pattern) : pattern_(pattern) {
    const size_t length = pattern_.size();
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && pattern_[i] != L'*') continue;
        if (i < length) hasStar_ = true;
        if (i > start) {
            pieces_.push_back(
                Piece{static_cast<uint32_t>(start), static_cast<uint32_t>(i - start)});
            fixedUnits_ += static_cast<uint32_t>(i - start);
        }
        start = i + 1;
    }
    openStart_ = length > 0 && pattern_[0] == L'*';
    openEnd_ = length > 0 && pattern_[length - 1] == L'*';
}

bool WildcardPattern::matches(const WildcardSubject& subject) const {
    // Where a "?" may have to take a surrogate pair, which is one character but two units,
    // the pieces' fixed lengths do not hold: the plain matcher decides.
    if (subject.pairs) return wildcardMatch(pattern_.c_str(), subject.text, true);
    return matchPieces(subject.text, subject.length);
}

bool WildcardPattern::matchPieces(const wchar_t* subject, size_t n) const {
    // Every piece has a fixed length, so placing the first and the last one at their ends and
    // each piece in between at its leftmost place after the one before finds a match whenever
    // the plain matcher would: a later place only leaves less room for the rest.
    const wchar_t* text = pattern_.c_str();
    if (n < fixedUnits_) return false;
    if (!hasStar_) {
        return n == fixedUnits_ &&
               (pieces_.empty() || pieceAt(text + pieces_[0].start, pieces_[0].length, subject));
    }
    size_t first = 0;
    size_t last = pieces_.size();
    size_t low = 0;
    size_t high = n;
    if (!openStart_ && first < last) {
        const Piece& piece = pieces_[first];
        if (!pieceAt(text + piece.start, piece.length, subject)) return false;
        low = piece.length;
        ++first;
    }
    if (!openEnd_ && first < last) {
        const Piece& piece = pieces_[last - 1];
        if (!pieceAt(text + piece.start, piece.length, subject + n - piece.length)) return false;
        high = n - piece.length;
        --last;
    }
    for (size_t i = first; i < last; ++i) {
        const wchar_t* piece = text + pieces_[i].start;
        const uint32_t length = pieces_[i].length;
        if (high - low < length) return false;
        const size_t limit = high - length;
        size_t at = low;
        if (piece[0] != L'?') {
            const wchar_t head = piece[0];
            while (at <= limit &&
                   !(subject[at] == head && pieceAt(piece + 1, length - 1, subject + at + 1))) {
                ++at;
            }
        } else {
            while (at <= limit && !pieceAt(piece, length, subject + at)) ++at;
        }
        if (at > limit) return false;
        low = at + length;
    }
    return true;
}
