/*
 * Checks how nodes are linked, unlinked and deleted, and above all the order in which delete
 * listeners hear of it. A typical test builds a small tree, registers listeners that write to a
 * journal or save what they saw, then deletes or moves a node and compares the outcome with an
 * expected list. Nodes made with new and then linked die with their parent, so a test deletes the
 * top of a subtree or leaves the children to a parent on the stack. Listeners are local objects,
 * which must outlive the nodes they are registered with or take themselves off first.
 */
#include "base/scene/Node.h"
#include "base/core/EntityManager.h"
#include "base/scene/Camera.h"
#include "base/scene/LightSource.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> childNames(const Node& node) {
    std::vector<std::string> names;
    for (u32 i = 0; i < node.getNumChildren(); ++i)
        names.emplace_back(node.getChildAt(i)->getName());
    return names;
}

// Appends "<listener>:<node>" to a shared journal when told of a deletion.
class JournalListener : public Node::DeleteListener {
public:
    // The journal is held by reference, so it must be declared before its listeners and outlive
    // them. Several listeners share one journal, which makes their relative order visible.
    JournalListener(std::string name, std::vector<std::string>& journal)
        : name(std::move(name)), journal(journal) {}
    void onNodeDeleted(Node* node) override { journal.push_back(name + ":" + node->getName()); }

    std::string name;
    std::vector<std::string>& journal;
};

// Tracks one node and forgets it when it dies: the pattern every holder of node pointers
// (physics bodies, skins, character sets) follows.
class NodeWatcher : public Node::DeleteListener,
                    public ScenegraphNode::WorldTransformationDirtyListener {
public:
    // Registers for deletion and for movement. Both registrations hold a raw pointer to this
    // object, so both must end before it does.
    explicit NodeWatcher(ScenegraphNode* node) : node(node) {
        node->addDeleteListener(this);
        node->addWorldTransformationDirtyListener(this);
    }
    // A null node means it died first and there is nothing left to unregister from. Otherwise both
    // registrations are taken back, or the node would later call a destroyed watcher.
    ~NodeWatcher() override {
        if (node == nullptr) return;
        node->removeDeleteListener(this);
        node->removeWorldTransformationDirtyListener(this);
    }
    // Clearing the pointer here is what keeps the destructor from touching a freed node.
    void onNodeDeleted(Node* deleted) override {
        EXPECT_EQ(deleted, node);
        node = nullptr;
    }
    void onWorldTransformationDirty(ScenegraphNode*, u32) override { ++moves; }

    ScenegraphNode* node;
    u32 moves = 0;
};

// Records what only a whole node can answer: its most derived type, the fields of its kind
// and its world matrix, which needs its parent whole too.
class InspectingListener : public Node::DeleteListener {
public:
    // Fields that don't apply keep their starting values: -1 for kindValue on a node that is
    // neither camera nor light, and for worldX on one without a world transform. The defaulted
    // comparison is exact, so the tests use floats that add up without rounding.
    struct Seen {
        std::string name;
        bool registered;
        const Node* parent;
        f32 kindValue; // a camera's field of view, a light's range
        bool hasRenderRecord;
        f32 worldX;
        bool operator==(const Seen&) const = default;
    };

    // The dynamic casts find a Camera or LightSource only while the derived part still exists.
    // Called from a base class destructor they would yield null and leave the -1 in place, so the
    // values seen prove that listeners run before the destructors of the derived classes.
    void onNodeDeleted(Node* node) override {
        Seen s{node->getName(),
               EntityManager::getInstance().getEntity(node->getId()) != nullptr,
               node->getParent(),
               -1.0f,
               false,
               -1.0f};
        if (const auto* camera = dynamic_cast<Camera*>(node)) s.kindValue = camera->getFovy();
        if (const auto* light = dynamic_cast<LightSource*>(node)) {
            s.kindValue = light->getRange();
            s.hasRenderRecord = light->getRenderRecord() != nullptr;
        }
        // Element 12 is the x translation. Reading it needs the chain of parents intact, since
        // their translations are added in.
        if (auto* group = dynamic_cast<RawTransformGroup*>(node))
            s.worldX = group->getWorldTransform()[12];
        seen.push_back(s);
    }

