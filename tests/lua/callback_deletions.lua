-- Callbacks that delete while the engine walks a list of nodes, bodies, listeners or timers:
-- one case per kind of callback and what its first call deletes (the node it is handed, an
-- ancestor of it, a node the walk has still to report, an unrelated node) or takes away
-- (removeFromPhysics, removeTimer, removeDeleteListener). In each case no callback is handed
-- the id of a deleted node, a node that is gone is not reported again, the others still
-- are, and the engine goes on stepping afterwards (the test host runs under the sanitizers).

startPhysics()
takeLog()

-- A box of half sizes hx, hy, hz as an IndexedTriangleSet.
local function box(name, id, hx, hy, hz)
    local corners = {}
    for i = 0, 7 do
        corners[#corners + 1] = string.format('<v p="%g %g %g"/>', i % 2 == 1 and hx or -hx,
            math.floor(i / 2) % 2 == 1 and hy or -hy, i >= 4 and hz or -hz)
    end
    local triangles = {}
    for _, t in ipairs({ "0 2 1", "1 2 3", "4 5 6", "5 7 6", "0 1 4", "1 5 4", "2 6 3", "3 6 7",
                         "0 4 2", "2 4 6", "1 3 5", "3 7 5" }) do
        triangles[#triangles + 1] = '<t vi="' .. t .. '"/>'
    end
    return '<IndexedTriangleSet name="' .. name .. '" shapeId="' .. id .. '"><Vertices count="8">'
        .. table.concat(corners) .. '</Vertices><Triangles count="12">' .. table.concat(triangles)
        .. '</Triangles><Subsets count="1"><Subset firstVertex="0" numVertices="8" firstIndex="0"'
        .. ' numIndices="36"/></Subsets></IndexedTriangleSet>'
end

-- Two balls falling side by side through a wide trigger (they enter it in the same step),
-- a stack of two crates on the floor (one contact pair whose both bodies report), a column
-- of three static boxes for the queries, and a node of no group.
writeTestFile("scenes/walks.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="walks" version="1.6">
  <Materials><Material name="plain" materialId="1" diffuseColor="1 1 1 1"/></Materials>
  <Shapes>]] .. box("box", 1, 0.5, 0.5, 0.5) .. box("slab", 2, 20, 0.5, 20) ..
    box("wide", 3, 3, 0.5, 1) .. [[</Shapes>
  <Scene>
    <Shape name="floor" shapeId="2" materialIds="1" static="true" translation="0 -0.5 0"/>
    <Shape name="gate" shapeId="3" materialIds="1" static="true" trigger="true" translation="-6 3 0"/>
    <TransformGroup name="balls">
      <Shape name="ball1" shapeId="1" materialIds="1" dynamic="true" translation="-7.5 6 0"/>
      <Shape name="ball2" shapeId="1" materialIds="1" dynamic="true" translation="-4.5 6 0"/>
    </TransformGroup>
    <TransformGroup name="stack">
      <Shape name="low" shapeId="1" materialIds="1" dynamic="true" translation="6 0.5 6"/>
      <Shape name="high" shapeId="1" materialIds="1" dynamic="true" translation="6 1.5 6"/>
    </TransformGroup>
    <TransformGroup name="column">
      <Shape name="top" shapeId="1" materialIds="1" static="true" translation="0 5 -8"/>
      <Shape name="middle" shapeId="1" materialIds="1" static="true" translation="0 3 -8"/>
      <Shape name="bottom" shapeId="1" materialIds="1" static="true" translation="0 1 -8"/>
    </TransformGroup>
    <Shape name="bystander" shapeId="1" materialIds="1" static="true" translation="12 0.5 -12"/>
  </Scene>
</y3D>
]])

