/*
 * Builds the drawable geometry of a foliage layer, cell by cell, from a density map. The
 * constructor prepares what all cells share: looks, block mesh, index list and block templates;
 * streamIn then makes the device objects. For each cell, buildCell reads the plants and places
 * blocks, and buildCellGeometry writes their vertices into a pooled buffer. There are two ways
 * through both methods, one with templates and one with placement records, and they must pick the
 * same one. Growth reports changed cells back, which marks them for rebuilding.
 */
#include "base/terrain/FoliageTransformGroup.h"

#include "base/3d/BufferDesc.h"
#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/VertexDeclarationDesc.h"
#include "base/core/Log.h"
#include "base/render/BkMaterial.h"
#include "base/geometry/BoundingSphere.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/SceneTypes.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/FoliageCellGeometry.h"
#include "base/terrain/FoliageCellShape.h"

#include <cmath>

namespace {

FoliageGrowth::Setup growthSetup(const TerrainDetailTransformGroup& layer,
                                 const FoliageLayerDesc& desc) {
    FoliageGrowth::Setup setup;
    // The map settings come from the layer rather than from the description, so the base class
    // must be constructed before this is called.
    setup.densityMap = layer.getDensityMap();
    setup.channelOffset = layer.getDensityMapChannelOffset();
    setup.numDensityMapChannels = layer.getNumDensityMapChannels();
    setup.typeIndex = layer.getTypeIndex();
    setup.cellsPerSide = layer.getCellsPerSide();
    setup.densityPixelsPerCell = layer.getDensityPixelsPerCellF();
    setup.numStates = desc.numStates;
    setup.growthNumStates = desc.growthNumStates;
    setup.growthStateTime = desc.growthStateTime;
    setup.layerName = layer.getName();
    return setup;
}

// The first subset of a mesh, its indices counted from the subset's first vertex; false
// when the subset is unusable.
bool firstSubset(const IndexedTriangleSet& mesh, u32& first, u32& count, std::vector<u32>& indices) {
    if (mesh.subsets.empty()) return false;
    const TriangleSetSubset& subset = mesh.subsets[0];
    first = subset.firstVertex;
    count = subset.vertexRange;
    // The order matters: once first is known to be within the mesh, the subtraction can't wrap,
    // and comparing against it avoids the overflow that first + count could have.
    if (first > mesh.vertexCount || count > mesh.vertexCount - first ||
        mesh.positions.size() < 3ull * mesh.vertexCount)
        return false;
    for (u32 i = 0; i < subset.indexCount; ++i) {
        const u32 position = subset.firstIndex + i;
        if (position >= mesh.indexCount) return false;
        const u32 index = mesh.getIndex(position);
        // For a subset of 20 vertices from vertex 100, index 105 becomes 5 and index 120 is turned
        // down, as 120 - 100 is not below 20. On failure the list may be partly filled, so the
        // caller must not use it.
        if (index < first || index - first >= count) return false;
        indices.push_back(index - first);
    }
    return count > 0;
}

} // namespace

// Takes the pool reference out of the description, which holds none afterwards.
FoliageTransformGroup::FoliageTransformGroup(const char* name, FoliageLayerDesc& desc,
                                             GeoMipMappingTerrain& terrain, StreamQueue* queue)
    : TerrainDetailTransformGroup(name, ScriptClassId, desc, terrain, queue, false),
      vertexBufferPool(std::move(desc.vertexBufferPool)) {
    addClassBits(EntityClassFoliageTransformGroup);
    numBlocks = computeFoliageBlocksPerSide(cellSize, desc.numBlocksPerUnit);
    looks.set(desc.atlasSize, desc.width, desc.height, desc.widthVariance, desc.heightVariance,
              desc.horizontalPositionVariance, desc.texCoords);
    looks.useShapeNormals = desc.useShapeNormals;
    looks.alignWithTerrain = desc.alignWithTerrain;
    // Must follow the looks above, because it may switch useShapeNormals off again; the templates
    // below need both the mesh and the final looks.
    setBlockMesh(desc.blockShape);
    // Sized for a cell with a plant on every block, so one index list serves all cells. With 16
    // blocks per side that is 256 blocks.
    blockMesh.buildIndexList(numBlocks * numBlocks);
    blockTemplates.build(blockMesh, looks);
    initGrowth(growthSetup(*this, desc));
    if (const DensityMap* const map = getDensityMap()) {
        const i32 size = static_cast<i32>(map->getSize());
        updateDistanceColors(0, 0, size, size);
    }
}

