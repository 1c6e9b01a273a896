// lua_test_host: runs one Lua test file in a script host with the whole script API
// registered. The file declares its cases with test(name, function); each case runs
// protected, and the assertion helpers raise an error on failure. The closing line is
// "N passed, N failed"; the exit code is non-zero when anything failed. Relative file
// paths reach a fresh temporary folder, removed at the end; the engine manager's profile
// folder "TestGame/" and its settings document "TestGame/game.xml" lie in it, and so does
// "sample/overlays/", a copy of the sample game's overlay images. Textures load onto the
// headless console device. A file that calls startEngine() gets the engine's second
// start-up step on that device, as the dedicated server has it: the viewports, the scene
// root and the physics context.

#include "base/3d/null/NullConsoleDevice.h"
#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
// folder "TestGame/" and its settings document "TestGame/game.xml" lie in it; names not
// found there come from the sample game's folder. A test that wants sound opens an audio
// device itself: the XAudio2 device on SDL's disk driver, or the OpenAL device through
// openal-soft's wave writer.

#include "base/animals/AnimalHusbandry.h"
#include "base/core/EntityManager.h"
#include "base/core/UpdateableManager.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/navigation/NavigationMesh.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/app/DeviceFactory.h"
#include "base/app/EngineManager.h"
#include "base/audio/IAudioDevice.h"
#include "base/audio/OpenALAudioDevice.h"
#include "base/audio/SampleChunk.h"
#include "base/core/DomXMLFile.h"
#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/core/ILogSink.h"
#include "base/core/Log.h"
#include "base/core/StreamManager.h"
#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/core/Streamable.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/io/Platform.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/network/ENetworkManager.h"
#include "base/network/NetworkManager.h"
#include "base/render/Overlay.h"
#include "base/render/TextureLoader.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/MasterServerManager.h"
#include "base/script/ScriptTableObject.h"
#include "base/script/api/ScriptApi.h"
#include "base/terrain/ParticleSystem.h"
#include "base/terrain/Precipitation.h"
#include "base/util/TimerManager.h"
#include "support/AudioAnalysis.h"
#include "support/OpenALWaveOutput.h"
#include "support/SdlDiskOutput.h"
#include "support/TestMasterServer.h"

#include <chrono>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Prints nothing; keeps the text for takeLog.
class NullLogSink : public ILogSink {
public:
    void write(const char* text) override { kept += text; }
    std::string kept;
};

NullLogSink logSink;
constexpr char TestsKey[] = "lua_test_host.tests";

// test(name, function): appends the case.
int declareTest(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_getfield(L, LUA_REGISTRYINDEX, TestsKey);
    lua_createtable(L, 2, 0);
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, 1);
    lua_pushvalue(L, 2);
    lua_rawseti(L, -2, 2);
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    return 0;
}

std::string describe(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) return std::string("\"") + lua_tostring(L, index) + "\"";
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, index);
    lua_call(L, 1, 1);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
}

// Pushes the failure text: the caller's location, what went wrong and the optional
// message. The caller raises it once no C++ object is alive (lua_error unwinds by longjmp).
void pushFailure(lua_State* L, const std::string& what, int messageIndex) {
    luaL_where(L, 1);
    std::string text = lua_tostring(L, -1) + what;
    lua_pop(L, 1);
    if (lua_isstring(L, messageIndex))
        text += std::string(" (") + lua_tostring(L, messageIndex) + ")";
    lua_pushstring(L, text.c_str());
}

// assertEquals(expected, actual [, message]): primitive equality, no metamethods.
int assertEquals(lua_State* L) {
    lua_settop(L, 3);
    if (lua_rawequal(L, 1, 2)) return 0;
    pushFailure(L, "expected " + describe(L, 1) + ", got " + describe(L, 2), 3);
    return lua_error(L);
}

// assertNear(expected, actual, tolerance [, message]).
int assertNear(lua_State* L) {
    lua_settop(L, 4);
    const lua_Number expected = luaL_checknumber(L, 1);
    const lua_Number tolerance = luaL_checknumber(L, 3);
    if (lua_isnumber(L, 2) && std::fabs(lua_tonumber(L, 2) - expected) <= tolerance) return 0;
    pushFailure(
        L, "expected " + describe(L, 1) + " within " + describe(L, 3) + ", got " + describe(L, 2),
        4);
    return lua_error(L);
}

