// Samples, streamed music and audio-source nodes: their create functions and methods.

#include "base/audio/IAudioBuffer.h"
#include "base/audio/StreamedSample.h"
#include "base/scene/AudioSource.h"
#include "base/scene/Sample.h"
#include "base/scene/SceneTypes.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <cmath>

namespace {

// The table entry hands methods a bare void*, which the create functions made from an Entity*. The
// cast back has to pass through Entity* first, because a derived class's base part may lie at
// another address. Nothing is checked here: the object must really be a Sample, which the "Sample"
// rows in methods stand for.
Sample* asSample(void* object) {
    return static_cast<Sample*>(static_cast<Entity*>(object));
}

// Same two-step cast as asSample, and just as unchecked, for the rows listed under
// "StreamedSample".
StreamedSample* asStreamedSample(void* object) {
    return static_cast<StreamedSample*>(static_cast<Entity*>(object));
}

// The low 32 bits of a script number; anything else reads as 0.
u32 loopsArgument(const ScriptValue& value) {
    const f64 number = floatArgument(value);
    // Converting NaN, an infinity or a value beyond the i64 range to an integer is undefined in
    // C++, so these are turned away first. The bound sits a little below 2^63, about 9.22e18.
    if (!std::isfinite(number) || std::fabs(number) >= 9.0e18) return 0;
    // Going through i64 drops the fraction and lets negative numbers wrap: 2.7 gives 2, -1 gives
    // 4294967295, and 4294967296 gives 0.
    return static_cast<u32>(static_cast<i64>(number));
}

void* createSample(ScriptCallFrame* frame) {
    // The conversion to Entity* before the pointer becomes void* is what lets asSample cast it
    // back correctly.
    return static_cast<Entity*>(new Sample(stringArgument(frame->args[0])));
}

void* createStreamedSample(ScriptCallFrame* frame) {
    return static_cast<Entity*>(new StreamedSample(stringArgument(frame->args[0])));
}

// Takes the node name, the file, three floats and the loop count, in that order.
void* createAudioSource(ScriptCallFrame* frame) {
    const ScriptValue* const args = frame->args;
    const char* const file = stringArgument(args[1]);
    // A file argument that is no string becomes "", while the name is passed on as it comes, even
    // when null.
    return static_cast<Entity*>(new AudioSource(
        stringArgument(args[0]), file != nullptr ? file : "", floatArgument(args[2]),
        floatArgument(args[3]), floatArgument(args[4]), loopsArgument(args[5]), nullptr));
}

void getAudioSourceSample(void* object, ScriptCallFrame* frame) {
    Entity* const entity = static_cast<Entity*>(object);
    // The method is registered for "Entity", so any object can arrive here. The class bit must be
    // tested before the downcast to AudioSource.
    const Sample* const sample = entity->getClassBits() & EntityClassAudioSource
                                     ? static_cast<AudioSource*>(entity)->getSample()
                                     : nullptr;
    // The script receives an id, not a pointer. An object without a sample and a sample that is
    // not registered both answer 0.
    frame->results[0].setNumber(sample != nullptr && sample->isRegistered() ? sample->getId() : 0);
}

void loadStreamedSample(void* object, ScriptCallFrame* frame) {
    const char* const file = stringArgument(frame->args[0]);
    // Without a string the call does nothing, and a failed load is not reported: the method's row
    // lists no result.
    if (file != nullptr) asStreamedSample(object)->load(file);
}

void playStreamedSample(void* object, ScriptCallFrame* frame) {
    // A negative count wraps in the cast, so -1 reaches play as 4294967295.
    asStreamedSample(object)->play(static_cast<u32>(intArgument(frame->args[0])));
}

void pauseStreamedSample(void* object, ScriptCallFrame*) {
    asStreamedSample(object)->pause();
}

void resumeStreamedSample(void* object, ScriptCallFrame*) {
    asStreamedSample(object)->resume();
}

void stopStreamedSample(void* object, ScriptCallFrame*) {
    asStreamedSample(object)->stop();
}

void setStreamedSampleVolume(void* object, ScriptCallFrame* frame) {
    // Without a source the value is dropped, not kept for later, unlike setSampleVolume, which
    // stores it in the sample.
    if (IAudioSource* const source = asStreamedSample(object)->getSource())
        source->setGain(floatArgument(frame->args[0]));
}

void getStreamedSampleVolume(void* object, ScriptCallFrame* frame) {
    const IAudioSource* const source = asStreamedSample(object)->getSource();
    frame->results[0].setFloat(source != nullptr ? source->getGain() : 0.0f);
}

void loadSample(void* object, ScriptCallFrame* frame) {
    const char* const file = stringArgument(frame->args[0]);
    // Unlike loadStreamedSample, a missing file name still goes to load, as "", so that the script
    // gets load's own answer.
    frame->results[0].setBool(
        asSample(object)->load(file != nullptr ? file : "", boolArgument(frame->args[1]), nullptr));
}

void playSample(void* object, ScriptCallFrame* frame) {
    Sample* const sample = asSample(object);
    // Both conditions are needed: the source is dereferenced below, and a sample that is not
    // loaded is silently not played.
    if (!sample->isLoaded() || sample->getSource() == nullptr) return;
    // Only 0 sets the flag. Other counts, 1 and 5 alike, give 0, and the count itself is not
    // passed on.
    const u32 loopForever = intArgument(frame->args[0]) == 0 ? 1 : 0;
    // The pitch comes from the sample, so a value set before playing takes effect here. The last
    // argument is divided by 1000: 1500 from the script becomes 1.5.
    sample->getSource()->play(floatArgument(frame->args[1]), sample->pitch, loopForever,
                              floatArgument(frame->args[2]) / 1000.0f);
}

void stopSample(void* object, ScriptCallFrame*) {
    if (IAudioSource* const source = asSample(object)->getSource()) source->stop();
}

void setSamplePitch(void* object, ScriptCallFrame* frame) {
    Sample* const sample = asSample(object);
    // Stored first, whether or not a source exists, because playSample and getSamplePitch read
    // this field.
    sample->pitch = floatArgument(frame->args[0]);
    if (IAudioSource* const source = sample->getSource()) source->setPitch(sample->pitch);
}

void getSamplePitch(void* object, ScriptCallFrame* frame) {
    const Sample* const sample = asSample(object);
    const IAudioSource* const source = sample->getSource();
    // The source's current pitch wins over the stored one, which answers only while there is no
    // source.
    frame->results[0].setFloat(source != nullptr ? source->getPitch() : sample->pitch);
}

void setSampleVolume(void* object, ScriptCallFrame* frame) {
    Sample* const sample = asSample(object);
    // Kept in the sample as well as sent to the source, since getSampleVolume reads only this
    // field.
    sample->gain = floatArgument(frame->args[0]);
    if (IAudioSource* const source = sample->getSource()) source->setGain(sample->gain);
}

void getSampleVolume(void* object, ScriptCallFrame* frame) {
    frame->results[0].setFloat(asSample(object)->gain);
}

void getSampleDuration(void* object, ScriptCallFrame* frame) {
    const IAudioSource* const source = asSample(object)->getSource();
    // Either the source or its buffer may be absent, and in both cases the duration reads as 0.
    const IAudioBuffer* const buffer = source != nullptr ? source->getBuffer() : nullptr;
    frame->results[0].setFloat(buffer != nullptr ? buffer->getDuration() : 0.0f);
}

void setSampleVelocity(void* object, ScriptCallFrame* frame) {
    Sample* const sample = asSample(object);
    sample->velocity = {floatArgument(frame->args[0]), floatArgument(frame->args[1]),
                        floatArgument(frame->args[2])};
    // The source gets the address of x and reads the vector as an array, so x, y and z must stay
    // adjacent floats in Vector3.
    if (IAudioSource* const source = sample->getSource()) source->setVelocity(&sample->velocity.x);
}

void getSampleVelocity(void* object, ScriptCallFrame* frame) {
    const Vector3& velocity = asSample(object)->velocity;
    // The three components are separate results, in the order of the {F, F, F} in the method's
    // row.
    frame->results[0].setFloat(velocity.x);
    frame->results[1].setFloat(velocity.y);
    frame->results[2].setFloat(velocity.z);
}

void getSamplePlayOffset(void* object, ScriptCallFrame* frame) {
    frame->results[0].setFloat(asSample(object)->getPlayOffset());
}

void isSamplePlaying(void* object, ScriptCallFrame* frame) {
    IAudioSource* const source = asSample(object)->getSource();
    frame->results[0].setBool(source != nullptr && source->isPlaying());
}

// Short names keep each row of the table below on one line.
constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;
constexpr u32 S = ScriptTypeString;
constexpr u32 B = ScriptTypeBoolean;

// Each row gives the class, the script name, the function, its argument types and its result
// types. The positions are the indexes the functions use: playSample's {I, F, F} are args[0] to
// args[2]. Changing a signature means changing both places.
const ScriptApiMethod methods[] = {
    // Every object answers it: one that is no audio source gives 0.
    {"Entity", Method("getAudioSourceSample", getAudioSourceSample, {}, {I})},
    {"StreamedSample", Method("loadStreamedSample", loadStreamedSample, {S})},
    {"StreamedSample", Method("playStreamedSample", playStreamedSample, {I})},
    {"StreamedSample", Method("pauseStreamedSample", pauseStreamedSample, {})},
    {"StreamedSample", Method("resumeStreamedSample", resumeStreamedSample, {})},
    {"StreamedSample", Method("stopStreamedSample", stopStreamedSample, {})},
    {"StreamedSample", Method("setStreamedSampleVolume", setStreamedSampleVolume, {F})},
    {"StreamedSample", Method("getStreamedSampleVolume", getStreamedSampleVolume, {}, {F})},
    {"Sample", Method("loadSample", loadSample, {S, B}, {B})},
    {"Sample", Method("playSample", playSample, {I, F, F})},
    {"Sample", Method("stopSample", stopSample, {})},
    {"Sample", Method("setSamplePitch", setSamplePitch, {F})},
    {"Sample", Method("getSamplePitch", getSamplePitch, {}, {F})},
    {"Sample", Method("setSampleVolume", setSampleVolume, {F})},
    {"Sample", Method("getSampleVolume", getSampleVolume, {}, {F})},
    {"Sample", Method("getSampleDuration", getSampleDuration, {}, {F})},
    {"Sample", Method("setSampleVelocity", setSampleVelocity, {F, F, F})},
    {"Sample", Method("getSampleVelocity", getSampleVelocity, {}, {F, F, F})},
    {"Sample", Method("getSamplePlayOffset", getSamplePlayOffset, {}, {F})},
    {"Sample", Method("isSamplePlaying", isSamplePlaying, {}, {B})},
};

// These names must match the class names used in methods, or created objects would not find their
// functions.
const ScriptApiConstructor constructors[] = {{"Sample", createSample},
                                             {"StreamedSample", createStreamedSample},
                                             {"AudioSource", createAudioSource}};

} // namespace

ScriptApiArea getAudioScriptApi() {
    // The area has no free functions and no host hook, only methods and constructors.
    return {{}, methods, nullptr, constructors};
}
