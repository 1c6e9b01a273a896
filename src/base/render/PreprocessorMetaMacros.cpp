/*
 * Fills the caller's list with one object per supported directive. The objects are appended, so
 * entries already in the list stay, and a second call on the same list would add every directive
 * again. A new directive needs its header included here and a push_back of its own.
 */
#include "base/render/PreprocessorMetaMacros.h"

#include "base/render/PreprocessorMetaMacroDefeval.h"
#include "base/render/PreprocessorMetaMacroDefine.h"
#include "base/render/PreprocessorMetaMacroElif.h"
#include "base/render/PreprocessorMetaMacroElse.h"
#include "base/render/PreprocessorMetaMacroEndif.h"
#include "base/render/PreprocessorMetaMacroEval.h"
#include "base/render/PreprocessorMetaMacroIf.h"
#include "base/render/PreprocessorMetaMacroIfdef.h"
#include "base/render/PreprocessorMetaMacroIfndef.h"
#include "base/render/PreprocessorMetaMacroInclude.h"
#include "base/render/PreprocessorMetaMacroUndef.h"

void addMetaMacros(std::vector<std::unique_ptr<PreprocessorMetaMacro>>& directives) {
    // Each pointer to a derived class converts to one to the base, whose virtual destructor lets
    // the list delete the object properly.
    directives.push_back(std::make_unique<PreprocessorMetaMacroDefine>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroUndef>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroIfdef>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroIfndef>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroEndif>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroElse>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroInclude>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroDefeval>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroEval>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroIf>());
    directives.push_back(std::make_unique<PreprocessorMetaMacroElif>());
}
