-- The master-server script functions against the test master servers in the process (a
-- front server listing one back server, both on loopback): what the functions send, as the
-- test master decodes it, and the callbacks, made on a target table. Cases run in order
-- and share one session.

local calls = {}
local Target = {}
local names = {}
for position = 1, 10 do
    names[position] = "on" .. position
    Target[names[position]] = function(self, ...)
        assertEquals(Target, self)
        local parts = { tostring(position) }
        for i = 1, select('#', ...) do
            local value = select(i, ...)
            if type(value) == "table" then value = "{" .. table.concat(value, ",") .. "}" end
            parts[#parts + 1] = tostring(value)
        end
        calls[#calls + 1] = table.concat(parts, " ")
    end
end
function Target:onOk(address, port) calls[#calls + 1] = "ok " .. address .. " " .. port end
function Target:onFail() calls[#calls + 1] = "fail" end

local function takeCalls()
    local text = table.concat(calls, "|")
    calls = {}
    return text
end

local function waitFor(condition)
    for _ = 1, 10000 do
        if condition() then return true end
        dispatchNetwork()
    end
    return false
end

local function waitForCall(prefix)
    return waitFor(function()
        for _, line in ipairs(calls) do
            if string.sub(line, 1, #prefix) == prefix then return true end
        end
        return false
    end)
end

local function pump(frames)
    for _ = 1, frames do dispatchNetwork() end
end

local function received(which)
    return table.concat(testMasterReceived(which), "|")
end

local digits = "000102030405060708090a0b0c0d0e0f"

test("requests while idle answer at once through the callbacks", function()
    masterServerSetCallbacks(names[1], names[2], names[3], names[4], names[5], names[6], names[7],
                             names[8], names[9], names[10], Target)
    masterServerRequestFilteredServers("", false, 0, false, "", false, -1)
    masterServerRequestServerDetails(5)
    masterServerRequestConnectionToServer(5, "onOk", "onFail", Target)
    assertEquals("7 0 0|8|10 5|fail", takeCalls())
end)

test("without front servers connecting fails with 1", function()
    masterServerConnectFront()
    assertEquals("5 1", takeCalls())
    assertTrue(string.find(takeLog(), "Warning: ", 1, true) ~= nil)
end)

test("front server, its list, then the back server", function()
    assertEquals(true, netStartup(8, 0, "127.0.0.1", 0, "", nil))
    testMasterStart()
    masterServerInit(8, 259)
    masterServerConnectFront()
    masterServerConnectFront()
    assertTrue(string.find(takeLog(),
                           "Error: Connecting to front server, still connected state: 1\n", 1,
                           true) ~= nil)
    assertTrue(waitForCall("3"))
    assertEquals("2 1|1 Local|3", takeCalls())
    -- The client leaves the front server once it has the list: the front may have seen the
    -- disconnection already.
    local hello = (string.gsub(received("front"), "|disconnected$", ""))
    assertTrue(string.find(hello, "^connected|Hello v=8 start=%d+ dlcs=0%[%] local=.* cat=3$")
               ~= nil, hello)
    masterServerConnectBack(1) -- the count: nothing
    pump(20)
    assertEquals("", takeCalls())
    assertEquals("", takeLog())
    masterServerConnectBack(0)
    assertTrue(waitForCall("4"))
    assertEquals("4", takeCalls())
    hello = received("back")
    assertTrue(string.find(hello, "^connected|Hello v=8 start=%d+ dlcs=0%[%] local=[^ ]*$")
               ~= nil, hello)
end)

test("a list request carries the mod digests and the filters", function()
    masterServerAddAvailableModStart()
    masterServerAddAvailableMod(digits)
    masterServerAddAvailableMod("0123")
    masterServerAddAvailableModEnd()
    assertTrue(string.find(takeLog(), "Warning: ", 1, true) ~= nil)
    masterServerRequestFilteredServers("farm", true, 7, false, "x", true, -1)
    masterServerRequestFilteredServers("again", true, 7, false, "x", true, -1)
    assertTrue(waitForCall("8"))
    assertEquals("7 0 0|8", takeCalls())
    assertEquals("ListRequest mods=" .. digits .. " cat=255 t1=farm byte=7 t2=x flags=101",
                 received("back"))
end)

test("announcing, then updating the announcement", function()
    masterServerAddServerModStart()
    masterServerAddServerMod("tractor", digits)
    masterServerAddServerModEnd()
    masterServerAddServer(4500, "Farm", true, 9, 2, "one", "two")
    masterServerSetNumPlayers(3)
    masterServerSetServerInfo("Farm2", false, 8, 4)
    local all = {}
    assertTrue(waitFor(function()
        for _, text in ipairs(testMasterReceived("back")) do all[#all + 1] = text end
        return #all >= 3
    end))
    local texts = table.concat(all, "|")
    assertTrue(string.find(texts, "^Announce ip=[^ ]* port=4500 name=Farm cat=3 word=9 players=2 "
                                  .. "t1=one t2=two flag=1 mods=tractor:" .. digits ..
                                  "|PlayerCount players=3|ServerInfo name=Farm2 word=8 "
                                  .. "players=4 flag=0$") ~= nil, texts)
    -- Hosting: a brokering request fails at once.
    masterServerRequestConnectionToServer(1, "onOk", "onFail", Target)
    assertEquals("fail", takeCalls())
end)

test("details of a listed server; a second request while waiting is dropped", function()
    masterServerRequestServerDetails(1)
    masterServerRequestServerDetails(2)
    assertTrue(waitForCall("9"))
    pump(20)
    local text = takeCalls()
    assertTrue(string.find(text, "^9 1 [^ ]* 4500 Farm2 3 8 4 one two false false {} {}$") ~= nil,
               text)
    assertEquals("DetailsRequest id=1", received("back"))
end)

test("a refused greeting reports its reason", function()
    masterServerDisconnect()
    masterServerDisconnect()
    pump(100) -- the closing's own event
    assertEquals("", takeCalls())
    testMasterRefuse(3)
    masterServerConnectBack(0)
    assertTrue(waitForCall("5"))
    assertEquals("5 3", takeCalls())
end)
