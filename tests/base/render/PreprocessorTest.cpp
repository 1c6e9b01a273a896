/*
 * Runs short texts through the preprocessor and compares its return value, output and log with
 * exact strings. Most tests go through preprocess(), which puts a newline before the text, lets
 * the test change the settings and gathers the outcome in a Result. Tables of cases share one
 * struct, whose second string is the expected output in some tests and the expected message in
 * others. Included files come from loaders in memory that are registered with the process's file
 * system.
 */
#include "base/render/Preprocessor.h"
#include "base/io/FileSystem.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Result {
    bool ok = false;
    std::string output;
    std::string log;
};

// Runs a text that begins with a newline (so a directive on its first line is seen), with
// plain newlines in the output unless the test configures otherwise.
Result preprocess(const std::string& text, void (*configure)(PreprocessorSettings&) = nullptr) {
    RecordingLogSink log;
    Result result;
    // The settings hold only a pointer into this string, so it has to live until the run is over.
    const std::string input = "\n" + text;
    PreprocessorSettings settings;
    settings.inputText = input.data();
    settings.inputLength = static_cast<u32>(input.size());
    settings.outputString = &result.output;
    settings.crLf = false;
    // Applied last, so that a test can override the values set above. It is a plain function
    // pointer, which means the lambdas passed here cannot capture anything.
    if (configure != nullptr) configure(settings);
    Preprocessor preprocessor(settings);
    result.ok = preprocessor.run();
    result.log = log.joined();
    return result;
}

// In the tables of errors and warnings the second string is the message expected in the log, not
// the output.
struct Case {
    const char* input;
    const char* output;
};

// For inputs that must succeed. The input is printed with a failure because the cases carry no
// names.
void expectCases(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Result result = preprocess(cases[i].input);
        EXPECT_TRUE(result.ok) << cases[i].input << "\n" << result.log;
        EXPECT_EQ(result.output, cases[i].output) << cases[i].input;
    }
}

// A loader for names from the root, so that absolute include names can be tested.
MemoryFileLoader& rootedFiles() {
    // The initialiser runs once, so the loader is registered once. The file system owns it from
    // then on; the raw pointer is kept only to add files, and these stay for later tests.
    static MemoryFileLoader* const loader = [] {
        auto owned = std::make_unique<MemoryFileLoader>("/pp-test/");
        MemoryFileLoader* const raw = owned.get();
        FileSystem::getInstance().addFileLoader(std::move(owned));
        return raw;
    }();
    return *loader;
}

} // namespace

TEST(PreprocessorTest, CommentsAndStrings) {
    // Comments vanish but their newlines stay, and the blanks on both sides remain. Strings are
    // copied without looking for comments or macros inside. A backslash is dropped and shields
    // what follows: \A stays A although the macro A is defined.
    const Case cases[] = {
        {"a /* x */ b", "a  b"},
        {"/* two\nlines */x", "\nx"},
        {"x // comment\ny", "x \ny"},
        {"\"a // b /* c\"", "\"a // b /* c\""},
        {"#define A 1\n\"A\" A", "\n\"A\" 1"},
        {"'a\nb", "'a\nb"},
        {"'\\''", "'\\''"},
        {"a\\\nb", "a\nb"},
        {"#define A 1\n\\A A", "\nA 1"},
        {"\\\\", "\\"},
        {"a\r\nb", "a\nb"},
    };
    expectCases(cases, std::size(cases));
}

TEST(PreprocessorTest, LineSyncOffDropsTheNewlinesOfComments) {
    // With line sync on, the same input gives a newline before the x, as in the table above.
    const Result result =
        preprocess("/* two\nlines */x", [](PreprocessorSettings& s) { s.lineSync = false; });
    EXPECT_EQ(result.output, "x");
}

