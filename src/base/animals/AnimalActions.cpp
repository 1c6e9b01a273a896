/*
 * Carries out the leaf steps of an animal's behaviour tree by passing commands to its locomotion
 * and polling their outcome. The two pick actions write entity.state.target, which the move action
 * turns into a command, so a pick has to run before a move. A feeding place reserved by the pick
 * stays reserved through a successful walk and is released when the walk fails or grazing ends.
 */
#include "base/animals/AnimalActions.h"

#include "base/animals/AnimalEntity.h"
#include "base/animals/AnimalWorld.h"
#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/animals/IProximityQuery.h"
#include "base/scene/AudioSource.h"
#include "base/util/Random.h"

namespace {

constexpr u32 RandomTargetAttempts = 10;

void showSound(AudioSource* sound, bool visible) {
    if (sound != nullptr && sound->isVisible() != visible) sound->setVisibility(visible);
}

} // namespace

AnimalLocomotionSystem& AnimalAction::locomotion() const {
    return entity.locomotion;
}

// Busy is tested first because the success flag is read only for a command that has ended.
BTStatus AnimalAction::commandStatus() const {
    if (locomotion().isBusy()) return BTStatusRunning;
    return locomotion().hasSucceeded() ? BTStatusSuccess : BTStatusFailure;
}

void AnimalAction::startTimedCommand(u32 kind, f32 minimum, f32 maximum) {
    const f32 r = static_cast<f32>(RandomGenerator::getInstance().next()) /
                  static_cast<f32>(RandomGenerator::MaxValue);
    AnimalLocomotionCommand command;
    command.kind = kind;
    command.duration = minimum + r * (maximum - minimum);
    command.position = entity.state.position;
    command.direction = {0.0f, 0.0f, 1.0f};
    locomotion().startCommand(command);
}

void AnimalAction::showEatSound(bool visible) const {
    showSound(entity.state.eatSound, visible);
}

// The leading :: selects the free function; without it the name would resolve to this method.
void AnimalAction::releaseFeedingPlace() const {
    ::releaseFeedingPlace(entity.state, world);
}

// Candidates are written straight into the target, so after a failure it can hold a rejected
// point. A missing navigation query fails at once.
BTStatus AnimalPickRandomTargetAction::update() {
    AnimalState& state = entity.state;
    state.target.direction = {1.0f, 0.0f, 0.0f};
    state.target.faceDirection = false;
    DetourNavigationMeshQuery* const query = world.navigationQuery;
    for (u32 attempt = 0; attempt < RandomTargetAttempts && query != nullptr; ++attempt) {
        if (query->getRandomPoint(state.target.position) &&
            !world.proximityQuery->isPositionOccupied(state.target.position, state.radius,
                                                      state.typeIndex, state.indexInType))
            return BTStatusSuccess;
    }
    return BTStatusFailure;
}

// Of equal amounts the lowest index wins: unreserved places holding 5, 8 and 8 give index 1.
BTStatus AnimalPickFeedingTargetAction::update() {
    i32 best = -1;
    for (u32 i = 0; i < world.feedingPlaceCount; ++i) {
        const FeedingPlace& place = world.feedingPlaces[i];
        if (place.reserved || !(place.amount > 0.0f)) continue;
        if (best < 0 || place.amount > world.feedingPlaces[best].amount) best = static_cast<i32>(i);
    }
    if (best < 0) return BTStatusFailure;
    FeedingPlace& place = world.feedingPlaces[best];
    // Reserved at the moment of choice, so that another animal's pick passes over this place while
    // this one is still walking.
    place.reserved = true;
    AnimalState& state = entity.state;
    state.feedingPlaceIndex = best;
    state.target.position = place.position;
    state.target.direction = place.direction;
    state.target.faceDirection = true;
    return BTStatusSuccess;
}

void AnimalMoveToTargetAction::onInitialize() {
    const AnimalTarget& target = entity.state.target;
    AnimalLocomotionCommand command;
    command.kind = AnimalLocomotionCommand::Move;
    command.position = target.position;
    command.direction = target.direction;
    command.faceDirection = target.faceDirection;
    locomotion().startCommand(command);
    showSound(entity.state.walkSound, true);
}

BTStatus AnimalMoveToTargetAction::update() {
    const BTStatus status = commandStatus();
    if (status == BTStatusFailure) releaseFeedingPlace();
    return status;
}

void AnimalMoveToTargetAction::onTerminate(BTStatus) {
    showSound(entity.state.walkSound, false);
}

// When eating is not allowed now, no command starts and no sound plays; the action's update then
// reads the status the locomotion already has.
void AnimalAction::startEating(u32 kind, f32 minimum, f32 maximum) {
    if (!world.canEatDuringNight && !world.isDay()) return;
    startTimedCommand(kind, minimum, maximum);
    showEatSound(true);
}

void AnimalGrazingAction::onInitialize() {
    startEating(AnimalLocomotionCommand::Graze, world.eatTimeMin, world.eatTimeMax);
}

void AnimalGrazingAction::onTerminate(BTStatus) {
    showEatSound(false);
    releaseFeedingPlace();
}

void AnimalChewAction::onInitialize() {
    startEating(AnimalLocomotionCommand::Chew, world.chewTimeMin, world.chewTimeMax);
}

void AnimalChewAction::onTerminate(BTStatus) {
    showEatSound(false);
}

// By day no command is started, so update reports the locomotion's existing status.
void AnimalSleepingAction::onInitialize() {
    if (world.isDay()) return;
    startTimedCommand(AnimalLocomotionCommand::Sleep, world.sleepTimeMin, world.sleepTimeMax);
}
