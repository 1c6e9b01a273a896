/*
 * Checks the resource manager: how it finds or loads resources, counts references, strips the base
 * path, reports failures and deletes what is no longer used. Loaders create test resources that
 * record each step in a shared event list, so the tests can compare the exact sequence of load,
 * stream, release and delete. Each successful load or lookup takes a reference that has to be
 * released. With a stream queue a new resource is only loaded and left in the queue; without one
 * it is streamed in before the call returns. The last tests cover the ordering of resource keys
 * and the ownership of reloaders.
 */
#include "base/core/ResourceManager.h"

#include "base/core/Resource.h"
#include "base/core/StreamQueue.h"

#include "support/RecordingLogSink.h"
#include "support/TestResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using Events = std::vector<std::string>;

constexpr u32 SoundType = Resource::SampleChunkType;   // loader ignores descriptors
constexpr u32 TextureType = Resource::TextureType;     // loader passes descriptors on
constexpr u32 UnregisteredType = Resource::ScriptType; // no loader

// A descriptor of another kind than the texture loader expects.
class ForeignDesc : public ResourceDesc {
public:
    std::unique_ptr<ResourceDesc> clone() const override { return std::make_unique<ForeignDesc>(); }
    // No descriptor of this kind sorts before another, so they all count as equal.
    bool lessThan(const ResourceDesc&) const override { return false; }
};

// Gives each test a manager with one loader for each of two types. The log sink is declared after
// the manager and is therefore destroyed first, so it records nothing from the manager's own
// destruction.
class ResourceManagerTest : public testing::Test {
protected:
    ResourceManagerTest() {
        // The event list is static and would still hold entries of an earlier test.
        TestResource::events().clear();
        manager.addLoader(std::make_unique<GenericResourceLoader<TestResource>>(SoundType));
        manager.addLoader(
            std::make_unique<GenericResourceDescLoader<TestResource, TestResourceDesc>>(
                TextureType));
    }

    // Takes the manager's lock around loadResource, as the other direct call in these tests does.
    // A result that is not null carries a new reference, which the test gives back with
    // releaseResource.
    Resource* load(const std::string& name, u32 type = SoundType,
                   const ResourceDesc* desc = nullptr, StreamQueue* queue = nullptr,
                   bool loadIfMissing = true) {
        const std::lock_guard guard(manager.getLock());
        return manager.loadResource(queue, name, type, desc, loadIfMissing);
    }
    // Looks up without loading: a missing resource gives null and no log message. A hit adds a
    // reference just like a load, so it needs its own release.
    Resource* find(const std::string& name, u32 type = SoundType,
                   const ResourceDesc* desc = nullptr) {
        return load(name, type, desc, nullptr, false);
    }
    static Events& events() { return TestResource::events(); }

    // A resource made in code as generated textures are: loaded, streamed in and given its
    // first reference before it is entered.
    static TestResource* makeReady(const std::string& name) {
        auto* const r = new TestResource(name, TextureType, nullptr);
        r->load();
        r->streamIn(nullptr, nullptr, nullptr);
        // This reference stands for the creator's; addResource adds none, so a single
        // releaseResource deletes the resource if nobody has looked it up.
        r->addRef();
        // Forgets the load and stream events, so that tests see only what the manager causes.
        events().clear();
        return r;
    }

    ResourceManager manager;
    RecordingLogSink log;
};

TEST_F(ResourceManagerTest, SameNameAndTypeShareOneResourceUntilTheLastRelease) {
    Resource* const first = load("sounds/cow.wav");
    Resource* const second = load("sounds/cow.wav");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getRefCount(), 2u);
    EXPECT_EQ(events(), (Events{"load sounds/cow.wav", "stream sounds/cow.wav"}));

    manager.releaseResource(first);
    // The count goes from 2 to 1, which must cause no event; the lookup below raises it to 2
    // again.
    EXPECT_EQ(second->getRefCount(), 1u);
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(find("sounds/cow.wav"), second); // still stored
    // Two releases are due, one for the second load and one for the successful find.
    manager.releaseResource(second);

    manager.releaseResource(second);
    EXPECT_EQ(events(), (Events{"load sounds/cow.wav", "stream sounds/cow.wav",
                                "releaseStreamed sounds/cow.wav", "delete sounds/cow.wav"}));
    EXPECT_EQ(find("sounds/cow.wav"), nullptr);
    manager.releaseResource(nullptr); // ignored
    EXPECT_TRUE(log.pieces.empty());
}

