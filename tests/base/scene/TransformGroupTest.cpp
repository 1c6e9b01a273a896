/*
 * Exercises the transform hierarchy: lazily computed world matrices, the marking that invalidates
 * them, and the values a node inherits from its ancestors. A change marks the subtree through
 * markDirty with a mask of what changed and a mode, 0 for ordinary moves and 1 for the physics
 * write-back. World matrices are recomputed when they are next read. Listeners are told when a
 * node goes from clean to dirty, so many tests first read a matrix to make the node clean. The
 * scene root is static state shared by the tests, and those that set it also see it cleared.
 */
#include "base/scene/TransformGroup.h"
#include "base/core/RefCounted.h"
#include "base/scene/PhysicsObject.h"
#include "base/util/MathTestSupport.h"
#include "support/RecordingLogSink.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every mask markDirty is called with, then runs the transform-group propagation.
class RecordingGroup : public TransformGroup {
public:
    explicit RecordingGroup(const char* name) : TransformGroup(name) {}
    void markDirty(u32 mask, u32 mode) override {
        calls.push_back({mask, mode});
        TransformGroup::markDirty(mask, mode);
    }
    // One markDirty call. The defaulted comparison lets whole call lists be checked with
    // EXPECT_EQ.
    struct Call {
        u32 mask, mode;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
};

// Keeps the mode of each notification in order, so tests can check both how often and why a node
// was reported.
class MoveCounter : public ScenegraphNode::WorldTransformationDirtyListener {
public:
    void onWorldTransformationDirty(ScenegraphNode* node, u32 mode) override {
        modes.push_back(mode);
        // What a listener reads during the call is the old, clean matrix.
        const auto* group = RawTransformGroup::asTransformGroup(node);
        // The flag is sticky: one notification that arrives after the node was marked is enough to
        // leave it set.
        if (group != nullptr) sawDirtyFlag |= group->hasFlags(NodeFlagWorldTransformDirty);
    }
    std::vector<u32> modes;
    bool sawDirtyFlag = false;
};

// A group that answers for its children with their position, as LOD groups do.
class IndexingLodGroup : public TransformGroup {
public:
    IndexingLodGroup() : TransformGroup("lod") {
        addClassBits(EntityClassLODTransformGroup);
        setFlags(NodeFlagUnderLodGroup, true);
    }
    // The key encodes the child's index, child 1 giving 101, so a test can tell which child was
    // asked about.
    LodKey getLodKey(Node* child) override { return child ? 100 + findChild(child) : NoLodKey; }
};

// GLM multiplies on the right, so the result is T * Rz * Ry * Rx * S: a point is scaled first,
// then turned about x, y and z, and moved last.
glm::mat4 trsGlm(const Vector3& t, const Vector3& r, const Vector3& s) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), toGlm(t));
    m = glm::rotate(m, r.z, glm::vec3(0, 0, 1));
    m = glm::rotate(m, r.y, glm::vec3(0, 1, 0));
    m = glm::rotate(m, r.x, glm::vec3(1, 0, 0));
    return glm::scale(m, toGlm(s));
}

Matrix4 matrixOf(const glm::mat4& m) {
    return fromGlm(m);
}

} // namespace

