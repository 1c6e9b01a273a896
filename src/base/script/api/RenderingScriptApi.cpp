// Global script functions of scene-wide rendering values: the distance coefficients, the
// shadow quality, the ambient colour, the extents of the three culling grids and the
// foliage growing switch. They only store values; the renderer, terrain and foliage read
// them when they next draw or update.

#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
#include "base/render/SceneRenderer.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

using Frame = ScriptCallFrame;

// A setter and a getter of one engine-manager value, bound by the member pointer.
template <f32 EngineManager::*value>
void setValue(void*, Frame* frame) {
    EngineManager::getInstance().*value = floatArgument(frame->args[0]);
}

template <f32 EngineManager::*value>
void getValue(void*, Frame* frame) {
    frame->results[0].setFloat(EngineManager::getInstance().*value);
}

void setAmbientColor(void*, Frame* frame) {
    ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer();
    if (renderer == nullptr) return;
    f32* const color = renderer->getRenderState().ambientColor;
    for (int i = 0; i < 3; ++i)
        color[i] = floatArgument(frame->args[i]);
}

template <CullingGrid2D SceneRenderer::*grid>
void setCullingWorldProperties(void*, Frame* frame) {
    const Vector3 min{floatArgument(frame->args[0]), floatArgument(frame->args[1]),
                      floatArgument(frame->args[2])};
    const Vector3 max{floatArgument(frame->args[3]), floatArgument(frame->args[4]),
                      floatArgument(frame->args[5])};
    (SceneRenderer::getInstance().*grid).build(min, max,
                                              static_cast<f32>(intArgument(frame->args[6])));
}

void setFoliageGrowingEnabled(void*, Frame* frame) {
    EngineManager::getInstance().foliageGrowingEnabled = boolArgument(frame->args[0]);
}

constexpr u32 Float = ScriptTypeFloat;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;

using E = EngineManager;
using S = SceneRenderer;

const Method functions[] = {
    {"setViewDistanceCoeff", setValue<&E::viewDistanceCoeff>, {Float}, {}},
    {"getViewDistanceCoeff", getValue<&E::viewDistanceCoeff>, {}, {Float}},
    {"setLODDistanceCoeff", setValue<&E::lodDistanceCoeff>, {Float}, {}},
    {"getLODDistanceCoeff", getValue<&E::lodDistanceCoeff>, {}, {Float}},
    {"setTerrainLODDistanceCoeff", setValue<&E::terrainLodDistanceCoeff>, {Float}, {}},
    {"getTerrainLODDistanceCoeff", getValue<&E::terrainLodDistanceCoeff>, {}, {Float}},
    {"setFoliageViewDistanceCoeff", setValue<&E::foliageViewDistanceCoeff>, {Float}, {}},
    {"getFoliageViewDistanceCoeff", getValue<&E::foliageViewDistanceCoeff>, {}, {Float}},
    {"setShadowQuality", setValue<&E::shadowQuality>, {Float}, {}},
    {"getShadowQuality", getValue<&E::shadowQuality>, {}, {Float}},
    {"setAmbientColor", setAmbientColor, {Float, Float, Float}, {}},
    {"setShapeCullingWorldProperties",
     setCullingWorldProperties<&S::shapeGrid>,
     {Float, Float, Float, Float, Float, Float, Int},
     {}},
    {"setLightCullingWorldProperties",
     setCullingWorldProperties<&S::lightGrid>,
     {Float, Float, Float, Float, Float, Float, Int},
     {}},
    {"setAudioCullingWorldProperties",
     setCullingWorldProperties<&S::audioGrid>,
     {Float, Float, Float, Float, Float, Float, Int},
     {}},
    {"setFoliageGrowingEnabled", setFoliageGrowingEnabled, {Bool}, {}},
};

} // namespace

ScriptApiArea getRenderingScriptApi() {
    return {functions, {}, nullptr};
}
