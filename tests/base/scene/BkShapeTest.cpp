// Shapes: culling queue and grid entry, renderability, cull override, materials and the
// refraction flag, geometry replacement, cloning, shader parameters and particle systems.

#include "base/core/UpdateableManager.h"
#include "base/render/BkMaterial.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/scene/CubicSpline.h"
#include "base/scene/SplineGeometry.h"
#include "base/terrain/ParticleSystem.h"
#include "base/terrain/Precipitation.h"
#include "ShapeFixtures.h"

namespace {

// A material outside the manager, held by the test until it releases it.
BkMaterial* makeMaterial(bool refractive) {
    MaterialDesc desc;
    desc.setDefaults();
    // The refraction map is the one property that differs between the two kinds of material used
    // here.
    desc.hasRefractionMap = refractive;
    auto* const material = new BkMaterial(desc);
    material->addRef();
    return material;
}

} // namespace

// Follows a shape from creation through the pending list into the grid, then through a move and a
// deletion.
TEST_F(ShapeTest, NewShapeIsQueuedOnceAndFiledAtTheNextFrame) {
    BkShape* const shape = addShape(new SphereGeometry(1.0f));
    EXPECT_TRUE(shape->hasClassBits(EntityClassBkShape | EntityClassTransformGroup));
    EXPECT_EQ(shape->getScriptClassId(), 25u);
    shape->setTranslation({10.0f, 0.0f, 0.0f});
    shape->setClipDistance(500.0f);
    shape->markDirty(DirtyAll, DirtyModeOrdinary);
    // Linking, moving, changing the clip distance and marking dirty each touch the shape, but the
    // queued flag keeps it to a single entry.
    EXPECT_EQ(timesPending(shape), 1u);
    EXPECT_TRUE(shape->hasFlags(NodeFlagQueued));

    // Draining clears the queued flag together with the dirty one, so that a later change can
    // queue the shape again.
    drain();
    EXPECT_FALSE(shape->hasFlags(NodeFlagQueued | NodeFlagCullingEntryDirty));
    EXPECT_TRUE(shape->hasFlags(NodeFlagHasCullingEntry));
    // With radius 1 around x = 10, the point 10.5 is inside and the origin is far outside.
    EXPECT_TRUE(foundAt({10.5f, 0.0f, 0.0f}, shape));
    EXPECT_FALSE(foundAt({0.0f, 0.0f, 0.0f}, shape));
    EXPECT_FLOAT_EQ(shape->getWorldBoundingSphere().centre.x, 10.0f);

    // Moving it refiles it.
    shape->setTranslation({-20.0f, 0.0f, 5.0f});
    drain();
    EXPECT_TRUE(foundAt({-20.0f, 0.0f, 5.0f}, shape));
    // The old place must be empty as well, since refiling replaces the earlier entry instead of
    // adding a second.
    EXPECT_FALSE(foundAt({10.0f, 0.0f, 0.0f}, shape));

    // A shape deleted while queued and filed leaves the list and the grid.
    shape->setTranslation({0.0f, 0.0f, 0.0f});
    delete shape;
    // From here the pointer serves only as a value to compare and must not be dereferenced.
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(foundAt({0.0f, 0.0f, 0.0f}, shape));
}

