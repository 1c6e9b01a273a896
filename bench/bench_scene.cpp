// World-transform update of a 100,000-node tree after its root moved: marking the tree
// dirty and recomputing every world matrix, beside the same matrix products done on a
// flat array (the floor any lazy scheme must pay).
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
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

} // namespace
