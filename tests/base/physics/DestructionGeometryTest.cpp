/*
 * Checks how a fractured geometry goes from its intact buffers to separate static and moving
 * pieces. A test builds a fracture, hands it to the geometry and its shape, and sends piece poses
 * in through move; it then reads the piece states, the index and vertex counts, or the bytes that
 * reached the recording device. Moving a piece takes its indices out of the static list and adds
 * its transformed vertices to the moving data. These changes stay in memory until getVertexBuffer
 * uploads them, so a test calls it before it looks at the device's copy.
 */
#include "support/DestructionFixtures.h"

#include "base/physics/DestructionGeometry.h"
#include "base/geometry/BoundingSphere.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/util/MatrixMath.h"
#include "support/RecordingIndexBuffer.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingVertexBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Puts the three scales on the diagonal and the shift into x; everything else stays the identity.
Matrix4 pose(f32 d0, f32 d1, f32 d2, f32 shift) {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    m[0] = d0;
    m[5] = d1;
    m[10] = d2;
    m[12] = shift;
    return m;
}

// A quarter turn about y, then a shift along x: (x, y, z) -> (z + shift, y, -x).
Matrix4 quarterTurn(f32 shift) {
    Matrix4 m = pose(0, 1, 0, shift);
    m[2] = -1.0f;
    m[8] = 1.0f;
    return m;
}

// How far a piece may shift and still stay static; exactly 0.05 is still within it.
constexpr f32 DistanceTolerance = 0.05f;
// The lower bound for the diagonal of the pose, 1/sqrt(2): 0.8 keeps a piece static, while 0.7071,
// just below the bound, sets it moving.
constexpr f32 RotationTolerance = 0.70710677f;
// Applies to pieces that already move: a total change up to this leaves their vertices as they
// are.
constexpr f32 ChangeTolerance = 0.001f;

// The shape is declared last and so destroyed first, while the device, render state and camera it
// was used with still exist. The geometry pointer is only borrowed here: nothing in the tests
// deletes it, and it is of use only while its shape lives.
class DestructionGeometryTest : public ::testing::Test {
protected:
    // Builds the geometry over a fracture, streamed with the recording device, drawn by a
    // shape.
    void make(BoxFracture& fracture, u32 startLevel = 1) {
        auto* const shared = fracture.build(startLevel);
        shared->streamIn(&device, nullptr, nullptr);
        geometry = new DestructionGeometry("wall", shared);
        shape = std::make_unique<BkShape>("wall", geometry);
    }

    // Passes the same matrix as local and as world pose, so the stored world pose can be compared
    // with local directly.
    void move(u32 chunk, const Matrix4& local, bool keepStatic = false) {
        geometry->setPieceTransform(chunk, local, local, keepStatic, shape.get(),
                                    DistanceTolerance, RotationTolerance, ChangeTolerance);
    }

    SubsetDrawArgs args() { return {0.0f, 0, &camera}; }

    RecordingRenderDevice device;
    RenderState renderState{&device, nullptr};
    CameraState camera{renderState};
    DestructionGeometry* geometry = nullptr;
    std::unique_ptr<BkShape> shape;
};

// The first two cases differ only in the shift, at the tolerance and just past it. The third has
// no shift and moves by its diagonal alone. In the last, keepStatic holds the piece in spite of a
// shift of 5.
TEST_F(DestructionGeometryTest, PiecesStartToMovePastTheTolerances) {
    const struct {
        Matrix4 local;
        bool keepStatic;
        u32 state;
    } cases[] = {
        {pose(0.8f, 0.9f, 0.95f, 0.05f), false, DestructionGeometry::PieceStatic},
        {pose(0.8f, 0.9f, 0.95f, 0.051f), false, DestructionGeometry::PieceMoving},
        {pose(1.0f, 0.7071f, 1.0f, 0.0f), false, DestructionGeometry::PieceMoving},
        {pose(1.0f, 1.0f, 1.0f, 5.0f), true, DestructionGeometry::PieceStatic},
    };
    for (const auto& test : cases) {
        BoxFracture fracture(boxRow(2));
        make(fracture);
        move(1, test.local, test.keepStatic);
        EXPECT_EQ(geometry->getPieceState(1).state, test.state);
        // The world pose is stored even for a piece that stays static.
        EXPECT_EQ(geometry->getPieceState(1).worldPose[12], test.local[12]);
        // With start level 1 the pieces are chunks 1 and 2; the whole is not one of them, so the
        // call below must leave its pose alone.
        EXPECT_EQ(geometry->getPieceState(0).state, DestructionGeometry::PieceAbsent);
        move(0, test.local); // not a piece: nothing happens
        EXPECT_EQ(geometry->getPieceState(0).worldPose[12], 0.0f);
    }
}

