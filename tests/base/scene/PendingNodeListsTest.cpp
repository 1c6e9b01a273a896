#include "base/scene/PendingNodeLists.h"
#include "base/scene/TransformGroup.h"

#include <gtest/gtest.h>

namespace {

// A node kind with a culling entry, queueing itself as lights and audio sources do.
class QueueingNode : public TransformGroup {
public:
    QueueingNode() : TransformGroup("light") {}
    ~QueueingNode() override { PendingNodeLists::getInstance().remove(PendingLightSources, this); }
    void markDirty(u32 mask, u32 mode) override {
        TransformGroup::markDirty(mask, mode);
        if (mask & (DirtyTransform | DirtyVisibility)) {
            setFlags(NodeFlagCullingEntryDirty | NodeFlagBoundsDirty, true);
            PendingNodeLists::getInstance().queue(PendingLightSources, this, NodeFlagQueued);
        }
    }
};

} // namespace

TEST(PendingNodeListsTest, NodesQueueOnceAndOnlyWhenTheyCount) {
    std::vector<ScenegraphNode*>& list =
        PendingNodeLists::getInstance().getList(PendingLightSources);
    list.clear();
    TransformGroup root("RootNode");
    RawTransformGroup::setSceneRoot(&root);
    QueueingNode* const light = new QueueingNode;

    // Neither visible below the root nor in a culling grid: no change queues it.
    light->setTranslation({1, 0, 0});
    EXPECT_TRUE(list.empty());

    root.addChild(light, AppendChildIndex);
    light->setTranslation({2, 0, 0});
    EXPECT_EQ(list, std::vector<ScenegraphNode*>{light});
    EXPECT_TRUE(light->hasFlags(NodeFlagQueued | NodeFlagCullingEntryDirty));

    // A node deleted while queued leaves the list.
    delete light;
    EXPECT_TRUE(list.empty());
    RawTransformGroup::setSceneRoot(nullptr);
}
