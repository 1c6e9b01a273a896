// 250 dynamic boxes falling into piles on a floor of 900 static boxes for 240 frames of
// 16.666 ms: small enough that each side runs five times in one process, in an interleaved
// order under scripts/bench.sh --processes. Three ways side by side: raw Bullet stepping the same hulls in a
// btDiscreteDynamicsWorld (the floor), the physics layer's scene stepping alone, and the
// context's whole update (simulate, fetch, apply step, pose write-back to 250 nodes).
// The raw world is set up as the layer sets up its own: the same hulls with face data and
// margin, the same solver iterations and friction directions, friction anchors, position
// correction, damping and sleeping thresholds, bounds refreshed for moving bodies only, and
// the same friction where two boxes touch (Bullet multiplies the two bodies' coefficients,
// the layer averages its materials': each raw body gets the square root of the layer's).
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/TransformGroup.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr u32 Frames = 240;
constexpr u32 FloorSide = 30; // 30 × 30 static boxes
constexpr u32 PileSide = 5;   // 5 × 5 × 10 dynamic boxes
constexpr u32 PileLayers = 10;
constexpr f32 Step = 0.016666f;

std::vector<Vector3> boxPoints() {
    std::vector<Vector3> points;
    for (int i = 0; i < 8; ++i)
        points.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f});
    return points;
}

Vector3 floorPosition(u32 i) {
    const f32 half = FloorSide / 2.0f;
    return {static_cast<f32>(i % FloorSide) - half, 0.0f, static_cast<f32>(i / FloorSide) - half};
}

// Spread over the middle of the floor, a little apart, so they fall into piles.
Vector3 dropPosition(u32 i) {
    const u32 x = i % PileSide, y = i / (PileSide * PileSide), z = (i / PileSide) % PileSide;
    return {x * 1.6f - 4.0f + 0.1f * (y & 1), 3.0f + y * 1.5f, z * 1.6f - 4.0f};
}

Matrix4 at(const Vector3& p) {
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, p.x, p.y, p.z, 1}};
}

PhysicsActorDesc boxDesc(ActorKind kind, const Vector3& position, void* userData) {
    PhysicsActorDesc desc;
    desc.kind = kind;
    desc.globalPose = at(position);
    desc.userData = userData;
    ConvexShapeDesc shape;
    shape.points = boxPoints();
    desc.shapes.push_back(shape);
    return desc;
}

class BoxBody : public PhysicsRBObject {
public:
    explicit BoxBody(RawTransformGroup* node) : PhysicsRBObject(node) {}
    void create(ScenegraphPhysicsContext& context) override {
        const Matrix4& pose = getNode()->getWorldTransform();
        attach(context, context.getScene()->createActor(
                            boxDesc(ActorDynamic, {pose[12], pose[13], pose[14]}, &userData)));
    }

private:
    ScenegraphPhysicsContext::TransformGroupUserData userData{getNode()};
};

struct Layer {
    Layer() {
        initPhysicsSystem();
        context = std::make_unique<ScenegraphPhysicsContext>();
        context->overlappedStepping = false;
        for (u32 i = 0; i < FloorSide * FloorSide; ++i)
            context->getScene()->createActor(boxDesc(ActorStatic, floorPosition(i), nullptr));
        root = std::make_unique<TransformGroup>("root");
        for (u32 i = 0; i < PileSide * PileSide * PileLayers; ++i) {
            auto* node = new TransformGroup("box");
            node->setLocalTransform(at(dropPosition(i)), 0);
            node->setPhysicsObject(new BoxBody(node));
            root->addChild(node, i);
            context->addToPhysics(node);
        }
        context->applyCommands(false);
    }
    ~Layer() {
        root.reset();
        context.reset();
        shutdownPhysicsSystem();
    }
    std::unique_ptr<ScenegraphPhysicsContext> context;
    std::unique_ptr<TransformGroup> root;
};

struct RawWorld {
    RawWorld()
        : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration) {
        world.setGravity(btVector3(0, -9.81f, 0));
        world.setForceUpdateAllAabbs(false);
        world.getSolverInfo().m_numIterations = 4;
        world.getSolverInfo().m_splitImpulsePenetrationThreshold = 0.0f;
        world.getSolverInfo().m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS |
                                              SOLVER_ENABLE_FRICTION_DIRECTION_CACHING |
                                              SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION;
        for (u32 i = 0; i < FloorSide * FloorSide; ++i)
            add(floorPosition(i), 0);
        for (u32 i = 0; i < PileSide * PileSide * PileLayers; ++i)
            add(dropPosition(i), 1);
    }
    ~RawWorld() {
        for (auto& body : bodies)
            world.removeRigidBody(body.get());
    }
    void add(const Vector3& p, btScalar mass) {
        shapes.push_back(std::make_unique<btConvexHullShape>());
        for (const Vector3& v : boxPoints())
            shapes.back()->addPoint(btVector3(v.x, v.y, v.z), false);
        shapes.back()->recalcLocalAabb();
        shapes.back()->setMargin(0.01f);
        shapes.back()->initializePolyhedralFeatures();
        const btVector3 inertia =
            mass > 0 ? btVector3(mass / 6, mass / 6, mass / 6) : btVector3(0, 0, 0);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shapes.back().get(), inertia);
        info.m_startWorldTransform.setOrigin(btVector3(p.x, p.y, p.z));
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setSleepingThresholds(0.15f, 0.14f);
        bodies.back()->setFriction(std::sqrt(PhysicsMaterialDesc{}.staticFriction));
        bodies.back()->setCollisionFlags(bodies.back()->getCollisionFlags() |
                                         btCollisionObject::CF_HAS_FRICTION_ANCHOR);
        bodies.back()->setDamping(0.0f, 1.0f - std::exp(-PhysicsActorDesc{}.angularDamping));
        world.addRigidBody(bodies.back().get());
    }

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world;
    std::vector<std::unique_ptr<btConvexHullShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
};

// Builds the world untimed, runs the frames timed, takes the world down untimed.
template <typename World, typename Frame>
void runFrames(benchmark::State& state, Frame frame) {
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>();
        state.ResumeTiming();
        for (u32 i = 0; i < Frames; ++i)
            frame(*world);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}

void BM_RawBullet(benchmark::State& state) {
    runFrames<RawWorld>(state, [](RawWorld& raw) { raw.world.stepSimulation(Step, 0); });
}
BENCHMARK(BM_RawBullet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_LayerStepping(benchmark::State& state) {
    runFrames<Layer>(state, [](Layer& layer) {
        PhysicsScene* const scene = layer.context->getScene();
        scene->simulate(Step);
        u32 error = 0;
        scene->fetchResults(error);
    });
}
BENCHMARK(BM_LayerStepping)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_ContextUpdateWithWriteBack(benchmark::State& state) {
    runFrames<Layer>(state, [](Layer& layer) { layer.context->update(16.666f); });
}
BENCHMARK(BM_ContextUpdateWithWriteBack)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace
