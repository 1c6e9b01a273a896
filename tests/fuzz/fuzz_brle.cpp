// Feeds arbitrary bytes to the BRLE readers: as a whole file (header, sizes and code), as
// bare run-length code of any width, and as a bit vector map in a stream. Whatever decodes
// must encode and decode back to the same bits.
#include "FuzzFile.h"
#include "RecordMutator.h"
#include "RunLengthCode.h"
#include "base/io/RLEUtil.h"
#include "base/network/BitStream.h"
#include "base/terrain/BitVectorMap.h"
#include "base/util/BitVector.h"

#include <algorithm>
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

// What follows the harness's four bytes in each form: a header of little-endian fields, among
// them the map's sizes and the code size, then the code. Bare code has no header: its one
// size is the harness's 16-bit element count.
struct BrleForm {
    size_t codeAt;
    size_t fieldBytes;
    size_t fields[4]; // the sizes first, then the char width or channels, then the code size
    size_t fieldCount;
    bool hasCodeSize;
};

constexpr BrleForm Forms[3] = {
    {25, 4, {9, 13, 17, 21}, 4, true}, // "BRLE", version, width, height, char width, data size
    {4, 2, {2}, 1, false},
    {20, 4, {4, 8, 12, 16}, 4, true}, // width, height, channels, code size
};

// Mutates the code's runs and the header's sizes; libFuzzer's byte mutation otherwise.
class BrleMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
        FuzzRandom random(seed);
        if (size < 4) return LLVMFuzzerMutate(data, size, maxSize);
        const BrleForm& form = Forms[data[1] % 3];
        std::vector<uint8_t> head(data, data + std::min(size, form.codeAt));
        std::vector<uint8_t> code(data + head.size(), data + size);
        const auto step = [&] {
            if (head.size() < form.codeAt) return false;
            const size_t unit = unitBytes(head);
            switch (pickBelow(random, 3)) {
            case 0:
                return setBoundaryField(head, form.fields[pickBelow(random, form.fieldCount)],
                                        form.fieldBytes, false, random);
            case 1:
                return fitSizes(form, head, RunLengthCode(code, unit).elements(), random);
            default: {
                RunLengthCode runs(code, unit);
                if (!runs.mutate(random)) return false;
                code = runs.bytes();
                if (form.hasCodeSize)
                    writeField(head, form.fields[3], 4, false, static_cast<uint32_t>(code.size()));
                return true;
            }
            }
        };
        return mutateInSteps(data, size, maxSize, random, step, [&] {
            head.insert(head.end(), code.begin(), code.end());
            return putBytes(head, data, maxSize);
        });
    }

    // The first input's header with the second's code.
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned) const {
        if (size1 < 4 || size2 < 4 || data1[1] % 3 != data2[1] % 3) return 0;
        const BrleForm& form = Forms[data1[1] % 3];
        if (size1 < form.codeAt || size2 < form.codeAt) return 0;
        std::vector<uint8_t> bytes(data1, data1 + form.codeAt);
        bytes.insert(bytes.end(), data2 + form.codeAt, data2 + size2);
        if (form.hasCodeSize)
            writeField(bytes, form.fields[3], 4, false, static_cast<uint32_t>(size2 - form.codeAt));
        return putBytes(bytes, out, maxOutSize);
    }

private:
    // As the harness reads the code: by the file's char width, by the width that the
    // harness's second byte picks, or by the stream's channels.
    static size_t unitBytes(const std::vector<uint8_t>& head) {
        switch (head[1] % 3) {
        case 0:
            return readField(head, 17, 4, false) == 2 ? 2 : 1;
        case 1:
            return head[1] / 3 % 3 == 2 ? 2 : 1;
        default:
            return RLEUtil::getCharWidth(readField(head, 12, 4, false)) == 2 ? 2 : 1;
        }
    }

    // The sizes to the number of elements the code holds, or one more or one fewer: a row of
    // them, a column or the element count.
    static bool fitSizes(const BrleForm& form, std::vector<uint8_t>& head, uint64_t elements,
                         FuzzRandom& random) {
        const auto count = static_cast<uint32_t>(elements + pickBelow(random, 3) - 1);
        if (form.fieldCount == 1) {
            writeField(head, form.fields[0], form.fieldBytes, false, count);
            return true;
        }
        const size_t row = pickBelow(random, 2);
        writeField(head, form.fields[row], 4, false, count);
        writeField(head, form.fields[1 - row], 4, false, 1);
        return true;
    }
};

} // namespace

FUZZ_CUSTOM_MUTATOR(BrleMutator())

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