-- A parent of two children whose onCreate callbacks run one after the other, and a node
-- without a callback.
writeTestFile("scenes/creation.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="creation" version="1.6">
  <Scene>
    <TransformGroup name="pen" nodeId="1">
      <TransformGroup name="first" nodeId="2"/>
      <TransformGroup name="second" nodeId="3"/>
    </TransformGroup>
    <TransformGroup name="bystander" nodeId="4"/>
  </Scene>
  <UserAttributes>
    <UserAttribute nodeId="2"><Attribute name="onCreate" type="scriptCallback" value="onMade"/></UserAttribute>
    <UserAttribute nodeId="3"><Attribute name="onCreate" type="scriptCallback" value="onMade"/></UserAttribute>
  </UserAttributes>
</y3D>
]])

-- The case under way: what its first callback does (act), the reports (each a list of
-- ids), and the first fault seen.
local case, reported, fault, world

local function alive(id)
    return id == 0 or getClassName(id) ~= nil
end

-- Every callback comes here with the ids it was handed (each must name a live node) and
-- the subject its action is about: the first subject met sets the action off. Delete
-- listeners are told of nodes already out of the registry: their subject is reported
-- without the check.
local function report(subject, ...)
    for _, id in ipairs({ ... }) do
        if not alive(id) then fault = fault or ("the id of a deleted node was reported: " .. id) end
    end
    local entry = { ... }
    if #entry == 0 then entry = { subject } end
    reported[#reported + 1] = entry
    if subject ~= nil and case.acted == nil then
        case.acted = { subject = subject, at = #reported }
        case.act(subject)
        case.acted.done = true
    end
end

-- The other nodes of the group that holds id: those the walk may still report.
local function siblingsOf(id)
    local parent, list = getParent(id), {}
    for i = 0, getNumOfChildren(parent) - 1 do
        local child = getChildAt(parent, i)
        if child ~= id then list[#list + 1] = child end
    end
    return list
end

local actions = {
    reported = function(id) delete(id) end,
    ancestor = function() delete(case.parent) end,
    following = function()
        for _, other in ipairs(case.siblings) do delete(other) end
    end,
    unrelated = function() delete(case.bystander or world.bystander) end,
    fileRoot = function(id) delete(getParent(getParent(id))) end,
    removeFromPhysics = function(id) removeFromPhysics(id) end,
    removeTimerSame = function() removeTimer(case.timers[1]) end,
    removeTimerOther = function() removeTimer(case.timers[2]) end,
    removeDeleteListener = function() removeDeleteListener(case.siblings[1], case.listeners[2]) end,
    removeAnimals = function() removeAnimalEntities(case.herd, 1, 0) end,
    addAnimals = function() addAnimalEntities(case.herd, 1, 0) end,
    deleteHerd = function()
        delete(case.herd)
        case.herdDeleted = true
    end,
    -- The network callback is set anew (a call that fails while the network runs).
    replaceCallback = function()
        netStartup(8, 0, "127.0.0.1", 0, "onConnectionEventUnderALongerNameThanTheFirst", nil)
    end,
    closeConnection = function(stream) netCloseConnection(stream, true, 0) end,
}

-- Whether any report after the action names one of ids.
local function reportedAfter(ids)
    for i = case.acted.at + 1, #reported do
        for _, value in ipairs(reported[i]) do
            for _, id in ipairs(ids) do
                if value == id then return true end
            end
        end
    end
    return false
end

function onGate(trigger, other, enter, leave, stay, shape, index)
    report(other, trigger, other, shape)
end

function onTouch(a, b)
    -- Acts on a contact of the two crates, not one with the floor.
    report(b ~= world.floor and a or nil, a, b)
end

function onHit(id)
    report(id, id)
    return true
end

function onMade(id)
    report(id, id)
    if case.fail then error("made") end
end

function onConnectionEvent(eventType, time, stream)
    report(stream, stream)
    if case.fail then error("heard") end
end
onConnectionEventUnderALongerNameThanTheFirst = onConnectionEvent

function onStreamed(id)
    report(nil, id)
    case.streamed = id
end

-- A listener's or a timer's table names the node it stands for.
local Watch = {}
function Watch:onDeleted() report(self.node) end
function Watch:onTimer()
    report(self.node, self.node)
    return true
end

-- Frames of the main loop: the streamed work, then the per-frame list.
local function frames(count)
    for _ = 1, count do workStreamQueues(); runUpdateables(33) end
end

-- Three nodes of a group and one apart, each watched by a table of its own.
local function watchedNodes()
    local pen = createTransformGroup("pen")
    link(getRootNode(), pen)
    local nodes = {}
    for i = 1, 2 do
        nodes[i] = createTransformGroup("member" .. i)
        link(pen, nodes[i])
    end
    case.bystander = createTransformGroup("bystander")
    case.parent = pen
    case.group = function(id) return { id == nodes[1] and nodes[2] or nodes[1] } end
    return pen, nodes
end

local herdMesh = nil

-- The kinds of callback: each sets up what it needs and runs the engine through its walk.
local kinds = {
    trigger = function()
        addTrigger(world.gate, "onGate")
        stepPhysics(120)
        removeTrigger(world.gate)
    end,
    contact = function()
        for _, crate in ipairs({ world.low, world.high }) do addContactReport(crate, 0, "onTouch") end
        stepPhysics(60)
    end,
    raycastAll = function() raycastAll(0, 10, -8, 0, -1, 0, "onHit", 20) end,
    overlapSphere = function() overlapSphere(0, 3, -8, 3, "onHit") end,
    onCreate = function() case.loaded = loadY3DFile("scenes/creation.y3d", false, true, false) end,
    streaming = function()
        streamY3DFile("scenes/creation.y3d", "onStreamed", nil, nil, false, true, false)
        for _ = 1, 2000 do
            if case.streamed ~= nil then break end
            workStreamQueues()
        end
        assertTrue(case.streamed ~= nil, "the stream ended")
        case.loaded = case.streamed
    end,
    -- Deleting the group: each member's listener once, in order.
    deleteListener = function()
        local pen, nodes = watchedNodes()
        case.listeners = {}
        for i, node in ipairs(nodes) do
            case.listeners[i] = addDeleteListener(node, "onDeleted", setmetatable({ node = node }, { __index = Watch }))
        end
        addDeleteListener(case.bystander, "onDeleted", setmetatable({ node = case.bystander }, { __index = Watch }))
        delete(pen)
        if alive(case.bystander) then delete(case.bystander) end
    end,
    -- Two repeating timers due together, the first one acting.
    timer = function()
        local pen, nodes = watchedNodes()
        case.timers = {}
        for i, node in ipairs(nodes) do
            case.timers[i] = addTimer(10, "onTimer", setmetatable({ node = node }, { __index = Watch }))
        end
        for _ = 1, 3 do advanceTimers(10) end
        for _, timer in ipairs(case.timers) do removeTimer(timer) end
        if alive(case.bystander) then delete(case.bystander) end
        delete(pen)
    end,
    -- A connection to a peer on loopback: its events until the callback has acted.
    network = function()
        case.group = function() return {} end
        assertEquals(true, netStartup(8, 0, "127.0.0.1", 0, "onConnectionEvent", nil))
        netConnect("127.0.0.1", testPeerStart(4, "pw"), "pw")
        for _ = 1, 5000 do
            if case.acted ~= nil then break end
            dispatchNetwork()
        end
        for _ = 1, 20 do dispatchNetwork() end
        netShutdown(0, 0)
        testPeerStop()
    end,
    -- A listener on the last animal's skeleton while the herd removes that animal.
    herd = function()
        local herd = createAnimalHusbandry("flock", herdMesh, "data/animals/sheep/husbandry.xml", 3.0, true)
        addAnimalEntities(herd, 3, 0)
        for _ = 1, 2000 do
            if husbandryAnimals(herd, 0) >= 3 then break end
            frames(1)
        end
        assertEquals(3, husbandryAnimals(herd, 0))
        frames(10)
        -- Each sheep hangs its skeleton and its mesh under the herd's root, in the order made.
        local root = getChild(getRootNode(), "flock")
        local parts = { skeleton = {}, mesh = {} }
        for i = 0, getNumOfChildren(root) - 1 do
            local child = getChildAt(root, i)
            local list = parts[getName(child)]
            if list then list[#list + 1] = child end
        end
        local skeleton, mesh = parts.skeleton[3], parts.mesh[3]
        case.herd, case.parent, case.bystander = herd, root, parts.skeleton[1]
        case.group = function() return { mesh } end
        addDeleteListener(skeleton, "onDeleted", setmetatable({ node = skeleton }, { __index = Watch }))
        if case.animals == nil then
            -- The herd itself goes, its animals with it.
            delete(herd)
            frames(10)
            assertEquals(0, getChild(getRootNode(), "flock"))
            return
        end
        removeAnimalEntities(herd, 1, 0)
        if case.herdDeleted then
            frames(10)
            assertEquals(0, getChild(getRootNode(), "flock"))
            return
        end
        assertEquals(case.animals, husbandryAnimals(herd, 0))
        -- The herd goes on with what is left (without its root it makes no animal).
        frames(30)
        addAnimalEntities(herd, 1, 0)
        frames(30)
        assertEquals(case.grown, husbandryAnimals(herd, 0))
        delete(herd)
    end,
}

-- kind, action, who must still be reported after the action (the node acted on, the ones
-- still to come) and who must not; a callback that fails after its action; the log it
-- leaves; the animals a herd has left, and has once it has made one more.
local cases = {
    { "trigger", "reported", after = { "siblings" } },
    { "trigger", "ancestor", notAfter = { "subject", "siblings" } },
    { "trigger", "following", after = { "subject" } },
    { "trigger", "unrelated", after = { "subject", "siblings" } },
    { "trigger", "removeFromPhysics", after = { "siblings" }, notAfter = { "subject" } },
    { "contact", "reported", after = { "siblings" } },
    { "contact", "ancestor", notAfter = { "subject", "siblings" } },
    { "contact", "following", notAfter = { "siblings" } },
    { "contact", "unrelated", after = { "subject", "siblings" } },
    -- The crate's partner in the same contact is still told of it.
    { "contact", "removeFromPhysics", after = { "siblings" } },
    { "raycastAll", "reported", after = { "siblings" } },
    { "raycastAll", "ancestor", notAfter = { "subject", "siblings" } },
    { "raycastAll", "following", notAfter = { "siblings" } },
    { "raycastAll", "unrelated", after = { "siblings" } },
    { "raycastAll", "removeFromPhysics", after = { "siblings" } },
    { "overlapSphere", "reported", after = { "siblings" } },
    { "overlapSphere", "ancestor", notAfter = { "subject", "siblings" } },
    { "overlapSphere", "following", notAfter = { "siblings" } },
    { "overlapSphere", "unrelated", after = { "siblings" } },
    { "overlapSphere", "removeFromPhysics", after = { "siblings" } },
    { "onCreate", "reported", after = { "siblings" } },
    { "onCreate", "ancestor", notAfter = { "siblings" } },
    { "onCreate", "following", notAfter = { "siblings" } },
    { "onCreate", "unrelated", after = { "siblings" } },
    -- The callback's node goes, then the call fails: the error names the function.
    { "onCreate", "reported", fail = true, after = { "siblings" },
      log = "Error: LUA running function 'onMade'" },
    { "onCreate", "fileRoot", notAfter = { "siblings" } },
    { "streaming", "reported", after = { "siblings" } },
    { "streaming", "ancestor", notAfter = { "siblings" } },
    -- The root goes before the stream's callback: it is handed 0.
    { "streaming", "fileRoot", notAfter = { "siblings" }, streamed = 0 },
    { "deleteListener", "reported", after = { "siblings" } },
    { "deleteListener", "ancestor", after = { "siblings" } },
    { "deleteListener", "following", after = { "siblings" } },
    { "deleteListener", "unrelated", after = { "siblings" } },
    { "deleteListener", "removeDeleteListener", notAfter = { "siblings" } },
    { "timer", "removeTimerSame", after = { "siblings" }, notAfter = { "subject" } },
    { "timer", "removeTimerOther", after = { "subject" }, notAfter = { "siblings" } },
    { "timer", "unrelated", after = { "subject", "siblings" } },
    -- The callback's name changes while it runs, then the call fails: the error names
    -- the function that was called.
    { "network", "replaceCallback", fail = true, log = "Error: LUA running function 'onConnectionEvent'" },
    { "network", "closeConnection", notAfter = { "subject" } },
    { "herd", "following", animals = 2, grown = 3 },
    { "herd", "ancestor", animals = 0, grown = 0 },
    { "herd", "unrelated", animals = 1, grown = 2 },
    { "herd", "removeAnimals", animals = 1, grown = 2 },
    { "herd", "deleteHerd", animals = 0 },
    { "herd", "removeAnimals", whole = true },
    { "herd", "addAnimals", whole = true },
}

local function loadWorld()
    -- What a failed case left behind goes first.
    if world ~= nil then delete(world.root) end
    local root = loadY3DFile("scenes/walks.y3d", true, false, false)
    link(getRootNode(), root)
    world = { root = root }
    for _, name in ipairs({ "floor", "gate", "balls", "stack", "column", "bystander" }) do
        world[name] = getChild(root, name)
    end
    world.low, world.high = getChild(world.stack, "low"), getChild(world.stack, "high")
    stepPhysics(1)
end

-- The ids of a role: the node acted on, or the others of its group.
local function idsOf(role)
    return role == "subject" and { case.acted.subject } or case.siblings
end

-- Each node is told of its deletion once.
local function toldOnce()
    local seen = {}
    for _, entry in ipairs(reported) do
        if seen[entry[1]] then return false end
        seen[entry[1]] = true
    end
    return true
end

local navigation = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
herdMesh = getChild(navigation, "yardNavigation")

for _, c in ipairs(cases) do
    local name = c[1] .. " × " .. c[2] .. (c.fail and ", then an error" or "") ..
        (c.whole and ", deleting the herd" or "")
    test(name, function()
        loadWorld()
        reported, fault = {}, nil
        case = { fail = c.fail, animals = c.animals, grown = c.grown }
        case.act = function(id)
            case.siblings = case.group and case.group(id) or siblingsOf(id)
            case.parent = case.parent or getParent(id)
            actions[c[2]](id)
        end
        takeLog()
        kinds[c[1]]()
        assertEquals(nil, fault, name)
        assertTrue(case.acted ~= nil and case.acted.done, name .. ": a callback acted")
        for _, role in ipairs(c.after or {}) do
            assertTrue(reportedAfter(idsOf(role)), name .. ": " .. role .. " still reported")
        end
        for _, role in ipairs(c.notAfter or {}) do
            assertTrue(not reportedAfter(idsOf(role)), name .. ": " .. role .. " not reported")
        end
        if c[1] == "deleteListener" then assertTrue(toldOnce(), name .. ": each told once") end
        local log = takeLog()
        if c.streamed then assertEquals(c.streamed, case.streamed, name) end
        if c.log then assertTrue(log:find(c.log, 1, true) ~= nil, name .. ": " .. log) end
        -- The engine goes on: frames step and queries answer on what is left.
        case.act = function() end
        stepPhysics(10)
        frames(2)
        raycastAll(0, 10, -8, 0, -1, 0, "onHit", 20)
        overlapSphere(-6, 3, 0, 8, "onHit")
        assertEquals(nil, fault, name .. ", afterwards")
        if case.loaded and case.loaded ~= 0 and alive(case.loaded) then delete(case.loaded) end
        delete(world.root)
        world = nil
        stepPhysics(2)
        takeLog()
    end)
end
