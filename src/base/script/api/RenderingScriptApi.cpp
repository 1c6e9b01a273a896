// Global script functions of scene-wide rendering values: distance and volume fog, the
// distance coefficients, the shadow quality, the ambient colour, the extents of the three
// culling grids and the foliage growing switch. They only store values; the renderer, terrain and foliage read
// them when they next draw or update.

#include "base/app/EngineManager.h"
#include "base/render/RenderState.h"
#include "base/scene/SceneCulling.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <cstring>

namespace {

using Frame = ScriptCallFrame;

// A setter and a getter of one engine-manager value, bound by the member pointer (of the
// engine manager or of the settings it derives from).
template <auto value>
void setValue(void*, Frame* frame) {
    EngineManager::getInstance().*value = floatArgument(frame->args[0]);
}

template <auto value>
void getValue(void*, Frame* frame) {
    frame->results[0].setFloat(EngineManager::getInstance().*value);
}

RenderState* renderState() {
    return EngineManager::getInstance().getRenderState();
}

// Copies count float arguments from first on into values.
void floatArguments(const Frame* frame, int first, int count, f32* values) {
    for (int i = 0; i < count; ++i)
        values[i] = floatArgument(frame->args[first + i]);
}

// "linear", "exp" and "exp2" (exactly so) are fog modes 1 to 3; anything else is 0, off.
u32 fogMode(const char* name) {
    static const char* const names[] = {"linear", "exp", "exp2"};
    for (u32 i = 0; name != nullptr && i < 3; ++i)
        if (std::strcmp(name, names[i]) == 0) return i + 1;
    return 0;
}

// Mode, parameterCount parameters, then the colour, whose fourth component becomes 0.
void setFogValues(const Frame* frame, int parameterCount, u32& mode, f32* parameters,
                  f32* color) {
    mode = fogMode(stringArgument(frame->args[0]));
    floatArguments(frame, 1, parameterCount, parameters);
    floatArguments(frame, 1 + parameterCount, 3, color);
    color[3] = 0.0f;
}

void setFog(void*, Frame* frame) {
    if (RenderState* const state = renderState())
        setFogValues(frame, 2, state->fogMode, state->fogParameters, state->fogColor);
}

void setVolumeFog(void*, Frame* frame) {
    if (RenderState* const state = renderState())
        setFogValues(frame, 3, state->volumeFogMode, state->volumeFogParameters,
                     state->volumeFogColor);
}

void setAmbientColor(void*, Frame* frame) {
    if (RenderState* const state = renderState()) floatArguments(frame, 0, 3, state->ambientColor);
}

template <CullingGrid2D SceneCulling::*grid>
void setCullingWorldProperties(void*, Frame* frame) {
    const Vector3 min{floatArgument(frame->args[0]), floatArgument(frame->args[1]),
                      floatArgument(frame->args[2])};
    const Vector3 max{floatArgument(frame->args[3]), floatArgument(frame->args[4]),
                      floatArgument(frame->args[5])};
    (SceneCulling::getInstance().*grid).build(min, max,
                                              static_cast<f32>(intArgument(frame->args[6])));
}

void setFoliageGrowingEnabled(void*, Frame* frame) {
    EngineManager::getInstance().foliageGrowingEnabled = boolArgument(frame->args[0]);
}

constexpr u32 Float = ScriptTypeFloat;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 String = ScriptTypeString;

using E = EngineManager;
using S = SceneCulling;

const Method functions[] = {
    {"setFog", setFog, {String, Float, Float, Float, Float, Float}, {}},
    {"setVolumeFog", setVolumeFog, {String, Float, Float, Float, Float, Float, Float}, {}},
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
