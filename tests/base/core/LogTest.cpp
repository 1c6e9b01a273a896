/*
 * Checks how the global log formats values and hands them to its sinks. Every writer call passes
 * one piece of text at once to the registered sinks, in the order they were added, and nothing is
 * kept for sinks added later. A recording sink adds itself when constructed and removes itself
 * when destroyed, so its scope decides what it hears. The log is shared between tests, and some of
 * them need it to start without sinks.
 */
#include "base/core/Log.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

struct WriterCase {
    const char* name;
    std::function<void(Log&)> write;
    const char* expected;
};

TEST(Log, WritersDeliverOnePieceEachFormattedAsStated) {
    // Floats are written with six decimals and no exponent. The huge one takes 47 characters: a
    // sign, 39 digits, the point and 6 decimals, which a buffer for formatting has to hold.
    const WriterCase cases[] = {
        {"text", [](Log& l) { l.writeText("Error: x"); }, "Error: x"},
        {"char", [](Log& l) { l.writeChar('q'); }, "q"},
        {"int", [](Log& l) { l.writeInt(-3); }, "-3"},
        {"uint max", [](Log& l) { l.writeUInt(4294967295u); }, "4294967295"},
        {"float", [](Log& l) { l.writeFloat(1.5f); }, "1.500000"},
        {"float huge", [](Log& l) { l.writeFloat(-3.4e38f); },
         "-339999995214436424907732413799364296704.000000"},
        {"bool false", [](Log& l) { l.writeBool(false); }, "false"},
        {"bool true", [](Log& l) { l.writeBool(true); }, "true"},
    };
    for (const auto& c : cases) {
        RecordingLogSink sink;
        c.write(Log::getInstance());
        ASSERT_EQ(sink.pieces.size(), 1u) << c.name;
        EXPECT_EQ(sink.pieces[0], c.expected) << c.name;
    }
}

TEST(Log, ChainedPiecesReachEverySinkInRegistrationOrder) {
    std::vector<std::string> order;
    // Unlike the recording sink, this one does not register itself, so the test adds and removes
    // it by hand. Both instances write to one vector, which makes the order between sinks visible.
    struct Tagged : ILogSink {
        Tagged(std::vector<std::string>& out, std::string tag) : out(out), tag(std::move(tag)) {}
        void write(const char* t) override { out.push_back(tag + t); }
        std::vector<std::string>& out;
        std::string tag;
    } a(order, "a:"), b(order, "b:");
    Log& log = Log::getInstance();
    log.addSink(&a);
    log.addSink(&b);
    log.writeText("Error: Can't load resource: ").writeText("x.png").writeText("\n");
    log.removeSink(&a);
    log.removeSink(&b);
    const std::vector<std::string> expected = {"a:Error: Can't load resource: ",
                                               "b:Error: Can't load resource: ",
                                               "a:x.png", "b:x.png", "a:\n", "b:\n"};
    EXPECT_EQ(order, expected);
}

TEST(Log, RemovingKeepsOrderAndIgnoresUnknownSinks) {
    Log& log = Log::getInstance();
    const u32 before = log.getNumSinks();
    RecordingLogSink first, middle, last;
    RecordingLogSink stranger;
    // Four sinks were added: removing the stranger leaves before + 3, the repeat changes nothing,
    // and removing the middle one gives before + 2.
    log.removeSink(&stranger);
    log.removeSink(&stranger); // already gone: no change
    log.removeSink(&middle);
    EXPECT_EQ(log.getNumSinks(), before + 2);
    log.writeText("x");
    EXPECT_EQ(first.pieces.size(), 1u);
    EXPECT_TRUE(middle.pieces.empty());
    EXPECT_EQ(last.pieces.size(), 1u);
    log.addSink(&middle); // so that its destructor has something to remove
}

TEST(Log, TableHoldsSixSinksAndRefusesTheSeventh) {
    Log& log = Log::getInstance();
    // The count below is absolute, so a sink left behind by another test would spoil it.
    ASSERT_EQ(log.getNumSinks(), 0u);
    RecordingLogSink s[Log::MaxSinks];
    RecordingLogSink extra; // constructor's addSink is refused
    EXPECT_EQ(log.getNumSinks(), Log::MaxSinks);
    log.writeText("x");
    EXPECT_TRUE(extra.pieces.empty());
    // The sixth and last place in the table still receives text.
    EXPECT_EQ(s[5].pieces.size(), 1u);
}

TEST(Log, WithoutSinksWritesAreLost) {
    ASSERT_EQ(Log::getInstance().getNumSinks(), 0u);
    Log::getInstance().writeText("nobody hears this");
    RecordingLogSink late;
    EXPECT_TRUE(late.pieces.empty());
}

TEST(Log, ErrorAtSourcePlace) {
    {
        RecordingLogSink sink;
        // Without a file name the line number 12 is dropped too, and the message ends with a line
        // break.
        logErrorAt("Invalid culling mode", nullptr, 12);
        const std::vector<std::string> expected = {"Error", ": ", "Invalid culling mode", "\n"};
        EXPECT_EQ(sink.pieces, expected);
    }
    RecordingLogSink sink;
    logErrorAt("Invalid depthFunc", "src/base/3d/Device.cpp", 42);
    // With a file name the place follows on a second line, and no line break ends it.
    EXPECT_EQ(sink.joined(), "Error: Invalid depthFunc\n  src/base/3d/Device.cpp(42)");
}

} // namespace
