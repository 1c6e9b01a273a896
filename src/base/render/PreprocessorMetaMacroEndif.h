/*
 * Declares the #endif directive; its argument count of 0 means that it may stand without an
 * argument.
 */
#pragma once

#include "base/render/PreprocessorMetaMacro.h"

class PreprocessorMetaMacroEndif : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "endif"; }
    u32 getArgumentCount() const override { return 0; }
};
