// The SSE2 instances of the drop mover and quad writer: four drops at a time.

#include "base/terrain/PrecipitationKernels.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#include "base/terrain/PrecipitationMoveKernel.h"
#include "base/terrain/PrecipitationQuadKernel.h"

namespace {

// Gives the shared mover and quad writer templates their four-lane operations, and ends with the
// entry points that run them. The mover takes a short last group through loadFirst and storeFirst,
// while the writer handles whole groups only and ends each in storeQuads. Off x86-64, a one-lane
// type drives the same mover and the writer leaves every drop to its caller.
struct Sse2Vectors {
    using F = __m128;
    using I = __m128i;
    static constexpr u32 Width = 4;

    static F splat(f32 v) { return _mm_set1_ps(v); }
    static I splatInt(u32 v) { return _mm_set1_epi32(static_cast<i32>(v)); }
    static F load(const f32* at) { return _mm_loadu_ps(at); }
    static I loadInt(const u32* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
    static I bits(F v) { return _mm_castps_si128(v); }
    static F floats(I v) { return _mm_castsi128_ps(v); }
    static I bitAnd(I a, I b) { return _mm_and_si128(a, b); }
    static I bitOr(I a, I b) { return _mm_or_si128(a, b); }
    static I add(I a, I b) { return _mm_add_epi32(a, b); }
    static I subtract(I a, I b) { return _mm_sub_epi32(a, b); }
    static I shiftRight(I v, unsigned n) { return _mm_srli_epi32(v, n); }
    static I shiftLeft(I v, unsigned n) { return _mm_slli_epi32(v, n); }
    static F convert(I v) { return _mm_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm_cvttps_epi32(v); }
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    static F sqrt(F v) { return _mm_sqrt_ps(v); }
    // A NaN compares unordered with itself, so its mask is zero and clears the lane. The writer
    // tests the value from before clamping, since the clamp has already turned NaN into a number.
    static F zeroNaN(F v, F test) { return _mm_and_ps(v, _mm_cmpord_ps(test, test)); }

    // SSE2 has no masked loads and stores: a short group goes through a buffer.
    static F loadFirst(const f32* at, u32 n) {
        if (n == Width) return _mm_loadu_ps(at);
        // Only n floats are read, so a short group at the end of an array never reads past it; the
        // other lanes are zero.
        alignas(16) f32 buffer[Width] = {};
        std::memcpy(buffer, at, n * sizeof(f32));
        return _mm_load_ps(buffer);
    }
    static void storeFirst(f32* at, F v, u32 n) {
        if (n == Width) return _mm_storeu_ps(at, v);
        // n is 0 when the group's first drop leaves and the mover has no list: nothing is written
        // and the drop keeps its old position.
        alignas(16) f32 buffer[Width];
        _mm_store_ps(buffer, v);
        std::memcpy(at, buffer, n * sizeof(f32));
    }
    static u32 outsideBits(F v, F low, F high) {
        // Bit j stands for lane j. A value equal to a limit counts as inside, and so does NaN, as
        // both comparisons are false for it.
        return static_cast<u32>(_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(v, low), _mm_cmpgt_ps(v, high))));
    }

    static I lookup(const u32* table, I index) {
        // The indices are spilled to memory and read one by one; the writer masks them to nine
        // bits, which keeps them inside the 512 entries.
        alignas(16) u32 at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        return _mm_setr_epi32(static_cast<i32>(table[at[0]]), static_cast<i32>(table[at[1]]),
                              static_cast<i32>(table[at[2]]), static_cast<i32>(table[at[3]]));
    }

    // One corner of four drops as four vertices.
    static void transpose(const CornerLanes<Sse2Vectors>& c, F (&vertices)[4]) {
        const F xy01 = _mm_unpacklo_ps(c.x, c.y), xy23 = _mm_unpackhi_ps(c.x, c.y);
        const F zt01 = _mm_unpacklo_ps(c.z, c.t), zt23 = _mm_unpackhi_ps(c.z, c.t);
        vertices[0] = _mm_movelh_ps(xy01, zt01);
        // movehl puts the upper half of its second operand first, hence the swapped arguments: x1
        // y1 from xy01, then z1 t1 from zt01.
        vertices[1] = _mm_movehl_ps(zt01, xy01);
        vertices[2] = _mm_movelh_ps(xy23, zt23);
        vertices[3] = _mm_movehl_ps(zt23, xy23);
    }

    // Corners A, B, C, D of four drops as their quads A, B, C, A, C, D.
    static void storeQuads(const CornerLanes<Sse2Vectors> (&corners)[4], u8* out) {
        F v[4][4];
        for (u32 k = 0; k < 4; ++k) transpose(corners[k], v[k]);
        // A drop takes 96 bytes, six vertices of four floats.
        for (u32 j = 0; j < 4; ++j, out += 96) {
            auto* const at = reinterpret_cast<f32*>(out);
            const u32 order[6] = {0, 1, 2, 0, 2, 3};
            for (u32 k = 0; k < 6; ++k) _mm_storeu_ps(at + 4 * k, v[order[k]][j]);
        }
    }
};

} // namespace

u32 movePrecipitationDropsSse2(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving) {
    return movePrecipitationDropsWith<Sse2Vectors>(input, begin, end, leaving);
}

u32 writePrecipitationQuadsSse2(const PrecipitationQuadInput& input, u32 count, u8* out) {
    // With a count of 10 this writes drops 0 to 7 and returns 8.
    return PrecipitationQuadKernel<Sse2Vectors>(input).write(0, count, out);
}

#else

#include "base/terrain/PrecipitationMoveKernel.h"

namespace {

// One drop at a time where there is no SSE2.
struct ScalarVectors {
    using F = f32;
    static constexpr u32 Width = 1;

    static F splat(f32 v) { return v; }
    static F loadFirst(const f32* at, u32) { return *at; }
    static void storeFirst(f32* at, F v, u32 n) {
        // n is 0 when the drop leaves and there is no list, so it stays unmoved.
        if (n != 0) *at = v;
    }
    static u32 outsideBits(F v, F low, F high) { return (v < low) | (v > high); }
};

} // namespace

u32 movePrecipitationDropsSse2(const PrecipitationMoveInput& input, u32 begin, u32 end, u32* leaving) {
    return movePrecipitationDropsWith<ScalarVectors>(input, begin, end, leaving);
}

u32 writePrecipitationQuadsSse2(const PrecipitationQuadInput&, u32, u8*) {
    return 0;
}

#endif
