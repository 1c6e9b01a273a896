// The "IndexedTriangleSet" elements of the "Shapes" section: a mesh's vertices, triangles
// and subsets written in place into arrays allocated once from the declared counts, then
// checked as a whole and made into a prototype shape.

#include "base/core/Log.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/loader/Y3DVertexAttributes.h"
#include "base/util/StringUtil.h"

#include <span>
#include <string>

namespace {

// The counts a file may declare: they decide allocations before any data is read.
constexpr i64 MaxVertices = 1 << 21;
// This counts triangles, not indices: 4194304 triangles make 12582912 indices, which still fits in
// 32 bits.
constexpr i64 MaxTriangles = 1 << 22;
constexpr i64 MaxSubsets = 1 << 16;
constexpr f32 UvLimit = 8.0f;

// An optional '-' and decimal digits, without the overflow of 32 bits.
i64 parseCount(const char* p) {
    const bool negative = *p == '-';
    if (negative) ++p;
    i64 value = 0;
    // The loop stops as soon as the value passes 12582912, so it never exceeds 125829129 however
    // long the text is. Eleven nines stop at 99999999, which is above each limit and so is refused
    // by readSetCount. Text without leading digits gives 0.
    for (; *p >= '0' && *p <= '9' && value <= MaxTriangles * 3; ++p) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

// Tells whether a texture coordinate lies beyond UvLimit. The lower test is written as a negated
// comparison so that a NaN, which compares false with everything, is reported too.
bool uvsOutOfRange(const IndexedTriangleSet& set) {
    for (const std::vector<f32>& coordinates : set.texCoords)
        for (const f32 c : coordinates)
            if (c > UvLimit || !(c > -UvLimit)) return true;
    return false;
}

} // namespace

// The constructor and destructor are defined here, where IndexedTriangleSet is a complete type, as
// the record's owning pointer needs that to delete the set.
Y3DLoader::TriangleSetRecord::TriangleSetRecord() = default;
Y3DLoader::TriangleSetRecord::~TriangleSetRecord() = default;

// Only logs and keeps the set; dropTriangleSet is the one that also gives it up. The name and id
// come from the record, so they must be stored before this is called.
void Y3DLoader::logTriangleSetError(const char* problem) const {
    Log::getInstance()
        .writeText("Error: ")
        .writeText(problem)
        .writeText(" in triangle set '")
        .writeText(triangleSetRecord.name.c_str())
        .writeText("' (")
        .writeUInt(triangleSetRecord.shapeId)
        .writeText(").\n");
}

// Frees the set after logging. The null pointer left behind makes the remaining handlers of this
// element return at once, so one error ends the whole mesh.
void Y3DLoader::dropTriangleSet(const char* problem) {
    logTriangleSetError(problem);
    triangleSetRecord.set.reset();
    triangleSetRecord.vertexPosition = 0;
}

// Returns the "count" attribute if it lies between 0 and maximum, both included. A result of -1
// means the error has been logged and the set dropped, so callers simply return.
i64 Y3DLoader::readSetCount(const char** attributes, const char* what, i64 maximum) {
    const char* const value = findAttribute(attributes, "count");
    const i64 count = value != nullptr ? parseCount(value) : -1;
    if (value != nullptr && count >= 0 && count <= maximum) return count;
    const std::string problem = std::string(value == nullptr ? "Missing " : "Invalid ") + what +
                                " count attribute";
    dropTriangleSet(problem.c_str());
    return -1;
}

void Y3DLoader::startIndexedTriangleSet(Y3DLoader& loader, const char*, const char** attributes) {
    TriangleSetRecord& record = loader.triangleSetRecord;
    record.set.reset();
    record.vertexPosition = record.indexPosition = record.subsetPosition = 0;
    const char* const name = findAttribute(attributes, "name");
    const char* const shapeId = findAttribute(attributes, "shapeId");
    // Without a name and an id no set is created, and the child elements are then ignored.
    if (name != nullptr && shapeId != nullptr) {
        record.set = std::make_unique<IndexedTriangleSet>();
        record.name = name;
        record.shapeId = parseUInt(shapeId);
    }
    record.bvCenter = {0.0f, 0.0f, 0.0f};
    record.bvRadius = 0.0f;
    // The bounding sphere is taken only as a pair: the centre is read only after the radius was,
    // and the radius only if a centre is present. Otherwise both stay zero.
    if (findAttribute(attributes, "bvCenter") != nullptr &&
        readFloatAttribute(attributes, "bvRadius", record.bvRadius))
        readVectorAttribute(attributes, "bvCenter", record.bvCenter);
    record.isOptimized = readBoolAttribute(attributes, "isOptimized");
}

void Y3DLoader::startVertices(Y3DLoader& loader, const char*, const char** attributes) {
    if (!loader.triangleSetRecord.set) return;
    const i64 count = loader.readSetCount(attributes, "vertices", MaxVertices);
    if (count < 0) return;
    // Indices read before the vertices keep the width they were allocated with.
    if (loader.triangleSetRecord.set->changesIndexWidth(static_cast<u32>(count))) {
        loader.dropTriangleSet("Vertices change the index width");
        return;
    }
    loader.triangleSetRecord.set->allocateVertexData(static_cast<u32>(count),
                                                     readVertexFormat(attributes));
    loader.triangleSetRecord.vertexPosition = 0;
}

void Y3DLoader::startVertex(Y3DLoader& loader, const char*, const char** attributes) {
    TriangleSetRecord& record = loader.triangleSetRecord;
    // Vertices beyond the declared count are ignored, which keeps the write position inside the
    // allocated arrays.
    if (!record.set || record.vertexPosition >= record.set->vertexCount) return;
    // The position moves on only after a successful read. A vertex without a position drops the
    // whole set, since skipping it would shift the numbers that the triangles refer to.
    if (readVertex(*record.set, attributes, record.vertexPosition))
        ++record.vertexPosition;
    else
        loader.dropTriangleSet("Missing position data in vertex");
}

void Y3DLoader::startTriangles(Y3DLoader& loader, const char*, const char** attributes) {
    if (!loader.triangleSetRecord.set) return;
    const i64 count = loader.readSetCount(attributes, "indices", MaxTriangles);
    if (count < 0) return;
    // The file declares triangles, so the array gets three indices for each. The product is formed
    // in 64 bits and, after the limit above, fits the cast.
    loader.triangleSetRecord.set->allocateIndices(static_cast<u32>(3 * count));
    loader.triangleSetRecord.indexPosition = 0;
}

void Y3DLoader::startTriangle(Y3DLoader& loader, const char*, const char** attributes) {
    TriangleSetRecord& record = loader.triangleSetRecord;
    if (!record.set) return;
    u32 indices[3];
    // A triangle needs exactly three indices; one with fewer is skipped and takes no room in the
    // array.
    if (parseUIntArray(findAttributeOrEmpty(attributes, "vi"), std::span<u32>(indices)) != 3) return;
    // The sum is made in 64 bits so that it cannot wrap. With an index count of 6, positions 0 and
    // 3 pass, and position 6 gives 9 and is ignored.
    if (static_cast<u64>(record.indexPosition) + 3 > record.set->indexCount) return;
    for (const u32 index : indices)
        if (!record.set->setIndex(record.indexPosition++, index)) return;
}

void Y3DLoader::startSubsets(Y3DLoader& loader, const char*, const char** attributes) {
    if (!loader.triangleSetRecord.set) return;
    const i64 count = loader.readSetCount(attributes, "subset", MaxSubsets);
    if (count < 0) return;
    std::vector<TriangleSetSubset>& subsets = loader.triangleSetRecord.set->subsets;
    // Only an empty list is sized, so a later "Subsets" element keeps the entries and the size of
    // the first, and writing starts again at entry 0.
    if (subsets.empty()) subsets.resize(static_cast<std::size_t>(count));
    loader.triangleSetRecord.subsetPosition = 0;
}

void Y3DLoader::startSubset(Y3DLoader& loader, const char*, const char** attributes) {
    TriangleSetRecord& record = loader.triangleSetRecord;
    if (!record.set) return;
    const char* const values[] = {
        findAttribute(attributes, "firstVertex"), findAttribute(attributes, "numVertices"),
        findAttribute(attributes, "firstIndex"), findAttribute(attributes, "numIndices")};
    // A missing attribute is logged but does not drop the set. The entry is not used up, so the
    // next complete subset is written to it.
    for (const char* value : values) {
        if (value != nullptr) continue;
        loader.logTriangleSetError("Missing attribute in subset");
        return;
    }
    if (record.subsetPosition >= record.set->subsets.size()) return;
    TriangleSetSubset& subset = record.set->subsets[record.subsetPosition++];
    // Negative numbers wrap to large unsigned ones, so -1 becomes 4294967295. The ranges are not
    // tested here but by checkIndices once the element ends.
    subset.firstVertex = static_cast<u32>(parseInt(values[0]));
    subset.vertexRange = static_cast<u32>(parseInt(values[1]));
    subset.firstIndex = static_cast<u32>(parseInt(values[2]));
    subset.indexCount = static_cast<u32>(parseInt(values[3]));
}

// A set whose indices name missing vertices or whose subsets leave the index array is
// refused here, before any geometry is made of it.
void Y3DLoader::endIndexedTriangleSet(Y3DLoader& loader, const char*) {
    TriangleSetRecord& record = loader.triangleSetRecord;
    if (!record.set) return;
    // Texture coordinates out of range are only reported, and the shape is still made.
    if (uvsOutOfRange(*record.set)) {
        Log::getInstance()
            .writeText("Error: UVs out of range [-")
            .writeInt(static_cast<i32>(UvLimit))
            .writeText(",")
            .writeInt(static_cast<i32>(UvLimit))
            .writeText("] ")
            .writeText(record.name.c_str())
            .writeText("'\n");
    }
    // This waits for the closing tag because vertices, indices and subsets come in separate
    // elements and can be compared only once all have been read.
    if (!record.set->checkIndices()) {
        loader.dropTriangleSet("Indices or subsets out of range");
        return;
    }
    record.set->optimized = record.isOptimized;
    // The flags are read from the set before release() in the next statement empties the record's
    // pointer.
    const u32 buildFlags =
        (record.set->formatMask & VertexFormatTangents) != 0 ? u32{GeometryBuildTangents} : 0;
    auto* const geometry =
        new IndexedTriangleSetGeometry(loader.streamQueue, record.name.c_str(), record.set.release(),
                                       buildFlags, record.bvCenter, record.bvRadius);
    auto* const shape = new BkShape(record.name.c_str(), geometry);
    // The set now belongs to the geometry and the record is empty, so an unusable id of 0 is
    // handled by deleting the shape made from them.
    if (record.shapeId == 0)
        delete shape;
    else
        loader.addShape(record.shapeId, shape);
}
