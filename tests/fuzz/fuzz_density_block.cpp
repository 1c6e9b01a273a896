// Feeds arbitrary bytes to the density block reader of a 32 x 32 map of 8 or 12 channels.
// A block either changes nothing or gives a map that travels back unchanged.
#include "RecordMutator.h"
#include "RunLengthCode.h"

#include "base/io/FileSystem.h"
#include "base/io/MemoryBufferedFile.h"
#include "base/io/RLEUtil.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/util/BitVector.h"
#include "base/util/LzmaBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr u32 Size = 32;

// Serves "zero8.brle" and "zero12.brle": all-zero maps of Size x Size.
class ZeroMapLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode mode, bool) override {
        const u32 channels = channelsOf(path);
        if (mode != FileModeRead || channels == 0) return nullptr;
        const auto zeros = BitVector::create(Size * Size * channels);
        std::vector<u8> code;
        RLEUtil::encode(*zeros, Size * Size, channels, code);
        std::vector<u8> file = {'B', 'R', 'L', 'E', 1};
        for (u32 field : {Size, Size, RLEUtil::getCharWidth(channels), u32(code.size())})
            for (int i = 0; i < 4; ++i)
                file.push_back(static_cast<u8>(field >> (8 * i)));
        file.insert(file.end(), code.begin(), code.end());
        auto block = std::make_unique<u8[]>(file.size());
        std::memcpy(block.get(), file.data(), file.size());
        return new MemoryBufferedFile(std::move(block), static_cast<u32>(file.size()));
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override { return channelsOf(path) != 0; }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }

private:
    static u32 channelsOf(const char* path) {
        if (std::strcmp(path, "zero8.brle") == 0) return 8;
        if (std::strcmp(path, "zero12.brle") == 0) return 12;
        return 0;
    }
};

std::unique_ptr<DensityMap> makeMap(const char* name, u32 channels) {
    const DensityMapDesc desc(channels, 2);
    auto map = std::make_unique<DensityMap>(name, 3, &desc, nullptr);
    if (!map->load()) std::abort();
    return map;
}

// The input after its first byte is a block: the code size, then the LZMA-packed code. The
// mutator unpacks the code, changes its runs (or libFuzzer's byte mutation changes it) and
// packs it again with the size following, or sets the size to a boundary value; libFuzzer's
// byte mutation of the whole input otherwise, and when the block does not unpack.
class DensityBlockMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
        FuzzRandom random(seed);
        std::vector<uint8_t> input(data, data + size);
        std::vector<uint8_t> code;
        const bool unpacked = unpack(input, code);
        bool codeChanged = false;
        const auto step = [&] {
            const size_t choice = pickBelow(random, 3);
            if (choice == 0) return setBoundaryField(input, 1, 4, false, random);
            if (!unpacked) return false;
            if (choice == 1) {
                RunLengthCode runs(code, input[0] & 1 ? 2 : 1);
                if (!runs.mutate(random)) return false;
                code = runs.bytes();
            } else if (!mutateBytes(code, maxSize - std::min(maxSize, size))) {
                return false;
            }
            codeChanged = true;
            writeField(input, 1, 4, false, static_cast<uint32_t>(code.size()));
            return true;
        };
        return mutateInSteps(data, size, maxSize, random, step, [&] {
            if (codeChanged && !pack(code, input)) return size_t{0};
            return putBytes(input, data, maxSize);
        });
    }

    // A block is one packed code: the mutator changes its runs instead.
    size_t crossOver(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*, size_t,
                     unsigned) const {
        return 0;
    }

private:
    // The block's code, when it unpacks to the size it gives (at most a megabyte).
    static bool unpack(const std::vector<uint8_t>& input, std::vector<uint8_t>& code) {
        if (input.size() < 5 + kLzmaPropertiesSize) return false;
        const uint32_t codeSize = readField(input, 1, 4, false);
        if (codeSize > (1u << 20)) return false;
        code.resize(codeSize);
        return decompressLzma(input.data() + 5, input.size() - 5, code.data(), codeSize);
    }

    // The code packed again behind the input's first byte and its code size.
    static bool pack(const std::vector<uint8_t>& code, std::vector<uint8_t>& input) {
        size_t packedSize = 0;
        const auto packed = compressLzmaSmall(code.data(), code.size(), packedSize);
        if (packed == nullptr) return false;
        input.resize(5);
        input.insert(input.end(), packed.get(), packed.get() + packedSize);
        return true;
    }
};

} // namespace

FUZZ_CUSTOM_MUTATOR(DensityBlockMutator())

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool added = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<ZeroMapLoader>());
        return true;
    }();
    (void)added;
    if (size < 1 || size > (1u << 20)) return 0;
    const bool wide = data[0] & 1;
    const auto map = makeMap(wide ? "zero12.brle" : "zero8.brle", wide ? 12 : 8);
    if (!map->decompressFromBuffer(data + 1, static_cast<u32>(size - 1))) {
        const BitVector& bits = *map->getBits();
        for (u32 i = 0; i < bits.getNumBytes(); ++i)
            if (bits.getData()[i] != 0) std::abort();
        return 0;
    }
    std::vector<u8> block;
    if (!map->compressToBuffer(block)) std::abort();
    const auto copy = makeMap(wide ? "zero12.brle" : "zero8.brle", wide ? 12 : 8);
    if (!copy->decompressFromBuffer(block.data(), static_cast<u32>(block.size())) ||
        std::memcmp(copy->getBits()->getData(), map->getBits()->getData(),
                    map->getBits()->getNumBytes()) != 0)
        std::abort();
    return 0;
}
