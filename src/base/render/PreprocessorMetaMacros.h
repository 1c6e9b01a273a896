#pragma once

#include "base/render/PreprocessorMetaMacro.h"

#include <memory>
#include <vector>

// The eleven directives, one class each.

class PreprocessorMetaMacroDefine : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "define"; }
    u32 getArgumentCount() const override { return 2; }
};

class PreprocessorMetaMacroUndef : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "undef"; }
};

class PreprocessorMetaMacroIfdef : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "ifdef"; }
};

class PreprocessorMetaMacroIfndef : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "ifndef"; }
};

class PreprocessorMetaMacroEndif : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "endif"; }
    u32 getArgumentCount() const override { return 0; }
};

class PreprocessorMetaMacroElse : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "else"; }
    u32 getArgumentCount() const override { return 0; }
};

class PreprocessorMetaMacroInclude : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "include"; }
};

class PreprocessorMetaMacroDefeval : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "defeval"; }
    u32 getArgumentCount() const override { return 2; }
};

class PreprocessorMetaMacroEval : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "eval"; }
};

class PreprocessorMetaMacroIf : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "if"; }
};

class PreprocessorMetaMacroElif : public PreprocessorMetaMacro {
public:
    void execute(Preprocessor& preprocessor, const PreprocessorArguments& arguments) override;
    const char* getName() const override { return "elif"; }
};

// Appends one of each directive, in the order above.
void addMetaMacros(std::vector<std::unique_ptr<PreprocessorMetaMacro>>& directives);
