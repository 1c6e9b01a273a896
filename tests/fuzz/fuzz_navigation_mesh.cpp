// Builds navigation meshes from arbitrary bytes: capacities, bounds, cell sizes, vertices
// and polygons with any vertex and neighbour numbers and up to 8 vertices each, then asks
// the built query object for paths (with and without slope limits), wall distances, rays
// and random points between the mesh's own vertices. Its mutator works on the vertices, the
// polygons and each polygon's corners, as the harness's reading finds them.
#include "RecordMutator.h"

#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationMesh.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    u8 byte() { return position < size ? data[position++] : 0; }
    u16 halfWord() {
        const u8 low = byte();
        return static_cast<u16>(low | byte() << 8);
    }
    // A coordinate on a coarse grid, so that vertices meet and polygons connect.
    f32 coordinate() { return static_cast<f32>(static_cast<int8_t>(byte())) * 0.5f; }
    bool empty() const { return position >= size; }
    size_t at() const { return position; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Reads the header and then the vertices and polygons as far as the capacities and the input
// go; notes the vertex list, the polygon list and each polygon's corners (a vertex and a
// neighbour, which is none or one more byte) in lists.
std::unique_ptr<NavigationMesh> readMesh(ByteReader& in, RecordLists& lists) {
    const u32 vertexCapacity = in.byte();
    const u32 polygonCapacity = in.byte();
    const u32 indexCapacity = in.halfWord() % 1024;
    const Vector3 minimum{in.coordinate(), in.coordinate(), in.coordinate()};
    const Vector3 maximum{in.coordinate(), in.coordinate(), in.coordinate()};
    const f32 cellSize = 0.05f + static_cast<f32>(in.byte()) / 64.0f;
    const f32 cellHeight = 0.05f + static_cast<f32>(in.byte()) / 64.0f;
    auto mesh = std::make_unique<NavigationMesh>(minimum, maximum, cellSize, cellHeight,
                                                 vertexCapacity, polygonCapacity, indexCapacity);
    RecordList vertexList{.countOffset = 0, .countBytes = 1, .begin = in.at(), .ends = {}};
    for (u32 i = 0; i < vertexCapacity && !in.empty(); ++i) {
        mesh->addVertex({in.coordinate(), in.coordinate(), in.coordinate()});
        vertexList.endItem(in.at());
    }
    RecordList polygonList{.countOffset = 1, .countBytes = 1, .begin = in.at(), .ends = {}};
    RecordLists corners;
    u16 vertices[8];
    u16 neighbours[8];
    for (u32 p = 0; p < polygonCapacity && !in.empty(); ++p) {
        RecordList& polygon = corners.emplace_back();
        polygon.countOffset = in.at();
        polygon.countBytes = 1;
        const u32 n = in.byte() % 9;
        polygon.begin = in.at();
        for (u32 j = 0; j < n; ++j) {
            vertices[j] = static_cast<u16>(in.byte() % (vertexCapacity + 2));
            neighbours[j] =
                in.byte() < 64 ? 0xFFFF : static_cast<u16>(in.byte() % (polygonCapacity + 2));
            polygon.endItem(in.at());
        }
        mesh->addPolygon(n, vertices, neighbours, 0.0f);
        polygonList.endItem(in.at());
    }
    lists = {vertexList, polygonList};
    lists.insert(lists.end(), corners.begin(), corners.end());
    return mesh;
}

RecordLists findLists(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    RecordLists lists;
    readMesh(in, lists);
    return lists;
}

void query(DetourNavigationMeshQuery& navigation, const NavigationMesh& mesh, ByteReader& in) {
    if (!navigation.isBuilt() || mesh.getVertexCount() == 0) return;
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        NavPathRequest request;
        request.start = mesh.getVertices()[in.byte() % mesh.getVertexCount()];
        request.end = mesh.getVertices()[in.byte() % mesh.getVertexCount()];
        request.stepSize = 0.1f + static_cast<f32>(in.byte() % 8);
        if (in.byte() % 2 != 0) {
            request.minimumSlope = -0.2f;
            request.maximumSlope = 0.3f;
        }
        navigation.releasePath(navigation.findPath(request));
        bool inside = false;
        Vector3 hit{};
        Vector3 normal{};
        navigation.getDistanceToWall(request.start, 0.5f + static_cast<f32>(in.byte() % 4), inside,
                                     hit, normal);
        f32 parameter = 0.0f;
        navigation.raycast(request.start, request.end, parameter);
        Vector3 point{};
        navigation.getRandomPoint(point);
    }
}

} // namespace

FUZZ_CUSTOM_MUTATOR(RecordListMutator(findLists, 1, false))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    RecordLists lists;
    const std::unique_ptr<NavigationMesh> mesh = readMesh(in, lists);
    DetourNavigationMeshQuery navigation(*mesh);
    query(navigation, *mesh, in);
    return 0;
}