// A shape stays in the grid only while it has a radius above 0, is visible and is renderable;
// taking away one of these removes the entry and restoring it brings the entry back.
TEST_F(ShapeTest, GridEntryFollowsRadiusVisibilityAndRenderability) {
    auto* const geometry = new SphereGeometry(2.0f);
    BkShape* const shape = addShape(geometry);
    drain();
    ASSERT_TRUE(foundAt({1.0f, 0.0f, 0.0f}, shape));

    struct Step {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(BkShape&, SphereGeometry&);
        bool filed;
    };
    // The steps run in order on the same shape, and each restoring step undoes the one before it,
    // so they cannot be shuffled or dropped singly.
    const Step steps[] = {
        {"radius 0 takes it out", [](BkShape&, SphereGeometry& g) { g.setRadius(0.0f); }, false},
        {"radius back", [](BkShape&, SphereGeometry& g) { g.setRadius(2.0f); }, true},
        {"hidden", [](BkShape& s, SphereGeometry&) { s.setVisibility(false); }, false},
        {"shown", [](BkShape& s, SphereGeometry&) { s.setVisibility(true); }, true},
        {"nonRenderable",
         [](BkShape& s, SphereGeometry&) {
             s.setShapeFlags(s.getShapeFlags() | ShapeFlagNonRenderable);
         },
         false},
        {"renderable again",
         [](BkShape& s, SphereGeometry&) {
             s.setShapeFlags(s.getShapeFlags() & ~ShapeFlagNonRenderable);
         },
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(*shape, *geometry);
        // Each change must queue the shape exactly once, including the changes made through the
        // geometry, which has to reach its shape to do so.
        EXPECT_EQ(timesPending(shape), 1u);
        drain();
        EXPECT_EQ(shape->hasFlags(NodeFlagHasCullingEntry), step.filed);
        EXPECT_EQ(foundAt({1.0f, 0.0f, 0.0f}, shape), step.filed);
    }

    // A non-renderable shape outside the grid is not queued at all.
    shape->setShapeFlags(ShapeFlagNonRenderable);
    // This drain takes the shape out of the grid; only then does the move below have nothing to
    // update.
    drain();
    shape->setTranslation({1.0f, 0.0f, 0.0f});
    EXPECT_EQ(timesPending(shape), 0u);
}

// The override makes the shape turn up at points far beyond its radius of 1, so queries must find
// it wherever they look.
TEST_F(ShapeTest, CullOverrideFilesWithoutBounds) {
    BkShape* const shape = addShape(new SphereGeometry(1.0f));
    shape->setCullOverride(true);
    drain();
    EXPECT_TRUE(foundAt({900.0f, 0.0f, -900.0f}, shape));
    shape->setCullOverride(false);
    // Asks for the refile explicitly after clearing the override, so that the drain has an entry
    // to process.
    shape->requestCullingUpdate();
    drain();
    EXPECT_FALSE(foundAt({900.0f, 0.0f, -900.0f}, shape));
    EXPECT_TRUE(foundAt({0.0f, 0.0f, 0.0f}, shape));
}

// The node flag summarises the whole material list: it is set while at least one refractive
// material remains, so a removal has to look at those left over.
TEST_F(ShapeTest, RefractiveMaterialsSetTheNodeFlag) {
    BkMaterial* const plain = makeMaterial(false);
    BkMaterial* const refractive = makeMaterial(true);
    BkShape shape("shape", nullptr);
    shape.removeFirstMaterial(); // none: nothing happens
    shape.addMaterial(refractive);
    EXPECT_TRUE(shape.hasFlags(BkShape::NodeFlagRefractive));
    shape.addMaterial(plain);
    shape.addMaterial(refractive);
    // One reference is the test's own, and each of the two additions holds another, so a material
    // listed twice is counted twice.
    EXPECT_EQ(refractive->getRefCount(), 3u);
    shape.removeFirstMaterial();
    EXPECT_TRUE(shape.hasFlags(BkShape::NodeFlagRefractive)); // the third one still is
    shape.removeFirstMaterial();
    shape.removeFirstMaterial();
    // The last refractive entry has gone and the list is empty, so nothing is left to hold the
    // flag.
    EXPECT_FALSE(shape.hasFlags(BkShape::NodeFlagRefractive));
    EXPECT_TRUE(shape.getMaterials().empty());
    // Only the test's reference remains, which shows that each removal gave back exactly one.
    EXPECT_EQ(refractive->getRefCount(), 1u);
    EXPECT_EQ(plain->getRefCount(), 1u);
    // Gives up the references taken in makeMaterial; the pointers are not to be used afterwards.
    MaterialManager::getInstance().releaseMaterial(plain);
    MaterialManager::getInstance().releaseMaterial(refractive);
}

// The skinned and vertex colour flags are derived from the geometry's vertex format, while the
// other shape flags belong to the shape and have to survive a replacement.
TEST_F(ShapeTest, GeometryReplacementFollowsTheNewAttributes) {
    struct Case {
        u32 mask;
        u32 flags;
    };
    // Each case replaces the geometry of the one before, so the sequence both sets and clears the
    // two flags: both, none, skinning alone, colour alone.
    const Case cases[] = {
        {VertexFormatSkinning | VertexFormatColor, ShapeFlagSkinned | ShapeFlagVertexColors},
        {0, 0},
        {VertexFormatSkinning, ShapeFlagSkinned},
        {VertexFormatColor, ShapeFlagVertexColors},
    };
    BkShape shape("shape", nullptr);
    // An unrelated flag that shows whether a replacement overwrites more than the two derived
    // bits.
    shape.setShapeFlags(ShapeFlagCastsShadows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        shape.setGeometry(makeMeshGeometry(c.mask));
        EXPECT_EQ(shape.getShapeFlags(), c.flags | ShapeFlagCastsShadows);
        // A skin exists exactly while the geometry has skinning data, so it has to come and go
        // with the flag.
        EXPECT_EQ(shape.getSkin() != nullptr, (c.flags & ShapeFlagSkinned) != 0);
        EXPECT_TRUE(shape.hasFlags(NodeFlagBoundsDirty | NodeFlagCullingEntryDirty));
    }
    // Without a geometry the shape is neither skinned nor coloured.
    shape.setGeometry(makeMeshGeometry(VertexFormatSkinning | VertexFormatColor));
    shape.setGeometry(nullptr);
    EXPECT_EQ(shape.getShapeFlags(), u32{ShapeFlagCastsShadows});
    EXPECT_EQ(shape.getSkin(), nullptr);
    // With no geometry to take bounds from, the sphere shrinks to radius 0.
    shape.updateWorldBoundingSphere();
    EXPECT_EQ(shape.getWorldBoundingSphere().radius, 0.0f);
}

TEST_F(ShapeTest, GeometryIsSharedByReferenceCount) {
    IndexedTriangleSetGeometry* const mesh = makeMeshGeometry(0);
    auto* const shape = new BkShape("a", mesh);
    // The shape takes the only reference, so from here the mesh lives as long as its shapes do.
    EXPECT_EQ(mesh->getRefCount(), 1u);
    // Dropping the old reference before taking the new one would bring the count to 0 and free the
    // mesh that is being set.
    shape->setGeometry(mesh); // the same geometry again survives
    EXPECT_EQ(mesh->getRefCount(), 1u);
    BkShape* const copy = shape->clone("b", nullptr, 0, false);
    EXPECT_EQ(copy->getGeometry(), mesh);
    EXPECT_EQ(mesh->getRefCount(), 2u);
    // The clone's reference keeps the mesh alive after the original shape has gone.
    delete shape;
    EXPECT_EQ(mesh->getRefCount(), 1u);
    delete copy; // frees the mesh (checked by the leak sanitizer)
}

// Splines and particle systems are cloned along with their shape, whereas precipitation is shared
// between original and copy. The other properties are copied in all three cases.
TEST_F(ShapeTest, CloneCopiesPropertiesAndClonesOwnGeometries) {
    setStreamTargets({});
    const Vector3 points[] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}};
    BkMaterial* const material = makeMaterial(true);
    struct Case {
        const char* what;
        Geometry* geometry;
        bool shared;
    };
    // The geometries are made once for the table, and each passes to the shape of its own
    // iteration, which releases it at the end of the loop body.
    const Case cases[] = {
        {"spline", new SplineGeometry("curve", new CubicSpline(false, 3, points), nullptr), false},
        {"particles", new ParticleSystem(ParticleSystemDesc(), nullptr), false},
        {"precipitation", new Precipitation(PrecipitationDesc(), nullptr), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BkShape shape("original", c.geometry);
        shape.addMaterial(material);
        shape.setShapeFlags(shape.getShapeFlags() | ShapeFlagCastsShadows);
        shape.setTranslation({1.0f, 2.0f, 3.0f});
        shape.setCullOverride(true);
        const f32 value[4] = {1, 2, 3, 4};
        shape.setShaderParameter("param", value);
        // Declared after the original, so the copy is destroyed first while the original still
        // exists.
        const std::unique_ptr<BkShape> copy(shape.clone("copy", nullptr, 0, true));
        EXPECT_STREQ(copy->getName(), "copy");
        EXPECT_EQ(copy->getGeometry() == c.geometry, c.shared);
        EXPECT_EQ(copy->getGeometry()->getFlags(), c.geometry->getFlags());
        EXPECT_EQ(copy->getShapeFlags(), shape.getShapeFlags());
        // Compares pointers: the copy refers to the same material objects and does not duplicate
        // them.
        EXPECT_EQ(copy->getMaterials(), shape.getMaterials());
        EXPECT_TRUE(copy->hasFlags(BkShape::NodeFlagRefractive | NodeFlagCullOverride));
        EXPECT_EQ(copy->getTranslation().y, 2.0f);
        // Cloning does not link the copy into the scene; the caller decides where it goes.
        EXPECT_EQ(copy->getParent(), nullptr);
    }
    // Three originals and three copies each took a reference and gave it back, leaving the test's
    // own.
    EXPECT_EQ(material->getRefCount(), 1u);
    MaterialManager::getInstance().releaseMaterial(material);
}

