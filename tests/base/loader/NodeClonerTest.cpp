// Deep copies of node subtrees: kinds, structure, re-bound skins and character sets.

#include "base/scene/Camera.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scene/LightSource.h"
#include "base/loader/NodeCloner.h"
#include "support/RecordingLogSink.h"
#include "base/scene/ShapeFixtures.h"

#include <memory>
#include <string>

namespace {

// A node kind that only adds data to a transform group, as terrains do.
class TerrainLikeGroup : public TransformGroup {
public:
    // The added class bit is what sets this kind apart from a plain group. The copy test relies on
    // a clone not carrying it over, since it compares the clone's bits with those of a fresh
    // TransformGroup.
    TerrainLikeGroup() : TransformGroup("terrain", 18) { addClassBits(EntityClassTerrainTransformGroup); }
};

// The cast is unchecked, so the caller has to know which kind sits at that index.
template <typename T>
T* child(Node* parent, u32 index) {
    return static_cast<T*>(parent->getChildAt(index));
}

// The new group goes to the end of the parent's children, so the order of calls decides the
// indexes the tests use later. The returned pointer is for further setup; the tests leave the
// group to its parent and do not delete it.
TransformGroup* addGroup(Node* parent, const char* name, const Vector3& translation = {0, 0, 0}) {
    auto* const group = new TransformGroup(name);
    group->setTranslation(translation);
    parent->addChild(group, AppendChildIndex);
    return group;
}

class NodeClonerTest : public ShapeTest {
protected:
    // cloneNode hands back a raw pointer to a copy without a parent, so the caller has to own it.
    // A null result becomes an empty pointer.
    std::unique_ptr<TransformGroup> copy(Node* node) {
        return std::unique_ptr<TransformGroup>(NodeCloner::cloneNode(node, false, false));
    }