TEST_F(DestructionGeometryTest, TheFirstMovingPieceBreaksTheGeometry) {
    BoxFracture fracture(boxRow(3));
    make(fracture);
    EXPECT_EQ(geometry->getVertexBuffer(args()), geometry->getShared().getIntactVertexBuffer());
    // Set before the move, so that a null afterwards means dropped and not simply never given.
    shape->setRenderObject(std::make_unique<ShapeRenderObject>(*shape));
    move(1, pose(1, 1, 1, 1));
    EXPECT_TRUE(geometry->isBroken());
    EXPECT_EQ(shape->getRenderObject(), nullptr);
    // Once broken, there is no single buffer that the caller could bind, so the answer is null.
    EXPECT_EQ(geometry->getVertexBuffer(args()), nullptr);
    // Put back to show that only the first break drops the render object; a further moving piece
    // leaves it.
    shape->setRenderObject(std::make_unique<ShapeRenderObject>(*shape));
    move(2, pose(1, 1, 1, 1));
    EXPECT_NE(shape->getRenderObject(), nullptr);
    // Two boxes are moving, with 36 indices and 8 vertices each.
    EXPECT_EQ(geometry->getMovingIndexCount(), 72u);
    EXPECT_EQ(geometry->getMovingVertexCount(), 16u);
    geometry->reset();
    EXPECT_FALSE(geometry->isBroken());
    // After the reset all three boxes are static again: 3 * 36 indices.
    EXPECT_EQ(geometry->getStaticIndexCount(), 108u);
    EXPECT_EQ(geometry->getMovingVertexCount(), 0u);
}

TEST_F(DestructionGeometryTest, StaticIndicesCloseUpBehindAMovingPiece) {
    BoxFracture fracture(boxRow(3));
    make(fracture);
    geometry->getVertexBuffer(args()); // uploads: nothing dirty from here
    move(3, pose(1, 1, 1, 1));         // the last piece's indices
    // Cutting off the tail leaves the 72 indices before it in place, so there is nothing to upload
    // again.
    EXPECT_EQ(geometry->getStaticIndexCount(), 72u);
    EXPECT_FALSE(geometry->isStaticDirty());
    move(1, pose(1, 1, 1, 1)); // the first: the second piece moves down
    EXPECT_EQ(geometry->getStaticIndexCount(), 36u);
    EXPECT_TRUE(geometry->isStaticDirty());
    // Piece 2 moves from index 36 down to 0. Its record has to follow, or a later removal would
    // cut out the wrong range.
    EXPECT_EQ(geometry->getPieceState(2).firstIndex, 0u);
    const DestructionChunk& second = geometry->getShared().getChunk(2);
    for (u32 i = 0; i < 36; ++i)
        EXPECT_EQ(geometry->getStaticIndices()[i], second.getIndices()[i] + second.getIndexBias());
    // Uploads the list marked dirty above; before this the device still has the old order.
    geometry->getVertexBuffer(args());
    auto& uploaded = *static_cast<RecordingIndexBuffer*>(geometry->getStaticIndexBuffer());
    u16 first;
    std::memcpy(&first, uploaded.storage.bytes.data(), 2);
    EXPECT_EQ(first, geometry->getStaticIndices()[0]);
}

TEST_F(DestructionGeometryTest, MovingPiecesFollowOnlyChangesPastTheTolerance) {
    BoxFracture fracture(boxRow(2));
    make(fracture);
    move(1, pose(1, 1, 1, 1));
    f32 x;
    // The position leads each vertex, so x of the first one is at byte 0 and y at byte 4.
    std::memcpy(&x, geometry->getMovingVertexData(), 4);
    EXPECT_EQ(x, 0.5f); // -0.5 moved by 1
    Matrix4 nudged = pose(1, 1, 1, 1);
    nudged[13] = 0.001f; // a total change of exactly the tolerance
    move(1, nudged);
    f32 y;
    std::memcpy(&y, geometry->getMovingVertexData() + 4, 4);
    EXPECT_EQ(y, 0.0f);
    // The change is measured from the pose the vertices were last built with. Had the ignored pose
    // become the reference, this step would be a mere 0.0001 and be ignored as well.
    nudged[13] = 0.0011f;
    move(1, nudged);
    std::memcpy(&y, geometry->getMovingVertexData() + 4, 4);
    EXPECT_EQ(y, 0.0011f);
}

