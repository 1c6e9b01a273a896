/*
 * Runs #ifdef through the shared test, which takes the branch when the name is defined.
 */
#include "base/render/PreprocessorMetaMacroIfdef.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroIfdef::execute(Preprocessor& preprocessor,
                                         const PreprocessorArguments& arguments) {
    testDefinedDirective(preprocessor, arguments, true, "ifdef");
}
