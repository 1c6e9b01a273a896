// World-transform update of a 100,000-node tree after its root moved: marking the tree
// dirty and recomputing every world matrix, beside the same matrix products done on a
// flat array (the floor any lazy scheme must pay).
// Entity lookup by id from scripts: a Lua loop calling a node method on each of N node ids
// in random order, beside the same loop calling a plain lua_CFunction that only converts
// the id and pushes a number, and one that also looks the id up in the entity registry.
// "per_call" is the time per call, the loop included.
#include "base/core/EntityManager.h"
#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/ScriptApi.h"
#include "base/util/MatrixMath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr u32 NodeCount = 100000;
constexpr u32 Branching = 8;

struct Tree {
    std::unique_ptr<TransformGroup> root;
    std::vector<TransformGroup*> nodes; // breadth-first, root first
    std::vector<u32> parents;           // index of each node's parent (root: itself)

    Tree() : root(std::make_unique<TransformGroup>("root")) {
        std::mt19937 random(42);
        std::uniform_real_distribution<f32> u(-1.0f, 1.0f);
        nodes.push_back(root.get());
        parents.push_back(0);
        for (u32 i = 1; i < NodeCount; ++i) {
            const u32 parent = (i - 1) / Branching;
            TransformGroup* const node = new TransformGroup("n");
            node->setTRS({u(random), u(random), u(random)}, {u(random), u(random), u(random)},
                         {1.0f, 1.0f, 1.0f});
            nodes[parent]->addChild(node, AppendChildIndex);
            nodes.push_back(node);
            parents.push_back(parent);
        }
    }
};

void BM_MoveRootThenReadAllWorldTransforms(benchmark::State& state) {
    Tree tree;
    f32 x = 0.0f;
    for (auto _ : state) {
        tree.root->setTranslation({x += 0.001f, 0.0f, 0.0f});
        for (TransformGroup* node : tree.nodes)
            benchmark::DoNotOptimize(node->getWorldTransform().m[12]);
    }
    state.SetItemsProcessed(state.iterations() * NodeCount);
}
BENCHMARK(BM_MoveRootThenReadAllWorldTransforms)->Unit(benchmark::kMillisecond);

void BM_FlatArrayOfTheSameProducts(benchmark::State& state) {
    Tree tree;
    std::vector<Matrix4> local(NodeCount), world(NodeCount);
    for (u32 i = 0; i < NodeCount; ++i)
        local[i] = tree.nodes[i]->getLocalTransform();
    for (auto _ : state) {
        local[0][12] += 0.001f;
        world[0] = local[0];
        for (u32 i = 1; i < NodeCount; ++i)
            multiplyAffineMatrices(world[tree.parents[i]], local[i], world[i]);
        benchmark::DoNotOptimize(world.back().m[12]);
    }
    state.SetItemsProcessed(state.iterations() * NodeCount);
}
BENCHMARK(BM_FlatArrayOfTheSameProducts)->Unit(benchmark::kMillisecond);

int plainConversions(lua_State* L) {
    const u32 id = lua_type(L, 1) == LUA_TNUMBER ? static_cast<u32>(lua_tonumber(L, 1)) : 0;
    lua_pushnumber(L, id & 1);
    return 1;
}

int plainLookup(lua_State* L) {
    const u32 id = lua_type(L, 1) == LUA_TNUMBER ? static_cast<u32>(lua_tonumber(L, 1)) : 0;
    const Entity* const entity = EntityManager::getInstance().getEntity(id);
    if (entity == nullptr || !(entity->getClassBits() & EntityClassNode)) return 0;
    lua_pushnumber(L, static_cast<const Node*>(entity)->getNumChildren());
    return 1;
}

// A script host with the whole script API and count loose nodes whose ids, shuffled, are
// in the script table nodeIds.
struct ScriptedNodes {
    explicit ScriptedNodes(u32 count) {
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        startScriptSystem(&host);
        registerScriptFunctions(*host);
        lua_State* const L = host->getState();
        lua_register(L, "plainConversions", plainConversions);
        lua_register(L, "plainLookup", plainLookup);
        for (u32 i = 0; i < count; ++i)
            nodes.push_back(std::make_unique<TransformGroup>("n"));
        std::vector<u32> ids;
        for (const auto& node : nodes)
            ids.push_back(node->getId());
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        lua_createtable(L, static_cast<int>(count), 0);
        for (u32 i = 0; i < count; ++i) {
            lua_pushnumber(L, ids[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_setglobal(L, "nodeIds");
        for (const char* function : {"getNumOfChildren", "plainConversions", "plainLookup"}) {
            const std::string code = std::string("function loop_") + function +
                                     "() local ids = nodeIds for i = 1, #ids do " + function +
                                     "(ids[i]) end end";
            host->runBuffer(code.data(), code.size(), "bench", nullptr);
        }
    }
    ~ScriptedNodes() { delete host; }

    LuaScriptSystem* host = nullptr;
    std::vector<std::unique_ptr<TransformGroup>> nodes;
};

void scriptLoop(benchmark::State& state, const char* function) {
    const u32 count = static_cast<u32>(state.range(0));
    ScriptedNodes scene(count);
    const std::string loop = std::string("loop_") + function;
    ScriptCallFrame frame;
    for (auto _ : state)
        scene.host->callFunction(loop.c_str(), nullptr, &frame, 0, 0);
    state.counters["per_call"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(scriptLoop, node_method, "getNumOfChildren")->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(scriptLoop, plain_conversions, "plainConversions")->Arg(1000)->Arg(100000);
BENCHMARK_CAPTURE(scriptLoop, plain_lookup, "plainLookup")->Arg(1000)->Arg(100000);

} // namespace
