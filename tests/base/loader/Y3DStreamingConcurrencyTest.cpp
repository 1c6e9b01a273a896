/*
 * Exercises background loading of scene files, with the files served from an in-memory table. Each
 * test enqueues paths and then pumps the stream manager on its own thread, where the callbacks
 * append a root name and a thread id to a shared vector. The tests then compare that vector, the
 * pending-load count and the entity or material counts with values taken before the loads. File
 * table, stream manager and resource managers are process-wide, so what one test puts there has to
 * be removed before the next.
 */
#include "base/app/EngineManager.h"
#include "base/core/EntityManager.h"
#include "base/core/ResourceManager.h"
#include "base/core/StreamManager.h"
#include "base/core/Streamable.h"
#include "base/render/MaterialManager.h"
#include "base/render/Texture.h"
#include "base/loader/IStreamingCallback.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DStreamingManager.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Loaded {
    std::string name; // the root's name, "" for none
    std::thread::id thread;
};

// Records what it is told and deletes the root it gets.
class RecordingCallback : public IStreamingCallback {
public:
    // Keeps a reference, so the vector has to outlive every callback still queued.
    explicit RecordingCallback(std::vector<Loaded>& calls) : calls(calls) {}
    // Takes over the root. The name is copied before the delete, and a null root, which is what a
    // failed load delivers, is recorded as an empty name.
    bool onLoaded(TransformGroup* root) override {
        calls.push_back({root != nullptr ? root->getName() : "", std::this_thread::get_id()});
        delete root;
        return true;
    }

private:
    std::vector<Loaded>& calls;
};

u32 countEntities() {
    std::vector<Entity*> all;
    EntityManager::getInstance().getEntityList(all);
    return static_cast<u32>(all.size());
}

// The number of groups sets how much there is to parse, and so how long the worker stays busy with
// a file.
std::string sceneNamed(const std::string& name, u32 groups) {
    std::string text = "<y3D version=\"1.6\" name=\"" + name + "\"><Scene>";
    for (u32 i = 0; i < groups; ++i)
        text += "<TransformGroup name=\"g" + std::to_string(i) + "\" translation=\"1 2 3\"/>";
    return text + "</Scene></y3D>";
}

class Y3DStreamingTest : public testing::Test {
protected:
    Y3DStreamingTest() {
        for (const char* name : {"a", "b", "c"})
            MemoryFileLoader::global().files[std::string("memory/stream/") + name + ".y3d"] =
                sceneNamed(name, 50);
    }
    ~Y3DStreamingTest() override { MemoryFileLoader::global().files.clear(); }

    // The callback is handed over with the request; nothing in the fixture deletes it.
    void enqueue(const std::string& file, bool withCallback = true) {
        manager->enqueue(file.c_str(), false, false, false,
                         withCallback ? new RecordingCallback(calls) : nullptr);
    }

