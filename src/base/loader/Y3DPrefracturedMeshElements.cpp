// The "PrefracturedMesh" elements of the "Shapes" section: the pieces of a breakable mesh
// with their triangles and hulls over one shared set of vertices.

#include "base/navigation/NavigationMesh.h"
#include "base/core/Log.h"
#include "base/physics/DestructionChunk.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/physics/DestructionShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/loader/Y3DVertexAttributes.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <span>

namespace {

// Chunk indices are 16-bit offsets into the mesh's vertices, so a mesh has at most 65536.
constexpr u32 MaxChunkVertices = 0x10000;
// Bounds on the counts a file states, tested before arrays of those sizes are allocated. The index
// and hull bounds apply per chunk: 1 << 22 allows 4194304 indices.
constexpr u32 MaxChunks = 1 << 16;
constexpr u32 MaxChunkIndices = 1 << 22;
constexpr u32 MaxHullValues = 1 << 20;
constexpr f32 HullSkinWidth = 0.01f;

// Allocates count zeroed values and lets parse fill them, so entries the text does not supply stay
// 0 if parse leaves them alone. The span's length tells parse how much room there is.
template <typename Value>
std::unique_ptr<Value[]> readArray(const char* text, u32 count,
                                   std::size_t (*parse)(const char*, std::span<Value>)) {
    auto values = std::make_unique<Value[]>(count);
    parse(text, std::span<Value>(values.get(), count));
    return values;
}

// The chunk's indices moved past the vertices of the chunks before it; false when one
// would pass 65535 and wrap.
bool readChunkIndices(const char* text, u32 count, u32 base, std::unique_ptr<u16[]>& out) {
    // Parsed as 32-bit values first, so that a number too large for 16 bits is still visible to
    // the range test instead of being cut off.
    const std::unique_ptr<u32[]> raw = readArray<u32>(text, count, parseUIntArray);
    out = std::make_unique<u16[]>(count);
    for (u32 i = 0; i < count; ++i) {
        // The sum is taken in 64 bits so that it cannot wrap before the comparison. With base
        // 65530, index 5 gives 65535 and passes, while 6 gives 65536 and fails. On failure out is
        // left partly filled, and the caller must discard it.
        if (static_cast<u64>(raw[i]) + base > 0xFFFF) return false;
        out[i] = static_cast<u16>(raw[i] + base);
    }
    return true;
}

} // namespace

// Defined in this file, where the chunk and triangle set types are complete, because destroying
// the record's unique pointers to them needs the full types.
Y3DLoader::ShapeRecord::ShapeRecord() = default;
Y3DLoader::ShapeRecord::~ShapeRecord() = default;

// Logs the problem and empties the record. The missing chunkSet then serves as the mark of a
// dropped mesh: startChunk, startChunkVertex and endPrefracturedMesh test it and do nothing more
// with the mesh, so later elements do not repeat the error.
void Y3DLoader::dropPrefracturedMesh(const char* problem) {
    Log::getInstance()
        .writeText("Error: ")
        .writeText(problem)
        .writeText(" in prefractured mesh ")
        .writeText(shapeRecord.name.c_str())
        .writeText("' (")
        .writeUInt(shapeRecord.shapeId)
        .writeText(").\n");
    shapeRecord.chunkSet.reset();
    shapeRecord.chunks.clear();
    shapeRecord.chunkVertexCount = 0;
}

void Y3DLoader::startPrefracturedMesh(Y3DLoader& loader, const char*, const char** attributes) {
    ShapeRecord& record = loader.shapeRecord;
    // Clears what an earlier mesh may have left, so its chunks cannot mix with this one's. The
    // start level falls back to 1 unless startChunks reads another.
    record.chunkSet.reset();
    record.chunks.clear();
    record.chunkVertexCount = 0;
    record.startLevel = 1;
    const char* const name = findAttribute(attributes, "name");
    const char* const shapeId = findAttribute(attributes, "shapeId");
    if (name != nullptr && shapeId != nullptr) {
        record.name = name;
        record.shapeId = parseUInt(shapeId);
    }
}

void Y3DLoader::startChunks(Y3DLoader& loader, const char*, const char** attributes) {
    ShapeRecord& record = loader.shapeRecord;
    u32 count = 0, vertexCount = 0;
    // Without both counts no chunkSet is made, and the mesh is later discarded without a log line.
    if (!readUIntAttribute(attributes, "count", count) ||
        !readUIntAttribute(attributes, "vertexCount", vertexCount))
        return;
    readUIntAttribute(attributes, "startLevel", record.startLevel);
    if (count > MaxChunks || vertexCount > MaxChunkVertices) {
        loader.dropPrefracturedMesh("Too many chunks or chunk vertices");
        return;
    }
    // The stated count just reserves room; the list grows by the chunks that startChunk accepts.
    record.chunks.reserve(count);
    record.chunkSet = std::make_unique<IndexedTriangleSet>();
    record.chunkSet->allocateVertexData(vertexCount, readVertexFormat(attributes));
    // Counts the vertices read so far, which is both the next slot to fill and the base for the
    // next chunk's indices.
    record.chunkVertexCount = 0;
}

