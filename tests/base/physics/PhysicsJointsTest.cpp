/*
 * Checks the two ways in which bodies get joined: a PhysicsJointObject on a scene node, whose
 * joint is built when its tree is added to physics, and a ScriptJointDescription queued on the
 * context, which becomes a joint in a later frame. A test sets up bodies, makes the joint, runs
 * frames where needed and compares the joint's saved description with the settings it came from.
 * Script joints are known by an index and looked up in the context's table, while node joints are
 * reached through their node. Breaking, removal, deleted nodes and released bodies are covered as
 * well, since each can leave a joint without one of its sides.
 */
#include "PhysicsNodeFixtures.h"

#include "base/physics/IJointBreakReport.h"
#include "base/physics/PhysicsJointObject.h"
#include "base/physics/ScriptJointTable.h"
#include "platform/physics/PhysicsD6Joint.h"
#include "support/RecordingLogSink.h"

#include <cfloat>
#include <cmath>
#include <functional>

namespace {
// Radians in a degree. Joint nodes take their rotation limits in degrees and the joint keeps
// radians, so 45 becomes 0.7854; script descriptions are in radians from the start.
constexpr f32 Degree = 0.0174532924f;
// Milliseconds, the unit update takes: about a sixtieth of a second.
constexpr f32 StepMs = 16.666f;

// Keeps what each break report said, for the test to read after the frame.
struct BreakListener : IJointBreakReport {
    bool onJointBreak(u32 index, f32 force) override {
        indices.push_back(index);
        forces.push_back(force);
        return remove;
    }
    std::vector<u32> indices;
    std::vector<f32> forces;
    // The answer given to every report; true asks for the broken joint to be removed.
    bool remove = false;
};

// Adds helpers for both kinds of joint to the node fixture, which supplies the context, the root
// nodes and the shape builders.
class PhysicsJointsTest : public PhysicsNodeTest {
protected:
    // A joint node with the settings of configure, under parent.
    TransformGroup* addJointNode(const Vector3& at, Node* parent,
                                 const std::function<void(PhysicsJointObject&)>& configure = {}) {
        // configure runs before the node can reach physics, so its settings are in place when the
        // joint is built. Without a parent the node is owned by roots; the pointer returned is
        // only borrowed and dies with the tree.
        auto* const node = new TransformGroup("hinge");
        auto* const joint = new PhysicsJointObject(node);
        if (configure) configure(*joint);
        node->setPhysicsObject(joint);
        node->setTranslation(at);
        if (parent != nullptr)
            parent->addChild(node, AppendChildIndex);
        else
            roots.emplace_back(node);
        return node;
    }
    // Valid only for a node whose physics object is a PhysicsJointObject, as the cast is
    // unchecked. Null means that no joint was made.
    static PhysicsD6Joint* jointOf(RawTransformGroup* node) {
        return static_cast<PhysicsJointObject*>(node->getPhysicsObject())->getJoint();
    }
    // Returns a copy of the joint's state at this moment. Later changes do not show in it, so
    // tests take a new one after each frame they want to see.
    static PhysicsD6JointDesc descOf(const PhysicsD6Joint* joint) {
        PhysicsD6JointDesc desc;
        joint->saveToDesc(desc);
        return desc;
    }
    void frame() { context->update(StepMs); }

