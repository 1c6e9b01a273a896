/*
 * Runs #defeval through the shared definition helper, with the flag set that has the body expanded
 * first.
 */
#include "base/render/PreprocessorMetaMacroDefeval.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroDefeval::execute(Preprocessor& preprocessor,
                                           const PreprocessorArguments& arguments) {
    defineMacroDirective(preprocessor, arguments, true);
}
