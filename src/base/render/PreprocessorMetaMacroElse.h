/*
 * Declares the #else directive; its argument count of 0 means that it may stand without an
 * argument.
 */
#pragma once

#include "base/render/PreprocessorMetaMacro.h"

class PreprocessorMetaMacroElse : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "else"; }
    u32 getArgumentCount() const override { return 0; }
};
