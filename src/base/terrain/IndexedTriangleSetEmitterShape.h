#pragma once

#include "base/terrain/IEmitterShape.h"

#include <vector>

class BkShape;
class IndexedTriangleSet;

// Emits from the triangles of a mesh shape, each triangle getting particles in proportion to
// its area. The areas are computed once at construction; the mesh is read afresh at every
// emission, so its triangles must not change while the emitter exists. Meshes of more than
// 65536 vertices are refused (the emitter then emits nothing); indices beyond the vertex
// count are skipped, and a mesh without normals emits along each triangle's face normal.
class IndexedTriangleSetEmitterShape : public IEmitterShape {
public:
    explicit IndexedTriangleSetEmitterShape(BkShape& node);

    void clear() override {}
    void update(f32) override {}
    f32 getEmitWeight() const override { return 1.0f; }
    void emit(ParticleSystem& system, u32 count, const Matrix4& toSystem) override;

    const std::vector<f32>& getTriangleAreas() const { return triangleAreas; }
    f32 getTotalArea() const { return totalArea; }

private:
    // The mesh of the node's geometry, or null when it has none.
    const IndexedTriangleSet* findMesh() const;

    BkShape& node;
    std::vector<f32> triangleAreas;
    f32 totalArea = 0.0f;
};
