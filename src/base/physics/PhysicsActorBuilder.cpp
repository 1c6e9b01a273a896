#include "base/physics/PhysicsActorBuilder.h"

#include "base/core/Log.h"
#include "base/physics/PhysicsMath.h"
#include "base/physics/PhysicsMeshCache.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/BkShape.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"
#include "platform/physics/ConvexMassProperties.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"

namespace {

using UserData = ScenegraphPhysicsContext::TransformGroupUserData;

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
    if (!node.hasClassBits(EntityClassTransformGroup)) return false;
    const Vector3& scale = static_cast<TransformGroup&>(node).getScale();
    return scale.x != 1.0f || scale.y != 1.0f || scale.z != 1.0f;
}

PhysicsRBObject* bodyOf(const RawTransformGroup& node) {
    return dynamic_cast<PhysicsRBObject*>(node.getPhysicsObject());
}

BkShape* asShape(Node* node) {
    return node != nullptr && node->hasClassBits(EntityClassBkShape) ? static_cast<BkShape*>(node)
                                                                     : nullptr;
}

// The shape's frame relative to the actor's root: identity for the root itself.
Matrix4 localPoseOf(BkShape& shape, const RawTransformGroup& root, const Matrix4& rootInverse) {
    Matrix4 local;
    if (static_cast<const RawTransformGroup*>(&shape) == &root) {
        setIdentityMatrix4x4(local);
        return local;
    }
    multiplyAffineMatrices(rootInverse, shape.getWorldTransform(), local);
    return local;
}

Matrix4 inverseOf(const Matrix4& m) {
    Matrix4 inverse;
    if (!invertAffineMatrix(m, inverse)) setIdentityMatrix4x4(inverse);
    return inverse;
}

} // namespace

void PhysicsActorBuilder::buildNode(RawTransformGroup& node, bool scaled) {
    PhysicsObject* const object = node.getPhysicsObject();
    if (object->isCreated()) return;
    scaled = refreshAndTestScale(node) || scaled;
    if ((object->flags & PhysicsObjectCompound) != 0)
        buildCompound(node, scaled);
    else if (BkShape* const shape = asShape(&node))
        buildShape(*shape, scaled);
    else if (node.hasClassBits(EntityClassTerrainTransformGroup) &&
             (object->flags & (PhysicsObjectRigidBody | PhysicsObjectStatic)) ==
                 (PhysicsObjectRigidBody | PhysicsObjectStatic))
        buildTerrainActor(node, scaled);
    node.getPhysicsObject()->create(context);
    for (u32 i = 0; i < node.getNumChildren(); ++i)
        if (RawTransformGroup* const child = RawTransformGroup::asTransformGroup(node.getChildAt(i)))
            buildNode(*child, scaled);
}

void PhysicsActorBuilder::buildShape(BkShape& node, bool scaled) {
    const u32 flags = node.getPhysicsObject()->flags;
    if ((flags & PhysicsObjectCompoundChild) != 0 || (flags & PhysicsObjectRigidBody) == 0) return;
    const std::vector<BkShape*> alone{&node};
    if ((flags & PhysicsObjectStatic) != 0)
        buildStaticActor(alone, scaled, node);
    else if ((flags & PhysicsObjectDynamic) != 0)
        buildBodyActor(node, alone, false, scaled);
    else if ((flags & PhysicsObjectKinematic) != 0)
        buildBodyActor(node, alone, true, scaled);
}

void PhysicsActorBuilder::buildCompound(RawTransformGroup& node, bool scaled) {
    std::vector<BkShape*> shapes;
    collectCompoundShapes(node, shapes, false);
    if (BkShape* const own = asShape(&node)) shapes.push_back(own);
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
    if (shape != nullptr && (node.getPhysicsObject()->flags & PhysicsObjectCompoundChild) != 0) {
        if (scaled)
            logFailure(node, "Scale not allowed for compound child objects.");
        else
            shapes.push_back(shape);
    }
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
    if (rootObject == nullptr || rootObject->getActor() != nullptr) return;
    Matrix4 world = root.getWorldTransform();
    const Matrix4 inverse = inverseOf(world);
    orthonormalizeMatrix(world);
    PhysicsActorDesc desc;
    desc.kind = ActorStatic;
    for (BkShape* const shape : shapes) {
        const PhysicsRBObject* const object = bodyOf(*shape);
        if (object == nullptr) continue;
        const Matrix4 local = localPoseOf(*shape, root, inverse);
        ConvexShapeDesc shapeDesc;
        // Only triggers are convex on a static actor; the rest are triangle meshes.
        if ((object->flags & PhysicsObjectTrigger) != 0 &&
            createConvexShapeDesc(*shape, *object, scaled, local, shapeDesc))
            desc.shapes.push_back(std::move(shapeDesc));
    }
    if (desc.shapes.empty()) return;
    desc.globalPose = world;
    desc.name = root.getName();
    desc.userData = new UserData(&root);
    PhysicsActor* const actor = context.getScene()->createActor(desc);
    if (actor == nullptr) {
        delete static_cast<UserData*>(desc.userData);
        for (const ConvexShapeDesc& shape : desc.shapes)
            delete static_cast<UserData*>(shape.userData);
        return;
    }
    actor->setCollisionDisabled((rootObject->flags & PhysicsObjectCollision) == 0);
    rootObject->attachActor(context, actor);
    context.staticSceneChanged = true;
}

