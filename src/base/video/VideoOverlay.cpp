/*
 * Opens a video file, tests it through a Theora decoder and, when it passes, builds the player
 * whose texture the overlay shows. Each refusal returns early from the constructor, so player
 * stays null and getTexture answers null.
 */
#include "base/video/VideoOverlay.h"

#include "base/3d/IRenderDevice.h"
#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/render/RenderSettings.h"
#include "base/util/VectorMath.h"
#include "base/video/VideoPlayer.h"
#include "base/video/theora/TheoraVideoDecoder.h"

namespace {

void logRefusal(const char* what, const std::string& fileName) {
    Log::getInstance()
        .writeText("Error: VideoOverlay, ")
        .writeText(what)
        .writeText(" '")
        .writeText(fileName.c_str())
        .writeText("'\n");
}

// Power-of-two sides suit every device; others only a device that takes any size.
bool sizeAccepted(u32 width, u32 height) {
    if (width > 0 && isPowerOfTwo(width) && isPowerOfTwo(height)) return true;
    const IRenderDevice* const device = RenderSettings::current().renderDevice;
    return device != nullptr && device->supportsNonPowerOfTwo();
}

} // namespace

VideoOverlay::VideoOverlay(const std::string& fileName, bool rewindAtEnd, f32 volume)
    : Overlay(fileName.c_str(), 0.1f, 0.1f, 0.2f, 0.2f, 0.0f, 0.0f, 1.0f, 1.0f, ScriptClassId) {
    File* const file = FileSystem::getInstance().openFile(fileName.c_str(), FileModeRead);
    if (file == nullptr || !file->isOpen()) {
        logRefusal("failed to open", fileName);
        delete file;
        return;
    }
    // The decoder needs sound as well as a picture stream: its decodeNextFrame aims for 0 samples
    // without sound and returns before decoding a picture. The player also divides by the frame
    // rate.
    auto decoder = std::make_unique<TheoraVideoDecoder>(file);
    if (!decoder->hasVideo() || !decoder->hasAudio() || decoder->getFrameRate() <= 0.0f ||
        !decoder->isPictureSizeValid()) {
        logRefusal("failed to load", fileName);
        return;
    }
    if (!sizeAccepted(decoder->getWidth(), decoder->getHeight())) {
        Log::getInstance().writeText("Error: VideoOverlay, width or height doesn't equal 2^n\n");
        return;
    }
    // Up to here an early return destroys the decoder; release() passes it to the player, which
    // keeps it in its own unique_ptr.
    player = std::make_unique<VideoPlayer>(decoder.release(), rewindAtEnd, volume);
}

VideoOverlay::~VideoOverlay() = default;

ITextureObject* VideoOverlay::getTexture() const {
    return player != nullptr ? player->getTexture() : nullptr;
}
