-- Particle systems and precipitation through their script functions: emission switch and
-- scale, emitted count, emit timers, time scale, lifespan, average speed, emitter shape,
-- running ahead, the simulation switch, and the drop count and wind of rain.

startEngine()

local scene = [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="weather" version="1.6">
  <Materials><Material name="smoke" materialId="1" alphaBlending="true"/></Materials>
  <Shapes>
    <IndexedTriangleSet name="pipe" shapeId="1">
      <Vertices count="3" normal="true">
        <v p="0 0 0" n="0 1 0"/><v p="0 0 1" n="0 1 0"/><v p="1 0 0" n="0 1 0"/>
      </Vertices>
      <Triangles count="1"><t vi="0 1 2"/></Triangles>
      <Subsets count="1"><Subset firstVertex="0" numVertices="3" firstIndex="0" numIndices="3"/></Subsets>
    </IndexedTriangleSet>
    <Precipitation name="rain" shapeId="2" dropMaterialId="1" maxNumDrops="7"/>
  </Shapes>
  <Dynamics>
    <ParticleSystem name="exhaust" dynamicId="1" materialId="1" emitterShapeId="1" rate="0.1"
        emitStartTime="250" emitStopTime="1000" lifespan="2000" speed="0.002"
        speedRandom="0.001" tangentSpeed="0.5" blendInFactor="0.1" blendOutFactor="0.4">
      <Gravity force="0 -1 0"/>
      <Gravity force="0 0.5 0"/>
    </ParticleSystem>
  </Dynamics>
  <Scene>
    <Dynamic name="smoke" dynamicId="1"/>
    <Shape name="rain" shapeId="2"/>
    <Shape name="mesh" shapeId="1" materialIds="1"/>
    <TransformGroup name="group"/>
  </Scene>
</y3D>
]]
writeTestFile("scenes/weather.y3d", scene)

local root = loadY3DFile("scenes/weather.y3d")
link(getRootNode(), root)
local smoke = getGeometry(getChild(root, "smoke"))
local rain = getGeometry(getChild(root, "rain"))

-- A fresh system per case: the smoke node cloned, with its own particle system.
local function freshSystem()
    local copy = clone(getChild(root, "smoke"), false)
    link(root, copy)
    return getGeometry(copy)
end

test("the scene's particle system and precipitation are script objects", function()
    assertTrue(smoke > 0 and rain > 0)
    assertEquals(ClassIds.PARTICLE_SYSTEM, getClassId(smoke))
    assertEquals(ClassIds.PRECIPITATION, getClassId(rain))
end)

test("emit times, lifespan and average speed read the scene's values", function()
    assertEquals(250, getEmitStartTime(smoke))
    assertEquals(1000, getEmitStopTime(smoke))
    assertEquals(2000, getParticleSystemLifespan(smoke))
    local normal, tangent = getParticleSystemAverageSpeed(smoke)
    assertNear(0.0025, normal, 1e-7)
    assertNear(0.00125, tangent, 1e-7)
end)

test("setEmitStartTime leaves the timer; resetEmitStartTimer takes the new time", function()
    local system = freshSystem()
    setEmitStartTime(system, 100)
    assertEquals(100, getEmitStartTime(system))
    local _, _, startTimer = particleSystemState(system)
    assertEquals(250, startTimer)
    resetEmitStartTimer(system)
    _, _, startTimer = particleSystemState(system)
    assertEquals(100, startTimer)
    setEmitStopTime(system, 40)
    assertEquals(40, getEmitStopTime(system))
    local _, _, _, stopTimer = particleSystemState(system)
    assertEquals(1000, stopTimer)
    resetEmitStopTimer(system)
    _, _, _, stopTimer = particleSystemState(system)
    assertEquals(40, stopTimer)
end)

test("emission follows the switch, the count scale and the emitted count", function()
    local system = freshSystem()
    setEmitStartTime(system, 0)
    resetEmitStartTimer(system)
    addParticleSystemSimulationTime(system, 30)
    assertEquals(3, particleSystemState(system))
    setEmitCountScale(system, 2)
    addParticleSystemSimulationTime(system, 30)
    local alive, emitted = particleSystemState(system)
    assertEquals(9, alive)
    assertEquals(9, emitted)
    resetNumOfEmittedParticles(system)
    _, emitted = particleSystemState(system)
    assertEquals(0, emitted)
    -- Cleared with the stop timer still running: emission goes on until it runs out.
    setEmittingState(system, false)
    addParticleSystemSimulationTime(system, 30)
    assertEquals(15, particleSystemState(system))
    setEmitStopTime(system, 0)
    resetEmitStopTimer(system)
    addParticleSystemSimulationTime(system, 30)
    assertEquals(15, particleSystemState(system))
    setEmittingState(system, true)
    addParticleSystemSimulationTime(system, 30)
    assertEquals(21, particleSystemState(system))
end)

test("addParticleSystemSimulationTime runs ahead without the time scale; 0 runs nothing", function()
    local system = freshSystem()
    setParticleSystemTimeScale(system, 4)
    addParticleSystemSimulationTime(system, 75)
    local _, _, _, _, time = particleSystemState(system)
    assertEquals(75, time)
    addParticleSystemSimulationTime(system, 0)
    addParticleSystemSimulationTime(system, -5)
    _, _, _, _, time = particleSystemState(system)
    assertEquals(75, time)
end)

test("setParticleSystemLifespan keeps or scales the fades", function()
    local system = freshSystem()
    setParticleSystemLifespan(system, 1000, false)
    assertEquals(1000, getParticleSystemLifespan(system))
    setParticleSystemLifespan(system, 4000, true)
    assertEquals(4000, getParticleSystemLifespan(system))
end)

test("the emitter shape: a mesh shape, 0 and other entities remove it", function()
    local system = freshSystem()
    -- A clone emits from the same node as its original.
    local emitter = getEmitterShape(system)
    assertEquals(getEmitterShape(smoke), emitter)
    assertEquals(getChild(root, "smoke"), getParent(emitter))
    setEmitterShape(system, 0)
    assertEquals(0, getEmitterShape(system))
    local mesh = getChild(root, "mesh")
    setEmitterShape(system, mesh)
    assertEquals(mesh, getEmitterShape(system))
    setEmitterShape(system, getChild(root, "group"))
    assertEquals(0, getEmitterShape(system))
    setEmitterShape(system, mesh)
    delete(mesh)
    assertEquals(0, getEmitterShape(system))
end)

test("simulateParticleSystems sets the engine's switch", function()
    simulateParticleSystems(false)
    renderTestFrame(64, 64)
    simulateParticleSystems(true)
    renderTestFrame(64, 64)
end)

test("setDropCountScale clamps and truncates; setWindVelocity sets the wind", function()
    local cases = {{1.5, 7}, {-1, 0}, {0.5, 3}, {1, 7}}
    for _, case in ipairs(cases) do
        setDropCountScale(rain, case[1])
        local active, max = precipitationState(rain)
        assertEquals(case[2], active)
        assertEquals(7, max)
    end
    setWindVelocity(rain, 0.01, -0.02, 0.5)
    local _, _, x, y, z = precipitationState(rain)
    assertNear(0.01, x, 1e-7)
    assertNear(-0.02, y, 1e-7)
    assertEquals(0.5, z)
end)
