/*
 * Calls the light functions from script text and checks the results on the C++ light itself. Each
 * test builds its script with the light's id, runs it through the script host, then compares the
 * returned string with the light's fields, its bounds, the renderer's pending list and the log.
 * The pending list lives in the SceneRenderer singleton, so the fixture empties it on both sides
 * of a test.
 */
#include "base/scene/Camera.h"
#include "base/scene/LightSource.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/script/ScriptTestFixture.h"
#include "base/script/api/ScriptApi.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::vector<f32> components(const Vector3& v) {
    return {v.x, v.y, v.z};
}

// The light methods on real lights, which scripts cannot create themselves.
class LightScriptFunctionsTest : public ScriptTest {
protected:
    LightScriptFunctionsTest() {
        // The static makes class registration run once per process, while the functions are
        // registered again on each test's own host.
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        registerScriptFunctions(*host);
        RawTransformGroup::setSceneRoot(&root);
        root.addChild(light, AppendChildIndex);
        pending().clear();
    }
    ~LightScriptFunctionsTest() override {
        // The body runs before root is destroyed, so the scene root never points to a dead group.
        RawTransformGroup::setSceneRoot(nullptr);
        pending().clear();
    }

    static std::vector<ScenegraphNode*>& pending() {
        return SceneRenderer::getInstance().getList(PendingLightSources);
    }
    bool queued() const {
        return std::find(pending().begin(), pending().end(), light) != pending().end();
    }
    // With id 7, "setLightRange" and ", 40" this gives table.concat({setLightRange(7, 40)}, ' ').
    // Several results are joined by spaces and no result gives "". The arguments must begin with a
    // comma.
    std::string call(const std::string& function, const std::string& arguments = "") {
        return "table.concat({" + function + "(" + std::to_string(light->getId()) + arguments +
               ")}, ' ')";
    }

    TransformGroup root{"root"};
    LightSource* const light = new LightSource("lamp", LightSourceDesc{});
};

TEST_F(LightScriptFunctionsTest, ColoursAreReadAndWrittenWithoutRequeueing) {
    EXPECT_EQ(eval(call("getLightDiffuseColor")), "1 1 1");
    EXPECT_EQ(eval(call("getLightSpecularColor")), "1 1 1");
    // Brings the entry up to date first, so that a later queued() can only come from the setters.
    light->updateCullingEntry();
    pending().clear();

    ASSERT_TRUE(run(call("setLightDiffuseColor", ", 0.5, 0.25, 0")));
    ASSERT_TRUE(run(call("setLightSpecularColor", ", 0, 0.75, 2")));
    EXPECT_EQ(components(light->diffuseColor()), (std::vector<f32>{0.5f, 0.25f, 0.0f}));
    EXPECT_EQ(components(light->specularColor()), (std::vector<f32>{0.0f, 0.75f, 2.0f}));
    EXPECT_EQ(eval(call("getLightDiffuseColor")), "0.5 0.25 0");
    EXPECT_FALSE(queued());
    EXPECT_EQ(takeLog(), "");
}

TEST_F(LightScriptFunctionsTest, RangeRecomputesTheConeAndRequeues) {
    LightSource* const spotLight = new LightSource("spot", [] {
        LightSourceDesc desc;
        desc.type = LightTypeSpot;
        desc.coneAngle = 60.0f;
        desc.dropOff = 5.0f;
        return desc;
    }());
    root.addChild(spotLight, AppendChildIndex);
    for (LightSource* l : {light, spotLight})
        l->updateCullingEntry();
    pending().clear();

    EXPECT_EQ(eval(call("getLightRange")), "100");
    ASSERT_TRUE(run(call("setLightRange", ", 40")));
    EXPECT_EQ(light->getRange(), 40.0f);
    EXPECT_EQ(eval(call("getLightRange")), "40");
    EXPECT_TRUE(queued());
    light->updateCullingEntry();
    EXPECT_EQ(light->getBounds().radius, 40.0f);

    // A spot's bounds sit half its range along its axis.
    ASSERT_TRUE(run("setLightRange(" + std::to_string(spotLight->getId()) + ", 10)"));
    spotLight->updateCullingEntry();
    EXPECT_EQ(spotLight->getBounds().radius, 10.0f);
    // Drop-off 5 narrows the inner half angle to 0, whose cosine is 1, so the centre is expected
    // at z = -5.
    EXPECT_NEAR(spotLight->getBounds().centre.z, -5.0f / spotLight->getCosInnerCone(), 1e-4);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(LightScriptFunctionsTest, LightsInheritNodeMethodsAndCamerasLackLightOnes) {
    ASSERT_TRUE(run(call("setTranslation", ", 1, 2, 3")));
    EXPECT_EQ(eval(call("getWorldTranslation")), "1 2 3");
    EXPECT_EQ(eval(call("getClassName")), "Light");
    EXPECT_EQ(eval(call("getFovy")), ""); // a camera method: the light has none

    Camera camera("eye", 60.0f, 1.0f, 100.0f);
    // On a node of another class the call changes nothing, yet the script succeeds and logs
    // nothing.
    ASSERT_TRUE(run("setLightRange(" + std::to_string(camera.getId()) + ", 3)"));
    EXPECT_EQ(light->getRange(), 100.0f);
    EXPECT_EQ(takeLog(), "");
}

} // namespace
