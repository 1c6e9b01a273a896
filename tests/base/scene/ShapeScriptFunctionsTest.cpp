// The shape and clip-distance methods of the node script area, called from script text on
// shapes built here (scripts cannot create shapes themselves).

#include "base/render/BkMaterial.h"
#include "base/render/MaterialTestSupport.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/ScriptApi.h"
#include "base/terrain/Precipitation.h"
#include "ShapeFixtures.h"

#include <memory>
#include <string>

namespace {

// Runs script functions against real shapes: a test builds a shape below root, calls a function by
// name through call() and compares the text it returns, then looks at the material, the shape or
// the log for side effects. The script host is made anew for each test, while the scene root, the
// pending list and the view coefficient are shared by the process and must be put back.
class ShapeScriptFunctionsTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        // The function-local static registers the script classes once per process, though SetUp
        // runs for each test. The comma expression only supplies a value to initialise it with.
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        startScriptSystem(&host);
        registerScriptFunctions(*host);
        RawTransformGroup::setSceneRoot(&root);
    }
    // The order matters: the base class goes last because the shapes' materials need its custom
    // shaders. Deleting child 0 also takes it off the root's list, which is what ends the loop.
    // The coefficient returns to 1 so that a test that changed it doesn't affect the next.
    void TearDown() override {
        delete host;
        // The shapes release their materials while the custom shaders still exist.
        while (root.getNumChildren() != 0) delete root.getChildAt(0);
        RawTransformGroup::setSceneRoot(nullptr);
        SceneRenderer::getInstance().getList(PendingShapes).clear();
        EngineManager::getInstance().viewDistanceCoeff = 1.0f;
        MaterialTest::TearDown();
    }

    BkShape* addShape(Geometry* geometry) {
        auto* const shape = new BkShape("shape", geometry);
        root.addChild(shape, AppendChildIndex);
        return shape;
    }

    // The results of method(id, arguments) joined by blanks, numbers as Lua prints them;
    // a table result becomes its length and its numbers.
    std::string call(const std::string& method, const Entity& object,
                     const std::string& arguments = "") {
        // The arguments are pasted behind the id, so they must begin with a comma. The first
        // result is printed even when it is nil, the second only when there is one: a function
        // without results gives "nil", and a count with a table gives something like "1 #12 0 0.5
        // 1 ...".
        const std::string code =
            "local r = {" + method + "(" + std::to_string(object.getId()) + arguments + ")}\n"
            "local out = {}\n"
            "for i = 1, 2 do\n"
            "  local v = r[i]\n"
            "  if type(v) == 'table' then out[#out + 1] = '#' .. #v .. ' ' .. table.concat(v, ' ')\n"
            "  elseif i == 1 or v ~= nil then out[#out + 1] = tostring(v) end\n"
            "end\n"
            "_result = table.concat(out, ' ')";
        // A script error becomes the text "failed", which matches none of the expected results and
        // so fails the comparison.
        if (!host->runBuffer(code.data(), code.size(), "test", nullptr)) return "failed";
        lua_getglobal(host->getState(), "_result");
        // The text is copied before the pop, because Lua guarantees the pointer only while the
        // string is on the stack.
        std::string text = lua_tostring(host->getState(), -1);
        lua_pop(host->getState(), 1);
        return text;
    }

    // Reads the first custom parameter slot back from the material; component runs from 0 to 3.
    f32 customValue(const BkMaterial& material, u32 component) {
        MaterialDesc back;
        back.setDefaults();
        material.getDesc(back);
        return back.customParameterValues[0][component];
    }

    // Emptying the sink makes each check cover only what was logged since the last one.
    std::string takeLog() {
        std::string text = log.joined();
        log.pieces.clear();
        return text;
    }

    LuaScriptSystem* host = nullptr;
    TransformGroup root{"root"};
};

