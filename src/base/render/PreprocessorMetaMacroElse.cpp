/*
 * Switches the innermost conditional between active and skipping, unless the chain is already
 * done.
 */
#include "base/render/PreprocessorMetaMacroElse.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroElse::execute(Preprocessor& preprocessor,
                                        const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    if (preprocessor.isActive()) warnExtraArgument(preprocessor, arguments.count > 0, "else");
    const u32 depth = preprocessor.getConditionalDepth();
    // Depth 0 is tested first because depth is unsigned and depth - 1 would wrap.
    if (depth == 0 || preprocessor.getConditionalState(depth - 1) != Preprocessor::Active) return;
    const u32 state = preprocessor.getConditionalState(depth);
    // In #if 1, #elif 1, #else the #elif sets Done, so the #else changes nothing.
    if (state != Preprocessor::Done)
        preprocessor.setConditionalState(state == Preprocessor::Active ? Preprocessor::Skipping
                                                                       : Preprocessor::Active);
}
