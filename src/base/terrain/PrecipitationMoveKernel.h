#pragma once

// The drop mover, written once over a vector type like the quad writer: each instance includes
// it after its target pragma and gives it its vector operations (Vx). Every operation is the
// scalar one lane by lane, in the same order and without fused multiply-adds, so the drops
// move to the bit as one drop at a time. Internal linkage.

#include "base/terrain/PrecipitationKernels.h"

#include <algorithm>
#include <bit>

namespace {

// movePrecipitationDrops* for the instance Vx. Pointers and constants are kept in locals: the
// stores into the drops could otherwise alias them (the vector types may alias anything) and
// force a reload after every store.
template <class Vx>
u32 movePrecipitationDropsWith(const PrecipitationMoveInput& in, u32 begin, u32 end, u32* leaving) {
    using F = typename Vx::F;
    constexpr u32 Width = Vx::Width;
    f32* const position[3] = {in.position[0], in.position[1], in.position[2]};
    f32* const motionLane[3] = {in.motion[0], in.motion[1], in.motion[2]};
    const f32* const fallSpeed = in.fallSpeed;
    const f32* const inverseMass = in.inverseMass;
    const F wind[3] = {Vx::splat(in.wind.x), Vx::splat(in.wind.y), Vx::splat(in.wind.z)};
    const F dt = Vx::splat(in.dt);
    const F minimum[3] = {Vx::splat(in.minimum.x), Vx::splat(in.minimum.y), Vx::splat(in.minimum.z)};
    const F maximum[3] = {Vx::splat(in.maximum.x), Vx::splat(in.maximum.y), Vx::splat(in.maximum.z)};
    u32 listed = 0;
    for (u32 i = begin; i < end; i += Width) {
        const u32 count = std::min(Width, end - i);
        const F mass = Vx::loadFirst(inverseMass + i, count);
        const F motion[3] = {wind[0] * mass * dt, (wind[1] * mass - Vx::loadFirst(fallSpeed + i, count)) * dt,
                             wind[2] * mass * dt};
        F moved[3];
        u32 leavingBits = 0;
        for (u32 k = 0; k < 3; ++k) {
            moved[k] = Vx::loadFirst(position[k] + i, count) + motion[k];
            leavingBits |= Vx::outsideBits(moved[k], minimum[k], maximum[k]);
        }
        leavingBits &= static_cast<u32>((u64{1} << count) - 1);
        // Without a list, the drops before the first that leaves are all that move.
        const bool stop = leaving == nullptr && leavingBits != 0;
        const u32 stored = stop ? static_cast<u32>(std::countr_zero(leavingBits)) : count;
        for (u32 k = 0; k < 3; ++k) {
            Vx::storeFirst(position[k] + i, moved[k], stored);
            Vx::storeFirst(motionLane[k] + i, motion[k], stored);
        }
        if (stop) return i + stored;
        for (; leavingBits != 0; leavingBits &= leavingBits - 1)
            leaving[listed++] = i + static_cast<u32>(std::countr_zero(leavingBits));
    }
    return leaving == nullptr ? end : listed;
}

} // namespace
