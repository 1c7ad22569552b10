// Compiling and evaluating criteria: results of the first (compiling) and of later (tree)
// evaluations, field conversions, index keys, error messages and limits.
#include <gtest/gtest.h>
#include <pthread.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "corebase.h"
#include "criteria/criteriaevaluator.h"
#include "criteria/syntaxanalyzer.h"
#include "trace_capture.h"

namespace {

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t ch : text) out += ch < 0x80 ? static_cast<char>(ch) : '?';
    return out;
}

// The columns of a file record, as the files table declares them, plus one field of every
// other code.
class Columns {
  public:
    Columns() {
        addField(list, L"FILENAME", kFieldText);
        addField(list, L"SHORTFILENAME", kFieldText);
        addField(list, L"ATTR", kFieldInt32);
        addField(list, L"SIZE", kFieldInt64);
        addField(list, L"PATHID", kFieldInt32);
        addField(list, L"B8", kFieldInt8);
        addField(list, L"W16", kFieldInt16);
        addField(list, L"HEX", kFieldHex);
        set(L"setup.exe", 32, 5000, 7);
        field(L"B8").setInt8(255);
        field(L"W16").setInt16(65535);
    }
    Field& field(const wchar_t* name) { return *findField(list, name); }
    void set(const wchar_t* filename, uint32_t attr, int64_t size, uint32_t pathid) {
        field(L"FILENAME").setText(filename);
        field(L"ATTR").setInt32(attr);
        field(L"SIZE").setInt64(size);
        field(L"PATHID").setInt32(pathid);
    }
    FieldList list;
};

class Variables {
  public:
    Variables() {
        addField(list, L"pathid", kFieldInt32);
        addField(list, L"filename", kFieldText);
        findField(list, L"pathid")->setInt32(7);
        findField(list, L"filename")->setText(L"SETUP.EXE");
    }
    FieldList list;
};

// ---- results: the compiling evaluation and the tree walks agree ----

struct ResultCase {
    const wchar_t* expression;
    bool caseSensitive;
    int32_t expected;
};

class Results : public ::testing::TestWithParam<ResultCase> {
  protected:
    Columns columns;
    Variables variables;
};

TEST_P(Results, FirstAndLaterEvaluationsGiveTheResult) {
    const ResultCase& c = GetParam();
    CriteriaEvaluator evaluator(c.expression);
    ASSERT_TRUE(evaluator.isValid());
    const int32_t first = evaluator.evaluate(&columns.list, &variables.list, c.caseSensitive);
    const int32_t second = evaluator.evaluate(&columns.list, &variables.list, c.caseSensitive);
    const int32_t third = evaluator.evaluate(&columns.list, &variables.list, c.caseSensitive);
    EXPECT_EQ(first, c.expected) << "compiling evaluation of " << narrow(c.expression);
    EXPECT_EQ(second, c.expected) << "tree evaluation of " << narrow(c.expression);
    EXPECT_EQ(third, c.expected) << "tree evaluation of " << narrow(c.expression);
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, Results,
    ::testing::Values(ResultCase{L"1 + 2 * 3", false, 7}, ResultCase{L"10 - 4 - 3", false, 3},
                      ResultCase{L"7 / 2", false, 3}, ResultCase{L"-7 / 2", false, -3},
                      ResultCase{L"7 / -2", false, -3}, ResultCase{L"6 & 3", false, 2},
                      ResultCase{L"6 | 3", false, 7}, ResultCase{L"(1 + 2) * 3", false, 9},
                      ResultCase{L"2 * (3 + 4) - 10 / 3", false, 11}, ResultCase{L"--5", false, 5},
                      ResultCase{L"-(-5)", false, 5}, ResultCase{L"+5", false, 5},
                      ResultCase{L"- + - 5", false, 5}, ResultCase{L"!0", false, 1},
                      ResultCase{L"!5", false, 0}, ResultCase{L"!!7", false, 1},
                      ResultCase{L"12.5 + 1", false, 1},
                      // 64-bit arithmetic wraps; the result is its low 32 bits
                      ResultCase{L"9223372036854775807 + 1 < 0", false, 1},
                      ResultCase{L"(0 - 9223372036854775807 - 1) / -1 < 0", false, 1},
                      ResultCase{L"4294967296 + 5", false, 5},
                      ResultCase{L"4294967296 * 4294967296", false, 0},
                      // a ")" where an operand belongs stands for 0
                      ResultCase{L"1 + )", false, 1}));

INSTANTIATE_TEST_SUITE_P(
    Comparisons, Results,
    ::testing::Values(
        ResultCase{L"1 == 1 == 1", false, 1}, ResultCase{L"2 == 2 == 2", false, 0},
        ResultCase{L"1 < 2 < 3", false, 1}, ResultCase{L"3 > 2 > 1", false, 0},
        ResultCase{L"1 != 2", false, 1}, ResultCase{L"2 >= 2", false, 1},
        ResultCase{L"-1 < 0", false, 1}, ResultCase{L"\"abc\" + \"def\" == \"abcdef\"", false, 1},
        ResultCase{L"\"ABC\" == \"abc\"", false, 1}, ResultCase{L"\"ABC\" == \"abc\"", true, 0},
        ResultCase{L"\"ABC\" != \"abc\"", false, 0}, ResultCase{L"\"ABC\" != \"abc\"", true, 1},
        ResultCase{L"\"b\" <= \"a\"", false, 0}, ResultCase{L"\"a\" <= \"b\"", false, 1},
        ResultCase{L"\"b\" <= \"a\"", true, 0}, ResultCase{L"\"a\" <= \"b\"", true, 1},
        // without case 'a' < 'b'; with case 'B' (0x42) < 'a' (0x61)
        ResultCase{L"\"a\" < \"B\"", false, 1}, ResultCase{L"\"a\" < \"B\"", true, 0},
        ResultCase{L"\"abc\" > \"ab\"", false, 1}, ResultCase{L"\"\" < \"a\"", false, 1},
        ResultCase{L"\"abc\"", false, 0}));

