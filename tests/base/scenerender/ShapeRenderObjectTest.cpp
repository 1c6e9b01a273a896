// The renderer's per-shape records: subset records per geometry subset and depth, pass
// entries by material key and pass lighting, shader resets, and light assignment into the
// render object of a scene shape.

#include "base/render/MaterialTestSupport.h"
#include "base/render/BkMaterial.h"
#include "base/scenerender/RenderLightLists.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/LightSource.h"
#include "base/scene/TransformGroup.h"

#include <memory>
#include <set>
#include <vector>

namespace {

// A geometry of a sphere and of subsets that draw with the given material indices.
class SubsetGeometry : public Geometry {
public:
    // Inside the constructor the name materialIndices means the parameter, not the member. The
    // initializer list has moved from it, so code added to the body would have to read
    // this->materialIndices.
    SubsetGeometry(std::vector<u32> materialIndices, f32 radius)
        : Geometry("subsets", false), materialIndices(std::move(materialIndices)) {
        // The sphere sits at the local origin, so the shape's translation alone decides where its
        // world sphere lies in the light tests.
        setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
    }
    void drawSubset(const SubsetDrawArgs&) override {}
    // The count is the same whatever argument is passed, and an empty index list gives a geometry
    // with no subsets.
    u32 getNumSubsets(u32) const override { return static_cast<u32>(materialIndices.size()); }
    // There is no range check: i must be below getNumSubsets(). The returned index may well name a
    // material the shape lacks, which the tests use on purpose.
    u32 getSubsetMaterialIndex(u32 i) const override { return materialIndices[i]; }

private:
    std::vector<u32> materialIndices;
};

// A material whose keys the test sets.
class KeyedMaterial : public BkMaterial {
public:
    explicit KeyedMaterial(const MaterialDesc& desc) : BkMaterial(desc) {}
    void setKey(u32 pass, u32 lodLevel, MaterialSortKey key) {
        // The keys lie in one flat array, MaxLodLevels of them for each pass, so pass 2 at level 1
        // is element 2 * MaxLodLevels + 1. A lodLevel of MaxLodLevels or more would write into the
        // next pass's keys.
        keys[pass * MaxLodLevels + lodLevel] = key;
    }
};

// Gives each test a scene root of its own and builds shapes under it. The root is registered
// through a static function, so it has to be withdrawn before the fixture is destroyed.
class ShapeRenderObjectTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        RawTransformGroup::setSceneRoot(&root);
    }
    void TearDown() override {
        // The root is a member and dies with the fixture, so the registered pointer is cleared
        // first; otherwise it would outlive what it points to.
        RawTransformGroup::setSceneRoot(nullptr);
        MaterialTest::TearDown();
    }

    // A shape at the origin with the geometry's subsets and the materials.
    BkShape& addShape(std::vector<u32> materialIndices,
                      const std::vector<KeyedMaterial*>& materials, f32 radius = 1.0f) {
        auto* const shape =
            new BkShape("shape", new SubsetGeometry(std::move(materialIndices), radius));
        // The order matters: a subset's material index counts the materials in the order they are
        // added here, so materials[0] is what index 0 draws with.
        for (KeyedMaterial* material : materials)
            shape->addMaterial(material);
        root.addChild(shape, AppendChildIndex);
        return *shape;
    }
    KeyedMaterial* material() { return new KeyedMaterial(desc); }

    TransformGroup root{"root"};
};

