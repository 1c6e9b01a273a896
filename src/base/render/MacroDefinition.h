#pragma once

#include "base/render/PreprocessorSpecs.h"
#include "base/util/Types.h"

#include <memory>
#include <string>
#include <vector>

// One user macro of a Preprocessor.
struct MacroDefinition {
    enum Kind : i32 {
        KindDefined = -2,    // the temporary `defined` of conditions
        KindObjectLike = -1, // no named arguments and no argument reference in the body
        KindPositional = 0,  // the body refers to arguments as #1 to #9
        // n > 0: the number of named arguments
    };

    std::string name;
    std::string body;
    // Shared with the expansions in progress, which may outlive the record (#undef).
    std::shared_ptr<const std::vector<std::string>> namedArguments;
    i32 kind = KindPositional;
    std::shared_ptr<const PreprocessorSpecs> rules; // in force at the definition
    bool definedInComment = false;
};
