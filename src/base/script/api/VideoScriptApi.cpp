// Video overlays: the create function and the methods that drive the overlay's player.
// Scripts count in seconds and position by time; the player counts in milliseconds and
// positions by a fraction of the file.

#include "base/core/Log.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/video/VideoOverlay.h"
#include "base/video/VideoPlayer.h"

#include <algorithm>

namespace {

// The player of a video overlay, or null (refused video, or an entity of another kind).
VideoPlayer* playerOf(void* object) {
    const auto* const overlay = dynamic_cast<VideoOverlay*>(static_cast<Entity*>(object));
    return overlay != nullptr ? overlay->getPlayer() : nullptr;
}

// The overlay is made even when the video is refused; it then has no player.
void* createVideoOverlay(ScriptCallFrame* frame) {
    const char* const fileName = stringArgument(frame->args[0]);
    if (fileName == nullptr) {
        Log::getInstance().writeText("Error: createVideoOverlay expects a video file name\n");
        return nullptr;
    }
    return static_cast<Entity*>(new VideoOverlay(fileName, boolArgument(frame->args[1]),
                                                 floatArgument(frame->args[2])));
}

void playVideoOverlay(void* object, ScriptCallFrame*) {
    if (VideoPlayer* const player = playerOf(object)) player->play();
}

void stopVideoOverlay(void* object, ScriptCallFrame*) {
    if (VideoPlayer* const player = playerOf(object)) player->stop();
}

void updateVideoOverlay(void* object, ScriptCallFrame*) {
    if (VideoPlayer* const player = playerOf(object)) player->update(false);
}

void getVideoOverlayDuration(void* object, ScriptCallFrame* frame) {
    const VideoPlayer* const player = playerOf(object);
    frame->results[0].setFloat(player != nullptr ? player->getDuration() / 1000.0f : 0.0f);
}

void getVideoOverlayCurrentTime(void* object, ScriptCallFrame* frame) {
    const VideoPlayer* const player = playerOf(object);
    frame->results[0].setFloat(player != nullptr ? player->getCurrentTime() / 1000.0f : 0.0f);
}

// The time as a fraction of the duration; the decoder goes on to the next keyframe.
void setVideoOverlayPosition(void* object, ScriptCallFrame* frame) {
    VideoPlayer* const player = playerOf(object);
    if (player == nullptr) return;
    const f32 duration = player->getDuration() / 1000.0f;
    const f32 fraction = duration > 0.0f ? floatArgument(frame->args[0]) / duration : 0.0f;
    player->setPosition(std::clamp(fraction, 0.0f, 1.0f));
}

void isVideoOverlayPlaying(void* object, ScriptCallFrame* frame) {
    const VideoPlayer* const player = playerOf(object);
    frame->results[0].setBool(player != nullptr && player->isPlaying());
}

void setVideoOverlayVolume(void* object, ScriptCallFrame* frame) {
    if (VideoPlayer* const player = playerOf(object))
        player->setVolume(floatArgument(frame->args[0]));
}

constexpr u32 B = ScriptTypeBoolean;
constexpr u32 F = ScriptTypeFloat;

const ScriptApiMethod methods[] = {
    {"VideoOverlay", Method("playVideoOverlay", playVideoOverlay, {})},
    {"VideoOverlay", Method("stopVideoOverlay", stopVideoOverlay, {})},
    {"VideoOverlay", Method("updateVideoOverlay", updateVideoOverlay, {})},
    {"VideoOverlay", Method("getVideoOverlayDuration", getVideoOverlayDuration, {}, {F})},
    {"VideoOverlay", Method("getVideoOverlayCurrentTime", getVideoOverlayCurrentTime, {}, {F})},
    {"VideoOverlay", Method("setVideoOverlayPosition", setVideoOverlayPosition, {F})},
    {"VideoOverlay", Method("isVideoOverlayPlaying", isVideoOverlayPlaying, {}, {B})},
    {"VideoOverlay", Method("setVideoOverlayVolume", setVideoOverlayVolume, {F})},
};

const ScriptApiConstructor constructors[] = {{"VideoOverlay", createVideoOverlay}};

} // namespace

ScriptApiArea getVideoScriptApi() {
    return {{}, methods, nullptr, constructors};
}