TEST(PreprocessorTest, DirectivesKeepTheLineCount) {
    // The text has eight newlines, one of them inside the continued definition, and the output has
    // eight as well. L therefore expands on the sixth line of both, and messages about later lines
    // keep their numbers.
    const char* const text = "#define L a \\\n b\n#ifdef A\nx\n#else\nL\n#endif\n#define B\ny";
    const Result kept = preprocess(text);
    const Result consumed =
        preprocess(text, [](PreprocessorSettings& s) { s.keepTrailingBlank = false; });
    EXPECT_EQ(kept.output, "\n\n\n\n\na  b\n\n\ny");
    EXPECT_EQ(consumed.output, kept.output);
}

TEST(PreprocessorTest, StringCutByItsLineWarnsWhenWarningsAreOn) {
    // The string ends at the newline and the run still succeeds. Only the warning depends on the
    // setting, not the output.
    const Result quiet = preprocess("'ab\n");
    EXPECT_EQ(quiet.log, "");
    const Result loud = preprocess("'ab\n", [](PreprocessorSettings& s) { s.warnings = true; });
    EXPECT_TRUE(loud.ok);
    EXPECT_EQ(loud.output, "'ab\n");
    EXPECT_EQ(loud.log,
              "defaultFilename(1) : warning: possible comment/string termination problem\n");
}

TEST(PreprocessorTest, UnterminatedCommentFailsTheRun) {
    // A failure shows in three ways: the return value, the log, and a notice written into the
    // output itself.
    const Result result = preprocess("x /* never closed");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.output.find("Preprocession failed, check log"), std::string::npos);
    EXPECT_NE(result.log.find(") : error: input ended while scanning a comment/string\n"),
              std::string::npos);
}

TEST(PreprocessorTest, MemoryTextBeginsWithTheCharacterBefore) {
    RecordingLogSink log;
    // Set up without the helper, because the helper's own newline would hide what is tested. The
    // first byte only serves as the character before the text and is not copied, so one of the two
    // newlines is left.
    const std::string text = "\n#define A 1\nA";
    std::string output;
    PreprocessorSettings settings;
    settings.inputText = text.data();
    settings.inputLength = static_cast<u32>(text.size());
    settings.outputString = &output;
    settings.crLf = false;
    EXPECT_TRUE(Preprocessor(settings).run());
    EXPECT_EQ(output, "\n1");

    // Without a leading newline the first line holds no directive, and its first byte is lost.
    const std::string plain = "X#define";
    settings.inputText = plain.data();
    settings.inputLength = static_cast<u32>(plain.size());
    output.clear();
    EXPECT_TRUE(Preprocessor(settings).run());
    EXPECT_EQ(output, "#define");

    // Length 0 with a valid pointer is an empty text and succeeds. A null pointer is an error even
    // at length 0, and in that case nothing is written to the output.
    settings.inputLength = 0;
    output.clear();
    EXPECT_TRUE(Preprocessor(settings).run());
    EXPECT_EQ(output, "");

    settings.inputText = nullptr;
    EXPECT_FALSE(Preprocessor(settings).run());
    EXPECT_EQ(output, "");
    // The whole log is compared, which also shows that the three runs before it logged nothing.
    EXPECT_EQ(log.joined(), "defaultFilename(1) : error: no input data set\n");
}

TEST(PreprocessorTest, CrLfConvertsEveryNewlineOnce) {
    // The first line already ends in \r\n and must not gain a second \r. The newline inside the
    // comment is converted too.
    const Result result =
        preprocess("a\r\nb\n#define X 1\nX /*\n*/", [](PreprocessorSettings& s) { s.crLf = true; });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, "a\r\nb\r\n\r\n1 \r\n");
}

