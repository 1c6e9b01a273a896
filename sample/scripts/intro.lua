-- The sample game's intro: a four-second title sequence (made by scripts/make-intro-video.py)
-- played full screen with its jingle before the farm shows; the HUD and the crop map wait
-- for its end. It prints its length when it starts and its end when it is over. The option
-- -skipIntro leaves it out, and so do the fixed views and screenshots of scripts/camera.lua
-- (-view, -screenshot), whose pictures are compared with reference images, and the dedicated
-- server, which shows nothing, unless -intro asks for it there.

SampleIntro = {}

function SampleIntro.start(commandLine)
    local line = commandLine .. " "
    if string.find(line, " %-server ") and not string.find(line, " %-intro ") then
        return
    end
    for _, option in ipairs({"%-skipIntro", "%-view ", "%-screenshot "}) do
        if string.find(line, option) then
            return
        end
    end
    local video = createVideoOverlay("data/videos/intro.ogv", false, 0.8)
    if video == 0 then
        return
    end
    SampleIntro.video = video
    print(string.format("Sample game: intro video of %.2f s", getVideoOverlayDuration(video)))
end

-- Playing starts with the first frame: the rest of the start-up, which loads the scenes,
-- would otherwise take up the video's first seconds.
function SampleIntro.update()
    local video = SampleIntro.video
    if video == nil then
        return
    end
    if not SampleIntro.started then
        playVideoOverlay(video)
        SampleIntro.started = true
    end
    updateVideoOverlay(video)
    if not isVideoOverlayPlaying(video) then
        print(string.format("Sample game: intro video ended at %.2f s",
                            getVideoOverlayCurrentTime(video)))
        delete(video)
        SampleIntro.video = nil
    end
end

function SampleIntro.isPlaying()
    return SampleIntro.video ~= nil
end

-- The video is drawn for a 4:3 screen and stored squeezed: full screen stretches it back.
function SampleIntro.draw()
    if SampleIntro.video ~= nil then
        renderOverlay(SampleIntro.video, 0, 0, 1, 1)
    end
end
