/*
 * Runs small behaviour trees through the scheduler and compares the complete order of calls with
 * an expected trace. Scripted leaves and the root's observer write into one shared trace, so the
 * order between them is checked as well. A test builds the tree in a fixture, starts its root and
 * ticks; within a tick a finished child can make its composite start another one. A behaviour
 * still queued at the end has to be cleared from the scheduler before the tree is destroyed.
 */
#include "base/animals/BTRootSelector.h"
#include "base/animals/BTScheduler.h"
#include "base/animals/BTSequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Trace = std::vector<std::string>;

// A leaf that answers the statuses of its script in turn (the last one for ever) and
// writes every call into the trace.
class ScriptedLeaf : public BTBehavior {
public:
    // The script needs at least one status, as update falls back on its last. The trace is held by
    // reference and has to outlive the leaf.
    ScriptedLeaf(Trace& trace, std::string name, std::vector<BTStatus> script)
        : trace(trace), name(std::move(name)), script(std::move(script)) {}

    void onInitialize() override { trace.push_back("init " + name); }
    BTStatus update() override {
        trace.push_back("update " + name);
        // With the script {R, F} the calls answer R, F, F and so on. The count is not reset by
        // onInitialize, so a restarted leaf carries on in its script: {F, R} fails in its first
        // run and keeps running in its second.
        const BTStatus status = script[std::min<size_t>(calls, script.size() - 1)];
        ++calls;
        return status;
    }
    void onTerminate(BTStatus status) override {
        // The status appears as its number: 1 for success, 2 for failure.
        trace.push_back("terminate " + name + " " + std::to_string(status));
    }

private:
    Trace& trace;
    std::string name;
    std::vector<BTStatus> script;
    size_t calls = 0;
};

constexpr BTStatus S = BTStatusSuccess;
constexpr BTStatus F = BTStatusFailure;
constexpr BTStatus R = BTStatusRunning;

struct Observed {
    Trace* trace;
    std::string name;
};

// A plain function, so the receiver comes in through data, which has to point to an Observed. The
// extra number is the third value given with the observer.
void observe(void* data, u32 extra) {
    auto* const observed = static_cast<Observed*>(data);
    observed->trace->push_back("observer " + observed->name + " " + std::to_string(extra));
}

// The trace comes first and is destroyed last, since the leaves refer to it. The root is destroyed
// before the scheduler, hence the need to clear the queue while the tree still exists.
struct TreeFixture {
    Trace trace;
    BTScheduler scheduler;
    std::unique_ptr<BTBehavior> root;
    Observed rootObserved{&trace, "root"};

    ScriptedLeaf* leaf(const char* name, std::vector<BTStatus> script) {
        return new ScriptedLeaf(trace, name, std::move(script));
    }
    template <class Composite>
    Composite* composite(std::initializer_list<BTBehavior*> children) {
        // Children are added in the order of the list, which is the order in which a sequence runs
        // them.
        auto* const node = new Composite(scheduler);
        for (BTBehavior* child : children) node->addChild(child);
        return node;
    }
};

struct TreeCase {
    const char* name;
    // Builds the tree, sets root and starts it (or not).
    std::function<void(TreeFixture&)> build;
    u32 ticks;
    Trace expected;
};

// The root has to be set before this call. The 0 is what the traces show as "observer root 0".
void startWithObserver(TreeFixture& f) {
    f.scheduler.start(f.root.get(), {observe, &f.rootObserved, 0});
}