INSTANTIATE_TEST_SUITE_P(
    Fields, Results,
    ::testing::Values(ResultCase{L"[FILENAME] == \"*.EXE\"", false, 1},
                      ResultCase{L"[FILENAME] == \"*.EXE\"", true, 0},
                      ResultCase{L"[FILENAME] != \"*.EXE\"", true, 1},
                      ResultCase{L"[FILENAME] == \"setup.ex?\"", true, 1},
                      // only the right operand is a pattern
                      ResultCase{L"\"*.exe\" == [FILENAME]", false, 0},
                      // set literals ignore case whatever the flag
                      ResultCase{L"[FILENAME] == {\"*.EXE\" \"*.com\"}", true, 1},
                      ResultCase{L"[FILENAME] == {\"*.EXE\" \"*.com\"}", false, 1},
                      ResultCase{L"[FILENAME] == {\"*.com\" \"readme\"}", false, 0},
                      ResultCase{L"[FILENAME] != {\"*.com\"}", false, 1},
                      ResultCase{L"[FILENAME] == filename", false, 1},
                      ResultCase{L"[FILENAME] == filename", true, 0},
                      ResultCase{L"[PATHID] == pathid", false, 1},
                      ResultCase{L"[SIZE] > 1000 && [PATHID] == 7", false, 1},
                      ResultCase{L"[SIZE] > 10000 || [ATTR] & 32", false, 1},
                      ResultCase{L"[ATTR] == 32 && !([SIZE] < 100)", false, 1},
                      ResultCase{L"[SIZE] / [PATHID]", false, 714},
                      // a field without text reads as the empty string
                      ResultCase{L"[SHORTFILENAME] == \"\"", false, 1},
                      // 8- and 16-bit fields read unsigned
                      ResultCase{L"[B8] == 255", false, 1}, ResultCase{L"[W16] == 65535", false, 1},
                      ResultCase{L"[FILENAME] + \"!\" == \"setup.exe!\"", false, 1},
                      ResultCase{L"[FILENAME]", false, 0}));

INSTANTIATE_TEST_SUITE_P(
    Logic, Results,
    ::testing::Values(ResultCase{L"1 || 0", false, 1}, ResultCase{L"5 || 0", false, 1},
                      ResultCase{L"0 || 0", false, 0}, ResultCase{L"0 && 1", false, 0},
                      ResultCase{L"2 && 3", false, 1}, ResultCase{L"0 || 0 || 7", false, 1},
                      ResultCase{L"1 && 1 && 0", false, 0}));

// One evaluator compiled on the first record and walked over the others must answer what a
// fresh compilation on each record answers.
TEST(TreeEvaluation, AgreesWithCompilationOnEveryRecord) {
    struct Record {
        const wchar_t* filename;
        uint32_t attr;
        int64_t size;
        uint32_t pathid;
    };
    const std::wstring longName = std::wstring(200, L'x') + L".EXE";
    const Record records[] = {
        {L"setup.exe", 32, 5000, 7},
        {L"SETUP.EXE", 0, 1000, 7},
        {L"readme.txt", 32, 1001, 8},
        {L"libc.so.6", 0, 1099511627776LL, 7},
        {L"", 1, -1, 0},
        {longName.c_str(), 32, 1099511627777LL, 7},
        {L"Setup64.msi", 0xFFFFFFFFu, 0, 7},
        {L"a.dll", 2, 4294967296LL, 9},
    };
    const wchar_t* expressions[] = {
        L"[FILENAME] == {\"*.exe\" \"*.dll\" \"*.so\" \"*.so.*\" \"setup*\"}",
        L"[SIZE] > 1000 && [PATHID] == 7",
        L"[SIZE] == 1099511627776",
        L"[FILENAME] == \"*.EXE\" || [ATTR] & 32",
        L"[FILENAME] + \"x\" > \"r\"",
        L"[SIZE] / ([PATHID] - 7) > 0",
        L"-[SIZE] < 0",
        L"!([PATHID] == 8) && [FILENAME] != \"\"",
        L"[SIZE] * 3 - [ATTR] | 1",
        L"[ATTR] == 4294967295 || [SIZE] == 4294967296",
        L"[FILENAME] == filename || [PATHID] == pathid + 2",
        L"([FILENAME] + [FILENAME] == \"setup.exesetup.exe\") + [ATTR]",
    };
    Variables variables;
    for (const wchar_t* expression : expressions) {
        for (bool caseSensitive : {false, true}) {
            Columns columns;
            CriteriaEvaluator walked(expression);
            for (const Record& r : records) {
                columns.set(r.filename, r.attr, r.size, r.pathid);
                CriteriaEvaluator fresh(expression);
                const int32_t expected =
                    fresh.evaluate(&columns.list, &variables.list, caseSensitive);
                EXPECT_EQ(walked.evaluate(&columns.list, &variables.list, caseSensitive), expected)
                    << narrow(expression) << " on " << narrow(r.filename) << " size " << r.size
                    << " case " << caseSensitive;
            }
        }
    }
    // Spot checks that the agreement is not agreement on nonsense.
    Columns columns;
    CriteriaEvaluator set(expressions[0]);
    columns.set(L"libc.so.6", 0, 0, 7);
    EXPECT_EQ(set.evaluate(&columns.list, nullptr, false), 1);
    columns.set(L"readme.txt", 0, 0, 7);
    EXPECT_EQ(set.evaluate(&columns.list, nullptr, false), 0);
    columns.set(longName.c_str(), 0, 0, 7);
    EXPECT_EQ(set.evaluate(&columns.list, nullptr, false), 1);
    columns.set(L"SETUP.txt", 0, 0, 7);
    EXPECT_EQ(set.evaluate(&columns.list, nullptr, false), 1);
}

