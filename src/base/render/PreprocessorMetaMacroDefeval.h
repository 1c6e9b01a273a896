/*
 * Declares the #defeval directive; its nonzero argument count means that it must be given an
 * argument.
 */
#pragma once

#include "base/render/PreprocessorMetaMacro.h"

class PreprocessorMetaMacroDefeval : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "defeval"; }
    u32 getArgumentCount() const override { return 2; }
};
