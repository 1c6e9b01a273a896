/*
 * Fills one animal type's locomotion settings from two linked XML files. The first gives the
 * steering values and names the second, which holds the animation states and the transitions
 * between them. Accepted transitions are stored in a list, and a state-by-state table of indices
 * into that list gives the one for a pair directly. Each early return keeps what was read before
 * it, so a config can end up with new steering values but no states.
 */
#include "base/animals/AnimalLocomotionConfig.h"

#include "base/animals/AnimalFileKeys.h"
#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Tests against the table's size, not the number of states read: with three states read, state 7
// still passes.
bool isTableState(i32 state) {
    return state >= 0 && state < static_cast<i32>(AnimalLocomotionConfig::MaxStates);
}

// A state's number is its position in the file, so reordering the elements changes what the
// transitions refer to.
void readStates(const AnimalFileKeys& keys, AnimalLocomotionConfig& config) {
    const u32 count = keys.childCount("animation.states", AnimalLocomotionConfig::MaxStates);
    for (u32 i = 0; i < count && config.stateCount < AnimalLocomotionConfig::MaxStates; ++i) {
        const std::string state = AnimalFileKeys::expand("animation.states.state(%d)", "", i);
        const char* const type = keys.text(state + "#type");
        const bool blend = type != nullptr && std::strcmp(type, "blend") == 0;
        AnimalAnimationState& desc = config.states[config.stateCount++];
        desc.clip0 = keys.getInt(state + "#clip0", 0);
        desc.clip1 = blend ? keys.getInt(state + "#clip1", 0) : 0;
        desc.start = keys.getFloat(state + "#start");
        desc.speed = keys.getFloat(state + "#speed");
    }
}

// A blend time beyond the floats would make every blend weight of the cross-fade NaN: it
// counts as none, the attribute's default.
f32 readBlendTime(const AnimalFileKeys& keys, const std::string& key) {
    const f32 time = keys.getFloat(key);
    return std::isfinite(time) ? time : 0.0f;
}

void readTransitions(const AnimalFileKeys& keys, AnimalLocomotionConfig& config) {
    const u32 count = keys.childCount("animation.transitions", AnimalLocomotionConfig::MaxTransitions);
    for (u32 i = 0; i < count && config.transitionCount < AnimalLocomotionConfig::MaxTransitions; ++i) {
        const std::string element = AnimalFileKeys::expand("animation.transitions.transition(%d)", "", i);
        AnimalAnimationTransition transition;
        transition.state0 = keys.getInt(element + "#state0", 0);
        transition.state1 = keys.getInt(element + "#state1", 0);
        const bool hasClip = keys.has(element + "#clip");
        transition.clip = hasClip ? keys.getInt(element + "#clip", -1) : -1;
        // A clip takes precedence: a blendTime given beside it is ignored.
        transition.blendTime = hasClip ? 0.0f : readBlendTime(keys, element + "#blendTime");
        if (!isTableState(transition.state0) || !isTableState(transition.state1)) {
            Log::getInstance()
                .writeText("Warning: Animal animation transition ")
                .writeUInt(i)
                .writeText(" joins states outside 0 to 9; it is not used.\n");
            // Skipping before the count goes up leaves no gap: if transition 1 is refused,
            // transition 2 is stored at index 1.
            continue;
        }
        const u32 index = config.transitionCount++;
        config.transitions[index] = transition;
        // A later transition for the same pair takes over the cell, while the earlier one stays in
        // the list. Indices stay below 10, so none collides with NoTransition.
        config.transitionTable[transition.state0][transition.state1] = static_cast<u8>(index);
    }
}

} // namespace

AnimalLocomotionConfig::AnimalLocomotionConfig() {
    // Index 0 is a real transition, so zeroed cells would not read as empty. The bytewise fill
    // works because each cell is one byte.
    std::memset(transitionTable, NoTransition, sizeof(transitionTable));
}

// Expects a fresh config: states and transitions are appended to the counts it already has.
void readLocomotionConfig(const char* fileName, AnimalLocomotionConfig& config) {
    DomXMLFile locomotion("AnimalLocomotionSystemSource", fileName, false, false);
    if (!locomotion.isLoaded()) return;
    const AnimalFileKeys keys(locomotion);
    config.steeringRadius = keys.getFloat("locomotion.steering.radius");
    config.maxForce = keys.getFloat("locomotion.steering.maxForce");
    config.maxSpeed = keys.getFloat("locomotion.steering.maxSpeed");
    const char* const animationName = keys.text("locomotion.animation#filename");
    if (animationName == nullptr) return;
    const std::string name = fileName;
    // Keeps the slash: "data/cow/loco.xml" gives "data/cow/". Without a slash, npos + 1 wraps to 0
    // and the folder is empty.
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    DomXMLFile animation("AnimalAnimalAnimationSystemSource", (folder + animationName).c_str(), false,
                         false);
    if (!animation.isLoaded()) return;
    const AnimalFileKeys animationKeys(animation);
    readStates(animationKeys, config);
    config.defaultBlendTime = readBlendTime(animationKeys, "animation.transitions#defaultBlendTime");
    readTransitions(animationKeys, config);
}
