/*
 * Opens the voice engine and its mastering voice and creates the buffers and sources that play
 * through them. The listener setters only store values; update hands these and the master gain to
 * every source, then commits the changes as one set. The source list holds plain pointers that
 * createSource adds and sourceDeleted removes, while the caller owns the objects.
 */
#include "base/audio/XAudioDevice.h"

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/XAudioBuffer.h"
#include "base/audio/XAudioStreamedSource.h"
#include "base/core/Log.h"
#include "platform/xaudio2/MasteringVoice.h"

#include <algorithm>

namespace {

Vector3 vectorOf(const f32* values) {
    return {values[0], values[1], values[2]};
}

} // namespace

XAudioDevice::XAudioDevice() {
    Log& log = Log::getInstance();
    log.writeText("Sound System\n");
    if (!open()) {
        failed = true;
        return;
    }
    log.writeText("  Driver: XAudio\n");
    readDeviceDetails();
    log.writeText("  Max. sources: ").writeUInt(MaxActiveSources).writeText("\n");
    // Replaces the initial placement, built with channel mask 0, now that the device details have
    // been read.
    spatial = SpatialAudio(details.channelMask, SpeedOfSound);
}

bool XAudioDevice::open() {
    engine = VoiceEngine::create();
    if (engine == nullptr) {
        Log::getInstance().writeText("  Driver: XAudio (init failed (#1))\n");
        return false;
    }
    // The output's own channel count and rate.
    mastering = engine->createMasteringVoice(0, 0);
    if (mastering == nullptr) {
        // Dropping the engine makes getEngine return null for both kinds of failure.
        engine.reset();
        Log::getInstance().writeText("  Driver: XAudio (init failed (#2))\n");
        return false;
    }
    return true;
}

void XAudioDevice::readDeviceDetails() {
    Log& log = Log::getInstance();
    // If the details cannot be read, the name keeps its "(unknown)" default.
    if (engine->getDeviceDetails(0, details)) {
        name = "XAudioDevice: " + details.displayName;
        log.writeText("  Device: ").writeText(details.displayName.c_str()).writeText("\n");
    } else {
        log.writeText("  Device: unknown\n");
    }
}

XAudioDevice::~XAudioDevice() {
    // The mastering voice belongs to the engine, so it is destroyed while the engine still exists.
    if (mastering != nullptr) mastering->destroy();
    engine.reset();
}

IAudioBuffer* XAudioDevice::createBuffer(const AudioBufferDesc& desc) {
    return new XAudioBuffer(desc);
}

IAudioSource* XAudioDevice::createSource(const AudioSourceDesc& desc) {
    // The cast requires a buffer made by this kind of device. A null buffer gets a plain source.
    const auto* const buffer = static_cast<const XAudioBuffer*>(desc.buffer);
    XAudioSource* const source = buffer != nullptr && buffer->getStream() != nullptr
                                     ? new XAudioStreamedSource(this, desc)
                                     : new XAudioSource(this, desc);
    sources.push_back(source);
    return source;
}

void XAudioDevice::sourceDeleted(XAudioSource* source) {
    std::erase(sources, source);
}

void XAudioDevice::setListenerPosition(const f32* position) {
    listener.position = vectorOf(position);
}

void XAudioDevice::setListenerVelocity(const f32* velocity) {
    listener.velocity = vectorOf(velocity);
}

// Expects six floats, forward before up: 0, 0, 1, 0, 1, 0 means facing along z with y up.
void XAudioDevice::setListenerOrientation(const f32* forwardAndUp) {
    listener.forward = vectorOf(forwardAndUp);
    listener.up = vectorOf(forwardAndUp + 3);
}

void XAudioDevice::getVersion(int* major, int* minor) {
    if (major != nullptr) *major = 2;
    if (minor != nullptr) *minor = 6;
}

u32 XAudioDevice::getNumActiveSources() {
    return static_cast<u32>(std::count_if(sources.begin(), sources.end(), [](const auto* source) {
        // A source counts as active while it has a voice, even if that voice is silent.
        return source->getVoice() != nullptr;
    }));
}

void XAudioDevice::commitChanges(u32 operationSet) {
    // The engine is null after a failed open, and update still ends up here.
    if (engine != nullptr) engine->commitChanges(operationSet);
}

void XAudioDevice::update() {
    // Neither call may create or delete a source, as that would change the list while it is being
    // walked.
    for (XAudioSource* const source : sources) {
        source->apply3D(FrameOperationSet, getEffectiveMasterGain(), listener, spatial);
        source->updateStreaming();
    }
    commitChanges(FrameOperationSet);
}
