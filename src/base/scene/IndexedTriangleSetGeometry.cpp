/*
 * Turns an indexed triangle set into device buffers and draws them one subset at a time. The
 * constructor has prepareMesh check and reorder the set on the CPU, then derives the bounding
 * sphere and attribute flags from the result. streamIn later packs that same set into a vertex
 * buffer, a declaration and an index buffer, once per geometry. The usable flag links the stages:
 * a refused set or vertex layout clears it, after which no buffers are built, the subset count
 * reads 0 and drawSubset returns at once.
 */
#include "base/scene/IndexedTriangleSetGeometry.h"

#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/geometry/SmallestEnclosingSphere.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/VertexPacking.h"

#include <algorithm>
#include <vector>

namespace {

void logMeshProblem(const char* severity, const char* name, const char* problem) {
    Log::getInstance()
        .writeText(severity)
        .writeText("Mesh '")
        .writeText(name)
        .writeText("' ")
        .writeText(problem)
        .writeText("\n");
}

} // namespace

IndexedTriangleSetGeometry::IndexedTriangleSetGeometry(StreamQueue* queue, const char* name,
                                                       IndexedTriangleSet* set, u32 buildFlags,
                                                       const Vector3& centre, f32 radius)
    : Geometry(name, false), Streamable(queue), buildFlags(buildFlags) {
    flags |= GeometryIndexedTriangleSet;
    sourceMesh = set;
    // Comes before the steps below because it may renumber vertices and drop texture coordinate
    // sets, and streamIn must pack the set in its final form.
    prepareMesh();
    if (radius != 0.0f)
        setBoundingVolume(new BoundingSphere(centre, radius));
    else
        setBoundingVolume(computeBoundingSphere(set->positions.data(), set->vertexCount, 0));
    if ((set->formatMask & VertexFormatColor) != 0) attributeFlags |= GeometryHasColors;
    if ((set->formatMask & VertexFormatSkinning) != 0) attributeFlags |= GeometryHasSkinning;
    // Kept last, since streamIn reads the prepared set and usable. Called from a constructor, the
    // virtual call runs this class's streamIn, not an override in a derived class.
    if (queue == nullptr) {
        const StreamTargets& targets = getStreamTargets();
        streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
    }
}

// Fixes the release order. Left to the members, which go in reverse order of declaration, the
// vertex declaration would be freed before the vertex buffer.
IndexedTriangleSetGeometry::~IndexedTriangleSetGeometry() {
    indexBuffer.reset();
    vertexBuffer.reset();
    vertexDeclaration.reset();
}

const IndexedTriangleSet& IndexedTriangleSetGeometry::getTriangleSet() const {
    return *static_cast<const IndexedTriangleSet*>(sourceMesh);
}

void IndexedTriangleSetGeometry::prepareMesh() {
    auto& set = *static_cast<IndexedTriangleSet*>(sourceMesh);
    // An empty mesh is only logged here; usable stays as it is, and the checks below decide about
    // it.
    if (set.vertexCount == 0 || set.indexCount == 0)
        logMeshProblem("Error: ", getName(), "has zero triangles");
    const bool optimized = set.hasWideIndices() ? set.optimizeIndices32() : set.optimizeIndices16();
    // The second check is needed for its side effect: optimizing renumbers the vertices, so each
    // subset's firstVertex and vertexRange must be taken again from the new indices before
    // drawSubset passes them on.
    if (!optimized || !set.checkIndices()) {
        logMeshProblem("Error: ", getName(),
                       "has indices outside its vertices or subsets outside its indices");
        usable = false;
    }
    const u32 mask = dropTexCoordGaps(set.formatMask);
    if (mask != set.formatMask) {
        logMeshProblem("Warning: ", getName(),
                       "has a texture coordinate set after a missing one; it is left out");
        // Clears the arrays of the sets the reduced mask no longer names, so that the arrays and
        // formatMask agree when the vertex size is computed and the data packed.
        for (u32 s = 0; s < MaxTexCoordSets; ++s)
            if ((mask & texCoordFormatBit(s)) == 0) set.texCoords[s].clear();
        set.formatMask = mask;
    }
}

