/*
 * Builds the chain that plays an Ogg file: the loader goes into a stream, the device makes a
 * buffer on that stream and a source on that buffer. Once load has succeeded, play, pause, resume
 * and stop are passed on to the source; before that they log a message and return false.
 */
#include "base/audio/StreamedSample.h"

#include "base/audio/AudioFileDecoding.h"
#include "base/audio/AudioOGGLoader.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioDevice.h"
#include "base/audio/IAudioSource.h"
#include "base/audio/StreamedOggVorbis.h"
#include "base/core/Log.h"
#include "base/core/Streamable.h"

#include <strings.h>

namespace {

// Finds the extension anywhere in the name, not just at its end: "theme.ogg.bak" matches too.
bool namesOggFile(const char* fileName) {
    for (const char* p = fileName; *p != '\0'; ++p)
        if (strncasecmp(p, ".ogg", 4) == 0 || strncasecmp(p, ".oga", 4) == 0) return true;
    return false;
}

bool refuse(const char* message) {
    Log::getInstance().writeText(message);
    return false;
}

} // namespace

StreamedSample::StreamedSample(const char* name) : Entity(name, true, ScriptClassId) {}

StreamedSample::~StreamedSample() = default;

bool StreamedSample::load(const char* fileName) {
    if (loaded)
        return refuse(
            "Error: Stream sample already loaded, please unload before loading another file.\n");
    IAudioDevice* const device = getStreamTargets().audioDevice;
    if (fileName == nullptr || !namesOggFile(fileName) || device == nullptr) return false;
    auto loader = std::make_unique<AudioOGGLoader>();
    // A file that cannot be streamed must not reach the device: it leaves the sample unloaded.
    if (!openOggStream(*loader, fileName)) return false;
    // Copied before the loader is moved into the stream, which leaves the local pointer null.
    AudioBufferDesc desc = loader->desc;
    // Clears what a load that failed halfway left behind. The source goes first because it uses
    // the buffer's stream, which is replaced last.
    source.reset();
    buffer.reset();
    stream = std::make_unique<StreamedOggVorbis>(std::move(loader));
    desc.stream = stream.get();
    buffer.reset(device->createBuffer(desc));
    if (buffer != nullptr) source.reset(device->createSource({buffer.get(), false}));
    // Without a buffer or a source the sample stays unloaded, and load may be tried again.
    loaded = source != nullptr;
    return loaded;
}

bool StreamedSample::play(u32 loops) {
    if (!loaded) return refuse("Error: Can't play stream sample, no file loaded.\n");
    if (source == nullptr) return refuse("Error: streamed sampled play\n");
    // play sets gain and pitch, so the current values are handed back to keep them unchanged.
    source->play(source->getGain(), source->getPitch(), loops, 0.0f);
    return true;
}

bool StreamedSample::pause() {
    if (!loaded) return refuse("Error: Can't pause, no background music file loaded.\n");
    if (source == nullptr) return refuse("Error: streamed sampled pause\n");
    source->pause();
    return true;
}

bool StreamedSample::resume() {
    if (!loaded) return refuse("Error: Can't play, no background music file loaded.\n");
    if (source == nullptr) return refuse("Error: streamed sampled resume\n");
    source->resume();
    return true;
}

bool StreamedSample::stop() {
    if (!loaded) return refuse("Error: Can't stop streamed sample, no file loaded.\n");
    if (source != nullptr) source->stop();
    return true;
}
