#pragma once

// The drop quad writer, written once over a vector type: each instance includes it after its
// target pragma and gives it its vector operations (Vx). Every operation is the scalar one
// lane by lane, in the same order and without fused multiply-adds, so the quads are the same
// to the bit as one drop at a time (fastReciprocalSqrt, packTexCoord). Internal linkage.

#include "base/terrain/PrecipitationKernels.h"
#include "base/terrain/SpriteVertexPacking.h"
#include "base/util/ReciprocalSqrt.h"

#include <cstddef>

namespace {

// One corner of Width drops: position and the texture coordinate's bits, one lane per drop.
template <class Vx>
struct CornerLanes {
    typename Vx::F x, y, z, t;
};

template <class Vx>
class PrecipitationQuadKernel {
public:
    using F = typename Vx::F;
    using I = typename Vx::I;
    static constexpr u32 Width = Vx::Width;

    explicit PrecipitationQuadKernel(const PrecipitationQuadInput& input)
        : in(input),
          camera(broadcast(input.camera)),
          cameraDelta(broadcast(input.cameraDelta)),
          right(broadcast(input.right)),
          up(broadcast(input.up)),
          halfWidth(Vx::splat(input.halfWidth)),
          halfHeight(Vx::splat(input.halfHeight)),
          atlasStep(Vx::splat(input.atlasStep)) {}

    // The quads of whole groups of drops from begin on, before count; returns where it stopped.
    u32 write(u32 begin, u32 count, u8* out) const {
        u32 i = begin;
        for (; i + Width <= count; i += Width) writeGroup(i, out + static_cast<std::size_t>(i) * 96);
        return i;
    }

private:
    struct Lanes3 {
        F x, y, z;
    };

    static Lanes3 broadcast(const Vector3& v) { return {Vx::splat(v.x), Vx::splat(v.y), Vx::splat(v.z)}; }
    static Lanes3 add(const Lanes3& a, const Lanes3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    static Lanes3 sub(const Lanes3& a, const Lanes3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    static Lanes3 scale(const Lanes3& a, F s) { return {a.x * s, a.y * s, a.z * s}; }
    static F dot(const Lanes3& a, const Lanes3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static Lanes3 cross(const Lanes3& a, const Lanes3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }

    // fastReciprocalSqrt lane by lane: the same table estimate and the same two Newton steps.
    static F reciprocalSqrt(F x) {
        const I bits = Vx::bits(x);
        const I exponent = Vx::bitAnd(Vx::shiftRight(bits, 23), Vx::splatInt(0xFF));
        const I index = Vx::bitAnd(Vx::shiftRight(bits, 15), Vx::splatInt(0x1FF));
        const I mantissa = Vx::lookup(reciprocalSqrtTable.data(), index);
        const I scale = Vx::shiftLeft(Vx::shiftRight(Vx::subtract(Vx::splatInt(380), exponent), 1), 23);
        const F y0 = Vx::floats(Vx::bitOr(scale, mantissa));
        const F halfX = Vx::splat(0.5f) * x;
        const F threeHalves = Vx::splat(1.5f);
        const F y1 = y0 * (threeHalves - halfX * y0 * y0);
        return y1 * (threeHalves - halfX * y1 * y1);
    }

    [[gnu::always_inline]] static void normalize(Lanes3& v) { v = scale(v, reciprocalSqrt(dot(v, v))); }

    // u32 to float with one rounding, as the scalar conversion does.
    static F toFloat(I v) {
        const F high = Vx::convert(Vx::shiftRight(v, 16)) * Vx::splat(65536.0f);
        return high + Vx::convert(Vx::bitAnd(v, Vx::splatInt(0xFFFF)));
    }

    // packTexCoord lane by lane, each in the low 16 bits of its lane.
    static I packTexCoords(F u) {
        const F scaled = u * Vx::splat(0.125f) * Vx::splat(32767.5f);
        const F clamped = Vx::min(Vx::max(scaled, Vx::splat(-32768.0f)), Vx::splat(32767.0f));
        return Vx::bitAnd(Vx::truncate(Vx::zeroNaN(clamped, scaled)), Vx::splatInt(0xFFFF));
    }

    static CornerLanes<Vx> corner(const Lanes3& p, I texCoord) {
        return {p.x, p.y, p.z, Vx::floats(texCoord)};
    }

    // The camera-facing quad axes of the drops at p: stretched along their motion when asked.
    void axes(const Lanes3& p, u32 first, Lanes3& r, Lanes3& u) const {
        r = right;
        u = up;
        if (!in.aligned) return;
        Lanes3 motion{load(3, first), load(4, first), load(5, first)};
        Lanes3 toCamera = sub(camera, p);
        if (in.streak) {
            const F distance = Vx::max(Vx::splat(2.0f), Vx::sqrt(dot(toCamera, toCamera)));
            motion = sub(motion, scale(cameraDelta, Vx::splat(0.3f) / distance));
        }
        normalize(motion);
        normalize(toCamera);
        r = cross(toCamera, motion);
        normalize(r);
        const F half = Vx::splat(0.5f);
        u = sub(scale(cross(toCamera, r), half), scale(motion, half));
        normalize(u);
    }

    F load(u32 k, u32 first) const { return Vx::load(in.lane[k] + first); }

    // The quads of the Width drops from first on.
    void writeGroup(u32 first, u8* out) const {
        const Lanes3 p{load(0, first), load(1, first), load(2, first)};
        Lanes3 r, u;
        axes(p, first, r, u);
        r = scale(r, halfWidth);
        u = scale(u, halfHeight);
        const I atlas = Vx::loadInt(in.atlas + first);
        const I u0 = packTexCoords(toFloat(atlas) * atlasStep);
        const I u1 = packTexCoords(toFloat(Vx::add(atlas, Vx::splatInt(1))) * atlasStep);
        const I top = Vx::splatInt(static_cast<u32>(SpriteTexCoordTop) << 16);
        const Lanes3 plusR = add(p, r), minusR = sub(p, r);
        const CornerLanes<Vx> corners[4] = {
            corner(add(plusR, u), Vx::bitOr(u1, top)), corner(add(minusR, u), Vx::bitOr(u0, top)),
            corner(sub(minusR, u), u0), corner(sub(plusR, u), u1)};
        Vx::storeQuads(corners, out);
    }

    const PrecipitationQuadInput& in;
    const Lanes3 camera, cameraDelta, right, up;
    const F halfWidth, halfHeight, atlasStep;
};

} // namespace