TEST(TreeEvaluation, SetsCompareTheLocalesLowerCaseForms) {
    const char* old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    Columns columns;
    struct Case {
        const wchar_t* filename;
        int32_t expected;
    };
    const Case cases[] = {
        {L"\u00c9T\u00c9.TXT", 1},  // "ÉTÉ.TXT" lowers to "été.txt"
        {L"\u00e9t\u00e9.txt", 1}, {L"ete.txt", 0},    {L"Setup.EXE", 1},
        {L"\U00010400.exe", 1},    {L"\U00010400", 0},  // no lower-case mapping above U+FFFF
    };
    CriteriaEvaluator walked(L"[FILENAME] == {\"\u00e9t\u00e9.*\" \"*.exe\" \"\U00010428\"}");
    for (const Case& c : cases) {
        columns.field(L"FILENAME").setText(c.filename);
        CriteriaEvaluator fresh(walked.criteria());
        EXPECT_EQ(fresh.evaluate(&columns.list, nullptr, false), c.expected) << narrow(c.filename);
        EXPECT_EQ(walked.evaluate(&columns.list, nullptr, false), c.expected) << narrow(c.filename);
    }
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(TreeEvaluation, ReadsTheCurrentValuesAndCaseFlagOfEachCall) {
    Columns columns;
    CriteriaEvaluator evaluator(L"[FILENAME] == \"SETUP.EXE\" && [SIZE] == 1099511627776");
    columns.set(L"setup.exe", 0, 1099511627776LL, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, true), 0);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    columns.set(L"setup.exe", 0, 1099511627775LL, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 0);
}

TEST(TreeEvaluation, AndAndOrSkipTheRightOperandWhenTheLeftDecides) {
    // Compiled with the variable present, then walked with a list that lacks it: the walk
    // reads it only when the left operand does not decide.
    Variables full;
    FieldList partial;
    addField(partial, L"pathid", kFieldInt32);
    struct Case {
        const wchar_t* expression;
        int32_t withoutFilename;
    };
    const Case cases[] = {
        {L"0 && filename == \"x\"", 0},
        {L"1 && filename == \"x\"", -1},
        {L"1 || filename == \"x\"", 1},
        // only a left value of exactly 1 decides an or
        {L"2 || filename == \"x\"", -1},
    };
    for (const Case& c : cases) {
        CriteriaEvaluator evaluator(c.expression);
        ASSERT_GE(evaluator.evaluate(nullptr, &full.list, false), 0) << narrow(c.expression);
        EXPECT_EQ(evaluator.evaluate(nullptr, &partial, false), c.withoutFilename)
            << narrow(c.expression);
    }
}

TEST(CriteriaEvaluator, DefaultListsServeCallsWithoutLists) {
    Columns columns;
    Variables variables;
    CriteriaEvaluator evaluator(L"[PATHID] == pathid");
    EXPECT_TRUE(evaluator.setFields(&columns.list));
    EXPECT_TRUE(evaluator.setVariables(&variables.list));
    EXPECT_FALSE(evaluator.setFields(nullptr));
    EXPECT_EQ(evaluator.evaluate(false), 1);
    findField(variables.list, L"pathid")->setInt32(8);
    EXPECT_EQ(evaluator.evaluate(false), 0);
    // An explicit list wins over the default.
    Variables other;
    EXPECT_EQ(evaluator.evaluate(nullptr, &other.list, false), 1);
    EXPECT_STREQ(evaluator.criteria(), L"[PATHID] == pathid");
}

TEST(CriteriaEvaluator, NullTextMakesAnInvalidEvaluator) {
    Columns columns;
    CriteriaEvaluator evaluator(nullptr);
    EXPECT_FALSE(evaluator.isValid());
    EXPECT_EQ(evaluator.criteria(), nullptr);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), -1);
    EXPECT_FALSE(evaluator.setFields(&columns.list));
    EXPECT_FALSE(evaluator.setVariables(&columns.list));
    EXPECT_FALSE(evaluator.setIndexKey(SyntaxValue()));
    EXPECT_EQ(evaluator.indexKey(), nullptr);
}

// ---- failures ----