TEST(PreprocessorTest, MacroCalls) {
    // Arguments are taken only when the parenthesis follows the name directly, so "F (1)" calls F
    // with an empty argument and leaves " (1)" behind. An argument list that is never closed stays
    // as text in the same way. Missing arguments are empty and surplus ones are dropped. Commas
    // inside parentheses, strings or comments do not separate. A macro with an empty body swallows
    // its list, while "A(x)" with the body 1 keeps it.
    const Case cases[] = {
        {"#define F(a,b) [a|b]\nF(1, 2)", "\n[1| 2]"},
        {"#define T(n) TEXUNIT#1\nT(0)", "\nTEXUNIT0"},
        {"#define P [#1,#2]\nP(x,y) P", "\n[x,y] [,]"},
        {"#define F(x) <x>\nF (1)", "\n<> (1)"},
        {"#define F(x) <x>\nF(1, (2", "\n<>(1, (2"},
        {"#define F(x) <x>\nF((1,2),3)", "\n<(1,2)>"},
        {"#define F(x) <x>\nF(\"a,b\")", "\n<\"a,b\">"},
        {"#define F(x) <x>\nF(a /* , */)", "\n<a >"},
        {"#define F(a,b) a-b\nF(1)", "\n1-"},
        {"#define E\nE(1,2)x", "\nx"},
        {"#define A 1\nA(x)", "\n1(x)"},
        {"#define A B\n#define B 2\nA", "\n\n2"},
        {"#define x 9\n#define F(x) x\nF(1) x", "\n\n1 9"},
        {"#define F(a) <a>\n#define G(b) F(b)F(b)\nG(G(1))", "\n\n<<1><1>><<1><1>>"},
        {"#define A 1\nxA A_ A", "\nxA A_ 1"},
        {"#define L a \\\n b\nL.", "\n\na  b."},
        {"#define A 1\n#undef A\nA", "\n\nA"},
    };
    expectCases(cases, std::size(cases));
}

TEST(PreprocessorTest, CounterMacroNumbersTextureUnits) {
    // In the first use the argument _curUnit is 0 and gives TEXUNIT0. IncrementCurUnit then
    // redefines _curUnit as the value of 0 + 1 and leaves no text, only the blank before it. This
    // works because #defeval evaluates its body at once; a plain definition would refer to itself.
    const Result result = preprocess("#define _curUnit 0\n"
                                     "#define IncrementCurUnit #defeval _curUnit #eval _curUnit+1\n"
                                     "#define TEXUNITN_(number) TEXUNIT#1\n"
                                     "#define TEXUNITN TEXUNITN_(_curUnit) IncrementCurUnit\n"
                                     "TEXUNITN\nTEXUNITN\nTEXUNITN\n");
    EXPECT_TRUE(result.ok) << result.log;
    EXPECT_EQ(result.output, "\n\n\n\nTEXUNIT0 \nTEXUNIT1 \nTEXUNIT2 \n");
}

TEST(PreprocessorTest, Conditionals) {
    const Case cases[] = {
        {"#ifdef A\na\n#else\nb\n#endif\nc", "\n\n\nb\n\nc"},
        {"#define A\n#ifdef A\na\n#else\nb\n#endif", "\n\na\n\n\n"},
        {"#ifndef A\na\n#endif", "\na\n"},
        {"#define A 5\n#if A > 3\ny\n#endif", "\n\ny\n"},
        {"#if A > 3\ny\n#endif", "\ny\n"},
        {"#if -1\nn\n#endif\n#if 2\ny\n#endif", "\n\n\n\ny\n"},
        {"#if 0\na\n#elif 1\nb\n#else\nc\n#endif", "\n\n\nb\n\n\n"},
        {"#if 1\na\n#elif 1\nb\n#endif", "\na\n\n\n"},
        {"#if 0\n#if 1\na\n#else\nb\n#endif\n#else\nc\n#endif", "\n\n\n\n\n\n\nc\n"},
        {"#if 0\n#eval 1+1\n#endif", "\n\n"},
        {"#if 0\n#define A 1\n#endif\nA", "\n\n\nA"},
        {"#define FOO\n#if defined(FOO)\ny\n#endif", "\n\ny\n"},
        {"#if defined(FOO)\ny\n#endif", "\n\n"},
        {"#if 1\n#endif  \nx", "\n\nx"},
        {"#pragma once\nx", "#pragma once\nx"},
    };
    expectCases(cases, std::size(cases));
}

