/*
 * Moves the innermost conditional on to its next branch, so that one branch of a chain at most is
 * taken.
 */
#include "base/render/PreprocessorMetaMacroElif.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroElif::execute(Preprocessor& preprocessor,
                                        const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    const u32 depth = preprocessor.getConditionalDepth();
    if (depth == 0) {
        preprocessor.reportError("#elif without #if");
        return;
    }
    // Inside a skipped outer block the chain stays as it is and the expression is not evaluated.
    if (preprocessor.getConditionalState(depth - 1) != Preprocessor::Active) return;
    if (preprocessor.getConditionalState(depth) != Preprocessor::Skipping) {
        // An earlier branch was taken; Done also stops the later #elif and #else of this chain.
        preprocessor.setConditionalState(Preprocessor::Done);
        return;
    }
    // This state holds only while the expression is evaluated; the result then replaces it.
    preprocessor.setConditionalState(Preprocessor::Active);
    const bool taken = evaluateDirectiveExpression(preprocessor, arguments) > 0;
    preprocessor.setConditionalState(taken ? Preprocessor::Active : Preprocessor::Skipping);
}