TEST_F(ShapeRenderObjectTest, PassEntriesFollowTheKeysAtLevelZeroAndThePassLighting) {
    KeyedMaterial* const first = material();
    // A zero key means the material does not draw in that pass, so passes 1 and 5 must end up
    // without entries.
    const u64 keys[MaterialPassCount] = {0x10, 0, 0x12, 0x13, 0x14, 0, 0x16};
    for (u32 pass = 0; pass < MaterialPassCount; ++pass)
        first->setKey(pass, 0, keys[pass]);
    first->setKey(MaterialPassBlended, 1, 0x99); // only level 0 decides
    KeyedMaterial* const second = material();
    second->setKey(MaterialPassOpaque, 0, 0x22);

    // Subset 2 names a material the shape does not have.
    BkShape& shape = addShape({1, 0, 5}, {first, second});
    // The flags are set before the render object is built, because the entries checked below carry
    // the low bits as their variant key. The two named flags must not add to the low five bits, or
    // the key would differ from 0x7.
    shape.setShapeFlags(ShapeFlagReceiveShadows | ShapeFlagCastsShadows | 0x7);
    shape.setRenderObject(std::make_unique<ShapeRenderObject>(shape));
    const ShapeRenderObject& object = *shape.getRenderObject();
    ASSERT_EQ(object.getNumSubsets(), 3u);
    EXPECT_EQ(&object.getShape(), &shape);

    // Passes 2, 3, 5 and 6 are lit; 0, 1 and 4 are not.
    const u32 firstCounts[MaterialPassCount] = {1, 0, 4, 4, 1, 0, 4};
    // A nonzero key gives four entries in a lit pass and one in an unlit pass; a zero key gives
    // none. The first material thus has 4 entries in pass 2 and 1 in pass 4, but 0 in pass 5,
    // although that pass is lit. The second has only its opaque key, which is pass 2.
    const u32 secondCounts[MaterialPassCount] = {0, 0, 4, 0, 0, 0, 0};
    for (u32 depth = 0; depth < ShapeRenderObject::NumDepths; ++depth) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(object.distance[depth], 0.0f);
        // The names follow the materials, not the subset numbers: subset 0 has material index 1
        // and so draws with the second material.
        const SubsetRenderRecord& secondSubset = object.getSubset(depth, 0);
        const SubsetRenderRecord& firstSubset = object.getSubset(depth, 1);
        const SubsetRenderRecord& missing = object.getSubset(depth, 2);
        EXPECT_EQ(secondSubset.getMaterialIndex(), 1u);
        EXPECT_EQ(firstSubset.getMaterialIndex(), 0u);
        EXPECT_EQ(firstSubset.getSubsetIndex(), 1u);
        EXPECT_EQ(&firstSubset.getOwner(), &object);
        EXPECT_EQ(firstSubset.lodLevel, 0u);
        // Each depth has records of its own.
        if (depth > 0) {
            EXPECT_NE(&firstSubset, &object.getSubset(0, 1));
        }
        for (u32 pass = 0; pass < MaterialPassCount; ++pass) {
            SCOPED_TRACE(pass);
            EXPECT_EQ(firstSubset.getPassEntryCount(pass), firstCounts[pass]);
            EXPECT_EQ(secondSubset.getPassEntryCount(pass), secondCounts[pass]);
            EXPECT_EQ(missing.getPassEntryCount(pass), 0u);
            EXPECT_EQ(missing.getPassEntries(pass), nullptr);
            // The entry pointer is null exactly when the count is 0, so callers have to go by the
            // count before they index it.
            EXPECT_EQ(firstSubset.getPassEntries(pass) == nullptr, firstCounts[pass] == 0);
            for (u32 i = 0; i < firstSubset.getPassEntryCount(pass); ++i) {
                const PassRenderEntry& entry = firstSubset.getPassEntries(pass)[i];
                EXPECT_EQ(entry.subset, &firstSubset);
                EXPECT_EQ(entry.materialKey, keys[pass]);
                EXPECT_EQ(entry.variantKey, 0x7u); // the flags' low five bits
                EXPECT_EQ(entry.vertexShader, nullptr);
                EXPECT_EQ(entry.fragmentShader, nullptr);
                EXPECT_EQ(entry.vertexBuffer, nullptr);
                EXPECT_EQ(entry.lightSetIndex, 0xFF);
                EXPECT_EQ(entry.lodIndex, 0);
            }
        }
    }
}

