/*
 * Checks the last stage of loading a scene: running the script callbacks named in user attributes
 * and queueing the root for physics. The fixture registers a document and Lua functions that
 * append to one global string, so the string records which callbacks ran, in what order and with
 * which id. Two tests let a callback delete nodes while the callbacks are still running. They
 * split loading into create and finish, so that the root can be put in the scene-root slot in
 * between.
 */
#include "base/app/EngineManager.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "base/script/ScriptTestFixture.h"
#include "support/MemoryFileLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// The attributes name the nodes in the order 3, 2, 1, so file order and node order give different
// results. Node 2 has one attribute with the right name but the wrong type, and one with the right
// type but another name: neither may run.
const char* const CallbackScene =
    "<y3D version=\"1.6\"><Scene><TransformGroup name=\"a\" nodeId=\"1\"/>"
    "<TransformGroup name=\"b\" nodeId=\"2\"/><TransformGroup name=\"c\" nodeId=\"3\"/>"
    "</Scene><UserAttributes>"
    "<UserAttribute nodeId=\"3\"><Attribute name=\"onCreate\" type=\"scriptCallback\" "
    "value=\"first\"/></UserAttribute>"
    "<UserAttribute nodeId=\"2\"><Attribute name=\"onCreate\" type=\"string\" "
    "value=\"never\"/><Attribute name=\"other\" type=\"scriptCallback\" value=\"never\"/>"
    "</UserAttribute>"
    "<UserAttribute nodeId=\"1\"><Attribute name=\"onCreate\" type=\"scriptCallback\" "
    "value=\"second\"/></UserAttribute>"
    "</UserAttributes></y3D>";

class Y3DFinishTest : public ScriptTest {
protected:
    Y3DFinishTest() {
        MemoryFileLoader::global().files["memory/callbacks.y3d"] = CallbackScene;
        // The script system is static state of the loader, so the destructor sets it back to null
        // before the host of this test goes away.
        Y3DLoader::setScriptSystem(host);
        run("calls = ''\n"
            "function first(id) calls = calls .. 'first ' .. id .. ';' end\n"
            "function second(id) calls = calls .. 'second ' .. id .. ';' end\n"
            "function never(id) calls = calls .. 'never;' end\n");
    }
    ~Y3DFinishTest() override {
        Y3DLoader::setScriptSystem(nullptr);
        MemoryFileLoader::global().files.clear();
    }

    std::unique_ptr<TransformGroup> load(bool addToPhysics, bool callOnCreate) {
        return std::unique_ptr<TransformGroup>(
            loadY3DScene("memory/callbacks.y3d", addToPhysics, callOnCreate, false));
    }
};

TEST_F(Y3DFinishTest, OnCreateCallbacksRunInFileOrderWithTheNodesId) {
    const std::unique_ptr<TransformGroup> root = load(false, true);
    ASSERT_NE(root, nullptr);
    // The callbacks receive the id of the loaded node, not the nodeId of the file, so the expected
    // text is built from the nodes themselves.
    const std::string a = std::to_string(root->getChildAt(0)->getId());
    const std::string c = std::to_string(root->getChildAt(2)->getId());
    // Node 3 is the third child and comes first in the attributes, hence "first" with the id of c.
    EXPECT_EQ(eval("calls"), "first " + c + ";second " + a + ";");
}

TEST_F(Y3DFinishTest, WithoutTheFlagNoCallbackRuns) {
    const std::unique_ptr<TransformGroup> root = load(false, false);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(eval("calls"), "");
}

TEST_F(Y3DFinishTest, ACallbackMayDeleteNodesThatLaterCallbacksName) {
    // The first callback deletes the node of the second: the second is not called.
    MemoryFileLoader::global().files["memory/callbacks.y3d"] =
        "<y3D version=\"1.6\"><Scene><TransformGroup name=\"a\" nodeId=\"1\"/>"
        "<TransformGroup name=\"b\" nodeId=\"2\"/></Scene><UserAttributes>"
        "<UserAttribute nodeId=\"1\"><Attribute name=\"onCreate\" type=\"scriptCallback\" "
        "value=\"removeSibling\"/></UserAttribute>"
        "<UserAttribute nodeId=\"2\"><Attribute name=\"onCreate\" type=\"scriptCallback\" "
        "value=\"second\"/></UserAttribute></UserAttributes></y3D>";
    // The lambda captures nothing, which lets it convert to a plain C function for Lua. It returns
    // 0 because it leaves no results on the stack.
    lua_pushcfunction(state(), [](lua_State*) -> int {
        TransformGroup* const root = static_cast<TransformGroup*>(RawTransformGroup::getSceneRoot());
        // The second child is node 2, whose callback would be the next to run.
        delete root->getChildAt(1);
        return 0;
    });
    lua_setglobal(state(), "removeSibling");
    // The callbacks reach the loaded root through the scene-root slot.
    std::unique_ptr<TransformGroup> root;
    {
        // A one-step load would give no chance to fill the scene-root slot before the callbacks
        // run.
        std::unique_ptr<Y3DLoader> loader(Y3DLoader::create("memory/callbacks.y3d", nullptr, false));
        ASSERT_NE(loader, nullptr);
        RawTransformGroup::setSceneRoot(loader->getSceneRoot());
        // finish() takes over the loader, hence release(), and hands back the root, which this
        // test then owns.
        root.reset(Y3DLoader::finish(loader.release(), false, true));
    }
    // Emptied before the asserts, so an early return cannot leave the slot pointing at a root that
    // is about to be deleted.
    RawTransformGroup::setSceneRoot(nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(eval("calls"), "");
}

TEST_F(Y3DFinishTest, ACallbackThatDeletesTheRootLeavesNoResult) {
    // Replaces the Lua function "first" of the fixture, which is the first callback to run in the
    // shared document.
    lua_pushcfunction(state(), [](lua_State*) -> int {
        delete RawTransformGroup::getSceneRoot();
        return 0;
    });
    lua_setglobal(state(), "first");
    std::unique_ptr<Y3DLoader> loader(Y3DLoader::create("memory/callbacks.y3d", nullptr, false));
    ASSERT_NE(loader, nullptr);
    RawTransformGroup::setSceneRoot(loader->getSceneRoot());
    // The result must be null, since a caller would otherwise own a root that has already been
    // deleted.
    EXPECT_EQ(Y3DLoader::finish(loader.release(), false, true), nullptr);
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), nullptr);
}

TEST_F(Y3DFinishTest, AddingToPhysicsQueuesTheRoot) {
    ScenegraphPhysicsContext* const context = EngineManager::getInstance().getPhysicsContext();
    const std::unique_ptr<TransformGroup> root = load(true, false);
    ASSERT_NE(root, nullptr);
    const std::vector<u32> pending = context->getPendingAdds();
    // The queue may hold nodes from elsewhere, so the test looks for the root's id and does not
    // compare the whole list.
    EXPECT_NE(std::find(pending.begin(), pending.end(), root->getId()), pending.end());
    const std::unique_ptr<TransformGroup> without = load(false, false);
    const std::vector<u32> after = context->getPendingAdds();
    EXPECT_EQ(std::find(after.begin(), after.end(), without->getId()), after.end());
}

} // namespace
