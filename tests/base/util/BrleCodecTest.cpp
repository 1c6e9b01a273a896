/*
 * Checks the run-length code that RLEUtil reads and writes, and the BitVector bit ranges it works
 * on. Most tests pack values into a BitVector, encode or decode them and compare what comes back.
 * In the code a lone value stands for itself, while two equal values in a row are followed by the
 * number of further repeats, and a count at the unit's maximum is continued by another count.
 * Units are one byte for values of up to 8 bits and two little-endian bytes for 9 to 16 bits.
 */
#include "base/io/RLEUtil.h"
#include "base/util/BitVector.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Value k takes bits k * bits up to (k + 1) * bits, without gaps, which is the layout unpack()
// reads back. The offset is narrowed to 32 bits, so a list has to stay below 2^32 bits in total.
std::unique_ptr<BitVector> pack(const std::vector<u32>& values, u32 bits) {
    auto vector = BitVector::create(static_cast<u64>(values.size()) * bits);
    for (size_t k = 0; k < values.size(); ++k)
        vector->writeRange(static_cast<u32>(k * bits), bits, values[k]);
    return vector;
}

std::vector<u32> unpack(const BitVector& vector, u32 count, u32 bits) {
    std::vector<u32> values(count);
    for (u32 k = 0; k < count; ++k)
        values[k] = vector.readRange(k * bits, bits);
    return values;
}

std::vector<u32> repeated(u32 value, u32 count) {
    return std::vector<u32>(count, value);
}

// 16-bit units as their little-endian bytes.
std::vector<u8> words(std::initializer_list<u32> units) {
    std::vector<u8> bytes;
    for (u32 unit : units) {
        bytes.push_back(static_cast<u8>(unit));
        bytes.push_back(static_cast<u8>(unit >> 8));
    }
    return bytes;
}

std::vector<u8> withTail(std::vector<u8> code, std::initializer_list<u8> tail) {
    code.insert(code.end(), tail);
    return code;
}

struct CodeCase {
    const char* name;
    std::vector<u32> values;
    u32 bits;
    std::vector<u8> code;
};