    // A script joint between a and b, both frames at the world point at, axes along world x
    // and y.
    u32 scriptJoint(RawTransformGroup* a, RawTransformGroup* b, const Vector3& at,
                    const std::function<void(ScriptJointDescription&)>& configure = {}) {
        ScriptJointDescription d;
        for (int i = 0; i < 2; ++i) {
            d.anchor[i] = at;
            d.axis[i] = {1, 0, 0};
            d.normal[i] = {0, 1, 0};
        }
        if (configure) configure(d);
        // The index comes back at once, but the joint does not exist yet: looking it up succeeds
        // only after a frame has applied the request.
        return context->enqueueCreateJoint(*a, *b, d);
    }
    ScriptJointTable& joints() { return context->getScriptJoints(); }
};

// Joint nodes under a static post hold a dynamic gate below them; their scene settings
// become the joint's motions and limits.
TEST_F(PhysicsJointsTest, JointNodeSettingsBecomeMotionsAndLimits) {
    using Configure = std::function<void(PhysicsJointObject&)>;
    using Check = std::function<void(const PhysicsD6JointDesc&)>;
    // One row of the table: configure edits the settings before the joint is built, check reads
    // the finished joint's description.
    struct Case {
        const char* name;
        Configure configure;
        Check check;
    };
    // Each axis entry holds a rotation switch with low and high, then a translation switch with
    // low and high. For rotations, axis 0 is the twist, 1 the first swing and 2 the second.
    const auto rotation = [](u32 axis, f32 low, f32 high) {
        return [=](PhysicsJointObject& j) {
            j.axes[axis] = {true, low, high, false, 0.0f, 0.0f};
        };
    };
    const auto translation = [](u32 axis, f32 low, f32 high) {
        return [=](PhysicsJointObject& j) {
            j.axes[axis] = {false, 0.0f, 0.0f, true, low, high};
        };
    };
    const Case cases[] = {
        {"no limits: all free", Configure{},
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.twistMotion, u32{D6MotionFree});
             EXPECT_EQ(d.swing1Motion, u32{D6MotionFree});
             EXPECT_EQ(d.linearMotion[1], u32{D6MotionFree});
         }},
        {"twist -30..45", rotation(0, -30.0f, 45.0f),
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.twistMotion, u32{D6MotionLimited});
             // The twist has separate low and high limits, so an uneven range survives: -30
             // degrees gives -0.5236 and 45 gives 0.7854.
             EXPECT_NEAR(d.twistLimitLow.value, -30.0f * Degree, 1e-6f);
             EXPECT_NEAR(d.twistLimitHigh.value, 45.0f * Degree, 1e-6f);
             EXPECT_EQ(d.twistLimitLow.restitution, 0.5f);
         }},
        {"swing -20..40: a 30 degree cone", rotation(1, -20.0f, 40.0f),
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.swing1Motion, u32{D6MotionLimited});
             // A swing has a single symmetric limit, so the range is replaced by half its width:
             // (40 - (-20)) / 2 = 30 degrees, or 0.5236 radians.
             EXPECT_NEAR(d.swing1Limit.value, 30.0f * Degree, 1e-6f);
         }},
        {"equal rotation limits lock", rotation(2, 10.0f, 10.0f),
         [](const PhysicsD6JointDesc& d) { EXPECT_EQ(d.swing2Motion, u32{D6MotionLocked}); }},
        {"y 0.0005..0.0005 locked", translation(1, 0.0005f, 0.0005f),
         [](const PhysicsD6JointDesc& d) { EXPECT_EQ(d.linearMotion[1], u32{D6MotionLocked}); }},
        {"y -0.2..0.5 limited to 0.5", translation(1, -0.2f, 0.5f),
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.linearMotion[1], u32{D6MotionLimited});
             // There is one linear limit, a distance from the anchor. It takes the end of the
             // range farther from zero: of 0.2 and 0.5, 0.5.
             EXPECT_NEAR(d.linearLimit.value, 0.5f, 1e-6f);
             EXPECT_EQ(d.linearLimit.restitution, 0.05f);
         }},
        {"breakable and projected",
         [](PhysicsJointObject& j) {
             j.flags |= PhysicsJointBreakable | PhysicsJointProjection;
             j.breakForce = 12.0f;
             j.breakTorque = 34.0f;
         },
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.maxForce, 12.0f);
             EXPECT_EQ(d.maxTorque, 34.0f);
             EXPECT_EQ(d.projectionMode, u32{JointProjectionPointMinDist});
             EXPECT_NEAR(d.projectionDistance, 0.01f, 1e-7f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Positions are relative to the parent: the post is at (0, 1, 0), the hinge at (1, 1, 0)
        // and the gate at (2, 1, 0) in the world. The hinge therefore lies 1 to the right of the
        // post and 1 to the left of the gate.
        BkShape* const post = addShape("post", StaticBody, {0, 1, 0});
        TransformGroup* const hinge = addJointNode({1, 0, 0}, post, c.configure);
        BkShape* const gate = addShape("gate", DynamicBody, {1, 0, 0}, hinge);
        context->addToPhysics(post);
        PhysicsD6Joint* const joint = jointOf(hinge);
        // No frame has run: outside a step, adding the tree makes the actors and the joint at
        // once.
        ASSERT_NE(joint, nullptr);
        const PhysicsD6JointDesc desc = descOf(joint);
        EXPECT_EQ(desc.actors[0], actorOf(post));
        EXPECT_EQ(desc.actors[1], actorOf(gate));
        EXPECT_NEAR(desc.localAnchor[0].x, 1.0f, 1e-6f); // the hinge in the post's frame
        EXPECT_NEAR(desc.localAnchor[1].x, -1.0f, 1e-6f); // and in the gate's
        c.check(desc);
        // Taking out the top of the tree must take the joint below it along, before roots.clear()
        // deletes the nodes for the next case.
        context->removeFromPhysics(post);
        EXPECT_TRUE(context->getScene()->getJoints().empty());
        roots.clear();
    }
}

