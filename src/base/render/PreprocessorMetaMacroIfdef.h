/*
 * Declares the #ifdef directive, which keeps the inherited argument count of 1.
 */
#pragma once

#include "base/render/PreprocessorMetaMacro.h"

class PreprocessorMetaMacroIfdef : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "ifdef"; }
};
