-- The network script functions against a second game instance in the process (the test
-- peer): start-up, connections and their events, streams of peers, sending and receiving.

local events = {}
function onNetwork(eventType, time, stream)
    local entry = { type = eventType, time = time, stream = stream }
    if eventType == Network.TYPE_APPLICATION or eventType == Network.TYPE_APPLICATION_UNCONNECTED then
        entry.text = streamReadString(stream)
        entry.unread = streamGetNumOfUnreadBits(stream)
    end
    entry.writeOffset = streamGetWriteOffset(stream)
    events[#events + 1] = entry
end

local function waitFor(condition)
    for _ = 1, 5000 do
        if condition() then return true end
        dispatchNetwork()
    end
    return false
end

local function pump(frames)
    for _ = 1, frames do dispatchNetwork() end
end

local function lastEvent() return events[#events] end

local function waitForEvent(eventType)
    return waitFor(function() return #events > 0 and lastEvent().type == eventType end)
end

-- What reaches the peer, waiting until something does.
local function peerReceived()
    local all = {}
    waitFor(function()
        for _, entry in ipairs(testPeerReceived()) do all[#all + 1] = entry end
        return #all > 0
    end)
    return all
end

-- The payload of a script string as the peer receives it.
local function wireString(text)
    return string.char(#text % 256, math.floor(#text / 256)) .. text
end

local peerPort = nil
local scriptPort = nil
local current = nil

-- A new peer (accepting maximum connections with the password "pw") and a connection of
-- the script side to it: the connection's stream.
local function connectToNewPeer(maximum)
    if current ~= nil then netCloseConnection(current, false, 0) end
    testPeerStop()
    peerPort = testPeerStart(maximum or 4, "pw")
    events = {}
    current = netConnect("127.0.0.1", peerPort, "pw")
    assertTrue(current > 0)
    assertTrue(waitForEvent(Network.TYPE_CONNECTION_REQUEST_ACCEPTED))
    assertEquals(current, lastEvent().stream)
    local seen = peerReceived()
    assertEquals(Network.TYPE_NEW_INCOMING_CONNECTION, seen[1].type)
    scriptPort = seen[1].port
    takeLog()
    return current
end

test("netStartup starts once; limits and repeats", function()
    assertEquals(true, netStartup(8, 0, "127.0.0.1", 0, "onNetwork", nil))
    assertEquals(false, netStartup(8, 0, "127.0.0.1", 0, "onNetwork", {}))
    assertTrue(string.find(takeLog(), "startup called multiple times without calling shutdown", 1, true) ~= nil)
    netShutdown(0, 0)
    assertEquals(false, netStartup(8192, 0, "127.0.0.1", 0, "onNetwork", nil))
    assertTrue(string.find(takeLog(), "Maximal number of connections allowed: 8191", 1, true) ~= nil)
    assertEquals(true, netStartup(8, 0, "127.0.0.1", 0, "onNetwork", nil))
    netSetMaximumIncomingConnections(4)
end)

test("netConnect: the accepted event carries the connection's stream", function()
    local stream = connectToNewPeer()
    local address, port = streamGetIpAndPort(stream)
    assertEquals("127.0.0.1", address)
    assertEquals(peerPort, port)
    assertEquals(-1, lastEvent().time)
    assertEquals(8, lastEvent().writeOffset)
    -- netConnect deletes the streams of earlier connections, also when it fails
    assertEquals(0, netConnect("no.such.host.invalid", peerPort, "pw"))
    assertEquals(nil, streamGetWriteOffset(stream))
    takeLog()
    current = nil
end)

test("messages both ways; clear true leaves the byte 93", function()
    local stream = connectToNewPeer()
    streamWriteString(stream, "hello")
    netSendStream(stream, "high", "reliable_ordered", 0, false, nil)
    assertEquals(wireString("hello"), peerReceived()[1].payload)
    -- clear false sent the same bytes again; clear true keeps only the app-id byte
    netSendStream(stream, "low", "reliable", 1, true, stream)
    assertEquals(wireString("hello"), peerReceived()[1].payload)
    assertEquals(8, streamGetWriteOffset(stream))
    assertEquals("", takeLog())

    events = {}
    assertTrue(testPeerSend(wireString("from the peer")))
    assertTrue(waitForEvent(Network.TYPE_APPLICATION))
    assertEquals("from the peer", lastEvent().text)
    assertEquals(0, lastEvent().unread)
    assertEquals(-1, lastEvent().time)
    assertEquals(stream, lastEvent().stream)
    -- outside the callback the stream has nothing to read
    assertEquals(nil, streamReadUInt8(stream))
end)

-- The payload of text, sent with the priority and reliability words, as it reaches the peer
-- (nil when it does not), and how many times it was sent. The sender's throttle may drop an
-- unreliable message when the round trips vary, as they do on a busy machine: a message that
-- is not sent reliably (an unknown word means unreliable) is sent again, a few times, until
-- one arrives.
local function sendAndReceive(stream, text, priority, reliability, channel)
    local attempts = string.find(reliability, "^reliable") and 1 or 5
    for sends = 1, attempts do
        streamWriteString(stream, text)
        netSendStream(stream, priority, reliability, channel, true)
        local got = peerReceived()
        if #got > 0 then return got[1].payload, sends end
    end
    return nil, attempts
end

test("every reliability word sends; words in the wrong case warn", function()
    local stream = current
    for _, word in ipairs({ "unreliable", "unreliable_sequenced", "reliable", "reliable_ordered",
                            "reliable_sequenced" }) do
        assertEquals(wireString(word), sendAndReceive(stream, word, "medium", word, 2), word)
    end
    assertEquals("", takeLog())
    local payload, sends = sendAndReceive(stream, "cased", "Medium", "Reliable", 0)
    assertEquals(wireString("cased"), payload)
    -- each send warns
    assertEquals(string.rep("Warning: invalid stream priority 'Medium' defaulting to medium priority\n" ..
                            "Warning: invalid stream reliability 'Reliable' defaulting to unreliable reliability\n",
                            sends),
                 takeLog())
end)

test("streamWriteTimestamp after netConnect: 48 bits, once", function()
    local stream = current
    streamWriteTimestamp(stream)
    assertEquals(48, streamGetWriteOffset(stream))
    streamWriteTimestamp(stream)
    assertEquals("Warning: streamWriteTimestamp only is allowed to be called before any other write calls\n",
                 takeLog())
    streamWriteUInt8(stream, 7)
    netSendStream(stream, "high", "reliable", 0, true)
    local got = peerReceived()[1]
    assertEquals(string.char(7), got.payload)
    assertTrue(got.timestamp ~= -1)
    assertTrue(math.abs(got.timestamp - netGetTime()) < 1000)
end)

test("a peer's stream cannot be deleted; it dies after the ending event", function()
    local stream = current
    delete(stream)
    assertTrue(string.find(takeLog(), "Error: Can't delete object " .. stream, 1, true) ~= nil)
    assertEquals(8, streamGetWriteOffset(stream))
    events = {}
    testPeerClose(scriptPort, true)
    assertTrue(waitForEvent(Network.TYPE_DISCONNECTION_NOTIFICATION))
    assertEquals(stream, lastEvent().stream)
    assertEquals(8, lastEvent().writeOffset) -- valid inside the callback
    assertEquals(nil, streamGetWriteOffset(stream))
    current = nil
    takeLog()
end)

test("netCloseConnection and netShutdown delete the streams", function()
    local stream = connectToNewPeer()
    netCloseConnection(stream, true, 0)
    assertEquals(nil, streamGetWriteOffset(stream))
    assertTrue(waitFor(function()
        for _, entry in ipairs(testPeerReceived()) do
            if entry.type == Network.TYPE_DISCONNECTION_NOTIFICATION then return true end
        end
        return false
    end))
    current = nil
    local again = connectToNewPeer()
    netShutdown(0, 0)
    assertEquals(nil, streamGetWriteOffset(again))
    current = nil
    assertEquals(true, netStartup(8, 0, "127.0.0.1", 0, "onNetwork", nil))
    netSetMaximumIncomingConnections(4)
    takeLog()
end)

test("refusals: a full peer and a wrong password", function()
    testPeerStop()
    peerPort = testPeerStart(0, "pw")
    events = {}
    local refused = netConnect("127.0.0.1", peerPort, "pw")
    assertTrue(waitForEvent(Network.TYPE_NO_FREE_INCOMING_CONNECTIONS))
    assertEquals(refused, lastEvent().stream)
    pump(20)
    assertEquals(1, #events)
    assertEquals(8, streamGetWriteOffset(refused)) -- this event does not end the stream

    testPeerStop()
    peerPort = testPeerStart(4, "other password")
    events = {}
    local wrong = netConnect("127.0.0.1", peerPort, "pw")
    assertTrue(waitForEvent(Network.TYPE_CONNECTION_ATTEMPT_FAILED))
    assertEquals(Network.TYPE_INVALID_PASSWORD, events[1].type)
    assertEquals(wrong, events[1].stream)
    assertEquals(nil, streamGetWriteOffset(wrong))
    assertEquals(nil, streamGetWriteOffset(lastEvent().stream))
    takeLog()
end)

test("a stranger's datagram reaches the callback and leaves no stream", function()
    connectToNewPeer()
    netCloseConnection(current, false, 0)
    current = nil
    pump(20)
    events = {}
    assertTrue(testPeerSendUnconnected(scriptPort, wireString("hi there")))
    assertTrue(waitForEvent(Network.TYPE_APPLICATION_UNCONNECTED))
    assertEquals("hi there", lastEvent().text)
    assertEquals(-1, lastEvent().time)
    assertEquals(nil, streamGetWriteOffset(lastEvent().stream))
    takeLog()
end)

test("sends to an own stream find no connection", function()
    local own = createStream()
    streamWriteUInt8(own, 1)
    netSendStream(own, "high", "reliable", 0, false, own)
    assertEquals("ENetworkManager::send called with unknown target address\n", takeLog())
    netSendStream(own, "high", "reliable", 0, false, 4000000000)
    assertEquals("", takeLog())
    delete(own)
end)

test("event processing switched off keeps the packets in order", function()
    connectToNewPeer()
    events = {}
    assertEquals(nil, netSetIsEventProcessingEnabled(false))
    for i = 1, 5 do testPeerSend(wireString("m" .. i)) end
    pump(200)
    assertEquals(0, #events)
    netSetIsEventProcessingEnabled(true)
    dispatchNetwork()
    assertEquals(5, #events)
    for i = 1, 5 do assertEquals("m" .. i, events[i].text) end
end)

test("time, addresses and names", function()
    local first = netGetTime()
    pump(5)
    assertTrue(netGetTime() >= first)
    local ip = netGetDefaultLocalIp()
    assertTrue(ip == "" or string.match(ip, "^%d+%.%d+%.%d+%.%d+$") ~= nil, ip)
    assertEquals(ip, netGetDefaultLocalIp())
    assertEquals("Unknown hostname", netGetHostByAddr("not an address"))
    assertEquals("string", type(netGetHostByAddr("127.0.0.1")))
end)

test("port mapping before any discovery fails", function()
    assertEquals(Upnp.ADD_PORT_FAILED, upnpAddPortMapping(5000, 5000, "game", "UDP"))
    assertEquals(false, upnpRemovePortMapping(5000, "TCP"))
    assertEquals(0, Upnp.ADD_PORT_SUCCESS)
    assertEquals(2, Upnp.ADD_PORT_CONFLICT)
    netShutdown(0, 0)
    testPeerStop()
end)