TEST_F(PhysicsJointsTest, JointNodeFindsItsBodiesBesideOrBelowIt) {
    TransformGroup* const lonely = addJointNode({0, 2, 0}, nullptr);
    context->addToPhysics(lonely);
    EXPECT_EQ(jointOf(lonely), nullptr); // no body anywhere: no joint
    // The neighbour under the same parent becomes the first side and the body below the hinge the
    // second. In the world the hinge is at y 3 and both bodies are at y 2.
    TransformGroup* const yard = addGroup("yard", 0, {0, 0, 0});
    TransformGroup* const beside = addShape("beside", DynamicBody, {0, 2, 0}, yard);
    TransformGroup* const hinge = addJointNode({0, 3, 0}, yard);
    TransformGroup* const below = addShape("below", DynamicBody, {0, -1, 0}, hinge);
    context->addToPhysics(yard);
    ASSERT_NE(jointOf(hinge), nullptr);
    const PhysicsD6JointDesc desc = descOf(jointOf(hinge));
    EXPECT_EQ(desc.actors[0], actorOf(beside));
    EXPECT_EQ(desc.actors[1], actorOf(below));
    // Both sides are bodies: moving the joint node moves no frame.
    hinge->setTranslation({5, 3, 0});
    frame();
    // The hinge at y 3 less the neighbour at y 2 gives 1 in the neighbour's frame.
    EXPECT_NEAR(descOf(jointOf(hinge)).localAnchor[0].y, 1.0f, 1e-5f);
}

// With a body below it only, the joint holds the body in the world; moving the joint node
// moves that world anchor after the next fetch.
TEST_F(PhysicsJointsTest, OneSidedJointNodeFollowsItsNode) {
    // Equal limits lock an axis, so three rotations and three translations at 0..0 weld the body
    // to the joint's frame.
    TransformGroup* const hinge = addJointNode({0, 5, 0}, nullptr, [](PhysicsJointObject& j) {
        for (auto& axis : j.axes)
            axis = {true, 0.0f, 0.0f, true, 0.0f, 0.0f}; // all locked
    });
    BkShape* const body = addShape("weight", DynamicBody, {0, 0, 0}, hinge);
    context->addToPhysics(hinge);
    ASSERT_NE(jointOf(hinge), nullptr);
    // A null first actor stands for the world, so that side's anchor is a world point.
    EXPECT_EQ(descOf(jointOf(hinge)).actors[0], nullptr);
    EXPECT_NEAR(jointOf(hinge)->getGlobalAnchor().y, 5.0f, 1e-5f);
    // Half a second, in which an unheld body would fall far beyond the tolerance of 0.01.
    for (int i = 0; i < 30; ++i)
        frame();
    // Element 13 of the matrix is the y translation. A missing actor yields 0, which fails the
    // comparison with 5 instead of passing on the node's untouched transform.
    EXPECT_NEAR(actorOf(body) != nullptr ? body->getWorldTransform()[13] : 0.0f, 5.0f, 0.01f);
    hinge->setTranslation({2, 5, 0});
    frame();
    const Vector3 anchor = jointOf(hinge)->getGlobalAnchor();
    EXPECT_NEAR(anchor.x, 2.0f, 1e-4f);
    EXPECT_NEAR(anchor.y, 5.0f, 1e-4f);
}

