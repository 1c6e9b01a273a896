/*
 * Builds the audio page of the statistics overlay from the device's counters and draws it with the
 * render state's font. updateText fetches the device from the engine manager on each call and
 * hands it to buildText, which needs neither font nor render state and so can be called by itself.
 */
#include "base/app/AudioStats.h"

#include "base/app/EngineManager.h"
#include "base/audio/IAudioDevice.h"
#include "base/render/RenderState.h"
#include "base/render/TextureFont.h"

#include <sstream>

namespace {

constexpr f32 TextSize = 0.018f;

// A counter of the device, or 0 without one.
template <typename Getter>
u32 counter(IAudioDevice* device, Getter getter) {
    // The getter is a member pointer, so the null test stands in one place for every figure on the
    // page.
    return device != nullptr ? (device->*getter)() : 0;
}

} // namespace

void AudioStats::updateText(RenderState* state) {
    // Nothing can be drawn without a font, so no text is built either.
    if (state == nullptr || state->font == nullptr) return;
    const std::string text = buildText(EngineManager::getInstance().audioDevice);
    prepareFont(*state->font);
    state->font->renderText(text.c_str(), TextX, TextY, TextSize, false);
}

std::string AudioStats::buildText(IAudioDevice* device) {
    std::ostringstream text;
    text << "Audio Stats\n\n";
    text << "Sources " << counter(device, &IAudioDevice::getNumSources) << " Max "
         << counter(device, &IAudioDevice::getMaxSources) << "\n";
    text << "Active Sources " << counter(device, &IAudioDevice::getNumActiveSources) << " Max "
         << counter(device, &IAudioDevice::getMaxActiveSources) << "\n";
    text << "Buffers " << counter(device, &IAudioDevice::getNumBuffers) << " Max "
         << counter(device, &IAudioDevice::getMaxBuffers) << "\n";
    text << "Streamed Buffers " << counter(device, &IAudioDevice::getNumStreamedBuffers) << " Max "
         << counter(device, &IAudioDevice::getMaxStreamedBuffers) << "\n";
    text << "Buffer memory " << formatMegabytes(counter(device, &IAudioDevice::getBufferMemory))
         << " MB max: " << formatMegabytes(counter(device, &IAudioDevice::getMaxBufferMemory))
         << " MB\n";
    return text.str();
}
