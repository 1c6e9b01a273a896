#pragma once

#include "base/render/PreprocessorMetaMacro.h"

#include <string_view>

// Work the directives share; positions are in the preprocessor's current input.

// The trimmed first argument when it is exactly one identifier; empty otherwise.
std::string_view directiveIdentifier(Preprocessor& preprocessor,
                                     const PreprocessorArguments& arguments);

// The expression of #if, #elif and #eval: both arguments when there are two.
i32 evaluateDirectiveExpression(Preprocessor& preprocessor, const PreprocessorArguments& arguments);

void warnExtraArgument(Preprocessor& preprocessor, bool extra, const char* directive);

// #define, or #defeval when `evaluate` is set (its body is expanded first).
void defineMacroDirective(Preprocessor& preprocessor, const PreprocessorArguments& arguments,
                          bool evaluate);

// #ifdef (`wanted` set) or #ifndef.
void testDefinedDirective(Preprocessor& preprocessor, const PreprocessorArguments& arguments,
                          bool wanted, const char* directive);
