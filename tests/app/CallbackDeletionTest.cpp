// The built harrowgame as a dedicated server running a start-up script whose callbacks
// delete what the engine is still handing them (tests/data/callbackdeletion): ray casts
// and overlaps that delete the whole yard or take each body they are handed out of
// physics while no step runs, delete listeners that delete their node's ancestors, and a
// compound body's child shape deleted before a trigger sees it or by the trigger's own
// callback. Under the sanitizers a read of a deleted node ends the run by a signal.

#include "ScriptedGame.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

constexpr const char* Prefix = "Callback deletion test: ";

// The number a line of the script ends its text with, or -1 when the line is missing.
int reportsOf(const std::string& output, const std::string& text) {
    const std::regex line(std::string(Prefix) + text + ": (\\d+) reports\n");
    std::smatch match;
    return std::regex_search(output, match, line) ? std::stoi(match[1]) : -1;
}

void expectQueries(const std::string& output, const char* when) {
    const char* const queries[] = {"raycastAll", "raycastClosest", "overlapSphere", "overlapBox"};
    for (const char* query : queries) {
        const std::string name = std::string(when) + " " + query;
        // The first callback deletes the yard: no later hit of it is reported.
        EXPECT_EQ(reportsOf(output, name + " with onDeleteYard"), 1) << name;
        // Each body taken out of physics leaves the bodies after it reported.
        const int removed = reportsOf(output, name + " with onRemoveReported");
        if (std::string(query) == "raycastAll")
            EXPECT_EQ(removed, 2) << name << ": the crate and the floor below it";
        else if (std::string(query) == "raycastClosest")
            EXPECT_EQ(removed, 1) << name;
        else
            EXPECT_GT(removed, 2) << name;
    }
}

TEST(CallbackDeletionTest, CallbacksDeletingWhatTheyAreHandedEndTheRunCleanly) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program =
        makeScriptedGame(scratch.file("game"), TEST_DATA_DIR "/callbackdeletion/startup.lua");
    ASSERT_FALSE(program.empty());

    // The frame limit only guards against a script that never ends the run.
    GameProcess process(program,
                        {"-server", "-profile", scratch.file("P"), "-exitAfterFrames", "3000"},
                        scratch.file("output.txt"));
    const int exitCode = process.wait();
    const std::string output = process.output();
    ASSERT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find(std::string(Prefix) + "done\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("reported the deleted node"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;

    expectQueries(output, "idle");
    expectQueries(output, "unstepped");
    for (const char* levels : {"1", "2"})
        EXPECT_NE(output.find(std::string(Prefix) + "a listener deleted the node's ancestor " +
                              levels + " levels up: heard 1, all gone true\n"),
                  std::string::npos)
            << levels << output;
    // The cart's remaining shape still passes through the gate; the deleted one is never
    // reported (the script prints any report of a deleted node).
    for (const char* when : {"before the steps", "by the trigger"}) {
        const std::regex line(std::string(Prefix) + "a compound child deleted " + when +
                              ": the cart's other shape entered (\\d+), left \\d+\n");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(output, match, line)) << when << output;
        EXPECT_GE(std::stoi(match[1]), 1) << when;
    }
}

} // namespace
