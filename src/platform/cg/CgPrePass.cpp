#include "platform/cg/CgPrePass.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

struct Token {
    size_t begin = 0;
    size_t end = 0;
    bool identifier = false;
};

bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Splits the text into identifiers, numbers and single punctuation characters, skipping
// blanks, comments and preprocessor lines (whose text passes through unchanged).
std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> tokens;
    size_t i = 0;
    bool lineStart = true;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            i = close == std::string::npos ? text.size() : close + 2;
        } else if (c == '#' && lineStart) {
            // A directive runs to the end of its line, continued by a backslash.
            while (i < text.size() && !(text[i] == '\n' && text[i - 1] != '\\'))
                ++i;
        } else {
            lineStart = false;
            Token token{i, i + 1, isIdentifierStart(c)};
            if (token.identifier || std::isdigit(static_cast<unsigned char>(c))) {
                while (token.end < text.size() && (isIdentifierChar(text[token.end]) ||
                                                   (!token.identifier && text[token.end] == '.')))
                    ++token.end;
            }
            tokens.push_back(token);
            i = token.end;
        }
    }
    return tokens;
}

// "fixed3x3" -> "float3x3"; "h4tex2Dproj" -> "tex2Dproj"; other words stay.
std::string rewriteWord(const std::string& word) {
    if (word.rfind("fixed", 0) == 0) {
        const std::string rest = word.substr(5);
        const bool shape =
            rest.empty() || (std::isdigit(static_cast<unsigned char>(rest[0])) &&
                             (rest.size() == 1 || (rest.size() == 3 && rest[1] == 'x')));
        if (shape) return "float" + rest;
    }
    if (word.size() > 5 && (word[0] == 'h' || word[0] == 'f' || word[0] == 'x') && word[1] >= '1' &&
        word[1] <= '4' && word.compare(2, 3, "tex") == 0)
        return rewriteWord(word.substr(2));
    if (word == "samplerRECT") return "sampler2D";
    if (word == "texRECT") return "tex2D";
    if (word == "texRECTproj") return "tex2Dproj";
    return word;
}

// Helper overloads for the shadow slot: two-component coordinates stay plain lookups.
const char* const ShadowHelpers =
    "float4 bk_shadowTex2D(sampler2D s, float2 c) { return tex2D(s, c); }\n"
    "float4 bk_shadowTex2D(sampler2D s, float3 c) { return tex2Dgrad(s, c.xy, "
    "float2(c.z, 3.0e38), float2(3.0e38, 3.0e38)); }\n"
    "float4 bk_shadowTex2Dproj(sampler2D s, float3 c) { return tex2Dproj(s, float4(c.xy, 0.0, "
    "c.z)); }\n"
    "float4 bk_shadowTex2Dproj(sampler2D s, float4 c) { return tex2Dgrad(s, c.xy, "
    "float2(c.z, 3.0e38), float2(c.w, 0.0)); }\n"
    "#line 1\n";

std::string word(const std::string& text, const Token& token) {
    return text.substr(token.begin, token.end - token.begin);
}

bool isPunct(const std::string& text, const Token& token, char c) {
    return !token.identifier && token.end == token.begin + 1 && text[token.begin] == c;
}

