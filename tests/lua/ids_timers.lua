-- Timer ids that are not numbers name no timer: timer 0, the first listener of the run, is
-- neither removed nor retimed by them, and removeTimer reports them as invalid ids.

local firings = {}
local clock = 0
function onTimerZero() firings[#firings + 1] = clock return true end

test("ids that are not numbers leave timer 0 alone", function()
    assertEquals(0, addTimer(10, "onTimerZero"))
    for _, case in ipairs(NotIds) do
        removeTimer(case.value)
        assertEquals("Error: invalid timer id " .. case.text .. "\n", takeLog(), case.text)
        setTimerTime(case.value, 1)
        assertEquals("", takeLog(), case.text)
    end
    for _ = 1, 3 do
        clock = clock + 10
        advanceTimers(10)
    end
    assertEquals("10,20,30", table.concat(firings, ","))
    removeTimer(0)
    assertEquals("", takeLog())
end)

test("numbers keep naming timers, -1 as the unsigned 4294967295", function()
    removeTimer(-1)
    assertEquals("Error: invalid timer id 4294967295\n", takeLog())
    local id = addTimer(10, "onTimerZero")
    removeTimer(id + 0.25) -- rounded to the id
    assertEquals("", takeLog())
end)
