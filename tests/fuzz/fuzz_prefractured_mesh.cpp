// Builds a "PrefracturedMesh" element from arbitrary bytes (chunk counts, hierarchies, index
// lists, hull points, start levels, all hostile) and loads it through the Y3D loader as the
// shape of a scene node; a breakable shape that loads is reset, has its pieces moved and its
// touching pairs searched. Whatever the input, nothing crashes and everything is deleted.
// The input is a run of 16-bit big-endian numbers, read in the order of the text they make;
// its mutator works on the chunks and their lists, as the reading finds them.
#include "FuzzFile.h"
#include "RecordMutator.h"

#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/physics/DestructionShape.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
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
    size_t at() const { return position; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Reads a count below limit for list: the list notes where it lies.
u32 count(ByteReader& in, u32 limit, RecordList& list) {
    list.countOffset = in.at();
    list.countBytes = 2;
    return in.next(limit);
}

// Reads count numbers below limit (signed ones centred on 0) as text, each an item of list.
std::string numbers(ByteReader& in, u32 count, u32 limit, bool isSigned, RecordList& list) {
    std::string text;
    list.begin = in.at();
    for (u32 i = 0; i < count; ++i) {
        text += std::to_string(isSigned ? in.signedNext(limit) : static_cast<i32>(in.next(limit)));
        text += ' ';
        list.endItem(in.at());
    }
    return text;
}

// One chunk, read in the order of its text; its index, hull and hull index lists and its
// vertices go to lists.
std::string chunk(ByteReader& in, u32 vertexLimit, RecordLists& lists) {
    RecordList indexList, hullList, hullIndexList, vertexList, point;
    const u32 indices = in.next(40);
    const u32 hull = in.next(20);
    const u32 hullIndices = count(in, 8, hullIndexList);
    const u32 children = in.next(6);
    const i32 firstChild = in.signedNext(16);
    // Counts may disagree with the lists that follow them.
    std::string text = "<c nc=\"" + std::to_string(children) + "\" fci=\"" +
                       std::to_string(firstChild) + "\" ni=\"" + std::to_string(indices) +
                       "\" i=\"";
    text += numbers(in, count(in, 48, indexList), 80, false, indexList);
    text += "\" nhv=\"" + std::to_string(hull) + "\" hv=\"";
    text += numbers(in, count(in, 66, hullList), 40, true, hullList);
    text += "\" nhei=\"" + std::to_string(hullIndices) + "\" hei=\"";
    text += numbers(in, hullIndices, 20, false, hullIndexList) + "\">";
    const u32 vertices = count(in, vertexLimit + 1, vertexList);
    vertexList.begin = in.at();
    for (u32 v = 0; v < vertices; ++v) {
        text += "<v p=\"" + numbers(in, 3, 40, true, point) + "\"/>";
        vertexList.endItem(in.at());
    }
    lists.insert(lists.end(), {indexList, hullList, hullIndexList, vertexList});
    return text + "</c>";
}

// The scene file; the chunk list and each chunk's lists go to lists.
std::string document(ByteReader& in, RecordLists& lists) {
    RecordList chunkList;
    const u32 chunks = count(in, 12, chunkList);
    const u32 vertexLimit = in.next(70);
    const u32 vertexCount = in.next(80);
    const u32 startLevel = in.next(8);
    std::string text = "<y3D name=\"f\" version=\"1.6\"><Shapes><PrefracturedMesh name=\"wall\" "
                       "shapeId=\"3\"><Chunks count=\"" +
                       std::to_string(chunks) + "\" vertexCount=\"" + std::to_string(vertexCount) +
                       "\" startLevel=\"" + std::to_string(startLevel) + "\">";
    chunkList.begin = in.at();
    for (u32 c = 0; c < chunks; ++c) {
        text += chunk(in, vertexLimit, lists);
        chunkList.endItem(in.at());
    }
    lists.insert(lists.begin(), chunkList);
    return text + "</Chunks></PrefracturedMesh></Shapes><Scene><Shape name=\"wall\" "
                  "shapeId=\"3\"/></Scene></y3D>";
}

RecordLists findLists(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    RecordLists lists;
    document(in, lists);
    return lists;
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

FUZZ_CUSTOM_MUTATOR(RecordListMutator(findLists, 2, true))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    RecordLists lists;
    const std::string text = document(in, lists);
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
