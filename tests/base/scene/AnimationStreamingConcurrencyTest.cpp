// Scenes with animation sets built on the scene streaming thread while the main thread
// runs the per-frame update list, into which their character sets enter as they are made.

#include "base/core/StreamManager.h"
#include "base/core/UpdateableManager.h"
#include "base/scene/CharacterSet.h"
#include "base/loader/IStreamingCallback.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DStreamingManager.h"
#include "support/MemoryFileLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Plays the first node's clip and counts the roots whose first node then moved.
class PlayingCallback : public IStreamingCallback {
public:
    // Keeps a reference to the test's counter, so the counter must outlive the callback that the
    // manager is given.
    explicit PlayingCallback(u32& moved) : moved(moved) {}
    // The chain of null checks lets a root that is null, a node with no set or a set that never
    // bound simply go uncounted, so the test fails on its final count instead of crashing.
    bool onLoaded(TransformGroup* root) override {
        auto* const node = root != nullptr ? static_cast<TransformGroup*>(root->getChildAt(0)) : nullptr;
        auto* const set = node != nullptr ? static_cast<CharacterSet*>(node->getCharacterSet()) : nullptr;
        if (set != nullptr && set->isBound()) {
            set->assignTrackClip(0, 0);
            set->setTrackEnabled(0, true);
            // Half of the 1000 ms clip, which runs linearly from x = 0 to x = 10, so the node must
            // stand at exactly 5.
            set->setTrackTime(0, 500.0f);
            // A step of 0 writes the pose without moving the track time away from 500.
            set->update(0.0f);
            if (node->getTranslation().x == 5.0f) ++moved;
        }
        // The callback owns the root it receives and frees it on every path; deleting null does
        // nothing.
        delete root;
        return true;
    }

private:
    u32& moved;
};

// Node ids count from 1 in both the scene and the clip, so each node has one Keyframes element
// carrying its id.
std::string animatedScene(u32 nodes) {
    std::string text = "<y3D version=\"1.6\" name=\"herd\"><Scene>";
    std::string tracks;
    for (u32 i = 1; i <= nodes; ++i) {
        text += "<TransformGroup name=\"n\" nodeId=\"" + std::to_string(i) + "\"/>";
        tracks += "<Keyframes nodeId=\"" + std::to_string(i) +
                  "\"><Keyframe time=\"0\" translation=\"0 0 0\" iptin=\"linear\" iptout=\"linear\"/>"
                  "<Keyframe time=\"1000\" translation=\"10 0 0\" iptin=\"linear\" iptout=\"linear\"/>"
                  "</Keyframes>";
    }
    return text + "</Scene><Animation><AnimationSets><AnimationSet name=\"walk\">"
                  "<Clip name=\"step\" duration=\"1000\">" + tracks +
           "</Clip></AnimationSet></AnimationSets></Animation></y3D>";
}

TEST(AnimationStreamingTest, SetsBuiltInTheBackgroundArePlayableOnTheMainThread) {
    constexpr u32 Scenes = 12;
    for (u32 i = 0; i < Scenes; ++i)
        MemoryFileLoader::global().files["memory/herd/" + std::to_string(i) + ".y3d"] = animatedScene(40);
    u32 moved = 0;
    {
        // The inner scope ends the manager before the files it may still be reading are cleared.
        Y3DStreamingManager manager;
        for (u32 i = 0; i < Scenes; ++i)
            manager.enqueue(("memory/herd/" + std::to_string(i) + ".y3d").c_str(), false, false, false,
                            new PlayingCallback(moved));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The deadline turns a scene that never arrives into a failed count instead of an endless
        // loop.
        while (moved < Scenes && std::chrono::steady_clock::now() < deadline) {
            UpdateableManager::getInstance().update(16.0f);
            StreamManager::getInstance().update(2.0f);
        }
    }
    EXPECT_EQ(moved, Scenes);
    MemoryFileLoader::global().files.clear();
}

} // namespace
