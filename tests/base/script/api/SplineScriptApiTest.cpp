/*
 * Calls the spline functions through Lua and compares what scripts receive with values worked out
 * by hand for one small track. The fixture builds the track in C++ and hangs it under a raised
 * group, so a result in local space would show a wrong height. Scripts refer to nodes by number,
 * so each test turns a node's id into text and splices it into the Lua source. The last test
 * passes ids that have no spline behind them.
 */
#include "base/scene/BkShape.h"
#include "base/scene/LinearSpline.h"
#include "base/scene/SplineGeometry.h"
#include "base/scene/TransformGroup.h"
#include "base/core/StreamQueue.h"
#include "base/script/ScriptTestFixture.h"
#include "base/script/api/ScriptApi.h"

#include <memory>
#include <string>

namespace {

// The spline functions on a track that scripts cannot build themselves: the polyline
// (0, 0, 0), (10, 0, 0), (10, 0, 10), 20 units long, in a group lifted by 5.
class SplineScriptApiTest : public ScriptTest {
protected:
    SplineScriptApiTest() {
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        registerScriptFunctions(*host);
        const Vector3 points[] = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}};
        track = new BkShape("track",
                            new SplineGeometry("track", new LinearSpline(points, 3), &queue));
        // With no rotation and a scale of 1, the group adds 5 to the y of positions and leaves
        // directions unchanged.
        parent->setTRS({0, 5, 0}, {0, 0, 0}, {1, 1, 1});
        parent->addChild(track, AppendChildIndex);
    }

    // The first three results of a call, each to four decimals ("nil" for nil results),
    // joined by commas.
    std::string call(const std::string& function, const std::string& arguments) {
        // Values within 1e-6 of zero become 0 first, so that rounding noise cannot print as
        // -0.0000. A lone result of 20 gives "20.0000,nil,nil".
        return eval("(function(...) local r, t = {...}, {} for i = 1, 3 do local v = r[i] "
                    "if type(v) == 'number' then if math.abs(v) < 1e-6 then v = 0 end "
                    "v = string.format('%.4f', v) end t[i] = tostring(v) end "
                    "return table.concat(t, ',') end)(" +
                    function + "(" + arguments + "))");
    }

    std::string id(const Node* node) const { return std::to_string(node->getId()); }

    // Members are destroyed in reverse order, so the queue, whose address the spline geometry was
    // given, outlives parent. Keep it declared first.
    StreamQueue queue{8};
    std::unique_ptr<TransformGroup> parent = std::make_unique<TransformGroup>("lift");
    BkShape* track;
};

TEST_F(SplineScriptApiTest, QueriesOfATrackAreInWorldSpace) {
    const std::string track = id(this->track);
    // The parameter is a fraction of the length: 0.25 of 20 is 5 units, halfway along the first
    // leg, and 0.75 is 15 units, the whole first leg plus 5 along z. Control vertices count from
    // 0, so 2 is the last valid index.
    const struct {
        std::string function;
        std::string arguments;
        const char* results;
    } cases[] = {
        {"getSplinePosition", track + ", 0.25", "5.0000,5.0000,0.0000"},
        {"getSplinePosition", track + ", 0.75", "10.0000,5.0000,5.0000"},
        {"getSplineDirection", track + ", 0.25", "1.0000,0.0000,0.0000"},
        {"getSplineDirection", track + ", 0.75", "0.0000,0.0000,1.0000"},
        {"getSplineLength", track, "20.0000,nil,nil"},
        {"getSplineNumOfCV", track, "3.0000,nil,nil"},
        {"getSplineCV", track + ", 0", "0.0000,5.0000,0.0000"},
        {"getSplineCV", track + ", 2", "10.0000,5.0000,10.0000"},
        {"getSplineCV", track + ", 3", "nil,nil,nil"}, // index = count
        {"getSplineCV", track + ", -1", "nil,nil,nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.results, call(c.function, c.arguments)) << c.function << " " << c.arguments;
}

TEST_F(SplineScriptApiTest, OrientationTurnsMinusZAlongTheTrack) {
    // A node turned by the angles looks along the direction of travel.
    for (const char* t : {"0.25", "0.75"}) {
        // The vectors are Lua globals because the comparison runs in a separate chunk, where
        // locals of this one are gone. The expected direction is +x at 0.25 and +z at 0.75.
        ASSERT_TRUE(run("local x, y, z = getSplineOrientation(" + id(track) + ", " + t +
                        ", 0, 1, 0) probe = createTransformGroup('probe') "
                        "setRotation(probe, x, y, z) dx, dy, dz = localDirectionToWorld(probe, "
                        "0, 0, -1) ex, ey, ez = getSplineDirection(" + id(track) + ", " + t + ")"));
        EXPECT_EQ("true", eval("math.abs(dx - ex) < 1e-5 and math.abs(dy - ey) < 1e-5 and "
                               "math.abs(dz - ez) < 1e-5"))
            << t;
        ASSERT_TRUE(run("delete(probe)"));
    }
}

TEST_F(SplineScriptApiTest, OtherEntitiesAreNoSplineShapes) {
    const auto mesh = std::make_unique<BkShape>("empty", nullptr);
    // The ids stand for a group, a shape without geometry, zero and a number that no node here
    // has. Length and vertex count answer 0, the other queries answer nil, and nothing is logged.
    for (const std::string& other : {id(parent.get()), id(mesh.get()), std::string("0"),
                                     std::string("123456789")}) {
        EXPECT_EQ("0.0000,nil,nil", call("getSplineLength", other)) << other;
        EXPECT_EQ("0.0000,nil,nil", call("getSplineNumOfCV", other)) << other;
        EXPECT_EQ("nil,nil,nil", call("getSplinePosition", other + ", 0.5")) << other;
        EXPECT_EQ("nil,nil,nil", call("getSplineDirection", other + ", 0.5")) << other;
        EXPECT_EQ("nil,nil,nil", call("getSplineOrientation", other + ", 0.5, 0, 1, 0")) << other;
        EXPECT_EQ("nil,nil,nil", call("getSplineCV", other + ", 0")) << other;
    }
    EXPECT_EQ("", takeLog());
}

} // namespace
