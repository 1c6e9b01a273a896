// The herd's costs beside the navigation queries they make (one iteration is one frame):
// - one frame of 50 animals walking paths of about 1,000 units along a Recast-built strip,
//   each sent on a new walk every 300 frames (staggered), beside the path queries those
//   frames made, recorded and replayed alone frame by frame;
// - spawning 50 animals (asset clone, sounds, starting spot, locomotion and tree) on a box
//   field of over 50,000 triangles, beside 50 raw dtNavMeshQuery::findRandomPoint calls.
#include "base/animals/AnimalHusbandry.h"
#include "base/animals/AnimalLocomotionSystem.h"
#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/animals/IAnimalRaycaster.h"
#include "base/navigation/NavigationMesh.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/loader/IStreamingCallback.h"
#include "base/scene/TransformGroup.h"
#include "base/util/Random.h"
#include "support/MemoryFileLoader.h"
#include "support/RecastNavigationFixtures.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr u32 Animals = 50;
constexpr u32 WalkFrames = 300;
// 900 frames are three walk periods, so each animal is sent out three times within the recording.
constexpr u32 RecordedFrames = 3 * WalkFrames;
constexpr f32 FrameTime = 33.0f;

// The query object that keeps every path request it answers, by frame.
class RecordingQuery : public DetourNavigationMeshQuery {
public:
    using DetourNavigationMeshQuery::DetourNavigationMeshQuery;
    // While recording is on, frame must stay below RecordedFrames, because it indexes frames
    // directly. The request is stored by value and so outlives the call.
    NavigationMeshPath* findPath(const NavPathRequest& request) override {
        if (recording) frames[frame].push_back(request);
        return DetourNavigationMeshQuery::findPath(request);
    }
    bool recording = true;
    u32 frame = 0;
    std::vector<std::vector<NavPathRequest>> frames = std::vector<std::vector<NavPathRequest>>(RecordedFrames);
};

// The query is built on the mesh and declared after it, so it is destroyed first.
struct Strip {
    Strip() {
        TriangleSoup soup;
        soup.addFloor(0.0f, 0.0f, 1010.0f, 12.0f, 0.0f);
        polyMesh = buildRecastPolyMesh(soup);
        mesh.reset(toNavigationMesh(*polyMesh));
        query = std::make_unique<RecordingQuery>(*mesh);
    }
    RecastPolyMesh polyMesh;
    std::unique_ptr<NavigationMesh> mesh;
    std::unique_ptr<RecordingQuery> query;
};

// Built on first use and shared by both herd benchmarks, which is how the requests recorded by one
// reach the other.
Strip& strip() {
    static Strip instance;
    return instance;
}

// The world points at the raycaster member, and init is given the addresses of the states, world
// and config, so a Walkers has to stay where it was constructed.
struct Walkers {
    explicit Walkers(RecordingQuery& query) {
        world.navigationQuery = &query;
        world.raycaster = &raycaster;
        for (u32 i = 0; i < Animals; ++i) {
            nodes.push_back(std::make_unique<TransformGroup>("animal"));
            // The animals start on a diagonal near the strip's low end: the last one, 49, stands
            // at x 6.9 and z 10.8, inside the depth of 12.
            states[i].position = {2.0f + 0.1f * static_cast<f32>(i), 0.0f, 1.0f + 0.2f * static_cast<f32>(i)};
            locomotion[i].init(&states[i], &world, &config, nodes.back().get(), i);
        }
    }
    void frame(u32 number) {
        for (u32 i = 0; i < Animals; ++i) {
            // The offset is 300 / 50 = 6 frames per animal, so one animal sets out every sixth
            // frame: animal 0 at frame 0, animal 49 at frame 6, animal 1 at frame 294.
            if ((number + i * (WalkFrames / Animals)) % WalkFrames == 0) send(i);
            locomotion[i].update(FrameTime, false);
        }
    }
    // To the far end of the strip from wherever the animal stands.
    void send(u32 i) {
        AnimalLocomotionCommand move;
        move.kind = AnimalLocomotionCommand::Move;
        // An animal in the lower half goes to x 1005, any other to x 5. Its z is kept, so the
        // walks run along the strip.
        move.position = {states[i].position.x < 500.0f ? 1005.0f : 5.0f, 0.0f, states[i].position.z};
        states[i].target.position = move.position;
        locomotion[i].startCommand(move);
    }

    AnimalWorld world;
    NullAnimalRaycaster raycaster;
    AnimalLocomotionConfig config;
    AnimalState states[Animals];
    AnimalLocomotionSystem locomotion[Animals];
    std::vector<std::unique_ptr<TransformGroup>> nodes;
};

void BM_HerdFrame(benchmark::State& state) {
    RecordingQuery& query = *strip().query;
    Walkers walkers(query);
    for (std::vector<NavPathRequest>& requests : query.frames) requests.clear(); // a repetition records anew
    u32 frame = 0;
    for (auto _ : state) {
        // Guards the index in findPath; with the iteration count registered below it holds on
        // every frame. The timed frame therefore includes storing its requests.
        query.recording = frame < RecordedFrames;
        query.frame = frame;
        walkers.frame(frame++);
    }
}

