// The physics statistics overlay: its text from the scene's statistics, profile zones and
// allocation counters, and its refresh by the context while it is shown.

#include "PhysicsNodeFixtures.h"

#include "base/physics/PhysicsDebugUserAllocator.h"
#include "base/physics/PhysicsStats.h"
#include "base/physics/ScriptJointDescription.h"
#include "platform/physics/PhysicsProfiler.h"

#include <regex>
#include <vector>

namespace {

// The table is built from a pointer into the vector, so the vector must stay alive and unresized
// for as long as the table is read.
PhysicsSceneStats2 tableOf(const std::vector<PhysicsSceneStatistic>& stats) {
    return {static_cast<u32>(stats.size()), stats.data()};
}

TEST(PhysicsStatsTextTest, StatisticsBecomeTheirLines) {
    // Each entry holds the current value, the maximum and the name. The order here differs from
    // the order of the printed lines, so entries have to be found by name, and "SomethingElse"
    // must leave no trace in the text.
    const std::vector<PhysicsSceneStatistic> stats = {
        {120, 130, "TotalActors"},         {20, 25, "TotalDynamicActors"},
        {12, 18, "ActiveDynamicActors"},   {3, 4, "TotalKinematicActors"},
        {5, 6, "TotalJoints"},             {1, 2, "DeadJoints"},
        {40, 55, "ActivePairs"},           {7, 9, "TotalIslands"},
        {90, 95, "TotalTriMeshShapes"},    {30, 33, "TotalConvexShapes"},
        {1, 1, "TotalHeightfieldShapes"},  {8, 8, "TotalWheelShapes"},
        {2, 3, "TotalTriggerShapes"},      {77, 77, "SomethingElse"},
    };
    // Two of the figures are differences. Sleeping is dynamic minus active, 20 - 12 = 8. Static is
    // all actors minus the dynamic ones, 120 - 20 = 100, with the maxima treated alike: 130 - 25 =
    // 105. The 3 kinematic actors are not subtracted again.
    const std::string counts = "Dynamic 20 Max 25 Sleeping 8\n"
                               "Kinematic 3 Max 4\n"
                               "Static 100 Max 105\n"
                               "Joints 5 Max 6 Dead 1\n"
                               "Pairs 40 Max 55 Islands 7 Max 9\n"
                               "Mesh shapes 90 Max 95 Convex shapes 30 Max 33\n"
                               "Heightfield shapes 1 Max 1 Wheel shapes 8 Max 8\n"
                               "Trigger shapes 2 Max 3\n"
                               "Highest material index 4\n\n";
    // With a null allocator the text ends after the blank line that follows the material index.
    EXPECT_EQ(PhysicsStats::buildStatsText(tableOf(stats), 4, nullptr), counts);

    PhysicsDebugUserAllocator allocator;
    allocator.currentBytes = 5000; // 4.88 KB shown as 4
    // 10240 / 1024 is exactly 10, while 5000 / 1024 is cut down rather than rounded to 5.
    allocator.peakBytes = 10240;
    allocator.liveAllocations = 7;
    allocator.totalAllocations = 9;
    // The memory lines are appended behind the unchanged counts, so passing an allocator must not
    // alter anything before them.
    EXPECT_EQ(PhysicsStats::buildStatsText(tableOf(stats), 4, &allocator),
              counts + "Mem usage 4KB Max 10KB\nNum allocs 7 Total 9\n");
}

TEST(PhysicsStatsTextTest, AStatisticTheSceneDoesNotReportReadsMinusOne) {
    // The -1 for a missing entry also goes into the differences. Sleeping becomes 3 - (-1) = 4,
    // Static becomes -1 - 3 = -4 and its maximum -1 - 4 = -5, so a negative Static line means that
    // the total was not reported.
    const std::vector<PhysicsSceneStatistic> stats = {{3, 4, "TotalDynamicActors"}};
    EXPECT_EQ(PhysicsStats::buildStatsText(tableOf(stats), 0, nullptr),
              "Dynamic 3 Max 4 Sleeping 4\n"
              "Kinematic -1 Max -1\n"
              "Static -4 Max -5\n"
              "Joints -1 Max -1 Dead -1\n"
              "Pairs -1 Max -1 Islands -1 Max -1\n"
              "Mesh shapes -1 Max -1 Convex shapes -1 Max -1\n"
              "Heightfield shapes -1 Max -1 Wheel shapes -1 Max -1\n"
              "Trigger shapes -1 Max -1\n"
              "Highest material index 0\n\n");
}

TEST(PhysicsStatsTextTest, ProfileZonesBecomeNamesAndTableRows) {
    // The fields are name, entry count, hierarchical time, self time, depth and percent of the
    // parent. The remaining columns are worked out: for BkSolver %total is 500 of 1000 = 50 and
    // %self is 500 of 500 = 100; for BkDeep %total is 100 of 1000 = 10.
    const PhysicsProfileZone zones[] = {
        {"BkSimulate", 1, 1000, 200, 0, 100.0f},
        {"BkSolver", 3, 500, 500, 1, 50.0f},
        {"BkDeep", 2, 100, 100, 2, 20.0f},  // two blanks in
        {"BkIdle", 0, 50, 50, 1, 5.0f},     // not entered: no line in either column
        {"X", 1, 0, 0, 0, 0.0f},            // a name without its prefix is empty
        {"BkJunk", 1, 200000, 150000, 0, 200000.0f}, // times and percents out of range
    };
    const PhysicsProfileData data{6, zones};
    std::string names, table;
    PhysicsStats::buildProfilerText(data, names, table);
    // The first two characters of a name are cut and one blank is put in per depth level. "X" has
    // nothing left but still gets its empty line, which keeps the names level with the table rows.
    EXPECT_EQ(names, "Profiler\nSimulate\n Solver\n  Deep\n\nJunk\n");
    // Both texts have a heading and five rows, since BkIdle is left out of both. The row for "X"
    // shows %self as 0 although its hierarchical time is 0, and BkJunk keeps its count while its
    // out-of-range figures read 0.
    EXPECT_EQ(table, "count %parent %total %self hier  self\n"
                     "   1     100   100   20   1000    200\n"
                     "   3      50    50  100    500    500\n"
                     "   2      20    10  100    100    100\n"
                     "   1       0     0    0      0      0\n"
                     "   1       0     0    0      0      0\n");
}

// Runs a context that holds a pointer to the overlay. The tests play the part of the renderer:
// updateText() asks for a refresh, and a later context update fills the texts.
class PhysicsStatsTest : public PhysicsNodeTest {
protected:
    // Just over one fixed step of 16.666 ms, so a single frame from an empty remainder is enough
    // to run a step.
    static constexpr f32 FrameMs = 16.666666f;

