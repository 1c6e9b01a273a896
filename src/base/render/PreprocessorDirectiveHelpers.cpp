/*
 * Carries out the work that defining and conditional directives share, on argument ranges that are
 * positions in the preprocessor's current input. A definition follows a fixed order: evaluate the
 * body if asked, check the name, replace the old record, write the newlines, then store the body
 * and classify the macro by its parameters. The test for a defined name opens a conditional level
 * and sets its state from the macro table. Lasting state is kept in the Preprocessor, none of it
 * here.
 */
#include "base/render/PreprocessorDirectiveHelpers.h"

#include "base/render/Preprocessor.h"

#include <string>

std::string_view directiveIdentifier(Preprocessor& preprocessor,
                                     const PreprocessorArguments& arguments) {
    u32 start = arguments.firstStart;
    u32 end = arguments.firstEnd;
    preprocessor.trimRange(start, end);
    // The whole range must be one identifier: for a b the identifier ends before the range does,
    // and the empty result tells the caller to report an error.
    if (start == end || preprocessor.identifierEnd(start) != end) return {};
    return preprocessor.rangeText(start, end);
}

i32 evaluateDirectiveExpression(Preprocessor& preprocessor,
                                const PreprocessorArguments& arguments) {
    // A blank separator splits a == b into a and == b, so the expression is taken from the start
    // of the first argument to the end of the second.
    const u32 end = arguments.count == 2 ? arguments.secondEnd : arguments.firstEnd;
    return preprocessor.evaluateCondition(arguments.firstStart, end);
}

void warnExtraArgument(Preprocessor& preprocessor, bool extra, const char* directive) {
    if (extra)
        preprocessor.reportWarning(std::string("extra argument to #") + directive + " ignored");
}

namespace {

void storeNamedArguments(Preprocessor& preprocessor, const PreprocessorArguments& arguments,
                         const std::string& directive, MacroDefinition& record) {
    const size_t count = arguments.namedStarts.size();
    auto names = std::make_shared<std::vector<std::string>>();
    for (size_t i = 0; i < count; ++i) {
        u32 start = arguments.namedStarts[i];
        u32 end = arguments.namedEnds[i];
        preprocessor.trimRange(start, end);
        if (count == 1 && start == end) break; // an empty parameter list
        if (start == end || preprocessor.identifierEnd(start) != end) {
            preprocessor.reportError(directive + " with named args needs identifiers as arg names");
            break;
        }
        names->emplace_back(preprocessor.rangeText(start, end));
    }
    if (names->empty()) {
        preprocessor.findPositionalReferences(record);
        return;
    }
    // With named parameters kind holds their number, so f(x, y) gets 2.
    record.kind = static_cast<i32>(names->size());
    record.namedArguments = std::move(names);
}

} // namespace

void defineMacroDirective(Preprocessor& preprocessor, const PreprocessorArguments& arguments,
                          bool evaluate) {
    if (!preprocessor.isActive()) {
        preprocessor.outputDirectiveNewline();
        return;
    }
    const std::string directive = evaluate ? "#defeval" : "#define";
    std::string body;
    // Runs before the old record is removed, so with x defined as 1, #defeval x x+1 stores 1+1.
    if (evaluate && arguments.count == 2)
        body = preprocessor.processText(
            preprocessor.rangeText(arguments.secondStart, arguments.secondEnd), 0);
    const std::string name(directiveIdentifier(preprocessor, arguments));
    if (name.empty()) {
        preprocessor.reportError(directive + " requires an identifier");
        return;
    }
    // Removing the old record first lets a redefinition pass without the warning in defineMacro.
    preprocessor.undefineMacro(name);
    MacroDefinition& record = preprocessor.defineMacro(name);
    const u32 bodyEnd = arguments.count == 2 ? arguments.secondEnd : arguments.firstEnd;
    // Every line the directive spans stays a line of the output, its own newline included.
    preprocessor.syncLines(preprocessor.rangeText(1, bodyEnd), 0);
    preprocessor.outputDirectiveNewline();
    if (!evaluate && arguments.count == 2)
        body = preprocessor.copyArgumentText(arguments.secondStart, arguments.secondEnd, 0);
    record.body = std::move(body);
    record.definedInComment = preprocessor.getInput().inComment;
    // Comes last because findPositionalReferences scans record.body.
    storeNamedArguments(preprocessor, arguments, directive, record);
}

void testDefinedDirective(Preprocessor& preprocessor, const PreprocessorArguments& arguments,
                          bool wanted, const char* directive) {
    preprocessor.outputDirectiveNewline();
    // Inside skipped text the new level keeps its inherited state and the name is not checked.
    if (!preprocessor.enterConditional()) return;
    warnExtraArgument(preprocessor, arguments.count == 2, directive);
    const std::string_view name = directiveIdentifier(preprocessor, arguments);
    if (name.empty()) {
        preprocessor.reportError(std::string("#") + directive + " requires an identififier");
        return;
    }
    const bool defined = preprocessor.findMacro(name) != nullptr;
    preprocessor.setConditionalState(defined == wanted ? Preprocessor::Active
                                                       : Preprocessor::Skipping);
}
