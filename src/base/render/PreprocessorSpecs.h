#pragma once

#include "base/render/CommentSpec.h"
#include "base/render/MacroSyntax.h"

#include <vector>

// The syntax in force: pushed for an include or a macro expansion and popped afterwards.
// A macro keeps the rules of its definition. Rules never change once built, so holders
// share them.
struct PreprocessorSpecs {
    MacroSyntax userSyntax;
    MacroSyntax directiveSyntax;
    std::vector<CommentSpec> commentSpecs; // newest first
    bool keepTrailingBlank = true;
};
