/*
 * Turns strided point and triangle arrays into a tagged stream and reads its parts back. Cooking
 * first packs the points into a vector of its own, then builds the indices or the hull from that
 * copy, and writes nothing until its checks have passed, so a failed cook leaves the stream as it
 * was. Reading has to follow the written order: head, points, indices, and for a hull the polygon
 * count. The point count just read is what the indices are checked against.
 */
#include "platform/physics/PhysicsCooking.h"

#include "platform/physics/ConvexMassProperties.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {
bool copyPoints(const void* data, u32 count, u32 stride, std::vector<Vector3>& out) {
    if (data == nullptr || stride < sizeof(Vector3)) return false;
    const auto* bytes = static_cast<const u8*>(data);
    out.resize(count);
    // Tightly packed points go over in one copy. A larger stride skips what lies between them:
    // 12-byte points at stride 16 come from bytes 0 to 11, 16 to 27 and so on.
    if (stride == sizeof(Vector3))
        std::memcpy(out.data(), bytes, static_cast<size_t>(count) * sizeof(Vector3));
    else
        for (u32 i = 0; i < count; ++i)
            std::memcpy(&out[i], bytes + static_cast<size_t>(i) * stride, sizeof(Vector3));
    // A NaN or infinity in one point fails the whole array, so the hull and area arithmetic works
    // on finite input.
    return std::all_of(out.begin(), out.end(), [](const Vector3& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    });
}

// Copied bytewise because the caller's stride may leave an index at an address unfit for a direct
// load.
u32 readIndex(const u8* triangle, u32 corner, bool sixteenBits) {
    if (sixteenBits) {
        u16 index;
        std::memcpy(&index, triangle + corner * sizeof(u16), sizeof(index));
        return index;
    }
    u32 index;
    std::memcpy(&index, triangle + corner * sizeof(u32), sizeof(index));
    return index;
}

// Tests the squared length of the cross product of two edges, which is zero for repeated or
// collinear corners. It is worked in f64 because small faces would vanish in f32: edges of 1e-12
// give a square near 1e-48, below the smallest f32.
bool hasArea(const Vector3& a, const Vector3& b, const Vector3& c) {
    const f64 u[3] = {f64(b.x) - a.x, f64(b.y) - a.y, f64(b.z) - a.z};
    const f64 v[3] = {f64(c.x) - a.x, f64(c.y) - a.y, f64(c.z) - a.z};
    const f64 n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                      u[0] * v[1] - u[1] * v[0]};
    return n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 0.0;
}

// A triangle's corner positions as bits, starting at the least corner so that the same face
// given from another corner has the same key; the winding is kept, so that a face and its
// back stay two.
using FaceKey = std::array<u32, 9>;

FaceKey faceKey(const Vector3& a, const Vector3& b, const Vector3& c) {
    std::array<std::array<u32, 3>, 3> corners;
    const Vector3* const points[3] = {&a, &b, &c};
    for (u32 i = 0; i < 3; ++i)
        std::memcpy(corners[i].data(), points[i], sizeof(corners[i]));
    // A rotation keeps the cyclic order, where a sort would lose the winding. With A least, B C A
    // and C A B both become A B C, while the reversed A C B stays as it is. The order compares raw
    // bits, not coordinates, which is enough to pick one starting corner.
    std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
    FaceKey key;
    for (u32 i = 0; i < 3; ++i)
        std::copy(corners[i].begin(), corners[i].end(), key.begin() + 3 * i);
    return key;
}

// FNV-1a, taking in a whole word at a step instead of a byte. Keys that share a hash are still
// told apart, as the set compares the full arrays.
struct FaceKeyHash {
    size_t operator()(const FaceKey& key) const {
        size_t hash = 14695981039346656037ull;
        for (const u32 word : key)
            hash = (hash ^ word) * 1099511628211ull;
        return hash;
    }
};

// Index triples of the triangles with an area, wound as the flags ask. A face given again
// (the same corner positions in the same winding) is left out: it collides as the first
// does, and Bullet's search for shared edges compares every pair of triangles whose boxes
// overlap: copies of a face cost it the square of their number.
bool readTriangles(const TriangleMeshDesc& desc, const std::vector<Vector3>& points,
                   std::vector<u32>& out) {
    const bool sixteenBits = (desc.flags & Mesh16BitIndices) != 0;
    const u32 indexSize = sixteenBits ? sizeof(u16) : sizeof(u32);
    // The stride must hold three indices: at least 6 bytes with 16-bit indices, 12 with 32-bit
    // ones.
    if (desc.triangles == nullptr || desc.triangleStrideBytes < 3 * indexSize) return false;
    const auto* bytes = static_cast<const u8*>(desc.triangles);
    const bool flip = (desc.flags & MeshFlipNormals) != 0;
    out.reserve(3 * static_cast<size_t>(desc.numTriangles));
    std::unordered_set<FaceKey, FaceKeyHash> faces;
    for (u32 t = 0; t < desc.numTriangles; ++t) {
        // Widened before the product, which can pass 32 bits: triangle 10,000,000 at stride 512
        // starts at byte 5,120,000,000.
        const u8* triangle = bytes + static_cast<size_t>(t) * desc.triangleStrideBytes;
        u32 corners[3];
        for (u32 c = 0; c < 3; ++c) {
            corners[c] = readIndex(triangle, c, sixteenBits);
            // One bad index fails the mesh, and it must do so before the corners are used to look
            // up points.
            if (corners[c] >= desc.numVertices) return false;
        }
        const Vector3 &a = points[corners[0]], &b = points[corners[1]], &c = points[corners[2]];
        // The area is tested first, so degenerate faces never enter the set. The key uses the
        // winding as given; the flip below treats all kept faces alike, so it cannot change which
        // ones count as copies.
        if (!hasArea(a, b, c) || !faces.insert(faceKey(a, b, c)).second) continue;
        // Swapping two corners reverses the winding: 0 1 2 becomes 0 2 1.
        if (flip) std::swap(corners[1], corners[2]);
        out.insert(out.end(), corners, corners + 3);
    }
    return !out.empty();
}