TEST(PreprocessorTest, EvalAndDefeval) {
    // Division binds tighter than multiplication: 12 * 6 / 4 is 12 * (6 / 4) = 12 * 1 = 12.
    // Operands that are not numbers are compared as text. Literals that are too large stop at
    // 2147483647, while sums wrap around. Quotients are cut towards zero, so -7 / 2 is -3.
    // #defeval expands its body without calculating it: B becomes 2+2 and keeps that value after A
    // is undefined.
    const Case cases[] = {
        {"#eval 7 / 2 * 2", "6"},
        {"#eval 12 * 6 / 4", "12"},
        {"#eval 10 - 4 - 3", "3"},
        {"#eval 1 + 2 * 3", "7"},
        {"#eval 2*(-3)", "-6"},
        {"#eval length(abc)", "3"},
        {"#eval abc == abcd", "0"},
        {"#eval abc < abcd", "1"},
        {"#eval 0x10 + 010", "24"},
        {"#eval 99999999999", "2147483647"},
        {"#eval (0-2147483647-1) / (0-1)", "-2147483648"},
        {"#eval (0-2147483647-1) % (0-1)", "0"},
        {"#eval 2147483647 + 1", "-2147483648"},
        {"#eval ~0", "-1"},
        {"#eval !0 && !!5", "1"},
        {"#eval 1 | 4 ^ 1 & 3", "5"},
        {"#eval 7 % 4", "3"},
        {"#eval -7 / 2", "-3"},
        {"#eval defined(X)", "0"},
        {"#define X 3\n#eval X*X", "\n9"},
        {"#define A 2\n#defeval B A+A\n#undef A\nB", "\n\n\n2+2"},
        {"#defeval E\n[E]", "\n[]"},
    };
    expectCases(cases, std::size(cases));
}

TEST(PreprocessorTest, DivisionByZeroGivesZeroWithAWarning) {
    // Unlike a malformed expression, a zero divisor does not fail the run. The result is 0, and
    // the warning appears although the helper leaves the warnings setting alone.
    const Result result = preprocess("#eval 10 % 0\n#eval 1 / 0");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.output, "0\n0");
    EXPECT_EQ(result.log, "Warning: modulo with zero in string arithmetic evaluation\n"
                          "Warning: dividing by zero in string arithmetic evaluation\n");
}

TEST(PreprocessorTest, ErrorsFailTheRun) {
    // A negative operand needs parentheses: 2*-3 fails, whereas 2*(-3) is accepted in the test
    // above. A bare word that is not a number fails as a condition, although the same word may be
    // compared.
    const Case cases[] = {
        {"#if 2*-3\n#endif", "failed to compute arithmetic evalulation"},
        {"#if UNDEFINED\n#endif", "failed to compute arithmetic evalulation"},
        {"#endif", "#endif without #if"},
        {"#elif 1", "#elif without #if"},
        {"#include", "missing argument in meta macro"},
        {"#include \"\"", "missing filename in #include"},
        {"#undef 1+", "#undef requires an identififier"},
        {"#ifdef (", "unfinished macro argument"},
        {"#ifdef a+b", "#ifdef requires an identififier"},
        {"#define F(a b) x", "#define with named args needs identifiers as arg names"},
        {"#define (x) y", "#define requires an identifier"},
        {"#define +", "#define/#defeval requires an identifier or a single macro call"},
        {"#defeval (x) y", "#defeval requires an identifier"},
        {"#define F(a)+", "#define/#defeval requires an identifier or a single macro call"},
        {"#if 1 (", "unfinished macro"},
    };
    for (const Case& c : cases) {
        const Result result = preprocess(c.input);
        EXPECT_FALSE(result.ok) << c.input;
        // The text before and after the message ties the match to the whole message, so a change
        // of wording in the preprocessor has to be repeated in this table.
        EXPECT_NE(result.log.find(std::string(") : error: ") + c.output + "\n"), std::string::npos)
            << c.input << "\n"
            << result.log;
        EXPECT_NE(result.output.find("Preprocession failed, check log"), std::string::npos);
    }
}

TEST(PreprocessorTest, FiftiethNestedIfIsTooDeep) {
    std::string text;
    for (int i = 0; i < 49; ++i)
        text += "#if 1\n";
    // All 49 groups are still open when the text ends, and the run succeeds: a missing #endif is
    // not reported.
    EXPECT_TRUE(preprocess(text).ok);
    const Result result = preprocess(text + "#if 1\n");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.log.find("defaultFilename(50) : error: too many nested #ifs\n"),
              std::string::npos);
}

