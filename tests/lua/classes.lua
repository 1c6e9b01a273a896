-- Script classes as scripts see them: constant tables, class ids and the method entry
-- stubs' handling of ids that name no object or no class.

local function count(t)
    local n = 0
    for _ in pairs(t) do n = n + 1 end
    return n
end

local function checkTable(t, expected)
    assertEquals(count(expected), count(t))
    for key, value in pairs(expected) do
        assertEquals(value, t[key], key)
    end
end

test("ClassIds holds exactly its fourteen keys", function()
    checkTable(ClassIds, {
        OVERLAY = 5, IMAGE_OVERLAY = 6, VIDEO_OVERLAY = 7, PARTICLE_SYSTEM = 12,
        PRECIPITATION = 13, TERRAIN_TRANSFORM_GROUP = 18, FOLIAGE_TRANSFORM_GROUP = 14,
        TERRAIN_DETAIL_TRANSFORM_GROUP = 16, AUDIO_SOURCE = 19, CAMERA = 20,
        LIGHT_SOURCE = 21, SHAPE = 25, DESTRUCTION_SHAPE = 26, TRANSFORM_GROUP = 27,
    })
    assertEquals(nil, ClassIds.ENTITY)
    assertEquals(nil, ClassIds.NODE)
end)

test("Network, Upnp and FileAccess", function()
    checkTable(Network, {
        TYPE_APPLICATION = 0, TYPE_CONNECTION_REQUEST_ACCEPTED = 1,
        TYPE_CONNECTION_ATTEMPT_FAILED = 2, TYPE_NEW_INCOMING_CONNECTION = 4,
        TYPE_NO_FREE_INCOMING_CONNECTIONS = 5, TYPE_DISCONNECTION_NOTIFICATION = 6,
        TYPE_CONNECTION_LOST = 7, TYPE_RSA_PUBLIC_KEY_MISMATCH = 8,
        TYPE_CONNECTION_BANNED = 9, TYPE_INVALID_PASSWORD = 10, TYPE_PONG = 13,
        TYPE_APPLICATION_UNCONNECTED = 26,
    })
    checkTable(Upnp, { ADD_PORT_SUCCESS = 0, ADD_PORT_FAILED = 1, ADD_PORT_CONFLICT = 2 })
    checkTable(FileAccess, { WRITE = 0, READ = 1 })
end)

test("every class id but 15 names a class", function()
    takeLog()
    for id = 1, 32 do
        local entity = newTestEntity(id)
        assertEquals(0, select("#", removeChildAt(entity, 0)), id)
        assertEquals(id == 15 and "Lua: Unknown class id: 15 method name: removeChildAt\n" or "",
            string.match(takeLog(), "^[^\n]*\n") or "", id)
    end
end)

-- Calls name(argument) from a function of its own and returns the log it wrote and the
-- innermost two levels of the call stack that should follow the message.
local function callThroughCaller(name, argument)
    local source = debug.getinfo(1, "S").source
    local line
    local function caller(a)
        line = debug.getinfo(1, "l").currentline + 1
        return _G[name](a)
    end
    takeLog()
    local results = select("#", caller(argument))
    local callerLine = debug.getinfo(1, "l").currentline - 1
    assertEquals(0, results)
    return takeLog(), "Call Stack:\n" .. "  " .. source .. "(" .. line .. ") : " .. name .. "\n"
        .. "  " .. source .. "(" .. callerLine .. ") : caller\n"
end

