/*
 * Walks a scene subtree depth first and, for nodes whose physics object asks for it, assembles a
 * PhysicsActorDesc that createActor hands to the scene. buildOwnObject picks the route: compound,
 * single shape or terrain. The routes meet again in createActor, which attaches the new actor to
 * the root's PhysicsRBObject. A scaled flag travels down the recursion, because static actors can
 * take scale into their meshes while moving bodies, compound children and terrain refuse it. User
 * data is allocated with new while the descriptions are filled, and createActor frees it again if
 * the scene returns no actor.
 */
#include "base/physics/PhysicsActorBuilder.h"

#include "base/core/Log.h"
#include "base/physics/PhysicsMath.h"
#include "base/physics/PhysicsMeshCache.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/BkShape.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/terrain/TerrainHeightmap.h"
#include "base/util/MatrixMath.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsSdk.h"

namespace {

using UserData = ScenegraphPhysicsContext::TransformGroupUserData;

// Only reports; the caller decides what is skipped, so building goes on with the remaining shapes
// and nodes.
void logFailure(const RawTransformGroup& node, const char* reason) {
    Log::getInstance()
        .writeText("Physics: ")
        .writeText(node.getName())
        .writeText(" failed. ")
        .writeText(reason)
        .writeText("\n");
}

// Refreshes the node's translation, rotation and scale from its matrix; true when any
// scale factor differs from 1.
bool refreshAndTestScale(RawTransformGroup& node) {
    // Groups without this class bit have no scale of their own here and count as unscaled. The
    // test below is exact, so a factor of 1.001 already makes the whole subtree scaled.
    if (!node.hasClassBits(EntityClassTransformGroup)) return false;
    const Vector3& scale = static_cast<TransformGroup&>(node).getScale();
    return scale.x != 1.0f || scale.y != 1.0f || scale.z != 1.0f;
}

// Null when the node has no physics object or one of another type, so callers test the result
// before using it.
PhysicsRBObject* bodyOf(const RawTransformGroup& node) {
    return dynamic_cast<PhysicsRBObject*>(node.getPhysicsObject());
}

// Accepts null. The class bit is what makes the static_cast valid, so it has to be tested first.
BkShape* asShape(Node* node) {
    return node != nullptr && node->hasClassBits(EntityClassBkShape) ? static_cast<BkShape*>(node)
                                                                     : nullptr;
}

// The shape's frame relative to the actor's root: identity for the root itself.
Matrix4 localPoseOf(BkShape& shape, const RawTransformGroup& root, const Matrix4& rootInverse) {
    // The root is recognised by address and gets an exact identity; multiplying its inverse by its
    // own matrix could leave rounding errors in the pose.
    Matrix4 local;
    if (static_cast<const RawTransformGroup*>(&shape) == &root) {
        setIdentityMatrix4x4(local);
        return local;
    }
    multiplyAffineMatrices(rootInverse, shape.getWorldTransform(), local);
    return local;
}

// Falls back to identity when the matrix has no inverse; local poses computed from it then equal
// the shapes' world transforms.
Matrix4 inverseOf(const Matrix4& m) {
    Matrix4 inverse;
    if (!invertAffineMatrix(m, inverse)) setIdentityMatrix4x4(inverse);
    return inverse;
}

} // namespace

void PhysicsActorBuilder::buildNode(RawTransformGroup& node, bool scaled) {
    if (node.getPhysicsObject()->isCreated()) return;
    // Once true, the flag stays true for the whole subtree. The test comes first in the expression
    // so that the node's scale is refreshed even when an ancestor is already scaled.
    scaled = refreshAndTestScale(node) || scaled;
    if (!isLeftOut(node)) buildOwnObject(node, scaled);
    // The children are visited even when the node itself was left out or produced no actor.
    // Compound children are reached here too, but buildShape turns them away because their
    // compound has gathered them.
    for (u32 i = 0; i < node.getNumChildren(); ++i)
        if (RawTransformGroup* const child = RawTransformGroup::asTransformGroup(node.getChildAt(i)))
            buildNode(*child, scaled);
}

