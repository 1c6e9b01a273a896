#pragma once

// The sample game hosted in a child run of this test program (support/InProcessGame.h),
// set up for calls that scripts should never be able to hurt the engine with: a network
// namespace of its own with only the loopback device (nothing a call starts reaches
// another host), a recorder in place of the web-page opener and the recording render
// device. Leak detection stays on in the child, so the engine's shutdown is checked too.

#include "base/app/EngineManager.h"
#include "base/app/WebPageOpener.h"
#include "base/loader/Y3DStreamingManager.h"
#include "base/script/LuaScriptSystem.h"
#include "support/InProcessGame.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Leaves the host's network for a namespace of its own and brings its loopback device up.
inline bool enterOwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// Runs the tests of filter in a fresh copy of the game folder with leak detection on;
// their exit code.
inline int runSweptGame(const std::string& name, const std::string& filter) {
    GameFolderCopy game;
    if (!game.scratch.valid()) return -1;
    const std::string folder = game.profile(name);
    GameProcess process(game.scratch.file("game/x86/tests"), {"--gtest_filter=" + filter},
                        folder + "output.txt",
                        {{"BK_GAME_RUN", name},
                         {"BK_GAME_FOLDER", game.scratch.file("")},
                         {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"}});
    const int code = process.wait();
    EXPECT_EQ(code, 0) << process.output();
    return code;
}

// The game of a child run, started and run until its scenes have loaded; the log of the
// game from then on is in log.
class SweptGame {
public:
    // False (after a test failure) when the game does not start.
    bool start() {
        if (!enterOwnNetwork()) {
            ADD_FAILURE() << "no network namespace of its own (needs root)";
            return false;
        }
        const std::string profile = std::string(std::getenv("BK_GAME_FOLDER")) + gameRunName();
        openedPages = profile + "/opened-pages.txt";
        recorder = profile + "/record-page.sh";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << openedPages << "'\n";
        chmod(recorder.c_str(), 0755);
        WebPageOpenerSettings& opener = getWebPageOpenerSettings();
        opener.opener = recorder;
        opener.waitForOpener = true;
        if (!game.start(std::getenv("BK_GAME_FOLDER"), gameRunName(),
                        [](u32) -> IRenderDevice* { return new RecordingRenderDevice(); },
                        "-skipIntro")) {
            ADD_FAILURE() << "the game did not start";
            return false;
        }
        // The sample's scenes and its herd's sheep load in the background: a slow machine
        // needs more frames for them.
        frames(10);
        if (!finishLoads()) {
            ADD_FAILURE() << "the sample's scenes did not load";
            return false;
        }
        // The console keeps every line it was shown, by design; the sweep's lines go past it.
        Log::getInstance().removeSink(&game.app().getConsole());
        log.pieces.clear();
        return true;
    }

    // Frames of the game; the device forgets what it recorded, which would otherwise grow
    // without end.
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            game.app().runFrame();
            if (auto* device = dynamic_cast<RecordingRenderDevice*>(EngineManager::getInstance().renderDevice)) {
                device->calls.clear();
                device->draws.clear();
                device->clears.clear();
                device->compiles.clear();
                device->parameterWrites.clear();
                device->shaderParameters.clear();
            }
        }
    }

    // Frames until the scene loads in the background have reached their callbacks, for at
    // most ProcessTimeout (a busy machine loads slowly); false when some are still running
    // then.
    bool finishLoads() {
        const Y3DStreamingManager* const loads = EngineManager::getInstance().getStreamingManager();
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        while (loads != nullptr && loads->getNumPendingLoads() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    LuaScriptSystem& host() const { return *EngineManager::getInstance().getScriptSystem(); }
    lua_State* state() const { return host().getState(); }
    // Runs Lua code in the game's host; false (after a test failure) when it fails.
    bool run(const std::string& code) {
        const bool done = host().runBuffer(code.data(), code.size(), "sweep", nullptr);
        EXPECT_TRUE(done) << code << "\n" << log.joined();
        return done;
    }
    const std::string& openedPagesFile() const { return openedPages; }

    RecordingLogSink log;

private:
    HostedGame game;
    std::string recorder;
    std::string openedPages;
};
