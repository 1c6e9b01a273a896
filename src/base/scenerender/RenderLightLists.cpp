#include "base/scenerender/RenderLightLists.h"

#include "base/render/RenderSettings.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/scene/BkShape.h"
#include "base/scene/LightSource.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

namespace {

constexpr size_t ReservedLights = 64;
constexpr u32 MaxLightsPerShape = 4;
// A directional light lights a shape without shadow beyond this many shadow far distances.
constexpr f32 DirectionalShadowReachFactor = 1.5f;

bool shadowsEnabled() {
    return RenderSettings::current().isShadowingEnabled();
}

bool castsShadowMap(const LightProperties& light) {
    return (light.getLightFlags() & LightFlagCastShadowMap) != 0;
}

// 4 - trunc(scaled), 0 when that is not positive (also for a NaN product).
u32 maxLightsFor(f32 scaled) {
    if (!(scaled < static_cast<f32>(MaxLightsPerShape))) return 0;
    // A negative factor lifts the limit; keep the conversion in range.
    const f32 bounded = std::max(scaled, -static_cast<f32>(ReservedLights * 1024));
    return MaxLightsPerShape - static_cast<i32>(std::trunc(bounded));
}

bool acceptsLight(LightRenderRecord& record, const BoundingSphere& shapeSphere) {
    LightSource& light = record.getLight();
    // One branch for both refusals: nearly every light passes them.
    if ((light.getType() == LightTypeAmbient) | ((record.flags & LightRecordExcludeFromShapes) != 0))
        return false;
    if (light.hasFlags(NodeFlagBoundsDirty)) light.updateBoundingSphere();
    return light.getBounds().intersects(shapeSphere);
}

// Whether an accepted light shadows the shape (shadowsOn: the shape takes shadows and shadow
// maps are drawn).
bool lightsWithShadow(const LightProperties& light, bool shadowsOn, f32 reach) {
    if (!shadowsOn || !castsShadowMap(light)) return false;
    return light.getType() != LightTypeDirectional ||
           !(light.getSettings().shadowFarDistance * DirectionalShadowReachFactor < reach);
}

f32 reachOf(const LightRenderRecord* record) {
    const f32 reach = record->distance - record->light->getRange();
    return std::isnan(reach) ? std::numeric_limits<f32>::infinity() : reach;
}

} // namespace

RenderLightLists::RenderLightLists(u32 passKey) : passKey(passKey) {
    visibleLights.reserve(ReservedLights);
    shadowLights.reserve(ReservedLights);
}

void RenderLightLists::clear() {
    visibleLights.clear();
    shadowLights.clear();
}

void RenderLightLists::addVisibleLight(LightSource& light, u32 key, f32 distance) {
    auto* record = static_cast<LightRenderRecord*>(light.getRenderRecord());
    if (record == nullptr) {
        auto created = std::make_unique<LightRenderRecord>();
        created->light = &light;
        record = created.get();
        light.setRenderRecord(std::move(created));
    }
    record->distance = distance;
    record->key = key;
    visibleLights.push_back(record);
    if (castsShadowMap(light) && shadowsEnabled()) shadowLights.push_back(record);
}

void RenderLightLists::sortByReach() {
    std::sort(visibleLights.begin(), visibleLights.end(), compareLightsByReach);
}

void assignLightsToShape(const ShapeLightQuery& shape, const RenderLightLists& lists,
                         std::vector<LightSet>& lightSets) {
    lightSets.clear();
    const std::vector<LightRenderRecord*>& visible = lists.getVisibleLights();
    if (visible.empty()) return;
    const f32 reach = shape.distance - shape.worldSphere.radius;
    const u32 maxLights = maxLightsFor(shape.distance * lists.getLightFactor());
    const bool shadowsOn = shape.receivesShadows && shadowsEnabled();

    // The lights are gathered first, each shadowed one in a set of its own in front of
    // the unshadowed pairs, each group in list order; the sets' bits are made at the end.
    size_t numShadowed = 0;
    bool pairOpen = false;
    u32 accepted = 0;
    // The end is read once: the sphere test is a call the compiler cannot see through.
    const auto end = visible.end();
    for (auto it = visible.begin(); it != end && accepted < maxLights; ++it) {
        LightRenderRecord* const record = *it;
        if (!acceptsLight(*record, shape.worldSphere)) continue;
        ++accepted;
        LightSet set;
        set.lights[0] = record;
        if (lightsWithShadow(*record->light, shadowsOn, reach)) {
            lightSets.insert(lightSets.begin() + static_cast<std::ptrdiff_t>(numShadowed++), set);
        } else if (pairOpen) {
            lightSets.back().lights[1] = record;
            pairOpen = false;
        } else {
            lightSets.push_back(set);
            pairOpen = true;
        }
    }
    for (size_t i = 0; i < lightSets.size(); ++i) {
        LightSetEntry* const* const lights = lightSets[i].lights;
        lightSets[i] = buildLightSet(lights, lights[1] != nullptr ? 2 : 1, i < numShadowed);
    }
}

void assignLightsToShape(BkShape& shape, const RenderLightLists& lists, u32 depth) {
    ShapeRenderObject* const object = shape.getRenderObject();
    if (object == nullptr) return;
    if (lists.getVisibleLights().empty()) {
        object->lightSets.clear();
        return;
    }
    shape.updateWorldBoundingSphere();
    ShapeLightQuery query;
    query.worldSphere = shape.getWorldBoundingSphere();
    query.distance = object->distance[depth];
    query.receivesShadows = (shape.getShapeFlags() & ShapeFlagReceiveShadows) != 0;
    assignLightsToShape(query, lists, object->lightSets);
}

bool compareLightsByReach(const LightRenderRecord* a, const LightRenderRecord* b) {
    return reachOf(a) < reachOf(b);
}
