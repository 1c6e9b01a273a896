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
#include "base/physics/PhysicsStats.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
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

std::vector<Vector3> boxPoints(const Vector3& half = {0.5f, 0.5f, 0.5f}) {
    std::vector<Vector3> points;
    for (int i = 0; i < 8; ++i)
        points.push_back({(i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y,
                          (i & 4) ? half.z : -half.z});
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
    explicit BoxBody(RawTransformGroup* node) : PhysicsRBObject(node) {
        flags |= PhysicsObjectDynamic;
    }
    void create(ScenegraphPhysicsContext& context) override {
        const Matrix4& pose = getNode()->getWorldTransform();
        attachActor(context, context.getScene()->createActor(boxDesc(
                                 ActorDynamic, {pose[12], pose[13], pose[14]},
                                 new ScenegraphPhysicsContext::TransformGroupUserData(getNode()))));
        PhysicsRBObject::create(context);
    }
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

// Bullet's solver set up as the layer sets up its own.
void configureAsTheLayer(btDiscreteDynamicsWorld& world) {
    world.setGravity(btVector3(0, -9.81f, 0));
    world.setForceUpdateAllAabbs(false);
    world.getSolverInfo().m_numIterations = 4;
    world.getSolverInfo().m_splitImpulsePenetrationThreshold = 0.0f;
    world.getSolverInfo().m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS |
                                          SOLVER_ENABLE_FRICTION_DIRECTION_CACHING |
                                          SOLVER_DISABLE_VELOCITY_DEPENDENT_FRICTION_DIRECTION;
}

// A raw Bullet world set up as the layer sets up its own, and its bodies of box hulls.
struct RawWorldBase {
    RawWorldBase()
        : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration) {
        configureAsTheLayer(world);
    }
    ~RawWorldBase() {
        for (auto& body : bodies)
            world.removeRigidBody(body.get());
    }
    // A box of the given half extents about p.
    btRigidBody* add(const Vector3& p, btScalar mass, const Vector3& half = {0.5f, 0.5f, 0.5f}) {
        shapes.push_back(std::make_unique<btConvexHullShape>());
        for (const Vector3& v : boxPoints(half))
            shapes.back()->addPoint(btVector3(v.x, v.y, v.z), false);
        shapes.back()->recalcLocalAabb();
        shapes.back()->setMargin(0.01f);
        shapes.back()->initializePolyhedralFeatures();
        const f32 x2 = half.x * half.x, y2 = half.y * half.y, z2 = half.z * half.z;
        const btVector3 inertia = btVector3(y2 + z2, x2 + z2, x2 + y2) * (mass / 3);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shapes.back().get(), inertia);
        info.m_startWorldTransform.setOrigin(btVector3(p.x, p.y, p.z));
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setSleepingThresholds(0.15f, 0.14f);
        bodies.back()->setFriction(std::sqrt(PhysicsMaterialDesc{}.staticFriction));
        bodies.back()->setCollisionFlags(bodies.back()->getCollisionFlags() |
                                         btCollisionObject::CF_HAS_FRICTION_ANCHOR);
        bodies.back()->setDamping(0.0f, 1.0f - std::exp(-PhysicsActorDesc{}.angularDamping));
        world.addRigidBody(bodies.back().get());
        return bodies.back().get();
    }

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world;
    std::vector<std::unique_ptr<btConvexHullShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
};

struct RawWorld : RawWorldBase {
    RawWorld() {
        for (u32 i = 0; i < FloorSide * FloorSide; ++i)
            add(floorPosition(i), 0);
        for (u32 i = 0; i < PileSide * PileSide * PileLayers; ++i)
            add(dropPosition(i), 1);
    }
};

// Builds the world untimed, runs the frames timed, takes the world down untimed.
template <typename World, typename Frame>
void runFrames(benchmark::State& state, Frame frame, u32 frames = Frames) {
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>();
        state.ResumeTiming();
        for (u32 i = 0; i < frames; ++i)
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

// One frame of the layer's scene alone.
void stepScene(ScenegraphPhysicsContext& context) {
    PhysicsScene* const scene = context.getScene();
    scene->simulate(Step);
    u32 error = 0;
    scene->fetchResults(error);
}

void BM_LayerStepping(benchmark::State& state) {
    runFrames<Layer>(state, [](Layer& layer) { stepScene(*layer.context); });
}
BENCHMARK(BM_LayerStepping)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_ContextUpdateWithWriteBack(benchmark::State& state) {
    runFrames<Layer>(state, [](Layer& layer) { layer.context->update(16.666f); });
}
BENCHMARK(BM_ContextUpdateWithWriteBack)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

// Rays and cooking: 10,000 rays through the layer's raycast against Bullet's own rayTest on
// the very same world (a yard of static triangle meshes, a 1025² height field), and cooking
// a 100,000-triangle mesh into a mesh ready to collide against building Bullet's triangle
// tree and internal-edge table directly.
#include "platform/physics/PhysicsCooking.h"
#include "platform/physics/PhysicsHeightField.h"
#include "platform/physics/VectorPhysicsStream.h"
#include "platform/physics/PhysicsSdk.h"
#include "platform/physics/PhysicsTriangleMesh.h"
#include "platform/physics/PhysicsWorld.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>

#include <random>

namespace {

constexpr u32 RayCount = 10000;

// A ground of side × side cells of two triangles each: rolling cells of one unit from the
// origin, or cells of another size from another corner at the heights of a function.
struct Ground {
    explicit Ground(u32 side)
        : Ground(side, 0.0f, 1.0f,
                 [](f32 x, f32 z) { return std::sin(x * 0.3f) + std::cos(z * 0.2f); }) {}
    Ground(u32 side, f32 corner, f32 cell, f32 (*height)(f32 x, f32 z)) {
        for (u32 z = 0; z <= side; ++z)
            for (u32 x = 0; x <= side; ++x) {
                const f32 px = corner + cell * static_cast<f32>(x);
                const f32 pz = corner + cell * static_cast<f32>(z);
                vertices.push_back({px, height(px, pz), pz});
            }
        for (u32 z = 0; z < side; ++z)
            for (u32 x = 0; x < side; ++x) {
                const u32 a = z * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
                indices.insert(indices.end(), {a, c, d, a, d, b});
            }
    }
    TriangleMeshDesc desc() const {
        TriangleMeshDesc mesh;
        mesh.numVertices = static_cast<u32>(vertices.size());
        mesh.numTriangles = static_cast<u32>(indices.size() / 3);
        mesh.points = vertices.data();
        mesh.triangles = indices.data();
        return mesh;
    }
    std::vector<Vector3> vertices;
    std::vector<u32> indices;
};

PhysicsTriangleMesh* cook(PhysicsSdk& sdk, const Ground& ground) {
    VectorPhysicsStream stream;
    PhysicsCooking::cookTriangleMesh(ground.desc(), stream);
    return sdk.createTriangleMesh(stream);
}

// A scene of its own (no engine context) for the ray benchmarks.
struct RayWorld {
    RayWorld() : sdk(PhysicsSdk::create(nullptr, nullptr)), scene(sdk->createScene({})) {}
    ~RayWorld() {
        sdk->releaseScene(scene);
        sdk->release();
    }
    void addStatic(const ShapeDesc& shape, const Vector3& at) {
        PhysicsActorDesc desc;
        desc.kind = ActorStatic;
        desc.globalPose = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 1}};
        desc.shapes.push_back(shape);
        scene->createActor(desc);
    }
    // Rays down from above the ground at random places, a tenth of them slanting.
    void makeRays(f32 low, f32 high) {
        std::mt19937 random(5);
        std::uniform_real_distribution<f32> place(low, high), tilt(-0.3f, 0.3f);
        for (u32 i = 0; i < RayCount; ++i) {
            const Vector3 origin = {place(random), 50.0f, place(random)};
            Vector3 direction = {0, -1, 0};
            if (i % 10 == 0) direction = {tilt(random), -1, tilt(random)};
            rays.push_back({origin, direction});
        }
    }
    PhysicsSdk* sdk;
    PhysicsScene* scene;
    std::vector<PhysicsRay> rays;
};

