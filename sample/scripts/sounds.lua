-- The sample game's sounds (made by scripts/make-sounds.py): a tune streamed from an Ogg
-- Vorbis file and looped for ever, and a cow bell on a node by the barn that rings again
-- and again. startSampleSounds keeps their ids in the global table sampleSounds.

sampleSounds = {}

function startSampleSounds(farm)
    local music = createStreamedSample("tune")
    loadStreamedSample(music, "data/sounds/tune.ogg")
    setStreamedSampleVolume(music, 0.7)
    playStreamedSample(music, 0)

    -- range 40, inner range 8, volume 1, looping
    local bell = createAudioSource("cowbell", "data/sounds/cowbell.wav", 40, 8, 1, 0)
    setTranslation(bell, 2, 1, 0)
    link(getChild(farm, "barn"), bell)
    local bellSample = getAudioSourceSample(bell)
    playSample(bellSample, 0, 0.8, 0)

    sampleSounds.music = music
    sampleSounds.bell = bell
end
