#pragma once

// Vector arithmetic shared by the AVX2 and AVX-512 tangent steps, written once over the
// vector type (GCC vectors: __m256 or __m512 and their unsigned 32-bit kin). Every
// expression is evaluated in the order of the plain code, as separate multiplies and adds
// (the build turns contraction off), so each instance gives the plain code's bits. Included
// by one source per instruction set, after its target pragma.

#include "base/util/ReciprocalSqrt.h"
#include "base/util/TangentKernels.h"

#include <cstddef>

namespace {

// Three components of as many vectors as the vector has lanes.
template <typename V> struct ComponentLanes {
    V x, y, z;
};

template <typename V> ComponentLanes<V> operator-(const ComponentLanes<V>& a, const ComponentLanes<V>& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <typename V> ComponentLanes<V> operator*(const ComponentLanes<V>& a, V s) {
    return {a.x * s, a.y * s, a.z * s};
}

template <typename V> V dot(const ComponentLanes<V>& a, const ComponentLanes<V>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <typename V> ComponentLanes<V> cross(const ComponentLanes<V>& a, const ComponentLanes<V>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// fastReciprocalSqrt lane by lane: the table estimate and two Newton steps. L gives the
// float vector F, its unsigned kin U and gatherTable(U), the table's entries at the lanes.
template <typename L> typename L::F reciprocalSqrtLanes(typename L::F x) {
    using F = typename L::F;
    using U = typename L::U;
    const U bits = reinterpret_cast<U>(x);
    const U exponent = (bits >> 23) & 0xFF;
    const U index = (bits >> 15) & 0x1FF;
    const F y0 = reinterpret_cast<F>((((380 - exponent) >> 1) << 23) | L::gatherTable(index));
    const F halfX = 0.5f * x;
    const F y1 = y0 * (1.5f - halfX * y0 * y0);
    return y1 * (1.5f - halfX * y1 * y1);
}

// A vertex's tangent from its tangent sum t and normal n, lane by lane: t made orthogonal
// to n and normalised, or t itself.
template <typename L>
ComponentLanes<typename L::F> finishedTangent(const ComponentLanes<typename L::F>& n,
                                      const ComponentLanes<typename L::F>& t, bool orthogonalize) {
    if (!orthogonalize) return t;
    const ComponentLanes<typename L::F> r = t - n * dot(n, t);
    return r * reciprocalSqrtLanes<L>(dot(r, r));
}

// A vertex's handedness from its sums t and b and normal n, lane by lane: −1 where n × t
// points against b, else 1 (1 where the test is not a number).
template <typename F>
F handedness(const ComponentLanes<F>& n, const ComponentLanes<F>& t, const ComponentLanes<F>& b) {
    const F zero = {};
    return dot(cross(n, t), b) < zero ? zero - 1.0f : zero + 1.0f;
}

// Finishes the leading whole groups of Count vertices of [first, first + count) with
// finishGroup(normals, slots, orthogonalize, out); returns how many vertices it did.
template <size_t Count, typename FinishGroup>
size_t finishGroups(const TangentMesh& mesh, TangentRing sums, size_t first, size_t count,
                    bool orthogonalize, f32* tangents, FinishGroup finishGroup) {
    size_t v = 0;
    for (; v + Count <= count; v += Count)
        finishGroup(mesh.normals + first + v, &sums[first + v], orthogonalize, tangents + 4 * v);
    return v;
}

} // namespace
