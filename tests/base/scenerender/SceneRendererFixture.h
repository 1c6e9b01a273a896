#pragma once

// Scenes for the renderer's culling and queue tests: shapes of a geometry that logs its
// draws, materials whose keys the test sets, and a pass whose camera looks down -z, on the
// recording device with the process's shader builder over small sources.

#include "base/render/MaterialTestSupport.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/RenderWindowDesc.h"
#include "base/render/BkMaterial.h"
#include "base/scenerender/RenderLightLists.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProjectionMath.h"

#include <cmath>
#include <memory>
#include <vector>

namespace scenerenderertest {

// One drawSubset call and the device state it was made in.
struct LoggedDraw {
    const Geometry* geometry;
    u32 subset;
    f32 distance;
    IShaderObject* vertexProgram;
    IShaderObject* fragmentProgram;
    IVertexBuffer* buffer;
    u32 depth;
};

// A sphere of the given radius with one subset per material index; draws are logged.
class LoggingGeometry : public Geometry {
public:
    LoggingGeometry(f32 radius, std::vector<u32> materialIndices, IVertexBuffer* buffer,
                    std::vector<LoggedDraw>* log)
        : Geometry("logging", false), materialIndices(std::move(materialIndices)),
          buffer(buffer), log(log) {
        setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
    }
    void drawSubset(const SubsetDrawArgs& args) override {
        const RecordedRenderState& state =
            static_cast<RecordingRenderDevice*>(args.camera->renderState->device)->state;
        log->push_back({this, args.subsetIndex, args.viewDistance, state.vertexProgram,
                        state.fragmentProgram, state.streams.empty() ? nullptr : state.streams[0],
                        SceneRenderer::getInstance().getCurrentPassDepth()});
    }
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs&) override { return buffer; }
    u32 getNumSubsets(u32) const override { return static_cast<u32>(materialIndices.size()); }
    u32 getSubsetMaterialIndex(u32 i) const override { return materialIndices[i]; }

private:
    std::vector<u32> materialIndices;
    IVertexBuffer* buffer;
    std::vector<LoggedDraw>* log;
};

// A material whose keys the test sets and whose binds are counted.
class KeyedMaterial : public BkMaterial {
public:
    explicit KeyedMaterial(const MaterialDesc& desc) : BkMaterial(desc) {}
    void setKey(u32 pass, u32 lodLevel, MaterialSortKey key) {
        keys[pass * MaxLodLevels + lodLevel] = key;
    }
    bool bind(const MaterialBindContext& context) override {
        ++binds;
        return BkMaterial::bind(context);
    }
    u32 binds = 0;
};

// A key of the opaque stage (bit 20 always set, bit 0 for alpha blending).
inline MaterialSortKey stageKey(u32 features) {
    return ShaderKeyMaterialPass | features;
}

class SceneRendererFixture : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        RenderWindowDesc windowDesc;
        window.reset(device.createRenderWindow(windowDesc));
        RawTransformGroup::setSceneRoot(&root);
        lookFrom(pass->camera, {0.0f, 0.0f, 0.0f});
    }
    void TearDown() override {
        pass.reset();
        window.reset();
        MaterialManager::getInstance().releaseDeviceObjects(); // the refraction texture
        RawTransformGroup::setSceneRoot(nullptr);
        MaterialTest::TearDown();
    }

    // Looks down -z (turned by yaw radians about y) from position with a 90-degree square
    // view from 1 to far.
    static void lookFrom(CameraState& camera, const Vector3& position, f32 far = 1000.0f,
                         f32 yaw = 0.0f) {
        setIdentityMatrix4x4(camera.cameraMatrix);
        camera.cameraMatrix[0] = camera.cameraMatrix[10] = std::cos(yaw);
        camera.cameraMatrix[2] = -std::sin(yaw);
        camera.cameraMatrix[8] = std::sin(yaw);
        camera.cameraMatrix[12] = position.x;
        camera.cameraMatrix[13] = position.y;
        camera.cameraMatrix[14] = position.z;
        invertAffineMatrix(camera.cameraMatrix, camera.viewMatrix);
        buildPerspectiveMatrix(camera.projectionMatrix, 90.0f, 1.0f, 1.0f, far);
        multiplyMatrix4x4(camera.viewMatrix, camera.projectionMatrix, camera.viewProjectionMatrix);
        camera.frustum.setFromMatrix(camera.viewProjectionMatrix);
        camera.update();
    }

    // A material drawn in the stages given (keys at LOD level 0).
    KeyedMaterial* material(std::initializer_list<std::pair<u32, MaterialSortKey>> keys) {
        auto* const made = new KeyedMaterial(desc);
        for (const auto& [stage, key] : keys) made->setKey(stage, 0, key);
        return made;
    }
    KeyedMaterial* opaqueMaterial(u32 features = 0) {
        return material({{MaterialPassOpaque, stageKey(features)}});
    }
    IVertexBuffer* buffer() {
        VertexBufferDesc bufferDesc;
        bufferDesc.size = 64;
        buffers.emplace_back(device.createVertexBuffer(bufferDesc));
        return buffers.back().get();
    }

    // A shape at position with one subset per material, filed in the shape grid.
    BkShape& addShape(const Vector3& position, const std::vector<KeyedMaterial*>& materials,
                      f32 radius = 1.0f, IVertexBuffer* vertexBuffer = nullptr,
                      Node* parent = nullptr) {
        std::vector<u32> indices;
        for (u32 i = 0; i < materials.size(); ++i) indices.push_back(i);
        auto* const shape = new BkShape(
            "shape", new LoggingGeometry(radius, std::move(indices), vertexBuffer, &draws));
        for (KeyedMaterial* m : materials) shape->addMaterial(m);
        shape->setTranslation(position);
        (parent != nullptr ? parent : &root)->addChild(shape, AppendChildIndex);
        return *shape;
    }

    void renderFrame() {
        ++state.frameStamp;
        SceneRenderer::getInstance().updateDirtyNodes();
        SceneRenderer::getInstance().renderView(*pass);
    }

    // How many logged draws were made of the shape's geometry.
    u32 drawsOf(const BkShape& shape) const {
        u32 count = 0;
        for (const LoggedDraw& d : draws) count += d.geometry == shape.getGeometry() ? 1 : 0;
        return count;
    }

    SceneRenderer& renderer = SceneRenderer::getInstance();
    std::unique_ptr<IRenderWindow> window;
    TransformGroup root{"root"};
    RenderState state{&device, nullptr};
    std::unique_ptr<RenderPass> pass =
        std::make_unique<RenderPass>(state, RenderPass::MainPassFlags, 0, nullptr);
    std::vector<LoggedDraw> draws;
    std::vector<std::unique_ptr<IVertexBuffer>> buffers;
};

} // namespace scenerenderertest
