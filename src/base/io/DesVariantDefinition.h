#pragma once

#include "base/util/Types.h"

#include <array>

// The DES-variant block-transform family of encrypted data archives from version 0x50002 on:
// DES (FIPS 46-3) with 0 to 16 rounds, in four kinds, with a substitution box assignment and a
// 32-bit permutation of its own.

enum class DesVariantKind : u8 { Forward, Reverse, MixedForward, MixedReverse };

constexpr int desVariantMaxRounds = 16;
constexpr int desVariantMemberCount = 4 * (desVariantMaxRounds + 1);

// Members are numbered kind by kind: kind * 17 + round count.
constexpr int desVariantMemberIndex(int rounds, DesVariantKind kind) {
    return static_cast<int>(kind) * (desVariantMaxRounds + 1) + rounds;
}
constexpr int desVariantMemberRounds(int member) {
    return member % (desVariantMaxRounds + 1);
}
constexpr DesVariantKind desVariantMemberKind(int member) {
    return static_cast<DesVariantKind>(member / (desVariantMaxRounds + 1));
}

// The values that make the variant this program's own. Part of the built-in key: every
// archive is written and read with the same values.
struct DesVariantDefinition {
    // The DES box (0-7) that serves each 6-bit group of the expanded half, first group first.
    std::array<u8, 8> boxOrder;
    // Used where DES uses P: bit i of the output (1 = most significant) is bit permutation[i-1]
    // of the boxes' output, numbered 1 to 32 in the same way.
    std::array<u8, 32> permutation;
    // The first two words of the keystream state key.
    std::array<u32, 2> stateKeyWords;
    // The member (desVariantMemberIndex) in each slot of the member table.
    std::array<u8, desVariantMemberCount> slotMembers;
    // Buffer decryption visits slot walkStart, then steps by walkStep modulo 68.
    u8 walkStart;
    u8 walkStep;
};

// The slot that block number k of a buffer is transformed with.
inline int desVariantSlotOfBlock(const DesVariantDefinition& variant, u64 block) {
    return static_cast<int>((variant.walkStart + block % desVariantMemberCount * variant.walkStep) %
                            desVariantMemberCount);
}

// True when the box order and the permutation are permutations, every member sits in exactly
// one slot, and every slot the walk visits holds a reverse or mixed reverse member (the members
// that decrypt).
bool isValidDesVariantDefinition(const DesVariantDefinition& variant);
