#pragma once

#include "base/navigation/NavigationFixtures.h"
#include "base/animals/AnimalLocomotionSystem.h"
#include "base/animals/AnimalState.h"
#include "base/animals/AnimalWorld.h"
#include "base/animals/IAnimalRaycaster.h"
#include "base/physics/IRaycastReport.h"
#include "base/scene/AnimationClip.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "base/util/Random.h"
#include "base/util/VectorMath.h"

#include <string>

// Reports a ground hit at a fixed height with an upright normal, and counts the rays.
class StandInRaycaster : public IAnimalRaycaster {
public:
    u32 raycast(const Vector3& origin, const Vector3&, IRaycastReport* report, f32 maxDistance,
                bool, u32 collisionMask, bool) override {
        ++rays;
        lastOrigin = origin;
        lastLength = maxDistance;
        lastMask = collisionMask;
        if (!hits) return 0;
        report->onRaycastHit(nullptr, {origin.x, height, origin.z}, 0.0f, {0.0f, 1.0f, 0.0f}, 0);
        return 1;
    }

    u32 rays = 0;
    bool hits = true;
    f32 height = 0.0f;
    Vector3 lastOrigin{0.0f, 0.0f, 0.0f};
    f32 lastLength = 0.0f;
    u32 lastMask = 0;
};

// A node with a character set of clipCount clips, clip i lasting 1000 x (i + 1) ms.
inline TransformGroup* makeCharacterNode(u32 clipCount) {
    auto* const node = new TransformGroup("animal");
    auto* const set = new CharacterSet("animalSet", nullptr);
    for (u32 i = 0; i < clipCount; ++i)
        set->addClip(new AnimationClip(("clip" + std::to_string(i)).c_str(), 1000.0f * (i + 1)));
    node->setCharacterSet(set);
    return node;
}

// A config of the eight locomotion states, state i playing clip i (the walk pair clips 0
// and 1), at speed 1.
inline AnimalLocomotionConfig makeLocomotionConfig() {
    AnimalLocomotionConfig config;
    config.stateCount = 8;
    for (u32 i = 0; i < 8; ++i) config.states[i] = {static_cast<i32>(i), i < 2 ? 1 : 0, 0.0f, 1.0f};
    return config;
}

// A flat 20 x 20 ground from the origin.
inline TriangleSoup makeFlatGround() {
    TriangleSoup soup;
    soup.addFloor(0.0f, 0.0f, 20.0f, 20.0f, 0.0f);
    return soup;
}
