#include "base/render/MacroSyntax.h"

MacroSyntax makeShaderUserSyntax() {
    return {"", "", "(", ",", ")", "#", '\\', "(", ")"};
}

MacroSyntax makeShaderDirectiveSyntax() {
    // Code 1: one or more blanks; code 2: zero or more; a newline matches one newline.
    return {"\n\x02#\x02", "\n", "\x01", "\x01", "\n", "#", 0, "(", ")"};
}
