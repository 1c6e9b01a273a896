// The script methods of keyframe animation: finding a node's character set, and switching
// the set's four tracks, assigning their clips and setting their times, speeds, loop
// states and blend weights. A track outside 0 to 3 or a clip index outside the clip list
// is refused without touching the set; getters then answer 0, false or -1.

#include "base/scene/CharacterSet.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

// Gives null for an entity of another class, which the setters below take as nothing to do and the
// getters as a reason to answer their default. The object itself must not be null, as its class
// bits are read at once.
CharacterSet* asCharacterSet(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassCharacterSet ? static_cast<CharacterSet*>(entity)
                                                            : nullptr;
}

// Negative numbers turn into indexes far outside any list.
u32 indexArgument(const ScriptCallFrame* frame, u32 slot) {
    // For example, -1 becomes 4294967295, so a single upper-bound check catches negative and too
    // large numbers alike.
    return static_cast<u32>(intArgument(frame->args[slot]));
}

void getAnimCharacterSet(void* object, ScriptCallFrame* frame) {
    Entity* const entity = static_cast<Entity*>(object);
    // The class is tested first because only a TransformGroup can be asked for its set; other
    // entities answer 0.
    const bool isGroup = entity->getClassBits() & EntityClassTransformGroup;
    const RefCounted* const set =
        isGroup ? static_cast<TransformGroup*>(entity)->getCharacterSet() : nullptr;
    // The id goes out as a double, since a 32-bit float would turn 16777217 into 16777216 and name
    // another entity. The downcast relies on the group's set being a CharacterSet.
    frame->results[0].setNumber(set != nullptr ? static_cast<const CharacterSet*>(set)->getId() : 0);
}

// One body serves enableAnimTrack and disableAnimTrack; the method table picks the value, so the
// script passes only the track.
template <bool enabled>
void setTrackEnabled(void* object, ScriptCallFrame* frame) {
    if (CharacterSet* const set = asCharacterSet(object))
        set->setTrackEnabled(indexArgument(frame, 0), enabled);
}

// Answers for one flag fixed at compile time. The table uses it for both the enabled and the
// clip-assigned query, and an object that is no character set gives false.
template <u32 flag>
void hasTrackFlag(void* object, ScriptCallFrame* frame) {
    const CharacterSet* const set = asCharacterSet(object);
    frame->results[0].setBool(set != nullptr && set->hasTrackFlag(indexArgument(frame, 0), flag));
}

void setAnimTrackSpeedScale(void* object, ScriptCallFrame* frame) {
    if (CharacterSet* const set = asCharacterSet(object))
        set->setTrackSpeed(indexArgument(frame, 0), floatArgument(frame->args[1]));
}

void setAnimTrackLoopState(void* object, ScriptCallFrame* frame) {
    if (CharacterSet* const set = asCharacterSet(object))
        set->setTrackLooping(indexArgument(frame, 0), boolArgument(frame->args[1]));
}

// The pose is applied at once only for the boolean true; a bad track changes nothing.
void setAnimTrackTime(void* object, ScriptCallFrame* frame) {
    CharacterSet* const set = asCharacterSet(object);
    const u32 track = indexArgument(frame, 0);
    // The range is checked here, although the set refuses bad tracks itself, because the update
    // below would otherwise still run for a track that does not exist.
    if (set == nullptr || track >= CharacterSet::NumTracks) return;
    set->setTrackTime(track, floatArgument(frame->args[1]));
    // A step of 0 seconds lets no time pass, so the pose is worked out for the time just set.
    // Without it the new time shows only at the next update.
    if (boolArgument(frame->args[2])) set->update(0.0f);
}

void getAnimTrackTime(void* object, ScriptCallFrame* frame) {
    const CharacterSet* const set = asCharacterSet(object);
    frame->results[0].setFloat(set != nullptr ? set->getTrackTime(indexArgument(frame, 0)) : 0.0f);
}

void getAnimClipDuration(void* object, ScriptCallFrame* frame) {
    const CharacterSet* const set = asCharacterSet(object);
    // The argument is an index into the clip list here, not a track. To get the length of what a
    // track plays, a script first asks getAnimTrackAssignedClip for the index.
    const AnimationClip* const clip = set != nullptr ? set->getClip(indexArgument(frame, 0)) : nullptr;
    frame->results[0].setFloat(clip != nullptr ? clip->getDuration() : 0.0f);
}

void setAnimTrackBlendWeight(void* object, ScriptCallFrame* frame) {
    if (CharacterSet* const set = asCharacterSet(object))
        set->setTrackBlendWeight(indexArgument(frame, 0), floatArgument(frame->args[1]));
}

