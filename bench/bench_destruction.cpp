// Destruction: the touching-pair search of a 200-piece fracture (19,900 convex distance
// queries) beside FCL's distance on the same hull pairs, and the per-frame vertex transform
// of 100 moving pieces of 500 vertices beside a memcpy of the same bytes.
#include "base/physics/DestructionChunk.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/util/MatrixMath.h"

#include <benchmark/benchmark.h>
#include <fcl/geometry/shape/convex.h>
#include <fcl/narrowphase/distance.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Builds synthetic walls of box-shaped pieces and times engine calls on them beside a reference
// doing comparable work on the same layout. makeWall turns the corners from boxCorners into chunks
// and one shared vertex set, which the engine benchmarks and the memcpy one use; the FCL benchmark
// builds its own hulls from the same corners. Each benchmark finishes its setup before the timing
// loop, so only the queries, transforms or copies are measured.
constexpr u32 Columns = 20, Rows = 10; // 200 pieces

// The corners of a box of 0.5 m around (x, y, 0).
std::vector<f32> boxCorners(f32 x, f32 y) {
    // The bits of i choose the sides: bit 0 is x, bit 1 is y, bit 2 is z. Corner 5 (binary 101) is
    // therefore at x + 0.25, y - 0.25, z = 0.25. The face list in BM_FclDistancePairs relies on
    // this numbering.
    std::vector<f32> points;
    for (u32 i = 0; i < 8; ++i) {
        points.push_back(x + ((i & 1) ? 0.25f : -0.25f));
        points.push_back(y + ((i & 2) ? 0.25f : -0.25f));
        points.push_back((i & 4) ? 0.25f : -0.25f);
    }
    return points;
}

// Copies both lists into arrays that are handed over to the chunk. The hull size is passed in
// points, not floats: the 24 floats of a box give 8.
std::unique_ptr<DestructionChunk> chunkOf(std::vector<u16> indices, const std::vector<f32>& hull,
                                          i32 firstChild, u32 children) {
    auto indexArray = std::make_unique<u16[]>(indices.size());
    std::copy(indices.begin(), indices.end(), indexArray.get());
    auto hullArray = std::make_unique<f32[]>(hull.size());
    std::copy(hull.begin(), hull.end(), hullArray.get());
    return std::make_unique<DestructionChunk>(static_cast<u32>(indices.size()),
                                              std::move(indexArray), static_cast<u32>(hull.size() / 3),
                                              std::move(hullArray), 0, nullptr, 0.01f, firstChild,
                                              children);
}

// A wall of pieces with vertexCount vertices each (the first 8 the box corners), chunk 0
// the whole.
DestructionGeometryShared* makeWall(u32 pieces, u32 vertexCount) {
    auto set = std::make_unique<IndexedTriangleSet>();
    set->allocateVertexData(pieces * vertexCount, VertexFormatNormal | VertexFormatTexCoord0);
    std::vector<std::unique_ptr<DestructionChunk>> chunks;
    // The pieces follow as chunks 1 to pieces, which is why this chunk gives 1 as its first child
    // and why piece loops elsewhere start at 1.
    chunks.push_back(chunkOf({0, 1, 2}, boxCorners(0, 0), 1, pieces));
    for (u32 p = 0; p < pieces; ++p) {
        // Centres lie 0.5 m apart, the full width of a box, so neighbouring faces coincide. Piece
        // 45 is in column 5, row 2, centred on (2.5, 1.0).
        const std::vector<f32> hull = boxCorners(0.5f * static_cast<f32>(p % Columns),
                                                 0.5f * static_cast<f32>(p / Columns));
        std::vector<u16> indices;
        for (u32 v = 0; v < vertexCount; ++v) {
            const u32 vertex = p * vertexCount + v;
            // Vertices past the eighth repeat the corners, shifted by 1 mm per vertex on each
            // axis: vertex 8 is corner 0 moved by 0.008. The hull given to the chunk keeps the
            // unshifted corners.
            for (u32 axis = 0; axis < 3; ++axis)
                set->positions[3 * vertex + axis] = hull[3 * (v % 8) + axis] + 0.001f * static_cast<f32>(v);
            set->normals[3 * vertex + 1] = 1.0f;
            // Indices are 16 bits wide, so pieces * vertexCount must not exceed 65,536 or they
            // wrap. The largest wall here, 100 * 500, ends at index 49,999.
            indices.push_back(static_cast<u16>(vertex));
        }
        chunks.push_back(chunkOf(indices, hull, -1, 0));
    }
    // The caller receives a raw pointer and has to give it an owner.
    return new DestructionGeometryShared(std::move(set), 1, 0, std::move(chunks), nullptr);
}

Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

