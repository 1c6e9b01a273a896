/*
 * Builds the block mesh and a cell's index list, and turns placement records into vertices
 * standing on the terrain. writeBlocks takes one of two paths: blocks that lean or whose vertices
 * differ in normal are computed one by one, while the rest go through arrays that the lane writers
 * consume. On that path the block values are filled first, then the ground, then the mesh values
 * for the growth states met. The index list is derived from the current mesh, so buildIndexList
 * has to follow a change made by setBuiltIn or set.
 */
#include "base/terrain/FoliageBlockMesh.h"

#include "base/terrain/FoliageBlockLanes.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The corners of the first quad and their texture coordinates.
constexpr f32 QuadCorners[4][2] = {{-0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {-0.5f, 1.0f}};
constexpr f32 QuadTexCoords[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
// x' = x * c + z * s, z' = z * c - x * s for 0, 60 and 120 degrees.
constexpr f32 QuadRotations[3][2] = {{1.0f, 0.0f}, {0.5f, 0.866025f}, {-0.5f, 0.866025f}};
// Both faces of a quad whose first vertex is 0.
constexpr u32 QuadIndices[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};

// NaN fails both comparisons and so counts as outside.
bool isUnitRange(f32 t) {
    return t >= 0.0f && t <= 1.0f;
}

// The block's frame on a slope: up leans 35 % of the way to the terrain normal.
struct SlopeFrame {
    // On flat ground (normal 0, 1, 0) the three axes are the plain x, y and z axes and apply
    // changes nothing.
    Vector3 side, up, forward;

    // Only x and z of the normal are scaled, so (0.6, 0.8, 0) gives an up of (0.21, 0.8, 0) before
    // normalizing. side is up turned a quarter in the xy plane and therefore perpendicular to it,
    // which makes forward a unit vector without normalizing again.
    explicit SlopeFrame(const Vector3& n) {
        up = {0.35f * n.x, n.y, 0.35f * n.z};
        normalizeVector3(up);
        side = {up.y, -up.x, 0.0f};
        normalizeVector3(side);
        forward = crossProduct(side, up);
    }
    Vector3 apply(const Vector3& v) const { return side * v.x + up * v.y + forward * v.z; }
};

// Takes the cosine and sine instead of an angle; (1, 0, 0) becomes (c, 0, -s), the same direction
// of turn as in the lane writers.
Vector3 rotateAboutY(const Vector3& v, f32 c, f32 s) {
    return {c * v.x + s * v.z, v.y, c * v.z - s * v.x};
}

// Writes the lanes' vertices eight blocks at a time where the processor runs AVX2, the
// blocks left over one by one.
void writeLanes(const FoliageBlockLanes& lanes, FoliageVertex* out) {
    // Doubles as the scalar writer's first block. With 19 blocks the AVX2 writer returns 16 and
    // the scalar one writes 16 to 18; without AVX2 it stays 0 and the scalar one writes them all.
    u32 written = 0;
#if defined(__x86_64__)
    // Static, so the processor is asked once and not on every build.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) written = writeFoliageBlockLanesAvx2(lanes, written, out);
#endif
    writeFoliageBlockLanes(lanes, written, out);
}

// The u offset of the atlas column a block's r3 picks, floor(atlas r3) / atlas, with the
// quotients of small atlases worked out once.
class AtlasColumns {
public:
    // Divides by the atlas size, which must not be 0; FoliageStateLooks::set raises 0 to 1.
    explicit AtlasColumns(u32 atlasSize) : atlas(static_cast<f32>(atlasSize)) {
        for (u32 k = 0; k < TableSize; ++k) quotients[k] = static_cast<f32>(k) / atlas;
    }

    // Below the table's end the integer part of a value that is not negative is its
    // floor, so the common case needs no rounding call.
    f32 at(f32 r3) const {
        // With an atlas of 4 and r3 of 0.6 this is 2.4, which picks entry 2, an offset of 0.5.
        const f32 scaled = atlas * r3;
        if (scaled >= 0.0f && scaled < static_cast<f32>(TableSize))
            return quotients[static_cast<u32>(scaled)];
        // Negative values, NaN and values past the table end up here, since converting them to an
        // index would be undefined or read outside the table.
        return std::floor(scaled) / atlas;
    }

private:
    // Entries 0 to 16 cover atlases of up to 16 columns even when r3 is exactly 1.
    static constexpr u32 TableSize = 17;
    f32 atlas;
    f32 quotients[TableSize];
};

// The arrays of a build's blocks and mesh, kept for the thread's next build.
struct BlockLaneBuffers {
    // Resizing to a smaller build keeps the capacity, so repeated builds rarely allocate. Old
    // values stay in place too, so an entry has to be written before it is used.
    std::vector<f32> floats;
    std::vector<u32> ints;
};

// The arrays of FoliageBlockLanes, to be filled, carved from the buffers.
struct LaneArrays {
    f32 *cosAngle, *sinAngle, *width, *height, *x, *y, *z, *uOffset, *uSize;
    u32 *normal, *state;
    f32 *meshX, *meshY, *meshZ, *meshU;
    u32* stateBits;

    // Both buffers get their full size before any pointer is taken, because a resize may move
    // them. The pointers hold only until the same buffers are carved again. For 10 blocks of 12
    // vertices that is 138 floats and 212 integers.
    LaneArrays(BlockLaneBuffers& buffers, std::size_t count, std::size_t n) {
        buffers.floats.resize(9 * count + 4 * n);
        buffers.ints.resize(2 * count + FoliageBlockLanes::States * n);
        f32* next = buffers.floats.data();
        // Each exchange hands out the current position and moves next past that array, so the
        // arrays lie end to end without gaps.
        for (f32** array : {&cosAngle, &sinAngle, &width, &height, &x, &y, &z, &uOffset, &uSize})
            *array = std::exchange(next, next + count);
        for (f32** array : {&meshX, &meshY, &meshZ, &meshU}) *array = std::exchange(next, next + n);
        normal = buffers.ints.data();
        state = normal + count;
        stateBits = state + count;
    }

    FoliageBlockLanes lanes(u32 count, u32 n) const {
        // Filled by position: the order must match the fields of FoliageBlockLanes, as swapping
        // two pointers of one type would still compile.
        return {count, n, cosAngle, sinAngle, width, height, x, y, z, uOffset, uSize, normal,
                state, meshX, meshY, meshZ, meshU, stateBits};
    }
};

// The normal bits of a block: the mesh's one normal turned with the block, or the terrain's
// (up without a terrain).
class BlockNormals {
public:
    // Taking the first vertex's normal for the whole mesh holds because writeBlocks sends shape
    // normals this way only when the mesh's normals are uniform. An empty mesh has no first vertex
    // and falls back to up.
    BlockNormals(const FoliageStateLooks& looks, const GeoMipMappingTerrain* terrain,
                 const std::vector<FoliageBlockVertex>& mesh)
        : shapeNormals(looks.useShapeNormals), terrain(terrain) {
        Vector3 up{0.0f, 1.0f, 0.0f};
        normalizeVector3(up);
        upBits = packFoliageNormalBits(up);
        meshNormal = mesh.empty() ? up : mesh.front().normal;
    }

    // px and pz are in terrain pixels and are read only when the normal comes from the terrain.
    u32 at(const FoliageBlockTurn& turn, f32 px, f32 pz) const {
        if (shapeNormals) return packFoliageNormalBits(rotateAboutY(meshNormal, turn.cosAngle, turn.sinAngle));
        if (terrain == nullptr) return upBits;
        Vector3 terrainNormal = terrain->getNormalAtPixelInterpolated(px, pz, true);
        normalizeVector3(terrainNormal);
        return packFoliageNormalBits(terrainNormal);
    }

private:
    bool shapeNormals;
    const GeoMipMappingTerrain* terrain;
    Vector3 meshNormal;
    u32 upBits;
};

// What the vertices of each block share but its ground: marks the states met in usedStates.
void fillBlockShapes(const FoliageStateLooks& looks, f32 half, const FoliageBlockRecord* records,
                     u32 count, const LaneArrays& a, u32& usedStates) {
    // Built once per call so that the blocks share its table of quotients.
    const AtlasColumns columns(looks.atlasSize);
    u32 used = 0;
    for (u32 r = 0; r < count; ++r) {
        const FoliageBlockRecord& record = records[r];
        const u32 s = record.state;
        a.cosAngle[r] = record.turn.cosAngle;
        a.sinAngle[r] = record.turn.sinAngle;
        // r2 of 0.5 gives the plain size. With width 1, variance 0.4 and r2 0.75 the block is 1.1
        // wide. Height uses the same r2, so the two sizes vary together.
        a.width[r] = looks.width[s] + (record.r2 - 0.5f) * looks.widthVariance[s];
        a.height[r] = looks.height[s] + (record.r2 - 0.5f) * looks.heightVariance[s];
        // Record positions count from the terrain's corner; subtracting half puts the origin at
        // its centre.
        a.x[r] = record.x - half;
        a.z[r] = record.z - half;
        a.uOffset[r] = columns.at(record.r3) + looks.texCoords[s].uOffset;
        a.uSize[r] = looks.texCoords[s].uSize;
        a.state[r] = s;
        // One bit per state, so fillMeshLanes can skip the states no block has.
        used |= 1u << s;
    }
    usedStates |= used;
}

// The ground height and normal bits of each block; returns the sum of the heights.
f32 fillBlockGround(const FoliageStateLooks& looks, const FoliageGround& ground,
                    const std::vector<FoliageBlockVertex>& mesh, const FoliageBlockRecord* records,
                    u32 count, const LaneArrays& a) {
    const GeoMipMappingTerrain* const terrain = ground.terrain;
    const BlockNormals normals(looks, terrain, mesh);
    f32 heightSum = 0.0f;
    // Without a terrain there is no unit to divide by, and the ground is the same for each block.
    if (terrain == nullptr) {
        // Every block stands at the offset; a sum of zeros stays zero.
        const f32 y0 = 0.0f + ground.terrainOffset;
        std::fill(a.y, a.y + count, y0);
        // Added block by block because count * y0 could round differently from the running sum
        // that writeEachBlock makes.
        if (y0 != 0.0f)
            for (u32 r = 0; r < count; ++r)
                heightSum += y0;
        for (u32 r = 0; r < count; ++r)
            a.normal[r] = normals.at(records[r].turn, 0.0f, 0.0f);
        return heightSum;
    }
    const f32 unit = terrain->getUnitsPerPixel();
    for (u32 r = 0; r < count; ++r) {
        // Terrain lookups take pixels, while records and vertices are in world units.
        const f32 px = records[r].x / unit;
        const f32 pz = records[r].z / unit;
        const f32 y0 = terrain->getHeightAtPixel(px, pz) + ground.terrainOffset;
        heightSum += y0;
        a.y[r] = y0;
        a.normal[r] = normals.at(records[r].turn, px, pz);
    }
    return heightSum;
}

// The mesh's coordinates, and per vertex the height fraction and packed v of the states met.
void fillMeshLanes(const FoliageStateLooks& looks, const std::vector<FoliageBlockVertex>& mesh,
                   u32 usedStates, const LaneArrays& a) {
    for (u32 i = 0; i < mesh.size(); ++i) {
        const FoliageBlockVertex& m = mesh[i];
        a.meshX[i] = m.position.x;
        a.meshY[i] = m.position.y;
        a.meshZ[i] = m.position.z;
        a.meshU[i] = m.u;
        for (u32 s = 0; s < FoliageBlockLanes::States; ++s) {
            // Entries of skipped states keep whatever the buffer held. The writers may load them
            // along with the row but pick only the entry of a block's own state.
            if ((usedStates >> s & 1) == 0) continue;
            const FoliageTexCoords& cell = looks.texCoords[s];
            // Going through u16 keeps the sign of a negative v out of the upper bits, where the
            // height fraction belongs: -1 becomes 0x0000FFFF, not 0xFFFFFFFF.
            const u32 v = static_cast<u16>(packFoliageTexCoord(m.v * cell.vSize + cell.vOffset));
            a.stateBits[FoliageBlockLanes::States * i + s] =
                static_cast<u32>(packFoliageHeightFraction(m.v, cell.vSize)) << 24 | v;
        }
    }
}

} // namespace

void FoliageStateLooks::set(u32 atlas, const f32* widths, const f32* heights,
                            const f32* widthVariances, const f32* heightVariances,
                            const f32* positionVariances, const f32 (*cells)[4]) {
    // The atlas size is a divisor here and again when blocks pick their column.
    atlasSize = atlas == 0 ? 1 : atlas;
    const f32 atlasF = static_cast<f32>(atlasSize);
    for (u32 s = 0; s < NumStates; ++s) {
        width[s] = widths[s];
        height[s] = heights[s];
        widthVariance[s] = widthVariances[s];
        heightVariance[s] = heightVariances[s];
        horizontalPositionVariance[s] = positionVariances[s];
        // Elements 0 and 2 of a cell are its u values, given in columns: with an atlas of 4, 1.0
        // becomes 0.25.
        texCoords[s] = {cells[s][0] / atlasF, cells[s][1], cells[s][2] / atlasF, cells[s][3]};
        // Written as negated comparisons so that NaN also counts as empty.
        if (!(texCoords[s].uSize > 0.0f) || !(texCoords[s].vSize > 0.0f) || !(height[s] > 0.0f))
            width[s] = 0.0f;
    }
}

void FoliageBlockMesh::setBuiltIn() {
    vertices.clear();
    triangles.clear();
    // Each pass adds 4 vertices and 12 indices, 12 vertices and 36 indices in all.
    for (u32 quad = 0; quad < 3; ++quad) {
        const f32 c = QuadRotations[quad][0];
        const f32 s = QuadRotations[quad][1];
        const u32 first = static_cast<u32>(vertices.size());
        for (u32 corner = 0; corner < 4; ++corner) {
            const f32 x = QuadCorners[corner][0];
            FoliageBlockVertex vertex{};
            // This is rotateAboutY for a corner with z = 0; at 60 degrees the corner x = 0.5 lands
            // at (0.25, y, -0.433).
            vertex.position = {c * x, QuadCorners[corner][1], -s * x};
            vertex.normal = {0.0f, 1.0f, 0.0f};
            vertex.u = QuadTexCoords[corner][0];
            vertex.v = QuadTexCoords[corner][1];
            vertices.push_back(vertex);
        }
        for (const u32 index : QuadIndices)
            triangles.push_back(first + index);
    }
    // The stored up normals are only a filler, so the mesh reports having none of its own.
    normals = false;
    findUniformNormal();
}

bool FoliageBlockMesh::set(const Vector3* positions, const f32* texCoords,
                           const Vector3* shapeNormals, u32 vertexCount, const u32* indices,
                           u32 indexCount) {
    // The old mesh is replaced even when the result is false, so the caller decides whether to
    // keep using it.
    vertices.resize(vertexCount);
    bool inside = true;
    for (u32 i = 0; i < vertexCount; ++i) {
        FoliageBlockVertex& vertex = vertices[i];
        vertex.position = positions[i];
        vertex.normal = shapeNormals != nullptr ? shapeNormals[i] : Vector3{0.0f, 1.0f, 0.0f};
        vertex.u = texCoords[2 * i];
        vertex.v = texCoords[2 * i + 1];
        inside = inside && isUnitRange(vertex.u) && isUnitRange(vertex.v);
    }
    // Indices that do not complete a triangle are dropped: of 8, the first 6 stay.
    triangles.assign(indices, indices + indexCount - indexCount % 3);
    normals = shapeNormals != nullptr;
    findUniformNormal();
    return inside;
}

// Compares bytes, so 0.0 and -0.0 count as different, which merely sends the mesh down the
// block-by-block path. On an empty mesh the test never runs, front() is not touched and the answer
// is true.
void FoliageBlockMesh::findUniformNormal() {
    uniformNormal = std::all_of(vertices.begin(), vertices.end(), [&](const FoliageBlockVertex& v) {
        return std::memcmp(&v.normal, &vertices.front().normal, sizeof(Vector3)) == 0;
    });
}

void FoliageBlockMesh::buildIndexList(u32 blocksPerCell) {
    indexList.clear();
    const u64 vertexCount = vertices.size();
    // Leaves the list empty and avoids dividing by zero below.
    if (vertexCount == 0) return;
    // The number of whole blocks that fit the largest buffer: 12 vertices of 20 bytes take 240
    // bytes, so at most 17476 blocks get indices.
    const u64 drawable = MaxCellBytes / (vertexCount * sizeof(FoliageVertex));
    const u32 blocks = static_cast<u32>(std::min<u64>(blocksPerCell, drawable));
    indexList.reserve(static_cast<std::size_t>(blocks) * triangles.size());
    for (u32 b = 0; b < blocks; ++b) {
        // Cannot overflow, because the cap above keeps the vertices of all blocks within
        // MaxCellBytes.
        const u32 offset = b * static_cast<u32>(vertexCount);
        for (const u32 index : triangles)
            indexList.push_back(index + offset);
    }
}

bool FoliageBlockMesh::needs32BitIndices() const {
    // Recovers the block count from the list, which is right only while the triangles are those it
    // was built from.
    const u64 blocks = triangles.empty() ? 0 : indexList.size() / triangles.size();
    // 65536 vertices still fit, as their last index is 65535. With 12 per block, 5461 blocks
    // (65532 vertices) fit and 5462 do not.
    return blocks * vertices.size() > 0x10000;
}

std::vector<u16> FoliageBlockMesh::getIndexList16() const {
    // Each value is cut to its low 16 bits without a check.
    return std::vector<u16>(indexList.begin(), indexList.end());
}

f32 FoliageBlockMesh::writeBlocks(const FoliageStateLooks& looks, const FoliageGround& ground,
                                  const FoliageBlockRecord* records, u32 count,
                                  FoliageVertex* out) const {
    // The lanes carry one normal per block and no lean. Terrain normals satisfy that for any mesh,
    // so differing mesh normals matter only when they are used.
    if (looks.alignWithTerrain || (looks.useShapeNormals && !uniformNormal))
        return writeEachBlock(looks, ground, records, count, out);
    return writeBlockLanes(looks, ground, records, count, out);
}

f32 FoliageBlockMesh::writeEachBlock(const FoliageStateLooks& looks, const FoliageGround& ground,
                                     const FoliageBlockRecord* records, u32 count,
                                     FoliageVertex* out) const {
    const GeoMipMappingTerrain* const terrain = ground.terrain;
    const f32 unit = terrain != nullptr ? terrain->getUnitsPerPixel() : 1.0f;
    // A side of getSize() pixels has one interval fewer: size 257 with 2 units per pixel gives
    // 256.
    const f32 half =
        terrain != nullptr ? static_cast<f32>(terrain->getSize() - 1) / 2.0f * unit : 0.0f;
    const f32 atlas = static_cast<f32>(looks.atlasSize);
    // The terrain normal serves as the shading normal, as the source of the lean, or both;
    // otherwise the lookup is skipped.
    const bool needTerrainNormal = !looks.useShapeNormals || looks.alignWithTerrain;
    f32 heightSum = 0.0f;
    for (u32 r = 0; r < count; ++r) {
        const FoliageBlockRecord& record = records[r];
        const u32 s = record.state;
        const f32 ws = looks.width[s] + (record.r2 - 0.5f) * looks.widthVariance[s];
        const f32 hs = looks.height[s] + (record.r2 - 0.5f) * looks.heightVariance[s];
        const f32 c = record.turn.cosAngle;
        const f32 sn = record.turn.sinAngle;
        const f32 px = record.x / unit;
        const f32 pz = record.z / unit;
        const f32 y0 = (terrain != nullptr ? terrain->getHeightAtPixel(px, pz) : 0.0f) +
                       ground.terrainOffset;
        heightSum += y0;
        const f32 uOffset = std::floor(atlas * record.r3) / atlas + looks.texCoords[s].uOffset;
        Vector3 terrainNormal{0.0f, 1.0f, 0.0f};
        if (needTerrainNormal && terrain != nullptr)
            terrainNormal = terrain->getNormalAtPixelInterpolated(px, pz, true);
        const SlopeFrame frame(terrainNormal);
        // A separate copy, as SlopeFrame normalizes only its own axes and leaves its argument
        // alone.
        Vector3 flatNormal = terrainNormal;
        normalizeVector3(flatNormal);
        const Vector3 base{record.x - half, y0, record.z - half};
        for (const FoliageBlockVertex& m : vertices) {
            // Turn, scale, lean, then move: leaning before base is added pivots the block about
            // its ground point, not about the world origin.
            Vector3 q = rotateAboutY(m.position, c, sn);
            q = {q.x * ws, q.y * hs, q.z * ws};
            Vector3 normal = looks.useShapeNormals ? rotateAboutY(m.normal, c, sn) : flatNormal;
            if (looks.alignWithTerrain) {
                q = frame.apply(q);
                // Only mesh normals are leaned; the terrain's normal already describes the slope.
                if (looks.useShapeNormals) normal = frame.apply(normal);
            }
            *out++ = makeFoliageVertex(q + base, normal, m.u, m.v, uOffset, looks.texCoords[s]);
        }
    }
    return heightSum;
}

f32 FoliageBlockMesh::writeBlockLanes(const FoliageStateLooks& looks, const FoliageGround& ground,
                                      const FoliageBlockRecord* records, u32 count,
                                      FoliageVertex* out) const {
    // One set per thread, so builds on different threads do not overwrite each other's arrays.
    thread_local BlockLaneBuffers buffers;
    const LaneArrays arrays(buffers, count, getVertexCount());
    const GeoMipMappingTerrain* const terrain = ground.terrain;
    const f32 half = terrain != nullptr ? static_cast<f32>(terrain->getSize() - 1) / 2.0f *
                                              terrain->getUnitsPerPixel()
                                        : 0.0f;
    // Collected by fillBlockShapes and read by fillMeshLanes, so those two cannot trade places.
    u32 usedStates = 0;
    fillBlockShapes(looks, half, records, count, arrays, usedStates);
    const f32 heightSum = fillBlockGround(looks, ground, vertices, records, count, arrays);
    fillMeshLanes(looks, vertices, usedStates, arrays);
    const FoliageBlockLanes lanes = arrays.lanes(count, getVertexCount());
    writeLanes(lanes, out);
    return heightSum;
}
