#pragma once

#include "base/render/PreprocessorMetaMacro.h"

#include <memory>
#include <vector>

// Appends one of each directive: define, undef, ifdef, ifndef, endif, else, include, defeval,
// eval, if, elif.
void addMetaMacros(std::vector<std::unique_ptr<PreprocessorMetaMacro>>& directives);