test("ids that name no object or no class are reported with the call stack", function()
    local gone = newTestEntity(23)
    deleteTestEntity(gone)
    local cases = {
        { gone, "Lua: Unknown entity id: " .. gone .. " method name: removeChildAt\n" },
        { "abc", "Lua: Unknown entity id: 0 method name: removeChildAt\n" },
        { 4294967295, "Lua: Unknown entity id: 4294967295 method name: removeChildAt\n" },
        { newTestEntity(15), "Lua: Unknown class id: 15 method name: removeChildAt\n" },
        { newTestEntity(33), "Lua: Unknown class id: 33 method name: removeChildAt\n" },
    }
    for _, case in ipairs(cases) do
        local log, stack = callThroughCaller("removeChildAt", case[1])
        local expected = case[2] .. stack
        assertEquals(expected, string.sub(log, 1, #expected), tostring(case[1]))
    end
    local log, stack = callThroughCaller("setInheritTransform", "x")
    local expected = "Lua: Unknown entity id: 0 method name: setInheritTransform\n" .. stack
    assertEquals(expected, string.sub(log, 1, #expected))
end)

test("methods without a Method find their object and do nothing", function()
    local node = newTestEntity(23)
    takeLog()
    for _, argument in ipairs({ node, tostring(node), node + 0.4, node - 0.4 }) do
        assertEquals(0, select("#", removeChildAt(argument, 1)), argument)
        assertEquals(0, select("#", setInheritTransform(argument, true)), argument)
    end
    -- No first argument, or one that is neither number nor string: quietly nothing.
    assertEquals(0, select("#", removeChildAt()))
    assertEquals(0, select("#", removeChildAt({})))
    assertEquals(0, select("#", removeChildAt(true)))
    assertEquals("", takeLog())
end)

test("a class answers the methods of all its ancestors", function()
    local holders = {
        testEntityMethod = "Entity",
        testNodeMethod = "Node",
        testTransformGroupMethod = "TransformGroup",
        testOverlayMethod = "Overlay",
    }
    -- The ancestors of each class, itself included, that hold a test method.
    local cases = {
        { 1, { "Entity" } },
        { 4, { "Entity" } },              -- XMLConfigFile
        { 23, { "Entity", "Node" } },     -- Node
        { 24, { "Entity", "Node" } },     -- ScenegraphNode
        { 20, { "Entity", "Node", "TransformGroup" } }, -- Camera
        { 21, { "Entity", "Node", "TransformGroup" } }, -- Light
        { 26, { "Entity", "Node", "TransformGroup" } }, -- DestructionShape
        { 14, { "Entity", "Node", "TransformGroup" } }, -- FoliageTransformGroup
        { 22, { "Entity", "Node", "TransformGroup" } }, -- NavigationMesh
        { 6, { "Entity", "Overlay" } },   -- ImageOverlay
        { 32, { "Entity", "Overlay" } },  -- FoliageStateOverlay
        { 2, { "Entity" } },              -- Stream
    }
    takeLog()
    for _, case in ipairs(cases) do
        local id = newTestEntity(case[1])
        local holds = {}
        for _, holder in ipairs(case[2]) do holds[holder] = true end
        for name, holder in pairs(holders) do
            local label = name .. " on class " .. case[1]
            if holds[holder] then
                assertEquals(id, _G[name](id), label)
            else
                assertEquals(0, select("#", _G[name](id)), label)
            end
        end
    end
    assertEquals("", takeLog())
end)

-- Each object is its own native builder, freed when collected (a leak or a second free
-- fails the sanitised run).
test("table-object classes are made by new and collected once", function()
    local a = JointConstructor:new()
    local b = JointConstructor:new()
    assertTrue(a ~= b)
    assertEquals("userdata", type(a))
    assertEquals(JointConstructor, getmetatable(a))
    assertEquals(0, a:finalize())
    assertEquals(nil, finalize) -- reached through the table only
    assertEquals("", takeLog())
    assertEquals(0, select("#", JointConstructor.finalize(5)))
    assertEquals("Lua: No meta table\n", takeLog())
    a = nil
    collectgarbage("collect")
    assertEquals(0, b:finalize())
    b = nil
    collectgarbage("collect")
end)

-- The debug library lets a script dress an object in the other class's metatable: its
-- methods then refuse it, and it is still freed once, as what it was made.
test("a table object in another class's metatable is refused by its methods", function()
    local node = createTransformGroup("node")
    local cases = {
        { IKChain:new(2), JointConstructor, function(o) return o:setActors(node, node) end,
          "setActors", "JointConstructor" },
        { IKChain:new(2), JointConstructor,
          function(o) return o:setJointTransforms(node, node) end,
          "setJointTransforms", "JointConstructor" },
        { IKChain:new(2), JointConstructor, function(o) return o:finalize() end,
          "finalize", "JointConstructor" },
        { JointConstructor:new(), IKChain,
          function(o) return o:setJointTransformGroup(0, node, 0, 0, 0, 0, 0, 0, 0) end,
          "setJointTransformGroup", "IKChain" },
        { JointConstructor:new(), IKChain, function(o) return o:solve(1, 1, 0, 1, 0.01) end,
          "solve", "IKChain" },
    }
    for i, case in ipairs(cases) do
        local object, other, call, name, className = unpack(case)
        debug.setmetatable(object, debug.getmetatable(other:new(1)))
        assertEquals(0, select("#", call(object)), "case " .. i)
        assertEquals("Error: " .. name .. ", the object is not a " .. className .. "\n",
                     takeLog(), "case " .. i)
    end
    cases = nil
    collectgarbage("collect")
    delete(node)
end)

-- The object cache in a class's metatable is rebuilt when a script overwrote it.
test("new survives a class's object cache overwritten by a script", function()
    for _, value in ipairs({ 5, "cache", true, print }) do
        for _, class in ipairs({ JointConstructor, IKChain }) do
            debug.getmetatable(class:new(1)).userdata = value
            local object = class:new(1)
            assertEquals(class, getmetatable(object))
            assertEquals("table", type(debug.getmetatable(object).userdata))
        end
    end
    assertEquals("", takeLog())
    collectgarbage("collect")
end)

test("objects of every ClassIds class know their class and its ancestors", function()
    local names = {
        OVERLAY = "Overlay", IMAGE_OVERLAY = "ImageOverlay", VIDEO_OVERLAY = "VideoOverlay",
        PARTICLE_SYSTEM = "ParticleSystem", PRECIPITATION = "Precipitation",
        TERRAIN_TRANSFORM_GROUP = "TerrainTransformGroup",
        FOLIAGE_TRANSFORM_GROUP = "FoliageTransformGroup",
        TERRAIN_DETAIL_TRANSFORM_GROUP = "TerrainDetailTransformGroup",
        AUDIO_SOURCE = "AudioSource", CAMERA = "Camera", LIGHT_SOURCE = "Light",
        SHAPE = "Shape", DESTRUCTION_SHAPE = "DestructionShape",
        TRANSFORM_GROUP = "TransformGroup",
    }
    for key, classId in pairs(ClassIds) do
        local id = newTestEntity(classId)
        assertEquals(names[key], getClassName(id), key)
        assertEquals(classId, getClassId(id), key)
        assertEquals(true, getHasClassId(id, 1), key) -- every class descends from Entity
        assertEquals(key == "OVERLAY" or key:match("_OVERLAY$") ~= nil,
            getHasClassId(id, ClassIds.OVERLAY), key)
        assertEquals(key:match("TRANSFORM_GROUP$") ~= nil or key == "AUDIO_SOURCE"
            or key == "CAMERA" or key == "LIGHT_SOURCE" or key:match("SHAPE$") ~= nil,
            getHasClassId(id, ClassIds.TRANSFORM_GROUP), key)
    end
    assertEquals("", takeLog())
end)
