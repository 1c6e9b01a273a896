#pragma once

#include "base/util/Types.h"

#include <string>

// How one kind of comment or string is treated, per context (`ambience` 0 macro bodies and
// evaluated text, 1 macro arguments, 2 main text and included files).
struct CommentSpec {
    enum Flags : u32 {
        KeepBody = 1,
        KeepDelimiters = 2,
        EvaluateBody = 4,
        Ignored = 0x40,
    };

    std::string start;
    std::string end;    // empty: the comment ends right after its start
    u8 quoteChar = 0;   // inside the body, makes the next character part of it
    u8 warningChar = 0; // ends the body with a warning
    u32 flags[3] = {};
};

// The flag word of one letter: c comment, q body kept, s string (all kept), C, Q, S the
// same with the body evaluated, I or i ignored. False for any other letter.
bool commentFlagsFromLetter(char letter, u32& flags);
