-- Script timers: firing in order, repeating while the callback answers true, removal.

local fired = {}
function record(name) fired[#fired + 1] = name end

test("timers fire in order of their due time", function()
    fired = {}
    _G.late = function() record("late") end
    _G.early = function() record("early") end
    _G.alsoEarly = function() record("alsoEarly") end
    addTimer(30, "late")
    addTimer(10, "early")
    addTimer(10, "alsoEarly")
    advanceTimers(9)
    assertEquals(0, #fired)
    advanceTimers(1)
    assertEquals("early,alsoEarly", table.concat(fired, ","))
    advanceTimers(100)
    assertEquals("early,alsoEarly,late", table.concat(fired, ","))
end)

test("ids come from one counter and are not reused", function()
    local a = addTimer(10, "nothing")
    local b = addTimer(10, "nothing")
    assertEquals(a + 1, b)
    removeTimer(a)
    removeTimer(b)
    assertEquals(b + 1, addTimer(10, "nothing"))
    advanceTimers(10)
    assertEquals("", takeLog())
end)

test("a callback answering true repeats; any other answer ends the timer", function()
    for _, case in ipairs({
        { answer = true, firings = 3 },
        { answer = false, firings = 1 },
        { answer = 1, firings = 1 },
        { answer = "true", firings = 1 },
        { answer = nil, firings = 1 },
    }) do
        local count = 0
        _G.answering = function() count = count + 1 return case.answer end
        local id = addTimer(5, "answering")
        for _ = 1, 3 do advanceTimers(5) end
        assertEquals(case.firings, count, tostring(case.answer))
        if case.answer == true then removeTimer(id) end
        assertEquals("", takeLog(), tostring(case.answer))
    end
end)

test("removeTimer of an ended or unknown timer logs the error", function()
    _G.once = function() return false end
    local id = addTimer(0, "once")
    advanceTimers(0)
    removeTimer(id)
    assertEquals("Error: invalid timer id " .. id .. "\n", takeLog())
    removeTimer(4000000000)
    assertEquals("Error: invalid timer id 4000000000\n", takeLog())
end)

test("a delay of 0 fires at the next update", function()
    local count = 0
    _G.zero = function() count = count + 1 end
    addTimer(0, "zero")
    assertEquals(0, count)
    advanceTimers(0)
    assertEquals(1, count)
end)

test("setTimerTime changes the interval from the following repetition on", function()
    local times = {}
    local clock = 0
    _G.repeating = function() times[#times + 1] = clock return #times < 4 end
    local id = addTimer(10, "repeating")
    local function step(ms) clock = clock + ms advanceTimers(ms) end
    step(5)
    setTimerTime(id, 20)  -- the first firing stays at 10
    step(5)
    step(10)              -- next due at 30
    step(10)
    setTimerTime(id, 5)   -- due at 50 stays
    step(20)
    step(5)
    assertEquals("10,30,50,55", table.concat(times, ","))
    setTimerTime(id, 1)   -- ended: silent
    assertEquals("", takeLog())
end)

test("a timer removing itself from its callback ends at once", function()
    local count = 0
    local id
    _G.selfRemoving = function()
        count = count + 1
        removeTimer(id)
        removeTimer(id) -- the id is gone already
        return true     -- and the timer is not entered again
    end
    id = addTimer(1, "selfRemoving")
    advanceTimers(1)
    advanceTimers(1)
    assertEquals(1, count)
    assertEquals("Error: invalid timer id " .. id .. "\n", takeLog())
end)

test("a callback may remove a timer due in the same update", function()
    fired = {}
    local second
    _G.first = function() record("first") removeTimer(second) end
    _G.second = function() record("second") end
    addTimer(1, "first")
    second = addTimer(1, "second")
    advanceTimers(1)
    assertEquals("first", table.concat(fired, ","))
    assertEquals("", takeLog())
end)

test("the target table is passed as self, held until the timer ends, then released", function()
    local seen = 0
    local weak = setmetatable({}, { __mode = "v" })
    local function start()
        local target = { tag = "t" }
        function target:tick()
            if self.tag == "t" then seen = seen + 1 end
            return seen < 2
        end
        weak[1] = target
        addTimer(1, "tick", target)
    end
    start()
    collectgarbage("collect")
    assertTrue(weak[1] ~= nil, "held by the timer")
    for _ = 1, 3 do advanceTimers(1) end
    assertEquals(2, seen)
    collectgarbage("collect")
    assertEquals(nil, weak[1], "released when the timer ended")
end)

test("a missing callback ends the timer without a log line; an error is logged", function()
    local id = addTimer(1, "noSuchFunction")
    advanceTimers(1)
    assertEquals("", takeLog())
    removeTimer(id)
    assertEquals("Error: invalid timer id " .. id .. "\n", takeLog())
    _G.failing = function() error("broken") end
    addTimer(1, "failing")
    advanceTimers(1)
    local log = takeLog()
    assertTrue(string.find(log, "Error: LUA running function 'failing'\n", 1, true), log)
end)

test("table functions by name", function()
    Tick = { count = 0 }
    function Tick.run() Tick.count = Tick.count + 1 end
    addTimer(1, "Tick.run")
    advanceTimers(1)
    assertEquals(1, Tick.count)
end)