// 16 static actors of a 64 × 64 cell ground each, 4 × 4 side by side, and boxes on them.
struct MeshYard : RayWorld {
    MeshYard() {
        const Ground ground(64);
        ShapeDesc shape;
        shape.type = ShapeTriangleMesh;
        shape.triangleMesh = cook(*sdk, ground);
        for (u32 i = 0; i < 16; ++i)
            addStatic(shape, {(i % 4) * 64.0f, 0, (i / 4) * 64.0f});
        ShapeDesc box;
        box.points = boxPoints();
        for (u32 i = 0; i < 200; ++i)
            addStatic(box, {1.3f * i, 3, 0.9f * i});
        makeRays(0, 256);
    }
};

// A 1025² height field of rolling ground, centred as the engine centres the terrain.
struct FieldYard : RayWorld {
    FieldYard() {
        const u32 n = 1025;
        std::vector<u32> samples(n * n);
        for (u32 r = 0; r < n; ++r)
            for (u32 c = 0; c < n; ++c)
                samples[r * n + c] = makeHeightFieldSample(
                    static_cast<i16>(1000 * (std::sin(r * 0.05f) + std::cos(c * 0.07f))), 1,
                    (r * (n + 1) + c) % 2 != 0, 1);
        HeightFieldDesc desc;
        desc.numRows = desc.numColumns = n;
        desc.samples = samples.data();
        ShapeDesc shape;
        shape.type = ShapeHeightField;
        shape.heightField = sdk->createHeightField(desc);
        shape.heightScale = 0.005f;
        shape.rowScale = shape.columnScale = 2.0f;
        shape.localPose = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1024, 0, -1024, 1}};
        addStatic(shape, {0, 0, 0});
        makeRays(-1000, 1000);
    }
};

template <typename World>
void layerRays(benchmark::State& state) {
    World world;
    u32 hits = 0;
    for (auto _ : state)
        for (const PhysicsRay& ray : world.rays) {
            PhysicsRaycastHit hit;
            hits += world.scene->raycastClosestShape(ray, hit, 0xFFFFFFFFu, 200.0f, RaycastNormal) !=
                    nullptr;
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * RayCount);
}

template <typename World>
void rawRays(benchmark::State& state) {
    World world;
    u32 hits = 0;
    for (auto _ : state)
        for (const PhysicsRay& ray : world.rays) {
            const btVector3 from(ray.origin.x, ray.origin.y, ray.origin.z);
            const btVector3 to =
                from + btVector3(ray.direction.x, ray.direction.y, ray.direction.z).normalized() * 200.0f;
            btCollisionWorld::ClosestRayResultCallback result(from, to);
            result.m_collisionFilterMask = btBroadphaseProxy::AllFilter;
            world.scene->getWorld().rayTest(from, to, result);
            hits += result.hasHit();
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * RayCount);
}

void BM_LayerRaysMeshYard(benchmark::State& state) {
    layerRays<MeshYard>(state);
}
BENCHMARK(BM_LayerRaysMeshYard)->Unit(benchmark::kMillisecond);

void BM_RawRaysMeshYard(benchmark::State& state) {
    rawRays<MeshYard>(state);
}
BENCHMARK(BM_RawRaysMeshYard)->Unit(benchmark::kMillisecond);

void BM_LayerRaysHeightField(benchmark::State& state) {
    layerRays<FieldYard>(state);
}
BENCHMARK(BM_LayerRaysHeightField)->Unit(benchmark::kMillisecond);

void BM_RawRaysHeightField(benchmark::State& state) {
    rawRays<FieldYard>(state);
}
BENCHMARK(BM_RawRaysHeightField)->Unit(benchmark::kMillisecond);

// 224 × 224 cells: 100,352 triangles.
void BM_LayerCookTriangleMesh(benchmark::State& state) {
    const Ground ground(224);
    PhysicsSdk* const sdk = PhysicsSdk::create(nullptr, nullptr);
    for (auto _ : state) {
        PhysicsTriangleMesh* const mesh = cook(*sdk, ground);
        benchmark::DoNotOptimize(mesh);
        sdk->releaseTriangleMesh(mesh);
    }
    sdk->release();
    state.SetItemsProcessed(state.iterations() * ground.indices.size() / 3);
}
BENCHMARK(BM_LayerCookTriangleMesh)->Unit(benchmark::kMillisecond);

void BM_RawBvhWithEdgeInfo(benchmark::State& state) {
    const Ground ground(224);
    for (auto _ : state) {
        btTriangleIndexVertexArray array(
            static_cast<int>(ground.indices.size() / 3),
            const_cast<int*>(reinterpret_cast<const int*>(ground.indices.data())), 12,
            static_cast<int>(ground.vertices.size()),
            const_cast<btScalar*>(&ground.vertices[0].x), 12);
        btBvhTriangleMeshShape shape(&array, true);
        btTriangleInfoMap edges;
        btGenerateInternalEdgeInfo(&shape, &edges);
        benchmark::DoNotOptimize(edges.size());
    }
    state.SetItemsProcessed(state.iterations() * ground.indices.size() / 3);
}
BENCHMARK(BM_RawBvhWithEdgeInfo)->Unit(benchmark::kMillisecond);

// Loading: 1,000 static shape nodes over 10 shared grid geometries (512 triangles each)
// added to physics, meshes cooked once per geometry, against raw Bullet making the 10 tree
// shapes with their edge tables and 1,000 static bodies over them.
constexpr u32 LoadNodes = 1000;
constexpr u32 LoadGeometries = 10;
constexpr u32 LoadGridCells = 16;

IndexedTriangleSet* gridSet(u32 cells, f32 bump) {
    auto* const set = new IndexedTriangleSet;
    const u32 side = cells + 1;
    set->allocateVertexData(side * side, 0);
    for (u32 v = 0; v < set->vertexCount; ++v) {
        set->positions[3 * v] = static_cast<f32>(v % side);
        set->positions[3 * v + 1] = bump * std::sin(static_cast<f32>(v));
        set->positions[3 * v + 2] = static_cast<f32>(v / side);
    }
    set->allocateIndices(6 * cells * cells);
    u32 i = 0;
    for (u32 r = 0; r < cells; ++r)
        for (u32 c = 0; c < cells; ++c) {
            const u32 a = r * side + c;
            for (const u32 corner : {a, a + side, a + 1, a + 1, a + side, a + side + 1})
                set->setIndex(i++, corner);
        }
    set->subsets.push_back({0, set->vertexCount, 0, set->indexCount});
    return set;
}

