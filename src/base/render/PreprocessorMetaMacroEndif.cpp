/*
 * Closes the innermost conditional, whether its current branch is active or skipped.
 */
#include "base/render/PreprocessorMetaMacroEndif.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroEndif::execute(Preprocessor& preprocessor,
                                         const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    // In a skipped branch the level is closed silently; the argument warning and the depth check
    // are for active text.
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
