// Density maps of 4096 x 4096 pixels with 8 channels (3 type-index bits, a 5-bit value):
// area operations in pixels per second, with each set of kernels the processor runs,
// beside the memory bandwidth over the same bytes (a vectorised read, a read and write);
// BRLE encoding and decoding in elements per second beside zlib's level 1 (gzip -1) on the
// same raw bytes; the block a joining player is sent; and the terrain detail layer over the
// map: one cell built (texel blocks and vertices) beside a plain pass over the same pixels,
// an updater pass beside the memory read, and the frame after a camera jump beside building
// its cells back to back. Foliage on the same map: building one cell of 32 x 32 blocks beside
// a memcpy of its vertex bytes, a growth pass in pixels per second beside the memory read
// pass, and the growth-state overlay at 512 x 512 beside a plain pass reading every pixel's
// type index and state.
#include "base/3d/null/NullRenderDevice.h"
#include "base/core/Entity.h"
#include "base/image/RawImage.h"
#include "base/io/FileSystem.h"
#include "base/io/MemoryBufferedFile.h"
#include "base/io/RLEUtil.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/terrain/DensityByteKernels.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/terrain/FoliageBlockMesh.h"
#include "base/terrain/FoliageBlockTemplates.h"
#include "base/terrain/FoliageGrowth.h"
#include "base/terrain/FoliageStateOverlay.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/LocalGeometryShape.h"
#include "base/terrain/TerrainDetailTransformGroup.h"
#include "base/terrain/TerrainDetailUpdater.h"
#include "base/util/BitVector.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr u32 Size = 4096;
constexpr u32 Channels = 8;
constexpr u64 Pixels = u64{Size} * Size;
constexpr DensityParallelogram WholeMap{0, 0, Size - 1, 0, 0, Size - 1};

// Fields of one crop and growth state each, with a few odd pixels, like a farm.
std::unique_ptr<BitVector> farmValues() {
    auto bits = BitVector::create(Pixels * Channels);
    std::mt19937 random(1);
    for (u32 z = 0; z < Size; ++z)
        for (u32 x = 0; x < Size; ++x) {
            const u32 field = (x / 173) * 31 + z / 211;
            const u32 value = random() % 64 == 0 ? random() : field * 2654435761u >> 9;
            bits->writeRange((z * Size + x) * Channels, Channels, value & 0xFF);
        }
    return bits;
}

// Serves "farm.brle" (the farm values) and "mask.brle" (the same, as a mask map).
class FarmLoader : public IFileLoader {
public:
    FarmLoader() {
        std::vector<u8> code;
        RLEUtil::encode(*farmValues(), Size * Size, Channels, code);
        file = {'B', 'R', 'L', 'E', 1};
        for (u32 field : {Size, Size, 1u, static_cast<u32>(code.size())})
            for (int i = 0; i < 4; ++i)
                file.push_back(static_cast<u8>(field >> (8 * i)));
        file.insert(file.end(), code.begin(), code.end());
    }
    File* openFile(const char* path, FileMode mode, bool) override {
        if (mode != FileModeRead || !fileExists(path, false)) return nullptr;
        auto copy = std::make_unique<u8[]>(file.size());
        std::memcpy(copy.get(), file.data(), file.size());
        return new MemoryBufferedFile(std::move(copy), static_cast<u32>(file.size()));
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override {
        return std::strcmp(path, "farm.brle") == 0 || std::strcmp(path, "mask.brle") == 0;
    }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }

private:
    std::vector<u8> file;
};

DensityMap& farm(const char* name = "farm.brle") {
    static const bool added = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<FarmLoader>());
        return true;
    }();
    (void)added;
    static std::unique_ptr<DensityMap> maps[2];
    std::unique_ptr<DensityMap>& map = maps[std::strcmp(name, "mask.brle") == 0];
    if (map == nullptr) {
        const DensityMapDesc desc(Channels, 3);
        map = std::make_unique<DensityMap>(name, 3, &desc, nullptr);
        map->load();
    }
    return *map;
}

// Wheat (type 2) of growth states 1 to 20, the channels above the type index.
DensityChannelTest cropTest() {
    return {0, 2, 3, 5, 1, 20, 0, 0};
}

