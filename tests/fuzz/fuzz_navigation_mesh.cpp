// Builds navigation meshes from arbitrary bytes: capacities, bounds, cell sizes, vertices
// and polygons with any vertex and neighbour numbers and up to 8 vertices each, then asks
// the built query object for paths (with and without slope limits), wall distances, rays
// and random points between the mesh's own vertices.
#include "base/animals/DetourNavigationMeshQuery.h"
#include "base/animals/NavigationMesh.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    u8 byte() { return position < size ? data[position++] : 0; }
    u16 halfWord() { return static_cast<u16>(byte() | byte() << 8); }
    // A coordinate on a coarse grid, so that vertices meet and polygons connect.
    f32 coordinate() { return static_cast<f32>(static_cast<int8_t>(byte())) * 0.5f; }
    bool empty() const { return position >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const u32 vertexCapacity = in.byte();
    const u32 polygonCapacity = in.byte();
    const u32 indexCapacity = in.halfWord() % 1024;
    const Vector3 minimum{in.coordinate(), in.coordinate(), in.coordinate()};
    const Vector3 maximum{in.coordinate(), in.coordinate(), in.coordinate()};
    const f32 cellSize = 0.05f + static_cast<f32>(in.byte()) / 64.0f;
    const f32 cellHeight = 0.05f + static_cast<f32>(in.byte()) / 64.0f;
    NavigationMesh mesh(minimum, maximum, cellSize, cellHeight, vertexCapacity, polygonCapacity,
                        indexCapacity);
    for (u32 i = 0; i < vertexCapacity && !in.empty(); ++i)
        mesh.addVertex({in.coordinate(), in.coordinate(), in.coordinate()});
    u16 vertices[8];
    u16 neighbours[8];
    for (u32 p = 0; p < polygonCapacity && !in.empty(); ++p) {
        const u32 n = in.byte() % 9;
        for (u32 j = 0; j < n; ++j) {
            vertices[j] = static_cast<u16>(in.byte() % (vertexCapacity + 2));
            neighbours[j] = in.byte() < 64 ? 0xFFFF : static_cast<u16>(in.byte() % (polygonCapacity + 2));
        }
        mesh.addPolygon(n, vertices, neighbours, 0.0f);
    }
    DetourNavigationMeshQuery navigation(mesh);
    query(navigation, mesh, in);
    return 0;
}
