/*
 * Checks the parts that bring the physics library up and down: the thread count, the error stream
 * that turns library reports into log lines, the counting allocator, and the SDK and system
 * objects. The SDK exists once per process and the system is global, so a test that creates either
 * must release it before it ends or the next creation fails. Log output is compared through a
 * RecordingLogSink, which has to exist before the call whose lines it should catch.
 */
#include "base/physics/PhysicsSystem.h"
#include "base/physics/PhysicsDebugUserAllocator.h"
#include "base/physics/PhysicsErrorStream.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsSdk.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PhysicsSystemTest, ThreadCountIsOneOrTwo) {
    // The second thread comes only with a third processor, and more processors add nothing. A
    // count of 0 still gives one thread.
    const struct { u32 processors, threads; } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(physicsThreadCountFor(c.processors), c.threads) << c.processors;
}

TEST(PhysicsSystemTest, ErrorHeadsFollowTheCode) {
    // The codes 0 and 4 lie just outside the range 1 to 3, and 107 and 208 are further codes
    // without a head of their own. They must all fall back to the unknown head.
    const struct {
        u32 code;
        const char* head;
    } cases[] = {{1, "PhysX invalid parameter"}, {2, "PhysX invalid operation"},
                 {3, "PhysX out of memory"},     {205, "PhysX info"},
                 {206, "PhysX warning"},         {0, "PhysX unknown error"},
                 {4, "PhysX unknown error"},     {107, "PhysX unknown error"},
                 {208, "PhysX unknown error"}};
    PhysicsErrorStream stream(true, true);
    for (const auto& c : cases) {
        // A fresh sink for each case keeps the comparison to a single message.
        RecordingLogSink log;
        // The negative line number shows that the value is printed as signed.
        stream.reportError(c.code, "bad", "file.cpp", -12);
        EXPECT_EQ(log.joined(), std::string(c.head) + ": bad\n(file.cpp:-12\n") << c.code;
    }
}

TEST(PhysicsSystemTest, InfoAndWarningsNameTheObjectOrStaySilent) {
    PhysicsErrorStream stream(true, true);
    stream.objectName = "crate";
    {
        // The inner scope ends this sink before the second one below starts to record.
        RecordingLogSink log;
        stream.reportError(206, "slow", "a.cpp", 7);
        stream.reportError(1, "x", "a.cpp", 8); // errors never name the object
        EXPECT_EQ(log.joined(), "PhysX warning for object crate: slow\n(a.cpp:7\n"
                                "PhysX invalid parameter: x\n(a.cpp:8\n");
    }
    // The switches silence only codes 206 and 205. The assert and print calls further down still
    // write their text with both switched off.
    stream.reportWarnings = false;
    stream.reportInfo = false;
    RecordingLogSink log;
    stream.reportError(206, "slow", "a.cpp", 7);
    stream.reportError(205, "note", "a.cpp", 7);
    EXPECT_EQ(log.joined(), "");
    // The violation is logged and answered with 0.
    EXPECT_EQ(stream.reportAssertViolation("m", "f", 3), 0u);
    stream.print("hello");
    EXPECT_EQ(log.joined(), "PhysX assert violation: m(f:3\nhello\n");
}

TEST(PhysicsSystemTest, DebugAllocatorCountsRequestedBytes) {
    PhysicsDebugUserAllocator allocator;
    void* block = allocator.mallocDEBUG(10, "f", 1, "Class", 0);
    ASSERT_NE(block, nullptr);
    // Fills the whole first block, so that its last byte, index 9, can prove that realloc carried
    // the contents over.
    std::memset(block, 0xAB, 10);
    block = allocator.realloc(block, 30);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<u8*>(block)[9], 0xAB);
    // The new size replaces the old one: 10 becomes 30, not 40. The peak below stays at 30 for the
    // same reason.
    EXPECT_EQ(allocator.currentBytes, 30u);
    allocator.free(block);
    EXPECT_EQ(allocator.currentBytes, 0u);
    EXPECT_EQ(allocator.peakBytes, 30u);
    // Growing a block is not counted as a new allocation.
    EXPECT_EQ(allocator.totalAllocations, 1u);
    EXPECT_EQ(allocator.liveAllocations, 0u);
}