// Compound is tested before shape, so a shape node that is also a compound root goes through
// buildCompound, which adds its own shape to the list. Terrain needs both the rigid body and the
// static bit, hence the comparison with the full mask instead of a test for non-zero.
void PhysicsActorBuilder::buildOwnObject(RawTransformGroup& node, bool scaled) {
    PhysicsObject* const object = node.getPhysicsObject();
    if ((object->flags & PhysicsObjectCompound) != 0)
        buildCompound(node, scaled);
    else if (BkShape* const shape = asShape(&node))
        buildShape(*shape, scaled);
    else if (node.hasClassBits(EntityClassTerrainTransformGroup) &&
             (object->flags & (PhysicsObjectRigidBody | PhysicsObjectStatic)) ==
                 (PhysicsObjectRigidBody | PhysicsObjectStatic))
        buildTerrainActor(node, scaled);
    // Runs whichever branch was taken and whether or not an actor came out of it, so nodes without
    // a shape go through create as well.
    node.getPhysicsObject()->create(context);
}

bool PhysicsActorBuilder::isLeftOut(const RawTransformGroup& node) const {
    return leftOut.contains(node.getId());
}

void PhysicsActorBuilder::buildShape(BkShape& node, bool scaled) {
    const u32 flags = node.getPhysicsObject()->flags;
    // A compound child contributes its shape to the compound's actor; building it here as well
    // would give it a second one.
    if ((flags & PhysicsObjectCompoundChild) != 0 || (flags & PhysicsObjectRigidBody) == 0) return;
    const std::vector<BkShape*> alone{&node};
    // When several kind bits are set, static wins over dynamic and dynamic over kinematic. With
    // none of them set, no actor is built.
    if ((flags & PhysicsObjectStatic) != 0)
        buildStaticActor(alone, scaled, node);
    else if ((flags & PhysicsObjectDynamic) != 0)
        buildBodyActor(node, alone, false, scaled);
    else if ((flags & PhysicsObjectKinematic) != 0)
        buildBodyActor(node, alone, true, scaled);
}

void PhysicsActorBuilder::buildCompound(RawTransformGroup& node, bool scaled) {
    std::vector<BkShape*> shapes;
    // Starts with false, so a child is refused only for scale found from the compound root
    // downwards, not for a scaled ancestor above it. That outer scale is still passed on in scaled
    // to the actor builders below, where a moving body is refused for it.
    collectCompoundShapes(node, shapes, false);
    if (BkShape* const own = asShape(&node)) shapes.push_back(own);
    // Unlike buildShape, a compound that is neither static nor kinematic becomes a dynamic body,
    // without a test for the dynamic bit.
    const u32 flags = node.getPhysicsObject()->flags;
    if ((flags & PhysicsObjectStatic) != 0)
        buildStaticActor(shapes, scaled, node);
    else
        buildBodyActor(node, shapes, (flags & PhysicsObjectKinematic) != 0, scaled);
}

void PhysicsActorBuilder::collectCompoundShapes(RawTransformGroup& node,
                                                std::vector<BkShape*>& shapes, bool scaled) {
    scaled = refreshAndTestScale(node) || scaled;
    BkShape* const shape = asShape(&node);
    // A shape joins only if it is marked as a compound child and is not left out. The walk goes on
    // below it in either case, so deeper children can still join.
    if (shape != nullptr && (node.getPhysicsObject()->flags & PhysicsObjectCompoundChild) != 0 &&
        !isLeftOut(node)) {
        // Scale counts from any node between the compound root and this shape, both included. Only
        // this shape is dropped; the compound is still built from the others.
        if (scaled) {
            logFailure(node, "Scale not allowed for compound child objects.");
        } else {
            shapes.push_back(shape);
            // Deleted or taken out of physics, the child takes its shape out of the body.
            if (PhysicsRBObject* const child = bodyOf(node)) child->setContext(&context);
        }
    }
    // Each transform group met here needs a physics object, since its flags are read without a
    // null test.
    for (u32 i = 0; i < node.getNumChildren(); ++i) {
        RawTransformGroup* const child = RawTransformGroup::asTransformGroup(node.getChildAt(i));
        // A nested compound builds its own actor.
        if (child != nullptr && (child->getPhysicsObject()->flags & PhysicsObjectCompound) == 0)
            collectCompoundShapes(*child, shapes, scaled);
    }
}

void PhysicsActorBuilder::buildStaticActor(const std::vector<BkShape*>& shapes, bool scaled,
                                           RawTransformGroup& root) {
    PhysicsRBObject* const rootObject = bodyOf(root);
    // An object that already has an actor keeps it; going on would create a second actor for the
    // same node.
    if (rootObject == nullptr || rootObject->getActor() != nullptr) return;
    Matrix4 world = root.getWorldTransform();
    const Matrix4 inverse = inverseOf(world);
    // The actor's pose must be a pure rotation and translation. The scale removed here is passed
    // to the mesh cache instead, which receives the scaled flag.
    orthonormalizeMatrix(world);
    PhysicsActorDesc desc;
    desc.kind = ActorStatic;
    for (BkShape* const shape : shapes) {
        const PhysicsRBObject* const object = bodyOf(*shape);
        if (object == nullptr) continue;
        const Matrix4 local = localPoseOf(*shape, root, inverse);
        ShapeDesc shapeDesc;
        // Only triggers are convex on a static actor; the rest are triangle meshes, left
        // out without a word when they cannot be cooked.
        const bool made = (object->flags & PhysicsObjectTrigger) != 0
                              ? createConvexShapeDesc(*shape, *object, scaled, local, shapeDesc)
                              : createMeshShapeDesc(*shape, *object, scaled, local, shapeDesc);
        if (made) desc.shapes.push_back(std::move(shapeDesc));
    }
    desc.globalPose = world;
    // The flag is raised only when an actor really entered the scene; an empty or refused
    // description leaves it as it was.
    if (createActor(root, *rootObject, desc)) context.staticSceneChanged = true;
}

bool PhysicsActorBuilder::createMeshShapeDesc(BkShape& shape, const PhysicsRBObject& object,
                                              bool scaled, const Matrix4& local, ShapeDesc& out) {
    Vector3 scale = {1.0f, 1.0f, 1.0f};
    // The scale is read from the world matrix, so it includes the ancestors' scale: a factor of 2
    // on the parent and 3 on the shape gives 6 along a shared axis. Unscaled shapes keep exact
    // ones instead of values measured from a matrix.
    if (scaled) getMatrixScale(shape.getWorldTransform(), scale);
    out.triangleMesh =
        context.getMeshCache().getTriangleMesh(sdk(), shape.getGeometry(), scaled, scale);
    if (out.triangleMesh == nullptr) return false;
    out.type = ShapeTriangleMesh;
    fillShapeDesc(shape, object, local, out);
    out.density = object.density;
    return true;
}

void PhysicsActorBuilder::fillShapeDesc(BkShape& shape, const PhysicsRBObject& object,
                                        const Matrix4& local, ShapeDesc& out) {
    out.localPose = local;
    out.materialIndex = createMaterial(object);
    out.skinWidth = object.skinWidth;
    out.groupMask = object.collisionMask;
    out.name = shape.getName();
    // Only adds a bit to out.flags, so flags set by the caller survive, and trigger flags can be
    // added afterwards.
    if ((object.flags & PhysicsObjectCollision) == 0) out.flags |= ShapeDisableCollision;
    // Raw ownership: the description does not free this. It has to reach createActor, which
    // deletes it when the scene refuses the actor.
    out.userData = new UserData(&shape);
}