TEST(PreprocessorTest, SelfReferenceIsBoundedAndNamesItsPlace) {
    // A macro naming itself, two macros naming each other, and a function-like macro calling
    // itself. Each would expand for ever without the limit on nesting.
    const char* const inputs[] = {"#define A A\nA", "#define A B\n#define B A\nx\nB",
                                  "#define F(x) F(x)\nF(1)"};
    for (const char* input : inputs) {
        const Result result = preprocess(input);
        EXPECT_FALSE(result.ok) << input;
        EXPECT_NE(result.log.find("Error: defaultFilename("), std::string::npos) << result.log;
        EXPECT_NE(result.log.find("nested too deeply"), std::string::npos) << result.log;
    }
    const Result line = preprocess("\n\n#define A A\nA");
    EXPECT_NE(line.log.find("Error: defaultFilename(4): macro expansions nested too deeply\n"),
              std::string::npos)
        << line.log;
}

TEST(PreprocessorTest, WorkLimitStopsRunawayExpansion) {
    // Each macro is the one before it written twice, so A39 stands for 2^39 copies of sixteen
    // characters. The nesting is only forty deep, so a limit on depth would not stop it; the limit
    // on total work does, set here to 2^20.
    std::string text = "#define A0 xxxxxxxxxxxxxxxx\n";
    for (int i = 1; i < 40; ++i)
        text += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                std::to_string(i - 1) + "\n";
    const Result result =
        preprocess(text + "A39", [](PreprocessorSettings& s) { s.workLimit = 1 << 20; });
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.log.find("work limit"), std::string::npos);
}

TEST(PreprocessorTest, IncludesResolveBesideTheIncludingFile) {
    MemoryFileLoader& files = MemoryFileLoader::global();
    files.files["memory/shared/shader/a.cg"] = "#define FROM_A 1\nA\r\n";
    // Quotes, angle brackets and a bare name all mean the same: the file is looked for in the
    // folder of the including file, which is taken from the fileName setting.
    for (const char* directive : {"#include \"a.cg\"", "#include <a.cg>", "#include a.cg"}) {
        const Result result =
            preprocess(std::string("x\n") + directive + "\nFROM_A", [](PreprocessorSettings& s) {
                s.fileName = "memory/shared/shader/main.cg";
            });
        EXPECT_TRUE(result.ok) << result.log;
        // One marker announces the included file and another the return to the including one. The
        // empty line after the first is the #define inside a.cg, whose macro stays defined after
        // the include.
        EXPECT_EQ(result.output,
                  "x\n//include a.cg(1):1\n\nA\n//include memory/shared/shader/main.cg(2):2\n\n1");
    }
    const Result noSync = preprocess("#include a.cg\nFROM_A", [](PreprocessorSettings& s) {
        s.fileName = "memory/shared/shader/main.cg";
        s.lineSync = false;
        s.crLf = true;
    });
    // Without line sync the markers are gone, but each source line still ends its own line: the
    // definition, the A and the include.
    EXPECT_EQ(noSync.output, "\r\nA\r\n\r\n1");
}

TEST(PreprocessorTest, IncludeFromTheRootAndMissingIncludes) {
    rootedFiles().files["/pp-test/b.cg"] = "B";
    // The name begins at the root, so the folder of the including file, memory/x, is not put
    // before it.
    const Result rooted = preprocess("#include /pp-test/b.cg", [](PreprocessorSettings& s) {
        s.fileName = "memory/x/main.cg";
        s.lineSync = false;
    });
    EXPECT_TRUE(rooted.ok);
    EXPECT_EQ(rooted.output, "B");

    // A file that cannot be found is only a warning. The directive leaves its empty line and the
    // text after it is still processed.
    const Result missing =
        preprocess("#include nothing.cg\nx", [](PreprocessorSettings& s) { s.warnings = true; });
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.output, "\nx");
    EXPECT_EQ(missing.log, "defaultFilename(1) : warning: Could find include file: nothing.cg\n");
}

