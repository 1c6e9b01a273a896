/*
 * Runs #define through the shared definition helper, with the flag clear so the body is not
 * expanded first.
 */
#include "base/render/PreprocessorMetaMacroDefine.h"

#include "base/render/Preprocessor.h"
#include "base/render/PreprocessorDirectiveHelpers.h"

void PreprocessorMetaMacroDefine::execute(Preprocessor& preprocessor,
                                          const PreprocessorArguments& arguments) {
    defineMacroDirective(preprocessor, arguments, false);
}
