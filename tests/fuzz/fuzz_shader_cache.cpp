// Shader cache files of any shape through the shader builder: the file is read and every
// key it names is fetched (unpacked and recreated) on the null device. No read outside the
// file, and no allocation beyond the file's size or the bound on an unpacked program.

#include "FuzzTextFile.h"
#include "ShaderBlobMutator.h"
#include "base/3d/null/NullRenderDevice.h"
#include "base/io/FileSystem.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/ShaderCacheFile.h"
#include "base/util/LzmaBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string cacheFile;

// The five shader sources as one-line texts, and the cache file as the fuzzer gives it.
class FuzzLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode mode, bool) override {
        if (mode != FileModeRead) return nullptr;
        if (std::strcmp(path, "fuzz/shader_cache/shader.wad") == 0)
            return new FuzzTextFile(cacheFile);
        if (std::strncmp(path, "shared/shader/", 14) == 0) return new FuzzTextFile("float4 f;\n");
        return nullptr;
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char*, bool) override { return false; }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }
};

ShaderBuilder& builder() {
    static NullRenderDevice device;
    static ShaderBuilder* const instance = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<FuzzLoader>());
        ShaderBuilderSetup setup;
        setup.device = &device;
        setup.deviceType = 3;
        setup.profileFolder = "fuzz/";
        return new ShaderBuilder(setup);
    }();
    return *instance;
}

// A cache file as the engine's reader takes it apart: the hash records, and each program's
// packed bytes (none when they lie outside the file) with its unpacked size.
struct CacheProgram {
    std::vector<uint8_t> packed;
    uint32_t unpackedSize = 0;
};

struct Cache {
    std::vector<ShaderCacheHash> hashes;
    std::vector<CacheProgram> programs;
};

bool readCache(const uint8_t* data, size_t size, Cache& cache) {
    ShaderCacheContents contents;
    if (!readShaderCacheFile(data, static_cast<u32>(size), contents)) return false;
    cache.hashes = contents.hashes;
    for (const ShaderCacheEntry& entry : contents.programs) {
        CacheProgram& program = cache.programs.emplace_back();
        if (entry.inside)
            program.packed.assign(data + entry.offset, data + entry.offset + entry.packedSize);
        program.unpackedSize = entry.unpackedSize;
    }
    return true;
}

std::vector<uint8_t> writeCache(const Cache& cache) {
    std::vector<ShaderCacheProgram> programs;
    for (const CacheProgram& program : cache.programs)
        programs.push_back(
            {program.packed.data(), static_cast<u32>(program.packed.size()), program.unpackedSize});
    return writeShaderCacheFile(cache.hashes, programs);
}

// Hash records swapped, duplicated or dropped, or one pointed at a boundary program index;
// programs swapped, duplicated or dropped; a program unpacked, mutated as a shader blob and
// packed again, its unpacked size following; or a word of the header or the program table
// (counts, offsets, sizes) set to a boundary value as the file is written.
class ShaderCacheMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
        FuzzRandom random(seed);
        Cache cache;
        const bool read = readCache(data, size, cache);
        bool damageTables = false;
        const auto step = [&] {
            if (!read) return false;
            switch (pickBelow(random, 5)) {
            case 0:
                return reorderItems(cache.hashes, random);
            case 1:
                return pointHash(cache, random);
            case 2:
                return reorderItems(cache.programs, random);
            case 3:
                return !cache.programs.empty() &&
                       mutateProgram(cache.programs[pickBelow(random, cache.programs.size())],
                                     random, maxSize - std::min(maxSize, size));
            default:
                damageTables = true;
                return true;
            }
        };
        return mutateInSteps(data, size, maxSize, random, step, [&] {
            std::vector<uint8_t> bytes = writeCache(cache);
            const size_t tableWords =
                (ShaderCacheHeaderSize + ShaderCacheEntrySize * cache.programs.size()) / 4;
            if (damageTables && !bytes.empty())
                setBoundaryField(bytes, 4 * pickBelow(random, tableWords), 4, false, random);
            return putBytes(bytes, data, maxSize);
        });
    }

    // The first file with a program of the second and a hash record of the second naming it.
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const {
        FuzzRandom random(seed);
        Cache into;
        Cache from;
        if (!readCache(data1, size1, into) || !readCache(data2, size2, from) ||
            from.programs.empty() || from.hashes.empty())
            return 0;
        ShaderCacheHash hash = from.hashes[pickBelow(random, from.hashes.size())];
        hash.vertexIndex = hash.fragmentIndex = static_cast<u32>(into.programs.size());
        into.programs.push_back(from.programs[pickBelow(random, from.programs.size())]);
        insertItem(into.hashes, hash, random);
        return putBytes(writeCache(into), out, maxOutSize);
    }

private:
    static bool pointHash(Cache& cache, FuzzRandom& random) {
        if (cache.hashes.empty()) return false;
        ShaderCacheHash& hash = cache.hashes[pickBelow(random, cache.hashes.size())];
        const u32 count = static_cast<u32>(cache.programs.size());
        const u32 indexes[] = {0, count - 1, count, boundaryValue(random)};
        (pickBelow(random, 2) == 0 ? hash.vertexIndex : hash.fragmentIndex) =
            indexes[pickBelow(random, std::size(indexes))];
        return true;
    }

    static bool mutateProgram(CacheProgram& program, FuzzRandom& random, size_t room) {
        if (program.packed.empty() || program.unpackedSize > (1u << 20)) return false;
        std::vector<uint8_t> blob(program.unpackedSize);
        if (!decompressLzma(program.packed.data(), program.packed.size(), blob.data(),
                            blob.size()) ||
            !ShaderBlobMutator::mutateBlob(blob, random, room))
            return false;
        size_t packedSize = 0;
        const auto packed = compressLzmaSmall(blob.data(), blob.size(), packedSize);
        if (packed == nullptr) return false;
        program.packed.assign(packed.get(), packed.get() + packedSize);
        program.unpackedSize = static_cast<uint32_t>(blob.size());
        return true;
    }
};

} // namespace

FUZZ_CUSTOM_MUTATOR(ShaderCacheMutator())

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    ShaderBuilder& shaders = builder();
    cacheFile.assign(reinterpret_cast<const char*>(data), size);
    if (!shaders.loadShaderCache(shaders.getCachePath())) return 0;
    const std::map<ShaderKey, u32> vertexKeys = shaders.getVertexProgramsByKey();
    const std::map<ShaderKey, u32> fragmentKeys = shaders.getFragmentProgramsByKey();
    for (const auto& [key, index] : vertexKeys)
        shaders.fetchCachedShader(key, true);
    for (const auto& [key, index] : fragmentKeys)
        shaders.fetchCachedShader(key, false);
    return 0;
}