TEST_F(PhysicsJointsTest, ScriptJointIndicesStartAtOneAndAreNotReused) {
    BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
    BkShape* const b = addShape("b", DynamicBody, {1, 5, 0});
    context->addToPhysics(a);
    context->addToPhysics(b);
    EXPECT_EQ(scriptJoint(a, b, {0.5f, 5, 0}), 1u);
    frame();
    ASSERT_NE(joints().find(1), nullptr);
    // No step is running here, so the removal takes effect without another frame.
    context->removeJoint(1);
    EXPECT_EQ(joints().find(1), nullptr);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
    // Index 1 is free again but is not handed out, so an old index kept by a script cannot come to
    // mean another joint.
    EXPECT_EQ(scriptJoint(a, b, {0.5f, 5, 0}), 2u);
}

// The description's bits and values as the script joint's motions, limits and drives.
TEST_F(PhysicsJointsTest, ScriptJointDescriptionsBecomeJoints) {
    using Configure = std::function<void(ScriptJointDescription&)>;
    using Check = std::function<void(const PhysicsD6JointDesc&)>;
    // As for joint nodes, but configure edits a description that already holds both anchors and
    // axes.
    struct Case {
        const char* name;
        Configure configure;
        Check check;
    };
    const Case cases[] = {
        {"default: translations locked, rotations free", Configure{},
         [](const PhysicsD6JointDesc& d) {
             for (u32 motion : d.linearMotion)
                 EXPECT_EQ(motion, u32{D6MotionLocked});
             EXPECT_EQ(d.twistMotion, u32{D6MotionFree});
         }},
        {"swing -0.5..0.3 gives 0.4",
         [](ScriptJointDescription& d) {
             // Added to the default bits, so the translations stay locked. The swing limit is half
             // the range's width: (0.3 + 0.5) / 2 = 0.4 radians.
             d.flags |= 0x10;
             d.rotationLow.y = -0.5f;
             d.rotationHigh.y = 0.3f;
         },
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.swing1Motion, u32{D6MotionLimited});
             EXPECT_NEAR(d.swing1Limit.value, 0.4f, 1e-6f);
         }},
        {"x -1..2 and y -0.5..0.5 share a limit of 2",
         [](ScriptJointDescription& d) {
             // Assigned, not or-ed, so the default bits are gone as well: z has no limit bit left
             // and comes out free.
             d.flags = 0x3;
             d.translationLow = {-1.0f, -0.5f, 0.0f};
             d.translationHigh = {2.0f, 0.5f, 0.0f};
         },
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.linearMotion[0], u32{D6MotionLimited});
             EXPECT_EQ(d.linearMotion[1], u32{D6MotionLimited});
             EXPECT_EQ(d.linearMotion[2], u32{D6MotionFree});
             // The largest magnitude among the limited axes wins: of 1, 2, 0.5 and 0.5 that is 2,
             // so y may travel beyond its own 0.5.
             EXPECT_EQ(d.linearLimit.value, 2.0f);
         }},
        {"slerp and twist bits: the slerp drive only, no target",
         [](ScriptJointDescription& d) {
             // With both bits set the slerp drive takes the spring of 50 and the twist drive stays
             // off. The requested turn of 1 radian is not used: w = 1 is the identity rotation.
             d.flags |= 0x80000 | 0x20000;
             d.angularDriveSpring[0] = 50.0f;
             d.driveOrientationAxis = {0, 1, 0};
             d.driveOrientationAngle = 1.0f;
         },
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.flags & D6SlerpDrive, u32{D6SlerpDrive});
             EXPECT_EQ(d.slerpDrive.driveType, u32{D6DrivePosition});
             EXPECT_EQ(d.slerpDrive.spring, 50.0f);
             EXPECT_EQ(d.twistDrive.driveType, 0u);
             EXPECT_EQ(d.driveOrientation.w, 1.0f);
         }},
        {"twist position drive turns its target",
         [](ScriptJointDescription& d) {
             d.flags |= 0x20000;
             d.driveOrientationAxis = {1, 0, 0};
             d.driveOrientationAngle = 1.0f;
         },
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.twistDrive.driveType, u32{D6DrivePosition});
             // A turn of 1 radian about x as a quaternion uses the half angle: w = cos 0.5 =
             // 0.8776 and x = sin 0.5 = 0.4794.
             EXPECT_NEAR(d.driveOrientation.w, std::cos(0.5f), 1e-6f);
             EXPECT_NEAR(d.driveOrientation.x, std::sin(0.5f), 1e-6f);
         }},
        {"linear drives per axis",
         [](ScriptJointDescription& d) {
             // Replaces the default bits, leaving a position drive on y and a velocity drive on z.
             // Each axis takes its own component of the spring vector, hence 2 for y.
             d.flags = 0x1000 | 0x400;
             d.linearDriveSpring = {1, 2, 3};
             d.drivePosition = {0, 0.5f, 0};
             d.driveLinearVelocity = {0, 0, 2};
         },
         [](const PhysicsD6JointDesc& d) {
             EXPECT_EQ(d.linearDrive[1].driveType, u32{D6DrivePosition});
             EXPECT_EQ(d.linearDrive[2].driveType, u32{D6DriveVelocity});
             EXPECT_EQ(d.linearDrive[1].spring, 2.0f);
             EXPECT_EQ(d.drivePosition.y, 0.5f);
             EXPECT_EQ(d.driveLinearVelocity.z, 2.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
        BkShape* const b = addShape("b", DynamicBody, {1, 5, 0});
        context->addToPhysics(a);
        context->addToPhysics(b);
        const u32 index = scriptJoint(a, b, {0.5f, 5, 0}, c.configure);
        frame();
        ASSERT_NE(joints().find(index), nullptr);
        const PhysicsD6JointDesc desc = descOf(joints().find(index));
        // The bodies are at x 0 and 1 and the shared anchor at 0.5, so it is half a unit to the
        // right of one and to the left of the other.
        EXPECT_NEAR(desc.localAnchor[0].x, 0.5f, 1e-4f);
        EXPECT_NEAR(desc.localAnchor[1].x, -0.5f, 1e-4f);
        c.check(desc);
        // Deletes both nodes while their joint still exists. After the next frame the table must
        // be empty, or a joint would be carried into the next case.
        roots.clear();
        frame();
        EXPECT_EQ(joints().getJointCount(), 0u);
    }
}

TEST_F(PhysicsJointsTest, PairIgnoresItselfUntilTheJointGoes) {
    BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
    BkShape* const b = addShape("b", DynamicBody, {1, 5, 0});
    context->addToPhysics(a);
    context->addToPhysics(b);
    PhysicsScene* const scene = context->getScene();
    const u32 ignoring = scriptJoint(a, b, {0.5f, 5, 0});
    // The 0x80 bit lets the joined bodies collide. Both joints hold the same pair, and one that
    // ignores collisions is enough to set the pair's ignore flag, even with a colliding joint made
    // after it.
    const u32 colliding = scriptJoint(a, b, {0.5f, 5, 0}, [](auto& d) { d.flags |= 0x80; });
    frame();
    EXPECT_EQ(scene->getActorPairFlags(actorOf(a), actorOf(b)), u32{ActorPairIgnore});
    EXPECT_TRUE(joints().find(colliding)->collidesWithin());
    EXPECT_FALSE(joints().find(ignoring)->collidesWithin());
    // Only the ignoring joint goes; the other still joins the pair, but no longer has a reason to
    // keep the flag set.
    context->removeJoint(ignoring);
    EXPECT_EQ(scene->getActorPairFlags(actorOf(a), actorOf(b)), 0u);
}

// A weight of 2 kg hung from a static post by a joint that breaks beyond 10 N: the break
// reaches the context (no listener needed), the pair collides again; a listener hears the
// joint's index and may remove it.
TEST_F(PhysicsJointsTest, ScriptJointBreaksAndThePairCollidesAgain) {
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening);
        BreakListener listener;
        listener.remove = true;
        context->jointBreakReport = listening ? &listener : nullptr;
        BkShape* const post = addShape("post", StaticBody, {0, 6, 0});
        BkShape* const weight = addShape("weight", DynamicBody, {0, 5, 0});
        // Set before the body is added to physics, where its actor is made.
        bodyOf(weight)->mass = 2.0f;
        context->addToPhysics(post);
        context->addToPhysics(weight);
        const u32 index = scriptJoint(post, weight, {0, 5.5f, 0}, [](auto& d) {
            // The 0x40 bit makes the joint breakable. The torque limit is out of reach, so only
            // the force can break it: under ordinary gravity 2 kg pull with about 19.6 N, above
            // the 10 N allowed.
            d.flags |= 0x40;
            d.maxForce = 10.0f;
            d.maxTorque = FLT_MAX;
        });
        // The first frame makes the joint, and by the end of the second it must have broken under
        // the weight.
        frame();
        frame();
        EXPECT_EQ(context->getScene()->getActorPairFlags(actorOf(post), actorOf(weight)), 0u);
        if (listening) {
            ASSERT_EQ(listener.indices.size(), 1u);
            EXPECT_EQ(listener.indices[0], index);
            EXPECT_GT(listener.forces[0], 10.0f);
            // The removal is checked one frame after the report, so it need not happen inside the
            // callback.
            frame();
            EXPECT_EQ(joints().find(index), nullptr); // removed as the listener asked
        } else {
            // Without a listener to ask for its removal, the broken joint keeps its index and can
            // still be looked up.
            ASSERT_NE(joints().find(index), nullptr);
            EXPECT_EQ(joints().find(index)->getState(), JointStateBroken);
        }
        roots.clear();
        frame();
    }
    // The last listener ended with the loop body, so the context must not keep its address.
    context->jointBreakReport = nullptr;
}

