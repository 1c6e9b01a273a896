-- The sample's camera and pictures. The farm's camera circles the yard, a step per frame,
-- so that every run shows the same view at the same frame; with -view N it stands still at
-- one of the fixed views below. With -screenshot NAME the frame of -screenshotFrame N
-- (default 60) is saved into the profile folder through saveScreenshot and the run ends;
-- NAME lies inside the profile folder (an absolute path is refused with a line that says so).
-- -hideOverlays leaves the logo and the HUD out; -fog linear, exp or exp2 sets that
-- distance fog and -volumeFog a ground haze; -noShadows switches the shadow maps off.
-- The development key F7 steps through the cameras of the scene: the farm's circling camera
-- and one camera standing at each of the first four views; the engine's own camera at the
-- origin, which would show only the grass at a sheep's feet, is taken away. The name of the
-- camera switched to shows for two seconds.

SampleCamera = {}

-- Positions and the points they look at.
local Views = {
    { position = { 45, 30, 55 }, target = { -5, 2, 0 } },     -- 1: the whole farm
    { position = { 4, 7, 40 }, target = { -18, 4, 16 } },     -- 2: barn, windmill, hedge, pane
    { position = { 6, 9, 12 }, target = { 26, 4, -16 } },     -- 3: silo, loader, point lamp
    { position = { 17.5, 6, 40 }, target = { 17.5, 0, 25 } }, -- 4: paddock and trough
    { position = { 10, 8, 9 }, target = { 21, 0.5, -5 } },   -- 5: the physics yard's ramp
    { position = { 0, 30, 70 }, target = { 0, 8, 128 } },    -- 6: the field's strip
    { position = { 8.9, 6, 11.5 }, target = { 8.9, 0.8, 6.5 } },  -- 7: the physics yard's gate
}

-- Start and end, or the density, of each distance fog mode.
local Fogs = { linear = { 20, 140 }, exp = { 0.012, 0 }, exp2 = { 0.012, 0 } }

-- The cameras that stand at views 1 to 4, by name.
local ViewCameras = { "whole farm", "barn and windmill", "silo and loader", "paddock and trough" }
local KeyF7 = 288
local NameShownMs = 2000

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
    if camera ~= 0 and string.find(commandLine .. " ", " %-server ") == nil then
        SampleCamera.addViewCameras()
    end
end

-- The fixed cameras in a group of their own beside the farm, after it in the order F7 takes.
function SampleCamera.addViewCameras()
    local group = createTransformGroup("viewCameras")
    link(getRootNode(), group)
    for i, name in ipairs(ViewCameras) do
        local camera = createCamera(name, 60, 0.5, 1000)
        link(group, camera)
        lookAt(camera, Views[i].position, Views[i].target)
    end
    local default = getChild(getRootNode(), "default camera")
    if default ~= 0 and default ~= SampleCamera.camera then
        delete(default)
    end
end

-- After F7 has switched the camera (the engine switches before the script hears the key).
function SampleCamera.keyEvent(key, isDown)
    if isDown and key == KeyF7 then
        local camera = getCamera()
        SampleCamera.shownName = camera == SampleCamera.camera and "farm camera" or getName(camera)
        SampleCamera.shownFor = NameShownMs
    end
end

-- The camera's name at the top of the screen while its time lasts.
local function drawCameraName()
    local self = SampleCamera
    if self.shownFor == nil then return end
    setTextColor(1, 1, 1, 1)
    setTextBold(true)
    setTextAlignment(RenderText.ALIGN_CENTER)
    renderText(0.5, 0.9, 0.045, "Camera: " .. self.shownName)
    setTextAlignment(RenderText.ALIGN_LEFT)
    setTextBold(false)
end

function SampleCamera.update(frame, dt)
    local self = SampleCamera
    if self.shownFor ~= nil then
        self.shownFor = self.shownFor - dt
        if self.shownFor <= 0 then self.shownFor = nil end
    end
    if self.camera == nil or self.camera == 0 or self.view ~= nil then return end
    local angle = 0.6 + frame * OrbitStep
    lookAt(self.camera, { OrbitCentre[1] + OrbitRadius * math.sin(angle), OrbitHeight,
                          OrbitCentre[3] + OrbitRadius * math.cos(angle) }, OrbitCentre)
end

-- Pictures asked for by the other scripts, of the next frame drawn; the run ends after one
-- asked for as the last.
local requested = {}
-- Pictures of the frame drawn last: the texts that draw queues are drawn after it, so the
-- window's back buffer holds the whole frame only until the next frame's drawing begins.
local finished = {}

function SampleCamera.requestScreenshot(name, last)
    table.insert(requested, { name = name, last = last })
end

-- A name from the root or with a drive ("/a.png", "C:/a.png", "\\host\a.png") is no name
-- inside the profile folder.
local function isAbsolutePath(name)
    return string.find(name, "^[/\\]") ~= nil or string.find(name, "^%a:") ~= nil
end

-- Called at the start of update, before anything of this frame is drawn.
function SampleCamera.saveFinished()
    for _, shot in ipairs(finished) do
        if isAbsolutePath(shot.name) then
            print("Error: Screenshot '" .. shot.name .. "' not saved: screenshots go into the"
                  .. " profile folder '" .. getUserProfileAppPath() .. "'; give a name inside it")
        else
            saveScreenshot(getUserProfileAppPath() .. shot.name)
            print("Sample game: screenshot " .. shot.name)
        end
        if shot.last then requestExit() end
    end
    finished = {}
end

-- Called at the end of draw.
function SampleCamera.draw(frame)
    local self = SampleCamera
    drawCameraName()
    for _, shot in ipairs(requested) do table.insert(finished, shot) end
    requested = {}
    if self.screenshot == nil or frame < self.screenshotFrame then return end
    table.insert(finished, { name = self.screenshot, last = true })
    self.screenshot = nil
end