Vector3 loadPosition(u32 i) {
    return {static_cast<f32>(i % 40) * 20.0f - 400.0f, 0.0f, static_cast<f32>(i / 40) * 20.0f - 250.0f};
}

struct LoadScene {
    LoadScene() {
        initPhysicsSystem();
        context = std::make_unique<ScenegraphPhysicsContext>();
        for (u32 g = 0; g < LoadGeometries; ++g)
            geometries.push_back(new IndexedTriangleSetGeometry(
                nullptr, "grid", gridSet(LoadGridCells, 0.1f * static_cast<f32>(g + 1)), 0,
                {0.0f, 0.0f, 0.0f}, 0.0f));
        for (u32 i = 0; i < LoadNodes; ++i) {
            auto* const shape = new BkShape("ground", geometries[i % LoadGeometries]);
            auto* const body = new PhysicsRBObject(shape);
            body->flags |= PhysicsObjectStatic;
            shape->setPhysicsObject(body);
            shape->setTranslation(loadPosition(i));
            root.addChild(shape, AppendChildIndex);
        }
    }
    ~LoadScene() {
        while (root.getNumChildren() != 0)
            delete root.getChildAt(0);
        context.reset();
        shutdownPhysicsSystem();
    }
    TransformGroup root{"yard"};
    std::vector<Geometry*> geometries;
    std::unique_ptr<ScenegraphPhysicsContext> context;
};

void BM_LoadSharedGeometryNodes(benchmark::State& state) {
    LoadScene scene;
    for (auto _ : state) {
        scene.context->addToPhysics(&scene.root);
        state.PauseTiming();
        scene.context->removeFromPhysics(&scene.root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LoadNodes);
}
BENCHMARK(BM_LoadSharedGeometryNodes)->Unit(benchmark::kMillisecond);

void BM_RawStaticBodiesOverSharedShapes(benchmark::State& state) {
    std::vector<std::vector<Vector3>> vertices;
    std::vector<std::vector<int>> indices;
    for (u32 g = 0; g < LoadGeometries; ++g) {
        std::unique_ptr<IndexedTriangleSet> set(gridSet(LoadGridCells, 0.1f * static_cast<f32>(g + 1)));
        vertices.emplace_back();
        for (u32 v = 0; v < set->vertexCount; ++v)
            vertices.back().push_back(
                {set->positions[3 * v], set->positions[3 * v + 1], set->positions[3 * v + 2]});
        indices.emplace_back();
        for (u32 i = 0; i < set->indexCount; ++i)
            indices.back().push_back(static_cast<int>(set->getIndex(i)));
    }
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    configureAsTheLayer(world);
    for (auto _ : state) {
        std::vector<std::unique_ptr<btTriangleIndexVertexArray>> arrays;
        std::vector<std::unique_ptr<btBvhTriangleMeshShape>> shapes;
        std::vector<std::unique_ptr<btTriangleInfoMap>> edges;
        for (u32 g = 0; g < LoadGeometries; ++g) {
            arrays.push_back(std::make_unique<btTriangleIndexVertexArray>(
                static_cast<int>(indices[g].size() / 3), indices[g].data(), 12,
                static_cast<int>(vertices[g].size()), &vertices[g][0].x, 12));
            shapes.push_back(std::make_unique<btBvhTriangleMeshShape>(arrays.back().get(), true));
            edges.push_back(std::make_unique<btTriangleInfoMap>());
            btGenerateInternalEdgeInfo(shapes.back().get(), edges.back().get());
        }
        std::vector<std::unique_ptr<btRigidBody>> bodies;
        for (u32 i = 0; i < LoadNodes; ++i) {
            const Vector3 p = loadPosition(i);
            btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr,
                                                          shapes[i % LoadGeometries].get());
            info.m_startWorldTransform.setOrigin(btVector3(p.x, p.y, p.z));
            bodies.push_back(std::make_unique<btRigidBody>(info));
            world.addRigidBody(bodies.back().get());
        }
        state.PauseTiming();
        for (const auto& body : bodies)
            world.removeRigidBody(body.get());
        bodies.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LoadNodes);
}
BENCHMARK(BM_RawStaticBodiesOverSharedShapes)->Unit(benchmark::kMillisecond);

// The apply step of a scene of n static actors that changed nothing: only objects with
// changed settings are visited, so 10,000 actors cost what 10 do (the comparison of the
// two sizes; their names end in the count so that neither name begins the other).
void BM_ApplyStepUnchangedStaticActors(benchmark::State& state, u32 count) {
    initPhysicsSystem();
    {
        auto context = std::make_unique<ScenegraphPhysicsContext>();
        context->overlappedStepping = false;
        std::vector<std::unique_ptr<TransformGroup>> nodes;
        for (u32 i = 0; i < count; ++i) {
            nodes.push_back(std::make_unique<TransformGroup>("wall"));
            PhysicsActorDesc desc = boxDesc(ActorStatic, floorPosition(i), nullptr);
            desc.userData = new ScenegraphPhysicsContext::TransformGroupUserData(nodes.back().get());
            auto* const body = new PhysicsRBObject(nodes.back().get());
            body->flags |= PhysicsObjectStatic;
            nodes.back()->setPhysicsObject(body);
            body->attachActor(*context, context->getScene()->createActor(desc));
        }
        for (auto _ : state)
            context->applyCommands(false);
        context.reset();
    }
    shutdownPhysicsSystem();
}
BENCHMARK_CAPTURE(BM_ApplyStepUnchangedStaticActors, 10_actors, 10)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ApplyStepUnchangedStaticActors, 10000_actors, 10000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

// Vehicles: 20 cars of 1000 kg on four wheels each driving and steering over a rolling
// triangle-mesh yard for 600 frames, the layer's wheel shapes against Bullet's
// btRaycastVehicle with the same springs, dampers, travel and radius in a world set up as
// the layer's. Most of a wheel's time on both sides is its ray into the yard.
#include "platform/physics/PhysicsWheelShape.h"

#include <BulletDynamics/Vehicle/btRaycastVehicle.h>

