/*
 * Runs #ifndef through the shared test, which takes the branch when the name is not defined.
 */
#include "base/render/PreprocessorMetaMacroIfndef.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroIfndef::execute(Preprocessor& preprocessor,
                                          const PreprocessorArguments& arguments) {
    testDefinedDirective(preprocessor, arguments, false, "ifndef");
}