// The actor of the description for root, unless it has no shape or the scene refuses it;
// the user data goes with a refused description.
bool PhysicsActorBuilder::createActor(RawTransformGroup& root, PhysicsRBObject& object,
                                      PhysicsActorDesc& desc) {
    // With no shapes there is no shape user data to free, and the root's has not been allocated
    // yet, so returning here leaves nothing behind.
    if (desc.shapes.empty()) return false;
    desc.name = root.getName();
    desc.userData = new UserData(&root);
    PhysicsActor* const actor = context.getScene()->createActor(desc);
    if (actor == nullptr) {
        delete static_cast<UserData*>(desc.userData);
        for (const ShapeDesc& shape : desc.shapes)
            delete static_cast<UserData*>(shape.userData);
        return false;
    }
    actor->setCollisionDisabled((object.flags & PhysicsObjectCollision) == 0);
    // From here on getActor() is what the builders test to avoid creating another actor for this
    // object.
    object.attachActor(context, actor);
    return true;
}

PhysicsSdk& PhysicsActorBuilder::sdk() const {
    return context.getScene()->getPhysicsSDK();
}

void PhysicsActorBuilder::buildBodyActor(RawTransformGroup& root,
                                         const std::vector<BkShape*>& shapes, bool kinematic,
                                         bool scaled) {
    PhysicsRBObject* const rootObject = bodyOf(root);
    if (rootObject == nullptr) return;
    if (scaled) {
        logFailure(root, "Scale not allowed for kinematic or dynamic objects.");
        // Clearing the bit makes buildShape return early for this node from now on, and
        // changedSettings records that the setting was altered.
        rootObject->flags &= ~PhysicsObjectRigidBody;
        rootObject->changedSettings |= PhysicsObjectRigidBody;
        return;
    }
    if (rootObject->getActor() != nullptr) return;
    const Matrix4 inverse = inverseOf(root.getWorldTransform());
    const bool lodGroup = root.hasClassBits(EntityClassLODTransformGroup);
    PhysicsActorDesc desc;
    desc.kind = kinematic ? ActorKinematic : ActorDynamic;
    bool solid = false;
    for (BkShape* const shape : shapes) {
        // In a LOD group the root's object supplies density, friction, collision and trigger
        // settings for each shape, so a shape without a body of its own is not skipped there.
        const PhysicsRBObject* const object = lodGroup ? rootObject : bodyOf(*shape);
        ShapeDesc shapeDesc;
        if (object == nullptr ||
            !createConvexShapeDesc(*shape, *object, false, localPoseOf(*shape, root, inverse),
                                   shapeDesc))
            continue;
        // One shape that is not a trigger is enough to make the body solid. If every shape failed,
        // solid stays false too, but createActor then returns on the empty list.
        solid = solid || (shapeDesc.flags & ShapeTriggerEnable) == 0;
        desc.shapes.push_back(std::move(shapeDesc));
    }
    desc.linearDamping = rootObject->linearDamping;
    desc.angularDamping = rootObject->angularDamping;
    desc.solverIterationCount = rootObject->solverIterationCount;
    // A body of triggers alone has nothing to weigh: unit mass and inertia.
    if (!solid) {
        desc.bodyMass = 1.0f;
        desc.massSpaceInertia = {1.0f, 1.0f, 1.0f};
    }
    // Taken as it is, without orthonormalizing, because scaled roots were turned away above.
    desc.globalPose = root.getWorldTransform();
    createActor(root, *rootObject, desc);
}

bool PhysicsActorBuilder::createConvexShapeDesc(BkShape& shape, const PhysicsRBObject& object,
                                                bool scaled, const Matrix4& local,
                                                ShapeDesc& out) {
    // The mesh is fetched before fillShapeDesc, so a failure returns before a material or user
    // data has been created.
    out.convexMesh =
        context.getMeshCache().getConvexMesh(sdk(), shape, shape.getGeometry(), scaled);
    if (out.convexMesh == nullptr) {
        logFailure(shape, "Too many vertices or bad geometry.");
        return false;
    }
    out.type = ShapeConvex;
    fillShapeDesc(shape, object, local, out);
    const u32 trigger = triggerShapeFlags(object.flags);
    out.flags |= trigger;
    // A trigger gets a fixed mass of 1, while a solid shape's weight follows from its density.
    if (trigger != 0)
        out.mass = 1.0f;
    else
        out.density = object.density;
    return true;
}