TEST_F(ResourceManagerTest, BasePathIsStrippedFromTheFrontOnly) {
    struct Case {
        const char* basePath;
        const char* first;
        const char* second;
        bool same;
        const char* storedName;
    };
    // The path is cut off whichever spelling comes first, so both give one resource stored under
    // the short name. It has to match in case and stand at the very front, and an empty base path
    // cuts nothing.
    const Case cases[] = {
        {"/opt/harrow/", "/opt/harrow/data/a.wav", "data/a.wav", true, "data/a.wav"},
        {"/opt/harrow/", "data/a.wav", "/opt/harrow/data/a.wav", true, "data/a.wav"},
        {"/opt/harrow/", "/OPT/harrow/data/a.wav", "data/a.wav", false, "/OPT/harrow/data/a.wav"},
        {"/opt/harrow/", "x/opt/harrow/a.wav", "a.wav", false, "x/opt/harrow/a.wav"},
        {"", "/opt/harrow/data/a.wav", "data/a.wav", false, "/opt/harrow/data/a.wav"},
    };
    for (const Case& c : cases) {
        manager.setBasePath(c.basePath);
        Resource* const a = load(c.first);
        Resource* const b = load(c.second);
        ASSERT_TRUE(a && b) << c.first;
        EXPECT_EQ(a == b, c.same) << c.first;
        EXPECT_EQ(a->getName(), c.storedName) << c.first;
        manager.releaseResource(a);
        // Where both names gave one resource this is its second release; otherwise each resource
        // is released once.
        manager.releaseResource(b);
    }
    manager.setBasePath("/opt/harrow/");
    EXPECT_EQ(load("/opt/harrow/gone-load-fails.wav"), nullptr);
    // The message shows the name after stripping, not the one the caller passed.
    EXPECT_EQ(log.joined(), "Error: Can't load resource: gone-load-fails.wav\n");
}

TEST_F(ResourceManagerTest, DescriptorCompletesTheKeyAndAMissingOneMatchesAny) {
    const TestResourceDesc five(5), six(6);
    Resource* const withFive = load("grass.png", TextureType, &five);
    ASSERT_NE(withFive, nullptr);
    EXPECT_EQ(static_cast<TestResource*>(withFive)->descValue, 5);

    Resource* const withSix = load("grass.png", TextureType, &six);
    EXPECT_NE(withSix, withFive);
    Resource* const again = load("grass.png", TextureType, &five);
    EXPECT_EQ(again, withFive);
    Resource* const any = find("grass.png", TextureType);
    // A lookup without descriptor is equal to both stored keys, so which of the two it returns is
    // left open.
    EXPECT_TRUE(any == withFive || any == withSix);
    EXPECT_EQ(find("grass.png", SoundType), nullptr); // the type is part of the key

    // The stored key owns a clone: the caller's descriptor may go away.
    {
        const TestResourceDesc seven(7);
        manager.releaseResource(load("dirt.png", TextureType, &seven));
    }
    Resource* const dirt = load("dirt.png", TextureType, &five);
    // The release above deleted the first dirt.png, so this call has to load anew; had nothing
    // been loaded, the last event would still be that delete.
    EXPECT_EQ(events().back(), "stream dirt.png");

    // grass.png was handed out four times for two resources, and four releases must delete each of
    // them once.
    for (Resource* r : {withFive, withSix, again, any, dirt})
        manager.releaseResource(r);
    EXPECT_EQ(std::count(events().begin(), events().end(), "delete grass.png"), 2);
}

