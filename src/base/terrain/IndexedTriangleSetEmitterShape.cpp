/*
 * Spreads new particles over the triangles of a node's mesh in proportion to their areas. The
 * constructor measures the areas once; each emit looks the mesh up again, starts at a random
 * triangle and hands out the count by running area, passing corners, normals and a mesh-to-system
 * matrix to the particle system. Meshes with 32-bit indices are logged and emit nothing.
 */
#include "base/terrain/IndexedTriangleSetEmitterShape.h"

#include "base/core/Log.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/terrain/ParticleSystem.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"
#include "base/terrain/ParticleRandom.h"

#include <cmath>

namespace {

// One triangle of the mesh: its three vertex numbers, or false when one lies beyond the
// vertex count.
bool readTriangle(const IndexedTriangleSet& mesh, u32 triangle, u32 (&vertices)[3]) {
    for (u32 k = 0; k < 3; ++k) {
        // The caller must keep triangle below a third of the index count; only the vertex numbers
        // are checked here.
        vertices[k] = mesh.indices16[3 * triangle + k];
        if (vertices[k] >= mesh.vertexCount) return false;
    }
    return true;
}

Vector3 vertexVector(const std::vector<f32>& values, u32 vertex) {
    return {values[3 * vertex], values[3 * vertex + 1], values[3 * vertex + 2]};
}

f32 triangleArea(const Vector3 (&p)[3]) {
    // Half the length of the cross product: edges (2, 0, 0) and (0, 3, 0) give (0, 0, 6) and an
    // area of 3.
    return 0.5f * std::sqrt(lengthSquared(crossProduct(p[1] - p[0], p[2] - p[0])));
}

// Corner positions and normals of a triangle; the face normal for a mesh without normals.
void readCorners(const IndexedTriangleSet& mesh, const u32 (&vertices)[3], Vector3 (&p)[3],
                 Vector3 (&n)[3]) {
    for (u32 k = 0; k < 3; ++k) p[k] = vertexVector(mesh.positions, vertices[k]);
    // Mesh normals are used only if there is one for every vertex, so a shorter array is not read
    // past its end.
    if (mesh.normals.size() >= 3 * static_cast<size_t>(mesh.vertexCount)) {
        for (u32 k = 0; k < 3; ++k) n[k] = vertexVector(mesh.normals, vertices[k]);
        return;
    }
    Vector3 face = crossProduct(p[1] - p[0], p[2] - p[0]);
    normalizeVector3(face);
    n[0] = n[1] = n[2] = face;
}

} // namespace

IndexedTriangleSetEmitterShape::IndexedTriangleSetEmitterShape(BkShape& node) : node(node) {
    const IndexedTriangleSet* const mesh = findMesh();
    if (mesh == nullptr) return;
    if (mesh->hasWideIndices()) {
        Log::getInstance()
            .writeText("Error: ParticleSystem does not support 32bit emitter meshes '")
            .writeText(node.getName())
            .writeText("'\n");
        return;
    }
    const u32 count = static_cast<u32>(mesh->indices16.size()) / 3;
    // One entry per triangle, so the index stays the triangle number. A triangle with an invalid
    // vertex keeps area 0 and adds nothing to the total.
    triangleAreas.assign(count, 0.0f);
    for (u32 t = 0; t < count; ++t) {
        u32 vertices[3];
        if (!readTriangle(*mesh, t, vertices)) continue;
        Vector3 p[3];
        for (u32 k = 0; k < 3; ++k) p[k] = vertexVector(mesh->positions, vertices[k]);
        triangleAreas[t] = triangleArea(p);
        totalArea += triangleAreas[t];
    }
}

const IndexedTriangleSet* IndexedTriangleSetEmitterShape::findMesh() const {
    const Geometry* const geometry = node.getGeometry();
    // The flag has to be tested before the cast below, which does no check of its own.
    if (geometry == nullptr || (geometry->getFlags() & GeometryIndexedTriangleSet) == 0)
        return nullptr;
    return static_cast<const IndexedTriangleSet*>(geometry->getSourceMesh());
}

void IndexedTriangleSetEmitterShape::emit(ParticleSystem& system, u32 count,
                                          const Matrix4& toSystem) {
    const IndexedTriangleSet* const mesh = findMesh();
    if (mesh == nullptr || mesh->hasWideIndices() || triangleAreas.empty()) return;
    // The mesh may no longer have the triangle count measured by the constructor, so the smaller
    // number bounds both arrays.
    const u32 triangles =
        std::min(static_cast<u32>(mesh->indices16.size()) / 3, static_cast<u32>(triangleAreas.size()));
    if (triangles == 0) return;
    Matrix4 meshToSystem;
    multiplyAffineMatrices(toSystem, node.getWorldTransform(), meshToSystem);
    // A random start varies which triangle comes last and takes the remainder. The minimum covers
    // a product that rounds up to the triangle count.
    const u32 start = std::min(static_cast<u32>(particleRandom() * static_cast<f32>(triangles)),
                               triangles - 1);
    f32 cumulated = 0.0f;
    const auto target = [&](u32 i) {
        // This keeps a running sum, so it depends on spreadEmission asking in visiting order, once
        // per triangle. Areas 1, 1, 2 with count 10 and start 0 give goals 2 and 5, and the last
        // triangle fills up to 10, so the batches are 2, 3 and 5.
        cumulated += triangleAreas[(start + i) % triangles];
        const f32 share = totalArea > 0.0f ? static_cast<f32>(count) * cumulated / totalArea : 0.0f;
        // Rounding in the running sum can lift the share past count, so it is capped before the
        // conversion.
        return share >= static_cast<f32>(count) ? count : static_cast<u32>(share);
    };
    spreadEmission(count, triangles, start, target, [&](u32 triangle, u32 batch) {
        u32 vertices[3];
        // Small triangles often get an empty batch, which is dropped before any vertex is read.
        if (batch == 0 || !readTriangle(*mesh, triangle, vertices)) return;
        Vector3 p[3];
        Vector3 n[3];
        readCorners(*mesh, vertices, p, n);
        for (u32 k = 0; k < batch; ++k) system.spawnParticle(p, n, meshToSystem);
    });
}