void PhysicsActorBuilder::buildTerrainActor(RawTransformGroup& node, bool scaled) {
    if (scaled) {
        logFailure(node, "Scale not allowed for terrain.");
        return;
    }
    PhysicsRBObject* const object = bodyOf(node);
    // The node must also implement the height map interface; a cast that fails gives null and no
    // actor is built.
    const auto* const source = dynamic_cast<const ITerrainHeightmapSource*>(&node);
    if (object == nullptr || object->getActor() != nullptr || source == nullptr) return;
    ShapeDesc shape;
    if (!createHeightFieldShapeDesc(node, *object, source->getPhysicsHeightmap(), shape)) return;
    PhysicsActorDesc desc;
    desc.kind = ActorStatic;
    desc.globalPose = node.getWorldTransform();
    desc.shapes.push_back(std::move(shape));
    createActor(node, *object, desc);
}

// The terrain centred on its node: sample (r, c) at x = (r − (n − 1) / 2) · u and
// z = (c − (n − 1) / 2) · u, a raw height h at h · hs.
bool PhysicsActorBuilder::createHeightFieldShapeDesc(RawTransformGroup& node,
                                                     const PhysicsRBObject& object,
                                                     const TerrainHeightmap& map,
                                                     ShapeDesc& out) {
    // Tested before the material is created, so nothing needs releasing, and size - 1 below is
    // never computed from 0.
    if (map.size == 0 || map.heights == nullptr) return false;
    const u16 material = createMaterial(object);
    // The samples need the material index, so the material exists before the height field and has
    // to be released if that fails. The vector must outlive createHeightField, as the description
    // only points into it.
    const std::vector<u32> samples = makeHeightFieldSamples(map, material);
    HeightFieldDesc desc;
    desc.numRows = map.size;
    desc.numColumns = map.size;
    desc.samples = samples.data();
    desc.thickness = -32767.0f;
    desc.convexEdgeThreshold = 5.0f;
    out.heightField = sdk().createHeightField(desc);
    if (out.heightField == nullptr) {
        context.getScene()->releaseMaterial(material);
        return false;
    }
    out.type = ShapeHeightField;
    out.heightScale = map.heightScale;
    out.rowScale = map.unitsPerPixel;
    out.columnScale = map.unitsPerPixel;
    // Keeps the index without its low seven bits: material 300 gives 256, leaving 44 out. The hole
    // material is the next index, here 301.
    out.materialIndexHighBits = material & 0xFF80;
    out.holeMaterial = static_cast<u16>(material + 1);
    out.materialIndex = material;
    out.groupMask = object.collisionMask;
    out.name = node.getName();
    // Half the side length, counted in gaps between samples: 257 samples 2 units apart span 512,
    // so half is 256 and the rows run from -256 to 256 around the node.
    const f32 half = static_cast<f32>(map.size - 1) * map.unitsPerPixel * 0.5f;
    setIdentityMatrix4x4(out.localPose);
    out.localPose[12] = -half;
    // Lifts the field by 32767 height steps, so with a heightScale of 0.01 it is raised by 327.67
    // units.
    out.localPose[13] = 32767.0f * map.heightScale;
    out.localPose[14] = -half;
    out.userData = new UserData(&node);
    return true;
}

// Every shape gets a material of its own, released with its actor.
u16 PhysicsActorBuilder::createMaterial(const PhysicsRBObject& object) {
    return context.createMaterial(object.restitution, object.staticFriction,
                                  object.dynamicFriction);
}
