/*
 * Writes the value of an expression as decimal text, with a minus sign when negative; a skipped
 * block gets no output.
 */
#include "base/render/PreprocessorMetaMacroEval.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

#include <string>

void PreprocessorMetaMacroEval::execute(Preprocessor& preprocessor,
                                        const PreprocessorArguments& arguments) {
    if (!preprocessor.isActive()) return;
    preprocessor.outputUnconverted(
        std::to_string(evaluateDirectiveExpression(preprocessor, arguments)));
}
