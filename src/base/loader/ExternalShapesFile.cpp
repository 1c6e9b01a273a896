/*
 * Turns a big-endian shapes file into mesh, curve and navigation mesh objects. The file reader
 * walks the records in order, checks each announced size against the bytes left, loads one payload
 * at a time and hands it to the record reader for its type. The record readers share a cursor
 * whose failure is sticky, so they can read a run of fields and test the outcome once at the end.
 * Counts from a payload are checked or capped against its size before they size an allocation.
 */
#include "base/loader/ExternalShapesFile.h"

#include "base/navigation/NavigationMesh.h"
#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/scene/CubicSpline.h"
#include "base/scene/IndexedTriangleSet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr u32 MaxPolygonVertices = 256;

// A big-endian cursor over one payload; every read checks what is left first, so a
// failed read leaves the cursor failed and nothing is read past the end.
class PayloadReader {
public:
    PayloadReader(const u8* data, u32 size) : data(data), size(size) {}

    // position never passes size, so the subtraction cannot wrap. After a failure even fits(0) is
    // false.
    bool fits(u64 bytes) const { return !failed && bytes <= size - position; }
    bool ok() const { return !failed; }

    // take has already moved the cursor past the word, hence position - 4. A failed read yields 0,
    // which as a count loops zero times.
    u32 readWord() {
        if (!take(4)) return 0;
        const u8* p = data + position - 4;
        return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 |
               static_cast<u32>(p[2]) << 8 | p[3];
    }
    f32 readFloat() {
        const u32 bits = readWord();
        f32 value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    u16 readHalfWord() {
        if (!take(2)) return 0;
        const u8* p = data + position - 2;
        return static_cast<u16>(p[0] << 8 | p[1]);
    }
    // count big-endian words (as floats when F is f32) into out.
    template <typename F> void readBigEndianWords(F* out, u64 count) {
        // The whole run is checked before the first word, so a run that does not fit leaves out
        // untouched.
        if (!fits(4 * count)) {
            failed = true;
            return;
        }
        for (u64 i = 0; i < count; ++i) {
            if constexpr (std::is_floating_point_v<F>)
                out[i] = readFloat();
            else
                out[i] = static_cast<F>(readWord());
        }
    }
    Vector3 readVector3() {
        Vector3 v;
        readBigEndianWords(&v.x, 3);
        return v;
    }
    void readBytes(u8* out, u64 count) {
        if (take(count) && count != 0) std::memcpy(out, data + position - count, count);
    }
    void skip(u64 count) { take(count); }

private:
    // The cursor moves only here. A refused read leaves position where it was, and the narrowing
    // cast loses nothing because fits has bounded bytes by a u32.
    bool take(u64 bytes) {
        if (!fits(bytes)) {
            failed = true;
            return false;
        }
        position += static_cast<u32>(bytes);
        return true;
    }

    const u8* data;
    u32 size;
    u32 position = 0;
    bool failed = false;
};

void readShapeName(PayloadReader& in, ExternalShapeName& out) {
    const u64 length = in.readWord();
    // The text is padded to whole words: a length of 5 gives padded 8, so 3 filler bytes are
    // skipped. With length held in 64 bits, adding 3 cannot wrap.
    const u64 padded = (length + 3) / 4 * 4;
    if (!in.fits(padded)) {
        // This skip cannot succeed; it marks the cursor failed for the caller's later checks, and
        // the name is not resized to a length the payload does not hold.
        in.skip(padded);
        return;
    }
    out.name.resize(length);
    in.readBytes(reinterpret_cast<u8*>(out.name.data()), length);
    in.skip(padded - length);
    out.shapeId = in.readWord();
}

void readBoundingSphere(PayloadReader& in, Vector3& centre, f32& radius) {
    centre = in.readVector3();
    radius = in.readFloat();
}

// Size in bytes of the arrays readVertexArrays consumes, so the two must change together. Normals
// plus one texture coordinate set make 3 + 3 + 2 = 8 floats, or 32 bytes a vertex.
u64 meshArrayBytes(u64 vertexCount, u32 mask) {
    u64 floatsPerVertex = 3;
    if ((mask & VertexFormatNormal) != 0) floatsPerVertex += 3;
    for (u32 set = 0; set < 4; ++set)
        if ((mask & texCoordFormatBit(set)) != 0) floatsPerVertex += 2;
    if ((mask & VertexFormatColor) != 0) floatsPerVertex += 3;
    if ((mask & VertexFormatSkinning) != 0) floatsPerVertex += 5; // four weights, four bytes
    return vertexCount * floatsPerVertex * 4;
}

// Narrow indices are padded to a whole word: 5 of them take 10 + 2 = 12 bytes, 6 take 12 with no
// padding. readIndices skips the same two bytes.
u64 indexBytes(u64 indexCount, u32 vertexCount) {
    if (IndexedTriangleSet::usesWideIndices(vertexCount)) return indexCount * 4;
    return indexCount * 2 + (indexCount % 2) * 2;
}

void readIndices(PayloadReader& in, IndexedTriangleSet& set) {
    if (set.hasWideIndices()) {
        in.readBigEndianWords(set.indices32.data(), set.indexCount);
        return;
    }
    for (u16& index : set.indices16)
        index = in.readHalfWord();
    if (set.indexCount % 2 != 0) in.skip(2);
}

// The arrays are stored one after another, not interleaved, so this order is part of the format.
// An attribute whose array is empty reads zero words and needs no mask test.
void readVertexArrays(PayloadReader& in, IndexedTriangleSet& set) {
    const u64 n = set.vertexCount;
    in.readBigEndianWords(set.positions.data(), 3 * n);
    in.readBigEndianWords(set.normals.data(), set.normals.size());
    for (std::vector<f32>& texCoords : set.texCoords)
        in.readBigEndianWords(texCoords.data(), texCoords.size());
    in.readBigEndianWords(set.colors.data(), set.colors.size());
    in.readBigEndianWords(set.blendWeights.data(), set.blendWeights.size());
    in.readBytes(set.blendIndices.data(), set.blendIndices.size());
}

// Steps over each section by its size word without interpreting it. The ok test ends the loop
// after a failed read, so a corrupt count cannot spin through billions of rounds.
void skipTrailingSections(PayloadReader& in) {
    const u32 count = in.readWord();
    for (u32 i = 0; i < count && in.ok(); ++i) {
        const u32 flags = in.readWord();
        if ((flags & 4) != 0) in.skip(12);
        in.skip(in.readWord());
    }
}

} // namespace

