#include "base/physics/PhysicsMeshCache.h"

#include "base/scene/Geometry.h"
#include "base/scene/IndexedTriangleSet.h"

#include <cmath>

namespace {

bool readVertices(const IndexedTriangleSet& set, bool scaled, const Vector3& scale,
                  MeshTriangles& out) {
    const f32 factors[3] = {scaled ? scale.x : 1.0f, scaled ? scale.y : 1.0f,
                            scaled ? scale.z : 1.0f};
    out.vertices.resize(static_cast<size_t>(set.vertexCount) * 3);
    for (size_t i = 0; i < out.vertices.size(); ++i) {
        const f32 value = set.positions[i] * factors[i % 3];
        if (!std::isfinite(value)) return false;
        out.vertices[i] = value;
    }
    out.vertexCount = set.vertexCount;
    return true;
}

// Triangles that name a vertex twice enclose nothing and are left out.
bool readTriangles(const IndexedTriangleSet& set, MeshTriangles& out) {
    const u32 count = set.indexCount / 3;
    out.indices.reserve(static_cast<size_t>(count) * 3);
    for (u32 t = 0; t < count; ++t) {
        const u32 a = set.getIndex(3 * t), b = set.getIndex(3 * t + 1), c = set.getIndex(3 * t + 2);
        if (a >= set.vertexCount || b >= set.vertexCount || c >= set.vertexCount) return false;
        if (a == b || b == c || a == c) continue;
        out.indices.insert(out.indices.end(), {a, b, c});
    }
    out.triangleCount = static_cast<u32>(out.indices.size() / 3);
    return true;
}

bool hasWholeArrays(const IndexedTriangleSet& set) {
    const size_t indices = set.hasWideIndices() ? set.indices32.size() : set.indices16.size();
    return set.positions.size() >= static_cast<size_t>(set.vertexCount) * 3 &&
           indices >= set.indexCount;
}

} // namespace

bool PhysicsMeshCache::extractTriangles(const Geometry* geometry, bool scaled,
                                        const Vector3& scale, MeshTriangles& out) {
    out = MeshTriangles();
    if (geometry == nullptr) return false;
    const auto* const set = dynamic_cast<const IndexedTriangleSet*>(geometry->getSourceMesh());
    if (set == nullptr || set->vertexCount < 3 || set->indexCount < 3 || set->positions.empty())
        return false;
    if (set->vertexCount > MaxVertices || !hasWholeArrays(*set)) return false;
    if (!readVertices(*set, scaled, scale, out) || !readTriangles(*set, out)) {
        out = MeshTriangles();
        return false;
    }
    return true;
}
