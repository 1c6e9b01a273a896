/*
 * Checks how triangle sets become interleaved vertex bytes, then how the geometry bases handle
 * subsets, draw statistics and bounds listeners. The packing tests fix the layout with
 * hand-computed values and then compare whole meshes byte for byte with a slow reference packer.
 * Where tangents are written, the expected ones are computed separately from the same mesh and
 * handed to the reference, while the packer under test works out its own. The geometry tests
 * derive small classes to reach protected members and read the effects back from a recording
 * device or a shared list.
 */
#include "base/scene/DynamicGeometry.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/VertexBufferGeometry.h"
#include "base/scene/VertexPacking.h"
#include "base/util/TangentKernels.h"
#include "base/util/TangentSpace.h"
#include "base/util/WorkerPool.h"
#include "MeshFixtures.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingVertexBuffer.h"
#include "support/RecordingVertexDeclaration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Goes through getIndex so that a set with narrow or wide indices yields the 32-bit array the
// tangent functions take.
std::vector<u32> indicesOf32(const IndexedTriangleSet& set) {
    std::vector<u32> indices(set.indexCount);
    for (u32 i = 0; i < set.indexCount; ++i)
        indices[i] = set.getIndex(i);
    return indices;
}

// Copies the bytes because a vector of u8 holds no T object to point at and the offset need not
// suit T's alignment. There is no bounds check: offset plus the size of T must stay within bytes.
template <typename T> T readAt(const std::vector<u8>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
}

struct PackCase {
    const char* what;
    u32 mask;
    f32 input;
    size_t offset; // of the checked value within the single vertex
    i32 expected;
    // Chooses whether two bytes are read as i16 or one as u8. The expected value is an i32 so that
    // it holds the range of both.
    bool isShort;
};

// One vertex with every attribute of mask set to input, packed.
std::vector<u8> packOne(u32 mask, f32 input) {
    TriangleSet set;
    set.allocateVertexData(1, mask);
    for (auto* array : {&set.normals, &set.colors, &set.blendWeights, &set.texCoords[0]})
        for (f32& value : *array)
            value = input;
    // packVertexData receives only a pointer, so the buffer must have exactly the size
    // packedVertexSize gives for the same mask and tangent flag. The -1 stands for no texture set,
    // as no tangents are asked for.
    std::vector<u8> bytes(packedVertexSize(mask, false));
    packVertexData(set, bytes.data(), false, false, -1);
    return bytes;
}