    void SetUp() override {
        PhysicsNodeTest::SetUp();
        // The overlay is handed over at construction, so this context has to be in place before a
        // test adds its bodies.
        context = std::make_unique<ScenegraphPhysicsContext>(&overlay);
        // Sequential stepping leaves no step running between updates, so a test can read the
        // refreshed texts straight after update().
        context->overlappedStepping = false;
        overlay.visible = true;
    }

    PhysicsStats overlay;
};

TEST_F(PhysicsStatsTest, TheOverlayIsRefreshedOnceAfterEachTimeItWasDrawn) {
    addBody("crate", DynamicBody, {0, 5, 0});
    context->update(FrameMs);
    EXPECT_FALSE(overlay.hasText); // not drawn yet
    overlay.updateText(nullptr);   // no font: nothing drawn, the refresh is asked for
    EXPECT_TRUE(overlay.refreshRequested);
    // The pending request is served here and cleared with it, so each draw pays for one refresh at
    // most.
    context->update(FrameMs);
    EXPECT_TRUE(overlay.hasText);
    EXPECT_FALSE(overlay.refreshRequested);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The later lines are left open.
    EXPECT_EQ(overlay.statsText.rfind("Dynamic 1 Max 1 Sleeping 0\n", 0), 0u) << overlay.statsText;
    EXPECT_EQ(overlay.profilerNames.rfind("Profiler\nSimulate\n BroadPhase\n", 0), 0u)
        << overlay.profilerNames;

    // Emptying the text by hand makes an unwanted refresh visible, because it would fill the
    // string again.
    overlay.statsText.clear();
    context->update(FrameMs); // not drawn since
    EXPECT_TRUE(overlay.statsText.empty());

    // Hidden, it is not refreshed even when asked.
    overlay.updateText(nullptr);
    overlay.visible = false;
    context->update(FrameMs);
    EXPECT_TRUE(overlay.statsText.empty());
    // The request outlives the hidden frame instead of being used up by it.
    EXPECT_TRUE(overlay.refreshRequested);
}

TEST_F(PhysicsStatsTest, NothingIsReadWhileTheSceneSimulates) {
    context->overlappedStepping = true;
    context->update(FrameMs); // starts the next step, which runs until the next update
    ASSERT_TRUE(context->isSimulating());
    overlay.updateText(nullptr);
    // Called directly in the middle of a step, the refresh must return without touching the texts
    // and leave the request standing for the next update.
    refreshPhysicsStats(overlay, *context->getScene());
    EXPECT_FALSE(overlay.hasText);
    EXPECT_TRUE(overlay.refreshRequested);
    context->update(FrameMs); // fetched, refreshed, started again
    EXPECT_TRUE(overlay.hasText);
}

TEST_F(PhysicsStatsTest, ALoadedSceneShowsWhatItHolds) {
    addBody("floor", StaticBody, {0, -0.5f, 0});
    addBody("wall", StaticBody, {5, 0.5f, 0});
    addBody("gate", StaticBody | PhysicsObjectTrigger, {-5, 0.5f, 0});
    BkShape* const cart = addBody("cart", DynamicBody, {0, 0.6f, 0});
    BkShape* const load = addBody("load", DynamicBody, {0, 1.7f, 0});
    addBody("lift", KinematicBody, {3, 3, 0});
    context->enqueueCreateWheelShape(cart, {0.5f, -0.5f, 0.5f}, 0.3f, 0.1f, 1000.0f, 100.0f, 0.0f,
                                     10.0f, 0xFFFFFFFFu);
    ScriptJointDescription joint;
    // Both entries of the description get the same anchor, axis and normal.
    for (int i = 0; i < 2; ++i) {
        joint.anchor[i] = {0, 1.1f, 0};
        joint.axis[i] = {1, 0, 0};
        joint.normal[i] = {0, 1, 0};
    }
    context->enqueueCreateJoint(*cart, *load, joint);
    // The request comes before the only update, which also carries out the queued wheel and joint
    // before the statistics are read.
    overlay.updateText(nullptr);
    context->update(FrameMs);
    ASSERT_TRUE(overlay.hasText);
    // The kinematic lift counts as dynamic too, giving 3 with cart and load. Floor, wall and gate
    // make the 3 static actors. The gate appears under trigger shapes and not among the convex
    // ones, hence 3 convex shapes and not 4.
    const std::string& text = overlay.statsText;
    // The floor and wall are meshes; the gate, the cart, its load and the lift are convex.
    const char* const lines[] = {
        "^Dynamic 3 Max 3 Sleeping [0-3]\n",
        "\nKinematic 1 Max 1\n",
        "\nStatic 3 Max 3\n",
        "\nJoints 1 Max 1 Dead 0\n",
        "\nPairs [0-9]+ Max [0-9]+ Islands [0-9]+ Max [0-9]+\n",
        "\nMesh shapes 2 Max 2 Convex shapes 3 Max 3\n",
        "\nHeightfield shapes 0 Max 0 Wheel shapes 1 Max 1\n",
        "\nTrigger shapes 1 Max 1\n",
        "\nHighest material index [0-9]+\n\n$",
    };
    // Counts that depend on the solver, such as sleeping bodies, pairs and islands, are matched as
    // digits only. The line breaks in the patterns make each one cover a whole line.
    for (const char* line : lines)
        EXPECT_TRUE(std::regex_search(text, std::regex(line))) << line << text;
}

} // namespace