TEST_F(ShapeTest, ShaderParametersByName) {
    BkShape shape("shape", nullptr);
    EXPECT_EQ(shape.findShaderParameter("colorScale"), nullptr);
    const f32 first[4] = {1, 2, 3, 4};
    const f32 second[4] = {5, 6, 7, 8};
    shape.setShaderParameter("colorScale", first);
    // Setting a name that is already present overwrites its four values, so the lookup below finds
    // 5 to 8 and not 1 to 4.
    shape.setShaderParameter("colorScale", second);
    shape.setShaderParameter("other", first);
    const f32* const found = shape.findShaderParameter("colorScale");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::vector<f32>(found, found + 4), std::vector<f32>(second, second + 4));
    // Names are matched with regard to case.
    EXPECT_EQ(shape.findShaderParameter("colorscale"), nullptr);
}

// The particle system listens to its shape and joins the frame updates only while that shape is
// visible, so hiding, showing and detaching all have to keep the registration in step.
TEST_F(ShapeTest, ParticleSystemIsUpdatedWhileItsShapeIsVisible) {
    auto* const particles = new ParticleSystem(ParticleSystemDesc(), nullptr);
    EXPECT_EQ(particles->getFlags(), u32{GeometryParticleSystem | GeometryDynamic});
    BkShape* const shape = addShape(particles);
    EXPECT_EQ(particles->getOwnerShape(), shape);
    EXPECT_TRUE(particles->isUpdateRegistered());
    shape->setVisibility(false);
    EXPECT_FALSE(particles->isUpdateRegistered());
    shape->setVisibility(true);
    EXPECT_TRUE(particles->isUpdateRegistered());
    // Hiding and showing must not add the listener again, so the count is still 1 after the round
    // trip.
    EXPECT_EQ(particles->getNumListeners(), 1u);

    // The emitter is forgotten when it is deleted.
    auto* const emitter = new BkShape("emitter", nullptr);
    particles->createEmitterShape(emitter);
    EXPECT_EQ(particles->getEmitterShape(), emitter);
    delete emitter;
    EXPECT_EQ(particles->getEmitterShape(), nullptr);

    particles->addRef(); // keep it past the shape's release
    // Detaching ends the ownership, the update registration and the listening together; a leftover
    // of these would refer to a shape that no longer holds the system.
    shape->setGeometry(nullptr);
    EXPECT_EQ(particles->getOwnerShape(), nullptr);
    EXPECT_FALSE(particles->isUpdateRegistered());
    EXPECT_EQ(particles->getNumListeners(), 0u);
    // Removing the last reference reports 0 but leaves the object in place, so the test deletes it
    // itself.
    EXPECT_EQ(particles->removeRef(), 0u);
    delete particles;
}

