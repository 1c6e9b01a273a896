/*
 * Builds triangle soups for small test scenes, runs Recast over them and writes the resulting
 * polygon mesh in several forms. A soup passes through RecastBuild, which rasterizes it, filters
 * and erodes the walkable cells and traces contours, and buildRecastPolyMesh turns those contours
 * into polygons. The converters then read that one rcPolyMesh through polygonSize, worldVertex and
 * indexCount, so the NavigationMesh, the XML text and the binary record agree on vertices, polygon
 * sizes and edge counts. ReferenceDetour takes the same mesh straight through Detour's own tile
 * builder, which gives the tests something independent of the converters to compare with.
 */
#include "support/RecastNavigationFixtures.h"

#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationMesh.h"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// World units per cell, across and up. The agent's sizes in buildRecastPolyMesh are divided by
// these, so a change here also changes how they round to whole cells.
constexpr f32 CellSize = 0.3f;
constexpr f32 CellHeight = 0.2f;

// A top and four outward-facing sides from y 0 up to height. No underside is added, and a floor
// laid beneath the box stays in the soup.
void addBox(TriangleSoup& soup, f32 x0, f32 z0, f32 x1, f32 z1, f32 height) {
    soup.addFloor(x0, z0, x1, z1, height);
    // The corners go round the rectangle, so each side runs from corner i to the next, and the
    // modulo joins the last corner to the first.
    const f32 corners[4][2] = {{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}};
    for (int i = 0; i < 4; ++i) {
        const f32* p = corners[i];
        const f32* q = corners[(i + 1) % 4];
        const f32 a[] = {p[0], 0.0f, p[1]};
        const f32 b[] = {p[0], height, p[1]};
        const f32 c[] = {q[0], height, q[1]};
        const f32 d[] = {q[0], 0.0f, q[1]};
        // The reversed order turns the side outward: for the first side, along x0, the normal
        // points to negative x.
        soup.addQuad(d, c, b, a);
    }
}

// Owns the intermediate Recast objects of one build and frees them however the build ends. The
// config must be filled in before rasterize, and rasterize must succeed before buildContours,
// which reads the height field it leaves in solid.
struct RecastBuild {
    rcContext context{false};
    rcConfig config{};
    rcHeightfield* solid = rcAllocHeightfield();
    rcCompactHeightfield* compact = rcAllocCompactHeightfield();
    rcContourSet* contours = rcAllocContourSet();

    ~RecastBuild() {
        rcFreeHeightField(solid);
        rcFreeCompactHeightfield(compact);
        rcFreeContourSet(contours);
    }

    bool rasterize(const TriangleSoup& soup) {
        const int vertexCount = static_cast<int>(soup.vertices.size() / 3);
        const int triangleCount = static_cast<int>(soup.triangles.size() / 3);
        // The grid is fitted to the soup: the bounds come from its vertices, and the width and
        // height in cells follow from the bounds and config.cs.
        rcCalcBounds(soup.vertices.data(), vertexCount, config.bmin, config.bmax);
        rcCalcGridSize(config.bmin, config.bmax, config.cs, &config.width, &config.height);
        if (!rcCreateHeightfield(&context, *solid, config.width, config.height, config.bmin,
                                 config.bmax, config.cs, config.ch))
            return false;
        // Area 0 is Recast's unwalkable area. rcMarkWalkableTriangles changes only triangles
        // flatter than the slope limit, so vertical box sides keep 0 and are rasterized as
        // obstacles.
        std::vector<unsigned char> areas(static_cast<size_t>(triangleCount), 0);
        rcMarkWalkableTriangles(&context, config.walkableSlopeAngle, soup.vertices.data(),
                                vertexCount, soup.triangles.data(), triangleCount, areas.data());
        return rcRasterizeTriangles(&context, soup.vertices.data(), vertexCount,
                                    soup.triangles.data(), areas.data(), triangleCount, *solid,
                                    config.walkableClimb);
    }