TEST_F(DestructionGeometryTest, BrokenDrawsCountTwoDrawCalls) {
    // One triangle as the only piece.
    std::vector<std::unique_ptr<DestructionChunk>> chunks;
    const std::vector<f32> hull = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    chunks.push_back(makeChunk({0, 1, 2}, hull, 1, 1));
    chunks.push_back(makeChunk({0, 1, 2}, hull));
    auto set = std::make_unique<IndexedTriangleSet>();
    set->allocateVertexData(3, 0);
    auto* const shared = new DestructionGeometryShared(std::move(set), 1, 0, std::move(chunks), nullptr);
    shared->streamIn(&device, nullptr, nullptr);
    geometry = new DestructionGeometry("triangle", shared);
    shape = std::make_unique<BkShape>("triangle", geometry);
    move(1, pose(1, 1, 1, 1));
    // Uploads the moving vertices, which the draw below then reads.
    geometry->getVertexBuffer(args());
    geometry->drawSubset(args());
    // The only piece is moving, so the static part is empty and is not sent to the device. The
    // statistics below still count both parts, which is why they say 2 where the device saw one
    // draw.
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].count, 3u);
    EXPECT_EQ(device.draws[0].state.streams[0], geometry->getMovingVertexBuffer());
    EXPECT_EQ(renderState.statistics[StatRenderedVertexBuffers], 2u);
    EXPECT_EQ(renderState.statistics[StatRenderedTriangles], 1u);
    EXPECT_EQ(renderState.statistics[StatRenderedVertices], 3u);
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(DestructionGeometryTest, APieceWithoutTrianglesMovesWithoutVertices) {
    std::vector<std::unique_ptr<DestructionChunk>> chunks;
    const std::vector<f32> hull = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    chunks.push_back(makeChunk({0, 1, 2}, hull, 1, 1));
    // Without indices the chunk has a hull but no vertex range, so it can change state while
    // adding nothing to the moving data.
    chunks.push_back(makeChunk({}, hull));
    auto set = std::make_unique<IndexedTriangleSet>();
    set->allocateVertexData(3, 0);
    // Nothing is streamed in here: the state and the counts are kept without device buffers.
    geometry = new DestructionGeometry(
        "empty", new DestructionGeometryShared(std::move(set), 1, 0, std::move(chunks), nullptr));
    shape = std::make_unique<BkShape>("empty", geometry);
    move(1, pose(1, 1, 1, 1));
    EXPECT_EQ(geometry->getPieceState(1).state, DestructionGeometry::PieceMoving);
    EXPECT_EQ(geometry->getMovingVertexCount(), 0u);
}

TEST_F(DestructionGeometryTest, TheBoundingSphereHoldsTheOriginAndEveryPiece) {
    // The boxes are centred at height 4 with half size 0.5, so the origin lies outside all of
    // them; a sphere fitted to the pieces alone need not hold it.
    BoxFracture fracture(boxRow(3, 0.0f, 4.0f));
    make(fracture);
    const auto& sphere = static_cast<const BoundingSphere&>(*geometry->getBoundingVolume());
    EXPECT_TRUE(sphere.containsPoint({0, 0, 0}));
    for (u32 b = 0; b < 3; ++b)
        for (u32 i = 0; i < 8; ++i) {
            const Vector3 corner = boxCorner({{static_cast<f32>(b), 4.0f, 0.0f}, {0.5f, 0.5f, 0.5f}}, i);
            EXPECT_TRUE(sphere.containsPoint(corner)) << b << " " << i;
        }
}

TEST_F(DestructionGeometryTest, TransformedVerticesReachTheDeviceByteForByte) {
    BoxFracture fracture(boxRow(2), VertexFormatNormal);
    // The vertex then holds 12 bytes of position, 8 of packed normal, and further data from byte
    // 20 on.
    make(fracture);
    const DestructionGeometryShared& shared = geometry->getShared();
    ASSERT_EQ(shared.getNormalOffset(), 12);
    const u32 size = shared.getVertexSize();
    move(2, quarterTurn(2.0f));
    geometry->getVertexBuffer(args());
    const auto& uploaded = *static_cast<RecordingVertexBuffer*>(geometry->getMovingVertexBuffer());
    const DestructionChunk& chunk = shared.getChunk(2);
    for (u32 v = 0; v < chunk.getVertexCount(); ++v) {
        const u8* const source = shared.getVertexData() + size * (chunk.getFirstVertex() + v);
        // Only piece 2 moves, so its vertices start at the beginning of the moving buffer, while
        // the source is offset by its first vertex.
        const u8* const moved = uploaded.storage.bytes.data() + size * v;
        f32 p[3], q[3];
        std::memcpy(p, source, 12);
        std::memcpy(q, moved, 12);
        EXPECT_EQ(q[0], p[2] + 2.0f);
        EXPECT_EQ(q[1], p[1]);
        EXPECT_EQ(q[2], -p[0]);
        i16 n[4], m[4];
        std::memcpy(n, source + 12, 8);
        std::memcpy(m, moved + 12, 8);
        // Unpacking and packing again can lose a unit to rounding and truncation, so even an
        // unturned component is expected after that round trip and not as the source value.
        const auto repack = [](i16 s) { return static_cast<i16>(s / 32767.5f * 32767.5f); };
        EXPECT_EQ(m[0], repack(n[2]));
        EXPECT_EQ(m[1], repack(n[1]));
        EXPECT_EQ(m[2], static_cast<i16>(-(n[0] / 32767.5f) * 32767.5f));
        // The fourth component is no part of the direction and is copied, as is everything after
        // the normal.
        EXPECT_EQ(m[3], n[3]);
        EXPECT_EQ(std::memcmp(source + 20, moved + 20, size - 20), 0);
    }
}

