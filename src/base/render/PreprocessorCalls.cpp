// Macro calls, their arguments and the macro table; directive recognition and conditions.
#include "base/render/Preprocessor.h"

#include "base/render/StringArithmetic.h"

namespace {

bool isBlankOrNewline(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// A pattern that can only match blanks and newlines.
bool isBlankPattern(std::string_view pattern) {
    for (const char c : pattern)
        if (!isBlankOrNewline(c) && (c < 1 || c > 4)) return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlankOrNewline(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrNewline(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Arguments

Preprocessor::ArgumentStop Preprocessor::scanArgument(const MacroSyntax& syntax, u32 ambience,
                                                      bool testSeparator, u32& p, u32& next) {
    // Separator and end are tested only at depth 0: with round brackets as stack characters,
    // a,(b,c)) gives the arguments a and (b,c) over two calls. On return p is the end of the
    // argument and next the position after the separator or end.
    u32 depth = 0;
    for (;;) {
        // Identifiers, comments and strings are passed over whole, so a separator or bracket
        // inside them has no effect.
        const u32 identifier = identifierEnd(p);
        if (identifier > p) {
            p = identifier;
            continue;
        }
        const u32 comment = commentEndAt(p, ambience, false);
        if (comment > p) {
            p = comment;
            continue;
        }
        if (input->atEnd(p)) {
            next = p;
            // The end of the input stands in for a newline end, so a directive on a last line
            // without a newline is complete; an open bracket still makes it unfinished.
            return depth == 0 && syntax.argumentEnd == "\n" ? ArgumentStop::End
                                                            : ArgumentStop::Unfinished;
        }
        const char c = static_cast<char>(input->getChar(p));
        if (syntax.stackChars.find(c) != std::string::npos) {
            ++depth;
        } else if (depth == 0) {
            next = p;
            if (testSeparator && matchSequence(syntax.argumentSeparator, next))
                return ArgumentStop::Separator;
            next = p;
            if (matchEndSequence(syntax.argumentEnd, next)) return ArgumentStop::End;
        } else if (syntax.unstackChars.find(c) != std::string::npos) {
            --depth;
        }
        ++p;
    }
}

// Fills call only once the end sequence is found; otherwise hasList stays false and the caller
// sees a name without a list. Nothing between the brackets still gives one argument, with start
// equal to end.
void Preprocessor::parseCallArguments(u32 p, u32 ambience, MacroCall& call) {
    const MacroSyntax& syntax = getRules().userSyntax;
    if (!matchSequence(syntax.argumentStart, p)) return;
    std::vector<u32> starts;
    std::vector<u32> ends;
    for (;;) {
        u32 start = p;
        u32 next = p;
        const ArgumentStop stop = scanArgument(syntax, ambience, true, p, next);
        if (stop == ArgumentStop::Unfinished) return;
        starts.push_back(start);
        ends.push_back(p);
        if (stop == ArgumentStop::End) {
            call.hasList = true;
            call.listEnd = next;
            call.argumentStarts = std::move(starts);
            call.argumentEnds = std::move(ends);
            return;
        }
        // Reached only after a separator, so a list of exactly 100 arguments passes and the
        // separator before a 101st fails.
        if (starts.size() == MaxMacroArguments) {
            reportError("too many macro parameters");
            return;
        }
        p = next;
    }
}

std::string Preprocessor::copyArgumentText(u32 start, u32 end, u32 ambience) {
    const u8 quote = getRules().userSyntax.quoteChar;
    std::string text;
    u32 p = start;
    while (p < end) {
        const u32 comment = commentEndAt(p, ambience, true);
        if (comment > p) {
            p = comment;
            continue;
        }
        // The quote character is copied together with the one after it, so that one is not tried
        // as the start of a comment. The quote stays in the text, where findPositionalReferences
        // relies on it.
        const u32 length = quote != 0 && input->getChar(p) == quote && p + 1 < end ? 2 : 1;
        text += rangeText(p, p + length);
        p += length;
    }
    return text;
}

// Calls

bool Preprocessor::parseMacroCall() {
    const MacroSyntax& syntax = getRules().userSyntax;
    u32 nameStart = 1;
    if (!matchStartSequence(syntax.start, nameStart)) return false;
    MacroCall call;
    call.identifierEnd = identifierEnd(nameStart);
    if (call.identifierEnd == nameStart) return false;
    const std::string_view name = rangeText(nameStart, call.identifierEnd);
    u32 nameEnd = call.identifierEnd;
    const bool hasNameEnd = matchEndSequence(syntax.end, nameEnd);
    // Parameters come before the macro table, so a parameter hides a macro of the same name. One
    // that got no argument writes nothing but is still consumed.
    if (hasNameEnd && input->namedArguments != nullptr) {
        const i32 index = findNamedArgument(name);
        if (index >= 0) {
            if (input->arguments != nullptr && static_cast<u32>(index) < input->arguments->size())
                write((*input->arguments)[index]);
            shiftIn(nameEnd);
            return true;
        }
    }
    const MacroDefinition* const record = findMacro(name);
    if (record == nullptr) return false;
    parseCallArguments(call.identifierEnd, 1, call);
    // A known name without a complete list or the closing sequence is no call; returning false
    // here leaves the input unshifted.
    if (!call.hasList && !hasNameEnd) return false;
    const u32 consumed = call.hasList ? call.listEnd : nameEnd;
    if (record->kind == MacroDefinition::KindDefined) {
        // The argument is copied rather than expanded, so the lookup is for the name as written,
        // not for what that macro expands to.
        if (call.argumentStarts.size() != 1) return false;
        const std::string argument =
            copyArgumentText(call.argumentStarts[0], call.argumentEnds[0], 1);
        write(findMacro(trimmed(argument)) != nullptr ? "1" : "0");
    } else if (!record->body.empty()) {
        expandMacro(*record, call);
    }
    // The ranges in call are positions in the input, so it may move on only after the argument
    // texts have been read.
    shiftIn(consumed);
    return true;
}

// Arguments are evaluated first, in the caller's input and under the caller's rules, so parameters
// of an enclosing macro resolve in them. The body then runs as a nested input under the rules
// stored when the macro was defined.
void Preprocessor::expandMacro(const MacroDefinition& record, const MacroCall& call) {
    // Evaluating the arguments may run directives that delete the record.
    const bool objectLikeWithList = record.kind == MacroDefinition::KindObjectLike &&
                                    call.hasList && record.rules->userSyntax.end.empty();
    std::string text = "\n";
    text += record.body;
    std::shared_ptr<const PreprocessorSpecs> rules = record.rules;
    PreprocessorInput expansion;
    expansion.namedArguments = record.namedArguments;
    expansion.inComment = record.definedInComment;

    for (size_t i = 0; i < call.argumentStarts.size(); ++i)
        expansion.ownArguments.push_back(
            processText(rangeText(call.argumentStarts[i], call.argumentEnds[i]), 1));
    // The evaluated list is put back behind the body, so with f defined as g, f(1,2) becomes
    // g(1,2) and the nested run can read it as a call of g. Trailing blanks go first so that the
    // list directly follows the name; the size test keeps the leading newline.
    if (objectLikeWithList) {
        const MacroSyntax& syntax = rules->userSyntax;
        while (text.size() > 1 && isBlankOrNewline(text.back()))
            text.pop_back();
        text += syntax.argumentStart;
        for (size_t i = 0; i < expansion.ownArguments.size(); ++i)
            text += (i == 0 ? "" : syntax.argumentSeparator) + expansion.ownArguments[i];
        text += syntax.argumentEnd;
    }
    expansion.setText(std::move(text));
    expansion.name = input->name;
    expansion.line = input->line;
    expansion.inMacro = !objectLikeWithList;
    expansion.arguments = &expansion.ownArguments;
    expansion.ambience = 0;
    expansion.output = input->output;
    pushRules(std::move(rules));
    runNested(expansion);
    popRules();
}

i32 Preprocessor::findNamedArgument(std::string_view text) const {
    if (input->namedArguments == nullptr) return -1;
    const std::vector<std::string>& names = *input->namedArguments;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<i32>(i);
    return -1;
}

// The macro table

MacroDefinition* Preprocessor::findMacro(std::string_view name) const {
    const auto found = macros.find(name);
    return found == macros.end() ? nullptr : found->second.get();
}

// Records are held by pointer, so the returned reference survives growth of the table, but not a
// later definition or removal of the same name.
MacroDefinition& Preprocessor::defineMacro(const std::string& name) {
    if (findMacro(name) != nullptr) reportWarning("macro " + name + " already definied");
    auto record = std::make_unique<MacroDefinition>();
    record->name = name;
    record->rules = rulesStack.back();
    MacroDefinition& entered = *record;
    macros[name] = std::move(record);
    return entered;
}

void Preprocessor::undefineMacro(std::string_view name) {
    const auto found = macros.find(name);
    if (found != macros.end()) macros.erase(found);
}

// Needs record.body to be complete. With # as prefix, a#1 makes the macro positional, while #0 or
// a reference after the quote character leaves it object-like.
void Preprocessor::findPositionalReferences(MacroDefinition& record) const {
    if (record.namedArguments != nullptr) return;
    record.kind = MacroDefinition::KindObjectLike;
    const MacroSyntax& syntax = getRules().userSyntax;
    const std::string& prefix = syntax.argumentReferencePrefix;
    const std::string& body = record.body;
    for (size_t i = 0; i < body.size(); ++i) {
        if (syntax.quoteChar != 0 && static_cast<u8>(body[i]) == syntax.quoteChar) {
            ++i;
        } else if (body.compare(i, prefix.size(), prefix) == 0 && i + prefix.size() < body.size() &&
                   body[i + prefix.size()] >= '1' && body[i + prefix.size()] <= '9') {
            record.kind = MacroDefinition::KindPositional;
            return;
        }
    }
}

// Directives

PreprocessorMetaMacro* Preprocessor::findDirective(std::string_view name) const {
    for (const auto& directive : directives)
        if (name == directive->getName()) return directive.get();
    return nullptr;
}

bool Preprocessor::parseDirective() {
    const MacroSyntax& syntax = getRules().directiveSyntax;
    u32 nameStart = 1;
    if (!matchStartSequence(syntax.start, nameStart) || input->atEnd(nameStart)) return false;
    const u32 nameEnd = identifierEnd(nameStart);
    const std::string_view name = rangeText(nameStart, nameEnd);
    PreprocessorArguments arguments;
    u32 end = 0;
    if (!parseDirectiveArguments(nameEnd, name == "define" || name == "defeval", arguments, end))
        return false;
    // With a blank separator or start, trailing blanks on the line would count as an argument. The
    // second is dropped before the first, so a count of 2 can fall to 0; with a bracket as start,
    // an empty pair keeps its count of 1.
    if (arguments.count == 2 && isBlankPattern(syntax.argumentSeparator) &&
        isBlankRange(arguments.secondStart, arguments.secondEnd, 0))
        arguments.count = 1;
    if (arguments.count == 1 && isBlankPattern(syntax.argumentStart) &&
        isBlankRange(arguments.firstStart, arguments.firstEnd, 0))
        arguments.count = 0;
    PreprocessorMetaMacro* const directive = findDirective(name);
    if (directive == nullptr) return false;
    if (directive->getArgumentCount() != 0 && arguments.count == 0)
        reportError("missing argument in meta macro");
    else
        directive->execute(*this, arguments);
    shiftIn(end);
    return true;
}

bool Preprocessor::parseDirectiveArguments(u32 nameEnd, bool isDefine,
                                           PreprocessorArguments& arguments, u32& end) {
    const MacroSyntax& syntax = getRules().directiveSyntax;
    u32 p = nameEnd;
    if (!matchSequence(syntax.argumentStart, p)) {
        end = nameEnd;
        return matchEndSequence(syntax.end, end);
    }
    arguments.count = 1;
    arguments.firstStart = p;
    u32 next = p;
    if (isDefine) {
        MacroCall call;
        // The macro name and its parameter list are read in the user syntax, so blanks or commas
        // inside f(x, y) do not end the first argument. firstEnd stops after f; the parameters go
        // to namedStarts and namedEnds.
        arguments.firstEnd = identifierEnd(p);
        parseCallArguments(arguments.firstEnd, 0, call);
        arguments.namedStarts = std::move(call.argumentStarts);
        arguments.namedEnds = std::move(call.argumentEnds);
        p = call.hasList ? call.listEnd : arguments.firstEnd;
        next = p;
        if (!matchSequence(syntax.argumentSeparator, next)) {
            end = p;
            if (!matchEndSequence(syntax.argumentEnd, end))
                reportError("#define/#defeval requires an identifier or a single macro call");
            return true;
        }
    } else {
        const ArgumentStop stop = scanArgument(syntax, 0, true, p, next);
        arguments.firstEnd = p;
        end = next;
        if (stop == ArgumentStop::Unfinished) reportError("unfinished macro argument");
        if (stop != ArgumentStop::Separator) return true;
    }
    arguments.count = 2;
    arguments.secondStart = p = next;
    // Separators are not tested here, so the second argument runs to the end: with a blank
    // separator, #define x a b c has the body a b c.
    const ArgumentStop stop = scanArgument(syntax, 0, false, p, next);
    if (stop == ArgumentStop::Unfinished) reportError("unfinished macro");
    arguments.secondEnd = p;
    end = next;
    return true;
}

bool Preprocessor::enterConditional() {
    // Slot 0 belongs to the text outside conditionals, so 49 levels fit into 50 slots. At the
    // limit the depth stays put, which keeps the index inside the array.
    if (conditionalDepth + 1 >= MaxConditionalDepth)
        reportError("too many nested #ifs");
    else
        ++conditionalDepth;
    // The inherited state lets a block nested in skipped text start out as skipped too.
    conditionalStates[conditionalDepth] = conditionalStates[conditionalDepth - 1];
    return isActive();
}

i32 Preprocessor::evaluateCondition(u32 start, u32 end) {
    // The name defined exists as a macro only while the expression is expanded, which turns
    // defined(X) into 1 or 0 before the arithmetic. A macro of that name from the text is used as
    // it is and not removed.
    const bool temporary = findMacro("defined") == nullptr;
    if (temporary)
        defineMacro("defined").kind = MacroDefinition::KindDefined;
    else
        reportWarning("macro defined() already defined");
    const std::string text = processText(rangeText(start, end), 0);
    if (temporary) undefineMacro("defined");
    i32 value = 0;
    if (!evaluateStringArithmetic(text.data(), 0, static_cast<u32>(text.size()), value)) {
        reportError("failed to compute arithmetic evalulation");
        value = 0;
    }
    return value;
}