TEST(CriteriaEvaluator, AFailedCompilationKeepsFailing) {
    // Once the names resolve, the broken expression must still not look like a valid one.
    Columns columns;
    Variables variables;
    FieldList none;
    CriteriaEvaluator missing(L"1 || filename == \"x\"");
    EXPECT_EQ(missing.evaluate(&columns.list, &none, false), -1);
    EXPECT_EQ(missing.evaluate(&columns.list, &variables.list, false), -1);

    CriteriaEvaluator broken(L"[PATHID] == 7 )");
    EXPECT_EQ(broken.evaluate(&columns.list, nullptr, false), -1);
    EXPECT_EQ(broken.evaluate(&columns.list, nullptr, false), -1);
    EXPECT_EQ(broken.indexKey(), nullptr);
}

TEST(CriteriaEvaluator, DivisionByZeroFailsOnlyTheEvaluationThatMeetsIt) {
    TraceCapture capture;
    Columns columns;
    CriteriaEvaluator evaluator(L"[SIZE] / [ATTR] > 100");
    columns.set(L"a", 0, 5000, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), -1);
    EXPECT_TRUE(capture.contains("SyntaxAnalyzer::term - division by zero"));
    // The expression itself is sound: later records are evaluated normally.
    columns.set(L"a", 10, 5000, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    columns.set(L"a", 0, 5000, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), -1);
    columns.set(L"a", 100, 5000, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 0);

    // The compiling evaluation sees every operand, but one that the left operand decides
    // is never looked at by later evaluations, and so it does not count here either.
    columns.set(L"a", 0, 5000, 7);
    struct Case {
        const wchar_t* expression;
        int32_t expected;
    };
    for (const Case& c : {Case{L"0 && [SIZE] / [ATTR]", 0}, Case{L"1 || [SIZE] / [ATTR]", 1},
                          Case{L"(0 && 1 / 0) + 5", 5}, Case{L"1 && [SIZE] / [ATTR]", -1},
                          Case{L"2 || [SIZE] / [ATTR]", -1}}) {
        CriteriaEvaluator decided(c.expression);
        EXPECT_EQ(decided.evaluate(&columns.list, nullptr, false), c.expected)
            << narrow(c.expression);
        EXPECT_EQ(decided.evaluate(&columns.list, nullptr, false), c.expected)
            << narrow(c.expression);
    }

    CriteriaEvaluator literal(L"1 / 0");
    EXPECT_EQ(literal.evaluate(false), -1);
    EXPECT_EQ(literal.evaluate(false), -1);
}

struct ErrorCase {
    const wchar_t* expression;
    const char* message;
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, TraceTheMessageAndFail) {
    const ErrorCase& c = GetParam();
    Columns columns;
    FieldList variables;
    addField(variables, L"a", kFieldInt32);
    TraceCapture capture;
    CriteriaEvaluator evaluator(c.expression);
    EXPECT_EQ(evaluator.evaluate(&columns.list, &variables, false), -1);
    EXPECT_EQ(evaluator.evaluate(&columns.list, &variables, false), -1);
    const std::vector<TraceCapture::Line> lines = capture.startingWith("Syntax");
    ASSERT_EQ(lines.size(), 1u) << narrow(c.expression);
    EXPECT_EQ(lines[0].second, c.message) << narrow(c.expression);
    EXPECT_EQ(lines[0].first, VELLOG_MAX);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Errors,
    ::testing::Values(
        ErrorCase{L"a == 1 )", "SyntaxAnalyzer::parse - expected operator."},
        ErrorCase{L"a == 1 ", "SyntaxAnalyzer::parse - expected operator."},
        ErrorCase{L"a == 1 #", "SyntaxAnalyzer::parse - expected operator."},
        ErrorCase{L"a 1", "SyntaxAnalyzer::parse - expected operator."},
        ErrorCase{L"(a == 1", "SyntaxAnalyzer::factor - expected ')'"},
        ErrorCase{L"", "SyntaxAnalyzer::factor - unexpected sequence!"},
        ErrorCase{L"== 1", "SyntaxAnalyzer::factor - unexpected sequence!"},
        ErrorCase{L"1 + ;", "SyntaxAnalyzer::factor - unexpected sequence!"},
        ErrorCase{L"1 + #", "SyntaxAnalyzer::factor - unexpected sequence!"},
        ErrorCase{L"1 +", "SyntaxAnalyzer::factor - unexpected sequence!"},
        ErrorCase{L"&& 1", "SyntaxAnalyzer::factor - expected '!'"},
        ErrorCase{L"1 || || 1", "SyntaxAnalyzer::factor - expected '!'"},
        ErrorCase{L"* 1", "SyntaxAnalyzer::factor - expected '+' or '-'!"},
        ErrorCase{L"1 + | 2", "SyntaxAnalyzer::factor - expected '+' or '-'!"},
        ErrorCase{L"1 || x", "SyntaxAnalyzer::factor - variable specified not found!"},
        ErrorCase{L"[NOPE] == 1", "SyntaxAnalyzer::factor - variable specified not found!"},
        // names are exact, letter case included
        ErrorCase{L"[filename] == 1", "SyntaxAnalyzer::factor - variable specified not found!"},
        ErrorCase{L"[HEX] == 1", "SyntaxAnalyzer::factor - typeXXX unknown!"},
        ErrorCase{L"!\"a\"", "SyntaxAnalyzer::factor - factor operand is not NUMERIC"},
        ErrorCase{L"-[FILENAME]", "SyntaxAnalyzer::factor - factor operand is not NUMERIC"},
        ErrorCase{L"\"a\" == 1",
                  "SyntaxAnalyzer::relation - relation operands of different types!"},
        ErrorCase{L"[FILENAME] > [SIZE]",
                  "SyntaxAnalyzer::relation - relation operands of different types!"},
        ErrorCase{L"\"a\" && 1",
                  "SyntaxAnalyzer::bTerm - bTerm operands of different types or not NUMERIC"},
        ErrorCase{L"1 && \"a\"",
                  "SyntaxAnalyzer::bTerm - bTerm operands of different types or not NUMERIC"},
        ErrorCase{L"\"a\" || 1",
                  "SyntaxAnalyzer::bExpression - bExpression operands of "
                  "different types or not NUMERIC"},
        ErrorCase{L"\"a\" + 1",
                  "SyntaxAnalyzer::expression - expression operands of different "
                  "types or not NUMERIC"},
        ErrorCase{L"\"abc\" - \"d\"",
                  "SyntaxAnalyzer::expression - operator '-' not permitted on string type"},
        ErrorCase{L"\"abc\" | \"d\"",
                  "SyntaxAnalyzer::expression - operator '|' not permitted on string type"},
        ErrorCase{L"\"a\" * 2",
                  "SyntaxAnalyzer::term - term operands of different types or not NUMERIC"},
        ErrorCase{L"2 / \"a\"",
                  "SyntaxAnalyzer::term - term operands of different types or not NUMERIC"}));

