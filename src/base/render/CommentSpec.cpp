/*
 * Maps a letter to its CommentSpec flag word; upper-case C, Q and S add EvaluateBody (4) to the
 * lower-case value, so s gives 3 and S gives 7.
 */
#include "base/render/CommentSpec.h"

bool commentFlagsFromLetter(char letter, u32& flags) {
    switch (letter) {
    case 'c':
        flags = 0;
        return true;
    case 'q':
        flags = 1;
        return true;
    case 's':
        flags = 3;
        return true;
    case 'C':
        flags = 4;
        return true;
    case 'Q':
        flags = 5;
        return true;
    case 'S':
        flags = 7;
        return true;
    case 'I':
    case 'i':
        flags = CommentSpec::Ignored;
        return true;
    default:
        flags = 0;
        return false;
    }
}
