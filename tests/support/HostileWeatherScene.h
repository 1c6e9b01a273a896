#pragma once

// A scene file of one particle system (with an emitter mesh, placed by a dynamic node) and
// one precipitation whose attributes come from outside, and a run of it: loaded, streamed in
// on the null console device, run ahead and drawn for a few frames with the camera jumping
// about. The fuzz harness and the tests feed it hostile values; whatever they are, the run
// ends without a crash, a hang or a huge allocation.

#include "base/3d/null/NullConsoleDevice.h"
#include "base/render/CameraState.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderState.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/ParticleSystem.h"
#include "base/terrain/Precipitation.h"
#include "base/util/MatrixMath.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using WeatherAttributes = std::vector<std::pair<std::string, std::string>>;

// The attributes the descriptions read, by which the harness picks them.
inline const std::vector<std::string>& particleAttributeNames() {
    static const std::vector<std::string> names = {
        "maxCount", "rate", "maxEmit", "emitStartTime", "emitStopTime", "lifespan",
        "spriteScaleX", "spriteScaleY", "speed", "speedRandom", "blendFactor", "blendInFactor",
        "blendOutFactor", "spriteScaleXGain", "spriteScaleYGain", "emitterShapeVelocityScale",
        "normalSpeed", "tangentSpeed", "deltaRotateMin", "deltaRotateMax", "textureAtlasSize",
        "emitTrianglesLifespan", "lifespanInfinite", "depthSort", "buildTangents",
        "randomInitRotation"};
    return names;
}

inline const std::vector<std::string>& precipitationAttributeNames() {
    static const std::vector<std::string> names = {
        "maxNumDrops", "boundsWidth", "boundsHeight", "dropWidth", "dropHeight", "dropAtlasSize",
        "dropMinVelocity", "dropMaxVelocity", "dropMinMass", "dropMaxMass", "windVelocity",
        "rotateWithCameraVelocity", "useVelocityAlignedBillboards"};
    return names;
}

// Characters that would end the attribute value are left out.
inline std::string attributeText(const WeatherAttributes& attributes) {
    std::string text;
    for (const auto& [name, value] : attributes) {
        text += " " + name + "=\"";
        for (const char c : value)
            if (c != '"' && c != '<' && c != '&' && c != '\0') text += c;
        text += "\"";
    }
    return text;
}

inline std::string weatherDocument(const WeatherAttributes& particles,
                                   const WeatherAttributes& precipitation) {
    return "<y3D name=\"weather\" version=\"1.6\">"
           "<Materials><Material name=\"m\" materialId=\"1\" alphaBlending=\"true\"/></Materials>"
           "<Shapes><IndexedTriangleSet name=\"pipe\" shapeId=\"1\">"
           "<Vertices count=\"3\" normal=\"true\"><v p=\"0 0 0\" n=\"0 1 0\"/>"
           "<v p=\"0 0 1\" n=\"0 1 0\"/><v p=\"1 0 0\" n=\"0 1 0\"/></Vertices>"
           "<Triangles count=\"1\"><t vi=\"0 1 2\"/></Triangles><Subsets count=\"1\">"
           "<Subset firstVertex=\"0\" numVertices=\"3\" firstIndex=\"0\" numIndices=\"3\"/>"
           "</Subsets></IndexedTriangleSet>"
           "<Precipitation name=\"rain\" shapeId=\"2\" dropMaterialId=\"1\"" +
           attributeText(precipitation) +
           "/></Shapes><Dynamics><ParticleSystem name=\"smoke\" dynamicId=\"1\" materialId=\"1\" "
           "emitterShapeId=\"1\"" +
           attributeText(particles) +
           "><Gravity force=\"0 -1 0\"/><Gravity force=\"0 0.5 0\"/></ParticleSystem>"
           "</Dynamics><Scene><Dynamic name=\"smoke\" dynamicId=\"1\"/>"
           "<Shape name=\"rain\" shapeId=\"2\"/></Scene></y3D>";
}

// Loads the scene file at path (a name the file system serves) and runs what it holds.
inline void runWeatherScene(const char* path) {
    static NullConsoleDevice device;
    static const bool initialized = device.init(false);
    (void)initialized;
    std::unique_ptr<TransformGroup> root(loadY3DScene(path, false, false, false));
    if (root == nullptr) return;
    RenderState state(&device, nullptr);
    CameraState camera(state);
    camera.right = {1.0f, 0.0f, 0.0f};
    camera.up = {0.0f, 1.0f, 0.0f};
    camera.forward = {0.0f, 0.0f, 1.0f};
    setIdentityMatrix4x4(camera.viewMatrix);
    const f32 jumps[4][3] = {{0, 0, 0}, {30, 5, -20}, {3e9f, 0, -3e9f}, {-1e4f, 50, 7}};
    for (u32 i = 0; i < root->getNumChildren(); ++i) {
        Node* const node = root->getChildAt(i);
        if ((node->getClassBits() & EntityClassBkShape) == 0) continue;
        auto* const shape = static_cast<BkShape*>(node);
        Geometry* const geometry = shape->getGeometry();
        if (geometry == nullptr) continue;
        auto* const streamable = dynamic_cast<Streamable*>(geometry);
        if (streamable != nullptr) streamable->streamIn(&device, nullptr, nullptr);
        const bool particles = (geometry->getClassBits() & EntityClassParticleSystem) != 0;
        if (particles) static_cast<ParticleSystem*>(geometry)->addSimulationTime(1000.0f);
        for (u32 frame = 0; frame < 4; ++frame) {
            ++state.frameStamp;
            camera.position[0] = jumps[frame][0];
            camera.position[1] = jumps[frame][1];
            camera.position[2] = jumps[frame][2];
            camera.setModelMatrix(&shape->getWorldTransform());
            if (particles) {
                static_cast<ParticleSystem*>(geometry)->updateForFrame(RenderContext(camera), 45.0f);
                static_cast<ParticleSystem*>(geometry)->update(45.0f);
            } else if ((geometry->getFlags() & GeometryPrecipitation) != 0) {
                static_cast<Precipitation*>(geometry)->updateForFrame(RenderContext(camera), 45.0f);
            }
            geometry->drawSubset({0.0f, 0, &camera});
        }
    }
}