    // Tests compare the whole joined text, so an unexpected extra message fails them just as a
    // missing one does.
    RecordingLogSink log;
};

// Builds one group with five children of different kinds, copies it and checks the copy property
// by property. The child that is no transform group must be missing without disturbing the order
// of the others.
TEST_F(NodeClonerTest, EveryKindIsCopiedWithItsProperties) {
    TransformGroup* const top = addGroup(&root, "top", {1, 2, 3});
    top->setClipDistance(50.0f);
    top->setObjectMask(0x12);
    top->getOrCreateUserAttribute("kind", UserAttributeInteger)->setInt(7);
    top->addChild(new Camera("cam", 60.0f, 1.0f, 500.0f), AppendChildIndex);
    auto* const terrain = new TerrainLikeGroup;
    terrain->setTRS({4, 0, 0}, {0, 0.5f, 0}, {2, 2, 2});
    terrain->setMinClipDistance(5.0f);
    terrain->setVisibility(false);
    terrain->getOrCreateUserAttribute("crop", UserAttributeString)->setString("wheat");
    top->addChild(terrain, AppendChildIndex);
    addGroup(terrain, "field");
    top->addChild(new Node("plain", 23), AppendChildIndex); // not a transform group: skipped
    const f32 distances[] = {0, 10, 20};
    top->addChild(new LODTransformGroup("lod", 3, distances), AppendChildIndex);
    top->addChild(new LightSource("lamp", LightSourceDesc{}), AppendChildIndex);

    const std::unique_ptr<TransformGroup> result = copy(top);
    ASSERT_NE(result, nullptr);
    // The source hangs under root, but its copy must be detached; otherwise both a parent and the
    // unique_ptr would claim it.
    EXPECT_EQ(result->getParent(), nullptr);
    EXPECT_NE(result.get(), top);
    EXPECT_STREQ(result->getName(), "top");
    EXPECT_EQ(result->getTranslation().z, 3.0f);
    EXPECT_EQ(result->getClipDistance(), 50.0f);
    EXPECT_EQ(result->getObjectMask(), 0x12u);
    EXPECT_EQ(result->getUserAttribute("kind")->getInt(), 7);
    // Five children went in and the plain node at index 2 is left out, so the LOD group moves from
    // index 3 to 2 and the lamp from 4 to 3.
    ASSERT_EQ(result->getNumChildren(), 4u);
    const struct {
        const char* name;
        u32 kindBit;
        u32 scriptClassId;
    } kinds[] = {{"cam", EntityClassCamera, 20},
                 {"terrain", EntityClassTransformGroup, 27},
                 {"lod", EntityClassLODTransformGroup, 27},
                 {"lamp", EntityClassLightSource, 21}};
    for (u32 i = 0; i < 4; ++i) {
        const Node* const node = result->getChildAt(i);
        EXPECT_STREQ(node->getName(), kinds[i].name);
        EXPECT_TRUE(node->hasClassBits(kinds[i].kindBit)) << kinds[i].name;
    }
    // The terrain comes back as a plain transform group with everything a group has.
    auto* const plain = child<TransformGroup>(result.get(), 1);
    // Comparing with a fresh group catches a leftover terrain bit, which the hasClassBits check
    // above would let through.
    EXPECT_EQ(plain->getClassBits(), TransformGroup("probe").getClassBits());
    EXPECT_EQ(plain->getScriptClassId(), 27u);
    EXPECT_NEAR(plain->getRotation().y, 0.5f, 1e-6f);
    EXPECT_NEAR(plain->getScale().x, 2.0f, 1e-6f);
    EXPECT_EQ(plain->getMinClipDistance(), 5.0f);
    EXPECT_FALSE(plain->isVisible());
    EXPECT_EQ(plain->getUserAttribute("crop")->getString(), "wheat");
    ASSERT_EQ(plain->getNumChildren(), 1u);
    EXPECT_STREQ(plain->getChildAt(0)->getName(), "field");
    // Leaving out the plain node is silent: it is not reported as a failed clone.
    EXPECT_EQ(log.joined(), "");
}

// Both a node of another kind and a null pointer give null, here with both flags set to true,
// unlike in copy().
TEST_F(NodeClonerTest, OnlyTransformGroupsAreCloned) {
    Node plain("plain", 23);
    EXPECT_EQ(NodeCloner::cloneNode(&plain, true, true), nullptr);
    EXPECT_EQ(NodeCloner::cloneNode(nullptr, true, true), nullptr);
}

// A clone that recursed once per level could run out of stack on a chain this long, so the depth
// itself is the point of the test.
TEST_F(NodeClonerTest, DeepChainsAreCopied) {
    TransformGroup* const top = addGroup(&root, "chain");
    Node* last = top;
    for (u32 i = 0; i < 50000; ++i)
        last = addGroup(last, "link");
    const std::unique_ptr<TransformGroup> result = copy(top);
    u32 depth = 0;
    // Counts the steps down from the copied top, which is itself depth 0. The last link has no
    // children and ends the loop, so 50000 links give 50000.
    for (Node* node = result.get(); node->getNumChildren() != 0; node = node->getChildAt(0))
        ++depth;
    EXPECT_EQ(depth, 50000u);
}

// Sets up a skinned shape whose bones lie outside its own parent: root holds the skeleton (hip,
// then knee below it) at index 0 and the body with the shape at index 1. Which node a test copies
// decides whether the bones come along.
class SkinnedCloneTest : public NodeClonerTest {
protected:
    SkinnedCloneTest() {
        skeleton = addGroup(&root, "skeleton");
        bones[0] = addGroup(skeleton, "hip", {0, 1, 0});
        bones[1] = addGroup(bones[0], "knee", {0, -0.5f, 0});
        body = addGroup(&root, "body");
        shape = addShape(makeMeshGeometry(VertexFormatSkinning), body);
        shape->setSkinBones(bones, 2);
    }