// Every Bullet allocation of a scene's life runs through the allocator and comes back.
TEST(PhysicsSystemTest, SdkRoutesSimulationMemoryThroughTheAllocator) {
    PhysicsDebugUserAllocator allocator;
    PhysicsSdk* const sdk = PhysicsSdk::create(nullptr, &allocator);
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(PhysicsSdk::create(nullptr, nullptr), nullptr); // one per process
    PhysicsScene* const scene = sdk->createScene({});
    PhysicsActorDesc desc;
    desc.shapes.push_back({});
    // Four points that do not share a plane, the fewest that span a solid convex shape.
    desc.shapes[0].points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    scene->createActor(desc);
    scene->simulate(0.05f);
    u32 error;
    // The step is fetched before the scene is released, so the release does not meet a running
    // simulation.
    scene->fetchResults(error);
    EXPECT_GT(allocator.totalAllocations, 1u);
    sdk->releaseScene(scene);
    // Checked while the SDK still exists: releasing the scene alone has to bring the counters back
    // to zero.
    EXPECT_EQ(allocator.liveAllocations, 0u);
    EXPECT_EQ(allocator.currentBytes, 0u);
    sdk->release();
}

TEST(PhysicsSystemTest, SdkCreationFailsCleanlyWhenTheAllocatorHasNoMemory) {
    // Refuses every request, which makes creation fail on its first allocation through it.
    class EmptyAllocator : public IPhysicsAllocator {
    public:
        void* malloc(size_t) override { return nullptr; }
        void* realloc(void*, size_t) override { return nullptr; }
        void free(void*) override {}
    } empty;
    EXPECT_EQ(PhysicsSdk::create(nullptr, &empty), nullptr);
    PhysicsSdk* const sdk = PhysicsSdk::create(nullptr, nullptr); // nothing was left behind
    ASSERT_NE(sdk, nullptr);
    sdk->release();
}

TEST(PhysicsSystemTest, StartsOnceLogsItsLinesAndShutsDownTwice) {
    PhysicsScene* scene = nullptr;
    // Before the system is started, creation reports failure and the scene pointer stays null.
    EXPECT_FALSE(createPhysicsScene(scene));
    EXPECT_EQ(scene, nullptr);
    RecordingLogSink log;
    ASSERT_TRUE(initPhysicsSystem());
    EXPECT_FALSE(initPhysicsSystem());
    const std::string text = log.joined();
    // Only the start of the version is compared, and the thread line further down only for its
    // presence, since its number depends on the machine.
    EXPECT_EQ(text.rfind("Physics System\n  Driver: Bullet Physics\n  Version: 3.", 0), 0u) << text;
    EXPECT_NE(text.find("\n  Thread(s): "), std::string::npos);
    EXPECT_NE(getPhysicsSystem().errorStream, nullptr);
    EXPECT_EQ(getPhysicsSystem().allocator, nullptr);
    ASSERT_TRUE(createPhysicsScene(scene));
    f32 step;
    u32 subSteps;
    // Together the two defaults limit one simulate call to 12 * 0.016666 = 0.199992 s.
    scene->getTiming(step, subSteps);
    EXPECT_EQ(step, 0.016666f);
    EXPECT_EQ(subSteps, 12u);
    EXPECT_EQ(scene->getGravity().y, -9.81f);
    // The scene goes back to the SDK before the shutdown that ends the SDK.
    getPhysicsSystem().sdk->releaseScene(scene);
    shutdownPhysicsSystem();
    shutdownPhysicsSystem();
    EXPECT_FALSE(isPhysicsSystemRunning());
    EXPECT_EQ(getPhysicsSystem().errorStream, nullptr);
}

TEST(PhysicsSystemTest, RemoteDebuggerConnectionIsOffByDefaultAndFailsWhenAsked) {
    ASSERT_TRUE(initPhysicsSystem());
    // Created after the start-up, so the start-up lines stay out of the comparison.
    RecordingLogSink log;
    connectRemoteDebugger();
    EXPECT_EQ(log.joined(), "");
    getPhysicsSystem().settings.remoteDebuggerEnabled = true;
    connectRemoteDebugger();
    // The settings belong to the global system, so the switch is put back for the tests that
    // follow.
    getPhysicsSystem().settings.remoteDebuggerEnabled = false;
    EXPECT_EQ(log.joined(),
              "  Physics Visual Remote Debugger (VRD): connection failed (localhost:5425)\n");
    shutdownPhysicsSystem();
}