void reportPixels(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Pixels));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pixels * Channels / 8));
}

// The map's bytes as they were loaded; the writing benchmarks start every iteration from
// them, outside the timed region, so that each iteration changes the pixels it claims to
// (a kernel finds a value already there, or no pixel left in its range, only once).
const std::vector<u8>& farmBytes() {
    static const std::vector<u8> bytes = [] {
        const BitVector& bits = *farm().getBits();
        return std::vector<u8>(bits.getData(), bits.getData() + bits.getNumBytes());
    }();
    return bytes;
}

void restoreFarm(benchmark::State& state) {
    state.PauseTiming();
    std::memcpy(farm().getBits()->getData(), farmBytes().data(), farmBytes().size());
    state.ResumeTiming();
}

// The memory references the kernels are measured against, on copies of the map's bytes:
// a read of every byte as 64-bit words (vectorised by the compiler, the bandwidth floor of
// the read-only sums) and a read-and-write of every byte (that of the writing operations).
void BM_MemoryReadPass(benchmark::State& state) {
    const std::vector<u8>& bytes = farmBytes();
    std::vector<u64> words(bytes.size() / sizeof(u64));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(u64));
    for (auto _ : state) {
        u64 sum = 0;
        for (const u64 word : words)
            sum += word;
        benchmark::DoNotOptimize(sum);
    }
    reportPixels(state);
}
BENCHMARK(BM_MemoryReadPass)->Unit(benchmark::kMillisecond);

void BM_MemoryReadWritePass(benchmark::State& state) {
    std::vector<u8> bytes = farmBytes();
    for (auto _ : state) {
        for (u8& byte : bytes)
            byte ^= 0x80;
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}
BENCHMARK(BM_MemoryReadWritePass)->Unit(benchmark::kMillisecond);

// The area operations run with the kernels of their argument (0 the byte tables alone, 1
// SSE2, 2 AVX2), when this processor runs them (else the benchmark is skipped), and with the
// fastest again afterwards: the growth and updater passes, which use the same kernels and
// may run after any of them (the runs interleave), are measured with those.
class KernelsOf {
public:
    explicit KernelsOf(benchmark::State& state) {
        const auto kernels = static_cast<DensityKernels>(state.range(0));
        available = kernels <= getFastestDensityKernels();
        if (available)
            useDensityKernels(kernels);
        else
            state.SkipWithError("not on this processor");
    }
    ~KernelsOf() { useDensityKernels(getFastestDensityKernels()); }
    KernelsOf(const KernelsOf&) = delete;
    KernelsOf& operator=(const KernelsOf&) = delete;

    bool isAvailable() const { return available; }

private:
    bool available = false;
};

void kernelArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("kernels")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
}

void BM_AreaSum(benchmark::State& state) {
    const KernelsOf kernels(state);
    if (!kernels.isAvailable()) return;
    const DensityMap& map = farm();
    for (auto _ : state) {
        DensityAreaCounters counters;
        benchmark::DoNotOptimize(map.getParallelogram(WholeMap, cropTest(), 0, counters));
    }
    reportPixels(state);
}
BENCHMARK(BM_AreaSum)->Apply(kernelArguments);

// Scripts mostly work on fields: the same sum over a 100 x 100 pixel field, where what a
// call costs besides its pixels shows.
void BM_AreaSumField(benchmark::State& state) {
    const KernelsOf kernels(state);
    if (!kernels.isAvailable()) return;
    const DensityMap& map = farm();
    constexpr DensityParallelogram Field{1000, 1000, 99, 0, 0, 99};
    for (auto _ : state) {
        DensityAreaCounters counters;
        benchmark::DoNotOptimize(map.getParallelogram(Field, cropTest(), 0, counters));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100 * 100));
}
BENCHMARK(BM_AreaSumField)->Apply(kernelArguments)->Unit(benchmark::kMicrosecond);

void BM_AreaSet(benchmark::State& state) {
    const KernelsOf kernels(state);
    if (!kernels.isAvailable()) return;
    DensityMap& map = farm();
    const DensityChannelTest anyType{2, 0, 3, 5, 0, 0x7FFFFFFF, 0, 0};
    for (auto _ : state) {
        restoreFarm(state);
        DensityAreaCounters counters;
        benchmark::DoNotOptimize(map.setParallelogram(WholeMap, anyType, 0, 7, -1, counters));
    }
    reportPixels(state);
}
BENCHMARK(BM_AreaSet)->Apply(kernelArguments);

