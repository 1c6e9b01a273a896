#include "base/render/PreprocessorMetaMacros.h"

#include "base/render/Preprocessor.h"

#include <string>

namespace {

// The trimmed first argument when it is exactly one identifier; empty otherwise.
std::string_view firstIdentifier(Preprocessor& preprocessor,
                                 const PreprocessorArguments& arguments) {
    u32 start = arguments.firstStart;
    u32 end = arguments.firstEnd;
    preprocessor.trimRange(start, end);
    if (start == end || preprocessor.identifierEnd(start) != end) return {};
    return preprocessor.rangeText(start, end);
}

// The expression of #if, #elif and #eval: both arguments when there are two.
i32 evaluateExpression(Preprocessor& preprocessor, const PreprocessorArguments& arguments) {
    const u32 end = arguments.count == 2 ? arguments.secondEnd : arguments.firstEnd;
    return preprocessor.evaluateCondition(arguments.firstStart, end);
}

void warnExtraArgument(Preprocessor& preprocessor, bool extra, const char* directive) {
    if (extra)
        preprocessor.reportWarning(std::string("extra argument to #") + directive + " ignored");
}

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
    record.kind = static_cast<i32>(names->size());
    record.namedArguments = std::move(names);
}

void defineMacro(Preprocessor& preprocessor, const PreprocessorArguments& arguments,
                 bool evaluate) {
    if (!preprocessor.isActive()) {
        preprocessor.outputDirectiveNewline();
        return;
    }
    const std::string directive = evaluate ? "#defeval" : "#define";
    std::string body;
    if (evaluate && arguments.count == 2)
        body = preprocessor.processText(
            preprocessor.rangeText(arguments.secondStart, arguments.secondEnd), 0);
    const std::string name(firstIdentifier(preprocessor, arguments));
    if (name.empty()) {
        preprocessor.reportError(directive + " requires an identifier");
        return;
    }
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
    storeNamedArguments(preprocessor, arguments, directive, record);
}

void testDefined(Preprocessor& preprocessor, const PreprocessorArguments& arguments, bool wanted,
                 const char* directive) {
    preprocessor.outputDirectiveNewline();
    if (!preprocessor.enterConditional()) return;
    warnExtraArgument(preprocessor, arguments.count == 2, directive);
    const std::string_view name = firstIdentifier(preprocessor, arguments);
    if (name.empty()) {
        preprocessor.reportError(std::string("#") + directive + " requires an identififier");
        return;
    }
    const bool defined = preprocessor.findMacro(name) != nullptr;
    preprocessor.setConditionalState(defined == wanted ? Preprocessor::Active
                                                       : Preprocessor::Skipping);
}

} // namespace

void PreprocessorMetaMacroDefine::execute(Preprocessor& preprocessor,
                                          const PreprocessorArguments& arguments) {
    defineMacro(preprocessor, arguments, false);
}

void PreprocessorMetaMacroDefeval::execute(Preprocessor& preprocessor,
                                           const PreprocessorArguments& arguments) {
    defineMacro(preprocessor, arguments, true);
}

void PreprocessorMetaMacroUndef::execute(Preprocessor& preprocessor,
                                         const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    if (!preprocessor.isActive()) return;
    warnExtraArgument(preprocessor, arguments.count == 2, "undef");
    const std::string_view name = firstIdentifier(preprocessor, arguments);
    if (name.empty())
        preprocessor.reportError("#undef requires an identififier");
    else
        preprocessor.undefineMacro(name);
}

void PreprocessorMetaMacroIfdef::execute(Preprocessor& preprocessor,
                                         const PreprocessorArguments& arguments) {
    testDefined(preprocessor, arguments, true, "ifdef");
}

void PreprocessorMetaMacroIfndef::execute(Preprocessor& preprocessor,
                                          const PreprocessorArguments& arguments) {
    testDefined(preprocessor, arguments, false, "ifndef");
}

void PreprocessorMetaMacroEndif::execute(Preprocessor& preprocessor,
                                         const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    if (!preprocessor.isActive()) {
        preprocessor.leaveConditional();
        return;
    }
    warnExtraArgument(preprocessor, arguments.count > 0, "endif");
    if (preprocessor.getConditionalDepth() == 0)
        preprocessor.reportError("#endif without #if");
    else
        preprocessor.leaveConditional();
}

void PreprocessorMetaMacroElse::execute(Preprocessor& preprocessor,
                                        const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    if (preprocessor.isActive()) warnExtraArgument(preprocessor, arguments.count > 0, "else");
    const u32 depth = preprocessor.getConditionalDepth();
    if (depth == 0 || preprocessor.getConditionalState(depth - 1) != Preprocessor::Active) return;
    const u32 state = preprocessor.getConditionalState(depth);
    if (state != Preprocessor::Done)
        preprocessor.setConditionalState(state == Preprocessor::Active ? Preprocessor::Skipping
                                                                       : Preprocessor::Active);
}

void PreprocessorMetaMacroInclude::execute(Preprocessor& preprocessor,
                                           const PreprocessorArguments& arguments) {
    if (!preprocessor.isActive()) {
        preprocessor.outputDirectiveNewline();
        return;
    }
    warnExtraArgument(preprocessor, arguments.count == 2, "include");
    u32 start = arguments.firstStart;
    u32 end = arguments.firstEnd;
    preprocessor.trimRange(start, end);
    std::string_view name = preprocessor.rangeText(start, end);
    if (name.size() >= 2 && ((name.front() == '"' && name.back() == '"') ||
                             (name.front() == '<' && name.back() == '>')))
        name = name.substr(1, name.size() - 2);
    if (name.empty()) {
        preprocessor.reportError("missing filename in #include");
        return;
    }
    if (preprocessor.includeFile(std::string(name))) preprocessor.outputDirectiveNewline();
}

void PreprocessorMetaMacroEval::execute(Preprocessor& preprocessor,
                                        const PreprocessorArguments& arguments) {
    if (!preprocessor.isActive()) return;
    preprocessor.outputUnconverted(std::to_string(evaluateExpression(preprocessor, arguments)));
}

void PreprocessorMetaMacroIf::execute(Preprocessor& preprocessor,
                                      const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    if (!preprocessor.enterConditional()) return;
    const bool taken = evaluateExpression(preprocessor, arguments) > 0;
    preprocessor.setConditionalState(taken ? Preprocessor::Active : Preprocessor::Skipping);
}

void PreprocessorMetaMacroElif::execute(Preprocessor& preprocessor,
                                        const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    const u32 depth = preprocessor.getConditionalDepth();
    if (depth == 0) {
        preprocessor.reportError("#elif without #if");
        return;
    }
    if (preprocessor.getConditionalState(depth - 1) != Preprocessor::Active) return;
    if (preprocessor.getConditionalState(depth) != Preprocessor::Skipping) {
        preprocessor.setConditionalState(Preprocessor::Done);
        return;
    }
    preprocessor.setConditionalState(Preprocessor::Active);
    const bool taken = evaluateExpression(preprocessor, arguments) > 0;
    preprocessor.setConditionalState(taken ? Preprocessor::Active : Preprocessor::Skipping);
}

void addMetaMacros(std::vector<std::unique_ptr<PreprocessorMetaMacro>>& directives) {
    directives.push_back(std::make_unique<PreprocessorMetaMacroDefine>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroUndef>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroIfdef>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroIfndef>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroEndif>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroElse>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroInclude>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroDefeval>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroEval>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroIf>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroElif>());
}