TEST(TransformGroupTest, BuildTransformMatrixMatchesGlm) {
    RandomInputs random;
    for (int i = 0; i < 50; ++i) {
        const Vector3 t = random.vector(-100.0f, 100.0f), r = random.vector(-3.0f, 3.0f),
                      s = random.vector(0.2f, 4.0f);
        Matrix4 m;
        buildTransformMatrix(m, t, r, s);
        expectMatrixNear(m, trsGlm(t, r, s), 1e-5);
        // The matrix is stored by columns, so element 3 is the bottom of the first column and 15
        // the bottom of the last. An affine matrix has exactly 0 and 1 there.
        EXPECT_EQ(m[3], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
    }
    // Rz maps x to (cos a, sin a, 0).
    Matrix4 m;
    buildTransformMatrix(m, {0, 0, 0}, {0, 0, 0.5f}, {1, 1, 1});
    EXPECT_FLOAT_EQ(m[0], std::cos(0.5f));
    EXPECT_FLOAT_EQ(m[1], std::sin(0.5f));
}

TEST(TransformGroupTest, WorldTransformsOfAChainMatchGlm) {
    RandomInputs random(7);
    TransformGroup root("root");
    // The root is a local and deletes the nodes below it, so the chain holds plain pointers.
    std::vector<TransformGroup*> chain{&root};
    for (int i = 0; i < 6; ++i) {
        TransformGroup* const node = new TransformGroup("n");
        chain.back()->addChild(node, AppendChildIndex);
        chain.push_back(node);
    }
    // Even rounds change nodes 0, 2, 4 and 6, odd ones 1, 3 and 5. In odd rounds the leaf is
    // therefore dirty through its ancestors alone.
    for (int round = 0; round < 4; ++round) {
        // Change some nodes, then check every world matrix against the chain composed in GLM.
        for (size_t i = round % 2; i < chain.size(); i += 2)
            chain[i]->setTRS(random.vector(-10.0f, 10.0f), random.vector(-3.0f, 3.0f),
                             random.vector(0.5f, 2.0f));
        // Odd rounds read the leaf first: its whole dirty chain is computed at once.
        const Matrix4 leafWorld = round % 2 ? chain.back()->getWorldTransform() : Matrix4{};
        // The product grows from the root downwards, so at each node it is that node's world
        // matrix, and after the loop the leaf's.
        glm::mat4 expected(1.0f);
        for (TransformGroup* node : chain) {
            expected =
                expected * trsGlm(node->getTranslation(), node->getRotation(), node->getScale());
            expectMatrixNear(node->getWorldTransform(), expected, 1e-4);
        }
        if (round % 2) expectMatrixNear(leafWorld, expected, 1e-4);
    }
}

TEST(TransformGroupTest, WorldTransformsAreComputedOnlyWhenAsked) {
    TransformGroup root("root");
    TransformGroup* const child = new TransformGroup("child");
    root.addChild(child, AppendChildIndex);
    child->setTranslation({0, 1, 0});
    // Elements 12, 13 and 14 hold the translation, so 13 is the y just set.
    EXPECT_FLOAT_EQ(child->getWorldTransform()[13], 1.0f);
    EXPECT_FALSE(root.hasFlags(NodeFlagWorldTransformDirty));

    root.setTranslation({5, 0, 0});
    EXPECT_TRUE(root.hasFlags(NodeFlagWorldTransformDirty));
    EXPECT_TRUE(child->hasFlags(NodeFlagWorldTransformDirty));
    // Asking a child computes its ancestors as well.
    EXPECT_FLOAT_EQ(child->getWorldTransform()[12], 5.0f);
    EXPECT_FALSE(root.hasFlags(NodeFlagWorldTransformDirty));
    EXPECT_FALSE(child->hasFlags(NodeFlagWorldTransformDirty));
}

TEST(TransformGroupTest, ListenersAreToldOncePerCleanToDirtyChange) {
    TransformGroup root("root");
    TransformGroup* const child = new TransformGroup("child");
    root.addChild(child, AppendChildIndex);
    MoveCounter counter;
    child->addWorldTransformationDirtyListener(&counter);
    // The read makes the child clean. Without it the first move would find the node dirty already
    // and report nothing.
    child->getWorldTransform();

    root.setTranslation({1, 0, 0});
    root.setTranslation({2, 0, 0}); // nobody read the matrix in between
    EXPECT_EQ(counter.modes, std::vector<u32>{0});
    EXPECT_FALSE(counter.sawDirtyFlag);

    // Clean again, so the physics move below counts as a new change and is reported with mode 1.
    child->getWorldTransform();
    Matrix4 m;
    buildTransformMatrix(m, {0, 0, 3}, {0, 0, 0}, {1, 1, 1});
    root.setLocalTransform(m, DirtyModePhysics);
    EXPECT_EQ(counter.modes, (std::vector<u32>{0, 1}));

    // The listener is declared after the root and so destroyed first. It has to be taken off
    // before the node outlives it.
    child->removeWorldTransformationDirtyListener(&counter);
    child->getWorldTransform();
    root.setTranslation({4, 0, 0});
    EXPECT_EQ(counter.modes.size(), 2u);
}

// Bodies and joints act on ordinary moves only: a subtree made dirty by the physics
// write-back alone still tells its listeners of the next ordinary move, once, whether it
// reaches the node itself or comes from an ancestor.
TEST(TransformGroupTest, AnOrdinaryMoveAfterAPhysicsWriteBackIsTold) {
    TransformGroup root("root");
    TransformGroup* const child = new TransformGroup("child");
    root.addChild(child, AppendChildIndex);
    MoveCounter counter;
    child->addWorldTransformationDirtyListener(&counter);
    Matrix4 m;
    buildTransformMatrix(m, {0, 3, 0}, {0, 0, 0}, {1, 1, 1});
    // In both cases the two physics moves give one call with mode 1, and the two ordinary moves
    // one with mode 0.
    const struct {
        TransformGroup* moved;
        std::vector<u32> modes;
    } cases[] = {{child, {1, 0}}, {&root, {1, 0}}};
    for (const auto& c : cases) {
        // Reading the child also makes its ancestors clean, so each case starts from the same
        // state.
        child->getWorldTransform();
        counter.modes.clear();
        child->setLocalTransform(m, DirtyModePhysics);
        child->setLocalTransform(m, DirtyModePhysics);
        c.moved->setTranslation({1, 0, 0});
        c.moved->setTranslation({2, 0, 0});
        EXPECT_EQ(counter.modes, c.modes) << c.moved->getName();
        // The node stays dirty throughout: the second notification is due to the change of mode,
        // not to a node turning dirty.
        EXPECT_TRUE(child->hasFlags(NodeFlagWorldTransformDirty));
    }
    child->removeWorldTransformationDirtyListener(&counter);
}

TEST(TransformGroupTest, LinkingMarksWhatTheParentChanges) {
    struct Case {
        const char* what;
        bool parentAtOrigin;
        bool parentLinked;
        bool childPreviouslyLinked;
        // Bit 1 is the transform, 8 the clip distances, 16 the object mask and 32 the light mask.
        // The last three are marked on each link. The transform is left out when a loose child
        // joins a loose parent that sits at the origin.
        u32 expectedMask;
    };
    const Case cases[] = {
        {"loose child under a loose parent at the origin", true, false, false, 8 | 16 | 32},
        {"loose parent moved away", false, false, false, 1 | 8 | 16 | 32},
        {"parent itself linked", true, true, false, 1 | 8 | 16 | 32},
        {"child taken from another parent", true, false, true, 1 | 8 | 16 | 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransformGroup top("top"), other("other");
        TransformGroup* const parent = new TransformGroup("parent");
        top.addChild(parent, AppendChildIndex);
        // An unlinked parent is no longer deleted with top, so the test deletes it at the end of
        // the pass.
        if (!c.parentLinked) parent->unlink();
        if (!c.parentAtOrigin) parent->setTranslation({0, 0, 1});
        RecordingGroup* const child = new RecordingGroup("child");
        // The child isn't unlinked by hand: addChild below has to take it away from its old
        // parent.
        if (c.childPreviouslyLinked) other.addChild(child, AppendChildIndex);
        MoveCounter counter;
        child->addWorldTransformationDirtyListener(&counter);
        // The listener reports clean nodes turning dirty, so the child has to be clean before it
        // is linked.
        child->getWorldTransform();
        child->calls.clear();

        parent->addChild(child, AppendChildIndex);
        ASSERT_FALSE(child->calls.empty());
        // The last call is compared, because leaving an old parent may mark the child before the
        // new link does.
        EXPECT_EQ(child->calls.back().mask, c.expectedMask);
        // The listener hears of the link exactly when the transform bit is in the mask.
        EXPECT_EQ(counter.modes.size(), (c.expectedMask & 1) ? 1u : 0u);
        child->removeWorldTransformationDirtyListener(&counter);
        if (!c.parentLinked) delete parent;
    }
}

TEST(TransformGroupTest, ClipDistancesAndMasksAreInherited) {
    TransformGroup parent("parent");
    parent.setClipDistance(300.0f);
    parent.setMinClipDistance(20.0f);
    parent.setObjectMask(0x00FF);
    parent.setLightMask(0xF0F0F0F0);
    TransformGroup* const child = new TransformGroup("child");
    child->setClipDistance(500.0f);
    child->setMinClipDistance(10.0f);
    child->setLightMask(0xFF00FF00);
    parent.addChild(child, AppendChildIndex);

    // The nearer far distance wins, min(300, 500) = 300, and the farther near distance, max(20,
    // 10) = 20. Masks are combined bit by bit: 0xFF00FF00 & 0xF0F0F0F0 = 0xF000F000.
    EXPECT_EQ(child->getEffectiveClipDistance(), 300.0f);
    EXPECT_EQ(child->getEffectiveMinClipDistance(), 20.0f);
    EXPECT_EQ(child->getEffectiveObjectMask(), 0x00FFu);
    EXPECT_EQ(child->getEffectiveLightMask(), 0xF000F000u);

    // A change of the parent's own value reaches the subtree.
    parent.setClipDistance(1000.0f);
    // Now the child's own 500 is the smaller one. The child kept it while the parent's 300 was in
    // force.
    EXPECT_EQ(child->getEffectiveClipDistance(), 500.0f);

    // Once unlinked, the child falls back to its own values. It has no parent to delete it any
    // more, so the test does.
    child->unlink();
    EXPECT_EQ(child->getEffectiveMinClipDistance(), 10.0f);
    EXPECT_EQ(child->getEffectiveObjectMask(), 0xFFFFu);
    EXPECT_EQ(child->getEffectiveLightMask(), 0xFF00FF00u);
    delete child;
}

TEST(TransformGroupTest, VisibilityFollowsTheSceneRoot) {
    TransformGroup root("RootNode");
    TransformGroup* const a = new TransformGroup("a");
    TransformGroup* const b = new TransformGroup("b");
    a->addChild(b, AppendChildIndex);
    // A node counts as effectively visible when it is the scene root or hangs below it and neither
    // it nor an ancestor up to there is switched off.
    RawTransformGroup::setSceneRoot(&root);
    EXPECT_TRUE(root.isEffectivelyVisible());
    EXPECT_FALSE(b->isEffectivelyVisible()); // not yet below the root

    root.addChild(a, AppendChildIndex);
    EXPECT_TRUE(a->isEffectivelyVisible());
    EXPECT_TRUE(b->isEffectivelyVisible());

    a->setVisibility(false);
    EXPECT_FALSE(a->isEffectivelyVisible());
    EXPECT_FALSE(b->isEffectivelyVisible());
    // Hiding a parent leaves the child's own switch alone, so showing the parent again brings the
    // child back.
    EXPECT_TRUE(b->isVisible());
    a->setVisibility(true);
    EXPECT_TRUE(b->isEffectivelyVisible());

    // Switching the root to a node of the subtree: the old root goes dark, a stays lit.
    RawTransformGroup::setSceneRoot(a);
    EXPECT_FALSE(root.isEffectivelyVisible());
    EXPECT_TRUE(b->isEffectivelyVisible());
    // Without a scene root nothing is effectively visible, even though the nodes' own switches are
    // still on.
    RawTransformGroup::setSceneRoot(nullptr);
    EXPECT_FALSE(a->isEffectivelyVisible());
    EXPECT_FALSE(b->isEffectivelyVisible());
}

TEST(TransformGroupTest, UnlinkingASubtreeDropsWhatItInherited) {
    TransformGroup root("RootNode");
    RawTransformGroup::setSceneRoot(&root);
    IndexingLodGroup* const lod = new IndexingLodGroup;
    root.addChild(lod, AppendChildIndex);
    lod->setClipDistance(50.0f);
    TransformGroup* const level = new TransformGroup("level");
    TransformGroup* const leaf = new TransformGroup("leaf");
    // This node takes index 0, so that level gets index 1 and its key differs from that of a first
    // child.
    lod->addChild(new TransformGroup("level0"), AppendChildIndex);
    lod->addChild(level, AppendChildIndex);
    level->addChild(leaf, AppendChildIndex);
    lod->setLodKey(0); // hands the key down: every node below is under the group
    EXPECT_TRUE(leaf->hasFlags(NodeFlagUnderLodGroup | NodeFlagEffectivelyVisible));
    // The leaf answers with the key of its ancestor directly below the group: 100 + 1 = 101.
    EXPECT_EQ(leaf->getLodKey(nullptr), 101u); // level is child number 1
    EXPECT_EQ(leaf->getEffectiveClipDistance(), 50.0f);

    level->unlink();
    // Unlinking has to reach the whole subtree, so the leaf is checked as well as the node that
    // was cut off.
    for (TransformGroup* node : {level, leaf}) {
        EXPECT_FALSE(node->hasFlags(NodeFlagUnderLodGroup));
        EXPECT_FALSE(node->hasFlags(NodeFlagEffectivelyVisible));
        // Neither node has a clip distance of its own, so the default of 1000000 returns once the
        // group's 50 is gone.
        EXPECT_EQ(node->getEffectiveClipDistance(), 1000000.0f);
        EXPECT_EQ(node->getLodKey(nullptr), NoLodKey);
    }
    delete level;
    RawTransformGroup::setSceneRoot(nullptr);
}

TEST(TransformGroupTest, MarkDirtyStopsWhereNothingChanges) {
    struct Case {
        const char* what;
        u32 mask;
        bool childClean;       // else the subtree is dirty already
        u32 expectedChildMask; // 0: the child is not called
    };
    // Each case marks the parent directly and looks at the mask that arrives at the child.
    // Visibility, clip distances and masks are passed on if the effective value changed, which it
    // doesn't here. From 63, all six bits, just 1 and 4 remain.
    const Case cases[] = {
        {"transform reaches a clean child", 1, true, 1},
        {"transform stops at a dirty parent", 1, false, 0},
        {"visibility that does not change stops", 2, true, 0},
        {"clip distances that do not change stop", 8, true, 0},
        {"masks that do not change stop", 16 | 32, true, 0},
        {"LOD membership always goes on", 4, true, 4},
        {"everything: only the transform goes on", 63, true, 1 | 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransformGroup parent("parent");
        RecordingGroup* const child = new RecordingGroup("child");
        parent.addChild(child, AppendChildIndex);
        // Reading the child cleans the parent too. The other branch leaves both dirty, so a
        // further transform mark has nothing to add.
        if (c.childClean)
            child->getWorldTransform();
        else
            parent.markDirty(DirtyTransform, DirtyModeOrdinary);
        child->calls.clear();
        parent.markDirty(c.mask, DirtyModeOrdinary);
        if (c.expectedChildMask == 0)
            EXPECT_TRUE(child->calls.empty());
        else
            EXPECT_EQ(child->calls, (std::vector<RecordingGroup::Call>{{c.expectedChildMask, 0}}));
    }
}

TEST(TransformGroupTest, MarksTheSubtreeDepthFirstInChildOrder) {
    // The journal is declared before the root and so outlives the nodes that refer to it.
    struct Journal : ScenegraphNode::WorldTransformationDirtyListener {
        std::vector<std::string> names;
        void onWorldTransformationDirty(ScenegraphNode* node, u32) override {
            names.emplace_back(node->getName());
        }
    } journal;
    // root -> {a -> {a1, a2}, b}
    TransformGroup root("root");
    TransformGroup* const a = new TransformGroup("a");
    TransformGroup* const b = new TransformGroup("b");
    root.addChild(a, AppendChildIndex);
    root.addChild(b, AppendChildIndex);
    for (const char* name : {"a1", "a2"})
        a->addChild(new TransformGroup(name), AppendChildIndex);
    // Each node needs a listener and a clean matrix, otherwise it would be missing from the
    // journal.
    for (TransformGroup* node : {&root, a, b, static_cast<TransformGroup*>(a->getChildAt(0)),
                                 static_cast<TransformGroup*>(a->getChildAt(1))}) {
        node->addWorldTransformationDirtyListener(&journal);
        node->getWorldTransform();
    }

    root.setTranslation({1, 0, 0});
    // The children of a come before b: a subtree is finished before the next sibling starts.
    EXPECT_EQ(journal.names, (std::vector<std::string>{"root", "a", "a1", "a2", "b"}));
}

TEST(TransformGroupTest, AMoveMadeByAListenerIsCompleteWhenItReturns) {
    // A listener of x moves y and at once reads the world matrix of y's child.
    TransformGroup x("x"), y("y");
    TransformGroup* const xChild = new TransformGroup("xChild");
    TransformGroup* const yChild = new TransformGroup("yChild");
    x.addChild(xChild, AppendChildIndex);
    y.addChild(yChild, AppendChildIndex);
    yChild->setTranslation({0, 1, 0});
    struct Follower : ScenegraphNode::WorldTransformationDirtyListener {
        TransformGroup* y;
        TransformGroup* yChild;
        // Stays at -1 if the listener is never called, which the check for 7 would show.
        f32 seenX = -1.0f;
        void onWorldTransformationDirty(ScenegraphNode*, u32) override {
            // This runs while the marking started by x is still under way. The inner marking has
            // to reach yChild before setTranslation returns, or the read below would give the old
            // matrix.
            y->setTranslation({7, 0, 0});
            seenX = yChild->getWorldTransform()[12];
        }
    } follower;
    follower.y = &y;
    follower.yChild = yChild;
    xChild->getWorldTransform();
    // yChild has to be clean as well. If it were dirty from the start, its read would recompute
    // the matrix anyway and hide a mark that never arrived.
    yChild->getWorldTransform();
    xChild->addWorldTransformationDirtyListener(&follower);

    x.setTranslation({1, 0, 0});
    EXPECT_EQ(follower.seenX, 7.0f);
    // The nested move must not cut short the outer one: xChild still gets the move of x.
    EXPECT_EQ(xChild->getWorldTransform()[12], 1.0f);
}

TEST(TransformGroupTest, AVeryDeepChainIsMarkedAndDeleted) {
    // Far deeper than the call stack could take with a frame or two per level.
    TransformGroup* const top = new TransformGroup("top");
    TransformGroup* leaf = top;
    // Marking, reading the matrix, inheriting and deleting each have to get through 200000 levels
    // without recursing once per level.
    for (u32 i = 0; i < 200000; ++i) {
        TransformGroup* const next = new TransformGroup("");
        leaf->addChild(next, AppendChildIndex);
        leaf = next;
    }
    MoveCounter counter;
    leaf->addWorldTransformationDirtyListener(&counter);
    EXPECT_EQ(leaf->getWorldTransform()[12], 0.0f);

    RawTransformGroup::setSceneRoot(top);
    EXPECT_TRUE(leaf->isEffectivelyVisible());
    top->setClipDistance(300.0f);
    EXPECT_EQ(leaf->getEffectiveClipDistance(), 300.0f);
    top->setTranslation({5, 0, 0});
    // A single notification, although visibility and clip distance were handed down the chain
    // before the move: those changes aren't moves.
    EXPECT_EQ(counter.modes, std::vector<u32>{0});
    EXPECT_EQ(leaf->getWorldTransform()[12], 5.0f);

    // Deletes the whole chain, and also clears the scene root, which would otherwise point to a
    // deleted node.
    delete top;
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), nullptr);
}

TEST(TransformGroupTest, PhysicsMovingAJointKeepsItsChildrenInPlace) {
    // Mode 0 is an ordinary move, mode 1 the physics write-back.
    for (const u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        TransformGroup joint("joint");
        PhysicsObject* const physics = new PhysicsObject;
        physics->flags = PhysicsObjectJoint;
        joint.setPhysicsObject(physics);
        TransformGroup* const child = new TransformGroup("child");
        joint.addChild(child, AppendChildIndex);
        child->setTRS({1, 2, 3}, {0.3f, 0.2f, 0.1f}, {1, 1, 1});
        const Matrix4 before = child->getWorldTransform();

        Matrix4 moved;
        buildTransformMatrix(moved, {10, 0, 0}, {0, 1.0f, 0}, {1, 1, 1});
        joint.setLocalTransform(moved, mode);
        // The joint starts at the identity, so the child's world matrix before the move equals its
        // local one, and an ordinary move puts the joint's new matrix in front of it. Under
        // physics the child's world matrix has to stay as it was.
        const glm::mat4 carried = toGlm(moved) * toGlm(before);
        expectMatrixNear(child->getWorldTransform(), mode == 1 ? toGlm(before) : carried, 1e-4);
    }
}

TEST(TransformGroupTest, TRSIsTakenBackOutOfASetMatrix) {
    TransformGroup node("node");
    // The scales are positive and the y angle is within a quarter turn, so the angles taken from
    // the matrix are the ones put in.
    const Vector3 r = {0.4f, -0.7f, 1.1f}, s = {2.0f, 0.5f, 3.0f};
    node.setLocalTransform(matrixOf(trsGlm({1, 2, 3}, r, s)), DirtyModeOrdinary);
    // Setting a matrix doesn't split it into translation, rotation and scale. That waits until one
    // of them is needed.
    EXPECT_TRUE(node.hasFlags(NodeFlagTRSStale));

    // Replacing the translation means rebuilding the matrix from its parts. The stale rotation and
    // scale therefore have to be extracted first, or older values would overwrite what the matrix
    // held.
    node.setTranslation({7, 8, 9}); // rotation and scale come from the matrix
    EXPECT_FALSE(node.hasFlags(NodeFlagTRSStale));
    EXPECT_TRUE(closeTo(node.getRotation().x, r.x, 1e-5));
    EXPECT_TRUE(closeTo(node.getRotation().y, r.y, 1e-5));
    EXPECT_TRUE(closeTo(node.getRotation().z, r.z, 1e-5));
    EXPECT_TRUE(closeTo(node.getScale().y, s.y, 1e-5));
    expectMatrixNear(node.getLocalTransform(), trsGlm({7, 8, 9}, r, s), 1e-5);

    // Lengths within 1e-5 of 1 read as exactly 1.
    node.setLocalTransform(matrixOf(glm::scale(glm::mat4(1.0f), {0.999995f, 1.000009f, 0.99998f})),
                           DirtyModeOrdinary);
    // The x scale is off by 5e-6 and y by 9e-6, both within the limit. z is off by 2e-5 and keeps
    // its value.
    EXPECT_EQ(node.getScale().x, 1.0f);
    EXPECT_EQ(node.getScale().y, 1.0f);
    EXPECT_NE(node.getScale().z, 1.0f);
}

TEST(TransformGroupTest, CloneCopiesPropertiesButNotChildren) {
    TransformGroup source("source");
    source.addChild(new TransformGroup("kid"), AppendChildIndex);
    source.setTRS({1, 2, 3}, {0.1f, 0.2f, 0.3f}, {2, 2, 2});
    // Values unlike the defaults, so a property the clone leaves out shows up below.
    source.setFlags(NodeFlagOccluder | NodeFlagCullOverride, true);
    source.setVisibility(false);
    source.setClipDistance(42.0f);
    source.setMinClipDistance(4.0f);
    source.setObjectMask(0x3);
    source.setLightMask(0x5);
    source.getPhysicsObject()->flags = 0x41;
    source.getOrCreateUserAttribute("tag", UserAttributeString)->setString("barn");

    TransformGroup* const copy = source.clone();
    EXPECT_STREQ(copy->getName(), "source");
    EXPECT_NE(copy->getId(), source.getId());
    EXPECT_EQ(copy->getNumChildren(), 0u);
    // With a tolerance of 0 the clone's matrix has to match exactly.
    expectMatrixNear(copy->getLocalTransform(), toGlm(source.getLocalTransform()), 0.0);
    EXPECT_TRUE(copy->hasFlags(NodeFlagOccluder | NodeFlagCullOverride));
    EXPECT_FALSE(copy->isVisible());
    EXPECT_EQ(copy->getEffectiveClipDistance(), 42.0f);
    EXPECT_EQ(copy->getEffectiveMinClipDistance(), 4.0f);
    EXPECT_EQ(copy->getEffectiveObjectMask(), 0x3u);
    EXPECT_EQ(copy->getEffectiveLightMask(), 0x5u);
    // The clone gets a physics object of its own with the same flags, so later changes to one node
    // don't reach the other.
    EXPECT_NE(copy->getPhysicsObject(), source.getPhysicsObject());
    EXPECT_EQ(copy->getPhysicsObject()->flags, 0x41u);
    EXPECT_EQ(copy->getUserAttribute("tag")->getString(), "barn");
    // The clone isn't linked to a parent, so it belongs to the caller.
    delete copy;
}

TEST(TransformGroupTest, RefusesAMissingPhysicsObjectAndBadIndices) {
    TransformGroup node("node");
    RecordingGroup* const child = new RecordingGroup("child");
    node.addChild(child, AppendChildIndex);
    child->calls.clear();
    RecordingLogSink log;
    // A null physics object is refused and the old one stays, so the node still has one
    // afterwards.
    node.setPhysicsObject(nullptr);
    // Index 3 is past the single child: the call logs an error, removes nothing and marks nothing.
    node.removeChildAt(3, false);
    EXPECT_NE(node.getPhysicsObject(), nullptr);
    EXPECT_EQ(node.getNumChildren(), 1u);
    EXPECT_TRUE(child->calls.empty());
    EXPECT_NE(log.joined().find("Error: removeChildAt: child index 3"), std::string::npos);
}

TEST(TransformGroupTest, SwitchesMarkOnlyWhatChanges) {
    RecordingGroup node("node");
    // Starts from an empty list, so the check below covers just the setters that follow.
    node.calls.clear();
    // These setters repeat the default values, except the cull override. That one changes a flag
    // but marks nothing.
    node.setVisibility(true); // already visible
    node.setCullOverride(true);
    node.setClipDistance(1000000.0f);
    node.setObjectMask(0xFFFF);
    EXPECT_TRUE(node.calls.empty());
    EXPECT_TRUE(node.hasFlags(NodeFlagCullOverride));

    node.setVisibility(false);
    node.setMinClipDistance(5.0f);
    node.setLightMask(1);
    // Visibility is bit 2, either clip distance bit 8 and the light mask bit 32, one call for each
    // real change.
    EXPECT_EQ(node.calls, (std::vector<RecordingGroup::Call>{{2, 0}, {8, 0}, {32, 0}}));
}

TEST(TransformGroupTest, HoldsACountedReferenceToItsCharacterSet) {
    struct CountedSet : RefCounted {
        bool* deleted;
        explicit CountedSet(bool* deleted) : deleted(deleted) {}
        ~CountedSet() override { *deleted = true; }
    };
    bool firstDeleted = false, secondDeleted = false;
    CountedSet* const first = new CountedSet(&firstDeleted);
    CountedSet* const second = new CountedSet(&secondDeleted);
    // The count starts at 0, so this makes it 1, and setting the set on a makes it 2.
    first->addRef(); // held elsewhere as well
    {
        TransformGroup a("a"), b("b");
        a.setCharacterSet(first);
        b.setCharacterSet(second);
        EXPECT_EQ(first->getRefCount(), 2u);
        // Replacing the set releases the old one, 2 to 1, and adds a reference to the new one,
        // which b holds as well.
        a.setCharacterSet(second);
        EXPECT_EQ(first->getRefCount(), 1u);
        EXPECT_EQ(second->getRefCount(), 2u);
    }
    // Both groups are gone. The second set lost its last reference and was deleted with them, the
    // first still has the one taken above.
    EXPECT_TRUE(secondDeleted);
    EXPECT_FALSE(firstDeleted);
    // removeRef returns the count that is left and doesn't delete at 0, so the holder of the last
    // reference does that.
    EXPECT_EQ(first->removeRef(), 0u);
    delete first;
}
