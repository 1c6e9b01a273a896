// The "Shapes" section of a Y3D file besides triangle sets: the external shapes file it
// names, NURBS curves, precipitation and navigation meshes. Every shape made here is a
// prototype owned by the loader until the end of the load.

#include "base/navigation/NavigationMesh.h"
#include "base/core/Log.h"
#include "base/render/MaterialManager.h"
#include "base/scene/BkShape.h"
#include "base/scene/CubicSpline.h"
#include "base/loader/ExternalShapesFile.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/SplineGeometry.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/loader/Y3DPaths.h"
#include "base/terrain/Precipitation.h"
#include "base/util/StringUtil.h"

#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// The navigation mesh capacities a file may declare.
constexpr u32 MaxNavigationCount = 1 << 20;
// The default material is given to a curve shape this many times by the loop in addCurveShape.
constexpr u32 CurveMaterialCount = 2;

// Tangents are requested only when the vertex format has them. The set is read by reference, so
// this must run before its ownership is released to a geometry.
u32 buildFlagsOf(const IndexedTriangleSet& set) {
    return (set.formatMask & VertexFormatTangents) != 0 ? u32{GeometryBuildTangents} : 0;
}

// An absent attribute and text that does not start with a number both give 0, because atoi returns
// 0 when it finds nothing to convert.
i32 readInteger(const char** attributes, const char* name) {
    const char* const value = findAttribute(attributes, name);
    return value != nullptr ? std::atoi(value) : 0;
}

// An absent attribute leaves out as it was, so a default in the caller's desc stands. Present text
// without a number replaces it with 0.
void readCount(const char** attributes, const char* name, u32& out) {
    if (const char* const value = findAttribute(attributes, name))
        out = static_cast<u32>(std::atoi(value));
}

void readPrecipitationDesc(const char** attributes, PrecipitationDesc& desc) {
    if (const char* const name = findAttribute(attributes, "name")) desc.name = name;
    readCount(attributes, "maxNumDrops", desc.maxNumDrops);
    readFloatAttribute(attributes, "boundsWidth", desc.boundsWidth);
    readFloatAttribute(attributes, "boundsHeight", desc.boundsHeight);
    readFloatAttribute(attributes, "dropWidth", desc.dropWidth);
    readFloatAttribute(attributes, "dropHeight", desc.dropHeight);
    readCount(attributes, "dropAtlasSize", desc.dropAtlasSize);
    readFloatAttribute(attributes, "dropMinVelocity", desc.dropMinVelocity);
    readFloatAttribute(attributes, "dropMaxVelocity", desc.dropMaxVelocity);
    readFloatAttribute(attributes, "dropMinMass", desc.dropMinMass);
    readFloatAttribute(attributes, "dropMaxMass", desc.dropMaxMass);
    // A reversed range is repaired instead of refused: the maximum wins and the minimum is lowered
    // to it. A minimum of 5 with a maximum of 3 ends as 3 and 3, so a single velocity remains.
    if (desc.dropMaxVelocity < desc.dropMinVelocity) {
        Log::getInstance().writeText("Error: dropMinVelocity is bigger than dropMaxVelocity\n");
        desc.dropMinVelocity = desc.dropMaxVelocity;
    }
    // Mass follows the same rule as velocity, so a minimum of 0.5 with a maximum of 0.2 becomes
    // 0.2 for both.
    if (desc.dropMaxMass < desc.dropMinMass) {
        Log::getInstance().writeText("Error: dropMinMass is bigger than dropMaxMass\n");
        desc.dropMinMass = desc.dropMaxMass;
    }
}

void readSplashes(const char** attributes, PrecipitationDesc& desc) {
    readTrueFlagAttribute(attributes, "generateSplashes", desc.generateSplashes);
    // With splashes off, the size and atlas attributes are ignored even if the file has them, and
    // desc keeps the values it came with.
    if (!desc.generateSplashes) return;
    readFloatAttribute(attributes, "splashWidth", desc.splashWidth);
    readFloatAttribute(attributes, "splashHeight", desc.splashHeight);
    readCount(attributes, "splashAtlasSize", desc.splashAtlasSize);
}

