/*
 * Checks that a variant definition's tables are consistent. The box order, the 32-bit permutation
 * and the slot table must be permutations, and the && chain tests them before the walk, which uses
 * the slot table's entries as member numbers.
 */
#include "base/io/DesVariantDefinition.h"

#include <bitset>

namespace {

// True when values holds each of first .. first + size - 1 exactly once.
template <std::size_t N>
bool isPermutation(const std::array<u8, N>& values, int first) {
    std::bitset<N> seen;
    for (const u8 v : values) {
        const int index = v - first;
        // With N values in a range of N, no repeat means none is missing. For first 1 and N 32,
        // the value 0 gives index -1 and 33 gives 32, both refused.
        if (index < 0 || index >= static_cast<int>(N) || seen[index]) return false;
        seen[index] = true;
    }
    return true;
}

bool walkVisitsOnlyDecryptingMembers(const DesVariantDefinition& variant) {
    if (variant.walkStart >= desVariantMemberCount || variant.walkStep == 0 ||
        variant.walkStep >= desVariantMemberCount)
        return false;
    // The slot depends on k modulo 68, so 68 blocks cover each slot that a buffer of any length
    // can reach. A step sharing a factor with 68 reaches fewer: start 5 and step 2 visit the odd
    // slots, leaving the even ones free for forward members.
    for (int k = 0; k < desVariantMemberCount; ++k) {
        const int member = variant.slotMembers[desVariantSlotOfBlock(variant, k)];
        const DesVariantKind kind = desVariantMemberKind(member);
        if (kind != DesVariantKind::Reverse && kind != DesVariantKind::MixedReverse) return false;
    }
    return true;
}

} // namespace

bool isValidDesVariantDefinition(const DesVariantDefinition& variant) {
    return isPermutation(variant.boxOrder, 0) && isPermutation(variant.permutation, 1) &&
           isPermutation(variant.slotMembers, 0) && walkVisitsOnlyDecryptingMembers(variant);
}