TEST_F(PhysicsJointsTest, RemovalInTheCreatingFrameMakesNoJoint) {
    BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
    BkShape* const b = addShape("b", DynamicBody, {1, 5, 0});
    context->addToPhysics(a);
    context->addToPhysics(b);
    // The index is already valid while the creation is still queued, so the removal has to cancel
    // the request; otherwise the frame would make a joint the caller believes gone.
    context->removeJoint(scriptJoint(a, b, {0.5f, 5, 0}));
    frame();
    EXPECT_EQ(joints().getJointCount(), 0u);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
}

// Nodes that are no rigid bodies, or went before the apply step, make no joint.
TEST_F(PhysicsJointsTest, JointsOfPlainOrDeletedNodesAreNotMade) {
    BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
    TransformGroup* const plain = addGroup("plain", 0, {1, 5, 0});
    BkShape* const doomed = addShape("doomed", DynamicBody, {2, 5, 0});
    context->addToPhysics(a);
    context->addToPhysics(plain);
    context->addToPhysics(doomed);
    // Must exist before the frame, since the refusals are logged when the queued requests are
    // applied, not when they are made.
    RecordingLogSink log;
    scriptJoint(a, plain, {0.5f, 5, 0});
    scriptJoint(a, doomed, {1.0f, 5, 0});
    // Deletes the node between the request and the frame that applies it, so the request has to
    // find out that its body is gone.
    std::erase_if(roots, [doomed](const auto& node) { return node.get() == doomed; });
    frame();
    EXPECT_EQ(joints().getJointCount(), 0u);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
    // A refused request still uses up its index, which is why the second message names joint 2.
    EXPECT_NE(log.joined().find("Physics: joint 1 not created"), std::string::npos);
    EXPECT_NE(log.joined().find("Physics: joint 2 not created"), std::string::npos);
}