void storePoints(IPhysicsStream& stream, const std::vector<Vector3>& points) {
    stream.storeDword(static_cast<u32>(points.size()));
    // The byte count fits in 32 bits because callers keep to MaxVertices: 2^24 points of 12 bytes
    // make 201,326,592.
    stream.storeBuffer(points.data(), static_cast<u32>(points.size() * sizeof(Vector3)));
}

void storeIndices(IPhysicsStream& stream, const std::vector<u32>& indices) {
    stream.storeDword(static_cast<u32>(indices.size()));
    stream.storeBuffer(indices.data(), static_cast<u32>(indices.size() * sizeof(u32)));
}
} // namespace

bool PhysicsCooking::cookTriangleMesh(const TriangleMeshDesc& desc, IPhysicsStream& stream) {
    if (desc.numVertices < 3 || desc.numVertices > MaxVertices || desc.numTriangles == 0 ||
        desc.numTriangles > MaxTriangles)
        return false;
    std::vector<Vector3> points;
    std::vector<u32> indices;
    if (!copyPoints(desc.points, desc.numVertices, desc.pointStrideBytes, points) ||
        !readTriangles(desc, points, indices))
        return false;
    stream.storeDword(TriangleMeshTag).storeDword(FormatVersion);
    // Points that no kept triangle uses are stored as well, so the indices need no renumbering.
    storePoints(stream, points);
    storeIndices(stream, indices);
    return true;
}

bool PhysicsCooking::cookConvexMesh(const ConvexMeshDesc& desc, IPhysicsStream& stream) {
    // Four points are the fewest that can enclose a volume. The upper limit here is on the input;
    // MaxHullVertices applies to the finished hull, so a large cloud with a simple hull can pass.
    if (desc.numVertices < 4 || desc.numVertices > MaxVertices) return false;
    std::vector<Vector3> points;
    ConvexHullMesh hull;
    if (!copyPoints(desc.points, desc.numVertices, desc.pointStrideBytes, points) ||
        !computeConvexHull(points, hull) || hull.vertices.size() > MaxHullVertices ||
        hull.polygons > MaxHullPolygons)
        return false;
    const f64 volume = computeMassProperties(hull).volume;
    // Finite points do not guarantee a finite volume, so the result itself is tested before
    // anything is written.
    if (!std::isfinite(volume) || volume <= 0.0) return false;
    stream.storeDword(ConvexMeshTag).storeDword(FormatVersion);
    storePoints(stream, hull.vertices);
    storeIndices(stream, hull.triangles);
    stream.storeDword(hull.polygons);
    return true;
}

bool PhysicsCooking::readHead(const IPhysicsStream& stream, u32 tag) {
    const u32 read = stream.readDword();
    // The version is read only after the tag matches, so a wrong tag uses up one dword and a right
    // one two.
    return read == tag && stream.readDword() == FormatVersion;
}

bool PhysicsCooking::readPoints(const IPhysicsStream& stream, std::vector<Vector3>& out) {
    const u32 count = stream.readDword();
    // Checked before the resize, so that a corrupt count cannot ask for a huge allocation. Zero
    // passes, and readIndices then refuses any index at all.
    if (count > MaxVertices) return false;
    out.resize(count);
    stream.readBuffer(out.data(), static_cast<u32>(count * sizeof(Vector3)));
    for (const Vector3& p : out)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

bool PhysicsCooking::readIndices(const IPhysicsStream& stream, u32 vertexCount,
                                 std::vector<u32>& out) {
    const u32 count = stream.readDword();
    // Indices come in threes, so a count of 7 is refused before memory is taken for it.
    if (count > 3 * MaxTriangles || count % 3 != 0) return false;
    out.resize(count);
    stream.readBuffer(out.data(), static_cast<u32>(count * sizeof(u32)));
    for (u32 index : out)
        if (index >= vertexCount) return false;
    return true;
}