TEST(CriteriaEvaluator, MissingListsMeanNamesAreNotFound) {
    TraceCapture capture;
    CriteriaEvaluator field(L"[A] == 1");
    EXPECT_EQ(field.evaluate(false), -1);
    CriteriaEvaluator variable(L"a == 1");
    EXPECT_EQ(variable.evaluate(false), -1);
    EXPECT_EQ(capture.count("SyntaxAnalyzer::factor - variable specified not found!"), 2);
}

TEST(TreeEvaluation, TracesItsOwnMessages) {
    Columns columns;
    TraceCapture capture;
    // A field that goes missing after compilation.
    CriteriaEvaluator evaluator(L"[PATHID] == 7");
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    FieldList other;
    addField(other, L"SIZE", kFieldInt64);
    EXPECT_EQ(evaluator.evaluate(&other, nullptr, false), -1);
    EXPECT_TRUE(capture.contains("SyntaxTree::l_value - variable specified not found!"));
    // A field of another code in a later list fails without a message.
    capture.clear();
    FieldList hex;
    addField(hex, L"PATHID", kFieldHex);
    EXPECT_EQ(evaluator.evaluate(&hex, nullptr, false), -1);
    EXPECT_TRUE(capture.startingWith("Syntax").empty());
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
}

// A relation of a text field with a string literal is decided on the field of each call's list:
// another field of that name, of another code or missing, gives what it gives in any relation.
TEST(TreeEvaluation, TextRelationsReadTheFieldOfEachCall) {
    TraceCapture capture;
    Columns columns;
    Variables variables;
    CriteriaEvaluator evaluator(L"[FILENAME] == {\"*.so\" \"lib*\"} || [FILENAME] < \"b\"");
    columns.set(L"libc.so.6", 0, 0, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    columns.set(L"a", 0, 0, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    columns.set(L"readme", 0, 0, 7);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 0);

    // A number of the same name is neither equal to a text nor ordered against one.
    FieldList number;
    addField(number, L"FILENAME", kFieldInt32);
    EXPECT_EQ(evaluator.evaluate(&number, nullptr, false), 0);
    // A byte string is no operand; a missing field fails with the walk's message.
    FieldList hex;
    addField(hex, L"FILENAME", kFieldHex);
    EXPECT_EQ(evaluator.evaluate(&hex, nullptr, false), -1);
    EXPECT_TRUE(capture.startingWith("Syntax").empty());
    FieldList none;
    addField(none, L"SIZE", kFieldInt64);
    EXPECT_EQ(evaluator.evaluate(&none, nullptr, false), -1);
    EXPECT_EQ(capture.count("SyntaxTree::l_value - variable specified not found!"), 1);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 0);

    // Variables are read in place as fields are; the case flag of the call applies.
    CriteriaEvaluator variable(L"filename == {\"setup.*\"} && filename != \"setup.exe\"");
    EXPECT_EQ(variable.evaluate(&columns.list, &variables.list, false), 0);
    EXPECT_EQ(variable.evaluate(&columns.list, &variables.list, true), 1);
    findField(variables.list, L"filename")->setText(L"setup.msi");
    EXPECT_EQ(variable.evaluate(&columns.list, &variables.list, false), 1);
}

// ---- texts and their limits ----