FoliageTransformGroup::~FoliageTransformGroup() {
    setGrowthRegistered(false);
    delete foliageIndexBuffer;
    delete foliageDeclaration;
}

void FoliageTransformGroup::setBlockMesh(const IndexedTriangleSet* shape) {
    u32 first = 0, count = 0;
    std::vector<u32> indices;
    // Without a usable shape the layer falls back to the built-in mesh, for which shape normals
    // are turned off.
    if (shape == nullptr || !firstSubset(*shape, first, count, indices)) {
        blockMesh.setBuiltIn();
        looks.useShapeNormals = false;
        return;
    }
    // Texture coordinates stay zero when the shape has too few for the subset. Otherwise the slice
    // starts at the subset's first vertex, matching the rebased indices: first 100 and count 20
    // take floats 200 to 239.
    std::vector<f32> texCoords(2ull * count, 0.0f);
    if (shape->texCoords[0].size() >= 2ull * (first + count))
        texCoords.assign(shape->texCoords[0].begin() + 2 * first,
                         shape->texCoords[0].begin() + 2 * (first + count));
    const bool hasNormals = shape->normals.size() >= 3ull * (first + count);
    const auto* const positions = reinterpret_cast<const Vector3*>(shape->positions.data()) + first;
    const auto* const normals =
        hasNormals ? reinterpret_cast<const Vector3*>(shape->normals.data()) + first : nullptr;
    if (!blockMesh.set(positions, texCoords.data(), normals, count, indices.data(),
                       static_cast<u32>(indices.size())))
        Log::getInstance()
            .writeText("Warning: no texture repetition supported for block meshes, in foliage '")
            .writeText(getName())
            .writeText("'\n");
    // Nothing to light by in the shape, so the setting is cleared whatever the description asked
    // for.
    if (!hasNormals) looks.useShapeNormals = false;
}

bool FoliageTransformGroup::streamIn(IRenderDevice* renderDevice, IAudioDevice*,
                                     LuaScriptSystem*) {
    // Returns true for a layer already streamed in and false when there is no device yet, so a
    // later call can still do the work.
    if (streamed || renderDevice == nullptr) return streamed;
    device = renderDevice;
    // This layout has to agree with FoliageVertex, which the cells' buffers are filled with.
    VertexDeclarationDesc declaration;
    declaration.elements[VertexSlotPosition].type = VertexElementFloat3;
    declaration.elements[VertexSlotNormal].type = VertexElementUByte4N;
    declaration.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
    foliageDeclaration = renderDevice->createVertexDeclaration(declaration);
    const std::vector<u32>& list = blockMesh.getIndexList();
    if (!list.empty()) {
        const bool wide = blockMesh.needs32BitIndices();
        // Lives at this scope because indices.data points into it until the index buffer has been
        // created.
        const std::vector<u16> narrow = wide ? std::vector<u16>() : blockMesh.getIndexList16();
        IndexBufferDesc indices;
        indices.indexFormat = wide ? IndexFormat32 : IndexFormat16;
        indices.data = wide ? static_cast<const void*>(list.data()) : narrow.data();
        indices.size = static_cast<u32>(list.size()) * getIndexSize(indices.indexFormat);
        indices.usage = UsageStatic | UsageWriteOnly;
        foliageIndexBuffer = renderDevice->createIndexBuffer(indices);
        // Stays 0 when the device gave no buffer, so the count never promises indices that aren't
        // there.
        foliageIndexCount = foliageIndexBuffer != nullptr ? static_cast<u32>(list.size()) : 0;
    }
    // Comes last: createCellShape hands the index buffer and the declaration to each cell as plain
    // pointers, so both have to exist before there are cells.
    if (getCellsPerSide() > 0) addDetailLevel(getEffectiveViewDistance(), 0.0f, renderDevice);
    streamed = true;
    return true;
}