TEST(ParticleSystemDescTest, Defaults) {
    const ParticleSystemDesc d;
    // Values are matched with the expected list by position alone, so a new field has to be
    // inserted at the same place in both. For instance, lifespan is fourth here and meets the
    // fourth value, 1000.
    const f32 floats[] = {d.emissionRate, d.emitStartTime, d.emitStopTime, d.lifespan,
                          d.spriteScaleX, d.spriteScaleY, d.speed, d.speedRandom,
                          d.blendFactor, d.blendInFactor, d.blendOutFactor,
                          d.spriteScaleYGain, d.spriteScaleXGain, d.emitterShapeVelocityScale,
                          d.normalSpeed, d.tangentSpeed, d.deltaRotateMin, d.deltaRotateMax,
                          d.emitTrianglesLifespan};
    const f32 expected[] = {0.1f, 0, 0, 1000, 0.5f, 0.5f, 0.001f, 0, 0.35f, 0.2f, 0.8f,
                            0, 0, 0, 1.0f, 0, 0, 0, 1000};
    EXPECT_EQ(std::vector<f32>(std::begin(floats), std::end(floats)),
              std::vector<f32>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(d.maxCount, 1000);
    EXPECT_EQ(d.maxEmit, 0u);
    EXPECT_EQ(d.textureAtlasSize, 1u);
    EXPECT_EQ(d.destructionEmissionFlags, 0u);
    EXPECT_FALSE(d.lifespanInfinite || d.depthSort || d.buildTangents || d.randomInitRotation);
}