    // Monotone partitioning does without the distance field that the watershed needs;
    // buildContours makes the field for both. The 0 is the border size, since the mesh is a single
    // tile with no neighbours.
    bool buildRegions(RecastPartition partition) {
        if (partition == RecastPartition::Monotone)
            return rcBuildRegionsMonotone(&context, *compact, 0, config.minRegionArea,
                                          config.mergeRegionArea);
        return rcBuildRegions(&context, *compact, 0, config.minRegionArea, config.mergeRegionArea);
    }

    bool buildContours(RecastPartition partition) {
        // The filters work on the solid height field and so must come before the compact one is
        // built from its walkable spans. The first lets the agent step onto low obstacles, the
        // second drops spans beside a ledge, and the third drops those with too little headroom.
        rcFilterLowHangingWalkableObstacles(&context, config.walkableClimb, *solid);
        rcFilterLedgeSpans(&context, config.walkableHeight, config.walkableClimb, *solid);
        rcFilterWalkableLowHeightSpans(&context, config.walkableHeight, *solid);
        // Each step needs the result of the one before, and the chain stops at the first failure.
        // Erosion precedes the distance field and regions so that they already keep the agent's
        // radius away from walls and edges.
        return rcBuildCompactHeightfield(&context, config.walkableHeight, config.walkableClimb,
                                         *solid, *compact) &&
               rcErodeWalkableArea(&context, config.walkableRadius, *compact) &&
               rcBuildDistanceField(&context, *compact) &&
               buildRegions(partition) &&
               rcBuildContours(&context, *compact, config.maxSimplificationError,
                               config.maxEdgeLen, *contours);
    }
};

// Big-endian whatever the host's byte order: 0x00000102 becomes 00 01 02 after a leading 00.
void appendWord(std::vector<u8>& out, u32 word) {
    const u8 bytes[] = {static_cast<u8>(word >> 24), static_cast<u8>(word >> 16),
                        static_cast<u8>(word >> 8), static_cast<u8>(word)};
    out.insert(out.end(), bytes, bytes + 4);
}

// Copies the bit pattern instead of converting the number, so 1.0 is written as 3F 80 00 00.
void appendFloat(std::vector<u8>& out, f32 value) {
    u32 word = 0;
    std::memcpy(&word, &value, 4);
    appendWord(out, word);
}

void appendHalfWord(std::vector<u8>& out, u16 value) {
    const u8 bytes[] = {static_cast<u8>(value >> 8), static_cast<u8>(value)};
    out.insert(out.end(), bytes, bytes + 2);
}

std::string formatFloats(std::initializer_list<f32> values) {
    std::string text;
    char buffer[32];
    for (const f32 value : values) {
        // Nine significant digits are enough to read back the same f32. The separator goes before
        // each value but the first.
        std::snprintf(buffer, sizeof buffer, "%s%.9g", text.empty() ? "" : " ", value);
        text += buffer;
    }
    return text;
}

// The polygon's vertex count: its vertex slots up to the first unused one.
int polygonSize(const rcPolyMesh& mesh, int polygon) {
    // Each polygon takes 2 * nvp slots: nvp vertex indices, then nvp neighbours. With nvp 6,
    // polygon 2 starts at slot 24.
    const unsigned short* const slots = &mesh.polys[polygon * 2 * mesh.nvp];
    int n = 0;
    // A full polygon has no unused slot to stop at, so the bound keeps the scan out of the
    // neighbour half.
    while (n < mesh.nvp && slots[n] != RC_MESH_NULL_IDX)
        ++n;
    return n;
}

// Recast stores vertices as cell counts from bmin: with bmin y 0 and cell height 0.2, a stored
// height of 5 is y 1.0.
Vector3 worldVertex(const rcPolyMesh& mesh, int vertex) {
    const unsigned short* const v = &mesh.verts[3 * vertex];
    return {mesh.bmin[0] + v[0] * mesh.cs, mesh.bmin[1] + v[1] * mesh.ch,
            mesh.bmin[2] + v[2] * mesh.cs};
}

// The sum of the polygons' vertex counts. A polygon has as many edges as vertices, so this is also
// the edge count that the converters write; an edge shared by two polygons counts twice.
u32 indexCount(const rcPolyMesh& mesh) {
    u32 count = 0;
    for (int p = 0; p < mesh.npolys; ++p)
        count += static_cast<u32>(polygonSize(mesh, p));
    return count;
}

} // namespace

