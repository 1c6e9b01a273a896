-- Samples and streamed samples playing on both sound devices: the XAudio2 device (SDL's
-- disk driver) and the OpenAL device (openal-soft's wave writer). Each case opens its
-- device, deletes what it made and closes the device, which gives the peak it wrote.

local devices = {
    {kind = "xaudio", renderer = "XAudioDevice: SDL disk"},
    {kind = "openal", renderer = "OpenAL Soft"},
}

for _, device in ipairs(devices) do
    test(device.kind .. ": a sample plays, reports its offset and stops", function()
        assertEquals(device.renderer, openAudioDevice(device.kind))
        local bell = createSample("bell")
        assertEquals(true, loadSample(bell, "data/sounds/cowbell.wav", false))
        assertEquals(false, isSamplePlaying(bell))
        assertEquals(0, getSamplePlayOffset(bell))
        playSample(bell, 0, 0.5, 0)
        assertEquals(true, isSamplePlaying(bell))
        runAudioFrames(200)
        local offset = getSamplePlayOffset(bell)
        assertTrue(offset > 20, "offset " .. offset)
        assertEquals(true, isSamplePlaying(bell), "a looping sample plays on")
        stopSample(bell)
        assertEquals(false, isSamplePlaying(bell))
        assertEquals(0, getSamplePlayOffset(bell))
        delete(bell)
        local written = closeAudioDevice()
        assertTrue(written > 1000, "peak " .. written)
        assertEquals("", takeLog():match("Error[^\n]*") or "")
    end)

    test(device.kind .. ": a streamed sample plays, pauses, resumes and stops", function()
        openAudioDevice(device.kind)
        local music = createStreamedSample("tune")
        loadStreamedSample(music, "data/sounds/tune.ogg")
        setStreamedSampleVolume(music, 0.5)
        assertNear(0.5, getStreamedSampleVolume(music), 1e-6)
        assertEquals(0, audioActiveSources())
        playStreamedSample(music, 0)
        assertEquals(1, audioActiveSources())
        runAudioFrames(150)
        pauseStreamedSample(music)
        runAudioFrames(20)
        resumeStreamedSample(music)
        runAudioFrames(150)
        assertEquals(1, audioActiveSources())
        stopStreamedSample(music)
        assertEquals(0, audioActiveSources())
        playStreamedSample(music, 1)
        runAudioFrames(50)
        stopStreamedSample(music)
        delete(music)
        local written = closeAudioDevice()
        assertTrue(written > 1000, "peak " .. written)
        assertEquals("", takeLog():match("Error[^\n]*") or "")
    end)

    test(device.kind .. ": a sample that never plays writes silence", function()
        openAudioDevice(device.kind)
        local bell = createSample("bell")
        assertEquals(true, loadSample(bell, "data/sounds/cowbell.wav", true))
        playSample(bell, 0, 0.5, 0)
        stopSample(bell)
        runAudioFrames(50)
        delete(bell)
        assertEquals(0, closeAudioDevice())
    end)
end