    std::vector<Seen> seen;
};

} // namespace

// The result is the place where the child ended up, not the index asked for: index 1000 with two
// children gives 2. Any index at or past the count appends.
TEST(NodeTest, AddChildPlacesAndReportsIndex) {
    struct Case {
        const char* what;
        u32 existing; // children "c0".."c(n-1)" before the call
        u32 index;
        u32 expectedResult;
        std::vector<std::string> expectedOrder;
    };
    const Case cases[] = {
        {"append to empty", 0, AppendChildIndex, 0, {"new"}},
        {"index far past the end appends", 2, 1000, 2, {"c0", "c1", "new"}},
        {"index equal to count appends", 2, 2, 2, {"c0", "c1", "new"}},
        {"insert at front", 2, 0, 0, {"new", "c0", "c1"}},
        {"insert in the middle", 3, 1, 1, {"c0", "new", "c1", "c2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node parent("parent", 0);
        for (u32 i = 0; i < c.existing; ++i)
            parent.addChild(new Node(("c" + std::to_string(i)).c_str(), 0), AppendChildIndex);
        Node* const child = new Node("new", 0);
        EXPECT_EQ(parent.addChild(child, c.index), c.expectedResult);
        EXPECT_EQ(childNames(parent), c.expectedOrder);
        EXPECT_EQ(child->getParent(), &parent);
    }
}

// A node has at most one parent, so linking it anew first takes it out of its old list. With {x,
// y}, appending x again leaves y alone for a moment and then puts x at index 1, not 2.
TEST(NodeTest, RelinkingMovesTheChild) {
    Node a("a", 0), b("b", 0);
    Node* const x = new Node("x", 0);
    Node* const y = new Node("y", 0);
    a.addChild(x, AppendChildIndex);
    a.addChild(y, AppendChildIndex);

    // Adding a child of this node again moves it to the end.
    EXPECT_EQ(a.addChild(x, AppendChildIndex), 1u);
    EXPECT_EQ(childNames(a), (std::vector<std::string>{"y", "x"}));

    // Adding it to another node takes it from the first.
    EXPECT_EQ(b.addChild(x, 0), 0u);
    EXPECT_EQ(childNames(a), (std::vector<std::string>{"y"}));
    EXPECT_EQ(x->getParent(), &b);

    x->unlink();
    EXPECT_EQ(x->getParent(), nullptr);
    EXPECT_EQ(b.getNumChildren(), 0u);
    delete x; // unlinked nodes belong to the caller
}

// A refused link returns NotFound and must leave the tree as it was, which the checks at the end
// confirm. Three cases are refused: an ancestor below its descendant, a node below itself, and
// null.
TEST(NodeTest, RefusesLinksThatWouldMakeACycle) {
    Node root("root", 0);
    Node* const middle = new Node("middle", 0);
    Node* const leaf = new Node("leaf", 0);
    root.addChild(middle, AppendChildIndex);
    middle->addChild(leaf, AppendChildIndex);

    RecordingLogSink log;
    EXPECT_EQ(leaf->addChild(&root, AppendChildIndex), Node::NotFound);
    EXPECT_EQ(middle->addChild(middle, AppendChildIndex), Node::NotFound);
    EXPECT_EQ(root.addChild(nullptr, AppendChildIndex), Node::NotFound);
    // Position 0 means the log starts with this message; what the two later refusals log is left
    // open.
    EXPECT_EQ(log.joined().find("Error: Can't link node 'root' below 'leaf'"), 0u);

    EXPECT_EQ(root.getParent(), nullptr);
    EXPECT_EQ(middle->getParent(), &root);
    EXPECT_EQ(leaf->getParent(), middle);
    EXPECT_EQ(leaf->getNumChildren(), 0u);
}

TEST(NodeTest, ChildIndicesAreChecked) {
    Node parent("parent", 0);
    parent.addChild(new Node("only", 0), AppendChildIndex);

    EXPECT_EQ(parent.getChildAt(1), nullptr);
    EXPECT_EQ(parent.getChildAt(0xFFFFFFFF), nullptr);

    // The sink is created only after the two reads above, so the exact comparison covers the
    // removal alone. The second argument of removeChildAt asks whether to delete the child;
    // nothing may happen for a bad index either way.
    RecordingLogSink log;
    parent.removeChildAt(1, false);
    EXPECT_EQ(log.joined(), "Error: removeChildAt: child index 1 out of range for node 'parent' "
                            "with 1 children\n");
    EXPECT_EQ(parent.getNumChildren(), 1u);
}

// After the removals and the repeated registration the list holds first, third, first, which gives
// three journal entries. Registrations are counted, not merged by listener.
TEST(NodeTest, DeleteListenersAreToldLastFirstAndOnce) {
    std::vector<std::string> journal;
    JournalListener first("first", journal), second("second", journal), third("third", journal);
    Node* const node = new Node("n", 0);
    node->addDeleteListener(&first);
    node->addDeleteListener(&second);
    node->addDeleteListener(&third);
    node->removeDeleteListener(&second);
    node->removeDeleteListener(&second); // not registered any more: ignored
    node->addDeleteListener(&first);     // twice: told twice
    delete node;
    EXPECT_EQ(journal, (std::vector<std::string>{"first:n", "third:n", "first:n"}));
}

TEST(NodeTest, AListenerMayRemoveAnotherDuringItsCall) {
    std::vector<std::string> journal;
    JournalListener victim("victim", journal);
    // A local class can't use the local variables of the function around it, so the victim and the
    // journal are handed over as pointers below.
    struct Remover : Node::DeleteListener {
        Node::DeleteListener* victim;
        std::vector<std::string>* journal;
        void onNodeDeleted(Node* node) override {
            journal->push_back("remover");
            node->removeDeleteListener(victim);
        }
    } remover;
    remover.victim = &victim;
    remover.journal = &journal;

    Node* const node = new Node("n", 0);
    // The remover is registered last and therefore told first, while the victim is still waiting
    // for its turn. The victim must then be skipped, so the node can't work from a copy of the
    // list taken before the first call.
    node->addDeleteListener(&victim);
    node->addDeleteListener(&remover);
    delete node;
    EXPECT_EQ(journal, std::vector<std::string>{"remover"});
}

// The order is depth-first with the parent ahead of its children: a and both its children are told
// before b, the sibling of a. The top also leaves the list of the surviving root.
TEST(NodeTest, DeletingASubtreeTellsParentsFirstAndChildrenInOrder) {
    std::vector<std::string> journal;
    JournalListener listener("L", journal);
    // top -> {a -> {a1, a2}, b}, all under a surviving root.
    Node root("root", 0);
    Node* const top = new Node("top", 0);
    Node* const a = new Node("a", 0);
    Node* const b = new Node("b", 0);
    Node* const a1 = new Node("a1", 0);
    Node* const a2 = new Node("a2", 0);
    root.addChild(top, AppendChildIndex);
    top->addChild(a, AppendChildIndex);
    top->addChild(b, AppendChildIndex);
    a->addChild(a1, AppendChildIndex);
    a->addChild(a2, AppendChildIndex);
    for (Node* n : {top, a, b, a1, a2})
        n->addDeleteListener(&listener);
    // The ids are read beforehand because the nodes are gone when the lookup is checked.
    const u32 ids[] = {top->getId(), a->getId(), a2->getId()};

    delete top;
    EXPECT_EQ(journal, (std::vector<std::string>{"L:top", "L:a", "L:a1", "L:a2", "L:b"}));
    EXPECT_EQ(root.getNumChildren(), 0u);
    for (const u32 id : ids)
        EXPECT_EQ(EntityManager::getInstance().getEntity(id), nullptr);
}

TEST(NodeTest, DeleteListenersSeeTheWholeNodeStillLinked) {
    TransformGroup root("root");
    Camera* const camera = new Camera("camera", 60.0f, 0.5f, 900.0f);
    LightSource* const light = new LightSource("light", LightSourceDesc{});
    root.addChild(camera, AppendChildIndex);
    camera->addChild(light, AppendChildIndex);
    camera->setTranslation({2.0f, 0.0f, 0.0f});
    light->setTranslation({4.0f, 0.0f, 0.0f});
    light->setRange(25.0f);
    light->setRenderRecord(std::make_unique<LightSource::RenderRecord>());
    root.setTranslation({10.0f, 0.0f, 0.0f}); // the listeners compute world matrices anew
    InspectingListener listener;
    camera->addDeleteListener(&listener);
    light->addDeleteListener(&listener);

    // Deletes through the base class pointer, so the notification can't depend on the caller
    // knowing the node's real type.
    delete static_cast<Entity*>(camera); // as the script function does
    using Seen = InspectingListener::Seen;
    // The world x adds up along the parents: 10 + 2 = 12 for the camera and 10 + 2 + 4 = 16 for
    // the light. The light still has the camera as its parent although the camera was told first,
    // and both ids are already gone from the entity manager.
    const std::vector<Seen> expected = {
        {"camera", false, &root, 60.0f, false, 12.0f},
        {"light", false, camera, 25.0f, true, 16.0f},
    };
    EXPECT_EQ(listener.seen, expected);
    EXPECT_EQ(root.getNumChildren(), 0u);
}

TEST(NodeTest, ADeleteListenerMayDeleteAChildOfTheDyingNode) {
    std::vector<std::string> journal;
    JournalListener listener("L", journal);
    // top -> {a, b -> {b1}}; the owner of top deletes b itself when top goes.
    Node* const top = new Node("top", 0);
    Node* const a = new Node("a", 0);
    Node* const b = new Node("b", 0);
    Node* const b1 = new Node("b1", 0);
    top->addChild(a, AppendChildIndex);
    top->addChild(b, AppendChildIndex);
    b->addChild(b1, AppendChildIndex);
    for (Node* n : {top, a, b, b1})
        n->addDeleteListener(&listener);
    struct Owner : Node::DeleteListener {
        Node* part = nullptr;
        void onNodeDeleted(Node*) override { delete part; }
    } owner;
    owner.part = b;
    // Registered after the journal's listener, so it runs first: b and b1 are deleted and logged
    // before top itself is. When top then goes through its children, only a is left.
    top->addDeleteListener(&owner);

    delete top; // each node once: ASan tells a double deletion
    EXPECT_EQ(journal, (std::vector<std::string>{"L:b", "L:b1", "L:top", "L:a"}));
}

// The names of the subtree below node, depth-first.
std::vector<std::string> namesBelow(const Node& node) {
    std::vector<std::string> names;
    for (u32 i = 0; i < node.getNumChildren(); ++i) {
        const Node& child = *node.getChildAt(i);
        names.emplace_back(child.getName());
        for (std::string& name : namesBelow(child))
            names.push_back(std::move(name));
    }
    return names;
}

TEST(NodeTest, ADeleteListenerMayDeleteItsNodeOrAnAncestor) {
    // root -> g -> p -> {a -> {c}, s}; a listener of node `from`, told before the journal's,
    // deletes `victim` while `start` is being deleted. Each node goes once (ASan tells a
    // double deletion), and the victim's other nodes go as they would alone.
    enum { G, P, A, C, S };
    // start, from and victim are indices into the nodes array below, in the order of the enum.
    // left holds the names still below root afterwards.
    struct Case {
        int start, from, victim;
        std::vector<std::string> journal;
        std::vector<std::string> left;
    };
    // In the fourth case p is deleted, so p and a are told. The listener at c then deletes g,
    // which is told at once, while p and a, already told, are not told again. After that c's own
    // journal entry follows, then s, giving p, a, g, c, s. In the second case a is already being
    // deleted when p goes, so s is told before a gets its entry.
    const Case cases[] = {
        {A, A, A, {"L:a", "L:c"}, {"g", "p", "s"}},
        {A, A, P, {"L:p", "L:s", "L:a", "L:c"}, {"g"}},
        {A, A, G, {"L:g", "L:p", "L:s", "L:a", "L:c"}, {}},
        {P, C, G, {"L:p", "L:a", "L:g", "L:c", "L:s"}, {}},
        {P, C, P, {"L:p", "L:a", "L:c", "L:s"}, {"g"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> journal;
        JournalListener listener("L", journal);
        Node* const root = new Node("root", 0);
        Node* const nodes[] = {new Node("g", 0), new Node("p", 0), new Node("a", 0),
                               new Node("c", 0), new Node("s", 0)};
        root->addChild(nodes[G], AppendChildIndex);
        nodes[G]->addChild(nodes[P], AppendChildIndex);
        nodes[P]->addChild(nodes[A], AppendChildIndex);
        nodes[P]->addChild(nodes[S], AppendChildIndex);
        nodes[A]->addChild(nodes[C], AppendChildIndex);
        for (Node* n : nodes)
            n->addDeleteListener(&listener);
        struct Deleter : Node::DeleteListener {
            Node* victim = nullptr;
            void onNodeDeleted(Node*) override { delete victim; }
        } deleter;
        deleter.victim = nodes[c.victim];
        nodes[c.from]->addDeleteListener(&deleter);

        delete nodes[c.start];
        // Indexing the string by the enum value gives the node's letter, so start P and victim G
        // read "start p, victim g". The letters must stay in the order of the enum.
        const std::string label = std::string("start ") + "gpacs"[c.start] + ", victim " +
                                  "gpacs"[c.victim];
        EXPECT_EQ(journal, c.journal) << label;
        EXPECT_EQ(namesBelow(*root), c.left) << label;
        // Comes after the comparisons because nodes that were left still carry the journal's
        // listener and add their entries when root takes them along.
        delete root;
    }
}

TEST(NodeTest, DeletesAVeryDeepChain) {
    // Far deeper than the call stack could take with a frame or two per level.
    std::vector<std::string> journal;
    JournalListener listener("L", journal);
    Node* const top = new Node("top", 0);
    Node* leaf = top;
    for (u32 i = 0; i < 200000; ++i) {
        Node* const next = new Node(nullptr, 0);
        leaf->addChild(next, AppendChildIndex);
        leaf = next;
    }
    // Only the two ends carry a listener, so the journal stays at two entries and shows that the
    // notice ran from the top down to the deepest node.
    leaf->setName("leaf");
    leaf->addDeleteListener(&listener);
    top->addDeleteListener(&listener);

    delete top;
    EXPECT_EQ(journal, (std::vector<std::string>{"L:top", "L:leaf"}));
}

TEST(NodeTest, ChildListFollowsRandomLinksAndRemovals) {
    // Removals from the front take a shortcut; the list must read as a plain vector would.
    Node parent("parent", 0);
    std::vector<Node*> model;
    // The pool owns the nodes and keeps removed ones alive, so no address is used twice and a
    // pointer in the model stands for one node throughout. The parent only links them.
    std::vector<std::unique_ptr<Node>> pool;
    std::mt19937 random(11);
    for (u32 step = 0; step < 4000; ++step) {
        const u32 count = static_cast<u32>(model.size());
        const u32 choice = random() % 5; // more links than removals: the list grows
        // Choice 0 appends, 1 and 2 insert at a random place, 3 removes the front and 4 a random
        // child. An empty list links whatever the choice. Three links to two removals give about
        // 4000 / 5 = 800 children at the end.
        if (choice < 3 || count == 0) {
            pool.push_back(std::make_unique<Node>(nullptr, 0));
            const u32 index = choice == 0 ? AppendChildIndex : random() % (count + 1);
            const u32 placed = parent.addChild(pool.back().get(), index);
            model.insert(model.begin() + std::min(index, count), pool.back().get());
            // Asserts rather than expects: once list and model differ, the later steps would
            // compare nothing useful.
            ASSERT_EQ(placed, std::min(index, count));
        } else {
            const u32 index = choice == 3 ? 0 : random() % count;
            parent.removeChildAt(index, false);
            EXPECT_EQ(model[index]->getParent(), nullptr);
            model.erase(model.begin() + index);
        }
        ASSERT_EQ(parent.getNumChildren(), model.size());
        for (u32 i = 0; i < model.size(); ++i)
            ASSERT_EQ(parent.getChildAt(i), model[i]);
        if (!model.empty()) {
            // Looks up the front, middle and last child, because an index kept relative to a moved
            // front would go wrong in different places. With one child all three are 0.
            for (const u32 i : {u32{0}, static_cast<u32>(model.size() / 2),
                                static_cast<u32>(model.size() - 1)})
                ASSERT_EQ(parent.findChild(model[i]), i);
        }
        EXPECT_EQ(parent.getChildAt(static_cast<u32>(model.size())), nullptr);
    }
    // Empties the list from the front without deleting, since the pool frees the nodes.
    while (parent.getNumChildren() != 0)
        parent.removeChildAt(0, false);
}

TEST(NodeTest, DeletesAVeryWideGroup) {
    // Each child leaves its dying parent's list from the front: that must not move the rest.
    std::vector<std::string> journal;
    JournalListener listener("L", journal);
    Node* const top = new Node("top", 0);
    for (u32 i = 0; i < 200000; ++i)
        top->addChild(new Node(nullptr, 0), AppendChildIndex);
    Node* const first = top->getChildAt(0);
    Node* const last = top->getChildAt(top->getNumChildren() - 1);
    first->setName("first");
    last->setName("last");
    first->addDeleteListener(&listener);
    last->addDeleteListener(&listener);

    // The top has no listener, so the journal starts with its first child.
    delete top;
    EXPECT_EQ(journal, (std::vector<std::string>{"L:first", "L:last"}));
}

TEST(NodeTest, DeletedNodesLeaveNoDanglingPointersInTheirWatchers) {
    TransformGroup root("root");
    TransformGroup* const parent = new TransformGroup("parent");
    TransformGroup* const child = new TransformGroup("child");
    root.addChild(parent, AppendChildIndex);
    parent->addChild(child, AppendChildIndex);
    NodeWatcher watchParent(parent), watchChild(child);

    // A new group starts with its world transform marked dirty. Computing it here makes the
    // parent's move a fresh change, which the watcher counts once.
    child->getWorldTransform();
    parent->setTranslation({1.0f, 0.0f, 0.0f});
    EXPECT_EQ(watchChild.moves, 1u);

    delete parent; // takes the child along
    EXPECT_EQ(watchParent.node, nullptr);
    EXPECT_EQ(watchChild.node, nullptr);
    root.setTranslation({2.0f, 0.0f, 0.0f}); // reaches no freed node (ASan would tell)
    EXPECT_EQ(root.getNumChildren(), 0u);
}

TEST(NodeTest, AWatcherThatDiesFirstUnregisters) {
    TransformGroup node("node");
    { NodeWatcher shortLived(&node); }
    node.setTranslation({1.0f, 2.0f, 3.0f}); // would call the freed listener otherwise
}

TEST(NodeTest, DeletedSceneRootStopsBeingTheRoot) {
    TransformGroup* const root = new TransformGroup("RootNode");
    // The scene root is static, so a pointer left behind would outlast this test and reach the
    // ones after it.
    RawTransformGroup::setSceneRoot(root);
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), root);
    delete root;
    EXPECT_EQ(RawTransformGroup::getSceneRoot(), nullptr);
}

TEST(NodeTest, ClassBitsOfTheNodeKinds) {
    Node node("n", 0);
    TransformGroup group("g");
    EXPECT_EQ(node.getClassBits(), u32(EntityClassNode));
    EXPECT_EQ(group.getClassBits(), 0x2u | 0x10u | 0x20u | 0x40u);
    EXPECT_EQ(group.getScriptClassId(), 27u);
    // Compares the whole flag word: a new group is visible, has no valid world transform yet and
    // carries no other flag.
    EXPECT_EQ(group.getFlags(), u32(NodeFlagVisible | NodeFlagWorldTransformDirty));
    EXPECT_EQ(EntityManager::getInstance().getEntity(group.getId()), &group);
}