void FoliageTransformGroup::markDirty(u32 mask, u32 mode) {
    TerrainDetailTransformGroup::markDirty(mask, mode);
    // Growth registration follows visibility: a hidden layer is taken out and a visible one put
    // back.
    if ((mask & DirtyVisibility) != 0) setGrowthRegistered(isEffectivelyVisible());
}

void FoliageTransformGroup::markCellsDirty(i32 x, i32 z, i32 width, i32 height) {
    holdBackCells(x, z, width, height);
    TerrainDetailTransformGroup::markCellsDirty(x, z, width, height);
}

void FoliageTransformGroup::onGrowthCellChanged(u32 cellX, u32 cellZ) {
    // Growth counts cells from the map's corner, while the grid counts from its middle: with 64
    // cells per side, cell 10 becomes -22.
    const i32 half = static_cast<i32>(getCellsPerSide() / 2);
    // Calls the base version by name, so a change made by growth itself doesn't pass through the
    // override above and its holdBackCells.
    LocalGeometryTransformGroup::markCellsDirty(static_cast<i32>(cellX) - half,
                                                static_cast<i32>(cellZ) - half, 1, 1, false);
    const f32 ppc = getDensityPixelsPerCellF();
    // A cell may cover a fraction of a pixel. With 2.5 pixels per cell, cell 3 starts at 7.5, cut
    // to 7, and a side of 3 updates pixels 7 to 9.
    const i32 side = static_cast<i32>(std::ceil(ppc));
    updateDistanceColors(static_cast<i32>(ppc * static_cast<f32>(cellX)),
                         static_cast<i32>(ppc * static_cast<f32>(cellZ)), side, side);
}

LocalGeometryShape* FoliageTransformGroup::createCellShape(const char* name, u32,
                                                           IRenderDevice*) {
    auto* const geometry = new FoliageCellGeometry(name, vertexBufferPool.get(),
                                                   foliageIndexBuffer, foliageDeclaration);
    // A placeholder; buildCellGeometry sets the real sphere once the blocks are placed.
    geometry->setBounds(new BoundingSphere({0.0f, 0.0f, 0.0f}, 1.0f));
    auto* const shape = new FoliageCellShape(name, geometry);
    if (BkMaterial* const material = getMaterial()) shape->addMaterial(material);
    return shape;
}

// Leaves the cell drawing nothing and holding no buffer. The shape itself stays usable: the next
// successful buildCell clears the flag and reserves a buffer again.
void FoliageTransformGroup::hideCell(LocalGeometryShape& cell) {
    cell.setShapeFlags(cell.getShapeFlags() | ShapeFlagNonRenderable);
    auto* const geometry = static_cast<FoliageCellGeometry*>(cell.getGeometry());
    geometry->returnPooledBuffer();
    geometry->setCounts(0, 0);
}

void FoliageTransformGroup::releaseCell(LocalGeometryShape& cell) {
    hideCell(cell);
}

void FoliageTransformGroup::onCellDeactivated(LocalGeometryShape& cell) {
    // Only the buffer is given back here; flags and counts stay as they are, unlike in hideCell.
    static_cast<FoliageCellGeometry*>(cell.getGeometry())->returnPooledBuffer();
}

FoliageGround FoliageTransformGroup::ground() const {
    return {&getTerrain(), getTerrainOffset()};
}