void BM_AreaAdd(benchmark::State& state) {
    const KernelsOf kernels(state);
    if (!kernels.isAvailable()) return;
    DensityMap& map = farm();
    for (auto _ : state) {
        restoreFarm(state);
        DensityAreaCounters counters;
        benchmark::DoNotOptimize(map.addParallelogram(WholeMap, cropTest(), 0, 1, -1, counters));
    }
    reportPixels(state);
}
BENCHMARK(BM_AreaAdd)->Apply(kernelArguments);

void BM_AreaMaskedSet(benchmark::State& state) {
    const KernelsOf kernels(state);
    if (!kernels.isAvailable()) return;
    DensityMap& map = farm();
    const DensityMap& mask = farm("mask.brle");
    const DensityChannelTest maskTest{2, 0, 3, 5, 0, 0x7FFFFFFF, 0x3, 0};
    for (auto _ : state) {
        restoreFarm(state);
        DensityAreaCounters counters;
        benchmark::DoNotOptimize(
            map.setMaskedParallelogram(WholeMap, cropTest(), 0, mask, maskTest, 5, 2, counters));
    }
    reportPixels(state);
}
BENCHMARK(BM_AreaMaskedSet)->Apply(kernelArguments);

void BM_BrleEncode(benchmark::State& state) {
    const BitVector& bits = *farm().getBits();
    std::vector<u8> code;
    for (auto _ : state) {
        RLEUtil::encode(bits, Size * Size, Channels, code);
        benchmark::DoNotOptimize(code.data());
    }
    state.counters["code bytes"] = static_cast<double>(code.size());
    reportPixels(state);
}
BENCHMARK(BM_BrleEncode)->Unit(benchmark::kMillisecond);

