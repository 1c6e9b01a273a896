#pragma once

#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/geometry/NPlaneFrustum.h"
#include "base/scene/SceneCulling.h"
#include "base/scenerender/RenderQueue.h"
#include "base/util/Types.h"

#include <vector>

class AudioUpdateState;
class BkMaterial;
class BkShape;
class IRenderTexture;
class ITextureObject;
class RenderPass;
class ScenegraphNode;
struct LightRenderRecord;
struct RenderStateBlock;

// The process-wide state of the scene renderer. It works on the scene's culling state
// (SceneCulling: the culling grids, the LOD table and the lists of nodes whose culling data
// changed), reachable here under the same names: the renderer works the lists off at the
// start of the next drawn frame and then draws the views. Main thread only.
class SceneRenderer {
public:
    static SceneRenderer& getInstance();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // The pending lists of SceneCulling.
    bool queue(PendingListKind kind, ScenegraphNode* node, u32 queuedFlag) {
        return culling.queue(kind, node, queuedFlag);
    }
    void remove(PendingListKind kind, const ScenegraphNode* node) { culling.remove(kind, node); }
    std::vector<ScenegraphNode*>& getList(PendingListKind kind) { return culling.getList(kind); }
    void updateDirtyNodes() { culling.updateDirtyNodes(); }
    // Moves the audio sources in hearing range of the camera and starts those not started;
    // the sources heard at the last update and no longer are stopped.
    void updateAudioSources(AudioUpdateState& state);
    // Draws pass: the shadow-generation path for a shadow pass, the lit path otherwise.
    void renderView(RenderPass& pass);
    // The lit path: lights and shapes collected, then the seven render stages in order
    // (the view cleared before the first stage that draws, at depth 0).
    void renderLitPass(RenderPass& pass);
    // Draws the shadow casters into the shadow map begun for pass.
    void renderShadowPass(RenderPass& pass);

    // The shapes the pass's culling body sees through the shape grid, each prepared with
    // processShape; the query buffer grows when it cannot hold them all.
    void collectShapes(RenderPass& pass, bool castersOnly, const Vector3& lodViewPosition);
    // The first queryCapacity lights the pass's culling body sees, into its render lists.
    void collectLights(RenderPass& pass, const Vector3& lodViewPosition);
    // Gives a visible shape its render data for the pass depth and files it under the
    // pass's visible or refractive shapes.
    void processShape(RenderPass& pass, BkShape& shape, const Matrix4& worldMatrix, f32 distance);

    // The shared render texture of the texture's size class, created on first use.
    IRenderTexture* getRenderTexture(ITextureObject* texture, RenderPass& pass);
    // Copies the window into the refraction texture when the pass has refractive shapes.
    void updateRefractionMap(RenderPass& pass);
    // Draws the refractive shapes in every drawing stage.
    void drawRefractiveShapes(RenderPass& pass);

    // Render-to-texture passes. beginTarget attaches texture (face) to renderTexture, begins
    // it with the rectangle and, when the pass clears, the clear flags (scissored unless the
    // pass clears its whole target), and sets the pass camera up from its view and
    // projection (its camera matrix too unless cameraMatrixGiven).
    void beginTarget(RenderPass& pass, IRenderTexture* renderTexture, ITextureObject* texture,
                     u32 face, u32 x, u32 y, u32 width, u32 height, bool cameraMatrixGiven,
                     u32 clearFlags, const f32* clearColor, f32 clearDepth);
    // The shadow maps of the lights (each at most once per frame) through the shadow pass;
    // clearFlags are those of the shadow-map stage.
    void renderShadowMaps(RenderPass& shadowPass, const std::vector<LightRenderRecord*>& lights,
                          u32 clearFlags);
    // One split of a directional or spot light's map: its tile of the texture, the light
    // matrices and the texture matrix of the split.
    void renderShadowSplit(RenderPass& pass, IRenderTexture* renderTexture, ITextureObject* texture,
                           const std::vector<BoundingAxisAlignedBox>& receiverBoxes,
                           const std::vector<BoundingAxisAlignedBox>& casterBoxes,
                           LightRenderRecord& record, u32 size, u32 split, u32 clearFlags);
    // Sets the pass up for one face of a point light's cube map and begins it.
    void renderCubeFace(RenderPass& pass, IRenderTexture* renderTexture, ITextureObject* texture,
                        u32 face, const LightRenderRecord& record, u32 size, u32 clearFlags);
    // The planar reflection maps of the shapes whose materials reflect dynamically, each
    // drawn without the shape itself.
    void renderReflectionMaps(RenderPass& reflectionPass, const std::vector<BkShape*>& shapes);
    // The view mirrored in the shape's plane (its y axis through its origin), drawn into the
    // texture with the objects of objectMask.
    void renderReflectionMap(RenderPass& pass, BkShape& shape, ITextureObject* texture,
                             u32 objectMask);
    // The ground beneath the shape seen from above, into the material's depth-blend texture.
    void renderDepthBlendMap(RenderPass& pass, BkShape& shape, const BkMaterial& material,
                             ITextureObject* texture);

    // The entry of RenderState::renderTextures shared by the textures of a width: widths are
    // clamped to 128..4096 and share the class of the power of two at or below them; depth
    // formats have six classes of their own after the colour ones.
    static u32 getRenderTextureIndex(u32 width, bool depthFormat);

    // The depth of the pass being drawn; per-shape render data keeps a set per depth.
    u32 getCurrentPassDepth() const { return currentPassDepth; }

private:
    // Before the references below: they name its members.
    SceneCulling& culling;

public:
    CullingGrid2D& shapeGrid;
    CullingGrid2D& audioGrid;
    CullingGrid2D& lightGrid;
    LodTable& lodTable;

private:
    SceneRenderer();
    void updateLodView(const RenderPass& pass, const Vector3& lodViewPosition);
    u32 queryGrid(const CullingGrid2D& grid, RenderPass& pass);
    bool skipsShape(const RenderPass& pass, const BkShape& shape, bool castersOnly) const;
    void addShape(RenderPass& pass, BkShape& shape);
    void processRootNode(RenderPass& pass);
    void drawStages(RenderPass& pass, RenderStateBlock* table);

    // Render-to-texture work of the lit pass: shadow maps of the pass's lights, reflection
    // maps of its reflective shapes and depth-blend maps of a shape's materials.
    void updateDepthBlendMaps(RenderPass& pass, BkShape& shape);
    void collectReflectionShape(RenderPass& pass, BkShape& shape);
    void renderLightShadow(RenderPass& shadowPass, LightRenderRecord& record,
                           const std::vector<BoundingAxisAlignedBox>& receivers, u32 clearFlags);
    void renderPointShadow(RenderPass& shadowPass, LightRenderRecord& record,
                           IRenderTexture* target);
    void renderPlanarShadow(RenderPass& shadowPass, LightRenderRecord& record,
                            IRenderTexture* target,
                            const std::vector<BoundingAxisAlignedBox>& receivers, u32 clearFlags);
    void prepareDirectionalCasters(RenderPass& shadowPass, LightRenderRecord& record,
                                   std::vector<BoundingAxisAlignedBox>& casterBoxes);

    RenderQueue renderQueue;
    // The culling bodies of a directional light's shadow pass: the whole extruded view and
    // the extruded body of each split.
    NPlaneFrustum shadowCasterBody;
    NPlaneFrustum splitCasterBodies[4];
    // Kept from frame to frame so that the shadow maps allocate nothing once they have
    // grown: the receivers' boxes, a directional light's casters with their boxes (in the
    // same order) and the boxes of the casters of one split.
    std::vector<BoundingAxisAlignedBox> shadowReceiverBoxes;
    std::vector<BkShape*> shadowCasters;
    std::vector<BoundingAxisAlignedBox> shadowCasterBoxes;
    std::vector<BoundingAxisAlignedBox> splitCasterBoxes;

    u32 currentPassDepth = 0;
};
