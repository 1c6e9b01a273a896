// The runs that the BRLE and density mutators change: the encoder's code taken apart and
// written again is the same code, and hand-made code reads as the runs the decoder sees.

#include "fuzz/RunLengthCode.h"

#include "base/io/RLEUtil.h"
#include "base/util/BitVector.h"

#include <gtest/gtest.h>

#include <vector>

// libFuzzer's byte mutation, which the mutators call: here it leaves the bytes as they are.
extern "C" size_t LLVMFuzzerMutate(uint8_t*, size_t size, size_t) {
    return size;
}

namespace {

// The number of elements the engine's decoder finds in the code.
u64 decodedElements(const std::vector<u8>& code, u32 charWidth) {
    const u32 bits = 8 * charWidth;
    const auto vector = BitVector::create(u64{1} << 21);
    u64 decoded = 0;
    RLEUtil::decodeToBitVector(code.data(), static_cast<u32>(code.size()), bits, bits, charWidth,
                               *vector, &decoded);
    return decoded;
}

TEST(RunLengthCodeTest, EncodersCodeIsWrittenAgainAsItWas) {
    // Single values, pairs and runs on both sides of the chain's largest unit.
    for (const u32 bits : {3u, 12u}) {
        const u32 count = 70000;
        const auto map = BitVector::create(u64{count} * bits);
        u32 k = 0;
        for (const u32 run : {1u, 2u, 1u, 3u, 254u, 255u, 256u, 257u, 300u, 65536u, 65538u})
            for (const u32 end = k + run; k < end && k < count; ++k)
                map->writeRange(k * bits, bits, run % 7);
        std::vector<u8> code;
        ASSERT_TRUE(RLEUtil::encode(*map, count, bits, code));

        const RunLengthCode runs(code, RLEUtil::getCharWidth(bits));
        EXPECT_EQ(runs.bytes(), code) << bits << " bits";
        EXPECT_EQ(runs.elements(), count) << bits << " bits";
    }
}

TEST(RunLengthCodeTest, CodeTheEncoderDoesNotMakeReadsAsTheDecoderSeesIt) {
    const struct {
        std::vector<u8> code;
        u32 charWidth;
    } cases[] = {
        {{0, 0, 1}, 1},           // the first value pairs with the initial 0
        {{5, 5, 2, 5, 7}, 1},     // a value after a chain starts no pair
        {{5, 5}, 1},              // a pair without its count
        {{5, 5, 255, 255, 3}, 1}, // a chain of three units
        {{5, 5, 255}, 1},         // a chain cut off by the end
        {{3, 0, 3, 0, 0xFF, 0xFF, 2, 0}, 2},
        {{3, 0, 3, 0, 1, 0, 9}, 2}, // a last odd byte
    };
    for (const auto& [code, charWidth] : cases) {
        const RunLengthCode runs(code, charWidth);
        EXPECT_EQ(runs.elements(), decodedElements(code, charWidth)) << code.size() << " bytes";
        EXPECT_EQ(decodedElements(runs.bytes(), charWidth), runs.elements())
            << code.size() << " bytes";
    }
}

} // namespace
