#pragma once

#include "base/render/MacroDefinition.h"
#include "base/render/PreprocessorInput.h"
#include "base/render/PreprocessorMetaMacro.h"
#include "base/render/PreprocessorSettings.h"
#include "base/render/PreprocessorSpecs.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class File;

// A general macro processor: turns a text with directives, macro calls, comments and
// strings into plain text. The syntax of calls, directives, comments and strings comes
// from the settings. One object processes one text.
class Preprocessor {
public:
    static constexpr u32 MaxConditionalDepth = 50;
    static constexpr u32 MaxMacroArguments = 100;
    // Macro expansions, evaluated texts and includes inside each other; deeper input
    // (a macro that expands to itself, a file that includes itself) fails the run.
    static constexpr u32 MaxNestingDepth = 200;
    static constexpr u32 MaxIncludeDepth = 40;

    enum ConditionalState : u32 { Active = 0, Skipping = 1, Done = 2 };

    explicit Preprocessor(const PreprocessorSettings& settings);
    ~Preprocessor();
    Preprocessor(const Preprocessor&) = delete;
    Preprocessor& operator=(const Preprocessor&) = delete;

    // Processes the whole input. On any error the failure text is written to the output
    // and the result is false.
    bool run();

    // Services of the directives (PreprocessorMetaMacro); positions are in the current input.
    PreprocessorInput& getInput() { return *input; }
    const PreprocessorSpecs& getRules() const { return *rulesStack.back(); }
    std::string_view rangeText(u32 start, u32 end) const;
    void trimRange(u32& start, u32& end) const;
    u32 identifierEnd(u32 position) const;
    // The range without plain comments (those with flag word 0 in the context).
    std::string copyArgumentText(u32 start, u32 end, u32 ambience);
    // Runs text through the preprocessor as a part of the current input.
    std::string processText(std::string_view text, u32 ambience);
    i32 evaluateCondition(u32 start, u32 end);
    // False when the file cannot be opened.
    bool includeFile(const std::string& name);

    bool isActive() const { return conditionalStates[conditionalDepth] == Active; }
    u32 getConditionalDepth() const { return conditionalDepth; }
    u32 getConditionalState(u32 depth) const { return conditionalStates[depth]; }
    void setConditionalState(u32 state) { conditionalStates[conditionalDepth] = state; }
    // One level deeper, in the state of the level below; true when that state is active.
    bool enterConditional();
    void leaveConditional() { --conditionalDepth; }

    void outputUnconverted(std::string_view text) { emit(text, false); }
    // One newline for each newline of the text after the first skip of them (line sync).
    void syncLines(std::string_view text, u32 skip);
    // The newline of a directive line when the directive consumed it.
    void outputDirectiveNewline();
    void reportError(const std::string& message);
    void reportWarning(const std::string& message);

    MacroDefinition* findMacro(std::string_view name) const;
    // A new record for a free name, with the rules in force.
    MacroDefinition& defineMacro(const std::string& name);
    void undefineMacro(std::string_view name);
    void findPositionalReferences(MacroDefinition& record) const;

private:
    // A call in the user syntax, or the first argument of #define.
    struct MacroCall {
        u32 identifierEnd = 0;
        bool hasList = false;
        u32 listEnd = 0;
        std::vector<u32> argumentStarts;
        std::vector<u32> argumentEnds;
    };
    enum class ArgumentStop { Separator, End, Unfinished };

    // Reading and the main loop
    void runInput();
    void runNested(PreprocessorInput& nested);
    std::string processText(std::string_view text, u32 ambience, bool inComment);
    void step();
    void shiftIn(u32 n);
    void outputIdentifier(u32 start, u32 end);
    bool outputArgumentReference();
    void countWork(u64 amount);
    void reportLimit(const char* message);

    // Patterns
    bool matchCode(u8 code, u32& position) const;
    bool matchSequence(std::string_view pattern, u32& position) const;
    bool matchStartSequence(std::string_view pattern, u32& position) const;
    bool matchEndSequence(std::string_view pattern, u32& position) const;

    // Comments and strings
    void addSpec(PreprocessorSpecs& rules, const CommentSpec& comment);
    bool parseComment();
    u32 skipCommentBody(const CommentSpec& comment, u32 flags, u32 position);
    // The end of a comment or string that starts at the position, or the position.
    u32 commentEndAt(u32 position, u32 ambience, bool plainOnly);
    bool isBlankRange(u32 start, u32 end, u32 ambience);

    // Output
    void write(std::string_view text);
    void emit(std::string_view text, bool convert);
    void writeIncludeMarker(const std::string& name, u32 line, const char* mark);

    // Directives and calls
    bool parseDirective();
    bool parseDirectiveArguments(u32 nameEnd, bool isDefine, PreprocessorArguments& arguments,
                                 u32& end);
    ArgumentStop scanArgument(const MacroSyntax& syntax, u32 ambience, bool testSeparator,
                              u32& position, u32& next);
    void parseCallArguments(u32 position, u32 ambience, MacroCall& call);
    bool parseMacroCall();
    void expandMacro(const MacroDefinition& record, const MacroCall& call);
    i32 findNamedArgument(std::string_view text) const;
    PreprocessorMetaMacro* findDirective(std::string_view name) const;

    void pushRules(std::shared_ptr<const PreprocessorSpecs> rules);
    void popRules();

    std::vector<std::unique_ptr<PreprocessorMetaMacro>> directives;
    // Every identifier of the text is looked up here: hashed, not ordered.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, std::unique_ptr<MacroDefinition>, NameHash, std::equal_to<>>
        macros;
    std::vector<std::shared_ptr<const PreprocessorSpecs>> rulesStack;
    PreprocessorInput mainInput;
    PreprocessorInput* input = &mainInput;
    bool lineSync;
    bool crLf;
    bool warnings;
    bool keepComments;
    u64 workLimit;
    u64 work = 0;
    u32 conditionalStates[MaxConditionalDepth] = {};
    u32 conditionalDepth = 0;
    u32 nestingDepth = 0;
    u32 includeDepth = 0;
    bool noInput = false;
    bool error = false;
};