const TreeCase treeCases[] = {
    {"leaf succeeding at once lets the next child run in the same tick",
     [](TreeFixture& f) {
         f.root.reset(f.composite<BTSequence>({f.leaf("a", {S}), f.leaf("b", {R})}));
         startWithObserver(f);
     },
     1,
     {"init a", "update a", "terminate a 1", "init b", "update b"}},
    {"tick on an empty queue returns at once", [](TreeFixture&) {}, 3, {}},
    {"root without observer is queued again and re-initialised",
     [](TreeFixture& f) {
         f.root.reset(f.leaf("a", {S}));
         f.scheduler.start(f.root.get(), {});
     },
     2,
     {"init a", "update a", "terminate a 1", "init a", "update a", "terminate a 1"}},
    {"sequence stops at a failing child and tells its observer once",
     [](TreeFixture& f) {
         // The first tick runs a and b, the second lets b fail, so c never starts. The third tick
         // adds nothing, which shows that the observer is told only once.
         f.root.reset(f.composite<BTSequence>({f.leaf("a", {S}), f.leaf("b", {R, F}), f.leaf("c", {S})}));
         startWithObserver(f);
     },
     3,
     {"init a", "update a", "terminate a 1", "init b", "update b", "update b", "terminate b 2",
      "observer root 0"}},
    {"sequence succeeding after its last child",
     [](TreeFixture& f) {
         f.root.reset(f.composite<BTSequence>({f.leaf("a", {S}), f.leaf("b", {S})}));
         startWithObserver(f);
     },
     2,
     {"init a", "update a", "terminate a 1", "init b", "update b", "terminate b 1",
      "observer root 0"}},
    {"root selector wraps round to its only child after a failure, once per tick",
     [](TreeFixture& f) {
         // Three ticks hold four updates: R in the first, F and the restarted R in the second, and
         // the repeated last R in the third.
         f.root.reset(f.composite<BTRootSelector>({f.leaf("a", {R, F, R})}));
         f.scheduler.start(f.root.get(), {});
     },
     3,
     {"init a", "update a", "update a", "terminate a 2", "init a", "update a", "update a"}},
    {"root selector tries the next child after a failure and the first after a success",
     [](TreeFixture& f) {
         f.root.reset(f.composite<BTRootSelector>({f.leaf("a", {F, R}), f.leaf("b", {S})}));
         f.scheduler.start(f.root.get(), {});
     },
     2,
     // a fails, b starts at once (the tick's one restart) and succeeds; its restart of a
     // waits for the next tick.
     {"init a", "update a", "terminate a 2", "init b", "update b", "terminate b 1", "init a",
      "update a"}},
    {"a leaf that fails at once ends the tick",
     [](TreeFixture& f) {
         // Two ticks give four runs of pick, two in each. Without a limit on restarts, a leaf that
         // fails at once would keep the first tick going for ever.
         f.root.reset(f.composite<BTRootSelector>(
             {f.composite<BTSequence>({f.leaf("pick", {F}), f.leaf("never", {S})})}));
         f.scheduler.start(f.root.get(), {});
     },
     2,
     // Per tick: the first run and one restart; the second restart waits.
     {"init pick", "update pick", "terminate pick 2", "init pick", "update pick",
      "terminate pick 2", "init pick", "update pick", "terminate pick 2", "init pick",
      "update pick", "terminate pick 2"}},
};

class BehaviorTreeCases : public testing::TestWithParam<TreeCase> {};

TEST_P(BehaviorTreeCases, TraceOfCalls) {
    const TreeCase& treeCase = GetParam();
    TreeFixture fixture;
    treeCase.build(fixture);
    for (u32 i = 0; i < treeCase.ticks; ++i) fixture.scheduler.tick();
    EXPECT_EQ(fixture.trace, treeCase.expected);
    // Some trees still have a running leaf here, so the queue is emptied before the fixture
    // destroys them.
    fixture.scheduler.clear();
}

INSTANTIATE_TEST_SUITE_P(Trees, BehaviorTreeCases, testing::ValuesIn(treeCases),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index is used instead of the descriptive case name.
                             return "Case" + std::to_string(info.index);
                         });

TEST(BehaviorTree, FailedSequenceLeavesTheQueueWithFailure) {
    TreeFixture f;
    auto* const sequence = f.composite<BTSequence>({f.leaf("a", {F})});
    f.root.reset(sequence);
    startWithObserver(f);
    f.scheduler.tick();
    EXPECT_EQ(sequence->getStatus(), BTStatusFailure);
    EXPECT_FALSE(f.scheduler.isQueued(sequence));
}

// The behaviour was never started, so the trace holds the observer's call alone, with neither init
// nor terminate. The observer is set by hand because start, which would otherwise take it, is not
// called.
TEST(BehaviorTree, StopOnAnUnqueuedBehaviourSetsStatusAndCallsObserver) {
    TreeFixture f;
    f.root.reset(f.leaf("a", {R}));
    f.root->setObserver({observe, &f.rootObserved, 7});
    f.scheduler.stop(f.root.get(), BTStatusSuccess);
    EXPECT_EQ(f.root->getStatus(), BTStatusSuccess);
    EXPECT_EQ(f.trace, Trace({"observer root 7"}));
    EXPECT_TRUE(f.scheduler.isEmpty());
}

// The behaviour started last runs first: b comes before a, and the second tick keeps that order.
TEST(BehaviorTree, EveryRunningBehaviourGetsOneUpdatePerTick) {
    TreeFixture f;
    f.root.reset(f.leaf("a", {R}));
    std::unique_ptr<BTBehavior> other(f.leaf("b", {R}));
    f.scheduler.start(f.root.get(), {});
    f.scheduler.start(other.get(), {});
    f.scheduler.tick();
    f.scheduler.tick();
    EXPECT_EQ(f.trace, Trace({"init b", "update b", "init a", "update a", "update b", "update a"}));
    f.scheduler.clear();
}

} // namespace
