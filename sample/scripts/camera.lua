-- The sample's camera and pictures. The farm's camera circles the yard, a step per frame,
-- so that every run shows the same view at the same frame; with -view N it stands still at
-- one of the fixed views below. With -screenshot NAME the frame of -screenshotFrame N
-- (default 60) is saved into the profile folder through saveScreenshot and the run ends.
-- -hideOverlays leaves the logo and the HUD frame out; -fog linear, exp or exp2 sets that
-- distance fog and -volumeFog a ground haze; -noShadows switches the shadow maps off.

SampleCamera = {}

-- Positions and the points they look at.
local Views = {
    { position = { 45, 30, 55 }, target = { -5, 2, 0 } },     -- 1: the whole farm
    { position = { 4, 7, 40 }, target = { -18, 4, 16 } },     -- 2: barn, windmill, hedge, pane
    { position = { 6, 9, 12 }, target = { 26, 4, -16 } },     -- 3: silo, loader, point lamp
    { position = { 17.5, 6, 40 }, target = { 17.5, 0, 25 } }, -- 4: paddock and trough
    { position = { 10, 8, 9 }, target = { 21, 0.5, -5 } },   -- 5: the physics yard's ramp
    { position = { 0, 30, 70 }, target = { 0, 8, 128 } },    -- 6: the field's strip (-showTerrain)
    { position = { 8.9, 6, 11.5 }, target = { 8.9, 0.8, 6.5 } },  -- 7: the physics yard's gate
}

-- Start and end, or the density, of each distance fog mode.
local Fogs = { linear = { 20, 140 }, exp = { 0.012, 0 }, exp2 = { 0.012, 0 } }

local OrbitCentre = { -4, 3, 2 }
local OrbitRadius = 70
local OrbitHeight = 26
local OrbitStep = 0.004 -- radians per frame

local function optionValue(commandLine, name)
    return string.match(commandLine, "%-" .. name .. "%s+(%S+)")
end

local function lookAt(camera, position, target)
    setTranslation(camera, position[1], position[2], position[3])
    -- A camera looks down its negative z axis.
    setDirection(camera, position[1] - target[1], position[2] - target[2],
                 position[3] - target[3], 0, 1, 0)
end

function SampleCamera.init(commandLine, camera)
    local self = SampleCamera
    self.camera = camera
    self.view = Views[tonumber(optionValue(commandLine, "view") or "")]
    self.screenshot = optionValue(commandLine, "screenshot")
    self.screenshotFrame = tonumber(optionValue(commandLine, "screenshotFrame") or "") or 60
    self.hideOverlays = string.find(commandLine, "%-hideOverlays") ~= nil
    if string.find(commandLine, "%-noShadows") ~= nil then
        setShadowQuality(0)
    end
    local fog = Fogs[optionValue(commandLine, "fog") or ""]
    if fog ~= nil then
        setFog(optionValue(commandLine, "fog"), fog[1], fog[2], 0.72, 0.78, 0.85)
    end
    if string.find(commandLine, "%-volumeFog") ~= nil then
        -- Ground haze below 6 units, whole over 25 units of the view ray inside it.
        setVolumeFog("linear", 0, 25, 6, 0.85, 0.85, 0.8)
    end
    if self.view ~= nil and camera ~= 0 then
        lookAt(camera, self.view.position, self.view.target)
    end
end

function SampleCamera.update(frame)
    local self = SampleCamera
    if self.camera == nil or self.camera == 0 or self.view ~= nil then return end
    local angle = 0.6 + frame * OrbitStep
    lookAt(self.camera, { OrbitCentre[1] + OrbitRadius * math.sin(angle), OrbitHeight,
                          OrbitCentre[3] + OrbitRadius * math.cos(angle) }, OrbitCentre)
end

-- Pictures asked for by the other scripts, saved at the end of the next draw; the run ends
-- after one asked for as the last.
local requested = {}

function SampleCamera.requestScreenshot(name, last)
    table.insert(requested, { name = name, last = last })
end

local function save(name)
    saveScreenshot(getUserProfileAppPath() .. name)
    print("Sample game: screenshot " .. name)
end

-- Called at the end of draw: the window's back buffer holds the frame.
function SampleCamera.draw(frame)
    local self = SampleCamera
    for _, shot in ipairs(requested) do
        save(shot.name)
        if shot.last then requestExit() end
    end
    requested = {}
    if self.screenshot == nil or frame < self.screenshotFrame then return end
    save(self.screenshot)
    self.screenshot = nil
    requestExit()
end