// Releasing a jointed body releases its script joints first: no constraint stays, no dead
// joint, nothing leaks; the joint index is gone.
TEST_F(PhysicsJointsTest, ReleasingAJointedBodyReleasesItsJoints) {
    BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
    BkShape* const b = addShape("b", DynamicBody, {1, 5, 0});
    context->addToPhysics(a);
    context->addToPhysics(b);
    const u32 index = scriptJoint(a, b, {0.5f, 5, 0});
    frame();
    // Only b is released; a stays in the scene and must be left without a constraint.
    context->removeFromPhysics(b);
    EXPECT_EQ(joints().find(index), nullptr);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
    // A joint counts as dead when a body goes before it does. Zero shows that the joint was
    // released first.
    EXPECT_EQ(context->getScene()->getNbDeadJoints(), 0u);
    frame();
}

// A joint node whose body was released has a dead joint: broken, its frame updates stop.
TEST_F(PhysicsJointsTest, JointNodeOfAReleasedBodyIsBroken) {
    TransformGroup* const hinge = addJointNode({0, 5, 0}, nullptr);
    BkShape* const body = addShape("weight", DynamicBody, {0, -1, 0}, hinge);
    context->addToPhysics(hinge);
    ASSERT_NE(jointOf(hinge), nullptr);
    // Unlike a script joint, a node's joint is not released with the body: it stays in the scene,
    // broken, until its own node is removed from physics.
    context->removeFromPhysics(body);
    EXPECT_EQ(jointOf(hinge)->getState(), JointStateBroken);
    EXPECT_EQ(context->getScene()->getNbDeadJoints(), 1u);
    hinge->setTranslation({3, 5, 0});
    frame();
    context->removeFromPhysics(hinge);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
}

