-- The sample game's network part. Options of the command line:
--   -netHost PORT            hosts a game on PORT
--   -netJoin ADDRESS PORT    joins the game hosted at ADDRESS and PORT
--   -netBind ADDRESS         the local address to use (default: every address)
--   -netPassword TEXT        the game's password (default: none)
--   -netMaxClients N         how many may join (host, default 4)
--   -netCloseNotify 0|1      how the joiner closes once it has its replies (default 1)
--   -netUnreliableWait MS    how long the joiner waits for unreliable replies once the
--                            reliable ones have come (default 2000)
--   -netMarker TEXT          a text that every message carries (default "harvest")
-- The host first hands every joiner the crop field (scripts/crops.lua: its density map and
-- growth position, message 0), which the joiner takes over. The joiner sends one message per
-- reliability, each holding a value of every stream type; the host prints what it gets and
-- sends it back; the joiner prints the replies and, once it has the field and the replies of
-- the reliable messages, closes the connection. The network may drop an unreliable message
-- or its reply: the joiner waits a bounded time for those, then closes with what came. The
-- joiner ends once its connection is over; the host serves until it is stopped, players
-- coming and going. A joiner it refused for a wrong password ends in a disconnection notice
-- on the host too, for a connection that was never a player's. Banned addresses are a
-- setting of game.xml: "bannedAddress" elements under "network".
-- A port that is no number from 1 to 65535, a host that cannot start, a join that cannot
-- begin or that ends before its exchange is done: each gives an "Error: " line and ends the
-- program with exit code 1.

NetworkSample = {}

local FieldMessage = 0
local reliabilities = { "unreliable", "unreliable_sequenced", "reliable", "reliable_ordered",
                        "reliable_sequenced" }
local function isReliable(number)
    return string.sub(reliabilities[number], 1, 8) == "reliable"
end

local eventNames = {}
for name, value in pairs(Network) do eventNames[value] = name end

local function option(commandLine, name)
    return string.match(commandLine, "%-" .. name .. "%s+(%S+)")
end

local function say(text)
    print("Network: " .. text)
end

local FailureExitCode = 1

-- An "Error: " line and the end of the program with a failure; false.
local function fail(text)
    print("Error: Network: " .. text)
    requestExit(FailureExitCode)
    return false
end

local function isGiven(commandLine, name)
    return string.find(commandLine .. " ", "%-" .. name .. "%s") ~= nil
end

-- The port that text gives, or nil when it is no whole number from 1 to 65535.
local function readPort(text)
    local port = tonumber(string.match(text or "", "^%d+$"))
    if port ~= nil and port >= 1 and port <= 65535 then return port end
    return nil
end

-- The port of option name (text: its value), or nil after fail has been handed the reason;
-- shared with scripts/masterserver.lua.
function NetworkSample.portOption(name, text, fail)
    local port = readPort(text)
    if port == nil then
        fail(string.format('-%s takes a port from 1 to 65535, not "%s"', name, text or ""))
    end
    return port
end

local function portOption(name, text)
    return NetworkSample.portOption(name, text, fail)
end

-- Reads -netHost and -netJoin (hosting wins when both are given); false after an "Error: "
-- line.
local function readRole(self, commandLine)
    if isGiven(commandLine, "netHost") then
        self.hostPort = portOption("netHost", option(commandLine, "netHost"))
        return self.hostPort ~= nil
    end
    local address, port = string.match(commandLine, "%-netJoin%s+(%S+)%s+(%S+)")
    if address == nil then return fail("-netJoin takes an address and a port") end
    self.joinAddress = address
    self.joinPort = portOption("netJoin", port)
    return self.joinPort ~= nil
end

-- One value of every stream type, after the message number and the reliability word.
local function writeMessage(stream, number, reliability, marker)
    streamWriteUInt8(stream, number)
    streamWriteString(stream, reliability)
    streamWriteBool(stream, true)
    streamWriteInt8(stream, -5)
    streamWriteUInt8(stream, 200)
    streamWriteInt16(stream, -1234)
    streamWriteUInt16(stream, 60000)
    streamWriteInt32(stream, -123456789)
    streamWriteIntN(stream, -77, 9)
    streamWriteUIntN(stream, 300, 10)
    streamWriteFloat32(stream, 1.5)
    streamWriteString(stream, marker)
end

-- The rest of a message after its number.
local function readMessage(stream, number)
    local m = {}
    m.number = number
    m.reliability = streamReadString(stream)
    m.values = string.format("%s %d %d %d %d %d %d %d %g %s", tostring(streamReadBool(stream)),
                             streamReadInt8(stream), streamReadUInt8(stream),
                             streamReadInt16(stream), streamReadUInt16(stream),
                             streamReadInt32(stream), streamReadIntN(stream, 9),
                             streamReadUIntN(stream, 10), streamReadFloat32(stream),
                             streamReadString(stream))
    return m
end

