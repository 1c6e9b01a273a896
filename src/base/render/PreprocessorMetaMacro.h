#pragma once

#include "base/util/Types.h"

#include <vector>

class Preprocessor;

// The arguments a directive was given: positions in the current input.
struct PreprocessorArguments {
    u32 count = 0; // 0, 1 or 2
    u32 firstStart = 0;
    u32 firstEnd = 0;
    u32 secondStart = 0;
    u32 secondEnd = 0;
    std::vector<u32> namedStarts; // of `define` and `defeval`: the parameter list
    std::vector<u32> namedEnds;
};

// One directive of the preprocessor.
class PreprocessorMetaMacro {
public:
    virtual ~PreprocessorMetaMacro() = default;
    virtual void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) = 0;
    virtual const char* getName() const = 0;
    // A directive whose count is not 0 must get an argument.
    virtual u32 getArgumentCount() const { return 1; }
};
