// The script class TerrainTransformGroup: heights and normals at world positions, the LOD
// blend distances and the size of a terrain.

#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/terrain/TerrainTransformGroup.h"

namespace {

// Gives scripts read access to a terrain's surface and size, and read and write access to its LOD
// blend distances. Each handler first narrows the untyped object to a terrain by its class bits
// and leaves the results unset when it is something else. Heights and normals are asked of the
// terrain group, while the blend distances and size come from the terrain object inside it. The
// object must be a non-null Entity pointer.
TerrainTransformGroup* asTerrain(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassTerrainTransformGroup
               ? static_cast<TerrainTransformGroup*>(entity)
               : nullptr;
}

// Takes the first three arguments as x, y and z, so handlers using it must be registered with the
// position in front.
Vector3 positionArgument(const ScriptCallFrame* frame) {
    return {floatArgument(frame->args[0]), floatArgument(frame->args[1]),
            floatArgument(frame->args[2])};
}

void returnPair(ScriptCallFrame* frame, f32 first, f32 second) {
    frame->results[0].setFloat(first);
    frame->results[1].setFloat(second);
}

void getTerrainHeightAtWorldPos(void* object, ScriptCallFrame* frame) {
    if (TerrainTransformGroup* const terrain = asTerrain(object))
        frame->results[0].setFloat(terrain->getHeightAtWorldPos(positionArgument(frame)));
}

void getTerrainNormalAtWorldPos(void* object, ScriptCallFrame* frame) {
    TerrainTransformGroup* const terrain = asTerrain(object);
    if (terrain == nullptr) return;
    // The normal is fetched once and split over three results, since a script receives plain
    // numbers and not a vector.
    const Vector3 normal = terrain->getNormalAtWorldPos(positionArgument(frame));
    frame->results[0].setFloat(normal.x);
    frame->results[1].setFloat(normal.y);
    frame->results[2].setFloat(normal.z);
}

void getTerrainLodBlendDistances(void* object, ScriptCallFrame* frame) {
    // The static and dynamic distances are separate pairs of fields; setting one pair leaves the
    // other as it was.
    if (TerrainTransformGroup* const terrain = asTerrain(object))
        returnPair(frame, terrain->getTerrain().lodBlendStart, terrain->getTerrain().lodBlendEnd);
}

void getTerrainLodBlendDynamicDistances(void* object, ScriptCallFrame* frame) {
    if (TerrainTransformGroup* const terrain = asTerrain(object))
        returnPair(frame, terrain->getTerrain().lodBlendStartDynamic,
                   terrain->getTerrain().lodBlendEndDynamic);
}

void setTerrainLodBlendDistances(void* object, ScriptCallFrame* frame) {
    TerrainTransformGroup* const terrain = asTerrain(object);
    if (terrain == nullptr) return;
    // Both values are written straight into the terrain as given, and getTerrainLodBlendDistances
    // returns them from then on.
    terrain->getTerrain().lodBlendStart = floatArgument(frame->args[0]);
    terrain->getTerrain().lodBlendEnd = floatArgument(frame->args[1]);
}

void setTerrainLodBlendDynamicDistances(void* object, ScriptCallFrame* frame) {
    TerrainTransformGroup* const terrain = asTerrain(object);
    if (terrain == nullptr) return;
    terrain->getTerrain().lodBlendStartDynamic = floatArgument(frame->args[0]);
    terrain->getTerrain().lodBlendEndDynamic = floatArgument(frame->args[1]);
}

// The size in quads times the unit size; 0 for a terrain without heights.
void getTerrainSize(void* object, ScriptCallFrame* frame) {
    const TerrainTransformGroup* const terrain = asTerrain(object);
    if (terrain == nullptr) return;
    const GeoMipMappingTerrain& map = terrain->getTerrain();
    // A row of n height samples spans n - 1 quads: 1025 samples at 2 units each give 1024 * 2 =
    // 2048. The test for 0 matters because the subtraction is unsigned and would wrap to
    // 4294967295.
    const u32 quads = map.getSize() > 0 ? map.getSize() - 1 : 0;
    frame->results[0].setFloat(static_cast<f32>(quads) * map.getUnitsPerPixel());
}

constexpr u32 F = ScriptTypeFloat;

// The float counts must match the indexes the handlers read and write, such as three results for
// the normal and two for each pair of distances.
const ScriptApiMethod methods[] = {
    {"TerrainTransformGroup",
     Method("getTerrainHeightAtWorldPos", getTerrainHeightAtWorldPos, {F, F, F}, {F})},
    {"TerrainTransformGroup",
     Method("getTerrainNormalAtWorldPos", getTerrainNormalAtWorldPos, {F, F, F}, {F, F, F})},
    {"TerrainTransformGroup",
     Method("getTerrainLodBlendDistances", getTerrainLodBlendDistances, {}, {F, F})},
    {"TerrainTransformGroup",
     Method("getTerrainLodBlendDynamicDistances", getTerrainLodBlendDynamicDistances, {}, {F, F})},
    {"TerrainTransformGroup",
     Method("setTerrainLodBlendDistances", setTerrainLodBlendDistances, {F, F})},
    {"TerrainTransformGroup",
     Method("setTerrainLodBlendDynamicDistances", setTerrainLodBlendDynamicDistances, {F, F})},
    {"TerrainTransformGroup", Method("getTerrainSize", getTerrainSize, {}, {F})},
};

} // namespace

ScriptApiArea getTerrainScriptApi() {
    return {{}, methods, nullptr};
}
