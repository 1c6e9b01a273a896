// The D6 joint against a second engine: the same rod hung from a hinge in ODE (its hinge
// joint, stepped with the same fixed step) swings with the same period, free and with its
// turn limited.

#include "PhysicsWorldFixture.h"
#include "SwingPeriod.h"

#include "platform/physics/D6Constraint.h"
#include "platform/physics/PhysicsD6Joint.h"

#include <ode/ode.h>

#include <cmath>
#include <numbers>

namespace {

constexpr f32 Pi = std::numbers::pi_v<f32>;
constexpr f32 Degree = Pi / 180.0f;
constexpr f32 Gravity = 9.81f;
constexpr u32 Steps = 900;

// A rod of half extents (a, b, a) hung from a pivot at its centre's distance d, turning
// about the world z axis, optionally between two limits (angles from hanging straight down,
// positive counter-clockwise).
struct Pendulum {
    f32 a = 0.1f, b = 0.5f, d = 0.5f;
    Vector3 pivot = {0.0f, 5.0f, 0.0f};
    f32 release = 5.0f * Degree;
    bool limited = false;
    f32 low = 0.0f, high = 0.0f;

    Vector3 centre(f32 angle) const {
        return {pivot.x + d * std::sin(angle), pivot.y - d * std::cos(angle), pivot.z};
    }
    f32 angleOf(const Vector3& p) const { return std::atan2(p.x - pivot.x, pivot.y - p.y); }
};

// The swing in ODE: a body of the layer's mass and box inertia on a hinge to the world,
// attached while it hangs straight down (ODE's hinge angles start there), then turned to its
// release angle.
struct OdeSwing {
    SwingPeriod swing;
    f32 lowest = 0.0f;

    OdeSwing(const Pendulum& p, f32 mass, f32 step) : swing(step, p.release) {
        dInitODE2(0);
        const dWorldID world = dWorldCreate();
        dWorldSetGravity(world, 0, -Gravity, 0);
        const dBodyID body = dBodyCreate(world);
        dMass m;
        dMassSetBoxTotal(&m, mass, 2 * p.a, 2 * p.b, 2 * p.a);
        dBodySetMass(body, &m);
        const Vector3 hanging = p.centre(0.0f);
        dBodySetPosition(body, hanging.x, hanging.y, hanging.z);
        const dJointID hinge = dJointCreateHinge(world, nullptr);
        dJointAttach(hinge, body, nullptr);
        dJointSetHingeAnchor(hinge, p.pivot.x, p.pivot.y, p.pivot.z);
        dJointSetHingeAxis(hinge, 0, 0, 1);
        if (p.limited) {
            dJointSetHingeParam(hinge, dParamLoStop, p.low);
            dJointSetHingeParam(hinge, dParamHiStop, p.high);
        }
        dMatrix3 rotation;
        dRFromAxisAndAngle(rotation, 0, 0, 1, p.release);
        dBodySetRotation(body, rotation);
        const Vector3 start = p.centre(p.release);
        dBodySetPosition(body, start.x, start.y, start.z);
        for (u32 i = 0; i < Steps; ++i) {
            const dReal* const at = dBodyGetPosition(body);
            const f32 angle = p.angleOf(
                {static_cast<f32>(at[0]), static_cast<f32>(at[1]), static_cast<f32>(at[2])});
            swing.add(i, angle);
            lowest = std::min(lowest, angle);
            dWorldStep(world, step);
        }
        dWorldDestroy(world);
        dCloseODE();
    }
};

class PhysicsOdeCrossCheckTest : public PhysicsWorldFixture {
protected:
    // The swing in the layer: the rod on a D6 joint with only its twist free or limited,
    // joined while it hangs straight down and then turned to its release angle.
    SwingPeriod layerSwing(const Pendulum& p, f32& mass, f32& lowest) {
        PhysicsActor* rod = addBox({p.a, p.b, p.a}, rotationZ(0.0f, p.centre(0.0f)));
        EXPECT_NE(rod, nullptr);
        SwingPeriod swing(Step, p.release);
        if (rod == nullptr) return swing;
        D6JointSettings settings = lockedD6Settings();
        settings.twistMotion = p.limited ? D6MotionLimited : D6MotionFree;
        settings.twistLimitLow.value = p.low;
        settings.twistLimitHigh.value = p.high;
        PhysicsD6JointDesc desc;
        static_cast<D6JointSettings&>(desc) = settings;
        desc.actors[1] = rod;
        desc.setGlobalAnchor(p.pivot);
        desc.setGlobalAxes({0, 0, 1}, {0, 1, 0});
        PhysicsD6Joint* const joint = scene->createD6Joint(desc);
        EXPECT_NE(joint, nullptr);
        rod->setGlobalPose(rotationZ(p.release, p.centre(p.release)));
        mass = rod->getMass();
        lowest = 0.0f;
        for (u32 i = 0; i < Steps; ++i) {
            const f32 angle = p.angleOf(position(rod));
            swing.add(i, angle);
            lowest = std::min(lowest, angle);
            steps(1);
        }
        // The next case's rod swings in the same place.
        scene->releaseJoint(joint);
        scene->releaseActor(rod);
        return swing;
    }
};

TEST_F(PhysicsOdeCrossCheckTest, HingedRodsSwingWithTheSamePeriod) {
    struct Case {
        const char* name;
        Pendulum pendulum;
        unsigned skip; // swings left out while the first one meets its limit
    };
    Pendulum limited;
    limited.release = 40.0f * Degree;
    limited.limited = true;
    limited.low = -30.0f * Degree;
    limited.high = 45.0f * Degree;
    for (const Case& c : {Case{"free twist at 5 degrees", Pendulum{}, 0},
                          Case{"twist limited to -30..45 degrees, released at 40", limited, 1}}) {
        SCOPED_TRACE(c.name);
        f32 mass = 0.0f, layerLowest = 0.0f;
        const SwingPeriod layer = layerSwing(c.pendulum, mass, layerLowest);
        const OdeSwing ode(c.pendulum, mass, Step);
        ASSERT_GE(layer.swings(), c.skip + 4);
        ASSERT_GE(ode.swing.swings(), c.skip + 4);
        const f32 expected = ode.swing.period(c.skip);
        EXPECT_NEAR(layer.period(c.skip), expected, 0.02f * expected);
        if (c.pendulum.limited) {
            // Both stop at the low limit; past it only by the limit's give.
            EXPECT_NEAR(layerLowest, c.pendulum.low, 1.0f * Degree);
            EXPECT_NEAR(ode.lowest, c.pendulum.low, 1.0f * Degree);
        }
    }
}

} // namespace