TEST(Limits, LongTextsReadCorrectlyUpToTheLimit) {
    TraceCapture capture;
    Columns columns;
    struct Case {
        size_t length;
        int32_t expected;
    };
    for (const Case& c :
         {Case{127, 1}, Case{128, 1}, Case{5000, 1}, Case{SyntaxValue::kMaxTextLength - 1, 1},
          Case{SyntaxValue::kMaxTextLength, -1}}) {
        const std::wstring text(c.length, L'q');
        columns.field(L"FILENAME").setText(text.c_str());
        CriteriaEvaluator evaluator(L"[FILENAME] == \"q*\" && [FILENAME] > \"q\"");
        EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), c.expected) << c.length;
        EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), c.expected) << c.length;
    }
    EXPECT_EQ(capture.count("SyntaxAnalyzer::factor - string space not available"), 1);
    EXPECT_EQ(capture.count("SyntaxTree::l_value - string space not available"), 0);

    // A text that grows past the limit after compilation.
    columns.field(L"FILENAME").setText(L"q");
    CriteriaEvaluator evaluator(L"[FILENAME] == \"q*\"");
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    const std::wstring huge(SyntaxValue::kMaxTextLength, L'q');
    columns.field(L"FILENAME").setText(huge.c_str());
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), -1);
    EXPECT_EQ(capture.count("SyntaxTree::l_value - string space not available"), 1);
}

TEST(Limits, ConcatenationStaysBelowTheLimit) {
    TraceCapture capture;
    Columns columns;
    // left + 1 + right must stay below the limit.
    const size_t half = SyntaxValue::kMaxTextLength / 2;
    const std::wstring fits(half - 1, L'a');
    columns.field(L"FILENAME").setText(fits.c_str());
    CriteriaEvaluator evaluator(L"[FILENAME] + [FILENAME] > \"\"");
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
    const std::wstring tooLong(half, L'a');
    columns.field(L"FILENAME").setText(tooLong.c_str());
    EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), -1);
    EXPECT_TRUE(
        capture.contains("SyntaxTree::resolve - string space not available for concatenation"));

    CriteriaEvaluator compiling(L"[FILENAME] + [FILENAME] > \"\"");
    EXPECT_EQ(compiling.evaluate(&columns.list, nullptr, false), -1);
    EXPECT_TRUE(capture.contains(
        "SyntaxAnalyzer::expression - string space not available for concatenation"));
}