void Y3DLoader::startChunk(Y3DLoader& loader, const char*, const char** attributes) {
    ShapeRecord& record = loader.shapeRecord;
    const char* names[] = {"nc", "fci", "ni", "i", "nhv", "hv", "nhei", "hei"};
    const char* values[8];
    // An element lacking one of the eight attributes adds no chunk. The order of names fixes the
    // positions used with values below.
    for (u32 k = 0; k < 8; ++k)
        if ((values[k] = findAttribute(attributes, names[k])) == nullptr) return;
    if (!record.chunkSet) return;
    const u32 indexCount = parseUInt(values[2]);
    const u32 hullPointCount = parseUInt(values[4]);
    const u32 hullIndexCount = parseUInt(values[6]);
    // Dividing the limit by 3 keeps the product 3 * hullPointCount within it: at most 349525
    // points are accepted, which makes 1048575 floats.
    if (indexCount > MaxChunkIndices || hullPointCount > MaxHullValues / 3 ||
        hullIndexCount > MaxHullValues) {
        loader.dropPrefracturedMesh("Invalid chunk counts");
        return;
    }
    std::unique_ptr<u16[]> indices;
    // The base is the number of vertices read before this chunk starts, so its own vertices must
    // come after this call. If 24 were read earlier, index 0 of this chunk becomes 24 in the
    // shared set.
    if (!readChunkIndices(values[3], indexCount, record.chunkVertexCount, indices)) {
        loader.dropPrefracturedMesh("Chunk indices past 65535");
        return;
    }
    record.chunks.push_back(std::make_unique<DestructionChunk>(
        indexCount, std::move(indices), hullPointCount,
        readArray<f32>(values[5], 3 * hullPointCount, parseFloatArray), hullIndexCount,
        readArray<u16>(values[7], hullIndexCount, parseUShortArray), HullSkinWidth,
        parseInt(values[1]), parseUInt(values[0])));
}

void Y3DLoader::startChunkVertex(Y3DLoader& loader, const char*, const char** attributes) {
    ShapeRecord& record = loader.shapeRecord;
    // Vertices beyond the stated vertexCount are ignored, which keeps writes inside the allocated
    // set.
    if (!record.chunkSet || record.chunkVertexCount >= record.chunkSet->vertexCount) return;
    if (readVertex(*record.chunkSet, attributes, record.chunkVertexCount)) {
        ++record.chunkVertexCount;
        return;
    }
    // One bad vertex discards the whole set, as skipping it would shift the later vertices away
    // from their indices. The chunks already read stay until endPrefracturedMesh clears them.
    record.chunkSet.reset();
    record.chunkVertexCount = 0;
    Log::getInstance()
        .writeText("Error: Missing position data in vertex in prefractured mesh ")
        .writeText(record.name.c_str())
        .writeText("' (")
        .writeUInt(record.shapeId)
        .writeText(").\n");
}

void Y3DLoader::endPrefracturedMesh(Y3DLoader& loader, const char*) {
    ShapeRecord& record = loader.shapeRecord;
    // A shape id of 0 counts as no id, so such a mesh is not added.
    if (!record.chunkSet || record.shapeId == 0 || record.chunks.empty()) {
        record.chunkSet.reset();
        record.chunks.clear();
        return;
    }
    const u32 vertexCount = record.chunkSet->vertexCount;
    // Checked at the end against the full set, since indices are read before the vertices they
    // name. A single chunk out of range drops the whole mesh.
    for (const std::unique_ptr<DestructionChunk>& chunk : record.chunks) {
        if (chunk->indicesBelow(vertexCount)) continue;
        loader.dropPrefracturedMesh("Chunk indices out of range");
        return;
    }
    if (!DestructionGeometryShared::checkHierarchy(record.chunks)) {
        loader.dropPrefracturedMesh("Chunk hierarchy past the chunk list or looping");
        return;
    }
    // Worked out before the constructor call, because chunkSet is moved away there and its format
    // could no longer be read.
    const u32 buildFlags =
        (record.chunkSet->formatMask & VertexFormatTangents) != 0 ? u32{GeometryBuildTangents} : 0;
    auto* const shared = new DestructionGeometryShared(
        std::move(record.chunkSet), record.startLevel, buildFlags, std::move(record.chunks),
        loader.streamQueue);
    const char* const name = record.name.c_str();
    loader.addShape(record.shapeId, new DestructionShape(name, new DestructionGeometry(name, shared)));
    // A vector that was moved from has no guaranteed content, so it is emptied explicitly for the
    // next mesh.
    record.chunks.clear();
}
