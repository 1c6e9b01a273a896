-- The sample game's intro: a short video (made by scripts/make-intro-video.sh) played with its
-- sound over the middle of the screen before the farm shows. It prints its length when it
-- starts and its end when it is over. The option -skipIntro leaves it out, and so do the
-- fixed views and screenshots of scripts/camera.lua (-view, -screenshot), whose pictures are
-- compared with reference images.

SampleIntro = {}

function SampleIntro.start(commandLine)
    for _, option in ipairs({"%-skipIntro", "%-view ", "%-screenshot "}) do
        if string.find(commandLine .. " ", option) then
            return
        end
    end
    local video = createVideoOverlay("data/videos/intro.ogv", false, 0.8)
    if video == 0 then
        return
    end
    SampleIntro.video = video
    print(string.format("Sample game: intro video of %.2f s", getVideoOverlayDuration(video)))
    playVideoOverlay(video)
end

function SampleIntro.update()
    local video = SampleIntro.video
    if video == nil then
        return
    end
    updateVideoOverlay(video)
    if not isVideoOverlayPlaying(video) then
        print(string.format("Sample game: intro video ended at %.2f s",
                            getVideoOverlayCurrentTime(video)))
        delete(video)
        SampleIntro.video = nil
    end
end

-- Twice as wide as high, as the video is.
function SampleIntro.draw()
    if SampleIntro.video ~= nil then
        renderOverlay(SampleIntro.video, 0.2, 0.2, 0.6, 0.6)
    end
end