void BM_HerdFrameQueriesOnly(benchmark::State& state) {
    RecordingQuery& query = *strip().query;
    // Animal 0 sets out at frame 0, so an empty first frame is taken to mean that nothing has been
    // recorded yet.
    if (query.frames[0].empty()) {
        Walkers walkers(query); // the recording, when the herd has not run first
        for (u32 frame = 0; frame < RecordedFrames; ++frame) {
            query.frame = frame;
            walkers.frame(frame);
        }
    }
    query.recording = false;
    u32 frame = 0;
    for (auto _ : state) {
        // The qualified call skips the recording override. Each path is released straight away, so
        // the release is part of the measured time.
        for (const NavPathRequest& request : query.frames[frame % RecordedFrames])
            query.releasePath(query.DetourNavigationMeshQuery::findPath(request));
        ++frame;
    }
}

// Both run exactly RecordedFrames iterations, so the replay answers each recorded frame once and
// the two times cover the same requests.
BENCHMARK(BM_HerdFrame)->Iterations(RecordedFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HerdFrameQueriesOnly)->Iterations(RecordedFrames)->Unit(benchmark::kMillisecond);

// A box field of over 50,000 triangles under a navigation node, and the herd files.
struct Field {
    Field() {
        // At most 3 vertices per polygon leaves the mesh as triangles, with none merged into
        // larger polygons.
        polyMesh = buildRecastPolyMesh(makeBoxField(100), RecastPartition::Monotone, 3);
        node = std::make_unique<NavigationMeshScenegraphNode>("field");
        node->setNavigationMesh(toNavigationMesh(*polyMesh));
        MemoryFileLoader& files = MemoryFileLoader::global();
        files.files["memory/herd/locomotion.xml"] = "<locomotion/>";
        // Two kinds of animal, of which only the first is marked as able to feed and sleep;
        // BM_SpawnAnimals adds half the herd of each.
        files.files["memory/herd/husbandry.xml"] =
            "<animalHusbandry><animals>"
            "<animal radius=\"0.5\" canFeed=\"true\" canSleep=\"true\"><assets filename=\"a.y3d\" "
            "meshIndex=\"1\"/><locomotion filename=\"locomotion.xml\"/></animal>"
            "<animal radius=\"0.5\"><assets filename=\"a.y3d\" meshIndex=\"1\"/>"
            "<locomotion filename=\"locomotion.xml\"/></animal></animals></animalHusbandry>";
    }
    RecastPolyMesh polyMesh;
    std::unique_ptr<NavigationMeshScenegraphNode> node;
};

Field& field() {
    static Field instance;
    return instance;
}

// The skeleton goes in first, which puts the mesh at child index 1, the meshIndex of both entries
// in the husbandry file.
TransformGroup* makeAsset() {
    auto* const root = new TransformGroup("asset");
    root->addChild(new TransformGroup("skeleton"), Node::NotFound);
    root->addChild(new TransformGroup("mesh"), Node::NotFound);
    return root;
}

void BM_SpawnAnimals(benchmark::State& state) {
    Field& f = field();
    TransformGroup root("root");
    AnimalHusbandry::Services services;
    services.viewportRoot = &root;
    // Answers within the request itself, so no streaming delay enters the timing. The unique_ptr
    // takes over the callback and deletes it after onLoaded.
    services.requestAsset = [](const char*, IStreamingCallback* callback) {
        std::unique_ptr<IStreamingCallback>(callback)->onLoaded(makeAsset());
    };
    AnimalHusbandry herd("herd", f.node.get(), "memory/herd/husbandry.xml", 2.0f, false, services);
    // Runs once ahead of the loop, which keeps the work of a first update out of the measurement.
    herd.update(FrameTime);
    RandomGenerator::getInstance().seed(7);
    for (auto _ : state) {
        herd.addAnimalEntities(Animals / 2, 0);
        herd.addAnimalEntities(Animals / 2, 1);
        // Removal is not timed, and it takes out the 50 animals just added, so the herd does not
        // grow from one iteration to the next.
        state.PauseTiming();
        herd.removeAnimalEntities(Animals / 2, 0);
        herd.removeAnimalEntities(Animals / 2, 1);
        state.ResumeTiming();
    }
    state.counters["polygons"] = f.polyMesh->npolys;
}

// Dividing by MaxValue + 1 rather than MaxValue aims at the half-open range from 0 to 1 that
// Detour expects of its random function. Detour takes a plain function pointer, hence the shared
// generator.
f32 drawUnit() {
    return static_cast<f32>(RandomGenerator::getInstance().next()) /
           static_cast<f32>(RandomGenerator::MaxValue + 1);
}

// One iteration draws 50 points, as many as the animals spawned per iteration above, so the two
// times compare directly. The navigation mesh is the same, and the generator starts from the same
// seed.
void BM_SpawnRandomPointsDetour(benchmark::State& state) {
    const DetourNavigationMeshQuery& query = *field().node->getQuery();
    RandomGenerator::getInstance().seed(7);
    for (auto _ : state) {
        for (u32 i = 0; i < Animals; ++i) {
            dtPolyRef polygon = 0;
            f32 point[3];
            query.getNavMeshQuery()->findRandomPoint(&query.getDefaultFilter(), drawUnit, &polygon, point);
            benchmark::DoNotOptimize(point);
        }
    }
}

BENCHMARK(BM_SpawnAnimals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnRandomPointsDetour)->Unit(benchmark::kMillisecond);

} // namespace