TEST_F(ShapeRenderObjectTest, ShapesWithoutGeometryOrMaterialsHaveNoEntries) {
    // The subset names material 0 while the shape has no materials at all. The record is still
    // made, since records follow the geometry's subsets, but it holds no entries.
    BkShape& bare = addShape({0}, {});
    bare.setRenderObject(std::make_unique<ShapeRenderObject>(bare));
    ASSERT_EQ(bare.getRenderObject()->getNumSubsets(), 1u);
    for (u32 pass = 0; pass < MaterialPassCount; ++pass)
        EXPECT_EQ(bare.getRenderObject()->getSubset(0, 0).getPassEntryCount(pass), 0u);

    BkShape& empty = addShape({}, {});
    // addShape always supplies a geometry, so it is taken away here to have the render object
    // built from a shape with none.
    empty.setGeometry(nullptr);
    empty.setRenderObject(std::make_unique<ShapeRenderObject>(empty));
    EXPECT_EQ(empty.getRenderObject()->getNumSubsets(), 0u);
}

TEST_F(ShapeRenderObjectTest, FlagChangesResetEveryShaderOfEveryDepth) {
    KeyedMaterial* const lit = material();
    lit->setKey(MaterialPassOpaque, 0, 1);
    lit->setKey(MaterialPassDepth, 0, 2);
    BkShape& shape = addShape({0, 0}, {lit});
    shape.setRenderObject(std::make_unique<ShapeRenderObject>(shape));
    ShapeRenderObject& object = *shape.getRenderObject();
    Shader* const someShader = reinterpret_cast<Shader*>(&object); // never dereferenced
    // These pointers are gathered before the flag change and read after it, which works only
    // because the reset clears the entries in place and does not reallocate them.
    std::vector<PassRenderEntry*> entries;
    for (u32 depth = 0; depth < ShapeRenderObject::NumDepths; ++depth)
        for (u32 subset = 0; subset < object.getNumSubsets(); ++subset)
            for (u32 pass : {MaterialPassDepth, MaterialPassOpaque}) {
                const SubsetRenderRecord& record = object.getSubset(depth, subset);
                for (u32 i = 0; i < record.getPassEntryCount(pass); ++i)
                    entries.push_back(&record.getPassEntries(pass)[i]);
            }
    // 3 depths times 2 subsets times 5 entries, one for the unlit depth pass and four for the lit
    // opaque pass, make 30.
    ASSERT_EQ(entries.size(), 3u * 2u * 5u);
    // Both shader pointers are set, so a reset that cleared just one of them would be noticed.
    for (PassRenderEntry* entry : entries)
        entry->vertexShader = entry->fragmentShader = someShader;
    // Every entry and record has storage of its own.
    EXPECT_EQ(std::set<PassRenderEntry*>(entries.begin(), entries.end()).size(), entries.size());
    for (u32 depth = 0; depth < ShapeRenderObject::NumDepths; ++depth)
        for (u32 subset = 0; subset < object.getNumSubsets(); ++subset) {
            const SubsetRenderRecord& record = object.getSubset(depth, subset);
            EXPECT_EQ(&record.getOwner(), &object);
            EXPECT_EQ(record.getSubsetIndex(), subset);
            EXPECT_EQ(record.getMaterial(), lit);
        }

    shape.setShapeFlags(shape.getShapeFlags() | ShapeFlagCastsShadows);
    for (const PassRenderEntry* entry : entries) {
        EXPECT_EQ(entry->vertexShader, nullptr);
        EXPECT_EQ(entry->fragmentShader, nullptr);
    }
    EXPECT_NE(ShaderBuilder::findInstance(), nullptr);

    // The render object follows whether the shape is skinned.
    EXPECT_FALSE(object.isSkinned());
    shape.setShapeFlags(shape.getShapeFlags() | ShapeFlagSkinned);
    // The same render object is asked each time, so a flag change has to update it in place
    // instead of replacing it.
    EXPECT_TRUE(object.isSkinned());
    shape.setShapeFlags(shape.getShapeFlags() & ~ShapeFlagSkinned);
    EXPECT_FALSE(object.isSkinned());

    // A new material drops the render data altogether.
    shape.addMaterial(material());
    // The object reference and the gathered entry pointers belong to the dropped render data, so
    // nothing after this point may use them.
    EXPECT_EQ(shape.getRenderObject(), nullptr);
}