TEST_F(ResourceManagerTest, FailuresAreLoggedAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        u32 type;
        bool withQueue;
        bool loadIfMissing;
        const char* message; // null: the load succeeds
        Events events;
    };
    // The names steer the test resource: "load-fails" makes its load step fail and "stream-fails"
    // its stream step. An empty message means that the call returns null silently, as a lookup
    // without loading does. A resource that fails is deleted without a releaseStreamed event, even
    // if its stream step was tried.
    const Case cases[] = {
        {"main.lua",
         UnregisteredType,
         false,
         true,
         "No loader found to load resource: main.lua\n",
         {}},
        {"main.lua", UnregisteredType, false, false, "", {}},
        {"hay.wav", SoundType, false, false, "", {}},
        {"x-load-fails.wav",
         SoundType,
         false,
         true,
         "Error: Can't load resource: x-load-fails.wav\n",
         {"load x-load-fails.wav", "delete x-load-fails.wav"}},
        {"x-load-fails.wav",
         SoundType,
         true,
         true,
         "Error: Can't load resource: x-load-fails.wav\n",
         {"load x-load-fails.wav", "delete x-load-fails.wav"}},
        {"y-stream-fails.wav",
         SoundType,
         false,
         true,
         "Error: Can't load resource: y-stream-fails.wav\n",
         {"load y-stream-fails.wav", "stream y-stream-fails.wav", "delete y-stream-fails.wav"}},
        // With a queue the failing step has not run yet.
        {"y-stream-fails.wav", SoundType, true, true, nullptr, {"load y-stream-fails.wav"}},
    };
    for (const Case& c : cases) {
        events().clear();
        log.pieces.clear();
        // A new queue for each case, so that the item count below comes from this load alone.
        StreamQueue queue;
        Resource* const r =
            load(c.name, c.type, nullptr, c.withQueue ? &queue : nullptr, c.loadIfMissing);
        EXPECT_EQ(r != nullptr, c.message == nullptr) << c.name;
        EXPECT_EQ(log.joined(), c.message ? c.message : "") << c.name;
        EXPECT_EQ(events(), c.events) << c.name;
        // Only the case that succeeds leaves an item, since a resource that fails to load must not
        // stay in the queue.
        EXPECT_EQ(queue.getNumItems(), r ? 1u : 0u) << c.name;
        // Null after a failure, which is ignored. For the queued resource this is the last
        // reference, so the list must be empty afterwards and the resource is gone before its
        // queue.
        manager.releaseResource(r);
        std::vector<Resource*> listed;
        manager.getResourceList(listed);
        EXPECT_TRUE(listed.empty()) << c.name;
    }
}

TEST_F(ResourceManagerTest, QueuedResourceIsStoredAtOnceAndStreamedByACallerWithoutQueue) {
    auto queue = std::make_unique<StreamQueue>(50);
    Resource* const queued = load("cow.wav", SoundType, nullptr, queue.get());
    ASSERT_NE(queued, nullptr);
    // The load step runs within the call even with a queue; just the streaming is put off.
    EXPECT_TRUE(queued->isLoaded());
    EXPECT_FALSE(queued->isStreamed());
    ASSERT_EQ(queue->getNumItems(), 1u);
    EXPECT_EQ(queue->getItem(0), static_cast<Streamable*>(queued));

    // Another background load finds it as it is.
    EXPECT_EQ(load("cow.wav", SoundType, nullptr, queue.get()), queued);
    EXPECT_EQ(events(), (Events{"load cow.wav"}));
    // The main thread needs it now.
    EXPECT_EQ(load("cow.wav"), queued);
    EXPECT_TRUE(queued->isStreamed());
    EXPECT_EQ(events(), (Events{"load cow.wav", "stream cow.wav"}));
    // One reference from each of the three loads, whether the call created, found or streamed the
    // resource.
    EXPECT_EQ(queued->getRefCount(), 3u);

    for (int i = 0; i < 3; ++i)
        manager.releaseResource(queued);
    EXPECT_EQ(queue->getNumItems(), 0u); // the deleted resource left its queue
}

TEST_F(ResourceManagerTest, ExistingResourceThatFailsItsStreamInStaysStored) {
    StreamQueue queue;
    Resource* const r = load("z-stream-fails.wav", SoundType, nullptr, &queue);
    ASSERT_NE(r, nullptr);
    // Without a queue the call has to stream the resource in at once, and that fails.
    EXPECT_EQ(load("z-stream-fails.wav"), nullptr);
    EXPECT_EQ(log.joined(), "Error: Can't load resource: z-stream-fails.wav\n");
    // The failed call keeps no reference, and the first caller's one still holds the resource.
    EXPECT_EQ(r->getRefCount(), 1u);
    // With a queue the same resource is returned again although it is not streamed in, because
    // this call does not try to.
    EXPECT_EQ(load("z-stream-fails.wav", SoundType, nullptr, &queue), r);
    manager.releaseResource(r);
    manager.releaseResource(r);
}

TEST_F(ResourceManagerTest, ResourceAddedWithoutKeyIsListedButNeverFound) {
    TestResource* const unnamed = makeReady("generated.png");
    TestResource* const named = makeReady("white.png");
    const TestResourceDesc desc(1);
    // The last argument decides whether the resource can be found by its key; with false it is
    // merely listed.
    manager.addResource(unnamed, &desc, false);
    manager.addResource(named, &desc, true);

    std::vector<Resource*> listed;
    manager.getResourceList(listed);
    std::vector<Resource*> expected = {unnamed, named};
    // The manager lists resources by ascending address, not in the order they were added.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    EXPECT_EQ(find("generated.png", TextureType, &desc), nullptr);
    EXPECT_EQ(find("generated.png", TextureType), nullptr);
    Resource* const found = find("white.png", TextureType, &desc);
    EXPECT_EQ(found, named);
    EXPECT_TRUE(log.pieces.empty());

    // The list type is spelled out because the pointers differ in type. The unnamed resource goes
    // with its single release, while the white one needs two, for its creator and for the lookup.
    for (Resource* r : std::initializer_list<Resource*>{unnamed, named, found})
        manager.releaseResource(r);
    listed.clear();
    manager.getResourceList(listed);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(events(), (Events{"releaseStreamed generated.png", "delete generated.png",
                                "releaseStreamed white.png", "delete white.png"}));
}

TEST_F(ResourceManagerTest, ReleasingAResourceStoredUnderAnOccupiedKeyKeepsTheFirstOne) {
    TestResource* const first = makeReady("sky.png");
    TestResource* const second = makeReady("sky.png");
    const TestResourceDesc desc(3);
    // Both resources get the same name, type and descriptor, so the key of the second is already
    // taken.
    for (TestResource* r : {first, second})
        manager.addResource(r, &desc, true);
    // Deleting the second must not remove the key, which still belongs to the first.
    manager.releaseResource(second);
    EXPECT_EQ(events(), (Events{"releaseStreamed sky.png", "delete sky.png"}));
    Resource* const found = find("sky.png", TextureType, &desc);
    EXPECT_EQ(found, first);
    manager.releaseResource(found);
    manager.releaseResource(first);
    EXPECT_EQ(find("sky.png", TextureType, &desc), nullptr);
}

TEST_F(ResourceManagerTest, StoringAStoredResourceAgainKeepsItsFirstKey) {
    TestResource* const r = makeReady("fence.png");
    const TestResourceDesc one(1), two(2);
    manager.addResource(r, &one, true);
    // The resource is already stored, so the second descriptor is ignored and no second key
    // appears.
    manager.addResource(r, &two, true);
    EXPECT_EQ(find("fence.png", TextureType, &two), nullptr);
    Resource* const found = find("fence.png", TextureType, &one);
    EXPECT_EQ(found, r);
    manager.releaseResource(found);
    manager.releaseResource(r);
    // Without a descriptor the lookup would match either key, so null shows that no key to the
    // deleted resource is left.
    EXPECT_EQ(find("fence.png", TextureType), nullptr);
}

TEST_F(ResourceManagerTest, HeldResourcesAreDeletedWithTheManagerWithoutRelease) {
    {
        ResourceManager local;
        local.addLoader(std::make_unique<GenericResourceLoader<TestResource>>(SoundType));
        // Declared after the manager, so the lock is released before the manager that owns it is
        // destroyed.
        const std::lock_guard guard(local.getLock());
        Resource* const script =
            local.loadResource(nullptr, "startup.wav", SoundType, nullptr, true);
        ASSERT_EQ(script->getRefCount(), 1u);
        // Hands the test's reference over to the manager, so no releaseResource follows. At the
        // end of the block the resource is deleted directly, which is why the events show no
        // releaseStreamed.
        local.holdResource(script);
    }
    EXPECT_EQ(events(), (Events{"load startup.wav", "stream startup.wav", "delete startup.wav"}));
}

