/*
 * Expands directives, macro calls and comments in a text and writes the result to a string, a file
 * or both. A loop calls step, which tries a comment, a directive, a macro call and an argument
 * reference in that order, and otherwise copies one identifier or character. Positions are
 * relative to the input's base: 0 is the character just consumed, 1 the next to read, and shiftIn
 * moves the base on. Evaluated comment bodies and included files run through the same loop as
 * nested inputs, swapped into the input pointer. An error sets a flag that ends these loops.
 */
#include "base/render/Preprocessor.h"

#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/render/CharSet.h"
#include "base/render/PreprocessorMetaMacros.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* FailureText = "Preprocession failed, check log";

// Pattern bytes 0x00 to 0x1F, and the same with the negation bit 0x80, are codes; printable ASCII
// has bit 5 or 6 set. A literal tab (9) or newline (10) in a pattern is thus a code too, and
// matches just that character.
bool isSpecialCode(u8 c) {
    return (c & 0x60) == 0;
}

// False when the pattern begins with a plain character that the input at p does not hold,
// where matching it would fail at once: the cheap test before a comment's whole match.
bool mayStartWith(std::string_view pattern, const PreprocessorInput& input, u32 p) {
    if (pattern.empty() || isSpecialCode(static_cast<u8>(pattern[0]))) return true;
    return !input.atEnd(p) && input.getChar(p) == static_cast<u8>(pattern[0]);
}