unsigned lineOf(const std::string& text, size_t at) {
    return 1 + static_cast<unsigned>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

bool isParameterModifier(const std::string& w) {
    return w == "uniform" || w == "in" || w == "out" || w == "inout" || w == "const";
}

// The names of the `uniform` parameters of the entry function's definition, and the line
// of its first parameter that has a type but no name (0 when there is none).
void scanEntrySignature(const std::string& text, const std::vector<Token>& tokens,
                        const std::string& entryPoint, CgPrePassResult& result) {
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!tokens[i].identifier || word(text, tokens[i]) != entryPoint ||
            !isPunct(text, tokens[i + 1], '('))
            continue;
        int depth = 0;
        bool isUniform = false;
        std::string lastName;
        int words = 0; // type and name words of the parameter, modifiers left out
        size_t typeAt = 0;
        bool nameDone = false;
        size_t parameters = 0;
        unsigned unnamedLine = 0;
        size_t j = i + 1;
        for (; j < tokens.size(); ++j) {
            const Token& t = tokens[j];
            if (isPunct(text, t, '(')) {
                ++depth;
                continue;
            }
            const bool close = isPunct(text, t, ')');
            if (close) --depth;
            if ((close && depth == 0) || (depth == 1 && isPunct(text, t, ','))) {
                const bool onlyVoid = close && parameters == 0 && words == 1 && lastName == "void";
                if (words == 1 && !onlyVoid && unnamedLine == 0) unnamedLine = lineOf(text, typeAt);
                if (isUniform && !lastName.empty()) result.entryUniforms.push_back(lastName);
                isUniform = false;
                lastName.clear();
                words = 0;
                nameDone = false;
                ++parameters;
                if (close) break;
                continue;
            }
            if (depth != 1) continue;
            if (isPunct(text, t, ':') || isPunct(text, t, '=') || isPunct(text, t, '['))
                nameDone = true;
            if (!t.identifier || nameDone) continue;
            const std::string w = word(text, t);
            if (w == "uniform") isUniform = true;
            if (isParameterModifier(w)) continue;
            lastName = w;
            if (++words == 1) typeAt = t.begin;
        }
        // Only the definition counts: a prototype (ending in ';' after its semantics) may
        // leave its parameters unnamed.
        size_t next = j + 1;
        while (next < tokens.size() && !isPunct(text, tokens[next], ';') &&
               !isPunct(text, tokens[next], '{'))
            ++next;
        if (next < tokens.size() && isPunct(text, tokens[next], '{'))
            result.unnamedEntryParameterLine = unnamedLine;
        if (!result.entryUniforms.empty() || result.unnamedEntryParameterLine != 0) break;
    }
}

// The line of the first '[' that is not closed by its ']' before a ')', ';', '{' or '}' (0
// when all are). Parentheses inside brackets must pair up as well.
unsigned unclosedBracketLine(const std::string& text, const std::vector<Token>& tokens) {
    std::vector<char> open; // delimiters opened since the outermost '['
    size_t outermost = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.identifier || t.end != t.begin + 1) continue;
        const char c = text[t.begin];
        if (c == '[') {
            if (open.empty()) outermost = t.begin;
            open.push_back(c);
            continue;
        }
        if (open.empty()) continue;
        if (c == '(') {
            open.push_back(c);
        } else if ((c == ')' && open.back() == '(') || (c == ']' && open.back() == '[')) {
            open.pop_back();
        } else if (c == ')' || c == ']' || c == ';' || c == '{' || c == '}') {
            return lineOf(text, outermost);
        }
    }
    return open.empty() ? 0 : lineOf(text, outermost);
}

bool isDeclarationModifier(const std::string& w) {
    return w == "uniform" || w == "static" || w == "const" || w == "extern" || w == "shared" ||
           w == "volatile" || w == "row_major" || w == "column_major" || w == "precise";
}

// Reads the global variable declarations of text (at file scope and in cbuffer or tbuffer
// blocks) and finds a name declared again with another type or array size.
class GlobalDeclarationScan {
public:
    GlobalDeclarationScan(const std::string& text, const std::vector<Token>& tokens)
        : text(text), tokens(tokens) {}

    unsigned conflictLine() {
        int depth = 0;
        int bufferDepth = -1; // the depth of the cbuffer block being read
        bool bufferNext = false;
        bool start = true;
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (punct(i, '{')) {
                ++depth;
                if (bufferNext) bufferDepth = depth;
                bufferNext = false;
                start = true;
            } else if (punct(i, '}')) {
                if (depth == bufferDepth) bufferDepth = -1;
                --depth;
                start = true;
            } else if (punct(i, ';')) {
                start = true;
            } else if (start && (depth == 0 || depth == bufferDepth)) {
                start = false;
                const std::string w = word(text, tokens[i]);
                if (w == "cbuffer" || w == "tbuffer") {
                    bufferNext = true;
                } else if (tokens[i].identifier && w != "struct" && w != "typedef") {
                    const unsigned line = declaration(i);
                    if (line != 0) return line;
                }
            }
        }
        return 0;
    }