namespace {

constexpr u32 CarCount = 20;
constexpr u32 DriveFrames = 600;
constexpr f32 CarMass = 1000.0f;
constexpr Vector3 CarHalf = {1.0f, 0.3f, 2.0f};
constexpr f32 WheelRadius = 0.4f;
constexpr f32 WheelTravel = 0.3f;
constexpr f32 WheelSpring = 40000.0f;
constexpr f32 WheelDamper = 4000.0f;
constexpr f32 DriveTorque = 200.0f;
const Vector3 WheelSpots[4] = {{-0.9f, -0.3f, 1.4f}, {0.9f, -0.3f, 1.4f},
                               {-0.9f, -0.3f, -1.4f}, {0.9f, -0.3f, -1.4f}};

Vector3 carStart(u32 i) {
    return {8.0f + 12.0f * (i % 5), 4.0f, 8.0f + 12.0f * (i / 5)};
}

f32 carSteer(u32 i) {
    return 0.15f * (static_cast<f32>(i % 3) - 1.0f);
}

// A car of the layer: a box body of the car's mass on four driven wheel shapes.
void addLayerCar(PhysicsScene& scene, u32 i) {
    PhysicsActorDesc desc;
    desc.globalPose = at(carStart(i));
    desc.bodyMass = CarMass;
    ConvexShapeDesc body;
    body.points = boxPoints(CarHalf);
    desc.shapes.push_back(body);
    PhysicsActor* const car = scene.createActor(desc);
    for (const Vector3& spot : WheelSpots) {
        WheelShapeDesc wheel;
        wheel.localPosition = spot;
        wheel.radius = WheelRadius;
        wheel.suspensionTravel = WheelTravel;
        wheel.spring = WheelSpring;
        wheel.damper = WheelDamper;
        wheel.inverseWheelMass = 1.0f / 20.0f;
        wheel.motorTorque = DriveTorque;
        wheel.steerAngle = spot.z > 0.0f ? carSteer(i) : 0.0f;
        scene.createWheelShape(car, wheel);
    }
}

struct LayerCars : RayWorld {
    LayerCars() {
        const Ground ground(64);
        ShapeDesc shape;
        shape.type = ShapeTriangleMesh;
        shape.triangleMesh = cook(*sdk, ground);
        addStatic(shape, {0, 0, 0});
        for (u32 i = 0; i < CarCount; ++i)
            addLayerCar(*scene, i);
    }
    void frame() {
        scene->simulate(Step);
        u32 error = 0;
        scene->fetchResults(error);
    }
};

// The same cars on Bullet's btRaycastVehicle, in a raw world.
struct RawCarFleet {
    explicit RawCarFleet(btDiscreteDynamicsWorld& world) : world(world), raycaster(&world) {
        for (const Vector3& v : boxPoints(CarHalf))
            chassis.addPoint(btVector3(v.x, v.y, v.z), false);
        chassis.recalcLocalAabb();
        chassis.setMargin(0.01f);
        chassis.initializePolyhedralFeatures();
        tuning.m_suspensionStiffness = WheelSpring / CarMass;
        tuning.m_suspensionDamping = WheelDamper / CarMass;
        tuning.m_suspensionCompression = WheelDamper / CarMass;
        tuning.m_maxSuspensionTravelCm = WheelTravel * 100.0f;
        tuning.m_maxSuspensionForce = 1e6f;
        for (u32 i = 0; i < CarCount; ++i)
            addCar(i);
    }
    ~RawCarFleet() {
        for (size_t i = 0; i < vehicles.size(); ++i) {
            world.removeAction(vehicles[i].get());
            world.removeRigidBody(bodies[i].get());
        }
    }
    void addCar(u32 i) {
        btVector3 inertia;
        chassis.calculateLocalInertia(CarMass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(CarMass, nullptr, &chassis, inertia);
        const Vector3 start = carStart(i);
        info.m_startWorldTransform.setOrigin(btVector3(start.x, start.y, start.z));
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(bodies.back().get());
        vehicles.push_back(std::make_unique<btRaycastVehicle>(tuning, bodies.back().get(), &raycaster));
        btRaycastVehicle& vehicle = *vehicles.back();
        vehicle.setCoordinateSystem(0, 1, 2);
        world.addAction(&vehicle);
        for (const Vector3& spot : WheelSpots)
            vehicle.addWheel(btVector3(spot.x, spot.y, spot.z), btVector3(0, -1, 0),
                             btVector3(-1, 0, 0), WheelTravel, WheelRadius, tuning, spot.z > 0.0f);
        for (int w = 0; w < 4; ++w) {
            vehicle.applyEngineForce(DriveTorque / WheelRadius, w);
            vehicle.setSteeringValue(w < 2 ? carSteer(i) : 0.0f, w);
        }
    }

    btDiscreteDynamicsWorld& world;
    btDefaultVehicleRaycaster raycaster;
    btConvexHullShape chassis;
    btRaycastVehicle::btVehicleTuning tuning;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btRaycastVehicle>> vehicles;
};

struct RawCars {
    RawCars() : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration) {
        configureAsTheLayer(world);
        const Ground ground(64);
        for (size_t i = 0; i < ground.indices.size(); i += 3) {
            const Vector3 &a = ground.vertices[ground.indices[i]],
                          &b = ground.vertices[ground.indices[i + 1]],
                          &c = ground.vertices[ground.indices[i + 2]];
            mesh.addTriangle(btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z),
                             btVector3(c.x, c.y, c.z));
        }
        groundShape = std::make_unique<btBvhTriangleMeshShape>(&mesh, true);
        groundBody = std::make_unique<btRigidBody>(0.0f, nullptr, groundShape.get());
        world.addRigidBody(groundBody.get());
        fleet = std::make_unique<RawCarFleet>(world);
    }
    ~RawCars() {
        fleet.reset();
        world.removeRigidBody(groundBody.get());
    }
    void frame() { world.stepSimulation(Step, 0); }

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world;
    btTriangleMesh mesh;
    std::unique_ptr<btBvhTriangleMeshShape> groundShape;
    std::unique_ptr<btRigidBody> groundBody;
    std::unique_ptr<RawCarFleet> fleet;
};

