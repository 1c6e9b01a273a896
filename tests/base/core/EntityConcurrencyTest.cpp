/*
 * Stresses the entity registry from several threads at once. Six workers create, look up,
 * unregister and destroy entities while one more thread keeps listing the registry. The threads
 * report through atomic counters, and the main thread checks these and the collected ids after
 * joining them.
 */
#include "base/core/Entity.h"
#include "base/core/EntityManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int NumThreads = 6;
constexpr int PerThread = 400;

// Creates entities (every third unregistered), checks the registry sees exactly the
// registered ones, unregisters some, destroys all; records every id it was given.
void churn(std::vector<u32>& ids, std::atomic<int>& failures) {
    EntityManager& registry = EntityManager::getInstance();
    std::vector<std::unique_ptr<Entity>> alive;
    for (int i = 0; i < PerThread; ++i) {
        const bool registered = i % 3 != 0;
        alive.push_back(std::make_unique<Entity>("worker", registered, 0));
        Entity* const e = alive.back().get();
        ids.push_back(e->getId());
        if (registry.getEntity(e->getId()) != (registered ? e : nullptr)) ++failures;
        if (i % 5 == 0) {
            e->unregister();
            if (registry.getEntity(e->getId()) != nullptr) ++failures;
        }
        // Drops the oldest entity every second round, so 200 of the 400 are destroyed here and the
        // other 200 when the vector goes out of scope. At i = 0 the oldest is the entity just
        // made, so e must not be used after this line.
        if (i % 2 == 0) alive.erase(alive.begin());
    }
}

TEST(EntityConcurrency, IdsAreUniqueAndTheRegistryStaysConsistent) {
    // One vector per worker, sized before the threads start, so that no two threads write to the
    // same one.
    std::vector<std::vector<u32>> ids(NumThreads);
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::atomic<int> duplicateListings{0};

    // Lists concurrently; the pointers are not dereferenced, only their order checked.
    std::thread lister([&] {
        while (!done.load()) {
            std::vector<Entity*> list;
            EntityManager::getInstance().getEntityList(list);
            std::set<Entity*> distinct(list.begin(), list.end());
            if (distinct.size() != list.size()) ++duplicateListings;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < NumThreads; ++t) {
        workers.emplace_back([&, t] { churn(ids[t], failures); });
    }
    for (auto& w : workers)
        w.join();
    // Set after the workers have joined, so that listing goes on while they run; without it the
    // next join would not return.
    done.store(true);
    lister.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(duplicateListings.load(), 0);
    std::set<u32> all;
    for (const auto& perThread : ids) {
        EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
        all.insert(perThread.begin(), perThread.end());
    }
    // 6 * 400 = 2400 ids; an id given to two threads would make the set smaller.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(NumThreads * PerThread));
    for (const u32 id : all)
        EXPECT_EQ(EntityManager::getInstance().getEntity(id), nullptr);
}

} // namespace
