-- The sample's camera and pictures. The farm's camera circles the yard, a step per frame,
-- so that every run shows the same view at the same frame; with -view N it stands still at
-- one of the fixed views below. With -screenshot NAME the frame of -screenshotFrame N
-- (default 60) is saved into the profile folder through saveScreenshot and the run ends.
-- -hideOverlays leaves the logo and the HUD frame out.

SampleCamera = {}

-- Positions and the points they look at.
local Views = {
    { position = { 30, 22, 62 }, target = { -12, 3, 6 } },  -- 1: the whole farm
    { position = { -4, 9, 32 }, target = { -22, 4, 14 } },  -- 2: barn, fences and windmill
    { position = { 22, 6, 4 }, target = { 6, 1, -8 } },     -- 3: silo and loader
    { position = { -30, 40, 40 }, target = { -12, 0, 4 } }, -- 4: from above
}

local OrbitCentre = { -10, 3, 6 }
local OrbitRadius = 64
local OrbitHeight = 24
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

-- Called at the end of draw: the window's back buffer holds the frame.
function SampleCamera.draw(frame)
    local self = SampleCamera
    if self.screenshot == nil or frame < self.screenshotFrame then return end
    saveScreenshot(getUserProfileAppPath() .. self.screenshot)
    print("Sample game: screenshot " .. self.screenshot)
    self.screenshot = nil
    requestExit()
end
