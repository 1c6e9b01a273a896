#pragma once

#include "base/util/MathTypes.h"

#include <cstddef>

// Receives the per-vertex tangents of a mesh as they are finished, a range of at most
// MaxRange vertices at a time, each vertex once. Every range but the one that ends at the
// last vertex holds a multiple of 16 vertices. A mesh worked on by one thread hands its
// ranges over in vertex order; a large one may hand them over from several threads at
// once, in any order, each range's two calls made by the same thread.
class TangentSink {
public:
    static constexpr size_t MaxRange = 256;

    virtual ~TangentSink() = default;
    // Where the tangents (four floats per vertex) of vertices [first, first + count) go.
    virtual f32* tangentsFor(size_t first, size_t count) = 0;
    // The tangents of vertices [first, first + count) have been written there.
    virtual void tangentsWritten(size_t first, size_t count) = 0;
};