TEST(Limits, DeepNestingIsAnErrorNotACrash) {
    struct Case {
        std::wstring text;
        int32_t expected;
    };
    auto wrap = [](int depth, const wchar_t* open, const wchar_t* inner, const wchar_t* close) {
        std::wstring text;
        for (int i = 0; i < depth; ++i) text += open;
        text += inner;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    const Case cases[] = {
        {wrap(150, L"(", L"1", L")"), 1},
        {wrap(SyntaxAnalyzer::kMaxNesting - 1, L"(", L"1", L")"), 1},
        {wrap(SyntaxAnalyzer::kMaxNesting, L"(", L"1", L")"), -1},
        {wrap(100000, L"(", L"1", L")"), -1},
        {wrap(100000, L"(", L"", L""), -1},
        {wrap(SyntaxAnalyzer::kMaxNesting - 1, L"!", L"0", L""), 1},
        {wrap(SyntaxAnalyzer::kMaxNesting, L"!", L"0", L""), -1},
        {wrap(100000, L"!", L"1", L""), -1},
        {wrap(100000, L"-", L"1", L""), -1},
        {wrap(50000, L"-(", L"1", L")"), -1},
    };
    for (const Case& c : cases) {
        TraceCapture capture;
        CriteriaEvaluator evaluator(c.text.c_str());
        EXPECT_EQ(evaluator.evaluate(false), c.expected) << c.text.size();
        EXPECT_EQ(evaluator.evaluate(false), c.expected) << c.text.size();
        EXPECT_EQ(capture.contains("SyntaxAnalyzer::factor - expression nested too deeply"),
                  c.expected == -1)
            << c.text.size();
    }
}

// Runs the work on a thread with a small stack, where a walk or a destruction that recursed
// once per node of a long chain would overflow.
void onSmallStack(void (*work)()) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto entry = [](void* argument) -> void* {
        reinterpret_cast<void (*)()>(argument)();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, reinterpret_cast<void*>(work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(Limits, LongOperatorChainsEvaluateAndDestroyWithoutRecursion) {
    onSmallStack([] {
        Columns columns;
        struct Case {
            std::wstring text;
            int32_t expected;
        };
        std::wstring sum = L"1";
        for (int i = 1; i < 20000; ++i) sum += L"+1";
        std::wstring alternatives = L"[PATHID] == 0";
        std::wstring conjunction = L"[PATHID] == 7";
        for (int i = 1; i < 5000; ++i) {
            alternatives += L" || [PATHID] == " + std::to_wstring(i + 7);
            conjunction += L" && [SIZE] > 0";
        }
        std::wstring concatenation = L"\"\"";
        for (int i = 0; i < 1000; ++i) concatenation += L" + \"ab\"";
        const Case cases[] = {
            {sum, 20000},
            {alternatives, 0},
            {L"[PATHID] == 7 || " + alternatives, 1},
            {conjunction, 1},
            {concatenation + L" == \"ab*ab\"", 1},
        };
        for (const Case& c : cases) {
            auto evaluator = std::make_unique<CriteriaEvaluator>(c.text.c_str());
            EXPECT_EQ(evaluator->evaluate(&columns.list, nullptr, false), c.expected);
            EXPECT_EQ(evaluator->evaluate(&columns.list, nullptr, false), c.expected);
            evaluator.reset();
        }
    });
}

// ---- index keys ----

class IndexKeys : public ::testing::Test {
  protected:
    IndexKeys() {
        for (const wchar_t* name : {L"A", L"B", L"C", L"PATHID"})
            addField(fields, name, kFieldInt32);
        addField(fields, L"S", kFieldText);
        addField(fields, L"T", kFieldText);
        addField(variables, L"pathid", kFieldInt32);
    }
    FieldList fields;
    FieldList variables;
};

struct KeyCase {
    const wchar_t* expression;
    const wchar_t* name;  // null: no key
    uint8_t type;
    int64_t number;
    const wchar_t* text;
};

class IndexKeyTable : public IndexKeys, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(IndexKeyTable, DetectedKey) {
    const KeyCase& c = GetParam();
    CriteriaEvaluator evaluator(c.expression);
    ASSERT_TRUE(evaluator.setFields(&fields));
    ASSERT_TRUE(evaluator.setVariables(&variables));
    SyntaxValue* key = evaluator.indexKey();
    if (c.name == nullptr) {
        EXPECT_EQ(key, nullptr) << narrow(c.expression) << " gave " << narrow(key->name());
        return;
    }
    ASSERT_NE(key, nullptr) << narrow(c.expression);
    EXPECT_STREQ(key->name(), c.name) << narrow(c.expression);
    EXPECT_EQ(key->type, c.type) << narrow(c.expression);
    if (c.type == SyntaxValue::NUMERIC) {
        EXPECT_EQ(key->number, c.number) << narrow(c.expression);
    } else {
        EXPECT_STREQ(key->text(), c.text) << narrow(c.expression);
    }
    // Asking again gives the same key.
    EXPECT_EQ(evaluator.indexKey(), key);
}

constexpr uint8_t N = SyntaxValue::NUMERIC;
constexpr uint8_t S = SyntaxValue::STRING;

INSTANTIATE_TEST_SUITE_P(
    Keys, IndexKeyTable,
    ::testing::Values(KeyCase{L"[PATHID]==5", L"PATHID", N, 5, nullptr},
                      KeyCase{L"[A]==1 && [B]==2", L"A", N, 1, nullptr},
                      KeyCase{L"[A]==1 && ([B]==2 || [C]==3)", L"A", N, 1, nullptr},
                      KeyCase{L"([B]==2 || [C]==3) && [A]==1", L"A", N, 1, nullptr},
                      KeyCase{L"[A]==1 && [B]==2 && [C]==3", L"A", N, 1, nullptr},
                      KeyCase{L"([A]==1)", L"A", N, 1, nullptr},
                      KeyCase{L"1 == [A]", L"A", N, 1, nullptr},
                      KeyCase{L"[A] == -5", L"A", N, -5, nullptr},
                      KeyCase{L"[A] == 2 * 3", L"A", N, 6, nullptr},
                      KeyCase{L"!([A]==1) && [B]==2", L"B", N, 2, nullptr},
                      KeyCase{L"[A] > 1 && [B] == 2", L"B", N, 2, nullptr},
                      KeyCase{L"[S] == \"abc\"", L"S", S, 0, L"abc"},
                      KeyCase{L"[A] == 1 && \"abc\" == [S]", L"A", N, 1, nullptr},
                      KeyCase{L"([A] == 1 && [B] == 2) + 0 == 1 && [C] == 3", L"C", N, 3, nullptr},
                      KeyCase{L"[S] == \"a\" + \"b\"", L"S", S, 0, L"ab"}));

INSTANTIATE_TEST_SUITE_P(
    NoKeys, IndexKeyTable,
    ::testing::Values(KeyCase{L"[A]==1 || [B]==2", nullptr, N, 0, nullptr},
                      KeyCase{L"[A]==1 && [B]==2 || [C]==3", nullptr, N, 0, nullptr},
                      KeyCase{L"[A]==1 || [B]==2 && [C]==3", nullptr, N, 0, nullptr},
                      KeyCase{L"[PATHID]==pathid", nullptr, N, 0, nullptr},
                      KeyCase{L"[A]==[B]", nullptr, N, 0, nullptr},
                      KeyCase{L"[A] != 1", nullptr, N, 0, nullptr},
                      KeyCase{L"[A] >= 1", nullptr, N, 0, nullptr},
                      KeyCase{L"[A] + 0 == 1", nullptr, N, 0, nullptr},
                      KeyCase{L"!([A]==1)", nullptr, N, 0, nullptr},
                      // a negated field is not the field's value: no lookup of A = 5 or A = 0
                      KeyCase{L"-[A] == 5", nullptr, N, 0, nullptr},
                      KeyCase{L"![A] == 0", nullptr, N, 0, nullptr},
                      KeyCase{L"[S] == \"a*\"", nullptr, N, 0, nullptr},
                      KeyCase{L"[S] == \"a?\"", nullptr, N, 0, nullptr},
                      KeyCase{L"[S] == {\"abc\"}", nullptr, N, 0, nullptr},
                      KeyCase{L"[S] == [T]", nullptr, N, 0, nullptr},
                      KeyCase{L"1 == 1", nullptr, N, 0, nullptr},
                      KeyCase{L"[A]==1 )", nullptr, N, 0, nullptr},
                      // a text column on the right is the pattern when its value holds * or ?
                      KeyCase{L"\"abc\" == [S]", nullptr, N, 0, nullptr},
                      // a comparison inside a larger value holds for no particular match
                      KeyCase{L"([A] == 1) == 0", nullptr, N, 0, nullptr},
                      KeyCase{L"([A] & 7) - ([B] == 1)", nullptr, N, 0, nullptr},
                      KeyCase{L"([A] == 1 && [B] == 2) + 0", nullptr, N, 0, nullptr},
                      KeyCase{L"[S] + \"!\" == \"a!\"", nullptr, N, 0, nullptr},
                      KeyCase{L"\"x\" + [S] == \"xa\"", nullptr, N, 0, nullptr},
                      KeyCase{L"\"*\" == [S] + \"*\"", nullptr, N, 0, nullptr},
                      KeyCase{L"[S] == {\"a\"} + \"b\"", nullptr, N, 0, nullptr},
                      // the case flag of each evaluation decides a comparison of texts
                      KeyCase{L"[A] == (\"a\" == \"A\")", nullptr, N, 0, nullptr},
                      // a variable is no column of the records
                      KeyCase{L"pathid == 5", nullptr, N, 0, nullptr}));

TEST_F(IndexKeys, NeedsADefaultFieldsListAndCompilesOnce) {
    CriteriaEvaluator evaluator(L"[A]==1 && [S]==\"x\"");
    EXPECT_EQ(evaluator.indexKey(), nullptr);  // no default fields yet
    ASSERT_TRUE(evaluator.setFields(&fields));
    findField(fields, L"A")->setInt32(1);
    findField(fields, L"S")->setText(L"X");
    SyntaxValue* key = evaluator.indexKey();
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->name(), L"A");
    // The compilation for the key was case-sensitive, but every evaluation after it walks the
    // tree with its own flag.
    EXPECT_EQ(evaluator.evaluate(false), 1);
    EXPECT_EQ(evaluator.evaluate(true), 0);
}

TEST_F(IndexKeys, AStatedKeyWinsOverDetection) {
    CriteriaEvaluator evaluator(L"[PATHID]==pathid");
    ASSERT_TRUE(evaluator.setFields(&fields));
    SyntaxValue stated;
    stated.setName(L"PATHID");
    stated.number = 42;
    EXPECT_TRUE(evaluator.setIndexKey(stated));
    stated.number = 43;  // the evaluator keeps its own copy
    SyntaxValue* key = evaluator.indexKey();
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->name(), L"PATHID");
    EXPECT_EQ(key->number, 42);
    stated.setName(L"A");
    stated.type = SyntaxValue::STRING;
    stated.setText(L"text");
    EXPECT_TRUE(evaluator.setIndexKey(stated));
    EXPECT_EQ(evaluator.indexKey(), key);
    EXPECT_STREQ(key->name(), L"A");
    EXPECT_STREQ(key->text(), L"text");
    EXPECT_EQ(key->type, SyntaxValue::STRING);
}

// ---- values ----

TEST(SyntaxValue, ShortTextsStayInlineLongOnesUseTheHostHeap) {
    const long before = quilm_outstanding();
    {
        SyntaxValue value;
        EXPECT_EQ(value.type, SyntaxValue::NUMERIC);
        EXPECT_EQ(value.literalCount, 1);
        EXPECT_EQ(value.referenceCount, 0);
        EXPECT_STREQ(value.text(), L"");
        const std::wstring inlineText(127, L'i');
        const std::wstring heapText(128, L'h');
        value.setText(inlineText.c_str());
        EXPECT_FALSE(value.textBuffer().onHeap());
        EXPECT_EQ(quilm_outstanding(), before);
        value.setText(heapText.c_str());
        EXPECT_TRUE(value.textBuffer().onHeap());
        EXPECT_EQ(quilm_outstanding(), before + 1);
        value.setName(heapText.c_str());
        EXPECT_EQ(quilm_outstanding(), before + 2);

        SyntaxValue copy(value);
        EXPECT_EQ(quilm_outstanding(), before + 4);
        EXPECT_NE(copy.text(), value.text());
        EXPECT_EQ(std::wstring(copy.text()), heapText);
        EXPECT_EQ(std::wstring(copy.name()), heapText);

        value.setText(L"short");
        EXPECT_FALSE(value.textBuffer().onHeap());
        EXPECT_EQ(quilm_outstanding(), before + 3);
        EXPECT_EQ(std::wstring(copy.text()), heapText);
        copy = value;
        EXPECT_STREQ(copy.text(), L"short");
        EXPECT_EQ(quilm_outstanding(), before + 2);
    }
    EXPECT_EQ(quilm_outstanding(), before);
}

TEST(CriteriaEvaluator, ReleasesEverythingItAllocated) {
    const long before = quilm_outstanding();
    {
        Columns columns;
        const std::wstring longName(300, L'n');
        columns.field(L"FILENAME").setText(longName.c_str());
        std::wstring text = L"[FILENAME] + \"" + std::wstring(200, L'x') + L"\" == {";
        for (int i = 0; i < 50; ++i) text += L"\"*.e" + std::to_wstring(i) + L"\" ";
        text += L"\"n*\"}";
        const long withColumns = quilm_outstanding();
        {
            CriteriaEvaluator evaluator(text.c_str());
            EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
            for (int i = 0; i < 10; ++i) {
                EXPECT_EQ(evaluator.evaluate(&columns.list, nullptr, false), 1);
            }
        }
        EXPECT_EQ(quilm_outstanding(), withColumns);
    }
    EXPECT_EQ(quilm_outstanding(), before);
}

}  // namespace