bool readExternalMeshRecord(const u8* payload, u32 size, IndexedTriangleSet& set,
                            ExternalShapeName& name, Vector3& centre, f32& radius) {
    if (set.vertexCount != 0 || set.indexCount != 0) return false;
    PayloadReader in(payload, size);
    readShapeName(in, name);
    readBoundingSphere(in, centre, radius);
    const u32 indexCount = in.readWord();
    const u32 subsetCount = in.readWord();
    const u32 vertexCount = in.readWord();
    const u32 mask = in.readWord();
    // One 64-bit sum covers subsets, indices and vertex arrays before any of them is allocated.
    // One subset, 5 narrow indices and 4 vertices with positions only need 16 + 12 + 48 = 76
    // bytes.
    if (!in.fits(16ull * subsetCount + indexBytes(indexCount, vertexCount) +
                 meshArrayBytes(vertexCount, mask)))
        return false;
    set.subsets.resize(subsetCount);
    for (TriangleSetSubset& subset : set.subsets) {
        subset.firstVertex = in.readWord();
        subset.vertexRange = in.readWord();
        subset.firstIndex = in.readWord();
        subset.indexCount = in.readWord();
    }
    set.allocateVertexData(vertexCount, mask);
    set.allocateIndices(indexCount);
    readIndices(in, set);
    readVertexArrays(in, set);
    skipTrailingSections(in);
    set.optimized = true;
    // The size check above did not cover the trailing sections, so the cursor can still have
    // failed by now.
    return in.ok();
}

bool readExternalCurveRecord(const u8* payload, u32 size, ExternalShapeName& name,
                             std::unique_ptr<CubicSpline>& spline) {
    PayloadReader in(payload, size);
    readShapeName(in, name);
    const u32 form = in.readWord();
    const u32 count = in.readWord();
    if (!in.fits(12ull * count)) return false;
    std::vector<Vector3> points(count);
    in.readBigEndianWords(reinterpret_cast<f32*>(points.data()), 3ull * count);
    spline = std::make_unique<CubicSpline>(form == 1, count, points.data());
    return in.ok();
}

bool readExternalNavigationMeshRecord(const u8* payload, u32 size, ExternalShapeName& name,
                                      std::unique_ptr<NavigationMesh>& mesh) {
    PayloadReader in(payload, size);
    readShapeName(in, name);
    const f32 cellSize = in.readFloat();
    const f32 cellHeight = in.readFloat();
    const Vector3 minimum = in.readVector3();
    const Vector3 maximum = in.readVector3();
    const u32 vertexCount = in.readWord();
    const u32 polygonCount = in.readWord();
    const u32 indexCapacity = in.readWord();
    // Every polygon takes at least its count word, every polygon index four bytes: room
    // beyond what the payload can hold would never be used.
    if (!in.fits(12ull * vertexCount + 4ull * polygonCount)) return false;
    // A payload of 4000 bytes has room for at most 1000 polygon indices, since each takes two
    // bytes for its vertex and two for its neighbour; a larger indexCapacity is cut to that.
    const u64 usableIndices = static_cast<u64>(size) / 4;
    mesh = std::make_unique<NavigationMesh>(
        minimum, maximum, cellSize, cellHeight, vertexCount, polygonCount,
        static_cast<u32>(std::min<u64>(indexCapacity, usableIndices)));
    for (u32 i = 0; i < vertexCount; ++i)
        mesh->addVertex(in.readVector3());
    u16 vertices[MaxPolygonVertices];
    u16 neighbours[MaxPolygonVertices];
    for (u32 p = 0; p < polygonCount && in.ok(); ++p) {
        const u32 n = in.readWord();
        // The two stack arrays hold MaxPolygonVertices entries, so a larger count must be refused
        // before the loops write to them.
        if (n > MaxPolygonVertices) return false;
        for (u32 i = 0; i < n; ++i)
            vertices[i] = in.readHalfWord();
        for (u32 i = 0; i < n; ++i)
            neighbours[i] = in.readHalfWord();
        // Half words read after a failure come back as 0, so the polygon is added only if its
        // whole list was read.
        if (in.ok()) mesh->addPolygon(n, vertices, neighbours, 0.0f);
    }
    return in.ok();
}

