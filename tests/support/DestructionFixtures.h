/*
 * Turns a list of boxes into one shared vertex set and a two-level chunk hierarchy, then hands
 * both over to a shared destruction geometry. The whole chunk and the pieces index the same
 * vertices, while each chunk gets its own copy of its indices and hull points. A separate ray
 * report collects hits for tests to compare.
 */
#pragma once

// Prefractured meshes for the destruction tests: boxes as pieces under one whole chunk,
// hierarchies of chunks given by their child lists, and the shared data built from them.

#include "base/physics/DestructionChunk.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/physics/IRaycastReport.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/util/MathTypes.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

// Every node and piece number a ray reports.
struct RaycastHits : IRaycastReport {
    std::vector<std::pair<RawTransformGroup*, i32>> hits;
    bool onRaycastHit(RawTransformGroup* node, const Vector3&, f32, const Vector3&,
                      i32 piece) override {
        hits.emplace_back(node, piece);
        return true;
    }
};

// Copies both lists into arrays that the chunk takes over, so the caller's vectors may be reused.
// The hull holds three floats per point: 24 floats make 8 points. The defaults describe a chunk
// without children.
inline std::unique_ptr<DestructionChunk> makeChunk(const std::vector<u16>& indices,
                                                   const std::vector<f32>& hull,
                                                   i32 firstChild = -1, u32 childCount = 0,
                                                   f32 shrink = 0.01f) {
    auto indexArray = std::make_unique<u16[]>(indices.size());
    std::copy(indices.begin(), indices.end(), indexArray.get());
    auto hullArray = std::make_unique<f32[]>(hull.size());
    std::copy(hull.begin(), hull.end(), hullArray.get());
    return std::make_unique<DestructionChunk>(
        static_cast<u32>(indices.size()), std::move(indexArray), static_cast<u32>(hull.size() / 3),
        std::move(hullArray), 0, nullptr, shrink, firstChild, childCount);
}

struct Box {
    Vector3 centre;
    Vector3 half;
};

// Bits 0, 1 and 2 of i choose the positive side in x, y and z: corner 5 lies at +x, -y, +z. The
// face table and the normals in BoxFracture depend on this numbering.
inline Vector3 boxCorner(const Box& box, u32 i) {
    return {box.centre.x + ((i & 1) ? box.half.x : -box.half.x),
            box.centre.y + ((i & 2) ? box.half.y : -box.half.y),
            box.centre.z + ((i & 4) ? box.half.z : -box.half.z)};
}

// A mesh of boxes: `leading` unused vertices, then 8 corners per box (normals pointing away
// from the box centre when mask has normals). Chunk 0 is every box, chunks 1.. one box each.
struct BoxFracture {
    std::unique_ptr<IndexedTriangleSet> set;
    std::vector<std::unique_ptr<DestructionChunk>> chunks;

    BoxFracture(const std::vector<Box>& boxes, u32 mask = 0, u32 leading = 0) {
        set = std::make_unique<IndexedTriangleSet>();
        set->allocateVertexData(leading + 8 * static_cast<u32>(boxes.size()), mask);
        // Two triangles per side, as corner numbers of one box, wound so that the right-hand rule
        // gives a normal pointing out of the box.
        static constexpr u16 faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        std::vector<u16> all;
        std::vector<f32> allHull;
        std::vector<std::vector<u16>> pieceIndices;
        std::vector<std::vector<f32>> pieceHulls;
        for (u32 b = 0; b < boxes.size(); ++b) {
            // With 3 leading vertices, the third box (b = 2) starts at vertex 19 and ends at 26.
            const u32 base = leading + 8 * b;
            std::vector<f32> hull;
            for (u32 i = 0; i < 8; ++i) {
                const Vector3 p = boxCorner(boxes[b], i);
                set->positions[3 * (base + i)] = p.x;
                set->positions[3 * (base + i) + 1] = p.y;
                set->positions[3 * (base + i) + 2] = p.z;
                hull.insert(hull.end(), {p.x, p.y, p.z});
                if (!set->normals.empty()) {
                    // 0.6 and 0.8 give a unit vector when z is zero; z is not written here.
                    set->normals[3 * (base + i)] = (i & 1) ? 0.6f : -0.6f;
                    set->normals[3 * (base + i) + 1] = (i & 2) ? 0.8f : -0.8f;
                }
            }
            std::vector<u16> indices;
            // Indices are 16 bits wide, so the leading vertices and all corners together must not
            // exceed 65536, or the cast wraps around.
            for (const u16 f : faces) indices.push_back(static_cast<u16>(base + f));
            all.insert(all.end(), indices.begin(), indices.end());
            allHull.insert(allHull.end(), hull.begin(), hull.end());
            pieceIndices.push_back(indices);
            pieceHulls.push_back(hull);
        }
        // The whole chunk must come first, as its children are named by position: three boxes give
        // chunk 0 the children 1 to 3, and box b becomes chunk b + 1.
        chunks.push_back(makeChunk(all, allHull, 1, static_cast<u32>(boxes.size())));
        for (u32 b = 0; b < boxes.size(); ++b) chunks.push_back(makeChunk(pieceIndices[b], pieceHulls[b]));
    }

    // Can be called once per fixture: the vertex set and the chunks are moved into the result,
    // which leaves set null. The fixture keeps no pointer to the new object.
    DestructionGeometryShared* build(u32 startLevel = 1, u32 flags = 0) {
        return new DestructionGeometryShared(std::move(set), startLevel, flags, std::move(chunks),
                                             nullptr);
    }
};

// Four unit boxes in a row along x, each touching the next.
inline std::vector<Box> boxRow(u32 count, f32 gap = 0.0f, f32 y = 0.5f) {
    // Centres lie 1 + gap apart from x = 0: a gap of 0.5 puts them at 0, 1.5 and 3. The default y
    // rests the boxes on the plane y = 0.
    std::vector<Box> boxes;
    for (u32 i = 0; i < count; ++i)
        boxes.push_back({{static_cast<f32>(i) * (1.0f + gap), y, 0.0f}, {0.5f, 0.5f, 0.5f}});
    return boxes;
}