// Under a pose that turns, stretches and shifts, every moved vertex is what the sums of the
// pose's columns give, summed in column order, and every packed normal is the turned unit
// direction scaled back, kept inside 16 bits and truncated; with and without normals.
TEST_F(DestructionGeometryTest, MovedVerticesFollowTheScalarSums) {
    Matrix4 m = quarterTurn(0.37f);
    const f32 c = std::cos(0.7f), s = std::sin(0.7f);
    const f32 turn[9] = {c * 1.3f, s * 0.2f, -s * 1.3f, 0.1f, 0.9f, 0.3f, s, -0.25f, c * 1.1f};
    // Spreads the nine values over the first three columns, skipping each fourth element: turn[5]
    // goes to m[6]. They replace the whole quarter turn; only its shift of 0.37 in m[12] remains.
    for (u32 i = 0; i < 9; ++i) m[4 * (i / 3) + i % 3] = turn[i];
    m[13] = -1.25f;
    m[14] = 3.5f;
    // The checks ask for exact equality and f32 sums depend on their order, so the products are
    // added column by column and the shift comes last, outside.
    const auto sum = [&m](u32 r, f32 x, f32 y, f32 z) { return m[r] * x + m[4 + r] * y + m[8 + r] * z; };
    for (const u32 mask : {0u, static_cast<u32>(VertexFormatNormal)}) {
        BoxFracture fracture(boxRow(3), mask);
        make(fracture);
        const DestructionGeometryShared& shared = geometry->getShared();
        const u32 size = shared.getVertexSize();
        move(2, m);
        move(3, m);
        geometry->getVertexBuffer(args());
        const auto& uploaded = *static_cast<RecordingVertexBuffer*>(geometry->getMovingVertexBuffer());
        // One running v covers both pieces: the vertices of piece 3 follow those of piece 2 in the
        // source, and the pieces are set moving in that order.
        const u32 first = shared.getChunk(2).getFirstVertex();
        const u32 count = shared.getChunk(2).getVertexCount() + shared.getChunk(3).getVertexCount();
        for (u32 v = 0; v < count; ++v) {
            const u8* const source = shared.getVertexData() + size * (first + v);
            const u8* const moved = uploaded.storage.bytes.data() + size * v;
            f32 p[3], q[3];
            std::memcpy(p, source, 12);
            std::memcpy(q, moved, 12);
            for (u32 r = 0; r < 3; ++r)
                EXPECT_EQ(q[r], sum(r, p[0], p[1], p[2]) + m[12 + r]) << mask << " " << v;
            // With a mask of 0 there is no packed normal at byte 12 to compare.
            if (mask == 0) continue;
            i16 n[4], t[4];
            std::memcpy(n, source + 12, 8);
            std::memcpy(t, moved + 12, 8);
            const f32 d[3] = {n[0] / 32767.5f, n[1] / 32767.5f, n[2] / 32767.5f};
            for (u32 r = 0; r < 3; ++r) {
                // A stretching pose can push a component past 1: 1.1 would scale to about 36044,
                // which does not fit into 16 bits. It is therefore clamped before the cast, to
                // 32767 here, and the cast drops the fraction.
                const f32 scaled = std::clamp(sum(r, d[0], d[1], d[2]) * 32767.5f, -32768.0f, 32767.0f);
                EXPECT_EQ(t[r], static_cast<i16>(static_cast<i32>(scaled))) << v << " " << r;
            }
            EXPECT_EQ(t[3], n[3]);
            EXPECT_EQ(std::memcmp(source + 20, moved + 20, size - 20), 0);
        }
    }
}

} // namespace