TEST(VertexPackingTest, ConvertsByTruncationWithTheFixedScales) {
    constexpr u32 skin = VertexFormatSkinning;
    // The position fills bytes 0 to 11, so the tested element starts at 12. Shorts scale by
    // 32767.5 and truncate toward zero: 0.5 gives 16383.75, hence 16383, and -1 gives -32767, not
    // -32768. Texture coordinates are first multiplied by 0.125, so 1 gives 4095.9, hence 4095,
    // and 16 gives 65535, which is -1 as an i16. Bytes scale by 255: 0.999 gives 254.7, hence 254.
    const PackCase cases[] = {
        {"normal 1", VertexFormatNormal, 1.0f, 12 + 2, 32767, true},
        {"normal -1", VertexFormatNormal, -1.0f, 12 + 2, -32767, true},
        {"normal 0.5", VertexFormatNormal, 0.5f, 12, 16383, true},
        {"normal w", VertexFormatNormal, 1.0f, 12 + 6, 0, true},
        {"texcoord 1", VertexFormatTexCoord0, 1.0f, 12, 4095, true},
        {"texcoord -8", VertexFormatTexCoord0, -8.0f, 12 + 2, -32767, true},
        {"texcoord 16 wraps", VertexFormatTexCoord0, 16.0f, 12, static_cast<i16>(65535), true},
        {"colour 0.999", VertexFormatColor, 0.999f, 12, 254, false},
        {"colour alpha", VertexFormatColor, 0.2f, 12 + 3, 255, false},
        {"weight 1", skin, 1.0f, 12, 255, false},
        {"weight 0.5", skin, 0.5f, 12 + 3, 127, false},
    };
    for (const PackCase& c : cases) {
        const std::vector<u8> bytes = packOne(c.mask, c.input);
        // Both branches are promoted to int, so a negative short keeps its sign and a byte stays
        // between 0 and 255.
        const i32 got = c.isShort ? readAt<i16>(bytes, c.offset) : readAt<u8>(bytes, c.offset);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(VertexPackingTest, NormalZeroOneMinusOneAndElementOrder) {
    TriangleSet set;
    const u32 mask = VertexFormatNormal | VertexFormatColor | VertexFormatSkinning |
                     VertexFormatTexCoord0 | VertexFormatTexCoord1;
    set.allocateVertexData(2, mask);
    set.positions = {1, 2, 3, 4, 5, 6};
    set.normals = {0, 1, -1, 0, 0, 1};
    set.blendIndices = {1, 2, 3, 4, 5, 6, 7, 8};
    set.blendWeights = {1, 0, 0, 0, 0.25f, 0.25f, 0.25f, 0.25f};
    set.texCoords[1] = {0.5f, -0.5f, 8, 0};
    const u32 stride = packedVertexSize(mask, false);
    // In layout order: position 12, weights 4, normal 8, colour 4, blend indices 4 and two texture
    // sets of 4, together 40. The fixed offsets below rest on this sum, so a mismatch ends the
    // test here.
    ASSERT_EQ(stride, 12u + 4 + 8 + 4 + 4 + 4 + 4);
    std::vector<u8> bytes(2 * stride);
    packVertexData(set, bytes.data(), false, false, -1);
    EXPECT_EQ(readAt<f32>(bytes, stride + 8), 6.0f);
    EXPECT_EQ(readAt<u8>(bytes, 12), 255);      // weights follow the position
    // The second vertex has weights of 0.25: 0.25 * 255 is 63.75, cut to 63. Four such weights add
    // up to 252, as truncation does not bring the sum back to 255.
    EXPECT_EQ(readAt<u8>(bytes, stride + 12), 63);
    EXPECT_EQ(readAt<i16>(bytes, 16), 0);       // then the normal
    EXPECT_EQ(readAt<i16>(bytes, 18), 32767);
    EXPECT_EQ(readAt<i16>(bytes, 20), -32767);
    EXPECT_EQ(readAt<i16>(bytes, 22), 0);
    EXPECT_EQ(readAt<u8>(bytes, 27), 255);      // colour alpha
    EXPECT_EQ(readAt<u8>(bytes, stride + 28), 5); // blend indices copied
    // 0.5 * 0.125 * 32767.5 is 2047.97, cut to 2047. The second vertex's 8 becomes exactly 1 after
    // the prescale and so reaches the largest short.
    EXPECT_EQ(readAt<i16>(bytes, 36), 2047);    // texture set 1 after set 0
    EXPECT_EQ(readAt<i16>(bytes, stride + 36), 32767);
}

// The layout written out vertex by vertex and element by element, each conversion through
// 64-bit integers: what the packed bytes must equal.
void referencePackVertex(const TriangleSet& set, size_t v, const f32* tangent, u8* out) {
    // Moves out past what it wrote, so the order of the calls below is the byte layout.
    const auto put = [&out](const void* value, size_t size) {
        std::memcpy(out, value, size);
        out += size;
    };
    // Converting a float to an integer type that cannot hold it is undefined in C++, so larger
    // values give 0. NaN fails the comparison and gives 0 too. The bound 9.0e18 lies just under
    // 2^63. The callers then keep the low 16 or 8 bits, which is the wrapping expected of the
    // packer.
    const auto low = [](f32 x) { return std::fabs(x) < 9.0e18f ? static_cast<i64>(x) : 0; };
    // Writes width shorts but reads only count values, filling up with 0. A normal has three
    // values in four shorts, which keeps its element at 8 bytes.
    const auto shorts = [&](const f32* values, u32 count, u32 width, f32 prescale) {
        for (u32 k = 0; k < width; ++k) {
            const i16 value = k < count ? static_cast<i16>(low(values[k] * prescale * 32767.5f)) : 0;
            put(&value, 2);
        }
    };
    // A component beyond count becomes 255, so a colour with three values gets a full alpha.
    // Weights supply four values and need no filling.
    const auto bytes = [&](const f32* values, u32 count) {
        for (u32 k = 0; k < 4; ++k) {
            const u8 value = k < count ? static_cast<u8>(low(values[k] * 255.0f)) : 255;
            put(&value, 1);
        }
    };
    const u32 mask = set.formatMask;
    put(&set.positions[3 * v], 12);
    // The skinning bit yields two separate elements: the weights here, before the normal, and the
    // blend indices after the colour. Joining them would shift the elements in between.
    if (mask & VertexFormatSkinning) bytes(&set.blendWeights[4 * v], 4);
    if (mask & VertexFormatNormal) shorts(&set.normals[3 * v], 3, 4, 1.0f);
    if (mask & VertexFormatColor) bytes(&set.colors[3 * v], 3);
    if (mask & VertexFormatSkinning) put(&set.blendIndices[4 * v], 4);
    // A set missing from the mask takes no room, so set 1 without set 0 lies where set 0 would
    // have been.
    for (u32 s = 0; s < MaxTexCoordSets; ++s)
        if (mask & texCoordFormatBit(s)) shorts(&set.texCoords[s][2 * v], 2, 2, 0.125f);
    // Tangents come last, four shorts on the normal's scale. With a null tangent nothing is
    // written and the vertex ends at the texture coordinates.
    if (tangent != nullptr) shorts(tangent, 4, 4, 1.0f);
}

// Selects which table of rare values packingValue may draw from. Wrapping and Extreme exclude each
// other, and InRange uses neither table.
enum class Values { InRange, Wrapping, Extreme };

// Mostly values within the elements' ranges, some of them edge cases; now and then one that
// wraps (past 16 and 32 bits, below 2^63) or an extreme one (beyond 64 bits, infinite, NaN).
f32 packingValue(std::mt19937& random, Values kind) {
    static const f32 edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.999f, 8.0f, -8.0f};
    // -65537 and -524296 give the short elements a product of exactly -2^31.
    static const f32 wrapping[] = {16.0f,          3.0e5f,         -7.0e9f,  65536.5f,
                                   2147483648.0f,  -2147483648.0f, 4294967040.0f,
                                   -65537.0f,      -524296.0f};
    static const f32 extreme[] = {2.5e19f, -1.0e30f, std::numeric_limits<f32>::infinity(),
                                  std::numeric_limits<f32>::quiet_NaN()};
    // One draw settles the kind of value. Out of 64, pick 0 takes a rare value if kind has a table
    // and otherwise falls through to the edges, so edge values come up 4 times in 64 for InRange
    // and 3 times for the others.
    const u32 pick = random() % 64;
    if (pick == 0 && kind == Values::Wrapping) return wrapping[random() % std::size(wrapping)];
    if (pick == 0 && kind == Values::Extreme) return extreme[random() % std::size(extreme)];
    if (pick < 4) return edges[random() % std::size(edges)];
    // The span suits texture coordinates, which reach to 8, but goes past 1, so normals, colours
    // and weights wrap even for InRange: 1.25 * 32767.5 truncates to 40959, which is -24577 as an
    // i16.
    return std::uniform_real_distribution<f32>(-1.5f, 1.5f)(random);
}

TEST(VertexPackingTest, EqualsAPlainPerVertexPackingOverFormats) {
    constexpr u32 skin = VertexFormatSkinning;
    const struct {
        u32 mask;
        bool tangents;
        Values values;
    } formats[] = {
        {0, false, Values::InRange},
        {VertexFormatNormal, false, Values::Wrapping},
        {VertexFormatNormal, false, Values::Extreme},
        {VertexFormatTexCoord0 | VertexFormatTexCoord1 | VertexFormatTexCoord2 | VertexFormatTexCoord3, false, Values::Wrapping},
        {VertexFormatColor | skin, false, Values::Wrapping},
        {VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatTexCoord1 | VertexFormatColor | skin, false, Values::Extreme},
        {VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatTexCoord1 | VertexFormatColor | skin, true, Values::InRange},
        {VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatTexCoord1 | VertexFormatColor | skin, true, Values::Wrapping},
        {VertexFormatNormal | VertexFormatTexCoord1 | VertexFormatColor, true, Values::InRange},
    };
    // The fixed seed makes a failure repeatable. The generator runs on from one format to the
    // next, so adding or moving a row changes the values of the rows after it.
    std::mt19937 random(11);
    for (const auto& format : formats) {
        // Several blocks of vertices and a partial one; the first vertices stay in range.
        auto set = makeGridMesh(24, 30, format.mask);
        for (auto* array : {&set->positions, &set->normals, &set->colors, &set->blendWeights,
                            &set->texCoords[0], &set->texCoords[1], &set->texCoords[2], &set->texCoords[3]})
            for (size_t i = array->size() / 3; i < array->size(); ++i)
                (*array)[i] = packingValue(random, format.values);
        // Blend indices are copied without conversion, so any byte value will do.
        for (u8& index : set->blendIndices)
            index = static_cast<u8>(random());
        // Tangents follow one texture set. This choice suits the table's rows with tangents, which
        // contain set 0 or else set 1; a row starting at a later set would need more here.
        const i32 tangentSet = (format.mask & VertexFormatTexCoord0) ? 0 : 1;
        std::vector<f32> tangents;
        if (format.tangents) {
            tangents.resize(4 * set->vertexCount);
            // Reads the flat float arrays as Vector3, which requires that type to be three floats
            // without padding. The index count is divided by 3 because the function takes
            // triangles.
            computeVertexTangents32(reinterpret_cast<const Vector3*>(set->normals.data()),
                                    set->texCoords[tangentSet].data(), set->vertexCount,
                                    reinterpret_cast<const Vector3*>(set->positions.data()),
                                    set->indexCount / 3, indicesOf32(*set).data(), true,
                                    tangents.data());
        }
        const u32 stride = packedVertexSize(format.mask, format.tangents);
        std::vector<u8> expected(stride * set->vertexCount), packed(expected.size());
        for (size_t v = 0; v < set->vertexCount; ++v)
            referencePackVertex(*set, v, format.tangents ? &tangents[4 * v] : nullptr,
                                &expected[v * stride]);
        // The first flag makes room for tangents in each vertex and the second has them generated
        // from the given texture set. The stride above must be computed with the same first flag.
        packVertexData(*set, packed.data(), format.tangents, format.tangents, tangentSet);
        EXPECT_EQ(packed, expected) << "mask " << format.mask;
    }
}

// Large meshes in vertex-cache order have their tangents shared among the worker pool's
// threads while they are packed: the bytes equal those packed with the tangents the plain
// code gives on one thread, for both index widths; and without tangents.
TEST(VertexPackingTest, LargeMeshesSharedAmongThreadsPackAsOnOneThread) {
    constexpr u32 mask = VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatTexCoord1 |
                         VertexFormatColor | VertexFormatSkinning;
    const struct {
        // 130 * 90 is 11700, within the reach of 16-bit indices, while 300 * 220 is 66000, past
        // their 65536 values. Shrinking the second grid could lose the wide case.
        u32 columns, rows;
    } grids[] = {{130, 90}, {300, 220}};
    std::mt19937 random(17);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    // Only the reference computation is given this pool. packVertexData takes none as an argument,
    // so its threading is not affected.
    WorkerPool oneThread(0);
    for (const auto& grid : grids) {
        auto set = makeGridMesh(grid.columns, grid.rows, mask);
        // Values from 0 up to 1 stay within the elements' ranges, so a mismatch here points to the
        // sharing of work or the tangents rather than to wrapping.
        for (auto* array : {&set->positions, &set->texCoords[0], &set->texCoords[1], &set->colors,
                            &set->blendWeights})
            for (f32& value : *array)
                value = unit(random);
        // Has to come before the expected tangents are computed, so that the reference and the
        // packer read the same index order.
        ASSERT_TRUE(set->hasWideIndices() ? set->optimizeIndices32() : set->optimizeIndices16());
        std::vector<f32> tangents(4 * set->vertexCount);
        computeVertexTangentsWith(TangentVectorCode::Plain, oneThread,
                                  reinterpret_cast<const Vector3*>(set->normals.data()),
                                  set->texCoords[0].data(), set->vertexCount,
                                  reinterpret_cast<const Vector3*>(set->positions.data()),
                                  set->indexCount / 3, indicesOf32(*set).data(), true,
                                  tangents.data());
        const u32 stride = packedVertexSize(mask, true);
        std::vector<u8> expected(stride * set->vertexCount), packed(expected.size());
        for (size_t v = 0; v < set->vertexCount; ++v)
            referencePackVertex(*set, v, &tangents[4 * v], &expected[v * stride]);
        packVertexData(*set, packed.data(), true, true, 0);
        EXPECT_EQ(packed, expected) << grid.columns << " columns";
        // Without tangents the vertices are packed in runs shared among the threads.
        const u32 plainStride = packedVertexSize(mask, false);
        std::vector<u8> expectedPlain(plainStride * set->vertexCount), packedPlain(expectedPlain.size());
        for (size_t v = 0; v < set->vertexCount; ++v)
            referencePackVertex(*set, v, nullptr, &expectedPlain[v * plainStride]);
        packVertexData(*set, packedPlain.data(), false, false, 0);
        EXPECT_EQ(packedPlain, expectedPlain) << grid.columns << " columns, no tangents";
    }
}

TEST(VertexPackingTest, TangentsOfAMeshWithoutVerticesReadNoVertex) {
    IndexedTriangleSet set;
    set.allocateVertexData(0, VertexFormatNormal | VertexFormatTexCoord0);
    set.allocateIndices(48); // every triangle names vertex 0, which does not exist
    // With no vertices there is nothing to write, so a null output is allowed. The test makes no
    // comparison: it passes when the call returns without touching vertex data.
    packVertexData(set, nullptr, true, true, 0);
}

TEST(VertexPackingTest, RoomForTangentsNotGeneratedIsLeftAlone) {
    const u32 masks[] = {VertexFormatNormal | VertexFormatTexCoord0,
                         VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatTexCoord1 |
                             VertexFormatColor | VertexFormatSkinning};
    for (const u32 mask : masks) {
        TriangleSet set;
        set.allocateVertexData(300, mask);
        const u32 stride = packedVertexSize(mask, true);
        // The filler byte shows whether the packer wrote to a place: the tangent is the last 8
        // bytes of the stride, and those must still hold it in each vertex.
        std::vector<u8> bytes(stride * set.vertexCount, 0xAB);
        packVertexData(set, bytes.data(), true, false, 0);
        for (size_t v = 0; v < set.vertexCount; ++v)
            for (u32 b = stride - 8; b < stride; ++b)
                ASSERT_EQ(bytes[v * stride + b], 0xAB) << "mask " << mask << ", vertex " << v;
    }
}

TEST(VertexPackingTest, FormatFromMeshFlags) {
    struct Case {
        u32 mask;
        bool tangents;
        i32 firstSet;
        bool writesTangents;
    };
    // Bit 2 is texture set 0 and bit 4 is set 1, so the first row starts at set 1. Tangents are
    // written only if they are requested and the mask has both normals and a texture set; the
    // first set is -1 when there is none.
    const Case cases[] = {
        {1 | 4 | 8, true, 1, true},
        {2, true, 0, false},          // no normals, no tangents
        {1, true, -1, false},         // no texture coordinates
        {1 | 2, false, 0, false},
        {64 | 32, false, -1, false},
    };
    for (const Case& c : cases) {
        VertexDeclarationDesc desc;
        const MeshVertexFormat format = vertexFormatFromMeshFlags(desc, c.mask, c.tangents);
        EXPECT_EQ(format.firstTexCoordSet, c.firstSet) << c.mask;
        EXPECT_EQ(format.writesTangents, c.writesTangents) << c.mask;
        // The declaration describes the bytes that the packer writes, so the sizes the two arrive
        // at must agree, including the tangent when it is written.
        EXPECT_EQ(computeStreamVertexSize(desc, 0), packedVertexSize(c.mask, c.writesTangents));
        EXPECT_EQ(desc.elements[VertexSlotTangent].type,
                  c.writesTangents ? VertexElementShort4N : VertexElementNone);
    }
    VertexDeclarationDesc desc;
    vertexFormatFromMeshFlags(desc, 64 | 1 | 32 | 16, false);
    EXPECT_EQ(desc.elements[VertexSlotBlendWeights].type, VertexElementUByte4);
    EXPECT_EQ(desc.elements[VertexSlotBlendIndices].type, VertexElementUByte4);
    EXPECT_EQ(desc.elements[VertexSlotNormal].type, VertexElementShort4N);
    EXPECT_EQ(desc.elements[VertexSlotColor].type, VertexElementUByte4);
    EXPECT_EQ(desc.elements[VertexSlotTexCoord0 + 3].type, VertexElementShort2N);
    // Only an unbroken run of texture sets from set 0 survives. Without set 0 the sets after it go
    // as well, leaving the 1; in the next line sets 0 and 1 stay and the later one goes because of
    // the gap before it.
    EXPECT_EQ(dropTexCoordGaps(1 | 4 | 8), 1u);
    EXPECT_EQ(dropTexCoordGaps(2 | 4 | 16), 2u | 4u);
}

// Exposes the protected parts of the geometry bases.
class TestVertexGeometry : public VertexBufferGeometry {
public:
    TestVertexGeometry() : VertexBufferGeometry("test") {}
    void add(IRenderDevice& device, PrimitiveType type, u32 vertexCount) {
        VertexDeclarationDesc desc;
        desc.elements[VertexSlotPosition].type = VertexElementFloat3;
        std::vector<f32> data(3 * vertexCount);
        // Three floats make 12 bytes a vertex. The positions are zeros, as the tests look at
        // counts, types and buffers and not at the contents.
        addSubset(type, vertexCount, device.createVertexBuffer({data.data(), 12 * vertexCount, 0}),
                  device.createVertexDeclaration(desc));
    }
};

TEST(VertexBufferGeometryTest, SubsetsFollowTheMaterialCount) {
    DrawContext context;
    TestVertexGeometry empty;
    EXPECT_EQ(empty.getNumSubsets(3), 0u);
    EXPECT_EQ(empty.getVertexBuffer(context.args(0)), nullptr);
    empty.drawSubset(context.args(0));
    EXPECT_TRUE(context.device.draws.empty());

    TestVertexGeometry five;
    for (u32 i = 0; i < 5; ++i)
        five.add(context.device, PrimitiveTriangleList, 3);
    // The result is the smaller of the material count and the number of subsets: 3 materials limit
    // five subsets to 3, while 9 materials still give 5.
    EXPECT_EQ(five.getNumSubsets(3), 3u);
    EXPECT_EQ(five.getNumSubsets(1), 1u);
    EXPECT_EQ(five.getNumSubsets(9), 5u);
    // Each subset uses the material of its own index, unlike the dynamic geometry below, which
    // answers 0 for index 3.
    EXPECT_EQ(five.getSubsetMaterialIndex(4), 4u);
    EXPECT_NE(five.getVertexBuffer(context.args(4)), nullptr);
    EXPECT_EQ(five.getVertexBuffer(context.args(5)), nullptr);
    EXPECT_TRUE(five.isRegistered());
    EXPECT_EQ(five.getClassBits() & 0x100000u, 0x100000u);
}

TEST(VertexBufferGeometryTest, DrawStatisticsDivideByThePrimitiveType) {
    // Seven vertices divide evenly by neither 3 nor 2, so the rounding shows: a triangle list
    // counts 7 / 3 = 2 and a line list 7 / 2 = 3. Strips and points count one per vertex, which
    // gives 7.
    const struct {
        PrimitiveType type;
        u32 primitives;
    } cases[] = {{PrimitiveTriangleList, 2}, {PrimitiveTriangleStrip, 7}, {PrimitiveLineList, 3},
                 {PrimitiveLineStrip, 7},   {PrimitivePointList, 7}};
    for (const auto& c : cases) {
        // A new context for each case keeps the draws and statistics of one primitive type out of
        // the next.
        DrawContext context;
        TestVertexGeometry geometry;
        geometry.add(context.device, c.type, 7);
        // The vertex buffer is bound here by the caller, before drawSubset is asked to issue the
        // draw.
        context.device.setVertexBuffer(geometry.getVertexBuffer(context.args(0)));
        geometry.drawSubset(context.args(0));
        geometry.drawSubset(context.args(1)); // out of range: nothing
        ASSERT_EQ(context.device.draws.size(), 1u);
        const RecordedDraw& draw = context.device.draws[0];
        EXPECT_EQ(draw.count, 7u);
        EXPECT_EQ(draw.type, c.type);
        EXPECT_EQ(draw.state.indexBuffer, nullptr);
        const u32* statistics = context.renderState.statistics;
        EXPECT_EQ(statistics[StatRenderedVertexBuffers], 1u);
        EXPECT_EQ(statistics[StatRenderedTriangles], c.primitives) << c.type;
        EXPECT_EQ(statistics[StatRenderedVertices], 7u);
    }
}

class TestDynamicGeometry : public DynamicGeometry {
public:
    TestDynamicGeometry() : DynamicGeometry("dynamic", false) {}
    void drawSubset(const SubsetDrawArgs&) override {}
    // Makes the protected notification callable, standing in for a real change of the bounds.
    void boundsMoved() { notifyBoundingVolumeDirty(); }
};

// The listeners write to one shared vector, so it records the order across them and not just the
// number of calls. The order pointer must be set before the first notification, as it is used
// unchecked.
struct CountingListener : DynamicGeometry::BoundingVolumeDirtyListener {
    void onBoundingVolumeDirty() override { order->push_back(id); }
    int id;
    std::vector<int>* order;
};

TEST(DynamicGeometryTest, ListenersAreToldInOrderAndRemovedOnce) {
    std::vector<int> order;
    CountingListener a{}, b{}, c{};
    a.id = 1, b.id = 2, c.id = 3;
    a.order = b.order = c.order = &order;
    // Declared after the listeners and therefore destroyed before them, so the pointers it holds
    // do not outlive their targets.
    TestDynamicGeometry geometry;
    EXPECT_EQ(geometry.getFlags(), u32{GeometryDynamic});
    for (auto* listener : {&a, &b, &c, &a})
        geometry.addBoundingVolumeDirtyListener(listener);
    // Listener a is registered twice, and removal takes out only its first entry: a, b, c, a
    // becomes b, c, a, which reports 2, 3, 1. Removing null changes nothing.
    geometry.removeBoundingVolumeDirtyListener(&a);
    geometry.removeBoundingVolumeDirtyListener(nullptr);
    geometry.boundsMoved();
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
    // A dynamic geometry counts as a single subset even when there are 4 materials.
    EXPECT_EQ(geometry.getNumSubsets(4), 1u);
    EXPECT_EQ(geometry.getSubsetMaterialIndex(3), 0u);
}

} // namespace