// A set whose indices name the given vertices, in this order (kept: marked as optimised).
IndexedTriangleSetGeometry* meshOf(u32 vertexCount, const std::vector<u32>& indices) {
    auto* const set = new IndexedTriangleSet();
    set->allocateVertexData(vertexCount, 0);
    // The position spells out the vertex number, so a wrongly read index shows in the result:
    // vertex 9 lies at (9, 0.5, 3), as 9 % 7 + 1 = 3.
    for (u32 v = 0; v < vertexCount; ++v) {
        set->positions[3 * v] = static_cast<f32>(v);
        set->positions[3 * v + 1] = 0.5f;
        set->positions[3 * v + 2] = static_cast<f32>(v % 7 + 1);
    }
    set->allocateIndices(static_cast<u32>(indices.size()));
    for (u32 i = 0; i < indices.size(); ++i) set->setIndex(i, indices[i]);
    set->subsets.push_back({0, vertexCount, 0, set->indexCount});
    set->optimized = true;
    return new IndexedTriangleSetGeometry(nullptr, "mesh", set, 0, {0, 0, 0}, 1.0f);
}

// Builds the text call() gives for the table: three numbers per index, so four indices start with
// "#12". It must follow the same formula as meshOf.
std::string positionsText(const std::vector<u32>& indices) {
    std::string text = "#" + std::to_string(3 * indices.size());
    for (const u32 v : indices)
        text += " " + std::to_string(v) + " 0.5 " + std::to_string(v % 7 + 1);
    return text;
}

TEST_F(ShapeScriptFunctionsTest, EffectiveClipDistancesFollowTheViewCoefficient) {
    BkShape* const shape = addShape(nullptr);
    shape->setClipDistance(300.0f);
    shape->setMinClipDistance(20.0f);
    EXPECT_EQ(call("getEffectiveClipDistance", *shape), "300");
    EXPECT_EQ(call("getEffectiveMinClipDistance", *shape), "20");
    EngineManager::getInstance().viewDistanceCoeff = 2.0f;
    EXPECT_EQ(call("getEffectiveClipDistance", *shape), "600");
    EXPECT_EQ(call("getEffectiveMinClipDistance", *shape), "40");
    // The coefficient is still 2 here and scales the answer for a plain group too, whose clip
    // distance was never set.
    EXPECT_EQ(call("getEffectiveClipDistance", root), "2000000");
}

TEST_F(ShapeScriptFunctionsTest, GeometryIdsOfRegisteredGeometriesOnly) {
    auto* const precipitation = new Precipitation(PrecipitationDesc(), nullptr);
    const BkShape* const withRegistered = addShape(precipitation);
    const BkShape* const withMesh = addShape(meshOf(3, {0, 1, 2}));
    const BkShape* const empty = addShape(nullptr);
    EXPECT_EQ(call("getGeometry", *withRegistered), std::to_string(precipitation->getId()));
    EXPECT_EQ(call("getGeometry", *withMesh), "0");
    EXPECT_EQ(call("getGeometry", *empty), "0");
    // Every object answers: a plain group has no geometry.
    EXPECT_EQ(call("getGeometry", root), "0");
}