// assertTrue(value [, message]): anything but nil and false.
int assertTrue(lua_State* L) {
    lua_settop(L, 2);
    if (lua_toboolean(L, 1)) return 0;
    pushFailure(L, "expected a true value, got " + describe(L, 1), 2);
    return lua_error(L);
}

// takeLog(): the log text written since the last call.
int takeLog(lua_State* L) {
    lua_pushlstring(L, logSink.kept.data(), logSink.kept.size());
    logSink.kept.clear();
    return 1;
}

// Plain entities that stand for objects of any script class, by id.
std::map<u32, std::unique_ptr<Entity>> testEntities;

// newTestEntity(script class id [, name]): the id of a new registered entity.
int newTestEntity(lua_State* L) {
    const u32 classId = static_cast<u32>(luaL_checknumber(L, 1));
    auto entity = std::make_unique<Entity>(luaL_optstring(L, 2, ""), true, classId);
    const u32 id = entity->getId();
    testEntities.emplace(id, std::move(entity));
    lua_pushnumber(L, id);
    return 1;
}

// deleteTestEntity(id): deletes an entity made by newTestEntity; its id names nothing after.
int deleteTestEntity(lua_State* L) {
    testEntities.erase(static_cast<u32>(luaL_checknumber(L, 1)));
    return 0;
}

// Test methods on classes of the class table; each hands back the id of the object it
// reached.
void answerObjectId(void* object, ScriptCallFrame* frame) {
    frame->results[0].setNumber(static_cast<Entity*>(object)->getId());
}
const ScriptApiMethod testMethods[] = {
    {"Entity", Method("testEntityMethod", answerObjectId, {}, {3})},
    {"Node", Method("testNodeMethod", answerObjectId, {}, {3})},
    {"TransformGroup", Method("testTransformGroupMethod", answerObjectId, {}, {3})},
    {"Overlay", Method("testOverlayMethod", answerObjectId, {}, {3})},
};

// testArgumentN(value), one per type code N: hands back the type code the argument arrived
// with and the argument itself.
void echoArgument(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(frame->args[0].type);
    frame->results[1] = frame->args[0];
}
// testArgumentTypes(integer, float): hands back the type codes of the first three argument
// slots and leaves its fourth declared result unwritten.
void reportArgumentTypes(void*, ScriptCallFrame* frame) {
    for (int i = 0; i < 3; ++i)
        frame->results[i].setInt(frame->args[i].type);
}
const Method testFunctions[] = {
    Method("testArgument0", echoArgument, {0}, {1, 0}),
    Method("testArgument1", echoArgument, {1}, {1, 0}),
    Method("testArgument2", echoArgument, {2}, {1, 0}),
    Method("testArgument3", echoArgument, {3}, {1, 0}),
    Method("testArgument4", echoArgument, {4}, {1, 0}),
    Method("testArgument5", echoArgument, {5}, {1, 0}),
    Method("testArgument6", echoArgument, {6}, {1, 0}),
    Method("testArgument7", echoArgument, {7}, {1, 0}),
    Method("testArgument8", echoArgument, {8}, {1, 0}),
    Method("testArgument9", echoArgument, {9}, {1, 0}),
    Method("testArgumentTypes", reportArgumentTypes, {1, 3}, {1, 1, 1, 1}),
};

// The script API with the test functions and methods added.
std::vector<ScriptApiArea> testApiAreas() {
    std::vector<ScriptApiArea> areas = getScriptApiAreas();
    areas.push_back({testFunctions, testMethods, nullptr});
    return areas;
}

std::string testFolder;
NullConsoleDevice* consoleDevice = nullptr;
bool engineStarted = false;

// writeTestFile(name, text): writes a file below the test folder, making its folders.
int writeTestFile(lua_State* L) {
    const std::filesystem::path path = testFolder + "/" + luaL_checkstring(L, 1);
    size_t size = 0;
    const char* const text = luaL_checklstring(L, 2, &size);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(text, static_cast<std::streamsize>(size));
    return 0;
}