private:
    bool punct(size_t i, char c) const { return i < tokens.size() && isPunct(text, tokens[i], c); }

    // Past the balanced group that opens at i (with one of opens, closed by the matching
    // character of closes), or i itself when nothing opens there.
    size_t skipGroup(size_t i, const char* opens = "([{", const char* closes = ")]}") const {
        int nesting = 0;
        for (size_t j = i; j < tokens.size(); ++j) {
            const char c = tokens[j].identifier ? 0 : text[tokens[j].begin];
            if (c != 0 && std::strchr(opens, c) != nullptr) ++nesting;
            if (c != 0 && std::strchr(closes, c) != nullptr && --nesting <= 0) return j + 1;
            if (nesting == 0) return i;
        }
        return tokens.size();
    }

    // One statement from its first word at `at`, which is left on the token before the one
    // the caller reads next. Returns the line of a conflicting declarator, 0 otherwise.
    unsigned declaration(size_t& at) {
        size_t i = at;
        const unsigned line = declarators(i);
        at = i - 1; // declarators reads at least the first word
        return line;
    }

    unsigned declarators(size_t& i) {
        while (i < tokens.size() && isDeclarationModifier(word(text, tokens[i])))
            ++i;
        if (i >= tokens.size() || !tokens[i].identifier) return 0;
        std::string type = rewriteWord(word(text, tokens[i++]));
        if (punct(i, '<')) { // Texture2D<float4>
            const size_t end = skipGroup(i, "<", ">");
            type += text.substr(tokens[i].begin, tokens[end - 1].end - tokens[i].begin);
            i = end;
        }
        while (i < tokens.size() && tokens[i].identifier) {
            const size_t name = i++;
            if (punct(i, '(')) return 0; // a function
            std::string shape = type;
            while (punct(i, '[')) {
                const size_t end = skipGroup(i);
                shape += text.substr(tokens[i].begin, tokens[end - 1].end - tokens[i].begin);
                i = end;
            }
            const auto [it, added] = types.emplace(word(text, tokens[name]), shape);
            if (!added && it->second != shape) return lineOf(text, tokens[name].begin);
            // Semantic, register binding and initialiser up to the next declarator.
            while (i < tokens.size() && !punct(i, ',') && !punct(i, ';')) {
                const size_t next = skipGroup(i);
                i = next == i ? i + 1 : next;
            }
            if (!punct(i, ',')) break;
            ++i;
        }
        return 0;
    }

    const std::string& text;
    const std::vector<Token>& tokens;
    std::unordered_map<std::string, std::string> types; // name -> type and array sizes
};

} // namespace

unsigned conflictingGlobalDeclarationLine(const std::string& text) {
    return GlobalDeclarationScan(text, tokenize(text)).conflictLine();
}

namespace {

// The line of the last token when the text does not end a statement or block there.
unsigned unfinishedEndLine(const std::string& text, const std::vector<Token>& tokens) {
    if (tokens.empty() || isPunct(text, tokens.back(), ';') || isPunct(text, tokens.back(), '}'))
        return 0;
    return lineOf(text, tokens.back().begin);
}

} // namespace

unsigned unfinishedEndLine(const std::string& text) {
    return unfinishedEndLine(text, tokenize(text));
}

CgPrePassResult runCgPrePass(const std::string& source, const std::string& entryPoint) {
    CgPrePassResult result;
    const std::vector<Token> tokens = tokenize(source);
    scanEntrySignature(source, tokens, entryPoint, result);
    result.unclosedBracketLine = unclosedBracketLine(source, tokens);
    result.conflictingGlobalLine = GlobalDeclarationScan(source, tokens).conflictLine();
    result.unfinishedEndLine = unfinishedEndLine(source, tokens);

    std::unordered_set<std::string> seen;
    bool shadowLookups = false;
    size_t copied = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].identifier) continue;
        const std::string original = word(source, tokens[i]);
        if (seen.insert(original).second) result.globalOrder.push_back(original);
        std::string replacement = rewriteWord(original);
        if (original == "samplerRECT" && i + 1 < tokens.size() && tokens[i + 1].identifier)
            result.rectSamplers.push_back(word(source, tokens[i + 1]));
        const bool shadowCall = (replacement == "tex2D" || replacement == "tex2Dproj") &&
                                i + 2 < tokens.size() && isPunct(source, tokens[i + 1], '(') &&
                                tokens[i + 2].identifier &&
                                word(source, tokens[i + 2]) == "depthShadowMap";
        if (shadowCall) {
            replacement = replacement == "tex2D" ? "bk_shadowTex2D" : "bk_shadowTex2Dproj";
            shadowLookups = true;
        }
        if (replacement == original) continue;
        result.text.append(source, copied, tokens[i].begin - copied);
        result.text += replacement;
        copied = tokens[i].end;
    }
    result.text.append(source, copied, std::string::npos);
    if (shadowLookups) result.text = ShadowHelpers + result.text;
    return result;
}
