// Geometry loading, side by side with references:
// - the vertex-cache order of a mesh (the engine's greedy 64-entry order) beside
//   libmeshoptimizer's meshopt_optimizeVertexCache, at about 1k, 10k, 100k and 1M triangles,
//   and alone on index patterns of hostile scene files (a vertex shared by most triangles,
//   degenerate triangles, a small vertex range), each within a bound of time per triangle;
// - packing a mesh with position, normal, tangent, two texture sets, colour and four skin
//   weights into the device layout, beside memcpy of the same output size. A triangle set
//   never stores tangents: they are generated from the triangles during packing, so the
//   case with tangents ("tangents:1") includes generating them; "tangents:0" packs the same
//   layout without them. The mesh is packed as the geometry packs it, after the vertex-cache
//   optimisation;
// - reading a 50 MB external shapes file (the records parsed into triangle sets) beside
//   reading the same bytes into memory;
// - the skinning constants of 1,000 shapes of 60 bones each (skin matrix, rotation
//   quaternion and dual quaternion per bone, written to constant registers) beside a GLM
//   loop doing the same conversions.

// The dual quaternion extension is marked experimental in GLM.
#define GLM_ENABLE_EXPERIMENTAL

#include "base/3d/null/NullRenderDevice.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/render/Shader.h"
#include "base/scene/BkShape.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/loader/ExternalShapesFile.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/VertexCacheOptimizer.h"
#include "base/scene/VertexPacking.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/dual_quaternion.hpp>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Two triangles per cell of a side × side grid, in random triangle order.
std::vector<u32> shuffledGrid(u32 side) {
    std::vector<u32> triangles;
    const u32 width = side + 1;
    for (u32 r = 0; r < side; ++r)
        for (u32 c = 0; c < side; ++c) {
            const u32 a = r * width + c;
            triangles.insert(triangles.end(), {a, a + width, a + 1, a + 1, a + width, a + width + 1});
        }
    std::vector<u32> order(triangles.size() / 3);
    for (u32 i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<u32> shuffled;
    for (const u32 t : order)
        shuffled.insert(shuffled.end(), &triangles[3 * t], &triangles[3 * t + 3]);
    return shuffled;
}

// Grid sides giving about 1k, 10k, 100k and 1M triangles.
void gridSides(benchmark::internal::Benchmark* b) {
    for (const int side : {22, 71, 224, 708})
        b->Arg(side);
}

void BM_CacheOrder_Engine(benchmark::State& state) {
    const auto side = static_cast<u32>(state.range(0));
    const std::vector<u32> source = shuffledGrid(side);
    std::vector<u32> destination(source.size());
    const u32 vertexCount = (side + 1) * (side + 1);
    for (auto _ : state) {
        optimizeVertexCache32(source.data(), destination.data(),
                              static_cast<u32>(source.size() / 3), 0, vertexCount);
        benchmark::DoNotOptimize(destination.data());
    }
    state.counters["triangles"] = static_cast<double>(source.size() / 3);
}
BENCHMARK(BM_CacheOrder_Engine)->Apply(gridSides)->Unit(benchmark::kMillisecond);

void BM_CacheOrder_Meshoptimizer(benchmark::State& state) {
    const auto side = static_cast<u32>(state.range(0));
    const std::vector<u32> source = shuffledGrid(side);
    std::vector<u32> destination(source.size());
    const u32 vertexCount = (side + 1) * (side + 1);
    for (auto _ : state) {
        meshopt_optimizeVertexCache(destination.data(), source.data(), source.size(), vertexCount);
        benchmark::DoNotOptimize(destination.data());
    }
    state.counters["triangles"] = static_cast<double>(source.size() / 3);
}
BENCHMARK(BM_CacheOrder_Meshoptimizer)->Apply(gridSides)->Unit(benchmark::kMillisecond);

// Index patterns of hostile scene files. A file that declares many triangles and writes a
// few leaves the rest as the same degenerate triangle on vertex 0.
enum HostilePattern : int {
    SameDegenerateTriangle, // 0 0 0 throughout
    FanAroundOneVertex,     // every triangle on vertex 0
    SharedVertexInAGrid,    // a shuffled grid in which every other triangle has one corner on a
                            // vertex of its own
    SmallVertexRange,       // random triangles over 100 vertices
};

// The triangles (3 indices each) and the vertex range of a pattern.
std::vector<u32> hostileTriangles(HostilePattern pattern, u32 triangleCount, u32& vertexRange) {
    std::vector<u32> triangles;
    std::mt19937 random(11);
    switch (pattern) {
    case SameDegenerateTriangle:
        triangles.assign(3 * static_cast<size_t>(triangleCount), 0);
        vertexRange = 1;
        break;
    case FanAroundOneVertex:
        for (u32 i = 0; i < triangleCount; ++i)
            triangles.insert(triangles.end(), {0, 1 + i, 1 + (i + 1) % triangleCount});
        vertexRange = triangleCount + 1;
        break;
    case SharedVertexInAGrid: {
        const auto side = static_cast<u32>(std::sqrt(triangleCount / 2.0));
        triangles = shuffledGrid(side);
        const u32 shared = (side + 1) * (side + 1);
        for (size_t i = 0; i < triangles.size(); i += 6)
            triangles[i] = shared;
        vertexRange = shared + 1;
        break;
    }
    case SmallVertexRange:
        vertexRange = 100;
        triangles.resize(3 * static_cast<size_t>(triangleCount));
        for (u32& index : triangles)
            index = random() % vertexRange;
        break;
    }
    return triangles;
}

// The processor time of this thread, in seconds.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Every pattern at 4k, 64k and 2M triangles. Each run must stay within 50 ms and 5 µs a
// triangle of processor time (10 s at 2M), where an order that rescores every triangle
// around the shared vertex at each step takes seconds at 64k and minutes at 2M.
void BM_CacheOrder_HostilePatterns(benchmark::State& state) {
    u32 vertexRange = 0;
    const auto triangleCount = static_cast<u32>(state.range(1));
    const std::vector<u32> source =
        hostileTriangles(static_cast<HostilePattern>(state.range(0)), triangleCount, vertexRange);
    std::vector<u32> destination(source.size());
    const auto count = static_cast<u32>(source.size() / 3);
    const double bound = 0.05 + 5e-6 * count;
    for (auto _ : state) {
        const double start = threadSeconds();
        optimizeVertexCache32(source.data(), destination.data(), count, 0, vertexRange);
        benchmark::DoNotOptimize(destination.data());
        if (threadSeconds() - start > bound) {
            state.SkipWithError("slower than 50 ms and 5 microseconds a triangle");
            break;
        }
    }
    state.counters["triangles"] = count;
}
BENCHMARK(BM_CacheOrder_HostilePatterns)
    ->ArgNames({"pattern", "triangles"})
    ->ArgsProduct({{SameDegenerateTriangle, FanAroundOneVertex, SharedVertexInAGrid, SmallVertexRange},
                   {1 << 12, 1 << 16, 1 << 21}})
    ->Unit(benchmark::kMillisecond);

constexpr u32 PackedMask = VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatTexCoord1 |
                           VertexFormatColor | VertexFormatSkinning;

// A grid of random attributes, its triangles in random order, then optimised for the vertex
// cache as the geometry does before it packs a mesh.
std::unique_ptr<IndexedTriangleSet> packingMesh() {
    const u32 side = 300;
    auto set = std::make_unique<IndexedTriangleSet>();
    set->allocateVertexData((side + 1) * (side + 1), PackedMask);
    std::mt19937 random(3);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    for (auto* array : {&set->positions, &set->texCoords[0], &set->texCoords[1], &set->colors,
                        &set->blendWeights})
        for (f32& x : *array)
            x = unit(random);
    for (u32 v = 0; v < set->vertexCount; ++v)
        set->normals[3 * v + 1] = 1.0f;
    const std::vector<u32> triangles = shuffledGrid(side);
    set->allocateIndices(static_cast<u32>(triangles.size()));
    for (u32 i = 0; i < set->indexCount; ++i)
        set->setIndex(i, triangles[i]);
    // One material's subset over every triangle, as a loaded mesh has: the optimisation
    // reorders subsets only.
    set->subsets.push_back({0, set->vertexCount, 0, set->indexCount});
    set->optimizeIndices32();
    return set;
}

// tangents:1: tangents generated from the triangles and written; 0: the same layout
// without them.
void BM_PackVertices_Engine(benchmark::State& state) {
    const auto set = packingMesh();
    const bool tangents = state.range(0) != 0;
    VertexDeclarationDesc desc;
    const MeshVertexFormat format = vertexFormatFromMeshFlags(desc, PackedMask, tangents);
    std::vector<u8> out(packedVertexSize(PackedMask, format.writesTangents) * set->vertexCount);
    for (auto _ : state) {
        packVertexData(*set, out.data(), format.writesTangents, tangents, format.firstTexCoordSet);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(out.size()));
}
// Both sides are timed by the wall clock: the engine shares the tangents of a large mesh
// with the worker pool, whose threads the calling thread's processor time leaves out.
BENCHMARK(BM_PackVertices_Engine)->ArgNames({"tangents"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The output size of the engine's run with the same argument.
void BM_PackVertices_Memcpy(benchmark::State& state) {
    const auto set = packingMesh();
    const size_t size = packedVertexSize(PackedMask, state.range(0) != 0) * set->vertexCount;
    std::vector<u8> in(size, 1), out(size);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(size));
}
BENCHMARK(BM_PackVertices_Memcpy)->ArgNames({"tangents"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// A shapes file of about 50 MB: mesh records of 100,000 vertices with normals, one
// texture set and colours, written once into the temporary folder.
class ShapesFile {
public:
    ShapesFile() {
        folder = std::filesystem::temp_directory_path() / "brennick-bench-shapes";
        std::filesystem::create_directories(folder);
        const u32 records = 8;
        word(2).word(records);
        for (u32 r = 0; r < records; ++r)
            addMesh(r);
        std::ofstream(path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(folder.string() + "/"));
    }
    ~ShapesFile() { std::filesystem::remove_all(folder); }

    std::string path() const { return (folder / "bench.shapes").string(); }
    size_t size() const { return bytes.size(); }

private:
    ShapesFile& word(u32 value) {
        for (const int shift : {24, 16, 8, 0})
            bytes.push_back(static_cast<u8>(value >> shift));
        return *this;
    }
    void addMesh(u32 record) {
        const u32 vertices = 100000, indices = 3 * 190000;
        const u32 floats = vertices * (3 + 3 + 2 + 3);
        const u32 payload = 4 + 4 + 4 + 16 + 16 + 16 + 4 * indices + 4 * floats + 4;
        word(1).word(payload).word(4).word(0x6d657368).word(record + 1);
        for (u32 i = 0; i < 4; ++i)
            word(0);
        word(indices).word(1).word(vertices).word(VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatColor);
        word(0).word(vertices).word(0).word(indices);
        for (u32 i = 0; i < indices; ++i)
            word((i * 7919u) % vertices);
        for (u32 i = 0; i < floats; ++i)
            word(0x3F800000u + (i & 0xFFFF));
        word(0);
    }

    std::filesystem::path folder;
    std::vector<u8> bytes;
};

ShapesFile& shapesFile() {
    static ShapesFile file;
    return file;
}

void BM_ShapesFile_Engine(benchmark::State& state) {
    const std::string path = shapesFile().path();
    for (auto _ : state) {
        const std::vector<ExternalShapeRecord> records = readExternalShapesFile(path.c_str(), "bench");
        benchmark::DoNotOptimize(records.data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(shapesFile().size()));
}
BENCHMARK(BM_ShapesFile_Engine)->Unit(benchmark::kMillisecond);

void BM_ShapesFile_ReadIntoMemory(benchmark::State& state) {
    const std::string path = shapesFile().path();
    for (auto _ : state) {
        std::vector<u8> bytes(shapesFile().size());
        FILE* const file = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(shapesFile().size()));
}
BENCHMARK(BM_ShapesFile_ReadIntoMemory)->Unit(benchmark::kMillisecond);

constexpr u32 SkinnedShapes = 1000;
constexpr u32 BonesPerShape = 60;

// A device that keeps the vertex constants it is given, as a real one does.
class ConstantRegisterDevice : public NullRenderDevice {
public:
    void setShaderParameter(bool, u32 index, const f32* value) override {
        std::memcpy(&registers[4 * index], value, 4 * sizeof(f32));
    }
    std::vector<f32> registers = std::vector<f32>(4 * 256);
};

// A chain of posed bones and 1,000 shapes of one skinned mesh bound to them, the bones then
// moved away from the bind pose.
struct SkinnedScene {
    SkinnedScene() {
        auto* const mesh = new IndexedTriangleSet();
        mesh->allocateVertexData(3, VertexFormatSkinning);
        mesh->allocateIndices(3);
        for (u32 i = 0; i < 3; ++i) mesh->setIndex(i, i);
        mesh->subsets.push_back({0, 3, 0, 3});
        auto* const geometry =
            new IndexedTriangleSetGeometry(nullptr, "skinned", mesh, 0, {0, 0, 0}, 1.0f);
        TransformGroup* parent = &root;
        for (u32 i = 0; i < BonesPerShape; ++i) {
            auto* const bone = new TransformGroup("bone");
            const f32 a = 0.05f * static_cast<f32>(i);
            bone->setTRS({0.0f, 0.3f, 0.1f * a}, {a, 0.5f * a, -a}, {1.0f, 1.0f, 1.0f});
            parent->addChild(bone, AppendChildIndex);
            bones.push_back(bone);
            parent = bone;
        }
        for (u32 s = 0; s < SkinnedShapes; ++s) {
            root.setTranslation({static_cast<f32>(s), 0.0f, 0.0f}); // a bind pose per shape
            auto* const shape = new BkShape("shape", geometry);
            root.addChild(shape, AppendChildIndex);
            shape->setSkinBones(bones.data(), BonesPerShape);
            shapes.push_back(shape);
        }
        for (u32 i = 0; i < BonesPerShape; ++i)
            static_cast<TransformGroup*>(bones[i])->setRotation({0.3f, 0.01f * static_cast<f32>(i), 0.2f});
        for (RawTransformGroup* bone : bones) bone->getWorldTransform();
    }

    TransformGroup root{"root"};
    std::vector<RawTransformGroup*> bones;
    std::vector<BkShape*> shapes;
};

SkinnedScene& skinnedScene() {
    static SkinnedScene scene;
    return scene;
}

void BM_SkinConstants_Engine(benchmark::State& state) {
    SkinnedScene& scene = skinnedScene();
    ConstantRegisterDevice device;
    RenderState renderState(&device, nullptr);
    const CameraState camera(renderState);
    Shader shader;
    shader.blendMatrices = 8;
    for (auto _ : state) {
        for (const BkShape* shape : scene.shapes)
            BkShape::setSkinningShaderConstants(camera, *shape, shader);
        benchmark::DoNotOptimize(device.registers.data());
    }
    state.SetItemsProcessed(static_cast<i64>(state.iterations()) * SkinnedShapes * BonesPerShape);
}
BENCHMARK(BM_SkinConstants_Engine)->Unit(benchmark::kMillisecond);

void BM_SkinConstants_Glm(benchmark::State& state) {
    SkinnedScene& scene = skinnedScene();
    std::vector<glm::mat4> boneWorld;
    for (RawTransformGroup* bone : scene.bones) boneWorld.push_back(glm::make_mat4(bone->getWorldTransform().m));
    std::vector<glm::mat4> inverseBind;
    for (const BkShape* shape : scene.shapes)
        for (const Matrix4& m : shape->getSkin()->inverseBindMatrices) inverseBind.push_back(glm::make_mat4(m.m));
    std::vector<f32> registers(4 * 256);
    for (auto _ : state) {
        for (u32 s = 0; s < SkinnedShapes; ++s) {
            for (u32 i = 0; i < BonesPerShape; ++i) {
                const glm::mat4 skin = boneWorld[i] * inverseBind[s * BonesPerShape + i];
                const glm::dualquat dq(glm::quat_cast(glm::mat3(skin)), glm::vec3(skin[3]));
                const f32 values[8] = {dq.real.w, dq.real.x, dq.real.y, dq.real.z,
                                       dq.dual.w, dq.dual.x, dq.dual.y, dq.dual.z};
                std::memcpy(&registers[4 * (8 + 2 * i)], values, sizeof(values));
            }
        }
        benchmark::DoNotOptimize(registers.data());
    }
    state.SetItemsProcessed(static_cast<i64>(state.iterations()) * SkinnedShapes * BonesPerShape);
}
BENCHMARK(BM_SkinConstants_Glm)->Unit(benchmark::kMillisecond);

} // namespace
