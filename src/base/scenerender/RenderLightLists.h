#pragma once

#include "base/geometry/BoundingSphere.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/scenerender/LightSetBuilder.h"

#include <vector>

class BkShape;
class LightSource;

// What light assignment needs to know of a shape: its world bounding sphere (up to date),
// its viewer distance at the current pass depth and whether it receives shadows.
struct ShapeLightQuery {
    BoundingSphere worldSphere;
    f32 distance = 0.0f;
    bool receivesShadows = false;
};

// The lights one render pass sees, with those among them that cast shadow maps. Cleared at
// the start of each pass; the records stay with their lights.
class RenderLightLists {
public:
    explicit RenderLightLists(u32 passKey);

    void clear();
    // Records the light with its key and viewer distance, creating its render record on
    // first use; a shadow-casting light also joins the shadow list while shadows are on.
    void addVisibleLight(LightSource& light, u32 key, f32 distance);
    // Orders the visible lights by compareLightsByReach.
    void sortByReach();

    const std::vector<LightRenderRecord*>& getVisibleLights() const { return visibleLights; }
    const std::vector<LightRenderRecord*>& getShadowLights() const { return shadowLights; }
    f32 getLightFactor() const { return lightFactor; }
    void setLightFactor(f32 factor) { lightFactor = factor; }
    u32 getPassKey() const { return passKey; }

private:
    std::vector<LightRenderRecord*> visibleLights;
    std::vector<LightRenderRecord*> shadowLights;
    f32 lightFactor = 0.0f;
    u32 passKey;
};

// Rebuilds a shape's light sets from the pass's visible lights: the shape takes at most
// 4 - trunc(distance * lightFactor) lights whose spheres meet its own; each shadowed light
// is a set of its own, in list order, followed by the unshadowed lights in pairs.
void assignLightsToShape(const ShapeLightQuery& shape, const RenderLightLists& lists,
                         std::vector<LightSet>& lightSets);
// The same for a shape of the scene, into its render object's light sets, with the
// object's distance at the pass depth and the shape's world sphere brought up to date.
// Nothing happens for a shape without render object.
void assignLightsToShape(BkShape& shape, const RenderLightLists& lists, u32 depth);

// Whether a's sphere of influence comes closer to the viewer than b's (distance minus
// range); a NaN reach counts as the farthest, so the order stays strict and weak.
bool compareLightsByReach(const LightRenderRecord* a, const LightRenderRecord* b);