// Without a sixth value, or with one other than false, the parameter goes to the material and so
// to whatever shares it. With false it is kept at the shape: the material stays at 4 while the
// shape gets its own 5.
TEST_F(ShapeScriptFunctionsTest, ShaderParametersSharedOrOwn) {
    desc.customShader = customShader("<LodLevel startDistance=\"0\"><Parameters>"
                                     "<Parameter name=\"tint\" target=\"tintColor\"/>"
                                     "</Parameters></LodLevel>");
    auto* const material = new BkMaterial(desc);
    BkShape* const shape = addShape(nullptr);
    shape->addMaterial(material);

    EXPECT_EQ(call("setShaderParameter", *shape, ", 'tint', 1, 2, 3, 4"), "nil");
    EXPECT_EQ(customValue(*material, 3), 4.0f);
    EXPECT_EQ(shape->findShaderParameter("tint"), nullptr);

    EXPECT_EQ(call("setShaderParameter", *shape, ", 'tint', 5, 6, 7, 8, false"), "nil");
    EXPECT_EQ(customValue(*material, 3), 4.0f);
    ASSERT_NE(shape->findShaderParameter("tint"), nullptr);
    EXPECT_EQ(shape->findShaderParameter("tint")[0], 5.0f);

    // Any other sixth value means shared.
    EXPECT_EQ(call("setShaderParameter", *shape, ", 'tint', 9, 9, 9, 9, 0"), "nil");
    EXPECT_EQ(customValue(*material, 0), 9.0f);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ShapeScriptFunctionsTest, ReflectionMaskIsSharedOnly) {
    BkMaterial* const first = new BkMaterial(desc);
    desc.allowFog = !desc.allowFog;
    BkMaterial* const second = new BkMaterial(desc);
    BkShape* const shape = addShape(nullptr);
    shape->addMaterial(first);
    shape->addMaterial(second);
    const u32 before = first->getReflectionObjectMask();

    call("setReflectionMapObjectMask", *shape, ", 0x0F, false");
    EXPECT_EQ(takeLog(), "Warning: setReflectionMapObjectMask non-shared is not supported yet\n");
    EXPECT_EQ(first->getReflectionObjectMask(), before);

    // The mask 4294967040 is 0xFFFFFF00, which is beyond a signed 32-bit integer, so it must
    // arrive as unsigned. The shared call reaches both materials of the shape.
    call("setReflectionMapObjectMask", *shape, ", 4294967040, true");
    EXPECT_EQ(first->getReflectionObjectMask(), 0xFFFFFF00u);
    EXPECT_EQ(second->getReflectionObjectMask(), 0xFFFFFF00u);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ShapeScriptFunctionsTest, TrianglesInTheSetsOwnIndexWidth) {
    struct Case {
        const char* what;
        u32 vertexCount;
        std::vector<u32> indices;
    };
    // With 70000 vertices the indices no longer fit in 16 bits: read that way, 65536 would become
    // 0 and 69999 would become 4463. In the last case four indices make 4 / 3 = 1 triangle, yet
    // the table still holds the positions of all four.
    const Case cases[] = {
        {"16-bit", 8, {0, 1, 2, 2, 1, 3, 4, 5, 6, 7, 6, 5}},
        {"32-bit", 70000, {0, 65536, 69999, 65537, 1, 2, 3, 66000, 69998, 7, 8, 65535}},
        {"remainder dropped from the count", 4, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BkShape* const shape = addShape(meshOf(c.vertexCount, c.indices));
        EXPECT_EQ(call("getTriangles", *shape),
                  std::to_string(c.indices.size() / 3) + " " + positionsText(c.indices));
    }
    EXPECT_EQ(call("getTriangles", root), "0");
    EXPECT_EQ(call("getTriangles", *addShape(new Precipitation(PrecipitationDesc(), nullptr))), "0");
    // A mesh its geometry refused has no triangles to give.
    EXPECT_EQ(call("getTriangles", *addShape(meshOf(3, {0, 1, 5}))), "0");
    // Position 0 also shows that none of the earlier calls logged anything, those on objects
    // without triangles included.
    EXPECT_EQ(takeLog().find("Error: Mesh 'mesh'"), 0u);
}

TEST_F(ShapeScriptFunctionsTest, TrianglesBeyondOneScriptArrayAreRefused) {
    // 10923 indices need 32769 numbers and are refused as a whole, without a partial table. One
    // index fewer needs 32766 and passes, with 10922 / 3 = 3640 triangles. Taking i % 100 keeps
    // the indices within the 100 vertices, so the mesh itself is valid.
    std::vector<u32> indices(10923);
    for (u32 i = 0; i < indices.size(); ++i) indices[i] = i % 100;
    const BkShape* const large = addShape(meshOf(100, indices));
    EXPECT_EQ(call("getTriangles", *large), "0");
    EXPECT_EQ(takeLog(),
              "Error: getTriangles, too many triangles for a script array in shape 'shape'\n");
    indices.resize(10922);
    EXPECT_EQ(call("getTriangles", *addShape(meshOf(100, indices))).substr(0, 11), "3640 #32766");
}

} // namespace
