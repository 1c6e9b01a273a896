/*
 * Builds small scenes for physics tests. The fixture starts the physics system and makes a new
 * context for each test; its helpers create a node, attach a PhysicsRBObject and place the node
 * under a parent or among the roots. Creating a node does not simulate it: a test adds it to the
 * context itself, or calls the one helper that does both. Tests hold the nodes as plain pointers,
 * since the roots own the scene until teardown.
 */
#pragma once

// Scene nodes with physics objects for the builder, rigid-body and release tests: box
// meshes as shapes, bodies of any type, and a context stepped sequentially.

#include "base/physics/PhysicsRBObject.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/TransformGroup.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"

#include <gtest/gtest.h>

#include <memory>

// The 8 corners and 12 triangles of a box of half sizes h around centre c.
inline IndexedTriangleSet* makeBoxSet(const Vector3& h, const Vector3& c = {0, 0, 0}) {
    auto* const set = new IndexedTriangleSet;
    set->allocateVertexData(8, 0);
    for (u32 i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of the corner number pick the positive side in x, y and z: corner 5
        // (binary 101) lies at +x, -y, +z.
        set->positions[3 * i] = c.x + ((i & 1) ? h.x : -h.x);
        set->positions[3 * i + 1] = c.y + ((i & 2) ? h.y : -h.y);
        set->positions[3 * i + 2] = c.z + ((i & 4) ? h.z : -h.z);
    }
    // Six indices a side, in the order -z, +z, -y, +y, -x, +x, wound counterclockwise seen from
    // outside so that the normals point outwards.
    static constexpr u32 faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    set->allocateIndices(36);
    for (u32 i = 0; i < 36; ++i)
        set->setIndex(i, faces[i]);
    set->subsets.push_back({0, 8, 0, 36});
    return set;
}

inline Geometry* makeGeometry(IndexedTriangleSet* set) {
    return new IndexedTriangleSetGeometry(nullptr, "mesh", set, 0, {0, 0, 0}, 0.0f);
}

// Object flags of the body types.
inline constexpr u32 StaticBody = PhysicsObjectRigidBody | PhysicsObjectStatic;
inline constexpr u32 DynamicBody = PhysicsObjectRigidBody | PhysicsObjectDynamic;
inline constexpr u32 KinematicBody = PhysicsObjectRigidBody | PhysicsObjectKinematic;

class PhysicsNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initPhysicsSystem());
        context = std::make_unique<ScenegraphPhysicsContext>();
        context->overlappedStepping = false;
        box = makeGeometry(makeBoxSet({0.5f, 0.5f, 0.5f}));
        // The fixture's own reference keeps the box alive when shapes using it are deleted.
        box->addRef();
    }
    void TearDown() override {
        // Undoes SetUp backwards: nodes, whose bodies may still hold actors, go before the
        // context, and the physics system goes last.
        roots.clear();
        context.reset();
        if (box->removeRef() == 0) delete box;
        shutdownPhysicsSystem();
    }

    // A shape node of geometry (the unit box by default) with a rigid-body object of flags,
    // under parent or as a new root.
    BkShape* addShape(const char* name, u32 flags, const Vector3& at, Node* parent = nullptr,
                      Geometry* geometry = nullptr) {
        auto* const shape = new BkShape(name, geometry != nullptr ? geometry : box);
        // Only attached here; mask, density and scale can still be changed until addToPhysics
        // builds the actor.
        giveBody(shape, flags);
        shape->setTranslation(at);
        link(shape, parent);
        return shape;
    }
    // The same, added to physics at once.
    BkShape* addBody(const char* name, u32 flags, const Vector3& at) {
        BkShape* const shape = addShape(name, flags, at);
        context->addToPhysics(shape);
        return shape;
    }
    TransformGroup* addGroup(const char* name, u32 flags, const Vector3& at,
                             Node* parent = nullptr) {
        auto* const group = new TransformGroup(name);
        // With flags of 0 the group gets no physics object and only carries its children.
        if (flags != 0) giveBody(group, flags);
        group->setTranslation(at);
        link(group, parent);
        return group;
    }
    static PhysicsRBObject* giveBody(RawTransformGroup* node, u32 flags) {
        auto* const body = new PhysicsRBObject(node);
        body->flags |= flags;
        node->setPhysicsObject(body);
        return body;
    }
    // Null when the node's physics object is missing or of another type.
    static PhysicsRBObject* bodyOf(RawTransformGroup* node) {
        return dynamic_cast<PhysicsRBObject*>(node->getPhysicsObject());
    }
    // Also null when the body was never added or the context refused to build it.
    static PhysicsActor* actorOf(RawTransformGroup* node) {
        const PhysicsRBObject* const body = bodyOf(node);
        return body != nullptr ? body->getActor() : nullptr;
    }
    // The cast is unchecked, so the actor must be one the context built and shape a valid index.
    static RawTransformGroup* nodeOfShape(const PhysicsActor* actor, u32 shape) {
        return static_cast<const ScenegraphPhysicsContext::PhysicsUserData*>(
                   actor->getShapes()[shape].userData)
            ->getTransformGroup();
    }
    size_t actorCount() const { return context->getScene()->getActors().size(); }

    std::unique_ptr<ScenegraphPhysicsContext> context;
    Geometry* box = nullptr;
    std::vector<std::unique_ptr<Node>> roots;

private:
    void link(TransformGroup* node, Node* parent) {
        if (parent != nullptr)
            parent->addChild(node, AppendChildIndex);
        else
            roots.emplace_back(node);
    }
};
