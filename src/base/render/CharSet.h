#pragma once

#include "base/util/Types.h"

#include <bitset>

// A set of byte values.
class CharSet {
public:
    bool contains(u8 c) const { return members[c]; }
    void add(u8 c) { members.set(c); }
    void addRange(u8 first, u8 last) {
        for (u32 c = first; c <= last; ++c)
            members.set(c);
    }

private:
    std::bitset<256> members;
};

// Builds a set from a class string: plain characters, ranges "a-z" and the class codes
// 1 (space, tab), 3 (space, tab, newline), 5 (letters), 6 (letters, space, tab, newline),
// 7 (digits), 9 (tab) and 10 (newline). Other codes are logged and end the build.
CharSet buildCharSet(const char* classString);

// The character classes of every preprocessor, built on first use and only read afterwards.
const CharSet& getOperatorCharSet();
const CharSet& getBracketCharSet();
const CharSet& getIdentifierCharSet();
