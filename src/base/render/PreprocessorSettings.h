#pragma once

#include "base/render/CommentSpec.h"
#include "base/render/MacroSyntax.h"

#include <string>
#include <vector>

class File;

// What a Preprocessor reads, where it writes and which syntax it follows; filled by the
// caller and read once by the constructor. The defaults are those of shader sources.
class PreprocessorSettings {
public:
    PreprocessorSettings();

    // Appends a comment or string kind; flags holds one letter per context (see
    // commentFlagsFromLetter).
    void addCommentSpec(const std::string& start, const std::string& end, const char* flags,
                        u8 quoteChar, u8 warningChar);

    File* inputFile = nullptr; // read instead of the memory text when set
    std::string fileName = "defaultFilename";
    // Memory input; its first byte is the character before the text and is never output.
    const char* inputText = nullptr;
    u32 inputLength = 0; // the first byte included
    File* outputFile = nullptr;
    std::string* outputString = nullptr;
    MacroSyntax userSyntax = makeShaderUserSyntax();
    MacroSyntax directiveSyntax = makeShaderDirectiveSyntax();
    std::vector<CommentSpec> commentSpecs; // in the order added
    bool keepTrailingBlank = true;
    bool lineSync = true;
    bool crLf = true;
    bool warnings = false;
    bool keepComments = false; // plain comments are copied instead of removed
    // Bound on the work of one run (steps plus output bytes); 0: no bound.
    u64 workLimit = u64{1} << 26;
};
