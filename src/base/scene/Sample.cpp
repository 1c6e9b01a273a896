#include "base/scene/Sample.h"

#include "base/core/Log.h"

Sample::Sample(const char* name) : Entity(name, true, ScriptClassId) {}

bool Sample::load(Sample* sample, const char* fileName, bool positional, StreamQueue* /*queue*/) {
    sample->fileName = fileName != nullptr ? fileName : "";
    sample->positional = positional;
    // There is no audio device to create the buffer and source on.
    Log::getInstance()
        .writeText("Error: Can't load sample ")
        .writeText(sample->fileName.c_str())
        .writeText("\n");
    return false;
}

Sample* Sample::clone(const Sample* sample) {
    Sample* const copy = new Sample(sample->getName());
    copy->innerRange = sample->innerRange;
    copy->range = sample->range;
    copy->gain = sample->gain;
    copy->pitch = sample->pitch;
    if (!load(copy, sample->fileName.c_str(), sample->positional, nullptr)) {
        Log::getInstance()
            .writeText("Error: Can't clone sample ")
            .writeText(sample->getName())
            .writeText("\n");
    }
    return copy;
}

bool Sample::streamIn(IRenderDevice*, IAudioDevice*, LuaScriptSystem*) {
    streamed = true;
    return streamed;
}

void Sample::setSource(std::unique_ptr<IAudioSource> newSource) {
    source = std::move(newSource);
    loaded = source != nullptr;
}
