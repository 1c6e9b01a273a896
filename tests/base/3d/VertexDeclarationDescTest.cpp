/*
 * Checks the rules that tie a vertex declaration to the bytes of a vertex. Element types give
 * sizes, the sizes add up per stream, and texture coordinate sets are counted separately from
 * those sums. Validation then decides which stream counts, stream indices and types are accepted.
 * Most size cases start from a helper that builds one-stream declarations, and the stream test
 * moves an element to another stream afterwards.
 */
#include "base/3d/VertexDeclarationDesc.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// A one-stream declaration with the given (slot, type) elements.
VertexDeclarationDesc declaration(std::initializer_list<std::pair<u32, VertexElementType>> slots) {
    VertexDeclarationDesc desc;
    // Slots not listed keep the absent type, and all elements stay on the default stream 0. If a
    // slot is listed twice, the later type wins.
    for (const auto& [slot, type] : slots)
        desc.elements[slot].type = type;
    return desc;
}

} // namespace

TEST(VertexDeclarationDesc, DefaultIsOneStreamWithEveryElementAbsent) {
    const VertexDeclarationDesc desc;
    EXPECT_EQ(desc.streamCount, 1u);
    for (const VertexElement& element : desc.elements) {
        EXPECT_EQ(element.type, VertexElementNone);
        EXPECT_EQ(element.stream, 0u);
    }
}

TEST(VertexDeclarationDesc, ElementSizesFollowTheTypeTable) {
    // Indexed by the numeric value of the type, with the absent type first at size 0. A new
    // element type needs an entry here, or the loop reads past the end of the array.
    const u32 expected[] = {0, 4, 8, 12, 16, 4, 8, 4, 4, 8, 4, 4};
    for (u32 type = 0; type < VertexElementTypeCount; ++type)
        EXPECT_EQ(getVertexElementSize(static_cast<VertexElementType>(type)), expected[type])
            << "type " << type;
    // 12 is the first value after the table and 0xFFFFFFFF the largest possible one. Both must
    // give 0 rather than index the table.
    EXPECT_EQ(getVertexElementSize(static_cast<VertexElementType>(12)), 0u);
    EXPECT_EQ(getVertexElementSize(static_cast<VertexElementType>(0xFFFFFFFF)), 0u);
}

// The vertex size must be what the geometry code writes per vertex: every present element,
// whether or not the texture coordinate sets start at set 0.
TEST(VertexDeclarationDesc, StreamSizeCountsEveryPresentElement) {
    struct Case {
        const char* name;
        VertexDeclarationDesc desc;
        u32 size;
        // Counts the unbroken run of sets from set 0, unlike the size, which includes sets after a
        // gap. With sets 0 and 2 the size is 12 + 4 + 8 = 24 but the count is 1, so a vertex size
        // must not be worked out from this number.
        u32 texCoordSets;
    };
    const Case cases[] = {
        {"position, normal, set 0",
         declaration({{VertexSlotPosition, VertexElementFloat3},
                      {VertexSlotNormal, VertexElementFloat3},
                      {VertexSlotTexCoord0, VertexElementFloat2}}),
         32, 1},
        // The packed geometry layout: position, weights, normal, colour, indices, four sets,
        // tangent.
        {"full packed mesh",
         declaration({{VertexSlotPosition, VertexElementFloat3},
                      {VertexSlotBlendWeights, VertexElementUByte4},
                      {VertexSlotNormal, VertexElementShort4N},
                      {VertexSlotColor, VertexElementUByte4},
                      {VertexSlotBlendIndices, VertexElementUByte4},
                      {VertexSlotTexCoord0, VertexElementShort2N},
                      {VertexSlotTexCoord0 + 1, VertexElementShort2N},
                      {VertexSlotTexCoord0 + 2, VertexElementShort2N},
                      {VertexSlotTexCoord0 + 3, VertexElementShort2N},
                      {VertexSlotTangent, VertexElementShort4N}}),
         12 + 4 + 8 + 4 + 4 + 16 + 8, 4},
        {"set 1 without set 0",
         declaration({{VertexSlotPosition, VertexElementFloat3},
                      {VertexSlotTexCoord0 + 1, VertexElementShort2N}}),
         16, 0},
        {"sets 0 and 2 without set 1",
         declaration({{VertexSlotPosition, VertexElementFloat3},
                      {VertexSlotTexCoord0, VertexElementShort2N},
                      {VertexSlotTexCoord0 + 2, VertexElementFloat2}}),
         24, 1},
        {"binormal last", declaration({{VertexSlotBinormal, VertexElementFloat3}}), 12, 0},
        {"nothing", VertexDeclarationDesc{}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(computeStreamVertexSize(c.desc, 0), c.size) << c.name;
        EXPECT_EQ(countTexCoordSets(c.desc), c.texCoordSets) << c.name;
    }
}

TEST(VertexDeclarationDesc, StreamSizesAreSplitByStream) {
    VertexDeclarationDesc desc = declaration({{VertexSlotPosition, VertexElementFloat3},
                                              {VertexSlotNormal, VertexElementFloat3},
                                              {VertexSlotColor, VertexElementColor}});
    desc.streamCount = 3;
    // Moving the normal leaves position and colour on stream 0, 12 + 4 = 16 bytes. Stream 1 exists
    // but has no elements, so its size is 0.
    desc.elements[VertexSlotNormal].stream = 2;
    EXPECT_EQ(computeStreamVertexSize(desc, 0), 16u);
    EXPECT_EQ(computeStreamVertexSize(desc, 1), 0u);
    EXPECT_EQ(computeStreamVertexSize(desc, 2), 12u);
}

TEST(VertexDeclarationDesc, ValidationRefusesWhatWouldIndexPastTheStreams) {
    struct Case {
        const char* name;
        u32 streamCount;
        VertexElement position;
        bool valid;
    };
    // A present element needs a stream index below the stream count, while an absent one is not
    // checked, so its stream 7 does no harm. The limit passed below is 16, which makes 17 the
    // first stream count over it.
    const Case cases[] = {
        {"valid", 2, {VertexElementFloat3, 1}, true},
        {"absent element on a missing stream", 1, {VertexElementNone, 7}, true},
        {"stream equal to the count", 2, {VertexElementFloat3, 2}, false},
        {"no streams", 0, {VertexElementFloat3, 0}, false},
        {"unknown type", 1, {static_cast<VertexElementType>(12), 0}, false},
        {"more streams than the device has", 17, {VertexElementFloat3, 0}, false},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so the message check sees only what this validation logged.
        RecordingLogSink log;
        VertexDeclarationDesc desc;
        desc.streamCount = c.streamCount;
        desc.elements[VertexSlotPosition] = c.position;
        EXPECT_EQ(validateVertexDeclaration(desc, 16), c.valid) << c.name;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. A refusal must log an error first, and an accepted declaration must not.
        EXPECT_EQ(log.joined().rfind("Error: ", 0) == 0, !c.valid) << c.name << log.joined();
    }
}