void readMotion(const char** attributes, PrecipitationDesc& desc) {
    readVectorAttribute(attributes, "windVelocity", desc.windVelocity);
    readTrueFlagAttribute(attributes, "rotateWithCameraVelocity", desc.rotateWithCameraVelocity);
    readFalseFlagAttribute(attributes, "useVelocityAlignedBillboards",
                           desc.useVelocityAlignedBillboards);
}

// The up to 256 neighbours of a navigation polygon, -1 standing for none.
u32 readNeighbours(const char* text, u16 (&out)[kIntArrayMaxValues]) {
    // The list is parsed as signed 32-bit numbers first, so that -1 can be recognised before the
    // values are narrowed to 16 bits. Entries 4, -1 and 7 become 4, NoNeighbour and 7, with 3
    // returned for startNavigationNode to compare.
    i32 values[kIntArrayMaxValues];
    const u32 count = static_cast<u32>(parseIntArray(text, std::span<i32, kIntArrayMaxValues>(values)));
    for (u32 i = 0; i < count; ++i)
        out[i] = values[i] == -1 ? NavigationMesh::NoNeighbour : static_cast<u16>(values[i]);
    return count;
}

} // namespace

BkShape* Y3DLoader::findShape(u32 shapeId) const {
    // The lookup uses find, so an unknown id gives null and adds no empty entry to the map.
    const auto it = shapeMap.find(shapeId);
    return it != shapeMap.end() ? it->second : nullptr;
}

// Navigation meshes have a map of their own, so an id that is found here need not be known to
// findShape, and the reverse.
NavigationMesh* Y3DLoader::findNavigationMesh(u32 shapeId) const {
    const auto it = navigationMeshMap.find(shapeId);
    return it != navigationMeshMap.end() ? it->second : nullptr;
}

void Y3DLoader::startShapes(Y3DLoader& loader, const char*, const char** attributes) {
    if (const char* const fileName = findAttribute(attributes, "externalShapesFile"))
        loader.readExternalShapes(fileName);
}

// The file lies beside the scene file; a name that leads outside the program's folders is
// refused.
void Y3DLoader::readExternalShapes(const char* fileName) {
    // No separator is inserted between the two parts, so baseDirectory has to end with one unless
    // it is empty.
    const std::string path = baseDirectory + fileName;
    // A refused path is not logged here, and the load carries on without the external shapes.
    if (!isReadableScenePath(path.c_str())) return;
    // The records are taken by mutable reference because each case releases the record's data to a
    // new owner. The name pointer refers into the record and is good for this iteration only.
    for (ExternalShapeRecord& record : readExternalShapesFile(path.c_str(), fileName)) {
        const char* const name = record.name.name.c_str();
        switch (record.type) {
        case ExternalShapeMesh: {
            // The flags are worked out in a statement of their own. Inside the constructor call
            // the order of argument evaluation is unspecified, so record.mesh could already be
            // released, and null, when it is read.
            const u32 buildFlags = buildFlagsOf(*record.mesh);
            auto* const geometry = new IndexedTriangleSetGeometry(
                streamQueue, name, record.mesh.release(), buildFlags, record.centre, record.radius);
            // The mesh has been released into the geometry by now, so for id 0 the geometry is
            // what must be deleted.
            if (record.name.shapeId == 0)
                delete geometry;
            else
                addShape(record.name.shapeId, new BkShape(name, geometry));
            break;
        }
        case ExternalShapeCurve:
            // The test for id 0 is made inside addCurveShape, which also deletes the geometry in
            // that case.
            addCurveShape(record.name.name, record.name.shapeId,
                          new SplineGeometry(name, record.curve.release(), streamQueue));
            break;
        case ExternalShapeNavigationMesh:
            addNavigationMesh(record.name.shapeId, record.navigationMesh.release());
            break;
        }
    }
}