void FoliageTransformGroup::buildCell(LocalGeometryShape& cell) {
    u32 ix = 0, iz = 0;
    const DensityMap* const map = getDensityMap();
    // Without a map position, blocks or density bits there is nothing to place, and hiding also
    // removes what the cell showed before.
    if (!cellMapPosition(cell, ix, iz) || numBlocks == 0 || map == nullptr ||
        map->getBits() == nullptr) {
        hideCell(cell);
        return;
    }
    FoliageBlockGrid grid;
    grid.numBlocks = numBlocks;
    grid.densityPixelsPerCell = getDensityPixelsPerCellF();
    grid.cellSize = cellSize;
    grid.mapSize = map->getSize();
    grid.width = looks.width;
    grid.horizontalPositionVariance = looks.horizontalPositionVariance;
    const u32 size = map->getSize();
    const u32 pixelBits = map->getNumChannels();
    const StateReader reader = getStateReader();
    const auto readState = [reader, size, pixelBits](u32 x, u32 z, u32& state) {
        // The reader gives 0 for no plant and otherwise the state plus one, so 3 means state 2.
        // For 0 the subtraction wraps, which is why state may be used only when the result is
        // true.
        const u32 plant = reader.readPlant((z * size + x) * pixelBits);
        state = plant - 1;
        return plant != 0;
    };
    const auto prefetchRow = [&](u32 x0, u32 x1, u32 z) {
        // The range is in bits and x1 is included. With a map of 1024, 8 bits per pixel, z = 2 and
        // x from 4 to 7, it runs from bit 16416 to 16447.
        reader.prefetch((z * size + x0) * pixelBits, (z * size + x1 + 1) * pixelBits - 1);
    };
    u32 count = 0;
    if (blockTemplates.empty()) {
        // The records are a member so that cells can share their storage; room for every block is
        // made before placing, as the placement writes through a bare pointer.
        records.resize(static_cast<std::size_t>(numBlocks) * numBlocks);
        count = placeFoliageBlocks(grid, ix, iz, readState, records.data(), prefetchRow);
    } else {
        // Fills stamps with the placed blocks and their height sum, which buildCellGeometry reads
        // next, so no other cell may be placed in between.
        count = blockTemplates.placeBlocks(grid, ix, iz, reader, pixelBits, ground(), stamps);
    }
    // Leaving here also keeps a zero count away from the division by count in buildCellGeometry.
    if (count == 0) {
        hideCell(cell);
        return;
    }
    // Cells are positioned by their corner, hence the half: cell 3 of size 16 has its centre at
    // 56.
    buildCellGeometry(*static_cast<FoliageCellGeometry*>(cell.getGeometry()), count,
                      (static_cast<f32>(cell.cellX) + 0.5f) * cellSize,
                      (static_cast<f32>(cell.cellZ) + 0.5f) * cellSize);
    cell.setShapeFlags(cell.getShapeFlags() & ~ShapeFlagNonRenderable);
    ++cellsBuiltThisFrame;
}

void FoliageTransformGroup::buildCellGeometry(FoliageCellGeometry& geometry, u32 count,
                                              f32 centreX, f32 centreZ) {
    // Worked out in 64 bits, since a dense mesh times many blocks could overflow 32; the result is
    // narrowed for the buffer only when the cell fits.
    const u64 vertices = static_cast<u64>(blockMesh.getVertexCount()) * count;
    const u64 bytes = vertices * sizeof(FoliageVertex);
    // A cell beyond the largest pooled buffer gets none and draws nothing.
    const bool fits = FoliageBlockMesh::fitsCell(count, blockMesh.getVertexCount());
    if (!fits) geometry.returnPooledBuffer();
    IVertexBuffer* const buffer =
        fits ? geometry.reserveVertexBuffer(static_cast<u32>(bytes), device) : nullptr;
    void* const data = buffer != nullptr ? buffer->lock(0, buffer->getSize(), LockDiscard) : nullptr;
    // Covers a cell that is too large, a failed reservation and a failed lock alike: zero counts,
    // so nothing is drawn.
    if (data == nullptr) {
        geometry.setCounts(0, 0);
        return;
    }
    auto* const vertexData = static_cast<FoliageVertex*>(data);
    // With templates the sum was gathered during placement; with records it is known only after
    // writeBlocks has run, and replaces this value.
    f32 heightSum = stamps.heightSum;
    if (blockTemplates.empty())
        heightSum = blockMesh.writeBlocks(looks, ground(), records.data(), count, vertexData);
    else
        blockTemplates.writeBlocks(stamps, vertexData);
    buffer->unlock();
    // The sphere sits at the blocks' mean height: a sum of 30 over 4 blocks gives 7.5.
    const Vector3 centre{centreX, heightSum / static_cast<f32>(count), centreZ};
    // Half the cell's diagonal plus a fifth as margin: a cell size of 16 gives about 11.3, and so
    // a radius of about 13.6.
    geometry.setBounds(new BoundingSphere(centre, cellSize * 1.4142135f * 0.5f * 1.2f));
    // Only the part of the shared index list that the placed blocks need is drawn: 4 triangles per
    // block and 100 blocks make 1200 indices.
    geometry.setCounts(blockMesh.getTriangleCount() * count * 3, static_cast<u32>(vertices));
}
