#pragma once

#include "base/util/MathTypes.h"
#include "base/util/Types.h"

#include <set>
#include <vector>

class BkShape;
class PhysicsRBObject;
class RawTransformGroup;
class ScenegraphPhysicsContext;
class PhysicsSdk;
struct PhysicsActorDesc;
struct ShapeDesc;
struct TerrainHeightmap;

// Turns a subtree of scene nodes into actors of the context's scene, from their physics
// objects: static actors of triangle meshes, dynamic and kinematic actors of convex shapes,
// compounds gathering the shapes of several nodes, trigger shapes and the terrain's height
// field. Each actor and shape carries user data naming its node. Runs on the main thread
// while the scene is idle.
class PhysicsActorBuilder {
public:
    // The nodes whose ids are in leftOut are not built (their subtrees are, unless left out
    // too): nodes taken out of physics while an ancestor's add was waiting.
    PhysicsActorBuilder(ScenegraphPhysicsContext& context, const std::set<u32>& leftOut)
        : context(context), leftOut(leftOut) {}

    // Builds the node and its subtree; a node built already is skipped with its subtree.
    // scaled says whether an ancestor is scaled.
    void buildNode(RawTransformGroup& node, bool scaled);

private:
    void buildOwnObject(RawTransformGroup& node, bool scaled);
    void buildCompound(RawTransformGroup& node, bool scaled);
    void collectCompoundShapes(RawTransformGroup& node, std::vector<BkShape*>& shapes,
                               bool scaled);
    void buildShape(BkShape& node, bool scaled);
    void buildStaticActor(const std::vector<BkShape*>& shapes, bool scaled,
                          RawTransformGroup& root);
    void buildBodyActor(RawTransformGroup& root, const std::vector<BkShape*>& shapes,
                        bool kinematic, bool scaled);
    bool createConvexShapeDesc(BkShape& shape, const PhysicsRBObject& object, bool scaled,
                               const Matrix4& local, ShapeDesc& out);
    bool createMeshShapeDesc(BkShape& shape, const PhysicsRBObject& object, bool scaled,
                             const Matrix4& local, ShapeDesc& out);
    void fillShapeDesc(BkShape& shape, const PhysicsRBObject& object, const Matrix4& local,
                       ShapeDesc& out);
    bool createActor(RawTransformGroup& root, PhysicsRBObject& object, PhysicsActorDesc& desc);
    void buildTerrainActor(RawTransformGroup& node, bool scaled);
    bool createHeightFieldShapeDesc(RawTransformGroup& node, const PhysicsRBObject& object,
                                    const TerrainHeightmap& map, ShapeDesc& out);
    u16 createMaterial(const PhysicsRBObject& object);
    PhysicsSdk& sdk() const;

    bool isLeftOut(const RawTransformGroup& node) const;

    ScenegraphPhysicsContext& context;
    const std::set<u32>& leftOut;
};
