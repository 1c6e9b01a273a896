/*
 * Feeds a console from four threads through the log while the main thread types a command and
 * scrolls, then checks that no line was split, lost or doubled.
 */
#include "base/app/Console.h"
#include "base/app/ConsoleCommand.h"
#include "base/core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Log lines from other threads arrive whole while the main thread types and runs commands.
TEST(ConsoleConcurrencyTest, LogLinesFromOtherThreadsArriveWhole) {
    constexpr int Threads = 4;
    constexpr int LinesPerThread = 500;
    Console console;
    bool flag = false;
    console.addCommand(new ConsoleCommand("flag", "", &flag, true));
    console.toggle();
    console.toggle();
    ASSERT_TRUE(Log::getInstance().addSink(&console));

    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < LinesPerThread; ++i) {
                const std::string line =
                    "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                Log::getInstance().writeText(line.c_str());
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        for (const char c : std::string("flag"))
            console.keyEvent(c, static_cast<u16>(c), true);
        console.keyEvent(Console::KeyReturn, 13, true);
        console.keyEvent(Console::KeyPageUp, 0, true);
        console.keyEvent(Console::KeyPageDown, 0, true);
    }
    // The writers are joined before the sink is removed, so all their text has arrived, and the
    // console leaves the log before it is destroyed.
    for (std::thread& writer : writers)
        writer.join();
    Log::getInstance().removeSink(&console);

    const std::vector<std::string> output = console.getOutput();
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < LinesPerThread; i += 97) {
            const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i);
            EXPECT_EQ(std::count(output.begin(), output.end(), line), 1) << line;
        }
    }
    // A substring search also counts a thread's line that was joined to other text.
    const auto fromThreads = std::count_if(output.begin(), output.end(), [](const auto& line) {
        return line.find("thread ") != std::string::npos;
    });
    EXPECT_EQ(fromThreads, Threads * LinesPerThread);
    // Thread text landing inside an echo would bring this count below 200.
    EXPECT_EQ(std::count(output.begin(), output.end(), "# flag"), 200);
    EXPECT_FALSE(flag); // toggled an even number of times
}

} // namespace
