/*
 * Turns short class strings into sets of byte values and keeps three ready-made sets for
 * operators, brackets and identifiers. buildCharSet reads the string once from left to right,
 * taking each position as a class code, a range or a plain character.
 */
#include "base/render/CharSet.h"

#include "base/core/Log.h"

namespace {

bool isSpecialCode(u8 c) {
    // True for 0 to 31 and 128 to 159: bits 5 and 6 are clear. The high bit marks a negated code.
    return (c & 0x60) == 0;
}

// False when the code has no class of its own (the build then stops).
bool addCodeClass(CharSet& set, u8 code) {
    switch (code) {
    case 1:
        set.add(' ');
        set.add('\t');
        return true;
    case 3:
        set.add(' ');
        set.add('\t');
        set.add('\n');
        return true;
    case 5:
        set.addRange('a', 'z');
        set.addRange('A', 'Z');
        return true;
    case 6:
        addCodeClass(set, 5);
        return addCodeClass(set, 3);
    case 7:
        set.addRange('0', '9');
        return true;
    case 9:
        set.add('\t');
        return true;
    case 10:
        set.add('\n');
        return true;
    default:
        return false;
    }
}

} // namespace

CharSet buildCharSet(const char* classString) {
    CharSet set;
    for (const u8* p = reinterpret_cast<const u8*>(classString); *p != 0; ++p) {
        if (isSpecialCode(*p)) {
            const char* const problem =
                (*p & 0x80) != 0
                    ? "Preprocessor:: Negated special sequences not allowed in charset "
                      "specifications\n"
                    : "Preprocessor:: Special sequence not allowed in charset specifications\n";
            if ((*p & 0x80) != 0 || !addCodeClass(set, *p)) {
                Log::getInstance().writeText(problem);
                // The characters gathered before the bad code are kept.
                return set;
            }
        } else if (p[1] == '-' && p[2] != 0 && !isSpecialCode(p[2]) && p[2] >= p[0]) {
            set.addRange(p[0], p[2]);
            p += 2;
        } else {
            set.add(*p);
        }
    }
    return set;
}

const CharSet& getOperatorCharSet() {
    static const CharSet set = buildCharSet("+-*/\\^<>=`~:.?@#&!%|");
    return set;
}

const CharSet& getBracketCharSet() {
    static const CharSet set = buildCharSet("()[]{}");
    return set;
}

const CharSet& getIdentifierCharSet() {
    static const CharSet set = buildCharSet("\x05\x07_");
    return set;
}
