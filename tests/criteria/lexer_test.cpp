// Token streams of the criteria lexer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corebase.h"
#include "criteria/syntaxlexer.h"

namespace {

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// The spelling leaves out the token kind, which describe() puts in front. A code without a case
// gives "?", which occurs in no expected stream and so fails the comparison.
const char* operatorText(uint8_t op) {
    switch (op) {
        case SyntaxToken::OP_PLUS:
            return "+";
        case SyntaxToken::OP_MINUS:
            return "-";
        case SyntaxToken::OP_TIMES:
            return "*";
        case SyntaxToken::OP_DIVIDE:
            return "/";
        case SyntaxToken::OP_BIT_AND:
            return "&";
        case SyntaxToken::OP_BIT_OR:
            return "|";
        case SyntaxToken::OP_OPEN:
            return "(";
        case SyntaxToken::OP_CLOSE:
            return ")";
        case SyntaxToken::OP_AND:
            return "&&";
        case SyntaxToken::OP_OR:
            return "||";
        case SyntaxToken::OP_NOT:
            return "!";
        case SyntaxToken::OP_EQUAL:
            return "==";
        case SyntaxToken::OP_GREATER_EQUAL:
            return ">=";
        case SyntaxToken::OP_LESS_EQUAL:
            return "<=";
        case SyntaxToken::OP_GREATER:
            return ">";
        case SyntaxToken::OP_LESS:
            return "<";
        case SyntaxToken::OP_NOT_EQUAL:
            return "!=";
        case SyntaxToken::OP_DOT:
            return ".";
        case SyntaxToken::OP_COMMA:
            return ",";
        case SyntaxToken::OP_SEMICOLON:
            return ";";
        default:
            return "?";
    }
}

// Writes the kind together with the value, so that tokens of similar spelling stay apart: & gives
// "ARITH:&" while && gives "LOG:&&".
std::string describe(const SyntaxToken& token) {
    switch (token.kind) {
        case SyntaxToken::NUMBER:
            return "NUM:" + std::to_string(token.number);
        case SyntaxToken::STRING:
            // A set in braces has the kind STRING too, and its non-null patternSet tells it from a
            // quoted text. The set's text keeps the quotes of its items, while a quoted text comes
            // without its own.
            return (token.patternSet ? "SET:" : "STR:") + narrow(token.text.c_str());
        case SyntaxToken::FIELD:
            return "FIELD:" + narrow(token.text.c_str());
        case SyntaxToken::IDENTIFIER:
            return "ID:" + narrow(token.text.c_str());
        case SyntaxToken::ARITHMETIC:
            return std::string("ARITH:") + operatorText(token.op);
        case SyntaxToken::PARENTHESIS:
            return std::string("PAREN:") + operatorText(token.op);
        case SyntaxToken::LOGICAL:
            return std::string("LOG:") + operatorText(token.op);
        case SyntaxToken::RELATIONAL:
            return std::string("REL:") + operatorText(token.op);
        case SyntaxToken::PUNCTUATION:
            return std::string("PUNCT:") + operatorText(token.op);
        case SyntaxToken::END:
            return "END";
        case SyntaxToken::UNRECOGNISED:
            return "UNREC";
        default:
            return "NONE";
    }
}

// The tokens of a text up to and including the first END or UNRECOGNISED one, blank-separated.
std::string tokens(const wchar_t* text) {
    SyntaxLexer lexer;
    lexer.setSource(text);
    std::string out;
    // The bound keeps a lexer that never reaches an end from hanging the test. The stream would
    // then lack its closing END or UNREC and fail the comparison.
    for (int i = 0; i < 100; ++i) {
        const SyntaxToken& token = lexer.nextToken();
        if (!out.empty()) out += ' ';
        out += describe(token);
        // The lexer reports its state twice, in the token's kind and in status(), and the two must
        // agree after each read.
        if (token.kind == SyntaxToken::END) {
            EXPECT_EQ(lexer.status(), SyntaxLexer::END);
            break;
        }
        // Reading must stop here: the cursor stays on the offending character, so further calls
        // would return the same token again.
        if (token.kind == SyntaxToken::UNRECOGNISED) {
            EXPECT_EQ(lexer.status(), SyntaxLexer::UNRECOGNISED);
            break;
        }
        EXPECT_EQ(lexer.status(), SyntaxLexer::OK);
    }
    return out;
}

struct TokenCase {
    const wchar_t* text;
    // Ends in END or UNREC, because tokens() writes the closing token as well. A case that fails
    // midway thus also fixes which tokens come before the failure.
    const char* expected;
};

// Holds no state; it carries the parameter for the four groups of cases below, which all run
// through the one test body.
class TokenStream : public ::testing::TestWithParam<TokenCase> {};

// The brackets in the message make leading and trailing blanks of the text visible.
TEST_P(TokenStream, Tokens) {
    EXPECT_EQ(tokens(GetParam().text), GetParam().expected)
        << "text [" << narrow(GetParam().text) << "]";
}

// Operators take the longest spelling that fits: in "a|b||c" the first bar stands alone and the
// next two form one logical operator. No blanks are needed between tokens.
INSTANTIATE_TEST_SUITE_P(
    Forms, TokenStream,
    ::testing::Values(TokenCase{L"[PATHID]==pathid", "FIELD:PATHID REL:== ID:pathid END"},
                      TokenCase{L"a!=b", "ID:a REL:!= ID:b END"},
                      TokenCase{L"!a", "LOG:! ID:a END"},
                      TokenCase{L"a & b", "ID:a ARITH:& ID:b END"},
                      TokenCase{L"a&&b", "ID:a LOG:&& ID:b END"},
                      TokenCase{L"a|b||c", "ID:a ARITH:| ID:b LOG:|| ID:c END"},
                      TokenCase{L"a>=b<=c>d<e==f",
                                "ID:a REL:>= ID:b REL:<= ID:c REL:> ID:d REL:< ID:e REL:== "
                                "ID:f END"},
                      TokenCase{L"+-*/", "ARITH:+ ARITH:- ARITH:* ARITH:/ END"},
                      TokenCase{L"()", "PAREN:( PAREN:) END"},
                      TokenCase{L"a.b,c;", "ID:a PUNCT:. ID:b PUNCT:, ID:c PUNCT:; END"},
                      // "!=" wins over "!" followed by "="; a lone "=" is nothing
                      TokenCase{L"!==", "REL:!= UNREC"}, TokenCase{L"a=b", "ID:a UNREC"}));

// A number with a fraction leaves 0 in the token's number, not its whole part: 12.5 gives 0. A
// point must be followed by a digit, so "5." fails as a whole instead of giving 5 and a dot, and
// "1.5.3" splits into 1.5 and .3, two zeros. In the last two cases the point is the 24th
// character, unseen, and then the 23rd, seen: hence 42 and 0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TokenStream,
    ::testing::Values(TokenCase{L"12", "NUM:12 END"}, TokenCase{L"12.5", "NUM:0 END"},
                      TokenCase{L".5", "NUM:0 END"}, TokenCase{L"5.", "UNREC"},
                      TokenCase{L"5.x", "UNREC"}, TokenCase{L"1.5.3", "NUM:0 NUM:0 END"},
                      TokenCase{L"007", "NUM:7 END"}, TokenCase{L"1x", "NUM:1 ID:x END"},
                      TokenCase{L"12+3", "NUM:12 ARITH:+ NUM:3 END"},
                      TokenCase{L"9223372036854775807", "NUM:9223372036854775807 END"},
                      // beyond the 64-bit range: saturates
                      TokenCase{L"99999999999999999999", "NUM:9223372036854775807 END"},
                      // only the first 23 characters count: a fraction after them goes unseen
                      TokenCase{L"00000000000000000000042.5", "NUM:42 END"},
                      TokenCase{L"0000000000000000000004.5", "NUM:0 END"}));