bool IndexedTriangleSetGeometry::streamIn(IRenderDevice* renderDevice, IAudioDevice*,
                                          LuaScriptSystem*) {
    // Without a device streamed stays false, so a later call with one can still build the buffers.
    if (streamed || renderDevice == nullptr) return true;
    // Set before building, so a mesh that fails is not tried again.
    streamed = true;
    if (!usable) return true;
    buildVertexBuffer(*renderDevice);
    // Asked again because buildVertexBuffer clears usable when the layout is refused.
    if (usable) buildIndexBuffer(*renderDevice);
    return true;
}

void IndexedTriangleSetGeometry::buildVertexBuffer(IRenderDevice& device) {
    const IndexedTriangleSet& set = getTriangleSet();
    VertexDeclarationDesc desc;
    const MeshVertexFormat format = vertexFormatFromMeshFlags(
        desc, set.formatMask, (buildFlags & GeometryBuildTangents) != 0);
    vertexDeclaration.reset(device.createVertexDeclaration(desc));
    const u32 vertexSize =
        vertexDeclaration != nullptr ? vertexDeclaration->getVertexSizeInBytes(0) : 0;
    // The packed bytes are laid out with the size computed from formatMask, while the device steps
    // through them by the declaration's size. If the two differed, each vertex after the first
    // would be read from the wrong offset. A null declaration counts as size 0.
    if (vertexSize != packedVertexSize(set.formatMask, format.writesTangents)) {
        logMeshProblem("Error: ", getName(), "has a vertex layout the device does not take");
        vertexDeclaration.reset();
        usable = false;
        return;
    }
    std::vector<u8> bytes(static_cast<size_t>(vertexSize) * set.vertexCount);
    packVertexData(set, bytes.data(), format.writesTangents,
                   (buildFlags & GeometryBuildTangents) != 0, format.firstTexCoordSet);
    VertexBufferDesc bufferDesc;
    bufferDesc.data = bytes.data();
    bufferDesc.size = static_cast<u32>(bytes.size());
    bufferDesc.usage = BufferUsage;
    vertexBuffer.reset(device.createVertexBuffer(bufferDesc));
}

void IndexedTriangleSetGeometry::buildIndexBuffer(IRenderDevice& device) {
    const IndexedTriangleSet& set = getTriangleSet();
    IndexBufferDesc desc;
    desc.data = set.getIndexData();
    desc.size = set.getIndexDataSize();
    desc.usage = BufferUsage;
    // Follows the same vertex count test that selects the index array: 65536 vertices have 65535
    // as their highest index, which still fits 16 bits, while 65537 need 32.
    desc.indexFormat = set.hasWideIndices() ? IndexFormat32 : IndexFormat16;
    indexBuffer.reset(device.createIndexBuffer(desc));
}

// Binds the index buffer and declaration but not the vertex buffer, which getVertexBuffer hands
// out. An index past the last subset draws nothing.
void IndexedTriangleSetGeometry::drawSubset(const SubsetDrawArgs& args) {
    const IndexedTriangleSet& set = getTriangleSet();
    if (!usable || args.subsetIndex >= set.subsets.size()) return;
    const TriangleSetSubset& subset = set.subsets[args.subsetIndex];
    IRenderDevice* const device = getDevice(args);
    device->setIndexBuffer(indexBuffer.get());
    device->setVertexDeclaration(vertexDeclaration.get());
    device->drawIndexedPrimitive(subset.indexCount, subset.firstIndex, PrimitiveTriangleList,
                                 subset.firstVertex, subset.vertexRange);
    // Three indices make one triangle, so a subset of 36 indices counts as 12 triangles.
    countDraw(args, subset.indexCount / 3, subset.indexCount);
}

IVertexBuffer* IndexedTriangleSetGeometry::getVertexBuffer(const SubsetDrawArgs&) {
    return vertexBuffer.get();
}

// Subset i uses material i, so subsets without a material are left out: 5 subsets with 3 materials
// give 3.
u32 IndexedTriangleSetGeometry::getNumSubsets(u32 materialCount) const {
    if (!usable) return 0;
    return std::min<u32>(materialCount, static_cast<u32>(getTriangleSet().subsets.size()));
}

u32 IndexedTriangleSetGeometry::getSubsetMaterialIndex(u32 subsetIndex) const {
    return subsetIndex;
}