    // Works the main-thread queue, as the main loop does each frame, until count loads
    // are finished or five seconds have passed.
    void pumpUntil(std::size_t count) {
        // The deadline keeps a lost load from hanging the run. After a timeout calls is shorter
        // than count, so tests that index it assert its size first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
            StreamManager::getInstance().update(2.0f);
            // Gives the worker time to run between two updates.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    RecordingLogSink log;
    std::vector<Loaded> calls;
    // Declared last and therefore destroyed first, while the vector its callbacks refer to and the
    // log still exist.
    std::unique_ptr<Y3DStreamingManager> manager = std::make_unique<Y3DStreamingManager>();
};

TEST_F(Y3DStreamingTest, RequestsFinishInOrderOnTheMainThread) {
    for (const char* name : {"a", "b", "c"})
        enqueue(std::string("memory/stream/") + name + ".y3d");
    // No update has run yet, so all three still count as pending however far the worker has got.
    EXPECT_EQ(manager->getNumPendingLoads(), 3u);
    pumpUntil(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(manager->getNumPendingLoads(), 0u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].name, std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
    }
}

TEST_F(Y3DStreamingTest, FailedLoadsGiveTheCallbackNothing) {
    // The group "x" is still open when the closing Scene tag arrives, so parsing fails after the
    // scene has begun.
    MemoryFileLoader::global().files["memory/stream/broken.y3d"] =
        "<y3D version=\"1.6\"><Scene><TransformGroup name=\"x\"></Scene></y3D>";
    const u32 before = countEntities();
    enqueue("memory/stream/missing.y3d");
    enqueue("memory/stream/broken.y3d");
    // A good file behind two failing ones shows that a failure does not stop the queue.
    enqueue("memory/stream/a.y3d");
    pumpUntil(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "");
    EXPECT_EQ(calls[1].name, "");
    EXPECT_EQ(calls[2].name, "a");
    EXPECT_EQ(manager->getNumPendingLoads(), 0u); // failed loads are finished too
    EXPECT_EQ(countEntities(), before); // the broken scene's nodes went with its load
    EXPECT_NE(log.joined().find("Error: Parse error in memory/stream/broken.y3d"),
              std::string::npos);
}

TEST_F(Y3DStreamingTest, ARootNobodyAskedForIsDeleted) {
    const u32 before = countEntities();
    enqueue("memory/stream/a.y3d", false);
    enqueue("memory/stream/b.y3d");
    // One callback is enough to wait for: requests finish in order, so once "b" reports, the
    // silent load of "a" is over as well.
    pumpUntil(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "b");
    EXPECT_EQ(manager->getNumPendingLoads(), 0u); // a load without a callback counts too
    EXPECT_EQ(countEntities(), before);
}

TEST_F(Y3DStreamingTest, ShutdownWhileLoadingCallsNoCallback) {
    const u32 before = countEntities();
    // Twenty scenes of 500 groups each make it likely that the manager is destroyed with work
    // still waiting.
    for (u32 i = 0; i < 20; ++i) {
        const std::string name = "memory/stream/big" + std::to_string(i) + ".y3d";
        MemoryFileLoader::global().files[name] = sceneNamed("big", 500);
    }
    for (u32 i = 0; i < 20; ++i)
        enqueue("memory/stream/big" + std::to_string(i) + ".y3d");
    StreamManager::getInstance().update(2.0f); // maybe one finished already
    // Taken after the single update, because a load that finished there has rightly called back.
    // Only later calls would be wrong.
    const std::size_t finished = calls.size();
    manager.reset();
    EXPECT_EQ(calls.size(), finished);
    StreamManager::getInstance().update(1000.0f); // nothing of the manager is left there
    EXPECT_EQ(calls.size(), finished);
    EXPECT_EQ(countEntities(), before);
}

// A streamed scene's materials hold textures that the main thread's own scenes hold too; the
// main thread letting go of them while the worker loads leaves the last release to the main
// thread, where the device texture goes.
TEST_F(Y3DStreamingTest, ReleasesOfAStreamedLoadHappenOnTheMainThread) {
    // The device is local to the test while the engine manager lives on, so the pointers to it are
    // taken back at the end.
    RecordingRenderDevice device;
    EngineManager::getInstance().renderDevice = &device;
    StreamTargets targets;
    targets.renderDevice = &device;
    setStreamTargets(targets);
    const std::string shapes =
        "<Shapes><IndexedTriangleSet name=\"t\" shapeId=\"1\"><Vertices count=\"3\">"
        "<v p=\"0 0 0\"/><v p=\"1 0 0\"/><v p=\"0 0 1\"/></Vertices><Triangles count=\"1\">"
        "<t vi=\"0 1 2\"/></Triangles></IndexedTriangleSet></Shapes>";
    // The blue value is i % 2, so the eight files use just two colours and share the two textures
    // fetched below.
    for (u32 i = 0; i < 8; ++i) {
        MemoryFileLoader::global().files["memory/stream/m" + std::to_string(i) + ".y3d"] =
            "<y3D version=\"1.6\" name=\"m\"><Materials><Material name=\"a\" materialId=\"1\" "
            "diffuseColor=\"0.5 0.25 " + std::to_string(i % 2) + " 1\"/></Materials>" + shapes +
            "<Scene/></y3D>";
    }
    const u32 materials = MaterialManager::getInstance().getMaterialCount();
    const f32 colors[2][4] = {{0.5f, 0.25f, 0, 1}, {0.5f, 0.25f, 1, 1}};
    Texture* held[2];
    for (u32 c = 0; c < 2; ++c)
        held[c] = MaterialManager::getInstance().getSingleColorTexture(colors[c], nullptr);
    for (u32 i = 0; i < 8; ++i) enqueue("memory/stream/m" + std::to_string(i) + ".y3d");
    // Given up straight after enqueueing, while the worker may be loading materials with the same
    // textures.
    for (Texture* texture : held) ResourceManager::getInstance().releaseResource(texture);
    pumpUntil(8);
    EXPECT_EQ(calls.size(), 8u);
    EXPECT_EQ(MaterialManager::getInstance().getMaterialCount(), materials);
    // Asking for the colour again tells whether the old texture survived: a leaked one would be
    // found again and show a count above 1.
    for (const f32* color : colors) {
        Texture* const again = MaterialManager::getInstance().getSingleColorTexture(color, nullptr);
        EXPECT_EQ(again->getRefCount(), 1u); // made anew: the old one is gone
        ResourceManager::getInstance().releaseResource(again);
    }
    // The manager goes before the targets and the device are cleared, so its loads cannot meet a
    // device that is no longer there.
    manager.reset();
    setStreamTargets({});
    EngineManager::getInstance().renderDevice = nullptr;
}

} // namespace