// A name starts with an ASCII letter and may go on with digits; brackets must enclose exactly such
// a name, without blanks. A missing closing bracket, quote or brace gives a single UNREC and no
// partial token. In the last case the set ends after "a, and the remaining quote and brace form an
// unclosed text, hence the UNREC.
INSTANTIATE_TEST_SUITE_P(
    NamesAndLiterals, TokenStream,
    ::testing::Values(TokenCase{L"x1y2", "ID:x1y2 END"}, TokenCase{L"_a", "UNREC"},
                      TokenCase{L"\u00e9t\u00e9", "UNREC"}, TokenCase{L"[ PATHID]", "UNREC"},
                      TokenCase{L"[PATHID ]", "UNREC"}, TokenCase{L"[1A]", "UNREC"},
                      TokenCase{L"[A1]", "FIELD:A1 END"}, TokenCase{L"[A", "UNREC"},
                      TokenCase{L"\"a b\"", "STR:a b END"}, TokenCase{L"\"\"", "STR: END"},
                      TokenCase{L"\"abc", "UNREC"}, TokenCase{L"\"[x] && {\"", "STR:[x] && { END"},
                      TokenCase{L"{\"*.exe\" \"*.com\"}", "SET:\"*.exe\" \"*.com\" END"},
                      TokenCase{L"{}", "SET: END"}, TokenCase{L"{\"a\"", "UNREC"},
                      // the first closing brace ends the set
                      TokenCase{L"{\"a}\"}", "SET:\"a UNREC"}));

// Blanks are skipped in front of a token, not after it. After the 1 in "a==1 " the cursor is on
// the blank, which is not yet the end, and no token follows it, so the read fails.
INSTANTIATE_TEST_SUITE_P(Blanks, TokenStream,
                         ::testing::Values(TokenCase{L"  a  ==  1", "ID:a REL:== NUM:1 END"},
                                           // the end is seen only where no blank precedes it
                                           TokenCase{L"a==1 ", "ID:a REL:== NUM:1 UNREC"},
                                           TokenCase{L" ", "UNREC"}, TokenCase{L"", "END"},
                                           // only the space character is a blank
                                           TokenCase{L"a\t==1", "ID:a UNREC"}));

TEST(SyntaxLexer, PushBackReadsTheSameTokenAgain) {
    SyntaxLexer lexer;
    lexer.setSource(L"  abc + 1");
    EXPECT_EQ(describe(lexer.nextToken()), "ID:abc");
    // Two blanks and three letters have been consumed.
    EXPECT_EQ(lexer.position(), 5u);
    lexer.pushBack();
    EXPECT_EQ(lexer.position(), 0u);  // back before the blanks that were skipped
    EXPECT_EQ(describe(lexer.nextToken()), "ID:abc");
    EXPECT_EQ(describe(lexer.nextToken()), "ARITH:+");
    // In the middle of the text the step back covers one token: + comes again, abc does not.
    lexer.pushBack();
    EXPECT_EQ(describe(lexer.nextToken()), "ARITH:+");
    EXPECT_EQ(describe(lexer.nextToken()), "NUM:1");
    EXPECT_EQ(describe(lexer.nextToken()), "END");
}

// The blanks at 1 and 2 are skipped and stay skipped, so the cursor rests at 3, on the #. The
// second read starts there and changes nothing.
TEST(SyntaxLexer, UnrecognisedLeavesTheCursorOnTheCharacter) {
    SyntaxLexer lexer;
    lexer.setSource(L"a  #b");
    lexer.nextToken();
    EXPECT_EQ(lexer.nextToken().kind, SyntaxToken::UNRECOGNISED);
    EXPECT_EQ(lexer.position(), 3u);
    EXPECT_EQ(lexer.nextToken().kind, SyntaxToken::UNRECOGNISED);
    EXPECT_EQ(lexer.position(), 3u);
}

// The failure shows in status() right after setSource(), before any read. An empty text differs:
// it gives END.
TEST(SyntaxLexer, NullSourceIsUnrecognised) {
    SyntaxLexer lexer;
    lexer.setSource(nullptr);
    EXPECT_EQ(lexer.status(), SyntaxLexer::UNRECOGNISED);
    EXPECT_EQ(lexer.nextToken().kind, SyntaxToken::UNRECOGNISED);
    // A new source starts over.
    lexer.setSource(L"x");
    // The failure of the earlier source must not carry over.
    EXPECT_EQ(lexer.status(), SyntaxLexer::OK);
    EXPECT_EQ(describe(lexer.nextToken()), "ID:x");
}

TEST(SyntaxLexer, SourceIsCopied) {
    SyntaxLexer lexer;
    wchar_t text[] = L"abc";
    lexer.setSource(text);
    // Had the lexer kept the pointer, the first read would now meet the # and fail.
    text[0] = L'#';
    EXPECT_EQ(describe(lexer.nextToken()), "ID:abc");
}

TEST(SyntaxLexer, SetLiteralReadAgainAfterPushBackKeepsItsSet) {
    SyntaxLexer lexer;
    lexer.setSource(L"{\"*.exe\"}");
    // The token holds a plain pointer; the set belongs to the lexer until takePatternSets() hands
    // it over.
    PatternSet* first = lexer.nextToken().patternSet;
    ASSERT_NE(first, nullptr);
    // The test never calls build(): the lexer must have done so, since an unbuilt set matches
    // nothing.
    EXPECT_TRUE(first->match(L"setup.exe"));
    lexer.pushBack();
    EXPECT_EQ(lexer.nextToken().patternSet, first);
    std::vector<std::unique_ptr<PatternSet>> owned;
    lexer.takePatternSets(owned);
    // One entry after two reads shows that the second read did not create or register another set.
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0].get(), first);
}

TEST(SyntaxLexer, LongLiteralsMoveToTheHostHeapAndBack) {
    const long before = quilm_outstanding();
    {
        // The inner block destroys the lexer and its tokens before the count is read again.
        SyntaxLexer lexer;
        const std::wstring longName(300, L'x');
        const std::wstring text = L"\"" + longName + L"\" + y";
        lexer.setSource(text.c_str());
        const SyntaxToken& token = lexer.nextToken();
        EXPECT_EQ(token.kind, SyntaxToken::STRING);
        EXPECT_EQ(std::wstring(token.text.c_str()), longName);
        EXPECT_TRUE(token.text.onHeap());
        // Steps over the +. The long token is checked before this call because nextToken() returns
        // a reference, which need not keep its contents through the next read.
        lexer.nextToken();
        const SyntaxToken& shortToken = lexer.nextToken();
        EXPECT_EQ(describe(shortToken), "ID:y");
        // Having held 300 characters must not leave later short texts on the heap.
        EXPECT_FALSE(shortToken.text.onHeap());
    }
    // An equal count shows that the storage taken for the long text was given back.
    EXPECT_EQ(quilm_outstanding(), before);
}

}  // namespace
