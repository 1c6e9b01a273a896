#pragma once

// Two vectors of a quad writer instance (Vx) taken as one twice as wide: every operation is
// done on both halves, so the writer follows two groups of drops at once and the processor
// overlaps their long chains of dependent steps. Included after the instance's target pragma
// and its vector operations. Internal linkage.

#include "base/terrain/PrecipitationQuadKernel.h"

#include <cstddef>

namespace {

// Two floating-point vectors and two integer vectors of the instance Vx.
template <class Vx>
struct FloatPair {
    typename Vx::F low, high;
};
template <class Vx>
struct IntPair {
    typename Vx::I low, high;
};

// Namespace functions rather than friends, so that they are compiled for the instance's target.
template <class Vx>
FloatPair<Vx> operator+(FloatPair<Vx> a, FloatPair<Vx> b) {
    return {a.low + b.low, a.high + b.high};
}
template <class Vx>
FloatPair<Vx> operator-(FloatPair<Vx> a, FloatPair<Vx> b) {
    return {a.low - b.low, a.high - b.high};
}
template <class Vx>
FloatPair<Vx> operator*(FloatPair<Vx> a, FloatPair<Vx> b) {
    return {a.low * b.low, a.high * b.high};
}
template <class Vx>
FloatPair<Vx> operator/(FloatPair<Vx> a, FloatPair<Vx> b) {
    return {a.low / b.low, a.high / b.high};
}

template <class Vx>
struct VectorPair {
    using F = FloatPair<Vx>;
    using I = IntPair<Vx>;
    static constexpr u32 Width = 2 * Vx::Width;

    static F splat(f32 v) { return {Vx::splat(v), Vx::splat(v)}; }
    static I splatInt(u32 v) { return {Vx::splatInt(v), Vx::splatInt(v)}; }
    static F load(const f32* at) { return {Vx::load(at), Vx::load(at + Vx::Width)}; }
    static I loadInt(const u32* at) { return {Vx::loadInt(at), Vx::loadInt(at + Vx::Width)}; }
    static I bits(F v) { return {Vx::bits(v.low), Vx::bits(v.high)}; }
    static F floats(I v) { return {Vx::floats(v.low), Vx::floats(v.high)}; }
    static I bitAnd(I a, I b) { return {Vx::bitAnd(a.low, b.low), Vx::bitAnd(a.high, b.high)}; }
    static I bitOr(I a, I b) { return {Vx::bitOr(a.low, b.low), Vx::bitOr(a.high, b.high)}; }
    static I add(I a, I b) { return {Vx::add(a.low, b.low), Vx::add(a.high, b.high)}; }
    static I subtract(I a, I b) { return {Vx::subtract(a.low, b.low), Vx::subtract(a.high, b.high)}; }
    static I shiftRight(I v, unsigned n) { return {Vx::shiftRight(v.low, n), Vx::shiftRight(v.high, n)}; }
    static I shiftLeft(I v, unsigned n) { return {Vx::shiftLeft(v.low, n), Vx::shiftLeft(v.high, n)}; }
    static F convert(I v) { return {Vx::convert(v.low), Vx::convert(v.high)}; }
    static I truncate(F v) { return {Vx::truncate(v.low), Vx::truncate(v.high)}; }
    static F min(F a, F b) { return {Vx::min(a.low, b.low), Vx::min(a.high, b.high)}; }
    static F max(F a, F b) { return {Vx::max(a.low, b.low), Vx::max(a.high, b.high)}; }
    static F sqrt(F v) { return {Vx::sqrt(v.low), Vx::sqrt(v.high)}; }
    static F zeroNaN(F v, F test) { return {Vx::zeroNaN(v.low, test.low), Vx::zeroNaN(v.high, test.high)}; }
    static I lookup(const u32* table, I index) {
        return {Vx::lookup(table, index.low), Vx::lookup(table, index.high)};
    }

    static void storeQuads(const CornerLanes<VectorPair> (&corners)[4], u8* out) {
        CornerLanes<Vx> low[4], high[4];
        for (u32 k = 0; k < 4; ++k) {
            const CornerLanes<VectorPair>& c = corners[k];
            low[k] = {c.x.low, c.y.low, c.z.low, c.t.low};
            high[k] = {c.x.high, c.y.high, c.z.high, c.t.high};
        }
        Vx::storeQuads(low, out);
        Vx::storeQuads(high, out + static_cast<std::size_t>(Vx::Width) * 96);
    }
};

} // namespace