void BM_BrleDecode(benchmark::State& state) {
    std::vector<u8> code;
    RLEUtil::encode(*farm().getBits(), Size * Size, Channels, code);
    const auto bits = BitVector::create(Pixels * Channels);
    for (auto _ : state) {
        bits->clear();
        RLEUtil::decodeToBitVector8(code.data(), static_cast<u32>(code.size()), Channels, Channels,
                                    *bits);
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}
BENCHMARK(BM_BrleDecode)->Unit(benchmark::kMillisecond);

void BM_Gzip1Compress(benchmark::State& state) {
    const BitVector& bits = *farm().getBits();
    std::vector<u8> out(compressBound(bits.getNumBytes()));
    uLongf outSize = 0;
    for (auto _ : state) {
        outSize = out.size();
        compress2(out.data(), &outSize, bits.getData(), bits.getNumBytes(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["compressed bytes"] = static_cast<double>(outSize);
    reportPixels(state);
}
BENCHMARK(BM_Gzip1Compress)->Unit(benchmark::kMillisecond);

void BM_Gzip1Decompress(benchmark::State& state) {
    const BitVector& bits = *farm().getBits();
    std::vector<u8> packed(compressBound(bits.getNumBytes()));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, bits.getData(), bits.getNumBytes(), 1);
    std::vector<u8> out(bits.getNumBytes());
    for (auto _ : state) {
        uLongf outSize = out.size();
        uncompress(out.data(), &outSize, packed.data(), packedSize);
        benchmark::DoNotOptimize(out.data());
    }
    reportPixels(state);
}
BENCHMARK(BM_Gzip1Decompress)->Unit(benchmark::kMillisecond);

// What the host does for a joining player, and what the player does with it.
void BM_JoiningPlayerBlock(benchmark::State& state) {
    const DensityMap& map = farm();
    std::vector<u8> block;
    for (auto _ : state) {
        map.compressToBuffer(block);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["block bytes"] = static_cast<double>(block.size());
    reportPixels(state);
}
BENCHMARK(BM_JoiningPlayerBlock)->Unit(benchmark::kMillisecond);

void BM_JoiningPlayerRead(benchmark::State& state) {
    DensityMap& map = farm();
    std::vector<u8> block;
    map.compressToBuffer(block);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            map.decompressFromBuffer(block.data(), static_cast<u32>(block.size())));
    reportPixels(state);
}
BENCHMARK(BM_JoiningPlayerRead)->Unit(benchmark::kMillisecond);


// The terrain detail layer over the farm: a flat terrain of 1025 heights, cells of 8 terrain
// pixels and 32 density pixels (128 cells per side), the five value channels above the type
// index in four texel slots, its cells made on the null device.
class DetailBench : public TerrainDetailTransformGroup {
public:
    using TerrainDetailTransformGroup::buildCell;
    using TerrainDetailTransformGroup::TerrainDetailTransformGroup;
};

struct DetailFixture {
    NullRenderDevice device;
    GeoMipMappingTerrain terrain{nullptr};
    std::unique_ptr<DetailBench> layer;
    std::vector<LocalGeometryShape*> cells;

    DetailFixture() {
        std::vector<u8> heights(1024 * 1024 * 2, 0);
        RawImage image;
        image.width = image.height = 1024;
        image.channels = 1;
        image.bytesPerChannel = 2;
        image.data = heights.data();
        terrain.setHeightmapImage("flat", image);
        terrain.setScales(1.0f / 65535.0f, 1.0f);
        terrain.buildPatches(65, 1024, true, 0.15f, 160.0f, nullptr);
        const DensityMapDesc mapDesc(Channels, 3);
        auto* const map = new DensityMap("farm.brle", 3, &mapDesc, nullptr);
        farm(); // serves the file
        map->load();
        map->addRef();
        TerrainDetailDesc desc;
        desc.densityMap.reset(map);
        desc.cellSize = 8.0f;
        desc.channelOffset = 3;
        desc.numDensityMapChannels = 5;
        desc.typeIndex = 2;
        desc.shaderNames[0] = "densityMap";
        desc.viewDistance = 100.0f;
        layer = std::make_unique<DetailBench>("field", desc, terrain, nullptr);
        layer->streamIn(&device, nullptr, nullptr);
        for (u32 i = 0; i < layer->getNumChildren(); ++i)
            cells.push_back(static_cast<LocalGeometryShape*>(layer->getChildAt(i)));
    }
};

DetailFixture& detail() {
    static DetailFixture fixture;
    return fixture;
}

void BM_DetailCellBuild(benchmark::State& state) {
    DetailFixture& f = detail();
    LocalGeometryShape& cell = *f.cells.front();
    i32 i = 0;
    for (auto _ : state) {
        cell.cellX = i % 128 - 64;
        cell.cellZ = (i / 128) % 128 - 64;
        ++i;
        f.layer->buildCell(cell);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 34 * 34);
}
BENCHMARK(BM_DetailCellBuild)->Unit(benchmark::kMicrosecond);

// The same (p + 2)^2 pixels read with readRange, four slots each, written as as many bytes.
void BM_DetailCellPlainPass(benchmark::State& state) {
    const BitVector& bits = *farm().getBits();
    std::vector<u8> block(34 * 34 * 4);
    u32 i = 0;
    for (auto _ : state) {
        const u32 x0 = (i % 128) * 32, z0 = ((i / 128) % 128) * 32;
        ++i;
        u8* out = block.data();
        for (u32 z = 0; z < 34; ++z)
            for (u32 x = 0; x < 34; ++x) {
                const u32 bit = ((std::min(z0 + z, Size - 1)) * Size + std::min(x0 + x, Size - 1)) * Channels;
                for (u32 slot = 0; slot < 4; ++slot)
                    *out++ = static_cast<u8>(bits.readRange(bit + 3 + slot, 1) * 255);
            }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 34 * 34);
}
BENCHMARK(BM_DetailCellPlainPass)->Unit(benchmark::kMicrosecond);

// One whole updater pass per iteration, the delta changing sign so that pixels change.
void BM_DetailUpdaterPass(benchmark::State& state) {
    DetailFixture& f = detail();
    TerrainDetailUpdater updater("bench", f.layer.get(), 3, 5, 0, 31, 1, 0, 3, 1, 1000.0f);
    i32 delta = 1;
    for (auto _ : state) {
        updater.setDeltaValue(delta);
        delta = -delta;
        updater.update(1000.0f);
        benchmark::DoNotOptimize(updater.getPassCursor());
    }
    reportPixels(state);
}
BENCHMARK(BM_DetailUpdaterPass)->Unit(benchmark::kMillisecond);

// The frame after the camera jumps between two places a kilometre apart, which builds the
// whole ring at once; its counter is the cells built.
void BM_DetailRingJump(benchmark::State& state) {
    DetailFixture& f = detail();
    RenderState renderState{nullptr, nullptr};
    CameraState camera{renderState};
    f32 x = -500.0f;
    u32 built = 0;
    for (auto _ : state) {
        camera.position[0] = x;
        x = -x;
        f.layer->updateRendered(16.0f, camera);
        built = f.layer->getCellsBuiltThisFrame();
    }
    state.counters["cells"] = built;
}
BENCHMARK(BM_DetailRingJump)->Unit(benchmark::kMillisecond);

// The cells of a ring built one after the other, without the grid's work.
void BM_DetailRingBuilds(benchmark::State& state) {
    DetailFixture& f = detail();
    const u32 ring = static_cast<u32>(state.range(0));
    LocalGeometryShape& cell = *f.cells.front();
    for (auto _ : state)
        for (u32 i = 0; i < ring; ++i) {
            cell.cellX = static_cast<i32>(i % 16) - 8;
            cell.cellZ = static_cast<i32>(i / 16) - 8;
            f.layer->buildCell(cell);
        }
    state.counters["cells"] = static_cast<double>(ring);
}
BENCHMARK(BM_DetailRingBuilds)->Arg(278)->Unit(benchmark::kMillisecond);
// Foliage over the farm map: a layer of the 5-bit values above the type index, 128 cells
// per side of 32 x 32 density pixels, 15 growth states.
constexpr u32 FoliageCells = 128;
constexpr u32 FoliageBlocks = 32;

class FarmFoliage : public Entity, public FoliageGrowth {
public:
    explicit FarmFoliage(i32 typeIndex) : Entity("farmFoliage", true, 14) {
        Setup setup;
        setup.densityMap = &farm();
        setup.channelOffset = 3;
        setup.numDensityMapChannels = 5;
        setup.typeIndex = typeIndex;
        setup.cellsPerSide = FoliageCells;
        setup.densityPixelsPerCell = static_cast<f32>(Size) / FoliageCells;
        setup.numStates = 15;
        setup.growthNumStates = 15;
        setup.growthStateTime = 1000.0f;
        initGrowth(setup);
    }

protected:
    void onGrowthCellChanged(u32, u32) override {}
};

struct FoliageCellBench {
    FarmFoliage layer{-1};
    FoliageBlockMesh mesh;
    FoliageStateLooks looks;
    FoliageBlockTemplates templates; // built once, with the layer
    FoliageBlockStamps stamps;
    FoliageBlockGrid grid;
    std::vector<FoliageBlockRecord> records;
    std::vector<FoliageVertex> vertices;

    FoliageCellBench() : records(FoliageBlocks * FoliageBlocks),
                         vertices(FoliageBlocks * FoliageBlocks * FoliageBlockMesh::BuiltInVertexCount) {
        mesh.setBuiltIn();
        f32 ones[16], variance[16], cells[16][4];
        for (u32 i = 0; i < 16; ++i) {
            ones[i] = 1.0f;
            variance[i] = 0.3f;
            cells[i][0] = cells[i][1] = 0.0f;
            cells[i][2] = cells[i][3] = 1.0f;
        }
        looks.set(1, ones, ones, variance, variance, variance, cells);
        looks.useShapeNormals = false;
        templates.build(mesh, looks);
        grid = {FoliageBlocks, static_cast<f32>(Size) / FoliageCells, 16.0f, Size, looks.width,
                looks.horizontalPositionVariance};
    }

    // The blocks of a cell, as the layer places them.
    u32 place(u32 ix, u32 iz) {
        const FoliageGrowth::StateReader reader = layer.getStateReader();
        if (!templates.empty())
            return templates.placeBlocks(grid, ix, iz, reader, Channels, FoliageGround{}, stamps);
        const auto readState = [reader](u32 x, u32 z, u32& state) {
            const u32 plant = reader.readPlant((z * Size + x) * Channels);
            state = plant - 1;
            return plant != 0;
        };
        const auto prefetchRow = [&](u32 x0, u32 x1, u32 z) {
            reader.prefetch((z * Size + x0) * Channels, (z * Size + x1 + 1) * Channels - 1);
        };
        return placeFoliageBlocks(grid, ix, iz, readState, records.data(), prefetchRow);
    }

    // A cell as the layer builds it: its blocks placed and their vertices written; returns
    // the vertex bytes written.
    std::size_t build(u32 ix, u32 iz) {
        const u32 count = place(ix, iz);
        if (templates.empty())
            mesh.writeBlocks(looks, FoliageGround{}, records.data(), count, vertices.data());
        else
            templates.writeBlocks(stamps, vertices.data());
        return vertexBytes(count);
    }

    static std::size_t vertexBytes(u32 blocks) {
        return std::size_t{blocks} * FoliageBlockMesh::BuiltInVertexCount * sizeof(FoliageVertex);
    }
};

// Both visit the cells in the same order (every 97th of the map's 128 x 128) and report the
// vertex bytes of the blocks each cell holds.
u32 nextFoliageCell(u32 cell) {
    return (cell + 97) % (FoliageCells * FoliageCells);
}

void BM_FoliageCellBuild(benchmark::State& state) {
    FoliageCellBench bench;
    u32 cell = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes += bench.build(cell % FoliageCells, cell / FoliageCells);
        benchmark::DoNotOptimize(bench.vertices.data());
        cell = nextFoliageCell(cell);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FoliageCellBuild)->Unit(benchmark::kMicrosecond);

// The reference: a memcpy of exactly the bytes the build writes for each cell (the cells'
// block counts taken before timing).
void BM_FoliageCellMemcpy(benchmark::State& state) {
    FoliageCellBench bench;
    std::vector<u32> cellBytes(FoliageCells * FoliageCells);
    for (u32 cell = 0; cell < cellBytes.size(); ++cell)
        cellBytes[cell] = static_cast<u32>(
            FoliageCellBench::vertexBytes(bench.place(cell % FoliageCells, cell / FoliageCells)));
    const std::vector<FoliageVertex> source(bench.vertices.size());
    std::vector<FoliageVertex> target(source.size());
    u32 cell = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), cellBytes[cell]);
        benchmark::ClobberMemory();
        bytes += cellBytes[cell];
        cell = nextFoliageCell(cell);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FoliageCellMemcpy)->Unit(benchmark::kMicrosecond);

// One whole pass of wheat (type 2) growth over the map: a cycle of 1000 ms ends and its
// pass visits every cell at once.
void BM_FoliageGrowthPass(benchmark::State& state) {
    FarmFoliage wheat(2);
    for (auto _ : state) {
        restoreFarm(state);
        wheat.update(1000.0f);
        benchmark::DoNotOptimize(wheat.getPassIndex());
    }
    reportPixels(state);
}
BENCHMARK(BM_FoliageGrowthPass)->Unit(benchmark::kMillisecond);

// The growth-state map of wheat at 512 x 512 (blocks of 8 x 8 pixels).
void BM_FoliageStateOverlay512(benchmark::State& state) {
    FarmFoliage wheat(2);
    FoliageStateOverlay overlay("farmStates", 512, 512);
    for (u32 v = 0; v < 16; ++v)
        overlay.setGrowthStateColor(wheat, v, static_cast<f32>(v) / 16.0f, 0.5f, 0.0f);
    for (auto _ : state) {
        overlay.generateGrowthStateColors();
        benchmark::DoNotOptimize(overlay.getImage().data());
    }
    reportPixels(state);
}
BENCHMARK(BM_FoliageStateOverlay512)->Unit(benchmark::kMillisecond);

void BM_TypeAndStateReadPass(benchmark::State& state) {
    const BitVector& bits = *farm().getBits();
    for (auto _ : state) {
        u32 sum = 0;
        for (u32 p = 0; p < Pixels; ++p)
            sum += bits.readRange(p * Channels, 3) + bits.readRange(p * Channels + 3, 4);
        benchmark::DoNotOptimize(sum);
    }
    reportPixels(state);
}
BENCHMARK(BM_TypeAndStateReadPass)->Unit(benchmark::kMillisecond);

} // namespace