void getAnimTrackBlendWeight(void* object, ScriptCallFrame* frame) {
    const CharacterSet* const set = asCharacterSet(object);
    frame->results[0].setFloat(set != nullptr ? set->getTrackBlendWeight(indexArgument(frame, 0))
                                              : 0.0f);
}

void getAnimClipIndex(void* object, ScriptCallFrame* frame) {
    const CharacterSet* const set = asCharacterSet(object);
    // Looks the clip up by name. The index found is what assignAnimTrackClip and
    // getAnimClipDuration take.
    frame->results[0].setInt(set != nullptr ? set->getClipIndex(stringArgument(frame->args[0])) : -1);
}

void assignAnimTrackClip(void* object, ScriptCallFrame* frame) {
    // Track first, then clip. Both go through indexArgument, so a negative clip index, such as the
    // -1 of a failed name lookup, is out of range and refused.
    if (CharacterSet* const set = asCharacterSet(object))
        set->assignTrackClip(indexArgument(frame, 0), indexArgument(frame, 1));
}

void getAnimTrackAssignedClip(void* object, ScriptCallFrame* frame) {
    const CharacterSet* const set = asCharacterSet(object);
    // The default is -1 and not 0, because 0 is the index of the first clip.
    frame->results[0].setInt(set != nullptr ? set->getTrackClip(indexArgument(frame, 0)) : -1);
}

void clearAnimTrackClip(void* object, ScriptCallFrame* frame) {
    if (CharacterSet* const set = asCharacterSet(object)) set->clearTrackClip(indexArgument(frame, 0));
}

void getAnimNumOfClips(void* object, ScriptCallFrame* frame) {
    const CharacterSet* const set = asCharacterSet(object);
    // Valid clip indexes run from 0 to one less than this number; an object without a set reports
    // 0, so a script's loop over its clips does not run.
    frame->results[0].setInt(set != nullptr ? static_cast<i32>(set->getNumClips()) : 0);
}

constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;
constexpr u32 S = ScriptTypeString;
constexpr u32 B = ScriptTypeBoolean;
// Used for the last parameter of setAnimTrackTime, which tests the value itself through
// boolArgument.
constexpr u32 Any = ScriptTypeNone;

// The class name in each entry says whose objects get the method: finding the set starts from a
// TransformGroup, and the rest work on the CharacterSet found. The type lists must agree with the
// slots the functions read; the second list is left out where nothing is returned.
const ScriptApiMethod methods[] = {
    {"TransformGroup", Method("getAnimCharacterSet", getAnimCharacterSet, {}, {I})},
    {"CharacterSet", Method("enableAnimTrack", setTrackEnabled<true>, {I})},
    {"CharacterSet", Method("disableAnimTrack", setTrackEnabled<false>, {I})},
    {"CharacterSet",
     Method("isAnimTrackEnabled", hasTrackFlag<CharacterSet::TrackEnabled>, {I}, {B})},
    {"CharacterSet", Method("setAnimTrackSpeedScale", setAnimTrackSpeedScale, {I, F})},
    {"CharacterSet", Method("setAnimTrackLoopState", setAnimTrackLoopState, {I, B})},
    {"CharacterSet", Method("setAnimTrackTime", setAnimTrackTime, {I, F, Any})},
    {"CharacterSet", Method("getAnimTrackTime", getAnimTrackTime, {I}, {F})},
    {"CharacterSet", Method("getAnimClipDuration", getAnimClipDuration, {I}, {F})},
    {"CharacterSet", Method("setAnimTrackBlendWeight", setAnimTrackBlendWeight, {I, F})},
    {"CharacterSet", Method("getAnimTrackBlendWeight", getAnimTrackBlendWeight, {I}, {F})},
    {"CharacterSet", Method("getAnimClipIndex", getAnimClipIndex, {S}, {I})},
    {"CharacterSet", Method("assignAnimTrackClip", assignAnimTrackClip, {I, I})},
    {"CharacterSet",
     Method("isAnimTrackClipAssigned", hasTrackFlag<CharacterSet::TrackClipAssigned>, {I}, {B})},
    {"CharacterSet", Method("getAnimTrackAssignedClip", getAnimTrackAssignedClip, {I}, {I})},
    {"CharacterSet", Method("clearAnimTrackClip", clearAnimTrackClip, {I})},
    {"CharacterSet", Method("getAnimNumOfClips", getAnimNumOfClips, {}, {I})},
};

} // namespace

// Only methods are handed over; the list of free functions stays empty. The table has static
// storage, so it remains valid after the return.
ScriptApiArea getAnimationScriptApi() {
    return {{}, methods, nullptr};
}