void BM_LayerWheelShapes(benchmark::State& state) {
    runFrames<LayerCars>(state, [](LayerCars& cars) { cars.frame(); }, DriveFrames);
}
BENCHMARK(BM_LayerWheelShapes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_RawRaycastVehicles(benchmark::State& state) {
    runFrames<RawCars>(state, [](RawCars& cars) { cars.frame(); }, DriveFrames);
}
BENCHMARK(BM_RawRaycastVehicles)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

// Joints: a chain of 100 boxes hanging from the world on D6 joints (translations locked,
// swings limited to 30 degrees, twist free) swinging down from level, plus 50 boxes each
// turned about its joint's twist axis by a velocity drive against a static anchor box, for
// 600 frames; the layer's own constraint against the same bodies in raw Bullet joined by
// btGeneric6DofSpring2Constraint (its swing ranges are Euler ranges, its drive a motor),
// each joint given the same solver passes as the layer gives its constraints.
#include "platform/physics/D6Constraint.h"
#include "platform/physics/PhysicsD6Joint.h"

namespace {

constexpr u32 JointFrames = 600;
constexpr u32 ChainLinks = 100;
constexpr u32 DrivenPairs = 50;
constexpr f32 Swing = 0.5235988f;
constexpr f32 DriveSpeed = 2.0f;
constexpr f32 DriveForce = 1000.0f;

Vector3 linkPosition(u32 i) {
    return {1.1f * static_cast<f32>(i), 50.0f, 0.0f};
}
Vector3 anchorPosition(u32 k) {
    return {3.0f * static_cast<f32>(k), 10.0f, 20.0f};
}
Vector3 drivenPosition(u32 k) {
    return {3.0f * static_cast<f32>(k) + 1.1f, 10.0f, 20.0f};
}

struct LayerJoints {
    LayerJoints() {
        initPhysicsSystem();
        context = std::make_unique<ScenegraphPhysicsContext>();
        PhysicsScene& scene = *context->getScene();
        PhysicsActor* previous = nullptr;
        for (u32 i = 0; i < ChainLinks; ++i) {
            PhysicsActor* const link = scene.createActor(boxDesc(ActorDynamic, linkPosition(i), nullptr));
            PhysicsD6JointDesc desc;
            desc.actors[0] = previous;
            desc.actors[1] = link;
            desc.setGlobalAnchor({linkPosition(i).x - 0.55f, 50.0f, 0.0f});
            for (u32& motion : desc.linearMotion)
                motion = D6MotionLocked;
            desc.swing1Motion = desc.swing2Motion = D6MotionLimited;
            desc.swing1Limit.value = desc.swing2Limit.value = Swing;
            scene.createD6Joint(desc);
            previous = link;
        }
        for (u32 k = 0; k < DrivenPairs; ++k) {
            PhysicsD6JointDesc desc = lockedDesc();
            desc.actors[0] = scene.createActor(boxDesc(ActorStatic, anchorPosition(k), nullptr));
            desc.actors[1] = scene.createActor(boxDesc(ActorDynamic, drivenPosition(k), nullptr));
            desc.setGlobalAnchor({anchorPosition(k).x + 0.55f, 10.0f, 20.0f});
            desc.twistMotion = D6MotionFree;
            desc.twistDrive = {D6DriveVelocity, 0.0f, 1e6f, DriveForce};
            desc.driveAngularVelocity = {DriveSpeed, 0.0f, 0.0f};
            scene.createD6Joint(desc);
        }
    }
    ~LayerJoints() {
        context.reset();
        shutdownPhysicsSystem();
    }
    static PhysicsD6JointDesc lockedDesc() {
        PhysicsD6JointDesc desc;
        static_cast<D6JointSettings&>(desc) = lockedD6Settings();
        return desc;
    }
    std::unique_ptr<ScenegraphPhysicsContext> context;
};

struct RawJoints : RawWorldBase {
    RawJoints() {
        btRigidBody* previous = nullptr;
        for (u32 i = 0; i < ChainLinks; ++i) {
            btRigidBody* const link = add(linkPosition(i), 1);
            const btVector3 anchor(linkPosition(i).x - 0.55f, 50.0f, 0.0f);
            auto* const joint = previous == nullptr
                                    ? new btGeneric6DofSpring2Constraint(*link, frameAt(link, anchor))
                                    : new btGeneric6DofSpring2Constraint(*previous, *link,
                                                                         frameAt(previous, anchor),
                                                                         frameAt(link, anchor));
            joint->setLinearLowerLimit(btVector3(0, 0, 0));
            joint->setLinearUpperLimit(btVector3(0, 0, 0));
            joint->setAngularLowerLimit(btVector3(1, -Swing, -Swing)); // x: lower above upper, free
            joint->setAngularUpperLimit(btVector3(-1, Swing, Swing));
            addJoint(joint);
            previous = link;
        }
        for (u32 k = 0; k < DrivenPairs; ++k) {
            btRigidBody* const anchorBody = add(anchorPosition(k), 0);
            btRigidBody* const driven = add(drivenPosition(k), 1);
            const btVector3 anchor(anchorPosition(k).x + 0.55f, 10.0f, 20.0f);
            auto* const joint = new btGeneric6DofSpring2Constraint(
                *anchorBody, *driven, frameAt(anchorBody, anchor), frameAt(driven, anchor));
            joint->setLinearLowerLimit(btVector3(0, 0, 0));
            joint->setLinearUpperLimit(btVector3(0, 0, 0));
            joint->setAngularLowerLimit(btVector3(1, 0, 0));
            joint->setAngularUpperLimit(btVector3(-1, 0, 0));
            joint->enableMotor(3, true);
            joint->setTargetVelocity(3, DriveSpeed);
            joint->setMaxMotorForce(3, DriveForce);
            addJoint(joint);
        }
    }
    ~RawJoints() {
        for (auto& joint : joints)
            world.removeConstraint(joint.get());
    }
    static btTransform frameAt(const btRigidBody* body, const btVector3& anchor) {
        return btTransform(btMatrix3x3::getIdentity(), anchor - body->getCenterOfMassPosition());
    }
    void addJoint(btGeneric6DofSpring2Constraint* joint) {
        joints.emplace_back(joint);
        joint->setOverrideNumSolverIterations(D6Constraint::SolverIterations);
        world.addConstraint(joint, true);
    }

    std::vector<std::unique_ptr<btGeneric6DofSpring2Constraint>> joints;
};

void BM_JointsRawBullet(benchmark::State& state) {
    runFrames<RawJoints>(state, [](RawJoints& raw) { raw.world.stepSimulation(Step, 0); }, JointFrames);
}
BENCHMARK(BM_JointsRawBullet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_JointsLayer(benchmark::State& state) {
    runFrames<LayerJoints>(state, [](LayerJoints& layer) { stepScene(*layer.context); }, JointFrames);
}
BENCHMARK(BM_JointsLayer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

// A large yard, one frame at a time: 10,000 static boxes, 200 dynamic boxes falling onto them,
// 20 cars on four wheels driving over them and 500 rays down per frame, through the context's
// whole update (sequential stepping, write-back of the boxes' nodes) against raw Bullet doing
// the same steps, handing the moved bodies' poses out through motion states, with the same
// cars on btRaycastVehicle and the same rays. The third run shows
// the physics statistics overlay, so every frame refreshes its text; the fourth times that
// refresh alone.

namespace {

constexpr u32 YardSide = 100; // 100 × 100 static boxes
constexpr u32 YardBoxes = 200;
constexpr u32 YardRays = 500;
constexpr u32 YardFrames = 120;
constexpr f32 YardFrameMs = 16.666f;

Vector3 yardTile(u32 i) {
    return {static_cast<f32>(i % YardSide) - 50.0f, 0.0f, static_cast<f32>(i / YardSide) - 50.0f};
}

Vector3 yardDrop(u32 i) {
    return {(i % 10) * 1.6f - 40.0f, 3.0f + (i / 100) * 1.5f, ((i / 10) % 10) * 1.6f - 40.0f};
}

// The rays of frame f: straight down onto the yard at places that move from frame to frame.
PhysicsRay yardRay(u32 frame, u32 i) {
    const u32 k = frame * YardRays + i;
    return {{static_cast<f32>((k * 37) % 97) - 48.5f, 20.0f, static_cast<f32>((k * 53) % 89) - 44.5f},
            {0, -1, 0}};
}

struct LayerYard {
    explicit LayerYard(bool showStats) {
        initPhysicsSystem();
        context = std::make_unique<ScenegraphPhysicsContext>(showStats ? &stats : nullptr);
        context->overlappedStepping = false;
        stats.visible = showStats;
        PhysicsScene& scene = *context->getScene();
        for (u32 i = 0; i < YardSide * YardSide; ++i)
            scene.createActor(boxDesc(ActorStatic, yardTile(i), nullptr));
        root = std::make_unique<TransformGroup>("root");
        for (u32 i = 0; i < YardBoxes; ++i) {
            auto* node = new TransformGroup("box");
            node->setLocalTransform(at(yardDrop(i)), 0);
            node->setPhysicsObject(new BoxBody(node));
            root->addChild(node, i);
            context->addToPhysics(node);
        }
        for (u32 i = 0; i < CarCount; ++i)
            addLayerCar(scene, i);
        context->applyCommands(false);
    }
    ~LayerYard() {
        root.reset();
        context.reset();
        shutdownPhysicsSystem();
    }
    void frame() {
        stats.updateText(nullptr); // drawn: the next update refreshes the text
        context->update(YardFrameMs);
        for (u32 i = 0; i < YardRays; ++i) {
            PhysicsRaycastHit hit;
            hits += context->getScene()->raycastClosestShape(yardRay(frames, i), hit, 0xFFFFFFFFu,
                                                              100.0f, RaycastNormal) != nullptr;
        }
        ++frames;
    }

    PhysicsStats stats;
    std::unique_ptr<ScenegraphPhysicsContext> context;
    std::unique_ptr<TransformGroup> root;
    u32 frames = 0;
    u32 hits = 0;
};

// Bullet hands the poses of the bodies that moved to the game through their motion states,
// as the context hands the poses of its moved actors to their nodes: every box and car of
// the raw yard has one.
struct RawYard : RawWorldBase {
    RawYard() {
        for (u32 i = 0; i < YardSide * YardSide; ++i)
            add(yardTile(i), 0);
        for (u32 i = 0; i < YardBoxes; ++i)
            handPosesOut(*add(yardDrop(i), 1));
        fleet = std::make_unique<RawCarFleet>(world);
        for (const auto& car : fleet->bodies)
            handPosesOut(*car);
    }
    ~RawYard() { fleet.reset(); }
    void handPosesOut(btRigidBody& body) {
        motionStates.push_back(std::make_unique<btDefaultMotionState>(body.getWorldTransform()));
        body.setMotionState(motionStates.back().get());
    }
    void frame() {
        world.stepSimulation(YardFrameMs * 0.001f, 0);
        for (u32 i = 0; i < YardRays; ++i) {
            const PhysicsRay ray = yardRay(frames, i);
            const btVector3 from(ray.origin.x, ray.origin.y, ray.origin.z);
            const btVector3 to = from + btVector3(0, -100.0f, 0);
            btCollisionWorld::ClosestRayResultCallback result(from, to);
            world.rayTest(from, to, result);
            hits += result.hasHit();
        }
        ++frames;
    }

    std::unique_ptr<RawCarFleet> fleet;
    std::vector<std::unique_ptr<btDefaultMotionState>> motionStates;
    u32 frames = 0;
    u32 hits = 0;
};

struct LayerYardShown : LayerYard {
    LayerYardShown() : LayerYard(true) {}
};
struct LayerYardHidden : LayerYard {
    LayerYardHidden() : LayerYard(false) {}
};

void BM_LargeYardRawBullet(benchmark::State& state) {
    runFrames<RawYard>(state, [](RawYard& yard) { yard.frame(); }, YardFrames);
}
BENCHMARK(BM_LargeYardRawBullet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_LargeYardContext(benchmark::State& state) {
    runFrames<LayerYardHidden>(state, [](LayerYard& yard) { yard.frame(); }, YardFrames);
}
BENCHMARK(BM_LargeYardContext)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_LargeYardStatsShown(benchmark::State& state) {
    runFrames<LayerYardShown>(state, [](LayerYard& yard) { yard.frame(); }, YardFrames);
}
BENCHMARK(BM_LargeYardStatsShown)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The refresh of the shown statistics on the large yard alone, each after a frame of the
// hidden overlay (untimed, so that every refresh reads a frame's statistics and profile
// zones): its time per call against a frame of BM_LargeYardContext (that time over
// YardFrames) is the share the overlay adds to a frame, too small to read from the
// difference of two runs of whole frames.
void BM_LargeYardStatsRefresh(benchmark::State& state) {
    LayerYardShown yard;
    yard.stats.visible = false;
    for (auto _ : state) {
        state.PauseTiming();
        yard.frame();
        state.ResumeTiming();
        yard.stats.updateText(nullptr);
        refreshPhysicsStats(yard.stats, *yard.context->getScene());
    }
    benchmark::DoNotOptimize(yard.stats.statsText.data());
}
BENCHMARK(BM_LargeYardStatsRefresh)->Unit(benchmark::kMicrosecond)->Iterations(YardFrames);

} // namespace

// Walkers: 50 capsules walking every frame through a town of one static triangle mesh (a
// flat ground and 36 houses) for 600 frames, each turning slowly and sliding along the
// houses it meets, the layer's controllers against Bullet's btKinematicCharacterController
// with the same capsule and step height on ghost objects in a world set up as the layer's.
// Both sides step their world every frame; most of a walker's time is its sweeps.
#include "base/physics/PhysicsCharacterController.h"
#include "platform/physics/PhysicsControllerManager.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>

namespace {

constexpr u32 WalkerCount = 50;
constexpr u32 WalkFrames = 600;
constexpr f32 WalkerRadius = 0.3f;
constexpr f32 WalkerHeight = 1.0f;
constexpr f32 WalkerStep = 0.3f;
constexpr f32 WalkSpeed = 1.5f;
constexpr u32 TownCells = 66; // of 2 m, from −30 m to 102 m along x and z

// A flat ground of 2 m cells with 6 × 6 houses of 4 × 3 × 4 m in its middle, 10 m apart:
// the streets run along x, z = 5, 15, …, 65, and the ground reaches 30 m beyond them.
struct Town : Ground {
    Town() : Ground(TownCells, -30.0f, 2.0f, [](f32, f32) { return 0.0f; }) {
        for (u32 i = 0; i < 36; ++i)
            addHouse({10.0f + 10.0f * (i % 6), 10.0f + 10.0f * (i / 6)});
    }
    // A closed box of half size (2, 1.5, 2) standing on the ground at (x, z).
    void addHouse(const std::pair<f32, f32>& at) {
        const u32 first = static_cast<u32>(vertices.size());
        for (const Vector3& p : boxPoints({2.0f, 1.5f, 2.0f}))
            vertices.push_back({p.x + at.first, p.y + 1.5f, p.z + at.second});
        // Corner i has x from bit 0, y from bit 1, z from bit 2; two triangles per face.
        const u32 faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                 {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
        for (const auto& f : faces)
            for (const u32 corner : {f[0], f[1], f[2], f[0], f[2], f[3]})
                indices.push_back(first + corner);
    }
};

Vector3 walkerStart(u32 i) {
    return {5.0f + 10.0f * (i % 7), WalkerRadius + 0.5f * WalkerHeight + 0.02f, 5.0f + 8.0f * (i / 7)};
}

// This frame's step of walker i along the ground: it turns by 0.11 degrees a frame, on a
// circle of 12.5 m that takes it into the houses.
Vector3 walkerStep(u32 i, u32 frame) {
    const f32 angle = 0.7f * static_cast<f32>(i) + 0.002f * static_cast<f32>(frame);
    return {WalkSpeed * Step * std::cos(angle), 0.0f, WalkSpeed * Step * std::sin(angle)};
}

struct LayerWalkers : RayWorld {
    LayerWalkers() {
        ShapeDesc shape;
        shape.type = ShapeTriangleMesh;
        shape.triangleMesh = cook(*sdk, Town());
        addStatic(shape, {0, 0, 0});
        for (u32 i = 0; i < WalkerCount; ++i) {
            CapsuleControllerDesc desc;
            desc.position = walkerStart(i);
            desc.radius = WalkerRadius;
            desc.height = WalkerHeight;
            desc.skinWidth = 0.01f;
            desc.stepOffset = WalkerStep;
            walkers.push_back(manager.createController(*scene, desc));
        }
    }
    ~LayerWalkers() {
        for (PhysicsController* walker : walkers)
            manager.releaseController(walker);
    }
    void frame() {
        for (u32 i = 0; i < WalkerCount; ++i) {
            Vector3 step = walkerStep(i, frameCount);
            step.y = -9.81f * Step; // a fall at the rate of the first step of one
            walkers[i]->move(step, 0xFFFFFFFFu, 0.0001f, 0.4f);
        }
        ++frameCount;
        scene->simulate(Step);
        u32 error = 0;
        scene->fetchResults(error);
    }
    PhysicsControllerManager manager;
    std::vector<PhysicsController*> walkers;
    u32 frameCount = 0;
};

// Bullet's controllers on ghost objects in a raw world, one for each walker. Bullet's
// controller turns its ghost from +Z to the up axis it is given: its capsule is built along Z
// to stand upright along Y.
struct RawWalkerCrowd {
    template <typename Start>
    RawWalkerCrowd(RawWorldBase& raw, Start start) : raw(raw), capsule(WalkerRadius, WalkerHeight) {
        raw.broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
        for (u32 i = 0; i < WalkerCount; ++i) {
            const Vector3 at = start(i);
            ghosts.push_back(std::make_unique<btPairCachingGhostObject>());
            btPairCachingGhostObject& ghost = *ghosts.back();
            ghost.setCollisionShape(&capsule);
            ghost.setWorldTransform(
                btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
            ghost.setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
            raw.world.addCollisionObject(&ghost, btBroadphaseProxy::CharacterFilter,
                                         btBroadphaseProxy::StaticFilter |
                                             btBroadphaseProxy::DefaultFilter);
            walkers.push_back(std::make_unique<btKinematicCharacterController>(
                &ghost, &capsule, WalkerStep, btVector3(0, 1, 0)));
            raw.world.addAction(walkers.back().get());
        }
    }
    ~RawWalkerCrowd() {
        for (size_t i = 0; i < walkers.size(); ++i) {
            raw.world.removeAction(walkers[i].get());
            raw.world.removeCollisionObject(ghosts[i].get());
        }
        raw.broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(nullptr);
    }
    // Each walker's step of this frame; the world's step moves them.
    void walk(u32 frame) {
        for (u32 i = 0; i < WalkerCount; ++i) {
            const Vector3 step = walkerStep(i, frame);
            walkers[i]->setWalkDirection(btVector3(step.x, step.y, step.z));
        }
    }

    RawWorldBase& raw;
    btGhostPairCallback ghostPairs;
    btCapsuleShapeZ capsule;
    std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
    std::vector<std::unique_ptr<btKinematicCharacterController>> walkers;
};

struct RawWalkers : RawWorldBase {
    RawWalkers() {
        array = std::make_unique<btTriangleIndexVertexArray>(
            static_cast<int>(town.indices.size() / 3),
            reinterpret_cast<int*>(town.indices.data()), 12,
            static_cast<int>(town.vertices.size()), &town.vertices[0].x, 12);
        townShape = std::make_unique<btBvhTriangleMeshShape>(array.get(), true);
        btGenerateInternalEdgeInfo(townShape.get(), &edges);
        townBody = std::make_unique<btRigidBody>(0.0f, nullptr, townShape.get());
        world.addRigidBody(townBody.get());
        crowd = std::make_unique<RawWalkerCrowd>(*this, walkerStart);
    }
    ~RawWalkers() {
        crowd.reset();
        world.removeRigidBody(townBody.get());
    }
    void frame() {
        crowd->walk(frameCount++);
        world.stepSimulation(Step, 0);
    }

    Town town;
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btBvhTriangleMeshShape> townShape;
    btTriangleInfoMap edges;
    std::unique_ptr<btRigidBody> townBody;
    std::unique_ptr<RawWalkerCrowd> crowd;
    u32 frameCount = 0;
};

template <typename Walkers>
void walkFrames(benchmark::State& state) {
    runFrames<Walkers>(state, [](Walkers& walkers) { walkers.frame(); }, WalkFrames);
}

void BM_LayerWalkers(benchmark::State& state) { walkFrames<LayerWalkers>(state); }
BENCHMARK(BM_LayerWalkers)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_RawCharacterControllers(benchmark::State& state) { walkFrames<RawWalkers>(state); }
BENCHMARK(BM_RawCharacterControllers)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// The large yard with 50 walkers among its boxes as well, walking as in the town: the
// context's walkers (created through its queue, moved in its apply step) against Bullet's
// controllers stepped with the raw yard.
Vector3 yardWalkerStart(u32 i) {
    return {-18.0f + 3.0f * (i % 7), 0.5f + WalkerRadius + 0.5f * WalkerHeight + 0.02f,
            -20.0f + 5.0f * (i / 7)};
}

struct LayerYardWalkers : LayerYard {
    LayerYardWalkers() : LayerYard(false) {
        for (u32 i = 0; i < WalkerCount; ++i) {
            auto* node = new TransformGroup("walker");
            node->setLocalTransform(at(yardWalkerStart(i)), 0);
            root->addChild(node, AppendChildIndex);
            ids.push_back(context->enqueueCreateController(node, WalkerRadius, WalkerHeight,
                                                           WalkerStep, 45.0f, 0.01f, 0xFFFFFFFFu,
                                                           0.0f));
        }
        context->applyCommands(false);
    }
    void frame() {
        for (u32 i = 0; i < WalkerCount; ++i) {
            Vector3 step = walkerStep(i, frames);
            step.y = -9.81f * Step; // a fall at the rate of the first step of one
            context->findController(ids[i])->enqueueMove(step, 0xFFFFFFFFu);
        }
        LayerYard::frame();
    }
    std::vector<u32> ids;
};

struct RawYardWalkers : RawYard {
    RawYardWalkers() : crowd(*this, yardWalkerStart) {}
    void frame() {
        crowd.walk(frames);
        RawYard::frame();
    }
    RawWalkerCrowd crowd;
};

void BM_LargeYardWalkersRawBullet(benchmark::State& state) {
    runFrames<RawYardWalkers>(state, [](RawYardWalkers& yard) { yard.frame(); }, YardFrames);
}
BENCHMARK(BM_LargeYardWalkersRawBullet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_LargeYardWalkersContext(benchmark::State& state) {
    runFrames<LayerYardWalkers>(state, [](LayerYardWalkers& yard) { yard.frame(); }, YardFrames);
}
BENCHMARK(BM_LargeYardWalkersContext)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

// Destruction: a wall of 200 pieces (20 × 10 boxes of 0.5 m) standing on a floor, glued to
// its neighbours by breakable fixed joints (50 N) and held to the floor along its foot
// (500 N), broken by three 500 kg blocks falling onto its top, for 300 frames. The layer's
// breakable shape (the context's whole update and the shape moving its pieces' vertices)
// against raw Bullet with the same convex bodies held by btFixedConstraint in a world set up
// as the layer's: the pieces' damping, solver iterations and friction, joints with the
// layer's solver passes and breaking at the same force over one step, their bodies not
// colliding while held, and broken joints taken out of the world as the layer takes them.
#include "../tests/support/DestructionFixtures.h"
#include "base/core/UpdateableManager.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionShape.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

namespace {

constexpr u32 WallColumns = 20, WallRows = 10, WallFrames = 300, WallBlocks = 3;
constexpr f32 PieceHalf = 0.25f;
constexpr f32 PieceDamping = 0.5f; // of every piece actor
constexpr u32 PieceSolverIterations = 8;
constexpr f32 AnchorHeight = 0.05f;
constexpr Vector3 WallFloorHalf = {20.0f, 0.5f, 20.0f};
constexpr f32 BlockMass = 500.0f;
constexpr f32 PieceJointForce = 50.0f, AnchorJointForce = 500.0f; // the breakable shape's

std::vector<Box> wallPieces() {
    std::vector<Box> boxes;
    for (u32 i = 0; i < WallColumns * WallRows; ++i)
        boxes.push_back({{PieceHalf * (2 * (i % WallColumns) + 1), PieceHalf * (2 * (i / WallColumns) + 1), 0.0f},
                         {PieceHalf, PieceHalf, PieceHalf}});
    return boxes;
}

DestructionGeometryShared* wallMesh() {
    return BoxFracture(wallPieces()).build();
}

Vector3 blockStart(u32 i) {
    return {2.5f + 2.5f * static_cast<f32>(i), 6.5f, -0.3f};
}

struct LayerWall {
    LayerWall() {
        initPhysicsSystem();
        context = std::make_unique<ScenegraphPhysicsContext>();
        context->overlappedStepping = false;
        PhysicsScene& scene = *context->getScene();
        PhysicsActorDesc floor = boxDesc(ActorStatic, {0.0f, -0.5f, 0.0f}, nullptr);
        static_cast<ConvexShapeDesc&>(floor.shapes[0]).points = boxPoints(WallFloorHalf);
        scene.createActor(floor);
        for (u32 i = 0; i < WallBlocks; ++i) {
            PhysicsActorDesc block = boxDesc(ActorDynamic, blockStart(i), nullptr);
            block.bodyMass = BlockMass;
            scene.createActor(block);
        }
        wall = std::make_unique<DestructionShape>("wall", new DestructionGeometry("wall", wallMesh()));
        wall->worldJointsHeightOffset = AnchorHeight;
        context->addToPhysics(wall.get());
        context->applyCommands(false);
    }
    ~LayerWall() {
        wall.reset();
        context.reset();
        shutdownPhysicsSystem();
    }
    void frame() {
        context->update(16.666f);
        UpdateableManager::getInstance().update(16.666f);
    }
    std::unique_ptr<ScenegraphPhysicsContext> context;
    std::unique_ptr<DestructionShape> wall;
};

struct RawWall : RawWorldBase {
    RawWall() {
        add({0.0f, -0.5f, 0.0f}, 0, WallFloorHalf);
        const std::unique_ptr<DestructionGeometryShared> shared(wallMesh());
        const std::vector<u32> list = shared->getStartLevelChunks();
        std::vector<btRigidBody*> pieces(shared->getChunkCount());
        const f32 pieceMass = 8.0f * PieceHalf * PieceHalf * PieceHalf; // density 1
        const f32 damping = 1.0f - std::exp(-PieceDamping);
        for (const u32 chunk : list) {
            const DestructionChunk& source = shared->getChunk(chunk);
            pieces[chunk] = add(source.getCentroid(), pieceMass, {PieceHalf, PieceHalf, PieceHalf});
            pieces[chunk]->setDamping(damping, damping);
            const Vector3 low = source.getBoundsMin(), high = source.getBoundsMax();
            if (AnchorHeight > low.y)
                join(*pieces[chunk], btTypedConstraint::getFixedBody(),
                     {(low.x + high.x) * 0.5f, low.y, (low.z + high.z) * 0.5f},
                     AnchorJointForce);
        }
        world.getSolverInfo().m_numIterations = PieceSolverIterations;
        std::vector<ChunkPair> pairs;
        Matrix4 identity;
        setIdentityMatrix4x4(identity);
        shared->findTouchingPairs(identity, list, pairs);
        for (const ChunkPair& pair : pairs)
            join(*pieces[pair.chunkA], *pieces[pair.chunkB],
                 (shared->getChunk(pair.chunkA).getCentroid() +
                  shared->getChunk(pair.chunkB).getCentroid()) * 0.5f,
                 PieceJointForce);
        for (u32 i = 0; i < WallBlocks; ++i)
            add(blockStart(i), BlockMass);
    }
    ~RawWall() {
        for (auto& joint : joints)
            world.removeConstraint(joint.get());
    }
    void join(btRigidBody& a, btRigidBody& b, const Vector3& anchor, f32 force) {
        const btVector3 at(anchor.x, anchor.y, anchor.z);
        joints.push_back(std::make_unique<btFixedConstraint>(
            a, b, btTransform(btMatrix3x3::getIdentity(), at - a.getCenterOfMassPosition()),
            btTransform(btMatrix3x3::getIdentity(), at - b.getCenterOfMassPosition())));
        joints.back()->setBreakingImpulseThreshold(force * Step);
        joints.back()->setOverrideNumSolverIterations(D6Constraint::SolverIterations);
        world.addConstraint(joints.back().get(), true);
    }
    void frame() {
        world.stepSimulation(Step, 0);
        std::erase_if(joints, [this](const std::unique_ptr<btFixedConstraint>& joint) {
            if (joint->isEnabled()) return false;
            world.removeConstraint(joint.get());
            return true;
        });
    }
    std::vector<std::unique_ptr<btFixedConstraint>> joints;
};

void BM_WallBreakLayer(benchmark::State& state) {
    runFrames<LayerWall>(state, [](LayerWall& layer) { layer.frame(); }, WallFrames);
}
BENCHMARK(BM_WallBreakLayer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_WallBreakRawBullet(benchmark::State& state) {
    runFrames<RawWall>(state, [](RawWall& raw) { raw.frame(); }, WallFrames);
}
BENCHMARK(BM_WallBreakRawBullet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace
