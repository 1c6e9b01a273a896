#pragma once

#include "base/render/ShaderParameterOverrides.h"
#include "base/scene/CulledTransformGroup.h"
#include "base/scene/DynamicGeometry.h"
#include "base/scene/IShapeRenderObject.h"
#include "base/scene/ShapeSkin.h"

#include <memory>
#include <vector>

class BkMaterial;
class CameraState;
class Geometry;
class Shader;
class ShapeRenderObject;

// The per-shape state word of a BkShape.
enum ShapeFlags : u32 {
    ShapeFlagSkinned = 0x8,       // from the geometry; the shape owns a ShapeSkin
    ShapeFlagVertexColors = 0x10, // from the geometry
    ShapeFlagCastsShadows = 0x40,
    ShapeFlagReceiveShadows = 0x80,
    ShapeFlagNonRenderable = 0x200, // never enters the culling grid
    ShapeFlagNavMeshBuildMask = 0x3FC00,
};

// The renderable scene node: draws one geometry with an ordered list of materials (material
// i for subset i), keeps its world bounding sphere and its entry in the shape culling grid,
// carries per-shape shader parameters and, for skinned meshes, its bone nodes. The geometry
// and the materials are held by reference count. Main thread only once linked.
class BkShape : public CulledTransformGroup,
                public DynamicGeometry::BoundingVolumeDirtyListener,
                public ScenegraphNode::WorldTransformationDirtyListener,
                public Node::DeleteListener {
public:
    static constexpr u32 ScriptClassId = 25;
    // Node flag of a shape that carries a refractive material.
    static constexpr u32 NodeFlagRefractive = NodeFlagKindSpecific;

    // scriptClassId -1 stands for ScriptClassId.
    BkShape(const char* name, Geometry* geometry, i32 scriptClassId = -1);
    ~BkShape() override;

    // Takes one reference on geometry (may be null) and drops the old one; the shape
    // flags follow the new geometry's attributes and the bones must be bound again.
    void setGeometry(Geometry* geometry);
    Geometry* getGeometry() const { return geometry; }

    void addMaterial(BkMaterial* material);
    // Nothing for a shape without materials.
    void removeFirstMaterial();
    const std::vector<BkMaterial*>& getMaterials() const { return materials; }

    u32 getShapeFlags() const { return shapeFlags; }
    void setShapeFlags(u32 newFlags);
    bool isSkinned() const { return (shapeFlags & ShapeFlagSkinned) != 0; }

    void markDirty(u32 mask, u32 mode) override;
    void onBoundingVolumeDirty() override;
    void onWorldTransformationDirty(ScenegraphNode* node, u32 mode) override;
    void onNodeDeleted(Node* node) override;
    void requestCullingUpdate();

    // Recomputes the world sphere when the bounds are dirty; the renderer calls it before
    // it reads the sphere.
    void updateBoundingSphere() override;
    void updateWorldBoundingSphere() { updateBoundingSphere(); }
    const BoundingSphere& getWorldBoundingSphere() const { return bounds; }

    // Per-shape shader parameters: four floats each, by name.
    void setShaderParameter(const char* name, const f32* values);
    // The four stored floats, or null for a name never set.
    const f32* findShaderParameter(const char* name) const;
    const ShaderParameterOverrides& getShaderParameters() const { return shaderParameters; }

    // Flags, materials and the transform group's properties.
    void copyPropertiesTo(BkShape& target);
    // A new unlinked shape of that name: particle systems and spline geometries are cloned,
    // other geometries shared. A skinned clone is bound to the given bones (none: the
    // caller binds them later).
    virtual BkShape* clone(const char* name, RawTransformGroup* const* bones, u32 boneCount,
                           bool streamNow);
    // Advances a particle system or precipitation for the pass being drawn.
    virtual void updateSimulatedGeometry(CameraState& camera);

    // Binds the bone nodes in the order of the geometry's blend indices, their current
    // world matrices being the bind pose. Needs a geometry with a source mesh and the
    // skinned flag; a null bone leaves the shape unskinned. A bone that is deleted later
    // unskins it too.
    void setSkinBones(RawTransformGroup* const* bones, u32 count);
    const ShapeSkin* getSkin() const { return skin.get(); }
    // Uploads one dual quaternion (real part, then dual part) per bone, at most
    // ShapeSkin::MaxBones, to the "blendMatrices" constants of the current vertex program.
    static void setSkinningShaderConstants(const CameraState& camera, const BkShape& shape,
                                           const Shader& vertexShader);

    // The renderer's per-shape data, built on first draw; dropped whenever the geometry or
    // the materials change. Read as the renderer's type, complete where the renderer reads it.
    template <class Object = ShapeRenderObject>
    Object* getRenderObject() const {
        return static_cast<Object*>(renderObject.get());
    }
    void setRenderObject(std::unique_ptr<IShapeRenderObject> object);
    // Asks the processor to start loading what collecting the shape for a view reads: its
    // type (for the virtual calls), its culling state and bounds, and the pointers to its
    // geometry, materials and render object, for a renderer that knows which shape comes next.
    [[gnu::always_inline]] void prefetchCullData() const {
        __builtin_prefetch(this);
        prefetchCullingState();
        __builtin_prefetch(&bounds);
        __builtin_prefetch(reinterpret_cast<const char*>(&bounds + 1) - 1);
        __builtin_prefetch(&geometry);
        __builtin_prefetch(&materials);
        __builtin_prefetch(&renderObject);
    }

protected:
    bool mayHaveCullingEntry() const override;
    bool wantsCullingEntry() const override;

private:
    void releaseGeometry();
    void markBoundsDirty();
    void updateRefractiveFlag();
    // Stops listening to the bones and frees the skin arrays.
    void unbindBones();
    void listenToBones();
    // The matrix that carries the geometry's sphere into the world.
    const Matrix4& getBoundsTransform(Matrix4& skinned);

    Geometry* geometry = nullptr;
    u32 shapeFlags = 0;
    std::vector<BkMaterial*> materials;
    std::unique_ptr<IShapeRenderObject> renderObject;
    ShaderParameterOverrides shaderParameters;
    std::unique_ptr<ShapeSkin> skin;
};