void BM_FindTouchingPairs(benchmark::State& state) {
    const std::unique_ptr<DestructionGeometryShared> shared(makeWall(Columns * Rows, 8));
    const std::vector<u32> list = shared->getStartLevelChunks();
    for (auto _ : state) {
        // A fresh list per iteration, so its growth is part of the measured time.
        std::vector<ChunkPair> pairs;
        shared->findTouchingPairs(identity(), list, pairs);
        benchmark::DoNotOptimize(pairs.data());
    }
}
BENCHMARK(BM_FindTouchingPairs)->Unit(benchmark::kMillisecond);

void BM_FclDistancePairs(benchmark::State& state) {
    // Each face is its corner count followed by its corners, counter-clockwise seen from outside.
    // All hulls share this one list.
    const auto faces = std::make_shared<std::vector<int>>(std::vector<int>{
        4, 0, 2, 3, 1, 4, 4, 5, 7, 6, 4, 0, 1, 5, 4, 4, 2, 6, 7, 3, 4, 0, 4, 6, 2, 4, 1, 3, 7, 5});
    std::vector<std::shared_ptr<fcl::Convexd>> hulls;
    for (u32 p = 0; p < Columns * Rows; ++p) {
        const std::vector<f32> corners =
            boxCorners(0.5f * static_cast<f32>(p % Columns), 0.5f * static_cast<f32>(p / Columns));
        auto vertices = std::make_shared<std::vector<fcl::Vector3d>>();
        for (u32 i = 0; i < 8; ++i)
            vertices->emplace_back(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]);
        hulls.push_back(std::make_shared<fcl::Convexd>(vertices, 6, faces));
    }
    // The corners already hold wall positions, so both hulls of a query use the identity pose.
    const fcl::Transform3d place = fcl::Transform3d::Identity();
    fcl::DistanceRequestd request;
    request.enable_nearest_points = true;
    for (auto _ : state) {
        u32 touching = 0;
        // Starting j after i visits each unordered pair once: 200 * 199 / 2 = 19,900.
        for (size_t i = 0; i < hulls.size(); ++i)
            for (size_t j = i + 1; j < hulls.size(); ++j) {
                fcl::DistanceResultd result;
                fcl::distance(hulls[i].get(), place, hulls[j].get(), place, request, result);
                touching += result.min_distance < 0.005;
            }
        benchmark::DoNotOptimize(touching);
    }
}
BENCHMARK(BM_FclDistancePairs)->Unit(benchmark::kMillisecond);

// The moving pieces' vertex transform beside a memcpy: both read the same 1.2 MB of packed
// vertices (100 pieces of 500 vertices of 24 bytes: position, packed normal, texture
// coordinates) and write as many bytes elsewhere.
void BM_TransformPieceVertices(benchmark::State& state) {
    constexpr u32 Pieces = 100;
    DestructionGeometry geometry("wall", makeWall(Pieces, 500));
    Matrix4 pose = identity();
    pose[13] = 1.0f; // every piece lifted: all of them move
    // Poses are set once, before timing; the loop below measures only the vertex transform.
    for (u32 p = 1; p <= Pieces; ++p)
        geometry.setPieceTransform(p, pose, pose, false, nullptr, 0.05f, 0.70710677f, 0.001f);
    for (auto _ : state) {
        for (u32 p = 1; p <= Pieces; ++p) geometry.transformPieceVertices(p);
        benchmark::DoNotOptimize(geometry.getMovingVertexData());
    }
    // The cast comes first so that the whole product is computed in 64 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Pieces * 500 *
                            geometry.getShared().getVertexSize());
}
BENCHMARK(BM_TransformPieceVertices)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPieceVertices(benchmark::State& state) {
    const std::unique_ptr<DestructionGeometryShared> shared(makeWall(100, 500));
    const size_t bytes = static_cast<size_t>(shared->getVertexSize()) * 100 * 500;
    std::vector<u8> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), shared->getVertexData(), bytes);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyPieceVertices)->Unit(benchmark::kMicrosecond);

} // namespace