bool isBlankOrNewline(u8 c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool isLetter(u8 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether one character passes the test of a (plain) special code.
bool charMatchesCode(u8 code, u8 c) {
    switch (code) {
    // Codes 1 and 2 share a test, as do 3 and 4. matchCode makes the difference: 1 and 3 need at
    // least one character, 2 and 4 also match none.
    case 1:
    case 2:
        return c == ' ' || c == '\t';
    case 3:
    case 4:
        return isBlankOrNewline(c);
    case 5:
        return isLetter(c);
    case 6:
        return isLetter(c) || isBlankOrNewline(c);
    case 7:
        return c >= '0' && c <= '9';
    case 8:
        return getIdentifierCharSet().contains(c);
    case 9:
        return c == '\t';
    case 10:
        return c == '\n';
    case 11:
        return getOperatorCharSet().contains(c);
    case 12:
        return getBracketCharSet().contains(c) || getOperatorCharSet().contains(c);
    default:
        return false;
    }
}

// Bytes from 0x80 up count as identifier bytes, so a multi-byte UTF-8 character is not split.
bool isIdentifierByte(u8 c) {
    return c >= 0x80 || isLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

// The whole file with carriage returns dropped, after a newline as the character before.
std::string readFileText(File& file) {
    std::string text = "\n";
    char chunk[4096];
    i32 got;
    while ((got = file.read(chunk, sizeof(chunk))) > 0) {
        if (text.size() + static_cast<u32>(got) > 0x7FFFFFFFu) break; // positions are 32-bit
        for (i32 i = 0; i < got; ++i)
            if (chunk[i] != '\r') text += chunk[i];
    }
    return text;
}

// Copies the runs between line ends and drops each carriage return, so text that already has CR LF
// can be converted again without doubling: "a\r\nb" stays "a\r\nb" with crLf set. Nested results
// rely on this, as they pass through here once more when written.
void appendConverted(std::string& out, std::string_view text, bool crLf) {
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        out.append(text.data() + from, i - from);
        if (text[i] == '\n') out += crLf ? "\r\n" : "\n";
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

} // namespace

Preprocessor::Preprocessor(const PreprocessorSettings& settings)
    : lineSync(settings.lineSync), crLf(settings.crLf), warnings(settings.warnings),
      keepComments(settings.keepComments), workLimit(settings.workLimit) {
    mainInput.name = settings.fileName;
    mainInput.output = {settings.outputString, settings.outputFile};

    auto rules = std::make_shared<PreprocessorSpecs>();
    rules->userSyntax = settings.userSyntax;
    rules->directiveSyntax = settings.directiveSyntax;
    rules->keepTrailingBlank = settings.keepTrailingBlank;
    for (const CommentSpec& comment : settings.commentSpecs)
        addSpec(*rules, comment);
    rulesStack.push_back(std::move(rules));

    // An input file takes precedence over an input text.
    if (settings.inputFile != nullptr) {
        mainInput.setText(readFileText(*settings.inputFile));
    } else if (settings.inputText == nullptr) {
        reportError("no input data set");
        noInput = true;
    } else if (settings.inputLength == 0) {
        // Position 0 has to exist as the character before the text, so empty input becomes a lone
        // newline already at its end, and run has nothing to step over.
        mainInput.data = "\n";
        mainInput.length = 1;
        mainInput.end = true;
    } else {
        mainInput.data = settings.inputText;
        mainInput.length = settings.inputLength;
        mainInput.end = settings.inputLength <= 1;
    }
    addMetaMacros(directives);
}

Preprocessor::~Preprocessor() = default;

bool Preprocessor::run() {
    if (noInput) return false;
    runInput();
    if (!error) return true;
    // Uses emit instead of write so that the text comes out even when isActive is false. It
    // follows whatever was output before the error.
    emit(FailureText, false);
    return false;
}

void Preprocessor::runInput() {
    while (!input->end && !error)
        step();
}

// Runs another input to its end by swapping it into the input pointer, which the matching and
// output methods read. The caller owns nested and must keep it alive until this returns. Exceeding
// the depth sets the error flag, so the enclosing loops end as well instead of recursing until the
// stack runs out.
void Preprocessor::runNested(PreprocessorInput& nested) {
    if (nestingDepth >= MaxNestingDepth) {
        reportLimit("macro expansions nested too deeply");
        return;
    }
    PreprocessorInput* const outer = input;
    input = &nested;
    ++nestingDepth;
    runInput();
    --nestingDepth;
    input = outer;
}

std::string Preprocessor::processText(std::string_view text, u32 ambience) {
    return processText(text, ambience, input->inComment);
}

// Processes text as a nested input and returns its output instead of writing it. Name, line and
// arguments come from the current input, so messages point at the place of use and argument
// references still resolve.
std::string Preprocessor::processText(std::string_view text, u32 ambience, bool inComment) {
    std::string result;
    if (text.empty()) return result;
    PreprocessorInput nested;
    // The newline serves as the character before the text, letting patterns that must begin a line
    // match at its start. It lies at position 0, so it is neither output nor counted as a line.
    std::string owned = "\n";
    owned += text;
    nested.setText(std::move(owned));
    nested.name = input->name;
    nested.line = input->line;
    nested.arguments = input->arguments;
    nested.namedArguments = input->namedArguments;
    nested.inComment = inComment;
    nested.inMacro = input->inMacro;
    nested.ambience = ambience;
    nested.output = {&result, nullptr};
    runNested(nested);
    return result;
}

void Preprocessor::step() {
    countWork(1);
    if (error) return;
    // Comments come first so that directives and macro names inside them stay unread. In an
    // evaluated comment body this test is skipped, or its text could open further comments.
    if (!input->inComment && parseComment()) return;
    if (parseDirective() || parseMacroCall()) return;
    if (input->inMacro && outputArgumentReference()) return;
    // Copying a whole identifier at once keeps a macro name from matching in the middle of a
    // longer word. When no identifier starts here, one character is taken, which guarantees
    // progress.
    u32 end = identifierEnd(1);
    if (end == 1) end = 2;
    outputIdentifier(1, end);
    shiftIn(end);
}

// Consumes positions 1 to n - 1, where n is the first position left unread. From base 0,
// shiftIn(4) sets the base to 3 and position 1 is then data[4]. An n of 0 or 1 consumes nothing.
void Preprocessor::shiftIn(u32 n) {
    if (n <= 1) return;
    // Added in 64 bits because base + n could wrap in 32; past the end, the base stops at the last
    // character.
    const u64 last = u64{input->base} + n - 1;
    const u32 newBase = last < input->length ? static_cast<u32>(last) : input->length - 1;
    for (u32 i = input->base + 1; i <= newBase; ++i)
        if (input->data[i] == '\n') ++input->line;
    input->base = newBase;
    // Landing on a NUL byte also ends the input, even with text after it.
    input->end = input->base + 1 >= input->length || input->data[input->base] == 0;
}

// Writes the range without its quote characters. The character after a quote is skipped by the
// scan, so two quotes in a row come out as one.
void Preprocessor::outputIdentifier(u32 start, u32 end) {
    const u8 quote = getRules().userSyntax.quoteChar;
    u32 from = start;
    for (u32 p = start; p < end; ++p) {
        if (quote == 0 || input->getChar(p) != quote) continue;
        write(rangeText(from, p));
        from = ++p; // the quoted character is output unchanged
    }
    write(rangeText(from, end));
}

bool Preprocessor::outputArgumentReference() {
    u32 p = 1;
    if (!matchSequence(getRules().userSyntax.argumentReferencePrefix, p)) return false;
    const u8 digit = input->getChar(p);
    if (digit < '1' || digit > '9') return false;
    // References run from 1 to 9 and map to indices 0 to 8. One beyond the given arguments is
    // consumed but writes nothing.
    const u32 index = digit - '1';
    if (input->arguments != nullptr && index < input->arguments->size())
        write((*input->arguments)[index]);
    shiftIn(p + 1);
    return true;
}

// Steps and emitted bytes both count, which bounds expansions that loop as well as those that
// grow. A limit of 0 means none.
void Preprocessor::countWork(u64 amount) {
    work += amount;
    if (workLimit != 0 && work > workLimit && !error)
        reportLimit("preprocessing exceeds its work limit");
}

void Preprocessor::reportLimit(const char* message) {
    Log::getInstance()
        .writeText("Error: ")
        .writeText(input->name.c_str())
        .writeText("(")
        .writeUInt(input->line)
        .writeText("): ")
        .writeText(message)
        .writeText("\n");
    error = true;
}

// Cuts the range at the end of the input. The view points into the input's text and must not
// outlive it.
std::string_view Preprocessor::rangeText(u32 start, u32 end) const {
    end = std::max(start, std::min(end, input->length - input->base));
    start = std::min(start, end);
    return {input->at(start), end - start};
}

void Preprocessor::trimRange(u32& start, u32& end) const {
    while (start < end && isBlankOrNewline(input->getChar(start)))
        ++start;
    while (end > start && isBlankOrNewline(input->getChar(end - 1)))
        --end;
}

// Returns the position after the identifier at p, or p itself when there is none. A leading quote
// belongs to it; a quote before any other character covers exactly those two.
u32 Preprocessor::identifierEnd(u32 p) const {
    const u8 quote = getRules().userSyntax.quoteChar;
    if (quote != 0 && !input->atEnd(p) && input->getChar(p) == quote) {
        ++p;
        if (input->atEnd(p)) return p;
        if (!isIdentifierByte(input->getChar(p))) return p + 1;
    }
    while (!input->atEnd(p) && isIdentifierByte(input->getChar(p)))
        ++p;
    return p;
}

// Patterns

bool Preprocessor::matchCode(u8 code, u32& p) const {
    const bool negated = (code & 0x80) != 0;
    code &= 0x1F;
    u32 q = p;
    bool matched;
    if (code >= 1 && code <= 4) {
        // Repetition is greedy and never backtracks, so code 1 followed by a plain blank in a
        // pattern cannot match.
        while (charMatchesCode(code, input->getChar(q)) && !input->atEnd(q))
            ++q;
        matched = q > p || code == 2 || code == 4;
    } else {
        matched = !input->atEnd(q) && charMatchesCode(code, input->getChar(q));
        q += matched ? 1 : 0;
    }
    // A negated code takes exactly one character that fails the test: 0x87 matches "x" but not
    // "5". It fails at the end of the input, and for codes 2 and 4, which match even nothing.
    if (negated) {
        if (matched || input->atEnd(p)) return false;
        ++p;
        return true;
    }
    p = q;
    return matched;
}

bool Preprocessor::matchSequence(std::string_view pattern, u32& p) const {
    // After a failure p may already have moved, so callers pass a scratch position. An empty
    // pattern matches without moving.
    for (const char element : pattern) {
        const u8 c = static_cast<u8>(element);
        if (isSpecialCode(c)) {
            if (!matchCode(c, p)) return false;
        } else {
            if (input->atEnd(p) || input->getChar(p) != c) return false;
            ++p;
        }
    }
    return true;
}

// A leading code looks at the character before p and consumes nothing. With the pattern "\n#" and
// p at the "#", position p - 1 must hold a newline, and p advances by one only.
bool Preprocessor::matchStartSequence(std::string_view pattern, u32& p) const {
    if (pattern.empty() || !isSpecialCode(static_cast<u8>(pattern[0])))
        return matchSequence(pattern, p);
    const u8 code = static_cast<u8>(pattern[0]);
    const u8 plainCode = code & 0x1F;
    // Codes 2 and 4 accept no character at all, so there is nothing to test before p.
    if (plainCode != 2 && plainCode != 4) {
        const bool matched = charMatchesCode(plainCode, input->getChar(p - 1));
        if (matched == ((code & 0x80) != 0)) return false;
    }
    return matchSequence(pattern.substr(1), p);
}

bool Preprocessor::matchEndSequence(std::string_view pattern, u32& p) const {
    if (pattern.empty()) return true;
    // The end of the input stands in for a final newline, so a line comment may close the text
    // without one.
    if (input->atEnd(p) && pattern == "\n") return true;
    u32 q = p;
    if (!matchSequence(pattern, q)) return false;
    // Hands the last blank or newline back to the input, where it is read and output as ordinary
    // text.
    if (getRules().keepTrailingBlank && q > p && isBlankOrNewline(input->getChar(q - 1))) --q;
    p = q;
    return true;
}

// Comments and strings

void Preprocessor::addSpec(PreprocessorSpecs& rules, const CommentSpec& comment) {
    for (const CommentSpec& existing : rules.commentSpecs) {
        if (existing.start != comment.start) continue;
        if (existing.end != comment.end)
            reportError("Comment/string already exists with a differen end");
        return;
    }
    // New entries go to the front, so the latest spec is tried first, and writeIncludeMarker takes
    // its delimiters from it.
    rules.commentSpecs.insert(rules.commentSpecs.begin(), comment);
}

bool Preprocessor::parseComment() {
    for (const CommentSpec& comment : getRules().commentSpecs) {
        u32 flags = comment.flags[input->ambience];
        u32 start = 1;
        // A start that matches nothing would never move on.
        if ((flags & CommentSpec::Ignored) != 0 || !mayStartWith(comment.start, *input, 1) ||
            !matchStartSequence(comment.start, start) || start == 1)
            continue;
        // bodyEnd is where the end delimiter begins, and end lies behind it. If the scan stopped
        // without a delimiter, the two are equal.
        const u32 bodyEnd = skipCommentBody(comment, flags, start);
        u32 end = bodyEnd;
        if (!matchEndSequence(comment.end, end)) end = bodyEnd;
        if (keepComments && flags == 0) flags = CommentSpec::KeepBody | CommentSpec::KeepDelimiters;
        const std::string_view body = rangeText(start, bodyEnd);
        if ((flags & CommentSpec::KeepDelimiters) != 0) write(rangeText(1, start));
        // The newlines of a dropped body are still emitted when line sync is on, so later output
        // keeps its line numbers.
        if ((flags & CommentSpec::KeepBody) == 0) syncLines(rangeText(1, bodyEnd), 0);
        if ((flags & CommentSpec::EvaluateBody) != 0) {
            // The body is processed even if its result is then dropped, because directives in it
            // can have effects.
            const std::string result = processText(body, input->ambience, true);
            if ((flags & CommentSpec::KeepBody) != 0) write(result);
        } else if ((flags & CommentSpec::KeepBody) != 0) {
            write(body);
        }
        if ((flags & CommentSpec::KeepDelimiters) != 0) write(rangeText(bodyEnd, end));
        shiftIn(end);
        return true;
    }
    return false;
}

// Returns the position of the end delimiter, or the place where the scan gave up. An empty end
// pattern means an empty body.
u32 Preprocessor::skipCommentBody(const CommentSpec& comment, u32 flags, u32 p) {
    if (comment.end.empty()) return p;
    const u8 userQuote = getRules().userSyntax.quoteChar;
    for (;;) {
        if (input->atEnd(p)) {
            if (comment.end != "\n") reportError("input ended while scanning a comment/string");
            return p;
        }
        u32 q = p;
        if (matchSequence(comment.end, q)) return p;
        const u8 c = input->getChar(p);
        if (comment.warningChar != 0 && c == comment.warningChar) {
            reportWarning("possible comment/string termination problem");
            return p;
        }
        const bool quoted =
            (comment.quoteChar != 0 && c == comment.quoteChar) ||
            ((flags & CommentSpec::EvaluateBody) != 0 && userQuote != 0 && c == userQuote);
        p += quoted && !input->atEnd(p + 1) ? 2 : 1;
    }
}

// Returns the position after a comment starting at p, or p when none does. With plainOnly, only
// specs without flags count, which leaves out strings and other text that is kept or evaluated.
u32 Preprocessor::commentEndAt(u32 p, u32 ambience, bool plainOnly) {
    if (input->inComment) return p;
    for (const CommentSpec& comment : getRules().commentSpecs) {
        const u32 flags = comment.flags[ambience];
        u32 start = p;
        if ((flags & CommentSpec::Ignored) != 0 || (plainOnly && flags != 0) ||
            !mayStartWith(comment.start, *input, p) || !matchStartSequence(comment.start, start) ||
            start == p)
            continue;
        const u32 bodyEnd = skipCommentBody(comment, flags, start);
        u32 end = bodyEnd;
        return matchEndSequence(comment.end, end) ? end : bodyEnd;
    }
    return p;
}

bool Preprocessor::isBlankRange(u32 start, u32 end, u32 ambience) {
    u32 p = start;
    while (p < end) {
        if (isBlankOrNewline(input->getChar(p))) {
            ++p;
            continue;
        }
        const u32 next = commentEndAt(p, ambience, true);
        if (next == p) return false;
        // A comment may reach past end; the range still counts as blank then.
        p = next;
    }
    return true;
}

// Output

void Preprocessor::write(std::string_view text) {
    if (isActive())
        emit(text, true);
    else
        syncLines(text, 0);
}

// Sends text to the current input's targets, with line ends converted on request. For a file the
// converted copy comes back through this method with convert off, which serves the string target
// too.
void Preprocessor::emit(std::string_view text, bool convert) {
    if (text.empty()) return;
    countWork(text.size());
    const PreprocessorOutput& out = input->output;
    if (!convert) {
        if (out.text != nullptr) out.text->append(text);
        if (out.file != nullptr) out.file->write(text.data(), static_cast<i32>(text.size()));
        return;
    }
    if (out.file == nullptr) {
        if (out.text != nullptr) appendConverted(*out.text, text, crLf);
        return;
    }
    std::string converted;
    appendConverted(converted, text, crLf);
    emit(converted, false);
}

// Emits the newlines of text beyond the first skip ones: three newlines with skip 1 give two.
void Preprocessor::syncLines(std::string_view text, u32 skip) {
    if (!lineSync) return;
    u32 newlines = 0;
    for (const char c : text)
        newlines += c == '\n' ? 1 : 0;
    for (u32 i = skip; i < newlines; ++i)
        emit(crLf ? "\r\n" : "\n", false);
}

void Preprocessor::outputDirectiveNewline() {
    const std::string& argumentEnd = getRules().directiveSyntax.argumentEnd;
    // Needed only when the directive's end pattern swallowed its newline. With keepTrailingBlank,
    // matchEndSequence has left it in the input.
    if (lineSync && !getRules().keepTrailingBlank && !argumentEnd.empty() && argumentEnd[0] == '\n')
        emit("\n", true);
}

void Preprocessor::writeIncludeMarker(const std::string& name, u32 line, const char* mark) {
    if (!lineSync) return;
    const std::vector<CommentSpec>& comments = getRules().commentSpecs;
    std::string marker = comments.empty() ? std::string() : comments.front().start;
    // With "//" and "\n" as the first comment's delimiters, entering a.h gives "//include
    // a.h(1):1" and a newline.
    marker += "include " + name + "(" + std::to_string(line) + "):" + mark;
    if (!comments.empty()) marker += comments.front().end;
    if (marker.back() != '\n') marker += '\n';
    emit(marker, false);
}

// Includes

bool Preprocessor::includeFile(const std::string& name) {
    const bool rooted = (!name.empty() && name[0] == '/') ||
                        (name.size() > 1 && isLetter(static_cast<u8>(name[0])) && name[1] == ':');
    std::string path = name;
    if (!rooted) {
        const size_t slash = input->name.rfind('/');
        // Relative names start from the directory of the current input: "light.cg" included by
        // "shader/main.cg" opens "shader/light.cg".
        path =
            (slash == std::string::npos ? std::string() : input->name.substr(0, slash + 1)) + name;
    }
    std::unique_ptr<File> file(FileSystem::getInstance().openFile(path.c_str(), FileModeRead));
    if (file == nullptr || !file->isOpen()) {
        // A file that cannot be opened is only a warning and processing goes on, whereas too deep
        // a nesting, as when a file includes itself, is an error.
        reportWarning("Could find include file: " + name);
        return false;
    }
    if (includeDepth >= MaxIncludeDepth) {
        reportLimit("#include nested too deeply");
        return false;
    }
    PreprocessorInput included;
    included.setText(readFileText(*file));
    // Closed before the nested run, so a chain of includes does not hold its files open.
    file.reset();
    included.name = name;
    included.output = input->output;
    // The include runs on its own entry of the rules stack, which popRules removes afterwards.
    pushRules(rulesStack.back());
    writeIncludeMarker(name, 1, "1");
    ++includeDepth;
    runNested(included);
    --includeDepth;
    writeIncludeMarker(input->name, input->line, "2");
    popRules();
    return true;
}

void Preprocessor::pushRules(std::shared_ptr<const PreprocessorSpecs> rules) {
    rulesStack.push_back(std::move(rules));
}

void Preprocessor::popRules() {
    // The bottom entry, pushed by the constructor, is never removed here, since includeFile reads
    // the top without checking for an empty stack.
    if (rulesStack.size() <= 1)
        reportError("pop specs without having pushed specs");
    else
        rulesStack.pop_back();
}

// Messages

void Preprocessor::reportError(const std::string& message) {
    Log::getInstance()
        .writeText(input->name.c_str())
        .writeText("(")
        .writeUInt(input->line)
        .writeText(") : error: ")
        .writeText(message.c_str())
        .writeText("\n");
    // Nothing is thrown: methods in progress carry on until they return, and the input loops then
    // stop at this flag.
    error = true;
}

void Preprocessor::reportWarning(const std::string& message) {
    if (!warnings) return;
    Log::getInstance()
        .writeText(input->name.c_str())
        .writeText("(")
        .writeUInt(input->line)
        .writeText(") : warning: ")
        .writeText(message.c_str())
        .writeText("\n");
}