// startEngine(): the engine's second start-up step on the console device.
int startEngine(lua_State*) {
    if (engineStarted) return 0;
    engineStarted = true;
    EngineManager& engine = EngineManager::getInstance();
    engine.fontPath = SAMPLE_DIR "/shared/font/defaultFont.xml";
    engine.initEngine(consoleDevice, nullptr);
    return 0;
}

// startPhysics(): starts the physics system, then the engine as startEngine() does, so that
// the physics context has a scene and reports triggers and contacts to the scripts. Must
// come before anything else makes the physics context.
int startPhysics(lua_State* L) {
    if (!isPhysicsSystemRunning()) initPhysicsSystem();
    startEngine(L);
    if (EngineManager::getInstance().getPhysicsContext()->getScene() == nullptr)
        return luaL_error(L, "the physics context was made before startPhysics()");
    return 0;
}

// stepPhysics(frames [, milliseconds]): that many physics updates of the main loop, each of
// the frame time given (16.666666 by default).
int stepPhysics(lua_State* L) {
    const int frames = static_cast<int>(luaL_checknumber(L, 1));
    const f32 ms = static_cast<f32>(luaL_optnumber(L, 2, 16.666666));
    ScenegraphPhysicsContext* const context = EngineManager::getInstance().getPhysicsContext();
    for (int i = 0; i < frames; ++i)
        context->update(ms);
    return 0;
}

// setPhysicsOverlapped(flag): the console's "parallelRenderingAndPhysics" switch.
int setPhysicsOverlapped(lua_State* L) {
    EngineManager::getInstance().getPhysicsContext()->overlappedStepping = lua_toboolean(L, 1) != 0;
    return 0;
}

// renderTestFrame(width, height): renders the viewports once into a window of that size.
int renderTestFrame(lua_State* L) {
    const f32 width = static_cast<f32>(luaL_checknumber(L, 1));
    const f32 height = static_cast<f32>(luaL_checknumber(L, 2));
    if (ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer())
        renderer->renderFrame(static_cast<u32>(width), static_cast<u32>(height), width / height);
    return 0;
}

// The engine's debug drawer, or an error when startEngine() was not called.
DebugDraw& testDebugDraw(lua_State* L) {
    ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer();
    if (renderer == nullptr) luaL_error(L, "the engine is not started");
    return renderer->getRenderState().debugDraw;
}

