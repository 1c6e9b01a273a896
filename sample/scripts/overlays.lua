-- The sample game's screen overlays: its logo in the top-right corner, below the engine's
-- frame counter (F2), and, in the bottom-left one, a see-through HUD panel with the farm's
-- live figures: the time of day of the herd's clock (scripts/herd.lua), the state most of
-- the crop field is in (scripts/crops.lua), the speed of the physics yard's car
-- (scripts/vehicles.lua, with -physicsYard or on the first driving key) and the network
-- sample's connection (scripts/network.lua).

SampleOverlays = {}

local TextSize = 0.026
local LineStep = 0.038
local Panel = { x = 0.02, y = 0.02, width = 0.34, height = 0.185 }

function SampleOverlays.load()
    SampleOverlays.logo = createImageOverlay("data/overlays/logo.png")
    SampleOverlays.frame = createImageOverlay("data/overlays/hud_frame.png")
end

local function timeText()
    if SampleHerd == nil then return "-" end
    return string.format("%02d:%02d", SampleHerd.timeOfDay())
end

local function cropText()
    local stage = SampleCrops ~= nil and SampleCrops.stage() or nil
    return stage or "not shown"
end

local function carText()
    local yard = PhysicsSample ~= nil and PhysicsSample.yard or nil
    local car = (yard ~= nil and yard ~= 0) and getChild(yard, "car") or 0
    if car == 0 then return "not in the yard" end
    local vx, vy, vz = getLinearVelocity(car)
    return string.format("%.1f km/h", math.sqrt(vx * vx + vy * vy + vz * vz) * 3.6)
end

local function networkText()
    local net = NetworkSample
    if net.hostPort ~= nil then
        return string.format("hosting on port %d", net.hostPort)
    elseif net.joinPort == nil then
        return "offline"
    elseif net.connected then
        return string.format("joined %s port %d", net.joinAddress, net.joinPort)
    end
    return string.format("joining %s port %d", net.joinAddress, net.joinPort)
end

local function drawFigures()
    local lines = {
        "Time     " .. timeText(),
        "Crops    " .. cropText(),
        "Yard car " .. carText(),
        "Network  " .. networkText(),
    }
    setTextColor(1, 1, 1, 1)
    local y = Panel.y + Panel.height - 0.042
    for _, line in ipairs(lines) do
        renderText(Panel.x + 0.018, y, TextSize, line)
        y = y - LineStep
    end
end

-- Sizes are screen fractions: the logo is square on a 4:3 screen.
function SampleOverlays.draw()
    if SampleOverlays.logo ~= 0 then
        renderOverlay(SampleOverlays.logo, 0.86, 0.74, 0.12, 0.16)
    end
    if SampleOverlays.frame ~= 0 then
        renderOverlay(SampleOverlays.frame, Panel.x, Panel.y, Panel.width, Panel.height)
    end
    drawFigures()
end