    // Dereferences the skin without a check, so a test asserts isSkinned() on a copy before
    // calling this.
    static const ShapeSkin& skinOf(Node* shapeCopy) { return *static_cast<BkShape*>(shapeCopy)->getSkin(); }

    TransformGroup* skeleton;
    // The index is the bone number in the skin: 0 is the hip, 1 the knee.
    RawTransformGroup* bones[2];
    TransformGroup* body;
    BkShape* shape;
};

// With root as the source, bones and shape are in the same copy, so the new skin must point at the
// copied hip and knee and not at the source's bones.
TEST_F(SkinnedCloneTest, ACopiedSkeletonCarriesTheSkin) {
    const std::unique_ptr<TransformGroup> result = copy(&root);
    ASSERT_EQ(result->getNumChildren(), 2u);
    Node* const shapeCopy = result->getChildAt(1)->getChildAt(0);
    ASSERT_TRUE(static_cast<BkShape*>(shapeCopy)->isSkinned());
    EXPECT_EQ(skinOf(shapeCopy).bones[0], result->getChildAt(0)->getChildAt(0));
    EXPECT_EQ(skinOf(shapeCopy).bones[1], result->getChildAt(0)->getChildAt(0)->getChildAt(0));
    EXPECT_EQ(log.joined(), "");
}

// Copying the body alone leaves the bones outside. The hip is then duplicated with the knee below
// it and attached to the source's skeleton, so this copy changes the source scene: the skeleton
// goes from one child to two, and the duplicate is not part of the returned tree.
TEST_F(SkinnedCloneTest, ASkeletonOutsideTheSubtreeIsDuplicatedBesideTheSource) {
    const std::unique_ptr<TransformGroup> result = copy(body);
    ASSERT_EQ(skeleton->getNumChildren(), 2u);
    Node* const hipCopy = skeleton->getChildAt(1);
    EXPECT_STREQ(hipCopy->getName(), "hip");
    Node* const shapeCopy = result->getChildAt(0);
    ASSERT_TRUE(static_cast<BkShape*>(shapeCopy)->isSkinned());
    EXPECT_EQ(skinOf(shapeCopy).bones[0], hipCopy);
    EXPECT_EQ(skinOf(shapeCopy).bones[1], hipCopy->getChildAt(0));
    EXPECT_EQ(skinOf(shape).bones[0], bones[0]); // the source keeps its own
    EXPECT_EQ(log.joined(), "");
}

TEST_F(SkinnedCloneTest, ASkinMissingSomeBonesBecomesUnskinned) {
    // The knee moves under the body, the hip stays outside.
    body->addChild(bones[1], 0);
    const std::unique_ptr<TransformGroup> result = copy(body);
    // Inserting the knee at index 0 pushed the shape to index 1, in the source and so in the copy.
    auto* const shapeCopy = child<BkShape>(result.get(), 1);
    EXPECT_FALSE(shapeCopy->isSkinned());
    EXPECT_EQ(log.joined(),
              "Skinned shape cloning failed. Not all transforms have been cloned: shape\n");
    EXPECT_TRUE(shape->isSkinned());
}

// A set over two nodes with one clip that swings the first and lifts the second.
CharacterSet* animate(Node* first, Node* second) {
    auto* const set = new CharacterSet("walk", nullptr);
    auto* const clip = new AnimationClip("step", 1000.0f);
    // A unit quaternion: 0.64 + 0.36 = 1.
    const Quaternion turned = {0.8f, 0.6f, 0, 0};
    for (u32 i = 0; i < 2; ++i) {
        auto* const track = new KeyframeTrack;
        const u16 mask = KeyframeTranslation | KeyframeRotation | KeyframeSmoothOutRotation;
        // The first track moves from (0, 0, 0) to (0, 2, 0) and the second from (0, 1, 0) to (0,
        // 2, 1), over the clip's full length of 1000.
        track->addKeyframe(KeyframeRecord::create(0, mask, {0, 1.0f * i, 0}, {1, 0, 0, 0}, {}, true));
        track->addKeyframe(KeyframeRecord::create(1000, mask, {0, 2.0f, 1.0f * i}, turned, {}, true));
        track->buildTimeLookup();
        clip->addTrack(track);
    }
    set->addClip(clip);
    Node* const nodes[] = {first, second};
    // The nodes are given in the order of the tracks, and their count matches the two tracks added
    // above.
    set->bind(nodes, 2);
    return set;
}

// Source and copy go through the same settings here, so a difference in their poses can't come
// from the playback setup.
void play(CharacterSet* set, f32 speed) {
    set->assignTrackClip(0, 0);
    set->setTrackEnabled(0, true);
    set->setTrackLooping(0, true);
    set->setTrackSpeed(0, speed);
}

// The copied set is a separate object with its own binding to the copied nodes, but it shares the
// source data of the original.
TEST_F(SkinnedCloneTest, AnAnimatedCopyReachesTheSourcesPoses) {
    CharacterSet* const set = animate(bones[0], bones[1]);
    const std::unique_ptr<TransformGroup> result = copy(&root);
    auto* const hip = child<TransformGroup>(result->getChildAt(0), 0);
    auto* const knee = child<TransformGroup>(hip, 0);
    auto* const copySet = static_cast<CharacterSet*>(hip->getCharacterSet());
    ASSERT_NE(copySet, nullptr);
    EXPECT_NE(copySet, set);
    EXPECT_STREQ(copySet->getName(), "walk");
    EXPECT_EQ(copySet->getSource(), set->getSource());
    EXPECT_TRUE(copySet->isBound());
    EXPECT_EQ(knee->getCharacterSet(), copySet);
    play(set, 0.7f);
    play(copySet, 0.7f);
    // The steps add up to 1430, which at speed 0.7 is 1001, just past the clip's length of 1000.
    // With looping on, the last step therefore also covers the wrap.
    for (const f32 dt : {0.0f, 130.0f, 400.0f, 900.0f}) {
        set->update(dt);
        copySet->update(dt);
        for (u32 i = 0; i < 16; ++i) {
            // Compared exactly, without a tolerance: the copy has to reach the same floats, not
            // just similar ones.
            EXPECT_EQ(hip->getLocalTransform()[i], bones[0]->getLocalTransform()[i]) << dt;
            EXPECT_EQ(knee->getLocalTransform()[i], bones[1]->getLocalTransform()[i]) << dt;
        }
    }
    EXPECT_TRUE(static_cast<BkShape*>(result->getChildAt(1)->getChildAt(0))->isSkinned());
}

// The set spans the hip and the body, and the skeleton's subtree holds just the hip. The nodes are
// still copied, knee included, but the set is dropped with a message.
TEST_F(SkinnedCloneTest, APartialCharacterSetIsNotCopied) {
    CharacterSet* const set = animate(bones[0], body);
    const std::unique_ptr<TransformGroup> result = copy(skeleton);
    EXPECT_EQ(log.joined(),
              "CharacterSet cloning failed. Not all transforms have been cloned: walk\n");
    EXPECT_EQ(result->getChildAt(0)->getNumChildren(), 1u);
    EXPECT_EQ(child<TransformGroup>(result.get(), 0)->getCharacterSet(), nullptr);
    // The body's skin brings a second skeleton, and with it the set's first node: the
    // copies of the hip and the body get a set of their own.
    log.pieces.clear();
    const std::unique_ptr<TransformGroup> bodyCopy = copy(body);
    const RefCounted* const copySet = bodyCopy->getCharacterSet();
    EXPECT_NE(copySet, nullptr);
    EXPECT_NE(copySet, set);
    // The first copy was a detached tree and left the source skeleton with one child, so the hip's
    // duplicate made by this second copy is at index 1.
    EXPECT_EQ(child<TransformGroup>(skeleton, 1)->getCharacterSet(), copySet);
    EXPECT_EQ(log.joined(), "");
}

} // namespace
