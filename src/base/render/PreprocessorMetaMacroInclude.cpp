/*
 * Includes the file named by the first argument, which may be bare, quoted or in angle brackets.
 */
#include "base/render/PreprocessorMetaMacroInclude.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

#include <string>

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
    // The size test keeps a lone quote from counting as both ends. "a.h" has 5 characters with its
    // quotes, so substr(1, 3) leaves a.h; an empty pair of quotes ends up as a missing filename.
    if (name.size() >= 2 && ((name.front() == '"' && name.back() == '"') ||
                             (name.front() == '<' && name.back() == '>')))
        name = name.substr(1, name.size() - 2);
    if (name.empty()) {
        preprocessor.reportError("missing filename in #include");
        return;
    }
    if (preprocessor.includeFile(std::string(name))) preprocessor.outputDirectiveNewline();
}
