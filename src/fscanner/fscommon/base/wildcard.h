// The wildcard matcher of names and paths: "*" takes any run of characters, "?" exactly one
// character (a surrogate pair where wchar_t holds UTF-16 units). One matcher serves every
// layer above the OS: names, the path patterns of include and exclude lists, the criteria
// language's texts and set literals; WildcardPattern is its compiled form for a pattern that
// is matched against many subjects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether a unit is one of the two wildcards.
inline bool isWildcardUnit(wchar_t unit) {
    return unit == L'*' || unit == L'?';
}
// Whether the terminated text holds a wildcard; false for null.
bool hasWildcard(const wchar_t* text);

// Whether the terminated text matches the pattern as a whole.
bool wildcardMatch(const wchar_t* pattern, const wchar_t* text, bool caseSensitive);
// The path form: a pattern that ends where the path holds a backslash also matches when that
// backslash ends the path, or anywhere when `prefix` is set (the pattern then names whole
// leading directories); a trailing backslash, or backslash and star, names the directory.
bool pathPatternMatch(const wchar_t* pattern, const wchar_t* path, bool prefix, bool caseSensitive);

// The matcher over bytes, for ASCII patterns and subjects: `fold` maps every subject byte to
// the byte compared with the pattern (the identity, or the case-blind form with a pattern
// already in that form). For ASCII text it answers as wildcardMatch does.
bool byteWildcardMatch(const uint8_t* pattern, size_t patternLength, const uint8_t* text,
                       size_t length, const uint8_t* fold);

// An ASCII pattern compiled for byteWildcardMatch's answer on many subjects. The shapes that
// name queries mostly have are compared where they lie, without the matcher's retries: a
// literal, a prefix ("lib*"), a suffix ("*.so") and a contained piece ("*x*"); any other pattern
// goes to byteWildcardMatch. Allocates only when compiled.
class BytePattern {
  public:
    BytePattern() = default;
    BytePattern(const uint8_t* pattern, size_t length);

    // byteWildcardMatch(pattern, text, fold) for the pattern it was compiled from.
    bool matches(const uint8_t* text, size_t length, const uint8_t* fold) const;

  private:
    enum Shape : uint8_t { kWhole, kPrefix, kSuffix, kContains, kGeneral };
    // Whether the literal equals the folded bytes at text.
    bool literalAt(const uint8_t* text, const uint8_t* fold) const {
        const uint8_t* literal = pattern_.data() + literalStart_;
        for (size_t i = 0; i < literalLength_; ++i) {
            if (literal[i] != fold[text[i]]) return false;
        }
        return true;
    }

    Shape shape_ = kWhole;
    std::vector<uint8_t> pattern_;
    size_t literalStart_ = 0;  // the literal part of the pattern, its stars left out
    size_t literalLength_ = 0;
};

// A subject as the matcher reads it: its units up to the first zero unit (at most the length
// given), and whether some of them may form a surrogate pair that a "?" takes whole.
struct WildcardSubject {
    const wchar_t* text;  // terminated, as wildcardMatch reads it
    size_t length;
    bool pairs;
};
WildcardSubject wildcardSubject(const wchar_t* text, size_t length);

// One pattern compiled for many case-sensitive matches: the pieces between its stars, each of
// fixed length, placed without backtracking. Gives the answer of wildcardMatch(pattern,
// subject, true) for every subject.
class WildcardPattern {
  public:
    explicit WildcardPattern(const wchar_t* pattern);

    bool matches(const WildcardSubject& subject) const;
    const std::wstring& pattern() const { return pattern_; }

  private:
    // A piece between stars: a run of literal units and "?", bound to the start of the
    // subject when it is the first one and the pattern does not start with a star, to its end
    // when it is the last one and the pattern does not end with one.
    struct Piece {
        uint32_t start;
        uint32_t length;
    };

    bool matchPieces(const wchar_t* subject, size_t n) const;

    std::wstring pattern_;
    bool hasStar_ = false;
    bool openStart_ = false;
    bool openEnd_ = false;
    uint32_t fixedUnits_ = 0;  // units the pieces take together
    std::vector<Piece> pieces_;
};