// Fills the light lists by hand, in place of a visibility pass, so a test controls which lights
// are candidates and in what order.
class ShapeLightAssignmentTest : public ShapeRenderObjectTest {
protected:
    LightSource* addLight(bool shadows, const Vector3& at) {
        LightSourceDesc desc;
        desc.type = LightTypePoint;
        desc.castShadowMap = shadows;
        desc.range = 10.0f;
        auto* const light = new LightSource("light", desc);
        root.addChild(light, AppendChildIndex);
        // The light is moved to its place before the list receives it.
        light->setTranslation(at);
        lists.addVisibleLight(*light, 0, 1.0f);
        return light;
    }
    ShapeRenderObject& renderObjectOf(BkShape& shape) {
        shape.setRenderObject(std::make_unique<ShapeRenderObject>(shape));
        return *shape.getRenderObject();
    }

    RenderLightLists lists{0};
};

TEST_F(ShapeLightAssignmentTest, TheShapesSphereDistanceAndShadowFlagDecide) {
    addLight(false, {0.0f, 0.0f, 0.0f});
    addLight(true, {0.0f, 0.0f, 0.0f});
    // With a range of 10 and a shape of radius 1, a light reaches the shape up to a distance of
    // 11. This one at x = 30 is therefore out of reach of a shape at the origin.
    addLight(false, {30.0f, 0.0f, 0.0f});
    BkShape& shape = addShape({}, {}, 1.0f);
    assignLightsToShape(shape, lists, 0); // no render object: nothing to fill
    EXPECT_EQ(shape.getRenderObject(), nullptr);
    ShapeRenderObject& object = renderObjectOf(shape);

    // The shape's world sphere follows its moves before the lights are tested.
    shape.setTranslation({25.0f, 0.0f, 0.0f});
    // At x = 25 the shape is 5 away from the third light and 25 away from the two at the origin,
    // so one set with one light remains.
    assignLightsToShape(shape, lists, 0);
    ASSERT_EQ(object.lightSets.size(), 1u);
    EXPECT_EQ(object.lightSets[0].lights[0]->light, lists.getVisibleLights()[2]->light);

    shape.setTranslation({0.0f, 0.0f, 0.0f});
    assignLightsToShape(shape, lists, 0);
    ASSERT_EQ(object.lightSets.size(), 1u); // a pair: the shape takes no shadows
    EXPECT_EQ(object.lightSets[0].lights[1]->light, lists.getVisibleLights()[1]->light);

    // Each depth has its distance: at depth 2 the light factor leaves one light.
    shape.setShapeFlags(ShapeFlagReceiveShadows);
    lists.setLightFactor(0.1f);
    // Only depth 2 gets a distance. Depth 0 keeps its 0, so the same light factor leaves it both
    // lights.
    object.distance[2] = 30.0f;
    assignLightsToShape(shape, lists, 2);
    ASSERT_EQ(object.lightSets.size(), 1u);
    EXPECT_EQ(object.lightSets[0].lights[0]->light, lists.getVisibleLights()[0]->light);
    assignLightsToShape(shape, lists, 0);
    // Now that the shape receives shadows, the caster no longer shares a set with the plain light,
    // and the pair from before becomes two sets.
    ASSERT_EQ(object.lightSets.size(), 2u);
    EXPECT_NE(object.lightSets[0].bits & LightSetShadow, 0u); // the caster, shadowed, first

    lists.clear();
    // Assigning from empty lists must remove the earlier sets, so each assignment replaces the
    // result of the one before.
    assignLightsToShape(shape, lists, 0);
    EXPECT_TRUE(object.lightSets.empty());
}

} // namespace
