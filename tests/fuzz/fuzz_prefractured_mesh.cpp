// Builds a "PrefracturedMesh" element from arbitrary bytes (chunk counts, hierarchies, index
// lists, hull points, start levels, all hostile) and loads it through the Y3D loader as the
// shape of a scene node; a breakable shape that loads is reset, has its pieces moved and its
// touching pairs searched. Whatever the input, nothing crashes and everything is deleted.
// (./fuzz_prefractured_mesh corpus/ -max_total_time=300)
#include "FuzzFile.h"

#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/physics/DestructionShape.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/scene/Y3DLoader.h"
#include "base/util/MatrixMath.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Reads the input front to back; past its end every value is 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}
    u32 next(u32 limit) {
        u32 value = 0;
        for (u32 i = 0; i < 2; ++i) value = (value << 8) | (position < size ? data[position++] : 0);
        return limit == 0 ? value : value % limit;
    }
    i32 signedNext(u32 limit) { return static_cast<i32>(next(limit)) - static_cast<i32>(limit / 2); }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

std::string numbers(ByteReader& in, u32 count, u32 limit, bool isSigned) {
    std::string text;
    for (u32 i = 0; i < count; ++i) {
        text += std::to_string(isSigned ? in.signedNext(limit) : static_cast<i32>(in.next(limit)));
        text += ' ';
    }
    return text;
}

std::string document(ByteReader& in) {
    const u32 chunks = in.next(12);
    const u32 vertices = in.next(70);
    std::string text = "<y3D name=\"f\" version=\"1.6\"><Shapes><PrefracturedMesh name=\"wall\" "
                       "shapeId=\"3\"><Chunks count=\"" + std::to_string(chunks) +
                       "\" vertexCount=\"" + std::to_string(in.next(80)) + "\" startLevel=\"" +
                       std::to_string(in.next(8)) + "\">";
    for (u32 c = 0; c < chunks; ++c) {
        const u32 indices = in.next(40), hull = in.next(20), hullIndices = in.next(8);
        // Counts may disagree with the lists that follow them.
        text += "<c nc=\"" + std::to_string(in.next(6)) + "\" fci=\"" +
                std::to_string(in.signedNext(16)) + "\" ni=\"" + std::to_string(indices) +
                "\" i=\"" + numbers(in, in.next(48), 80, false) + "\" nhv=\"" +
                std::to_string(hull) + "\" hv=\"" + numbers(in, in.next(66), 40, true) +
                "\" nhei=\"" + std::to_string(hullIndices) + "\" hei=\"" +
                numbers(in, hullIndices, 20, false) + "\">";
        const u32 count = in.next(vertices + 1);
        for (u32 v = 0; v < count; ++v) text += "<v p=\"" + numbers(in, 3, 40, true) + "\"/>";
        text += "</c>";
    }
    return text + "</Chunks></PrefracturedMesh></Shapes><Scene><Shape name=\"wall\" "
                  "shapeId=\"3\"/></Scene></y3D>";
}

void exercise(DestructionShape& wall, ByteReader& in) {
    DestructionGeometry& geometry = wall.getDestructionGeometry();
    const DestructionGeometryShared& shared = geometry.getShared();
    std::vector<ChunkPair> pairs;
    Matrix4 world;
    setIdentityMatrix4x4(world);
    const std::vector<u32> list = shared.getStartLevelChunks();
    shared.findTouchingPairs(world, list, pairs);
    for (u32 i = 0; i < 8; ++i) {
        Matrix4 pose = world;
        pose[12] = static_cast<f32>(in.signedNext(8));
        pose[0] = static_cast<f32>(in.signedNext(4));
        geometry.setPieceTransform(in.next(shared.getChunkCount() + 2), pose, pose, false, &wall,
                                   0.05f, 0.70710677f, 0.001f);
    }
    geometry.updateBoundingVolume();
    geometry.reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const std::string text = document(in);
    fuzzInputLoader("wall.y3d").input.assign(text.begin(), text.end());
    TransformGroup* const scene = loadY3DScene("wall.y3d", false, false, false);
    if (scene != nullptr && scene->getNumChildren() == 1) {
        Node* const child = scene->getChildAt(0);
        if ((child->getClassBits() & EntityClassDestructionShape) != 0)
            exercise(*static_cast<DestructionShape*>(child), in);
    }
    delete scene;
    return 0;
}
