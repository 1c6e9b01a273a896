#pragma once

#include "base/animals/BTBehavior.h"

class AnimalLocomotionSystem;
class BTScheduler;
struct AnimalEntity;
struct AnimalWorld;

// The leaves of an animal's behaviour tree. Each holds the animal's scheduler, its world
// and its entity (and through it the locomotion); none owns them.
class AnimalAction : public BTBehavior {
public:
    AnimalAction(BTScheduler& scheduler, AnimalWorld& world, AnimalEntity& entity)
        : scheduler(scheduler), world(world), entity(entity) {}

protected:
    AnimalLocomotionSystem& locomotion() const;
    // Running while the locomotion is busy, then its outcome.
    BTStatus commandStatus() const;
    // Starts a graze, chew or sleep command of a random duration between min and max.
    void startTimedCommand(u32 kind, f32 minimum, f32 maximum);
    // The same for grazing and chewing, by day or whenever the herd eats at night, with the
    // eating sound.
    void startEating(u32 kind, f32 minimum, f32 maximum);
    void showEatSound(bool visible) const;
    void releaseFeedingPlace() const;

    BTScheduler& scheduler;
    AnimalWorld& world;
    AnimalEntity& entity;
};

// A free random point of the mesh as the target, in up to 10 attempts.
class AnimalPickRandomTargetAction : public AnimalAction {
public:
    using AnimalAction::AnimalAction;
    BTStatus update() override;
};

// The unreserved feeding place with the most food (above 0) as the target.
class AnimalPickFeedingTargetAction : public AnimalAction {
public:
    using AnimalAction::AnimalAction;
    BTStatus update() override;
};

// Walks to the target, with the walk sound.
class AnimalMoveToTargetAction : public AnimalAction {
public:
    using AnimalAction::AnimalAction;
    void onInitialize() override;
    BTStatus update() override;
    void onTerminate(BTStatus status) override;
};

// Grazes by day (at any time when the herd eats at night), then frees the feeding place.
class AnimalGrazingAction : public AnimalAction {
public:
    using AnimalAction::AnimalAction;
    void onInitialize() override;
    BTStatus update() override { return commandStatus(); }
    void onTerminate(BTStatus status) override;
};

// Chews the cud, at the times grazing happens.
class AnimalChewAction : public AnimalAction {
public:
    using AnimalAction::AnimalAction;
    void onInitialize() override;
    BTStatus update() override { return commandStatus(); }
    void onTerminate(BTStatus status) override;
};

// Sleeps at night.
class AnimalSleepingAction : public AnimalAction {
public:
    using AnimalAction::AnimalAction;
    void onInitialize() override;
    BTStatus update() override { return commandStatus(); }
};
