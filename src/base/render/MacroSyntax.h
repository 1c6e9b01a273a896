#pragma once

#include "base/util/Types.h"

#include <string>

// The syntax of macro calls or of directives. Patterns may hold the special codes of the
// preprocessor's pattern matching (a byte with bits 0x60 clear).
struct MacroSyntax {
    std::string start;
    std::string end; // after a name without arguments
    std::string argumentStart;
    std::string argumentSeparator;
    std::string argumentEnd;
    std::string argumentReferencePrefix;
    u8 quoteChar = 0; // 0: none
    std::string stackChars;
    std::string unstackChars;
};

// An identifier, optionally followed at once by "(", comma-separated arguments and ")".
MacroSyntax makeShaderUserSyntax();
// A '#' at the start of a line, a name and blank-separated arguments up to the line end.
MacroSyntax makeShaderDirectiveSyntax();