TEST_F(ResourceManagerTest, LoadersAreEnteredOncePerTypeAndPassTheirDescriptorKind) {
    // The fixture has already entered a loader for this type, so a second one is refused.
    EXPECT_FALSE(
        manager.addLoader(std::make_unique<GenericResourceLoader<TestResource>>(SoundType)));
    EXPECT_TRUE(manager.addLoader(std::make_unique<GenericResourceLoader<TestResource>>(7)));

    const TestResourceDesc four(4);
    const ForeignDesc foreign;
    GenericResourceDescLoader<TestResource, TestResourceDesc> withDesc(TextureType);
    GenericResourceLoader<TestResource> withoutDesc(SoundType);
    StreamQueue queue;
    struct Case {
        ResourceLoader& loader;
        const ResourceDesc* desc;
        int expectedValue;
        u32 expectedType;
    };
    // A value of -1 means that the resource got no descriptor. The texture loader treats a foreign
    // kind like a missing one instead of casting it blindly, and the plain loader drops even a
    // matching one.
    const Case cases[] = {
        {withDesc, &four, 4, TextureType},
        {withDesc, &foreign, -1, TextureType},
        {withDesc, nullptr, -1, TextureType},
        {withoutDesc, &four, -1, SoundType},
    };
    for (const Case& c : cases) {
        // Creating is separate from loading: the resource knows its type and the queue as its
        // owner, but is neither loaded nor entered in that queue.
        const auto r = c.loader.createResource("n", c.desc, &queue);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(static_cast<TestResource&>(*r).descValue, c.expectedValue);
        EXPECT_EQ(r->getType(), c.expectedType);
        EXPECT_FALSE(r->isLoaded());
        EXPECT_EQ(r->getOwner(), &queue);
    }
    EXPECT_EQ(queue.getNumItems(), 0u);
}

TEST(ResourceKey, OrdersByTypeThenUnsignedBytesThenDescriptor) {
    const TestResourceDesc one(1), two(2);
    struct Case {
        ResourceKey a;
        ResourceKey b;
        bool aLess;
        bool bLess;
    };
    // The byte \xE4 is 228 and sorts after 'z' with 122; as a signed char it would be -28 and sort
    // before it. A key without descriptor is equal to each key of the same type and name, although
    // keys with descriptors 1 and 2 differ. Equality is therefore not transitive, and such a key
    // is suited to lookups that accept any match.
    const Case cases[] = {
        {{"zzz", 0}, {"aaa", 1}, true, false},
        {{"a", 1}, {"b", 1}, true, false},
        {{"z", 1}, {"\xE4", 1}, true, false}, // bytes compare unsigned
        {{"ab", 1}, {"abc", 1}, true, false}, // a prefix is less
        {{"Ab", 1}, {"ab", 1}, true, false},  // case matters
        {{"a", 1}, {"a", 1}, false, false},
        {{"a", 1, &one}, {"a", 1}, false, false}, // no descriptor matches any
        {{"a", 1, &one}, {"a", 1, &two}, true, false},
        {{"a", 1, &two}, {"a", 1, &two}, false, false},
        {{"b", 1, &one}, {"a", 1, &two}, false, true}, // the name decides before descriptors
    };
    for (const Case& c : cases) {
        // Both directions are compared, because equal keys show only in neither being less than
        // the other.
        EXPECT_EQ(c.a < c.b, c.aLess) << c.a.name << " / " << c.b.name;
        EXPECT_EQ(c.b < c.a, c.bLess) << c.a.name << " / " << c.b.name;
    }
}

TEST(Resource, OwnsItsReloaderAndReplacesIt) {
    // Counts destructions through a reference, so the counter is declared outside the block and
    // outlives the resource.
    struct CountingReloader : Resource::CustomResourceReloader {
        explicit CountingReloader(int& destroyed) : destroyed(destroyed) {}
        ~CountingReloader() override { ++destroyed; }
        bool reload(Resource*) override { return false; }
        int& destroyed;
    };
    int destroyed = 0;
    {
        TestResource r("a", 0, nullptr);
        r.setCustomReloader(std::make_unique<CountingReloader>(destroyed));
        EXPECT_FALSE(r.getCustomReloader()->reload(&r));
        r.setCustomReloader(std::make_unique<Resource::EmptyResourceReloader>());
        // Setting a new reloader destroys the old one at once, not when the resource goes.
        EXPECT_EQ(destroyed, 1);
        // The empty reloader does nothing visible here but reports success.
        EXPECT_TRUE(r.getCustomReloader()->reload(&r));
        r.setCustomReloader(std::make_unique<CountingReloader>(destroyed));
    }
    // The second counting reloader is destroyed together with the resource, which makes two.
    EXPECT_EQ(destroyed, 2);
}

} // namespace