void pushFloats(lua_State* L, const std::vector<f32>& values) {
    lua_createtable(L, static_cast<int>(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// debugDrawState(): the debug drawer's points and lines (flat tables, seven floats per point
// and fourteen per line, depth-tested ones only) and its category mask.
int debugDrawState(lua_State* L) {
    const DebugDraw& drawer = testDebugDraw(L);
    pushFloats(L, drawer.getPoints());
    pushFloats(L, drawer.getLines());
    lua_pushnumber(L, drawer.categoryMask);
    return 3;
}

// setDebugDrawMask(mask): sets the category mask and clears what was collected.
int setDebugDrawMask(lua_State* L) {
    DebugDraw& drawer = testDebugDraw(L);
    drawer.categoryMask = static_cast<u32>(luaL_checknumber(L, 1));
    drawer.clear();
    return 0;
}

// cullingGridResolution(): the cells per side of the shape, light and audio culling grids.
int cullingGridResolution(lua_State* L) {
    const SceneRenderer& culling = SceneRenderer::getInstance();
    for (const CullingGrid2D* grid : {&culling.shapeGrid, &culling.lightGrid, &culling.audioGrid})
        lua_pushnumber(L, grid->getResolution());
    return 3;
}

// cullingGridBuilds(): how often the shape, light and audio culling grids were laid out.
int cullingGridBuilds(lua_State* L) {
    const SceneRenderer& culling = SceneRenderer::getInstance();
    for (const CullingGrid2D* grid : {&culling.shapeGrid, &culling.lightGrid, &culling.audioGrid})
        lua_pushnumber(L, grid->getBuildCount());
    return 3;
}

// fogState(): the render state's fog and volume fog, each a flat table of the mode, the
// four parameters and the four colour components.
int fogState(lua_State* L) {
    ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer();
    if (renderer == nullptr) return luaL_error(L, "the engine is not started");
    const RenderState& state = renderer->getRenderState();
    const auto pushFog = [L](u32 mode, const f32* parameters, const f32* color) {
        std::vector<f32> values{static_cast<f32>(mode)};
        values.insert(values.end(), parameters, parameters + 4);
        values.insert(values.end(), color, color + 4);
        pushFloats(L, values);
    };
    pushFog(state.fogMode, state.fogParameters, state.fogColor);
    pushFog(state.volumeFogMode, state.volumeFogParameters, state.volumeFogColor);
    return 2;
}

// pendingPhysicsAdds(): how many nodes wait for their physics objects.
int pendingPhysicsAdds(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(
                          EngineManager::getInstance().getPhysicsContext()->getPendingAdds().size()));
    return 1;
}

// workStreamQueues(): one frame's work of the main-thread queue, with a large budget,
// then a millisecond's rest for the loading threads.
int workStreamQueues(lua_State*) {
    StreamManager::getInstance().update(1000.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

// runUpdateables(milliseconds): one update of the per-frame list, as the main loop does.
int runUpdateables(lua_State* L) {
    UpdateableManager::getInstance().update(static_cast<f32>(luaL_checknumber(L, 1)));
    return 0;
}

// husbandryAnimals(id, type): how many animals of the type the husbandry has made.
int husbandryAnimals(lua_State* L) {
    Entity* const entity = EntityManager::getInstance().getEntity(
        static_cast<u32>(luaL_checknumber(L, 1)));
    const auto type = static_cast<u32>(luaL_checknumber(L, 2));
    auto* const herd = entity != nullptr && (entity->getClassBits() & AnimalHusbandry::ClassBit) != 0
                           ? static_cast<AnimalHusbandry*>(entity)
                           : nullptr;
    lua_pushnumber(L, herd != nullptr && type < AnimalHusbandry::MaxTypes ? herd->getAnimalCount(type) : -1);
    return 1;
}

// advanceTimers(milliseconds): one update of the timer list, as the main loop does per frame.
int advanceTimers(lua_State* L) {
    TimerManager::getInstance().update(static_cast<f32>(luaL_checknumber(L, 1)));
    return 0;
}

// A second network manager in the process that plays the remote game instance of the
// network tests; it records what reaches its script listener.
struct TestPeer : NetworkManager::PacketReceivedListener {
    bool onPacketReceived(NetworkPacket& packet) override {
        std::string payload;
        if (packet.stream != nullptr)
            payload.assign(reinterpret_cast<const char*>(packet.stream->getBuffer()),
                           packet.stream->getNumberOfBytesUsed());
        received.push_back({packet.type, packet.timestamp, packet.port, std::move(payload)});
        return false;
    }
    struct Received {
        u32 type;
        u32 timestamp;
        u16 port;
        std::string payload;
    };
    ENetworkManager manager;
    std::vector<Received> received;
};
std::unique_ptr<TestPeer> testPeer;

// testPeerStart(maximum incoming connections, password): starts the peer on a loopback
// port and returns the port.
int testPeerStart(lua_State* L) {
    testPeer = std::make_unique<TestPeer>();
    testPeer->manager.setListener(NetworkManager::KindScript, testPeer.get());
    testPeer->manager.setMaximumIncomingConnections(static_cast<u16>(luaL_checknumber(L, 1)));
    size_t length = 0;
    const char* const password = luaL_optlstring(L, 2, "", &length);
    testPeer->manager.setIncomingPassword(password, length);
    testPeer->manager.startup(8, 0, 0, "127.0.0.1");
    lua_pushnumber(L, testPeer->manager.getBoundPort());
    return 1;
}

int testPeerStop(lua_State*) {
    testPeer.reset();
    return 0;
}

// testPeerConnect(port [, password]): the peer connects to the script side's port.
int testPeerConnect(lua_State* L) {
    size_t length = 0;
    const char* const password = luaL_optlstring(L, 2, "", &length);
    lua_pushboolean(L, testPeer->manager.connect("127.0.0.1",
                                                 static_cast<u16>(luaL_checknumber(L, 1)),
                                                 password, length));
    return 1;
}

std::unique_ptr<BitStream> scriptPacketOf(lua_State* L, int index) {
    size_t length = 0;
    const char* const text = luaL_checklstring(L, index, &length);
    std::unique_ptr<BitStream> stream(testPeer->manager.createPacket(NetworkManager::KindScript, false));
    stream->writeAlignedBytes(text, static_cast<u32>(length));
    return stream;
}

// testPeerSend(text): a reliable script packet with the text to every connection of the peer.
int testPeerSend(lua_State* L) {
    lua_pushboolean(L, testPeer->manager.send(*scriptPacketOf(L, 1), 2,
                                              NetworkManager::ReliableOrdered, 0, {}, true));
    return 1;
}

// testPeerSendUnconnected(port, text): an unconnected script datagram to the port.
int testPeerSendUnconnected(lua_State* L) {
    const u16 port = static_cast<u16>(luaL_checknumber(L, 1));
    lua_pushboolean(L, testPeer->manager.sendUnconnected(*scriptPacketOf(L, 2),
                                                         inet_addr("127.0.0.1"), port));
    return 1;
}

// testPeerClose(port, notify): the peer closes its connection to the script side's port.
int testPeerClose(lua_State* L) {
    testPeer->manager.closeConnection({inet_addr("127.0.0.1"), static_cast<u16>(luaL_checknumber(L, 1))},
                                      lua_toboolean(L, 2) != 0, 0);
    return 0;
}

// testPeerReceived(): what reached the peer since the last call, as a list of tables
// {type = .., timestamp = .., port = .., payload = ..}; the timestamp all ones is -1; the
// port is the sender's.
int testPeerReceived(lua_State* L) {
    lua_newtable(L);
    int index = 1;
    for (const TestPeer::Received& entry : testPeer->received) {
        lua_newtable(L);
        lua_pushnumber(L, entry.type);
        lua_setfield(L, -2, "type");
        lua_pushnumber(L, static_cast<i32>(entry.timestamp));
        lua_setfield(L, -2, "timestamp");
        lua_pushnumber(L, entry.port);
        lua_setfield(L, -2, "port");
        lua_pushlstring(L, entry.payload.data(), entry.payload.size());
        lua_setfield(L, -2, "payload");
        lua_rawseti(L, -2, index++);
    }
    testPeer->received.clear();
    return 1;
}

// The test master servers of the master-server tests: a front server that lists one back
// server.
std::unique_ptr<TestMasterServer> testFront;
std::unique_ptr<TestMasterServer> testBack;

TestMasterServer& testMaster(lua_State* L, int index) {
    return std::string(luaL_checkstring(L, index)) == "front" ? *testFront : *testBack;
}

// testMasterStart(): starts both on loopback and makes the front server the settings'
// only front server.
int testMasterStart(lua_State*) {
    testBack = std::make_unique<TestMasterServer>(TestMasterServer::Role::Back);
    testFront = std::make_unique<TestMasterServer>(TestMasterServer::Role::Front);
    testFront->backServers = {{"127.0.0.1", testBack->getPort(), "Local"}};
    DomXMLFile* const config = EngineManager::getInstance().config;
    config->setValue("game.network.frontServer(0)", "127.0.0.1");
    config->setValue("game.network.frontServer(0)#port",
                     std::to_string(testFront->getPort()).c_str());
    return 0;
}

// testMasterReceived("front" or "back"): the decoded messages it received since the last
// call, as a list of texts.
int testMasterReceived(lua_State* L) {
    TestMasterServer& master = testMaster(L, 1);
    lua_newtable(L);
    int index = 1;
    for (const std::string& text : master.texts()) {
        lua_pushstring(L, text.c_str());
        lua_rawseti(L, -2, index++);
    }
    master.received.clear();
    return 1;
}

// testMasterRefuse(reason): the back server refuses the next greetings with the reason (0
// accepts again).
int testMasterRefuse(lua_State* L) {
    testBack->refuseReason = static_cast<u8>(luaL_checknumber(L, 1));
    return 0;
}

// dispatchNetwork(): one frame's network dispatch of the process's manager (and of the
// peer and the test master servers) with the master-server client's step, then a
// millisecond's pause for the service threads.
int dispatchNetwork(lua_State*) {
    NetworkManager::getInstance().dispatchReceivedPackets();
    if (testPeer != nullptr) testPeer->manager.dispatchReceivedPackets();
    for (TestMasterServer* master : {testFront.get(), testBack.get()})
        if (master != nullptr) master->pump();
    MasterServerManager& masterClient = MasterServerManager::getInstance();
    if (masterClient.getState() == MasterServerManager::Ready) masterClient.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

// The sound output a test opened: the disk driver's file, or none for the wave writer.
LuaScriptSystem* scriptHost = nullptr;
std::unique_ptr<SdlDiskOutput> diskOutput;

// The peak of what the device wrote, read once it is closed.
i16 writtenPeak() {
    return peak(diskOutput != nullptr ? diskOutput->samples() : OpenALWaveOutput::get().samples());
}

// closeAudioDevice(): deletes the device opened by openAudioDevice (its samples must be
// deleted first) and gives the peak of what it wrote, or nothing when none was open.
int closeAudioDevice(lua_State* L) {
    if (getCurrentAudioDevice() == nullptr) return 0;
    setStreamTargets({consoleDevice, nullptr, scriptHost});
    EngineManager::getInstance().audioDevice = nullptr;
    deleteAudioDevice();
    lua_pushnumber(L, writtenPeak());
    diskOutput.reset();
    return 1;
}

// openAudioDevice("xaudio" or "openal"): the device's renderer name.
int openAudioDevice(lua_State* L) {
    const std::string kind = luaL_checkstring(L, 1);
    closeAudioDevice(L);
    lua_settop(L, 1);
    if (kind == "xaudio") {
        diskOutput = std::make_unique<SdlDiskOutput>();
        createAudioDevice(AudioDeviceXAudio2);
    } else {
        OpenALWaveOutput::get();
        setAudioDeviceMaker(makeOpenALAudioDevice);
        createAudioDevice(AudioDeviceOpenALDefault);
    }
    IAudioDevice* const device = getCurrentAudioDevice();
    EngineManager::getInstance().audioDevice = device;
    setStreamTargets({consoleDevice, device, scriptHost});
    lua_pushstring(L, device->getRenderer());
    return 1;
}

// runAudioFrames(milliseconds): device updates, one per millisecond of real time.
int runAudioFrames(lua_State* L) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(luaL_checknumber(L, 1)));
    IAudioDevice* const device = getCurrentAudioDevice();
    while (device != nullptr && std::chrono::steady_clock::now() < end) {
        device->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// audioActiveSources(): the open device's count of sources that hold a voice.
int audioActiveSources(lua_State* L) {
    IAudioDevice* const device = getCurrentAudioDevice();
    lua_pushnumber(L, device != nullptr ? device->getNumActiveSources() : 0);
    return 1;
}

// particleSystemState(id): a particle system's living and emitted particles, its start and
// stop timers and its clock; nothing for an id of another kind.
int particleSystemState(lua_State* L) {
    Entity* const entity = EntityManager::getInstance().getEntity(static_cast<u32>(luaL_checknumber(L, 1)));
    if (entity == nullptr || entity->getScriptClassId() != ParticleSystem::ScriptClassId) return 0;
    const auto& system = *static_cast<ParticleSystem*>(entity);
    lua_pushnumber(L, static_cast<f64>(system.getParticles().size()));
    lua_pushnumber(L, system.getEmittedCount());
    lua_pushnumber(L, system.getStartTimer());
    lua_pushnumber(L, system.getStopTimer());
    lua_pushnumber(L, system.getTime());
    return 5;
}

// precipitationState(id): a precipitation's wanted and greatest drop counts and its wind.
int precipitationState(lua_State* L) {
    Entity* const entity = EntityManager::getInstance().getEntity(static_cast<u32>(luaL_checknumber(L, 1)));
    if (entity == nullptr || entity->getScriptClassId() != Precipitation::ScriptClassId) return 0;
    const auto& rain = *static_cast<Precipitation*>(entity);
    lua_pushnumber(L, rain.getActiveDropCount());
    lua_pushnumber(L, rain.getMaxDrops());
    for (const f32 v : {rain.getWindVelocity().x, rain.getWindVelocity().y, rain.getWindVelocity().z})
        lua_pushnumber(L, v);
    return 5;
}

// newBareNavigationMeshNode(): the id of a new navigation mesh node without a mesh;
// delete(id) frees it.
int newBareNavigationMeshNode(lua_State* L) {
    lua_pushnumber(L, (new NavigationMeshScenegraphNode("bare"))->getId());
    return 1;
}

// NotIds: values that name no object where an id is read (not numbers, or numbers that
// stand for no integer), each with the text that the messages about unknown ids give.
constexpr char NotIds[] = R"lua(
NotIds = {
    { text = "nil" },
    { value = "x", text = '"x"' },
    { value = "0", text = '"0"' },
    { value = true, text = "true" },
    { value = false, text = "false" },
    { value = {}, text = "table" },
    { value = 0 / 0, text = "nan" },
    { value = 1 / 0, text = "inf" },
    { value = -2 ^ 64, text = "-1.8446744073709552e+19" },
}
)lua";

void registerHelpers(LuaScriptSystem& host) {
    lua_State* const L = host.getState();
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, TestsKey);
    host.registerCFunction(declareTest, "test");
    host.registerCFunction(assertEquals, "assertEquals");
    host.registerCFunction(assertNear, "assertNear");
    host.registerCFunction(assertTrue, "assertTrue");
    host.registerCFunction(takeLog, "takeLog");
    host.registerCFunction(newTestEntity, "newTestEntity");
    host.registerCFunction(deleteTestEntity, "deleteTestEntity");
    host.registerCFunction(advanceTimers, "advanceTimers");
    host.registerCFunction(writeTestFile, "writeTestFile");
    host.registerCFunction(startEngine, "startEngine");
    host.registerCFunction(startPhysics, "startPhysics");
    host.registerCFunction(stepPhysics, "stepPhysics");
    host.registerCFunction(setPhysicsOverlapped, "setPhysicsOverlapped");
    host.registerCFunction(renderTestFrame, "renderTestFrame");
    host.registerCFunction(debugDrawState, "debugDrawState");
    host.registerCFunction(setDebugDrawMask, "setDebugDrawMask");
    host.registerCFunction(cullingGridResolution, "cullingGridResolution");
    host.registerCFunction(cullingGridBuilds, "cullingGridBuilds");
    host.registerCFunction(fogState, "fogState");
    host.registerCFunction(workStreamQueues, "workStreamQueues");
    host.registerCFunction(pendingPhysicsAdds, "pendingPhysicsAdds");
    host.registerCFunction(dispatchNetwork, "dispatchNetwork");
    host.registerCFunction(testPeerStart, "testPeerStart");
    host.registerCFunction(testPeerStop, "testPeerStop");
    host.registerCFunction(testPeerConnect, "testPeerConnect");
    host.registerCFunction(testPeerSend, "testPeerSend");
    host.registerCFunction(testPeerSendUnconnected, "testPeerSendUnconnected");
    host.registerCFunction(testPeerClose, "testPeerClose");
    host.registerCFunction(testPeerReceived, "testPeerReceived");
    host.registerCFunction(testMasterStart, "testMasterStart");
    host.registerCFunction(testMasterReceived, "testMasterReceived");
    host.registerCFunction(testMasterRefuse, "testMasterRefuse");
    host.registerCFunction(openAudioDevice, "openAudioDevice");
    host.registerCFunction(closeAudioDevice, "closeAudioDevice");
    host.registerCFunction(runAudioFrames, "runAudioFrames");
    host.registerCFunction(audioActiveSources, "audioActiveSources");
    host.registerCFunction(newBareNavigationMeshNode, "newBareNavigationMeshNode");
    host.registerCFunction(particleSystemState, "particleSystemState");
    host.registerCFunction(precipitationState, "precipitationState");
    host.registerCFunction(runUpdateables, "runUpdateables");
    host.registerCFunction(husbandryAnimals, "husbandryAnimals");
    host.runBuffer(NotIds, sizeof NotIds - 1, "NotIds", nullptr);
}

// Runs every declared case; returns (passed, failed).
std::pair<int, int> runTests(LuaScriptSystem& host) {
    lua_State* const L = host.getState();
    lua_getfield(L, LUA_REGISTRYINDEX, TestsKey);
    const int count = static_cast<int>(lua_objlen(L, -1));
    int passed = 0;
    int failed = 0;
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        lua_rawgeti(L, -1, 1);
        const std::string name = lua_tostring(L, -1);
        lua_rawgeti(L, -2, 2);
        if (lua_pcall(L, 0, 0, 0) == 0) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAILED %s: %s\n", name.c_str(),
                        lua_isstring(L, -1) ? lua_tostring(L, -1) : "(error object)");
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return {passed, failed};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lua_test_host file.lua\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in) {
        std::printf("Cannot read %s\n0 passed, 1 failed\n", argv[1]);
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "lua_test_host.XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::printf("Cannot make a temporary folder\n0 passed, 1 failed\n");
        return 1;
    }
    testFolder = folder;
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(folder + "/"));
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(SAMPLE_DIR "/"));
    // The program's folders and settings as the application's functions reach them: the
    // profile folder "TestGame/" (owned, as the program's is) with an empty "game.xml".
    EngineManager& engine = EngineManager::getInstance();
    engine.applicationName = "TestGame";
    engine.profilePath = folder + "/TestGame/";
    setMyGamesPathOverride(folder + "/");
    createDirectory(engine.profilePath);
    addOwnedFolder(engine.profilePath);
    DomXMLFile settings("ConfigFile", (engine.profilePath + "game.xml").c_str(), "game");
    engine.config = &settings;
    std::filesystem::create_directories(folder + "/sample");
    std::filesystem::copy(SAMPLE_DIR "/data/overlays", folder + "/sample/overlays");
    NullConsoleDevice renderDevice;
    consoleDevice = &renderDevice;
    engine.renderDevice = &renderDevice;
    ResourceManager::getInstance().addLoader(std::make_unique<TextureLoader>());
    Log::getInstance().addSink(&logSink);
    LuaScriptSystem* host = nullptr;
    startScriptSystem(&host);
    scriptHost = host;
    engine.setScriptSystem(host);
    ResourceManager::getInstance().addLoader(
        std::make_unique<GenericResourceLoader<SampleChunk>>(Resource::SampleChunkType));
    ResourceManager::getInstance().addLoader(
        std::make_unique<GenericResourceDescLoader<DensityMap, DensityMapDesc>>(
            Resource::DensityMapType));
    const std::vector<ScriptApiArea> areas = testApiAreas();
    registerScriptClasses(areas);
    registerScriptFunctions(*host, areas);
    registerHelpers(*host);
    setStreamTargets({&renderDevice, nullptr, host});

    int passed = 0;
    int failed = 0;
    if (!host->runBuffer(text.data(), text.size(), argv[1], nullptr)) {
        std::printf("FAILED loading %s: %s\n", argv[1], logSink.kept.c_str());
        failed = 1;
    } else {
        std::tie(passed, failed) = runTests(*host);
        if (passed + failed == 0) {
            std::printf("No test cases in %s\n", argv[1]);
            failed = 1;
        }
    }
    // The engine's loads and scene go before the script host whose references they hold;
    // the host is the test's own, not the engine's to delete.
    engine.setScriptSystem(nullptr);
    if (engineStarted) engine.shutdown();
    testPeer.reset();
    testFront.reset();
    testBack.reset();
    NetworkManager::getInstance().shutdown(0, 0);
    lua_settop(host->getState(), 0);
    closeAudioDevice(host->getState());
    delete host;
    setStreamTargets({});
    Overlay::releaseSharedResources();
    engine.renderDevice = nullptr;
    engine.config = nullptr;
    testEntities.clear();
    Log::getInstance().removeSink(&logSink);
    std::filesystem::remove_all(folder);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