TEST_F(PhysicsJointsTest, LimitFrameAndDriveCommandsChangeTheJoint) {
    BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
    BkShape* const b = addShape("b", DynamicBody, {1, 5, 0});
    TransformGroup* const frameNode = addGroup("frame", 0, {3, 4, 0});
    context->addToPhysics(a);
    context->addToPhysics(b);
    const u32 index = scriptJoint(a, b, {0.5f, 5, 0});
    frame();
    ScriptJointTable& table = joints();
    // The fields are the joint, the axis, low and high, whether the limit is on, and 0 for a
    // rotation or 1 for a translation. This one limits the first swing to 0.5.
    table.enqueueLimit({index, 1, -0.5f, 0.5f, true, 0});
    table.enqueueLimit({index, 0, -1.0f, 2.0f, true, 1});
    table.enqueueLimit({index, 2, 0.0f, 0.0f, true, 1});
    // Switched off, the second swing stays free, yet its limit value is still stored: (0.3 + 0.1)
    // / 2 = 0.2.
    table.enqueueLimit({index, 2, -0.1f, 0.3f, false, 0});
    table.enqueueLimit({index, 7, -0.1f, 0.3f, true, 0}); // no such axis: nothing
    // The 1 selects the second body's frame; the node is named by its id, not by a pointer.
    table.enqueueFrame({index, 1, frameNode->getId()});
    // The first switch chooses an angular over a linear drive, the second a position over a
    // velocity target. This sets a linear position and the next an angular velocity.
    table.enqueueDrive({index, false, true, {0, 1, 0}, 0.0f});
    table.enqueueDrive({index, true, false, {0, 0, 3}, 0.0f});
    // The commands are only queued so far, so this still shows the joint as it was made.
    const PhysicsD6JointDesc before = descOf(table.find(index));
    frame();
    const PhysicsD6JointDesc d = descOf(table.find(index));
    EXPECT_EQ(d.swing1Motion, u32{D6MotionLimited});
    EXPECT_NEAR(d.swing1Limit.value, 0.5f, 1e-6f);
    EXPECT_EQ(d.linearMotion[0], u32{D6MotionLimited});
    EXPECT_EQ(d.linearLimit.value, 2.0f);
    EXPECT_EQ(d.linearMotion[2], u32{D6MotionLocked});
    EXPECT_EQ(d.swing2Motion, u32{D6MotionFree});
    EXPECT_NEAR(d.swing2Limit.value, 0.2f, 1e-6f);
    EXPECT_EQ(d.localAnchor[0].x, before.localAnchor[0].x); // the first frame stays
    // The body may have moved during the frame, so its pose is read again. The new anchor is the
    // frame node's place relative to b: from b's start at (1, 5, 0), about (2, -1, 0).
    Matrix4 poseB;
    actorOf(b)->getGlobalPose(poseB);
    EXPECT_NEAR(d.localAnchor[1].x, 3.0f - poseB[12], 1e-3f);
    EXPECT_NEAR(d.localAnchor[1].y, 4.0f - poseB[13], 1e-3f);
    EXPECT_EQ(d.drivePosition.y, 1.0f);
    EXPECT_EQ(d.driveAngularVelocity.z, 3.0f);
}
} // namespace