void PhysicsActorBuilder::buildBodyActor(RawTransformGroup& root,
                                         const std::vector<BkShape*>& shapes, bool kinematic,
                                         bool scaled) {
    PhysicsRBObject* const rootObject = bodyOf(root);
    if (rootObject == nullptr) return;
    if (scaled) {
        logFailure(root, "Scale not allowed for kinematic or dynamic objects.");
        rootObject->flags &= ~PhysicsObjectRigidBody;
        rootObject->changedSettings |= PhysicsObjectRigidBody;
        return;
    }
    if (rootObject->getActor() != nullptr) return;
    const Matrix4 inverse = inverseOf(root.getWorldTransform());
    const bool lodGroup = root.hasClassBits(EntityClassLODTransformGroup);
    PhysicsActorDesc desc;
    desc.kind = kinematic ? ActorKinematic : ActorDynamic;
    for (BkShape* const shape : shapes) {
        const PhysicsRBObject* const object = lodGroup ? rootObject : bodyOf(*shape);
        ConvexShapeDesc shapeDesc;
        if (object != nullptr &&
            createConvexShapeDesc(*shape, *object, false, localPoseOf(*shape, root, inverse),
                                  shapeDesc))
            desc.shapes.push_back(std::move(shapeDesc));
    }
    if (desc.shapes.empty()) return;
    desc.linearDamping = rootObject->linearDamping;
    desc.angularDamping = rootObject->angularDamping;
    desc.solverIterationCount = rootObject->solverIterationCount;
    desc.globalPose = root.getWorldTransform();
    desc.name = root.getName();
    desc.userData = new UserData(&root);
    PhysicsActor* const actor = context.getScene()->createActor(desc);
    if (actor == nullptr) {
        delete static_cast<UserData*>(desc.userData);
        for (const ConvexShapeDesc& shape : desc.shapes)
            delete static_cast<UserData*>(shape.userData);
        return;
    }
    actor->setCollisionDisabled((rootObject->flags & PhysicsObjectCollision) == 0);
    rootObject->attachActor(context, actor);
}

bool PhysicsActorBuilder::createConvexShapeDesc(BkShape& shape, const PhysicsRBObject& object,
                                                bool scaled, const Matrix4& local,
                                                ConvexShapeDesc& out) {
    Vector3 scale;
    getMatrixScale(shape.getWorldTransform(), scale);
    MeshTriangles triangles;
    ConvexHullMesh hull;
    std::vector<Vector3> points;
    if (PhysicsMeshCache::extractTriangles(shape.getGeometry(), scaled, scale, triangles))
        for (u32 v = 0; v < triangles.vertexCount; ++v)
            points.push_back({triangles.vertices[3 * v], triangles.vertices[3 * v + 1],
                              triangles.vertices[3 * v + 2]});
    if (!computeConvexHull(points, hull)) {
        logFailure(shape, "Too many vertices or bad geometry.");
        return false;
    }
    out.points = std::move(hull.vertices);
    out.localPose = local;
    out.materialIndex = createMaterial(object);
    out.skinWidth = object.skinWidth;
    out.groupMask = object.collisionMask;
    out.flags = triggerShapeFlags(object.flags);
    if (out.flags != 0)
        out.mass = 1.0f;
    else
        out.density = object.density;
    if ((object.flags & PhysicsObjectCollision) == 0) out.flags |= ShapeDisableCollision;
    out.userData = new UserData(&shape);
    return true;
}

void PhysicsActorBuilder::buildTerrainActor(RawTransformGroup& node, bool scaled) {
    if (scaled) {
        logFailure(node, "Scale not allowed for terrain.");
        return;
    }
    // The height field of the terrain joins with the layer's height-field shapes.
}

u16 PhysicsActorBuilder::createMaterial(const PhysicsRBObject& object) {
    PhysicsMaterialDesc desc;
    desc.restitution = object.restitution;
    desc.staticFriction = object.staticFriction;
    desc.dynamicFriction = object.dynamicFriction;
    return context.getScene()->createMaterial(desc);
}
