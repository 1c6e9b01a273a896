#pragma once

// The drop mover, written once over a vector type like the quad writer: each instance includes
// it after its target pragma and gives it its vector operations (Vx). Every operation is the
// scalar one lane by lane, in the same order and without fused multiply-adds, so the drops
// move to the bit as one drop at a time. Internal linkage.

#include "base/terrain/PrecipitationKernels.h"

#include <algorithm>
#include <bit>

namespace {

template <class Vx>
class PrecipitationMoveKernel {
public:
    using F = typename Vx::F;
    static constexpr u32 Width = Vx::Width;

    explicit PrecipitationMoveKernel(const PrecipitationMoveInput& input)
        : in(input),
          wind{Vx::splat(input.wind.x), Vx::splat(input.wind.y), Vx::splat(input.wind.z)},
          dt(Vx::splat(input.dt)),
          minimum{Vx::splat(input.minimum.x), Vx::splat(input.minimum.y), Vx::splat(input.minimum.z)},
          maximum{Vx::splat(input.maximum.x), Vx::splat(input.maximum.y), Vx::splat(input.maximum.z)} {}

    u32 move(u32 begin, u32 end) const {
        u32 i = begin;
        while (i < end) {
            const u32 moved = moveGroup(i, std::min(Width, end - i));
            if (moved < Width) return i + moved; // a drop that leaves, or the last group
            i += Width;
        }
        return end;
    }

private:
    // Moves the count drops from first on (count at most Width) up to the first that leaves
    // the box; returns how many of them moved.
    u32 moveGroup(u32 first, u32 count) const {
        const F inverseMass = Vx::loadFirst(in.inverseMass + first, count);
        const F fallSpeed = Vx::loadFirst(in.fallSpeed + first, count);
        const F motion[3] = {wind[0] * inverseMass * dt, (wind[1] * inverseMass - fallSpeed) * dt,
                             wind[2] * inverseMass * dt};
        F position[3];
        u32 leaving = 0;
        for (u32 k = 0; k < 3; ++k) {
            position[k] = Vx::loadFirst(in.position[k] + first, count) + motion[k];
            leaving |= Vx::outsideBits(position[k], minimum[k], maximum[k]);
        }
        leaving &= static_cast<u32>((u64{1} << count) - 1);
        const u32 moved = leaving == 0 ? count : static_cast<u32>(std::countr_zero(leaving));
        for (u32 k = 0; k < 3; ++k) {
            Vx::storeFirst(in.position[k] + first, position[k], moved);
            Vx::storeFirst(in.motion[k] + first, motion[k], moved);
        }
        return moved;
    }

    const PrecipitationMoveInput& in;
    const F wind[3];
    const F dt;
    const F minimum[3];
    const F maximum[3];
};

} // namespace
