#pragma once

// What the scene renderer benchmarks share: a box geometry that makes one indexed draw, and
// the engine set up on the null render device with the sample's shader sources.

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/null/NullRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/MaterialPassTable.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/Geometry.h"
#include "base/scene/TransformGroup.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// One indexed draw of 12 triangles from the buffer the renderer binds.
class BoxGeometry : public Geometry {
public:
    explicit BoxGeometry(IVertexBuffer* buffer) : Geometry("box", false), buffer(buffer) {
        setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, 1.0f));
    }
    void drawSubset(const SubsetDrawArgs& args) override {
        getDevice(args)->drawIndexedPrimitive(36, 0, PrimitiveTriangleList, 0, 24);
        countDraw(args, 12, 36);
    }
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs&) override { return buffer; }

private:
    IVertexBuffer* buffer;
};

// The engine's device, pass table and shader builder (its cache in a new folder under /tmp
// named after pattern, which ends in XXXXXX); returns the folder.
inline std::string startNullRenderer(IRenderDevice& device, std::string pattern) {
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(SAMPLE_DIR "/"));
    EngineManager::getInstance().renderDevice = &device;
    getMaterialPassTable(&device);
    ShaderBuilderSetup setup;
    setup.device = &device;
    setup.deviceType = 2;
    setup.profileFolder = pattern + "/";
    ShaderBuilder::createInstance(setup);
    return pattern;
}

// A scene root and the engine's main pass over a device of type Device.
template <typename Device>
struct DeviceScene {
    Device device;
    TransformGroup root{"root"};
    RenderState state{&device, nullptr};
    RenderPass pass{state, RenderPass::MainPassFlags, 0, nullptr};

    const std::string cacheFolder;

    explicit DeviceScene(const char* pattern) : cacheFolder(startNullRenderer(device, pattern)) {
        RawTransformGroup::setSceneRoot(&root);
    }
    ~DeviceScene() {
        std::error_code ignored;
        std::filesystem::remove_all(cacheFolder, ignored);
    }
};

using NullScene = DeviceScene<NullRenderDevice>;
