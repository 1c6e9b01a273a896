/*
 * Calls onStopDebugging on a second thread while the first reads the restart arguments, to check
 * that a reader gets the text whole or empty and that quitting stays requested.
 */
#include "base/app/EngineManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// The debugger's connection thread asks to stop while the main loop reads the requests.
TEST(EngineManagerConcurrencyTest, AStopRequestFromAnotherThreadIsSeenWhole) {
    EngineManager engine;
    // Too long for a string's inline buffer, so an unguarded read could touch memory being freed.
    engine.requestExit(true, "-restart arguments long enough to live on the heap");
    std::thread debugger([&engine] {
        for (int i = 0; i < 200; ++i)
            engine.onStopDebugging();
    });
    for (int i = 0; i < 200; ++i) {
        const std::string arguments = engine.getRestartArguments();
        EXPECT_TRUE(arguments.empty() || arguments[0] == '-');
        EXPECT_TRUE(engine.isQuitRequested());
    }
    debugger.join();
    EXPECT_FALSE(engine.isRestartRequested());
    EXPECT_EQ(engine.getRestartArguments(), "");
}

} // namespace
