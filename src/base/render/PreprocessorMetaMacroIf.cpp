/*
 * Opens a conditional and decides its first branch: only a value above 0 takes it, so -1 skips the
 * branch just as 0 does.
 */
#include "base/render/PreprocessorMetaMacroIf.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroIf::execute(Preprocessor& preprocessor,
                                      const PreprocessorArguments& arguments) {
    preprocessor.outputDirectiveNewline();
    if (!preprocessor.enterConditional()) return;
    const bool taken = evaluateDirectiveExpression(preprocessor, arguments) > 0;
    preprocessor.setConditionalState(taken ? Preprocessor::Active : Preprocessor::Skipping);
}