// Defined here, where the three object types are complete: the header only forward-declares them,
// and unique_ptr needs the full type to destroy one.
ExternalShapeRecord::ExternalShapeRecord() = default;
ExternalShapeRecord::ExternalShapeRecord(ExternalShapeRecord&&) noexcept = default;
ExternalShapeRecord::~ExternalShapeRecord() = default;

namespace {

class ShapesFileReader {
public:
    ShapesFileReader(File& file, const char* path) : file(file), path(path) {
        const i64 fileSize = file.getSize64();
        left = fileSize > 0 ? static_cast<u64>(fileSize) : 0;
    }

    bool readWord(u32& out) {
        u8 bytes[4];
        if (left < 4 || file.read(bytes, 4) != 4) return false;
        left -= 4;
        PayloadReader in(bytes, 4);
        out = in.readWord();
        return true;
    }

    void readRecords(std::vector<ExternalShapeRecord>& records) {
        u32 count = 0;
        if (!readWord(count)) return fail(0, "ends before its record count");
        std::vector<u8> payload;
        for (u32 index = 0; index < count; ++index) {
            u32 type = 0;
            u32 size = 0;
            if (!readWord(type) || !readWord(size)) return fail(index, "is cut short");
            // Tested before the buffer grows, so a corrupt size cannot ask for more memory than
            // the file has bytes.
            if (size > left) return fail(index, "is larger than what is left of the file");
            // A payload is read with one read, which takes at most 2 GiB - 1.
            if (size > static_cast<u32>(INT32_MAX)) return fail(index, "is larger than 2 GiB");
            payload.resize(size);
            if (size != 0 && file.read(payload.data(), static_cast<i32>(size)) != static_cast<i32>(size))
                return fail(index, "cannot be read");
            left -= size;
            ExternalShapeRecord record;
            if (!parse(type, payload, record)) {
                fail(index, "is damaged");
                // The damaged payload has been consumed whole, so the file already stands at the
                // next record's type word.
                continue;
            }
            // parse accepts unknown types without reading them; this test is what drops them.
            if (type >= ExternalShapeMesh && type <= ExternalShapeNavigationMesh)
                records.push_back(std::move(record));
        }
    }

private:
    static bool parse(u32 type, const std::vector<u8>& payload, ExternalShapeRecord& record) {
        const auto size = static_cast<u32>(payload.size());
        record.type = static_cast<ExternalShapeRecordType>(type);
        switch (type) {
        case ExternalShapeMesh:
            record.mesh = std::make_unique<IndexedTriangleSet>();
            return readExternalMeshRecord(payload.data(), size, *record.mesh, record.name,
                                          record.centre, record.radius);
        case ExternalShapeCurve:
            return readExternalCurveRecord(payload.data(), size, record.name, record.curve);
        case ExternalShapeNavigationMesh:
            return readExternalNavigationMeshRecord(payload.data(), size, record.name,
                                                    record.navigationMesh);
        default:
            return true;
        }
    }

    void fail(u32 index, const char* problem) const {
        Log::getInstance()
            .writeText("Error: Record ")
            .writeUInt(index)
            .writeText(" of the shapes file '")
            .writeText(path)
            .writeText("' ")
            .writeText(problem)
            .writeText("\n");
    }

    File& file;
    const char* path;
    u64 left = 0; // bytes of the file not yet read
};

} // namespace

std::vector<ExternalShapeRecord> readExternalShapesFile(const char* path, const char* versionLabel) {
    std::vector<ExternalShapeRecord> records;
    const std::unique_ptr<File> file(FileSystem::getInstance().openFile(path, FileModeRead));
    if (file == nullptr || !file->isOpen()) return records;
    ShapesFileReader reader(*file, path);
    u32 header = 0;
    // Only the low byte is compared, so 0x00000102 passes as version 2. A file shorter than one
    // word also ends up here, with the same message.
    if (!reader.readWord(header) || (header & 0xFF) != ExternalShapesFormatVersion) {
        Log::getInstance()
            .writeText("Error: Unsupported shape format version found '")
            .writeText(versionLabel)
            .writeText("'.\n");
        return records;
    }
    reader.readRecords(records);
    return records;
}
