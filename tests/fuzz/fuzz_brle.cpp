// Feeds arbitrary bytes to the BRLE readers: as a whole file (header, sizes and code), as
// bare run-length code of any width, and as a bit vector map in a stream. Whatever decodes
// must encode and decode back to the same bits.
#include "FuzzFile.h"
#include "base/network/BitStream.h"
#include "base/terrain/BitVectorMap.h"
#include "base/util/BitVector.h"
#include "base/util/RLEUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void checkRoundTrip(const BitVector& bits, u32 count, u32 bitsPerValue) {
    std::vector<u8> code;
    if (!RLEUtil::encode(bits, count, bitsPerValue, code)) std::abort();
    const auto again = BitVector::create(static_cast<u64>(count) * bitsPerValue);
    u64 decoded = 0;
    if (!RLEUtil::decodeToBitVector(code.data(), static_cast<u32>(code.size()), bitsPerValue,
                                    bitsPerValue, RLEUtil::getCharWidth(bitsPerValue), *again,
                                    &decoded) ||
        decoded != count || std::memcmp(again->getData(), bits.getData(), bits.getNumBytes()) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    const u32 bitsPerValue = data[0] % 16 + 1;
    const u32 mode = data[1] % 3;
    const u32 elements = data[2] | data[3] << 8;
    if (mode == 0) {
        fuzzInputLoader("fuzz.brle").input.assign(data + 4, data + size);
        std::unique_ptr<BitVector> bits;
        u32 width, height, charWidth;
        if (RLEUtil::loadBRLE("fuzz.brle", bits, bitsPerValue, width, height, charWidth))
            checkRoundTrip(*bits, width * height, bitsPerValue);
    } else if (mode == 1) {
        const auto bits = BitVector::create(static_cast<u64>(elements) * bitsPerValue);
        RLEUtil::decodeToBitVector(data + 4, static_cast<u32>(size - 4), bitsPerValue,
                                   bitsPerValue, data[1] / 3 % 3, *bits);
        checkRoundTrip(*bits, elements, bitsPerValue);
    } else {
        BitStream stream(data + 4, static_cast<u32>(size - 4), BitStream::Ownership::View);
        BitVectorMap map(nullptr);
        if (map.readFromStream(stream))
            checkRoundTrip(*map.getBits(), map.getWidth() * map.getHeight(), map.getNumChannels());
    }
    return 0;
}