// Takes over geometry: it is deleted for id 0 and given to a new shape otherwise, so callers must
// not use it afterwards. Curves from the external file and from endNurbsCurve both pass through
// here and so get the same materials.
void Y3DLoader::addCurveShape(const std::string& name, u32 shapeId, Geometry* geometry) {
    if (shapeId == 0) {
        delete geometry;
        return;
    }
    auto* const shape = new BkShape(name.c_str(), geometry);
    MaterialManager& materials = MaterialManager::getInstance();
    for (u32 i = 0; i < CurveMaterialCount; ++i) {
        BkMaterial* const material = materials.getDefaultMaterial(streamQueue);
        shape->addMaterial(material);
        // The release follows addMaterial, so the shape has been given the material before this
        // method lets go of its own reference. Each getDefaultMaterial call is paired with one
        // release.
        releaseMaterial(material);
    }
    addShape(shapeId, shape);
}

// Opens a curve in shapeRecord. startControlVertex then collects its points, and endNurbsCurve
// turns them into a shape.
void Y3DLoader::startNurbsCurve(Y3DLoader& loader, const char*, const char** attributes) {
    ShapeRecord& record = loader.shapeRecord;
    const char* const name = findAttribute(attributes, "name");
    const char* const shapeId = findAttribute(attributes, "shapeId");
    if (name != nullptr && shapeId != nullptr) {
        record.name = name;
        record.shapeId = parseUInt(shapeId);
    }
    const char* const form = findAttribute(attributes, "form");
    // Only the exact text "open" gives 0. A missing form or another word gives 1, which
    // endNurbsCurve passes to the spline as true.
    record.form = form != nullptr && std::strcmp(form, "open") == 0 ? 0 : 1;
    // Without this, the points of the previous curve would run on into this one.
    record.controlPoints.clear();
}

void Y3DLoader::startControlVertex(Y3DLoader& loader, const char*, const char** attributes) {
    Vector3 point = {0.0f, 0.0f, 0.0f};
    // A vertex whose "c" cannot be read is skipped and not stored as the origin, so the points
    // after it move up one place.
    if (readVectorAttribute(attributes, "c", point)) loader.shapeRecord.controlPoints.push_back(point);
}

void Y3DLoader::endNurbsCurve(Y3DLoader& loader, const char*) {
    ShapeRecord& record = loader.shapeRecord;
    // A curve with fewer than two points makes no shape and logs nothing. Its points stay in the
    // record until the next curve starts.
    if (record.controlPoints.size() < 2) return;
    auto* const spline = new CubicSpline(record.form == 1, static_cast<u32>(record.controlPoints.size()),
                                         record.controlPoints.data());
    loader.addCurveShape(record.name, record.shapeId,
                         new SplineGeometry(record.name.c_str(), spline, loader.streamQueue));
}

void Y3DLoader::startPrecipitation(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const shapeId = findAttribute(attributes, "shapeId");
    const char* const dropId = findAttribute(attributes, "dropMaterialId");
    // The material id is resolved at once, so the drop material must already be known to the
    // loader when this element is read.
    BkMaterial* const drop = dropId != nullptr ? loader.findMaterial(std::atoi(dropId)) : nullptr;
    if (shapeId == nullptr || drop == nullptr) return;
    PrecipitationDesc desc;
    readPrecipitationDesc(attributes, desc);
    if (!Precipitation::checkDesc(desc)) return;
    // The shape is allocated only after the ids, the drop material and the desc have passed their
    // tests, so the early returns above have nothing to free.
    auto* const shape = new BkShape("PrecipitationProtoype", nullptr);
    shape->addMaterial(drop);
    const char* const splashId = findAttribute(attributes, "splashMaterialId");
    BkMaterial* const splash = splashId != nullptr ? loader.findMaterial(std::atoi(splashId)) : nullptr;
    // Without a splash material the splash attributes are not read. With one, it is added after
    // the drop material, and only if splashes are switched on.
    if (splash != nullptr) {
        readSplashes(attributes, desc);
        if (desc.generateSplashes) shape->addMaterial(splash);
    }
    readMotion(attributes, desc);
    // The geometry is made last because readSplashes and readMotion still change desc up to this
    // point. That is why the shape starts with a null geometry.
    shape->setGeometry(new Precipitation(desc, loader.streamQueue));
    shape->setCullOverride(true);
    loader.addShape(static_cast<u32>(std::atoi(shapeId)), shape);
}

