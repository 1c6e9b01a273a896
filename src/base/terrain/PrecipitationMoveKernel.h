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

    u32 move(u32 begin, u32 end, u32* leaving) const {
        u32 listed = 0;
        for (u32 i = begin; i < end; i += Width) {
            const u32 count = std::min(Width, end - i);
            const Group group = moveGroup(i, count);
            if (leaving == nullptr && group.leaving != 0) {
                const u32 moved = static_cast<u32>(std::countr_zero(group.leaving));
                store(group, i, moved);
                return i + moved;
            }
            store(group, i, count);
            for (u32 bits = group.leaving; bits != 0; bits &= bits - 1)
                leaving[listed++] = i + static_cast<u32>(std::countr_zero(bits));
        }
        return leaving == nullptr ? end : listed;
    }

private:
    // Count drops moved, their motion, and a bit for each that leaves the box.
    struct Group {
        F position[3];
        F motion[3];
        u32 leaving;
    };

    // The count drops from first on (count at most Width), moved.
    Group moveGroup(u32 first, u32 count) const {
        const F inverseMass = Vx::loadFirst(in.inverseMass + first, count);
        const F fallSpeed = Vx::loadFirst(in.fallSpeed + first, count);
        Group group{{},
                    {wind[0] * inverseMass * dt, (wind[1] * inverseMass - fallSpeed) * dt,
                     wind[2] * inverseMass * dt},
                    0};
        for (u32 k = 0; k < 3; ++k) {
            group.position[k] = Vx::loadFirst(in.position[k] + first, count) + group.motion[k];
            group.leaving |= Vx::outsideBits(group.position[k], minimum[k], maximum[k]);
        }
        group.leaving &= static_cast<u32>((u64{1} << count) - 1);
        return group;
    }

    // The first count drops of a group stored from first on.
    void store(const Group& group, u32 first, u32 count) const {
        for (u32 k = 0; k < 3; ++k) {
            Vx::storeFirst(in.position[k] + first, group.position[k], count);
            Vx::storeFirst(in.motion[k] + first, group.motion[k], count);
        }
    }

    const PrecipitationMoveInput& in;
    const F wind[3];
    const F dt;
    const F minimum[3];
    const F maximum[3];
};

} // namespace
