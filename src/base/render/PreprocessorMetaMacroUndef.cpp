/*
 * Removes a macro by name; in a skipped block it only writes the directive's newline.
 */
#include "base/render/PreprocessorMetaMacroUndef.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroUndef::execute(Preprocessor& preprocessor,
                                         const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    if (!preprocessor.isActive()) return;
    warnExtraArgument(preprocessor, arguments.count == 2, "undef");
    const std::string_view name = directiveIdentifier(preprocessor, arguments);
    // An empty name means that the argument was not a single identifier, so no macro is touched.
    if (name.empty())
        preprocessor.reportError("#undef requires an identififier");
    else
        preprocessor.undefineMacro(name);
}