// Values, their exact code, and the code decoding back to the values.
TEST(BrleCodecTest, RunCodesOfKnownSequences) {
    // 302 ones become 1, 1, 255, 45: the pair covers 2, the full count 255 and the next count 45.
    // A count that is exactly full still needs a closing 0, as in 257 = 2 + 255 + 0, because the
    // decoder takes the unit after a full count as more of it.
    const CodeCase cases[] = {
        {"run of four", {5, 5, 5, 5, 7}, 8, {5, 5, 2, 7}},
        {"pair then other", {5, 5, 7}, 8, {5, 5, 0, 7}},
        {"two pairs", {5, 5, 7, 7}, 8, {5, 5, 0, 7, 7, 0}},
        {"pair at end", {5, 5}, 8, {5, 5, 0}},
        {"zeros", {0, 0, 0}, 8, {0, 0, 1}},
        {"one element", {9}, 8, {9}},
        {"no elements", {}, 8, {}},
        {"alternating", {1, 2, 1, 2}, 3, {1, 2, 1, 2}},
        {"a new value after a count forms its own pair", {4, 4, 6, 6, 6}, 8, {4, 4, 0, 6, 6, 1}},
        {"258 equal", repeated(200, 258), 8, {200, 200, 255, 1}},
        {"257 equal", repeated(200, 257), 8, {200, 200, 255, 0}},
        {"300 repeats after a pair", repeated(1, 302), 1, {1, 1, 255, 45}},
        {"16-bit values", {1000, 1000, 1000, 70}, 12, words({1000, 1000, 1, 70})},
        {"16-bit chain", repeated(3, 65539), 16, words({3, 3, 65535, 2})},
        {"16-bit chain of exactly M", repeated(3, 65537), 16, words({3, 3, 65535, 0})},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto vector = pack(c.values, c.bits);
        const u32 count = static_cast<u32>(c.values.size());
        std::vector<u8> code;
        ASSERT_TRUE(RLEUtil::encode(*vector, count, c.bits, code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(code, c.bits <= 8 ? RLEUtil::encode8(*vector, count, c.bits, c.bits)
                                    : RLEUtil::encode16(*vector, count, c.bits, c.bits));

        const auto decoded = BitVector::create(static_cast<u64>(count) * c.bits);
        EXPECT_TRUE(RLEUtil::decodeToBitVector(code.data(), static_cast<u32>(code.size()), c.bits,
                                               c.bits, RLEUtil::getCharWidth(c.bits), *decoded));
        EXPECT_EQ(unpack(*decoded, count, c.bits), c.values);
        EXPECT_LE(code.size(), RLEUtil::getMaxEncodedSize(count, RLEUtil::getCharWidth(c.bits)));
        EXPECT_GE(RLEUtil::getMaxDecodedElements(static_cast<u32>(code.size()),
                                                 RLEUtil::getCharWidth(c.bits)),
                  count);
    }
}

// Runs of random lengths (many at the chain limits) and random values, for every width.
TEST(BrleCodecTest, RandomMapsRoundTripAtEveryWidth) {
    std::mt19937 random(1234);
    for (u32 bits = 1; bits <= 16; ++bits) {
        SCOPED_TRACE(bits);
        const u32 charWidth = RLEUtil::getCharWidth(bits);
        const u32 max = charWidth == 1 ? 255 : 65535;
        // With max 255, a run of 256 has the largest count that needs no second unit (254), 257
        // gives 255, 0 and 258 gives 255, 1. Neighbouring runs can draw the same value and merge
        // into longer ones, above all at 1 bit.
        const u32 runChoices[] = {1, 2, 3, max, max + 1, max + 2, max + 3, 2 * max + 2, 17};
        std::vector<u32> values;
        while (values.size() < 300000) {
            const u32 value = random() & BitVector::rangeMask(bits);
            const u32 run = runChoices[random() % std::size(runChoices)];
            values.insert(values.end(), run, value);
        }
        const u32 count = static_cast<u32>(values.size());
        const auto vector = pack(values, bits);
        std::vector<u8> code;
        ASSERT_TRUE(RLEUtil::encode(*vector, count, bits, code));
        EXPECT_LE(code.size(), RLEUtil::getMaxEncodedSize(count, charWidth));
        const auto decoded = BitVector::create(static_cast<u64>(count) * bits);
        ASSERT_TRUE(RLEUtil::decodeToBitVector(code.data(), static_cast<u32>(code.size()), bits,
                                               bits, charWidth, *decoded));
        // Comparing whole bytes also covers spare bits after the last value, so the decoder must
        // not leave stray bits there.
        EXPECT_EQ(std::memcmp(decoded->getData(), vector->getData(), vector->getNumBytes()), 0);
    }
}

// The worst case for the code size: pairs of values that change every two elements.
TEST(BrleCodecTest, EncodedSizeBoundHoldsForShortPairs) {
    for (u32 bits : {8u, 16u}) {
        std::vector<u32> values;
        // This gives 0, 0, 1, 1, 2, 2 and so on. Each pair costs three units for two values and
        // the odd last element one more: 5000 * 3 + 1 = 15001 units, which is 15001 bytes at 8
        // bits and 30002 at 16.
        for (u32 k = 0; k < 10001; ++k)
            values.push_back((k / 2) % 7);
        const auto vector = pack(values, bits);
        std::vector<u8> code;
        ASSERT_TRUE(RLEUtil::encode(*vector, static_cast<u32>(values.size()), bits, code));
        EXPECT_LE(code.size(), RLEUtil::getMaxEncodedSize(values.size(), bits / 8));
    }
}

// A wider code loses its high bits in a narrower map; a narrower one leaves the high bits 0.
TEST(BrleCodecTest, ValueWidthDecidesWhichBitsAreStored) {
    // A lone value, then a pair with one repeat, makes four values. Each keeps its low 4 bits:
    // 0xABCD becomes 0xD and 0x1234 becomes 0x4.
    const std::vector<u8> code = words({0xABCD, 0x1234, 0x1234, 1});
    const auto narrow = BitVector::create(4 * 4);
    ASSERT_TRUE(RLEUtil::decodeToBitVector16(code.data(), 8, 4, 4, *narrow));
    EXPECT_EQ(unpack(*narrow, 4, 4), (std::vector<u32>{0xD, 0x4, 0x4, 0x4}));

    const std::vector<u8> bytes = {0xFF, 0x80};
    const auto wide = BitVector::create(2 * 12, true);
    wide->clear();
    ASSERT_TRUE(RLEUtil::decodeToBitVector8(bytes.data(), 2, 12, 12, *wide));
    EXPECT_EQ(unpack(*wide, 2, 12), (std::vector<u32>{0xFF, 0x80}));
}

struct HostileCase {
    const char* name;
    std::vector<u8> code;
    u32 charWidth;
    u32 elements;
    // False when the code holds more values than the vector has room for. Code that ends too early
    // still gives true, and the elements it doesn't reach stay 0.
    bool fits;
    std::vector<u32> values; // what the vector holds afterwards
};

// Code that does not match the vector never writes or reads outside either.
TEST(BrleCodecTest, MalformedCodeStaysInsideItsBuffers) {
    // In the cut-off chain 7, 7, 255 the 257 values known so far are written and the missing next
    // count adds nothing. A run that is too long fills the vector to its last element before the
    // decoder reports failure. In 16-bit code a last odd byte is half a unit and yields no value.
    const HostileCase cases[] = {
        {"more values than the map", {1, 2, 3, 4}, 1, 3, false, {1, 2, 3}},
        {"run longer than the map", {7, 7, 255, 255, 3}, 1, 4, false, {7, 7, 7, 7}},
        {"pair without its count", {7, 7}, 1, 4, true, {7, 7, 0, 0}},
        {"chain cut off at the end", {7, 7, 255}, 1, 300, true, repeated(7, 257)},
        {"odd trailing byte", withTail(words({9, 9, 1}), {0x55}), 2, 4, true, {9, 9, 9, 0}},
        {"single byte of 16-bit code", {0x12}, 2, 2, true, {0, 0}},
        {"code ending early", {4}, 1, 3, true, {4, 0, 0}},
        {"huge chain", withTail(std::vector<u8>(4096, 255), {}), 1, 10, false, repeated(255, 10)},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 bits = 8 * c.charWidth;
        const auto vector = BitVector::create(static_cast<u64>(c.elements) * bits);
        EXPECT_EQ(RLEUtil::decodeToBitVector(c.code.data(), static_cast<u32>(c.code.size()), bits,
                                             bits, c.charWidth, *vector),
                  c.fits);
        std::vector<u32> expected = c.values;
        expected.resize(c.elements, 0);
        EXPECT_EQ(unpack(*vector, c.elements, bits), expected);
    }
}

TEST(BrleCodecTest, UnsupportedCharWidthIsReportedWithItsPlace) {
    RecordingLogSink log;
    const u8 code[] = {1, 1, 4};
    const auto vector = BitVector::create(64);
    EXPECT_FALSE(RLEUtil::decodeToBitVector(code, 3, 8, 8, 3, *vector));
    EXPECT_EQ(log.joined(), "Error: RLEUtil: decoding to BitVector is only supported with input "
                            "char width 1 or 2\n  src/base/util/RLEUtil(48)");
    // The refusal comes before the first write, so the bits where 1, 1 would have landed are still
    // 0.
    EXPECT_EQ(vector->readRange(0, 16), 0u);
}

// Four 17-bit values fit exactly into the 68 bits, so the first call is refused for its width
// alone, while five 16-bit values need 80 bits. encode8() has no separate error result: it returns
// empty code, the same as for zero elements.
TEST(BrleCodecTest, EncodingRefusesWidthsWithoutACodeAndShortVectors) {
    const auto vector = BitVector::create(17 * 4);
    std::vector<u8> code{1};
    EXPECT_FALSE(RLEUtil::encode(*vector, 4, 17, code));
    EXPECT_FALSE(RLEUtil::encode(*vector, 4, 0, code));
    EXPECT_FALSE(RLEUtil::encode(*vector, 5, 16, code));
    EXPECT_TRUE(RLEUtil::encode8(*vector, 100, 8, 8).empty());
}

TEST(BrleCodecTest, BitVectorRangesKeepTheirNeighbours) {
    const auto vector = BitVector::create(40, true);
    EXPECT_EQ(vector->getNumBytes(), 5u);
    EXPECT_EQ(vector->readRange(30, 10), 0x3FFu); // reaches into the spare bytes
    // Bits 3 to 14 are replaced; the reads below check that bits 0 to 2 and 15 to 30 on either
    // side are still ones.
    vector->writeRange(3, 12, 0xFFFF0A5);         // only the low 12 bits are stored
    EXPECT_EQ(vector->readRange(3, 12), 0x0A5u);
    EXPECT_EQ(vector->readRange(0, 3), 7u);
    EXPECT_EQ(vector->readRange(15, 16), 0xFFFFu);
    vector->clear();
    EXPECT_EQ(vector->readRange(24, 16), 0u);
    EXPECT_EQ(BitVector::create(BitVector::MaxBits + 1), nullptr);
}

} // namespace
