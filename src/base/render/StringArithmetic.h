#pragma once

#include "base/util/Types.h"

// Computes the integer expression in text[start, end). Operators bind from loosest to
// tightest: || && | ^ & != == >= > <= < + - * / %, each level grouping to the left;
// unary ~ ! -, length(...), parentheses and C integer literals. Comparisons of parts that
// are no numbers compare their text. False when the text is no expression.
bool evaluateStringArithmetic(const char* text, u32 start, u32 end, i32& value);
