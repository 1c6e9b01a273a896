-- The sample game's weather (scenes/weather.y3d, made by scripts/make-weather-scene.py):
-- exhaust smoke from a pipe on the physics yard's car (on the farm's loader until the yard is
-- there) and rain around the camera. Both start
-- switched off; the smoke is switched on with setEmittingState a few frames in, the rain
-- starts with setDropCountScale a little later. At start it prints what the smoke's getters
-- answer. The start-up script leaves the weather out of the fixed views and screenshots
-- (-view, -screenshot), whose pictures are compared with reference images, unless -weather
-- is given.

SampleWeather = {}

local SmokeFrame = 5
local RainFrame = 20
local RainScale = 0.8
-- Where the pipe sits on the farm's loader, in the loader's space, and at the back of the
-- yard's car, in the car's space.
local PipeX, PipeY, PipeZ = -1.2, 1.0, 0.4
local CarPipeX, CarPipeY, CarPipeZ = -0.6, 0.3, -2.0

-- The physics yard's car (scripts/physics.lua), or 0 while the yard is not there.
local function yardCar()
    local yard = PhysicsSample ~= nil and PhysicsSample.yard or nil
    if yard == nil or yard == 0 then
        return 0
    end
    return getChild(yard, "car") or 0
end

-- The smoke moves onto the yard's car once the yard is there.
local function followCar(self)
    if self.onCar then
        return
    end
    local car = yardCar()
    if car == 0 then
        return
    end
    link(car, self.exhaust)
    setTranslation(self.exhaust, CarPipeX, CarPipeY, CarPipeZ)
    self.onCar = true
    print(string.format("Sample game: exhaust smoke on \"%s\"", getName(car)))
end

-- The farm's loader, or the weather's own root.
local function exhaustParent(weather)
    local farm = getChild(getRootNode(0), "farm")
    local loader = farm ~= nil and farm ~= 0 and getChild(farm, "loader") or 0
    if loader ~= nil and loader ~= 0 then
        return loader
    end
    return weather
end

local function printSmokeFacts(smoke)
    local normal, tangent = getParticleSystemAverageSpeed(smoke)
    local emitter = getEmitterShape(smoke)
    print(string.format("Sample game: exhaust smoke starts after %g ms, stops %g ms after it is"
                        .. " switched off, lives %g ms, average speed %.4f along and %.4f across"
                        .. " the pipe, emitter \"%s\"",
                        getEmitStartTime(smoke), getEmitStopTime(smoke),
                        getParticleSystemLifespan(smoke), normal, tangent,
                        emitter ~= 0 and getName(emitter) or ""))
end

function SampleWeather.init()
    local weather = loadSampleScene("scenes/weather.y3d", "weather")
    if weather == nil then return end
    local exhaust = getChild(weather, "exhaustSmoke")
    local parent = exhaustParent(weather)
    link(parent, exhaust)
    setTranslation(exhaust, PipeX, PipeY, PipeZ)
    SampleWeather.exhaust = exhaust
    SampleWeather.smoke = getGeometry(exhaust)
    SampleWeather.rain = getGeometry(getChild(weather, "rain"))
    setEmittingState(SampleWeather.smoke, false)
    setDropCountScale(SampleWeather.rain, 0)
    print(string.format("Sample game: exhaust smoke on \"%s\"", getName(parent)))
    printSmokeFacts(SampleWeather.smoke)
end

function SampleWeather.update(frame)
    local self = SampleWeather
    if self.smoke == nil then
        return
    end
    followCar(self)
    if frame == SmokeFrame then
        setEmittingState(self.smoke, true)
        print("Sample game: exhaust smoke switched on")
    elseif frame == RainFrame then
        setDropCountScale(self.rain, RainScale)
        print(string.format("Sample game: rain starts at %d%% of its drops", RainScale * 100))
    end
end
