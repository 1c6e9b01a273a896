-- The start-up script of a game folder for the built program's deletion tests: script
-- callbacks that delete what the engine is still handing them. Ray casts and overlaps whose
-- callbacks delete the whole yard or take what they are handed out of physics, while no
-- step runs (in init, and in a frame after the stepping was switched off); delete listeners
-- that delete their node's parent or grandparent; and the child shape of a compound body
-- deleted before it falls through a trigger, or by the trigger's callback as it enters.
-- Every case prints its line; a report that names a node no longer alive is printed too.

local Yard = "maps/physicsYard/physicsYard.y3d"
local StepMs = 16.666
local FallSteps = 150 -- steps for the cart to fall through the gate and leave it

local yard = 0
local reports = 0
local frame = 0
local simulatedMs = 0
local fall -- the compound case that runs in frames

local function say(text, ...)
    print("Callback deletion test: " .. string.format(text, ...))
end

local function loadYard()
    local node = loadY3DFile(Yard)
    link(getRootNode(), node)
    return node
end

-- A report must name a live node, whatever the callbacks before it deleted.
local function checkAlive(where, id)
    if getClassName(id) == nil then say("%s reported the deleted node %d", where, id) end
end

function onDeleteYard(id)
    checkAlive("a query", id)
    reports = reports + 1
    if yard ~= 0 then
        delete(yard)
        yard = 0
    end
    return true
end

function onRemoveReported(id)
    checkAlive("a query", id)
    reports = reports + 1
    removeFromPhysics(id)
    return true
end

local queries = {
    { "raycastAll", function(callback) raycastAll(0.6, 10, 0.6, 0, -1, 0, callback, 20) end },
    { "raycastClosest", function(callback) raycastClosest(0.6, 10, 0.6, 0, -1, 0, callback, 20) end },
    { "overlapSphere", function(callback) overlapSphere(0, 0, 0, 30, callback) end },
    { "overlapBox", function(callback) overlapBox(0, 0, 0, 0, 0, 0, 30, 30, 30, callback) end },
}

local function runQueries(when)
    for _, query in ipairs(queries) do
        for _, callback in ipairs({ "onDeleteYard", "onRemoveReported" }) do
            yard = loadYard()
            local held = yard
            reports = 0
            query[2](callback)
            if yard ~= 0 then delete(held) end
            yard = 0
            say("%s %s with %s: %d reports", when, query[1], callback, reports)
        end
    end
end

-- The listener of A deletes A's ancestor levels up; A goes once, and so does the rest.
local function deleteAncestorFromListener(levels)
    local top = createTransformGroup("top")
    link(getRootNode(), top)
    local parent = top
    for _ = 2, levels do
        local child = createTransformGroup("middle")
        link(parent, child)
        parent = child
    end
    local a = createTransformGroup("A")
    link(parent, a)
    local heard = 0
    _G.onA = function()
        heard = heard + 1
        delete(top)
    end
    addDeleteListener(a, "onA")
    delete(a)
    local left = getClassName(a) == nil and getClassName(top) == nil and getClassName(parent) == nil
    say("a listener deleted the node's ancestor %d levels up: heard %d, all gone %s", levels, heard,
        tostring(left))
end

-- The yard's cart (a compound of cartBed and cartLoad) put above the yard's trigger gate.
local function cartOverGate(deleteFirst)
    local node = loadYard()
    setTranslation(node, 0, 0, 60)
    local cart = getChild(node, "cart")
    local load = getChild(cart, "cartLoad")
    setTranslation(cart, 5, 8, -4)
    local case = { yard = node, load = load, entered = 0, left = 0, deleteFirst = deleteFirst }
    _G.onGate = function(trigger, other, onEnter, onLeave, onStay, otherShape)
        checkAlive("the gate", otherShape)
        if otherShape == case.load and onEnter then
            delete(case.load)
        elseif onEnter then
            case.entered = case.entered + 1
        elseif onLeave then
            case.left = case.left + 1
        end
    end
    addTrigger(getChild(node, "gate"), "onGate")
    if deleteFirst then delete(load) end
    return case
end

local function endFall(case)
    removeTrigger(getChild(case.yard, "gate"))
    say("a compound child deleted %s: the cart's other shape entered %d, left %d",
        case.deleteFirst and "before the steps" or "by the trigger", case.entered, case.left)
    delete(case.yard)
end

function init(commandLine)
    say("init")
    runQueries("idle")
    deleteAncestorFromListener(1)
    deleteAncestorFromListener(2)
end

local stages = {
    function() -- the stepping off: a frame of the main loop without a step
        simulatePhysics(false)
    end,
    function()
        runQueries("unstepped")
        simulatePhysics(true)
        fall = cartOverGate(true)
    end,
}

local function stepsSimulated()
    return math.floor(simulatedMs / StepMs + 1e-3)
end

function update(dt)
    frame = frame + 1
    if stages[frame] then
        stages[frame]()
        return
    end
    simulatedMs = simulatedMs + getPhysicsDt()
    if stepsSimulated() < FallSteps then return end
    endFall(fall)
    simulatedMs = 0
    if fall.deleteFirst then
        fall = cartOverGate(false)
    else
        say("done")
        requestExit()
    end
end

function draw()
end