// Adds four new vertices without sharing any with earlier quads, then splits the quad along a to
// c. With four vertices already present the triangles are 4, 5, 6 and 4, 6, 7. The winding decides
// which way the quad faces, and Recast treats only upward-facing triangles as walkable.
void TriangleSoup::addQuad(const f32* a, const f32* b, const f32* c, const f32* d) {
    const int first = static_cast<int>(vertices.size() / 3);
    for (const f32* p : {a, b, c, d})
        vertices.insert(vertices.end(), p, p + 3);
    triangles.insert(triangles.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
}

void TriangleSoup::addFloor(f32 x0, f32 z0, f32 x1, f32 z1, f32 y) {
    const f32 a[] = {x0, y, z0};
    const f32 b[] = {x0, y, z1};
    const f32 c[] = {x1, y, z1};
    const f32 d[] = {x1, y, z0};
    addQuad(a, b, c, d);
}

TriangleSoup makePlaneWithBoxes() {
    TriangleSoup soup;
    soup.addFloor(0.0f, 0.0f, 24.0f, 24.0f, 0.0f);
    // The boxes start 7 apart and measure 2.5 by 3, which leaves lanes 4.5 wide along x and 4
    // along z. Their height of 1 is beyond the agent's climb of 0.4.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            addBox(soup, 4.0f + 7.0f * i, 4.0f + 7.0f * j, 6.5f + 7.0f * i, 7.0f + 7.0f * j, 1.0f);
    return soup;
}

TriangleSoup makeRamp() {
    TriangleSoup soup;
    soup.addFloor(0.0f, 0.0f, 10.0f, 20.0f, 0.0f);
    soup.addFloor(50.0f, 0.0f, 60.0f, 20.0f, 0.0f);
    // The lane fills x 10 to 50 only from z 14 on. Nothing lies at ground level under the ridge,
    // so there is no second walkable layer below it.
    soup.addFloor(10.0f, 14.0f, 50.0f, 20.0f, 0.0f);
    soup.addFloor(25.0f, 0.0f, 35.0f, 14.0f, 3.0f);
    // Rising 3 over 15 is about 11 degrees, well under the 45 degree slope limit.
    const f32 upA[] = {10.0f, 0.0f, 0.0f};
    const f32 upB[] = {10.0f, 0.0f, 14.0f};
    const f32 upC[] = {25.0f, 3.0f, 14.0f};
    const f32 upD[] = {25.0f, 3.0f, 0.0f};
    soup.addQuad(upA, upB, upC, upD);
    const f32 downA[] = {35.0f, 3.0f, 0.0f};
    const f32 downB[] = {35.0f, 3.0f, 14.0f};
    const f32 downC[] = {50.0f, 0.0f, 14.0f};
    const f32 downD[] = {50.0f, 0.0f, 0.0f};
    soup.addQuad(downA, downB, downC, downD);
    return soup;
}

TriangleSoup makeStairs() {
    TriangleSoup soup;
    soup.addFloor(0.0f, 0.0f, 6.0f, 4.0f, 0.0f);
    for (int step = 0; step < 10; ++step) {
        const f32 x = 6.0f + step;
        // Step 0 covers x 6 to 7 at 0.2 and step 9 covers x 15 to 16 at 2.0, level with the
        // platform that follows.
        const f32 y = 0.2f * static_cast<f32>(step + 1);
        soup.addFloor(x, 0.0f, x + 1.0f, 4.0f, y);
        // The riser closes the gap between this step and the one below, facing the walker who
        // comes up. Its 0.2 is one cell height, within the climb of two.
        const f32 a[] = {x, y - 0.2f, 0.0f};
        const f32 b[] = {x, y - 0.2f, 4.0f};
        const f32 c[] = {x, y, 4.0f};
        const f32 d[] = {x, y, 0.0f};
        soup.addQuad(a, b, c, d);
    }
    soup.addFloor(16.0f, 0.0f, 22.0f, 4.0f, 2.0f);
    return soup;
}

TriangleSoup makeTwoIslands() {
    TriangleSoup soup;
    soup.addFloor(0.0f, 0.0f, 10.0f, 10.0f, 0.0f);
    soup.addFloor(15.0f, 0.0f, 25.0f, 10.0f, 0.0f);
    return soup;
}

TriangleSoup makeSampleYard() {
    TriangleSoup soup;
    soup.addFloor(-20.0f, -20.0f, 20.0f, 20.0f, 0.0f);
    addBox(soup, -12.0f, -10.0f, -4.0f, 2.0f, 5.0f); // barn
    addBox(soup, 6.0f, -8.0f, 9.0f, -5.0f, 8.0f);    // silo
    for (int i = 0; i < 4; ++i) {                    // bales
        // The bales start at x -6, -2, 2 and 6; each is 1.5 wide, so the gaps between them are
        // 2.5.
        const f32 x = -6.0f + 4.0f * static_cast<f32>(i);
        addBox(soup, x, 8.0f, x + 1.5f, 9.5f, 1.2f);
    }
    return soup;
}

TriangleSoup makeBoxField(u32 boxesPerSide) {
    TriangleSoup soup;
    // Leaves room for the last box with its largest shift: it ends at 4 * boxesPerSide + 0.1 along
    // x, inside the plane's edge at + 2. With no boxes a bare 2 x 2 plane remains.
    const f32 size = 4.0f * static_cast<f32>(boxesPerSide) + 2.0f;
    soup.addFloor(0.0f, 0.0f, size, size, 0.0f);
    for (u32 i = 0; i < boxesPerSide; ++i)
        for (u32 j = 0; j < boxesPerSide; ++j) {
            // Shifting by 0, 0.3 or 0.6, whole cells of the grid, keeps the boxes of neighbouring
            // rows from lining up.
            const f32 x = 2.0f + 4.0f * static_cast<f32>(i) + 0.3f * static_cast<f32>(j % 3);
            const f32 z = 2.0f + 4.0f * static_cast<f32>(j) + 0.3f * static_cast<f32>(i % 3);
            addBox(soup, x, z, x + 1.5f, z + 1.2f, 1.0f);
        }
    return soup;
}

RecastPolyMesh buildRecastPolyMesh(const TriangleSoup& soup, RecastPartition partition,
                                   int verticesPerPolygon) {
    RecastBuild build;
    rcConfig& config = build.config;
    config.cs = CellSize;
    config.ch = CellHeight;
    config.walkableSlopeAngle = 45.0f;
    // Recast takes the agent in whole cells. Headroom and radius round up and climb rounds down,
    // so rounding never makes the agent more able than asked: 1.8 / 0.2 gives 9 cells, 0.4 / 0.2
    // gives 2 and 0.3 / 0.3 gives 1.
    config.walkableHeight = static_cast<int>(std::ceil(1.8f / CellHeight));
    config.walkableClimb = static_cast<int>(std::floor(0.4f / CellHeight));
    config.walkableRadius = static_cast<int>(std::ceil(0.3f / CellSize));
    config.maxEdgeLen = static_cast<int>(12.0f / CellSize);
    config.maxSimplificationError = 1.3f;
    // Areas are in cells of 0.3 x 0.3: 64 cells are 5.76 square units and 400 cells are 36.
    config.minRegionArea = 8 * 8;
    config.mergeRegionArea = 20 * 20;
    config.maxVertsPerPoly = verticesPerPolygon;
    // The smart pointer frees the mesh when a step fails and null is returned; the intermediate
    // objects go with build in either case.
    RecastPolyMesh mesh(rcAllocPolyMesh());
    if (!build.rasterize(soup) || !build.buildContours(partition) ||
        !rcBuildPolyMesh(&build.context, *build.contours, verticesPerPolygon, *mesh))
        return nullptr;
    return mesh;
}

// The counts given to the constructor match the vertices, polygons and indices added below, so a
// change to either loop must change them too.
NavigationMesh* toNavigationMesh(const rcPolyMesh& mesh) {
    auto* const out = new NavigationMesh(
        {mesh.bmin[0], mesh.bmin[1], mesh.bmin[2]}, {mesh.bmax[0], mesh.bmax[1], mesh.bmax[2]},
        mesh.cs, mesh.ch, static_cast<u32>(mesh.nverts), static_cast<u32>(mesh.npolys),
        indexCount(mesh));
    for (int v = 0; v < mesh.nverts; ++v)
        out->addVertex(worldVertex(mesh, v));
    for (int p = 0; p < mesh.npolys; ++p) {
        const unsigned short* const slots = &mesh.polys[p * 2 * mesh.nvp];
        // The neighbours are passed as Recast stores them, so a boundary edge arrives as
        // RC_MESH_NULL_IDX and not as -1.
        out->addPolygon(static_cast<u32>(polygonSize(mesh, p)), slots, slots + mesh.nvp, 0.0f);
    }
    return out;
}

std::string toY3DNavigationMeshElement(const rcPolyMesh& mesh, const char* name, u32 shapeId) {
    std::string text = std::string("    <NavigationMesh name=\"") + name + "\" shapeId=\"" +
                       std::to_string(shapeId) + "\" cellSize=\"" + formatFloats({mesh.cs}) +
                       "\" cellHeight=\"" + formatFloats({mesh.ch}) + "\" gridMinBound=\"" +
                       formatFloats({mesh.bmin[0], mesh.bmin[1], mesh.bmin[2]}) +
                       "\" gridMaxBound=\"" +
                       formatFloats({mesh.bmax[0], mesh.bmax[1], mesh.bmax[2]}) + "\" vertices=\"" +
                       std::to_string(mesh.nverts) + "\" nodes=\"" + std::to_string(mesh.npolys) +
                       "\" edges=\"" + std::to_string(indexCount(mesh)) + "\">\n      <Vertices>\n";
    for (int v = 0; v < mesh.nverts; ++v) {
        const Vector3 p = worldVertex(mesh, v);
        text += "        <v p=\"" + formatFloats({p.x, p.y, p.z}) + "\"/>\n";
    }
    text += "      </Vertices>\n      <Nodes>\n";
    for (int p = 0; p < mesh.npolys; ++p) {
        const unsigned short* const slots = &mesh.polys[p * 2 * mesh.nvp];
        std::string vertices;
        std::string neighbours;
        // Both lists have one entry per used slot: entry j of ci is the polygon across the edge
        // that starts at entry j of vi, or -1 on the boundary.
        for (int j = 0; j < polygonSize(mesh, p); ++j) {
            const unsigned short neighbour = slots[mesh.nvp + j];
            const char* const gap = j == 0 ? "" : " ";
            vertices.append(gap).append(std::to_string(slots[j]));
            neighbours.append(gap).append(neighbour == RC_MESH_NULL_IDX ? std::string("-1")
                                                                       : std::to_string(neighbour));
        }
        text += "        <Node vi=\"" + vertices + "\" ci=\"" + neighbours + "\"/>\n";
    }
    return text + "      </Nodes>\n    </NavigationMesh>\n";
}

std::string toY3DNavigationScene(const rcPolyMesh& mesh, const char* sceneName,
                                 const char* nodeName) {
    // The shape id 1 given to the element and the shapeId of the scene node must stay equal, as
    // that is how the node names its mesh.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<y3D name=\"") + sceneName +
           "\" version=\"1.6\">\n  <Shapes>\n" + toY3DNavigationMeshElement(mesh, nodeName, 1) +
           "  </Shapes>\n  <Scene>\n    <NavigationMesh name=\"" + nodeName +
           "\" shapeId=\"1\" nodeId=\"1\"/>\n  </Scene>\n</y3D>\n";
}

std::vector<u8> toShapesFileRecord(const rcPolyMesh& mesh, const char* name, u32 shapeId) {
    std::vector<u8> payload;
    const u32 nameLength = static_cast<u32>(std::strlen(name));
    appendWord(payload, nameLength);
    payload.insert(payload.end(), name, name + nameLength);
    // Zero bytes fill the name up to a multiple of four, while the length written before it stays
    // unpadded. A name of 5 makes 9 bytes with its length word, padded to 12.
    payload.resize((payload.size() + 3) & ~size_t{3}, 0);
    appendWord(payload, shapeId);
    for (const f32 value : {mesh.cs, mesh.ch, mesh.bmin[0], mesh.bmin[1], mesh.bmin[2],
                            mesh.bmax[0], mesh.bmax[1], mesh.bmax[2]})
        appendFloat(payload, value);
    appendWord(payload, static_cast<u32>(mesh.nverts));
    appendWord(payload, static_cast<u32>(mesh.npolys));
    appendWord(payload, indexCount(mesh));
    for (int v = 0; v < mesh.nverts; ++v) {
        const Vector3 p = worldVertex(mesh, v);
        for (const f32 value : {p.x, p.y, p.z})
            appendFloat(payload, value);
    }
    for (int p = 0; p < mesh.npolys; ++p) {
        const unsigned short* const slots = &mesh.polys[p * 2 * mesh.nvp];
        const int n = polygonSize(mesh, p);
        // A polygon is its size, then its vertices, then its neighbours, with unused slots left
        // out. The two half-word lists together take 4n bytes, so the next word stays aligned even
        // for an odd n. Boundary neighbours are written as FFFF.
        appendWord(payload, static_cast<u32>(n));
        for (int j = 0; j < n; ++j)
            appendHalfWord(payload, slots[j]);
        for (int j = 0; j < n; ++j)
            appendHalfWord(payload, slots[mesh.nvp + j]);
    }
    std::vector<u8> record;
    // The size counts the payload with its padding but not these two header words, which is why
    // the payload is built first.
    appendWord(record, 3);
    appendWord(record, static_cast<u32>(payload.size()));
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

std::vector<u8> makeShapesFile(const std::vector<std::vector<u8>>& records) {
    std::vector<u8> file;
    appendWord(file, 2);
    appendWord(file, static_cast<u32>(records.size()));
    for (const std::vector<u8>& record : records)
        file.insert(file.end(), record.begin(), record.end());
    return file;
}

std::vector<u8> createReferenceTileData(const rcPolyMesh& mesh) {
    // Detour's default filter accepts a polygon only if it has at least one included flag, so zero
    // flags would hide the whole mesh from queries.
    const std::vector<unsigned short> flags(static_cast<size_t>(mesh.npolys), 0x0101);
    const std::vector<unsigned char> areas(static_cast<size_t>(mesh.npolys), 0);
    dtNavMeshCreateParams params = {};
    params.verts = mesh.verts;
    params.vertCount = mesh.nverts;
    params.polys = mesh.polys;
    params.polyFlags = flags.data();
    params.polyAreas = areas.data();
    params.polyCount = mesh.npolys;
    params.nvp = mesh.nvp;
    rcVcopy(params.bmin, mesh.bmin);
    rcVcopy(params.bmax, mesh.bmax);
    params.cs = mesh.cs;
    params.ch = mesh.ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    // An empty result means that Detour refused the mesh. On success the buffer is Detour's
    // allocation, so it is copied out and released with dtFree.
    if (!dtCreateNavMeshData(&params, &data, &size)) return {};
    std::vector<u8> bytes(data, data + size);
    dtFree(data);
    return bytes;
}

ReferenceDetour::ReferenceDetour(const rcPolyMesh& mesh)
    : navMesh(dtAllocNavMesh()), query(dtAllocNavMeshQuery()) {
    const std::vector<u8> tile = createReferenceTileData(mesh);
    // DT_TILE_FREE_DATA hands the tile to the mesh, which later releases it with dtFree. The bytes
    // must therefore sit in dtAlloc memory and not in the vector.
    auto* const data = static_cast<unsigned char*>(dtAlloc(static_cast<int>(tile.size()), DT_ALLOC_PERM));
    std::memcpy(data, tile.data(), tile.size());
    const dtNavMeshParams params = DetourNavigationMeshQuery::singleTileParams(data);
    // The order matters: the mesh needs its parameters before it can take a tile, and the query is
    // attached to the initialized mesh with a node count derived from the same parameters.
    navMesh->init(&params);
    navMesh->addTile(data, static_cast<int>(tile.size()), DT_TILE_FREE_DATA, 0, nullptr);
    query->init(navMesh, DetourNavigationMeshQuery::queryNodeCount(params.maxPolys));
}

// The query refers to the mesh and so goes first; the mesh then frees its tile data too.
ReferenceDetour::~ReferenceDetour() {
    dtFreeNavMeshQuery(query);
    dtFreeNavMesh(navMesh);
}
