/*
 * Checks how a joint description is gathered through setters and then queued with the context. The
 * early tests read the description alone; the last one uses scene nodes, because finalize needs
 * both actors and both frames to exist before it queues a joint. It returns the new joint's id, or
 * 0 when something is missing.
 */
#include "PhysicsNodeFixtures.h"

#include "base/physics/JointConstructor.h"
#include "base/physics/ScriptJointTable.h"
#include "support/RecordingLogSink.h"

namespace {
class JointConstructorTest : public PhysicsNodeTest {};

TEST_F(JointConstructorTest, AFreshConstructorLocksTheTranslations) {
    const JointConstructor jc;
    // 7 is 1 | 2 | 4, one lock bit for each axis.
    EXPECT_EQ(jc.getDescription().flags, 7u);
    EXPECT_EQ(jc.getDescription().translationLow.y, 0.0f);
    EXPECT_EQ(jc.getDescription().translationHigh.y, 0.0f);
}

TEST_F(JointConstructorTest, SettersFillTheDescription) {
    JointConstructor jc;
    const f32 twist[3] = {1, 2, 3}, slerp[3] = {4, 5, 6}, swing[3] = {7, 8, 9};
    jc.setAngularDrive(JointConstructor::TwistDrive, true, false, twist);
    // Twist and slerp share slot 0, so the later call wins; swing has slot 1. The three values are
    // spring, damping and force limit.
    jc.setAngularDrive(JointConstructor::SlerpDrive, false, true, slerp);
    jc.setAngularDrive(JointConstructor::SwingDrive, true, true, swing);
    const f32 identity[4] = {0, 0, 0, 1};
    jc.setAngularDriveOrientation(identity);
    // Unlocking axis 1 clears 0x2 from the initial 7, which is why just 0x1 and 0x4 of it remain
    // below.
    jc.setTranslationLimit(1, false, -1, 2);
    jc.setRotationLimit(2, -0.5f, 0.3f);
    // All values differ, so a mixed-up field shows: the third is the force limit, the fifth the
    // velocity.
    const f32 linear[5] = {10, 11, 12, 13, 14};
    jc.setLinearDrive(2, true, false, linear);
    jc.setEnableCollision(true);
    jc.setBreakable(20, 30);
    const ScriptJointDescription& d = jc.getDescription();
    EXPECT_EQ(d.angularDriveSpring[0], 4.0f); // the slerp drive replaced the twist values
    EXPECT_EQ(d.angularDriveForceLimit[0], 6.0f);
    EXPECT_EQ(d.angularDriveDamping[1], 8.0f);
    EXPECT_EQ(jc.getDriveOrientation()[3], 1.0f);
    EXPECT_EQ(d.flags, 0x1u | 0x4u | 0x20u | 0x40u | 0x80u | 0x2000u | 0x20000u | 0x10000u |
                           0x8000u | 0x40000u);
    EXPECT_EQ(d.translationLow.y, -1.0f);
    EXPECT_EQ(d.rotationLow.z, -0.5f);
    EXPECT_EQ(d.linearDriveForceLimit.z, 12.0f);
    EXPECT_EQ(d.driveLinearVelocity.z, 14.0f);
    EXPECT_EQ(d.maxTorque, 30.0f);
}

TEST_F(JointConstructorTest, AnAxisOutsideTheThreeIsRefused) {
    JointConstructor jc;
    RecordingLogSink log;
    const f32 values[5] = {1, 1, 1, 1, 1};
    // The bad axes lie on both sides of the range. Each call must log its error and leave the
    // description as it was.
    jc.setRotationLimit(3, 0, 1);
    jc.setTranslationLimit(-1, false, 0, 1);
    jc.setLinearDrive(5, true, true, values);
    EXPECT_EQ(jc.getDescription().flags, 7u);
    EXPECT_EQ(log.joined(), "Error: setRotationLimit, axis must be 0, 1 or 2\n"
                            "Error: setTranslationLimit, axis must be 0, 1 or 2\n"
                            "Error: setLinearDrive, axis must be 0, 1 or 2\n");
}

// finalize queues world frames from the frame nodes, turned into each node's own space.
TEST_F(JointConstructorTest, FinalizeNeedsBothActorsAndFrames) {
    BkShape* const a = addShape("a", DynamicBody, {0, 5, 0});
    BkShape* const b = addShape("b", DynamicBody, {2, 5, 0});
    TransformGroup* const frame = addGroup("frame", 0, {1, 5, 0});
    JointConstructor jc;
    jc.setActors(a->getId(), 0);
    jc.setJointTransforms(frame->getId(), frame->getId());
    // With no second actor nothing is queued and no id is used up, so the next call still gets 1.
    EXPECT_EQ(jc.finalize(*context), 0u);
    jc.setActors(a->getId(), b->getId());
    EXPECT_EQ(jc.finalize(*context), 1u);
    const ScriptJointDescription& queued = context->getScriptJoints().getCreateCommands().back();
    // The frame at x = 1 lies 1 to the right of a, at 0, and 1 to the left of b, at 2.
    EXPECT_NEAR(queued.anchor[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(queued.anchor[1].x, -1.0f, 1e-6f);
    EXPECT_EQ(queued.driveOrientationAngle, 0.0f); // the zero quaternion: no turn
    // Deletes the frame node. The constructor was given ids, so the next finalize finds the node
    // missing and refuses.
    std::erase_if(roots, [frame](const auto& node) { return node.get() == frame; });
    EXPECT_EQ(jc.finalize(*context), 0u); // the frame node went
}
} // namespace
