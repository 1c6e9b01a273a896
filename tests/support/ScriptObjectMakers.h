#pragma once

// Defines sweepMakers: functions that make an object of a class through the script
// constructors, by class name, from the sample game's own data. Classes with no constructor
// are found among the game's entities.
constexpr char MakeObjects[] = R"lua(
sweepMakers = {
    File = function() return createFile(getUserProfileAppPath() .. "sweep.txt", FileAccess.WRITE) end,
    TransformGroup = function() return createTransformGroup("sweepGroup") end,
    Camera = function() return createCamera("sweepCamera", 60, 0.5, 900) end,
    AudioSource = function()
        return createAudioSource("sweepBell", "data/sounds/cowbell.wav", 40, 8, 1, 0)
    end,
    ImageOverlay = function() return createImageOverlay("data/overlays/logo.png") end,
    VideoOverlay = function() return createVideoOverlay("data/videos/intro.ogv", false, 0.5) end,
    FoliageStateOverlay = function() return createFoliageStateOverlay("sweepStates", 16, 16) end,
    StreamedSample = function() return createStreamedSample("sweepTune") end,
    Sample = function() return createSample("sweepClick") end,
    Stream = function() return createStream() end,
    NavigationPath = function() return createNavPath("sweepPath") end,
    BitVectorMap = function() return createBitVectorMap("sweepMap") end,
    XMLConfigFile = function()
        return createXMLFile("sweepXml", getUserProfileAppPath() .. "sweep.xml", "sweep")
    end,
    IKChain = function() return IKChain:new(3) end,
    JointConstructor = function() return JointConstructor:new() end,
}
)lua";
