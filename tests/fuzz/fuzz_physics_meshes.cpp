// Reads hostile triangle sets as the physics builders read scene geometry: vertex counts on
// either side of the 16-bit index limit, positions of any bit pattern, index counts that
// disagree with the index array, indices of any value. Whatever is extracted is cooked as a
// triangle mesh and as a convex hull into the engine's memory stream and made into meshes:
// nothing may crash, read out of bounds or allocate without bound.
#include "base/physics/PhysicsMeshCache.h"
#include "base/physics/UserMemoryStream.h"
#include "base/scene/Geometry.h"
#include "base/scene/IndexedTriangleSet.h"
#include "platform/physics/PhysicsSdk.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A geometry that hands its set to the physics as it is, unchecked (the geometry deletes it).
class RawGeometry : public Geometry {
public:
    explicit RawGeometry(IndexedTriangleSet* set) : Geometry("fuzz", false) { sourceMesh = set; }
    void drawSubset(const SubsetDrawArgs&) override {}
};

u32 readU16(const uint8_t* data) {
    return static_cast<u32>(data[0]) | static_cast<u32>(data[1]) << 8;
}

// Header: flags, vertex count (16 bits; flag 1 adds 65536), index count (16 bits), then
// positions and indices from the rest, repeated as needed.
IndexedTriangleSet* readSet(const uint8_t* data, size_t size) {
    auto* const set = new IndexedTriangleSet;
    const u32 vertices = readU16(data + 1) + ((data[0] & 1) ? 0x10000u : 0u);
    const u32 indices = readU16(data + 3);
    set->allocateVertexData(vertices, 0);
    const uint8_t* const body = data + 5;
    const size_t bodySize = size - 5;
    const size_t words = bodySize / 4;
    for (size_t i = 0; words > 0 && i < set->positions.size(); ++i)
        std::memcpy(&set->positions[i], body + 4 * (i % words), 4);
    set->allocateIndices(indices);
    for (u32 i = 0; bodySize > 0 && i < indices; ++i)
        set->setIndex(i, (data[0] & 2) ? body[i % bodySize] * 257u : body[(7 * i) % bodySize]);
    if (data[0] & 4) set->indexCount = indices + body[0]; // a count past the array
    if (data[0] & 8) set->vertexCount = vertices + body[0];
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static PhysicsSdk* const sdk = PhysicsSdk::create(nullptr, nullptr);
    RawGeometry geometry(readSet(data, size));
    MeshTriangles triangles;
    PhysicsMeshCache::extractTriangles(&geometry, (data[0] & 16) != 0, {2.0f, 0.5f, 1.0f},
                                       triangles);
    UserMemoryStream meshStream;
    if (PhysicsMeshCache::cookTriangleMesh(&geometry, false, {1, 1, 1}, meshStream))
        sdk->releaseTriangleMesh(sdk->createTriangleMesh(meshStream));
    UserMemoryStream hullStream;
    if (PhysicsMeshCache::cookConvexMesh(&geometry, false, {1, 1, 1}, hullStream))
        sdk->releaseConvexMesh(sdk->createConvexMesh(hullStream));
    return 0;
}
