-- The sample game's master-server part: finding and announcing games. Options of the
-- command line:
--   -masterList              asks the front servers for the back servers and connects to
--                            the first one, then ends
--   -masterHost PORT         hosts a game on PORT and announces it
--   -masterJoin              lists the announced games, asks for the details of the first
--                            and is brokered to it, then connects and ends
--   -masterBind ADDRESS      the local address to use (default: every address)
-- The front servers are settings of game.xml: "frontServer" elements under "network", each
-- a host name with an optional "port" attribute. Every callback is printed with its number
-- (0 to 9) and arguments; without a front server the client reports callback 4 with 1.
-- A port that is no number from 1 to 65535, a network that cannot start, a failure that
-- callback 4 reports, a brokering or a join that fails: each gives an "Error: " line and
-- ends the program with exit code 1.

MasterServerSample = {}

local callbackNames = {}
for number = 0, 9 do callbackNames[number + 1] = "onCallback" .. number end

local function option(commandLine, name)
    return string.match(commandLine, "%-" .. name .. "%s+(%S+)")
end

local function say(text)
    print("MasterServer: " .. text)
end

local FailureExitCode = 1

local function finish(self, exitCode)
    self.running = false
    say("done")
    masterServerDisconnect()
    requestExit(exitCode)
end

-- An "Error: " line and the end of the program with a failure.
local function fail(self, text)
    print("Error: MasterServer: " .. text)
    finish(self, FailureExitCode)
end

-- What each callback does beyond printing itself; by callback number.
local reactions = {}

reactions[2] = function(self) -- end of the back-server list
    if self.backServers > 0 then
        masterServerConnectBack(0)
    else
        finish(self)
    end
end
reactions[1] = function(self, count) self.backServers = count end
reactions[3] = function(self) -- ready
    if self.hostPort ~= nil then
        masterServerAddServer(self.hostPort, "Sample farm", false, 0, 0, "harrowgame", "")
        say("announced port " .. self.hostPort)
    elseif self.joining then
        self.listAt = 0
    else
        finish(self)
    end
end
reactions[4] = function(self, reason)
    fail(self, "the master-server connection failed (callback 4 with " .. tostring(reason) .. ")")
end
reactions[5] = function(self, id) self.serverId = self.serverId or id end
reactions[7] = function(self) -- end of the server list: the first game, or ask again soon
    if self.serverId ~= nil then
        masterServerRequestServerDetails(self.serverId)
    else
        self.listAt = self.time + 500
    end
end
reactions[8] = function(self, id)
    masterServerRequestConnectionToServer(id, "onBrokered", "onBrokerFailed", self)
end
reactions[9] = function(self) finish(self) end

for number = 0, 9 do
    MasterServerSample[callbackNames[number + 1]] = function(self, ...)
        local parts = {}
        for i = 1, select("#", ...) do
            local value = select(i, ...)
            if type(value) == "table" then value = "{" .. table.concat(value, ",") .. "}" end
            parts[#parts + 1] = tostring(value)
        end
        say(string.format("callback %d %s", number, table.concat(parts, " ")))
        if reactions[number] ~= nil then reactions[number](self, ...) end
    end
end

function MasterServerSample.init(commandLine)
    local self = MasterServerSample
    local hosting = string.find(commandLine .. " ", "%-masterHost%s") ~= nil
    self.joining = string.find(commandLine, "%-masterJoin") ~= nil
    if not hosting and not self.joining and not string.find(commandLine, "%-masterList") then
        return
    end
    self.time = 0
    self.running = true
    if hosting then
        self.hostPort = NetworkSample.portOption("masterHost", option(commandLine, "masterHost"),
                                                function(text) fail(self, text) end)
        if self.hostPort == nil then return end
    end
    local port = self.hostPort or 0
    if not netStartup(16, 0, option(commandLine, "masterBind") or "", port, "onNetworkEvent", self) then
        fail(self, "could not start on port " .. port)
        return
    end
    netSetMaximumIncomingConnections(4)
    masterServerInit(8, 1)
    masterServerSetCallbacks(callbackNames[1], callbackNames[2], callbackNames[3], callbackNames[4],
                             callbackNames[5], callbackNames[6], callbackNames[7], callbackNames[8],
                             callbackNames[9], callbackNames[10], self)
    masterServerConnectFront()
end

function MasterServerSample.update(dt)
    local self = MasterServerSample
    if not self.running then return end
    self.time = self.time + dt
    if self.listAt ~= nil and self.time >= self.listAt then
        self.listAt = nil
        masterServerRequestFilteredServers("", false, 0, false, "", false, -1)
    end
end

function MasterServerSample:onBrokered(address, port)
    say(string.format("brokered to %s port %d", address, port))
    self.brokered = true
    netConnect(address, port, "")
end

function MasterServerSample:onBrokerFailed()
    fail(self, "brokering failed")
end

-- Game connections only: the events of the front server's closed connection come here
-- too, since the client has moved on to the back server.
function MasterServerSample:onNetworkEvent(eventType, time, stream)
    local ip, port = streamGetIpAndPort(stream)
    if eventType == Network.TYPE_CONNECTION_REQUEST_ACCEPTED then
        say(string.format("joined the game at %s port %d", ip, port))
        self.inGame = true
        netCloseConnection(stream, true, 0)
    elseif eventType == Network.TYPE_NEW_INCOMING_CONNECTION then
        say(string.format("a player joined from %s", ip))
        self.inGame = true
    elseif eventType == Network.TYPE_CONNECTION_ATTEMPT_FAILED and self.brokered then
        fail(self, "could not join the game")
    elseif (eventType == Network.TYPE_DISCONNECTION_NOTIFICATION
            or eventType == Network.TYPE_CONNECTION_LOST) and self.inGame then
        finish(self)
    end
end
