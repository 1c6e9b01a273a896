// Checks the preprocessor against GNU cpp on generated sources that use only what both
// agree on: object-like macros, function-like macros called with their argument list
// right after the name, comments and #ifdef/#ifndef/#else/#endif.
#include "base/render/Preprocessor.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Builds a random source from lines, which are definitions, conditionals or plain expressions. It
// remembers the macros it has defined so that later lines can test and call them. The seed fixes
// every choice, so a failing source can be made again.
class SourceGenerator {
public:
    explicit SourceGenerator(unsigned seed) : random(seed) {}

    std::string generate() {
        std::string source;
        const int lines = pick(20, 60);
        for (int i = 0; i < lines; ++i)
            source += line(0);
        return source;
    }

private:
    struct Macro {
        std::string name;
        int arity; // 0: object-like
    };

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // Two kinds in ten define a macro and one opens a conditional. At depth 3 that kind falls
    // through to plain text, which limits conditionals to three levels and ends the recursion
    // between line() and conditional().
    std::string line(int depth) {
        const int kind = pick(0, 9);
        if (kind <= 1) return define();
        if (kind == 2 && depth < 3) return conditional(depth);
        std::string text = expression(2, {}, 0);
        // The comma and the unclosed parenthesis would upset a preprocessor that looked for macro
        // calls inside comments.
        if (pick(0, 5) == 0) text += " /* a, comment ( */ " + expression(1, {}, 0);
        if (pick(0, 5) == 0) text += " // to the end of the line";
        return text + "\n";
    }

    std::string define() {
        // Numbering by the count of macros keeps names unique, so nothing is ever redefined. A
        // macro defined in a skipped group is listed too, and later lines may then use a name that
        // was never really defined.
        Macro macro{"M" + std::to_string(macros.size()), pick(0, 1) == 0 ? 0 : pick(1, 3)};
        std::vector<std::string> parameters;
        std::string head = "#define " + macro.name;
        if (macro.arity > 0) {
            head += "(";
            for (int i = 0; i < macro.arity; ++i) {
                parameters.push_back(std::string(1, static_cast<char>('a' + i)));
                head += (i == 0 ? "" : ",") + parameters.back();
            }
            head += ")";
        }
        macroBudget = 1; // a body calls at most one macro, so expansions grow slowly
        std::string body = expression(3, parameters, 0);
        if (pick(0, 4) == 0) body += " /* inside */ " + expression(1, parameters, 0);
        // Lifted only after the commented addition, which belongs to the same body and shares its
        // single call.
        macroBudget = -1;
        macros.push_back(macro); // bodies refer only to earlier macros: no recursion
        return head + " " + body + "\n";
    }

    std::string conditional(int depth) {
        // Mixing a temporary with a list element makes the expression yield a copy, and the
        // reference keeps that copy alive. Lines added below may grow the list without touching
        // it.
        const Macro& tested = macros.empty() ? Macro{"UNDEFINED", 0}
                                             : macros[pick(0, static_cast<int>(macros.size()) - 1)];
        std::string text = (pick(0, 1) == 0 ? "#ifdef " : "#ifndef ") + tested.name + "\n";
        for (int i = pick(1, 4); i > 0; --i)
            text += line(depth + 1);
        if (pick(0, 1) == 0) {
            text += "#else\n";
            for (int i = pick(1, 4); i > 0; --i)
                text += line(depth + 1);
        }
        return text + "#endif\n";
    }

    // Items joined by blanks, so that no name stands right before a parenthesis by chance.
    std::string expression(int maxItems, const std::vector<std::string>& parameters, int depth) {
        std::string text;
        for (int i = pick(1, maxItems); i > 0; --i) {
            if (!text.empty()) text += " ";
            text += item(parameters, depth);
        }
        return text;
    }

    std::string item(const std::vector<std::string>& parameters, int depth) {
        static const char* const tokens[] = {"x", "y1", "_z", "42", "0x1F", "+",  "-", "*",
                                             ";", "=",  "[",  "]",  ".",    "&&", "<"};
        const int kind = pick(0, 9);
        // Also the way out when no macro exists yet or the budget is spent. Parameters are not
        // considered in those cases, so such a body may ignore its own.
        if (kind <= 2 || macros.empty() || macroBudget == 0)
            return tokens[pick(0, std::size(tokens) - 1)];
        if (kind == 3 && !parameters.empty())
            return parameters[pick(0, static_cast<int>(parameters.size()) - 1)];
        if (kind == 4 && depth < 3) return "(" + expression(3, parameters, depth + 1) + ")";
        const Macro& macro = macros[pick(0, static_cast<int>(macros.size()) - 1)];
        // Spent before the arguments are built, so within a macro body these find a budget of 0
        // and hold no further call. The value -1 is left alone and means no limit.
        if (macroBudget > 0) --macroBudget;
        // At depth 3 a function-like macro would need arguments nested deeper still, and its bare
        // name is outside what both tools agree on, so a plain x takes its place.
        if (macro.arity == 0 || depth >= 3) return macro.arity == 0 ? macro.name : "x";
        std::string call = macro.name + "(";
        // Each argument has one or two items, so none is empty and their number always matches the
        // definition.
        for (int i = 0; i < macro.arity; ++i)
            call += (i == 0 ? "" : ",") + expression(2, parameters, depth + 1);
        return call + ")";
    }

    std::mt19937 random;
    std::vector<Macro> macros;
    int macroBudget = -1; // macros still allowed in the expression; -1: any number
};

// The tools place blanks and line ends differently, so only the remaining characters are compared.
// Two tokens wrongly run together would go unnoticed here.
std::string withoutBlanks(const std::string& text) {
    std::string result;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') result += c;
    return result;
}

} // namespace

TEST(PreprocessorOracleTest, MatchesGnuCppOnGeneratedSources) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string path = folder.file("source.c");
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const std::string source = SourceGenerator(seed).generate();
        ASSERT_TRUE(writeBinaryFile(path, {source.begin(), source.end()}));
        // -P leaves out the line markers and -undef the predefined macros, neither of which the
        // other side would produce.
        const CommandResult expected =
            runCommand("/usr/bin/cpp -P -undef " + path + " 2>/dev/null");
        ASSERT_EQ(expected.exitCode, 0) << source;

        RecordingLogSink log;
        // The preprocessor takes the first byte as the character before the text. Without this
        // newline a directive on the first line would not be recognised.
        const std::string input = "\n" + source;
        std::string output;
        PreprocessorSettings settings;
        settings.inputText = input.data();
        settings.inputLength = static_cast<u32>(input.size());
        settings.outputString = &output;
        Preprocessor preprocessor(settings);
        EXPECT_TRUE(preprocessor.run()) << log.joined();
        ASSERT_EQ(withoutBlanks(output), withoutBlanks(expected.text())) << "seed " << seed << "\n"
                                                                         << source;
    }
}
