/*
 * Owns a list of subsets and draws each without indices. The vertex buffer is not bound in
 * drawSubset but handed out by getVertexBuffer, so the caller has to bind it before drawing.
 */
#include "base/scene/VertexBufferGeometry.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/render/SubsetDrawArgs.h"

#include <algorithm>

u32 countPrimitives(PrimitiveType type, u32 vertexCount) {
    // Indexed by the primitive type; incomplete primitives are dropped, so 7 vertices at a divisor
    // of 3 count as 2.
    constexpr u32 divisors[] = {3, 1, 2, 1, 1};
    return type <= PrimitivePointList ? vertexCount / divisors[type] : 0;
}

VertexBufferGeometry::VertexBufferGeometry(const char* name) : Geometry(name, true) {}

VertexBufferGeometry::~VertexBufferGeometry() {
    for (Subset& subset : subsets) {
        // Releases the buffer before its declaration; the members' own destruction would run the
        // other way round.
        subset.vertexBuffer.reset();
        subset.vertexDeclaration.reset();
    }
}

void VertexBufferGeometry::addSubset(PrimitiveType type, u32 vertexCount, IVertexBuffer* buffer,
                                     IVertexDeclaration* declaration) {
    // The subset takes ownership of both pointers, either of which may be null.
    subsets.push_back({type, vertexCount, std::unique_ptr<IVertexBuffer>(buffer),
                       std::unique_ptr<IVertexDeclaration>(declaration)});
}

void VertexBufferGeometry::drawSubset(const SubsetDrawArgs& args) {
    if (args.subsetIndex >= subsets.size()) return;
    const Subset& subset = subsets[args.subsetIndex];
    IRenderDevice* const device = getDevice(args);
    device->setIndexBuffer(nullptr);
    device->setVertexDeclaration(subset.vertexDeclaration.get());
    device->drawIndexedPrimitive(subset.vertexCount, 0, subset.primitiveType, 0, 0);
    countDraw(args, countPrimitives(subset.primitiveType, subset.vertexCount), subset.vertexCount);
}

IVertexBuffer* VertexBufferGeometry::getVertexBuffer(const SubsetDrawArgs& args) {
    return args.subsetIndex < subsets.size() ? subsets[args.subsetIndex].vertexBuffer.get()
                                             : nullptr;
}

u32 VertexBufferGeometry::getNumSubsets(u32 materialCount) const {
    // Subset i uses material i, so subsets beyond the material count are not reported.
    return std::min<u32>(materialCount, static_cast<u32>(subsets.size()));
}

u32 VertexBufferGeometry::getSubsetMaterialIndex(u32 subsetIndex) const {
    return subsetIndex;
}
