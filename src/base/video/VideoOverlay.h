#pragma once

#include "base/render/Overlay.h"

#include <memory>
#include <string>

class VideoPlayer;

// An overlay showing a video: the picture texture of its player. A file that cannot be
// opened, has no Theora picture or no Vorbis sound, or whose size the device cannot take,
// is refused with a log line and leaves the overlay without a player.
class VideoOverlay : public Overlay {
public:
    static constexpr u32 ScriptClassId = 7;

    // Covers (0.1, 0.1) to (0.3, 0.3) with the whole picture.
    VideoOverlay(const std::string& fileName, bool rewindAtEnd, f32 volume);
    ~VideoOverlay() override;

    ITextureObject* getTexture() const override;
    // Null when the video was refused.
    VideoPlayer* getPlayer() const { return player.get(); }

private:
    std::unique_ptr<VideoPlayer> player;
};