TEST(PreprocessorTest, SelfIncludeIsBounded) {
    rootedFiles().files["/pp-test/self.cg"] = "#include /pp-test/self.cg\n";
    const Result result = preprocess("#include /pp-test/self.cg");
    EXPECT_FALSE(result.ok);
    // The error names the included file and the line of its #include, not the outer text where the
    // chain began.
    EXPECT_NE(result.log.find("Error: /pp-test/self.cg(1): #include nested too deeply\n"),
              std::string::npos)
        << result.log.substr(0, 300);
}

TEST(PreprocessorTest, ReadsAndWritesFiles) {
    MemoryFileLoader& files = MemoryFileLoader::global();
    files.files["memory/pp/in.cg"] = "#define Q 7\r\nQ\r\n";
    std::unique_ptr<File> in(FileSystem::getInstance().openFile("memory/pp/in.cg", FileModeRead));
    std::unique_ptr<File> out(
        FileSystem::getInstance().openFile("memory/pp/out.cg", FileModeWrite));
    ASSERT_TRUE(in && out);
    std::string text;
    // Both outputs are set and receive the same text. The line ending setting is left at its
    // default here, and the output has \r\n.
    PreprocessorSettings settings;
    settings.inputFile = in.get();
    settings.outputFile = out.get();
    settings.outputString = &text;
    EXPECT_TRUE(Preprocessor(settings).run());
    // The file is closed before its contents are compared, so that the check sees the finished
    // file.
    EXPECT_TRUE(out->close());
    EXPECT_EQ(text, "\r\n7\r\n");
    EXPECT_EQ(files.files["memory/pp/out.cg"], text);
}

TEST(PreprocessorTest, CommentSpecificationsAreConfigurable) {
    RecordingLogSink log;
    PreprocessorSettings settings;
    settings.addCommentSpec("<<", ">>", "QQQ", 0, 0); // body evaluated, delimiters dropped
    settings.addCommentSpec("[[", "]]", "qqq", 0, 0); // body kept as it is
    // The letter x is not valid and is reported at once, yet the specification remains in force:
    // {A} disappears from the output together with its delimiters.
    settings.addCommentSpec("{", "}", "xcc", 0, 0);
    EXPECT_EQ(log.joined(), "error: invalid comment/string specification\n");
    const std::string text = "\n#define A 1\n<<A>> [[A]] {A}";
    std::string output;
    settings.inputText = text.data();
    settings.inputLength = static_cast<u32>(text.size());
    settings.outputString = &output;
    settings.crLf = false;
    EXPECT_TRUE(Preprocessor(settings).run());
    EXPECT_EQ(output, "\n1 A ");
}

TEST(PreprocessorTest, WarningsOnlyWhenEnabled) {
    // The last case defines the name "defined" itself, and the warning comes when #if brings in
    // its own macro of that name.
    const Case cases[] = {
        {"#undef A B", "extra argument to #undef ignored"},
        {"#ifdef A B\n#endif", "extra argument to #ifdef ignored"},
        {"#ifndef A B\n#endif", "extra argument to #ifndef ignored"},
        {"#if 1\n#endif x", "extra argument to #endif ignored"},
        {"#if 1\n#else x\n#endif", "extra argument to #else ignored"},
        {"#include a.cg b", "extra argument to #include ignored"},
        {"#define defined 1\n#if 1\n#endif", "macro defined() already defined"},
    };
    for (const Case& c : cases) {
        const Result quiet = preprocess(c.input);
        const Result loud = preprocess(c.input, [](PreprocessorSettings& s) { s.warnings = true; });
        EXPECT_TRUE(quiet.ok && loud.ok) << c.input;
        EXPECT_EQ(quiet.log, "") << c.input;
        // Turning warnings on must change only the log. Both runs succeed with the same output, so
        // the setting can be switched without affecting the result.
        EXPECT_EQ(quiet.output, loud.output) << c.input;
        EXPECT_NE(loud.log.find(std::string(") : warning: ") + c.output + "\n"), std::string::npos)
            << c.input << "\n"
            << loud.log;
    }
}