void Y3DLoader::startNavigationMesh(Y3DLoader& loader, const char*, const char** attributes) {
    ShapeRecord& record = loader.shapeRecord;
    // Clearing the mesh before the checks means a refused element leaves null behind. The vertex,
    // node and end handlers test for that null and then do nothing, so children of a refused mesh
    // cannot land in an earlier one.
    record.navigationMesh.reset();
    const char* const required[] = {"name", "shapeId", "cellSize", "cellHeight", "gridMinBound",
                                    "gridMaxBound", "vertices", "nodes", "edges"};
    // All nine attributes must be present before one is used, so the code below can hand the
    // results of findAttribute on without testing them for null.
    for (const char* attribute : required)
        if (findAttribute(attributes, attribute) == nullptr) return;
    record.name = findAttribute(attributes, "name");
    record.shapeId = static_cast<u32>(readInteger(attributes, "shapeId"));
    const u32 vertices = parseUInt(findAttribute(attributes, "vertices"));
    const u32 nodes = parseUInt(findAttribute(attributes, "nodes"));
    const u32 edges = parseUInt(findAttribute(attributes, "edges"));
    // The limit is inclusive: 1048576 passes and 1048577 is refused. The test comes before the
    // constructor, which is given these counts.
    if (vertices > MaxNavigationCount || nodes > MaxNavigationCount || edges > MaxNavigationCount) {
        Log::getInstance()
            .writeText("Error: Invalid vertices, nodes or edges count attribute in navigation mesh '")
            .writeText(record.name.c_str())
            .writeText("' (")
            .writeUInt(record.shapeId)
            .writeText(").\n");
        return;
    }
    f32 cellSize = 0.0f, cellHeight = 0.0f;
    readFloatAttribute(attributes, "cellSize", cellSize);
    readFloatAttribute(attributes, "cellHeight", cellHeight);
    Vector3 minimum = {0.0f, 0.0f, 0.0f}, maximum = {0.0f, 0.0f, 0.0f};
    readVectorAttribute(attributes, "gridMinBound", minimum);
    readVectorAttribute(attributes, "gridMaxBound", maximum);
    record.navigationMesh = std::make_unique<NavigationMesh>(minimum, maximum, cellSize, cellHeight,
                                                             vertices, nodes, edges);
}

void Y3DLoader::startNavigationVertex(Y3DLoader& loader, const char*, const char** attributes) {
    NavigationMesh* const mesh = loader.shapeRecord.navigationMesh.get();
    Vector3 point = {0.0f, 0.0f, 0.0f};
    if (mesh != nullptr && readVectorAttribute(attributes, "p", point)) mesh->addVertex(point);
}

void Y3DLoader::startNavigationNode(Y3DLoader& loader, const char*, const char** attributes) {
    NavigationMesh* const mesh = loader.shapeRecord.navigationMesh.get();
    const char* const vertexText = findAttribute(attributes, "vi");
    const char* const neighbourText = findAttribute(attributes, "ci");
    if (mesh == nullptr || vertexText == nullptr || neighbourText == nullptr) return;
    u16 vertices[kIntArrayMaxValues];
    u16 neighbours[kIntArrayMaxValues];
    const u32 count = static_cast<u32>(parseUShortArray(vertexText, std::span<u16>(vertices)));
    // Both lists must have the same length, one neighbour entry for each vertex entry. A node with
    // 4 vertices and 3 neighbours is left out without a log line.
    if (readNeighbours(neighbourText, neighbours) == count)
        mesh->addPolygon(count, vertices, neighbours, 0.0f);
}

void Y3DLoader::endNavigationMesh(Y3DLoader& loader, const char*) {
    ShapeRecord& record = loader.shapeRecord;
    // Releasing the mesh empties the record, so the mesh is handed over once and the record no
    // longer deletes it.
    if (record.navigationMesh)
        loader.addNavigationMesh(record.shapeId, record.navigationMesh.release());
}