-- False when the options cannot be followed: the program then ends with a failure.
function NetworkSample.init(commandLine)
    local self = NetworkSample
    if not isGiven(commandLine, "netHost") and not isGiven(commandLine, "netJoin") then
        return true
    end
    if not readRole(self, commandLine) then return false end
    self.password = option(commandLine, "netPassword") or ""
    self.marker = option(commandLine, "netMarker") or "harvest"
    self.closeNotify = option(commandLine, "netCloseNotify") ~= "0"
    self.replies = {}
    self.sent = 0
    self.unreliableWait = tonumber(option(commandLine, "netUnreliableWait") or "") or 2000
    self.fieldReceived = false
    self.players = {}
    self.playerCount = 0
    local bind = option(commandLine, "netBind") or ""
    local port = self.hostPort or 0
    if not netStartup(16, 0, bind, port, "onNetworkEvent", self) then
        return fail("could not start on port " .. port)
    end
    if self.hostPort ~= nil then
        netSetMaximumIncomingConnections(tonumber(option(commandLine, "netMaxClients") or "4"))
        netSetIncomingPassword(self.password)
        say("hosting on port " .. port)
    else
        local target = string.format("%s port %d", self.joinAddress, self.joinPort)
        self.stream = netConnect(self.joinAddress, self.joinPort, self.password)
        if self.stream == 0 then return fail("could not join " .. target) end
        say("joining " .. target)
    end
    return true
end

-- The joiner's work is done once it closes the connection itself.
local function finish(self)
    self.connected = false
    self.waitLeft = nil
    say("done")
    if self.closing then
        requestExit()
    else
        fail("the join ended before its exchange was done")
    end
end

local function sendField(stream)
    streamWriteUInt8(stream, FieldMessage)
    local sent = SampleCrops.writeField(stream)
    netSendStream(stream, "high", "reliable_ordered", 0, true)
    say("host sent crop field " .. (sent or "none"))
end

local function receiveField(self, stream)
    local received = SampleCrops.readField(stream)
    self.fieldReceived = true
    say("join got crop field " .. (received or "none"))
end

local function closeConnection(self)
    self.waitLeft = nil
    self.closing = true
    local count = 0
    for number = 1, #reliabilities do
        if self.replies[number] then count = count + 1 end
    end
    say(string.format("join got %d of %d replies", count, #reliabilities))
    say(self.closeNotify and "closing with notification" or "closing at once")
    netCloseConnection(self.stream, self.closeNotify, 0)
    if not self.closeNotify then finish(self) end
end

-- Closes once the field and every reliable reply have come: at once when the unreliable
-- replies are there too, else after the wait for them.
local function closeWhenDone(self)
    if self.closing or not self.fieldReceived then return end
    local missing = false
    for number = 1, #reliabilities do
        if not self.replies[number] then
            if isReliable(number) then return end
            missing = true
        end
    end
    if not missing then
        closeConnection(self)
    elseif self.waitLeft == nil then
        self.waitLeft = self.unreliableWait
    end
end

function NetworkSample.update(dt)
    local self = NetworkSample
    if self.waitLeft ~= nil then
        self.waitLeft = self.waitLeft - dt
        if self.waitLeft <= 0 then closeConnection(self) end
    end
    if not self.connected or self.joinPort == nil or self.sent >= #reliabilities then return end
    self.sent = self.sent + 1
    local reliability = reliabilities[self.sent]
    writeMessage(self.stream, self.sent, reliability, self.marker)
    netSendStream(self.stream, "high", reliability, self.sent % 3, true)
end

local endingEvents = {
    [Network.TYPE_DISCONNECTION_NOTIFICATION] = true,
    [Network.TYPE_CONNECTION_LOST] = true,
    [Network.TYPE_CONNECTION_ATTEMPT_FAILED] = true,
    [Network.TYPE_CONNECTION_BANNED] = true,
    [Network.TYPE_NO_FREE_INCOMING_CONNECTIONS] = true,
    [Network.TYPE_RSA_PUBLIC_KEY_MISMATCH] = true,
}

local function addPlayer(self, ip, port, stream)
    local address = string.format("%s port %d", ip, port)
    self.players[address] = true
    self.playerCount = self.playerCount + 1
    say(string.format("player %s joined, %d playing", address, self.playerCount))
    sendField(stream)
end

-- Only a connection the host admitted was a player: one it refused also ends in an event.
local function removePlayer(self, ip, port)
    local address = string.format("%s port %d", ip, port)
    if not self.players[address] then
        say(address .. " was not a player")
        return
    end
    self.players[address] = nil
    self.playerCount = self.playerCount - 1
    say(string.format("player %s left, %d playing", address, self.playerCount))
end

function NetworkSample:onNetworkEvent(eventType, time, stream)
    local ip, port = streamGetIpAndPort(stream)
    local name = eventNames[eventType] or tostring(eventType)
    if eventType ~= Network.TYPE_APPLICATION then
        say(string.format("%s from %s port %d", name, ip, port))
    end
    if eventType == Network.TYPE_CONNECTION_REQUEST_ACCEPTED then
        self.connected = true
        self.stream = stream
    elseif eventType == Network.TYPE_NEW_INCOMING_CONNECTION then
        addPlayer(self, ip, port, stream)
    elseif eventType == Network.TYPE_APPLICATION then
        local number = streamReadUInt8(stream)
        if number == FieldMessage then
            if self.hostPort == nil then
                receiveField(self, stream)
                closeWhenDone(self)
            end
            return
        end
        local m = readMessage(stream, number)
        if self.hostPort ~= nil then
            say(string.format("host got message %d (%s): %s", m.number, m.reliability, m.values))
            writeMessage(stream, m.number, m.reliability, self.marker)
            netSendStream(stream, "high", m.reliability, m.number % 3, true)
        else
            say(string.format("join got reply %d (%s): %s", m.number, m.reliability, m.values))
            self.replies[m.number] = true
            closeWhenDone(self)
        end
    elseif endingEvents[eventType] then
        if self.hostPort ~= nil then
            removePlayer(self, ip, port)
        else
            finish(self)
        end
    end
end
