/*
 * Drives the profiler through whole frames and compares the text of its report. Most tests pass
 * their own times to beginLabel and endLabel, so the expected numbers are exact and do not depend
 * on how fast the machine runs. A frame goes in a fixed order: switch the report on, beginFrame,
 * nested pairs of begin and end, then buildReport. Each value line holds the call count, the total
 * and own time in microseconds, and the percentage of the parent's time.
 */
#include "base/util/Profiler.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Id = ProfilerLabelId;

constexpr u64 us = 1000; // counter ticks are nanoseconds

class ProfilerTest : public testing::Test {
protected:
    void SetUp() override {
        // This must come before beginFrame, since a frame records only if the report was on when
        // it began.
        profiler.setReportEnabled(true);
        profiler.beginFrame();
    }
    void begin(Id label, u64 atUs) { profiler.beginLabel(label, atUs * us); }
    void end(Id label, u64 atUs) { profiler.endLabel(label, atUs * us); }
    // A label with nothing nested inside.
    void span(Id label, u64 fromUs, u64 toUs) {
        begin(label, fromUs);
        end(label, toUs);
    }

    // The clock is fixed because this counter's ticks are nanoseconds, which makes the reported
    // microseconds exact.
    Profiler profiler{ProfilerClock::PerformanceCounter};
};

TEST_F(ProfilerTest, ReportIsTheCallTreeInPreOrderOfFirstUse) {
    begin(Id::GameRoot, 0);
    begin(Id::Update, 0);
    span(Id::ScriptingUpdate, 100, 200); // a high index used before a low one
    span(Id::Physics, 200, 400);
    end(Id::Update, 400);
    span(Id::Render, 400, 800);
    end(Id::GameRoot, 800);
    span(Id::SwapBuffers, 800, 1000); // a second outermost label shares the frame
    profiler.buildReport();

    EXPECT_EQ(profiler.getReportLabels(), "Game Root\n"
                                          "  Update\n"
                                          "    Scripting Update\n"
                                          "    Physics\n"
                                          "  Render\n"
                                          "Swap Buffers\n");
    // Own time is the total less that of the nested labels: Update has 400 - 100 - 200 = 100. An
    // outermost label is measured against the sum of all outermost ones, so Game Root has 800 of
    // 800 + 200, or 80 percent, while Update has 400 of 800.
    EXPECT_EQ(profiler.getReportValues(), "    1      800        0    80\n"
                                          "    1      400      100    50\n"
                                          "    1      100      100    25\n"
                                          "    1      200      200    50\n"
                                          "    1      400      400    50\n"
                                          "    1      200      200    20\n");
}

TEST_F(ProfilerTest, LabelUnderTwoParentsIsListedOnceWithShareZeroAndUnnamedLabelsDoNothing) {
    begin(Id::GameRoot, 0);
    begin(Id::Update, 0);
    span(Id::AudioUpdate, 100, 200);
    end(Id::Update, 400);
    begin(Id::Render, 400);
    span(Id::AudioUpdate, 500, 800);
    begin(Id::Unnamed51, 850);
    // Unnamed labels take no time from Render either, whose own time below is 600 - 300 = 300.
    span(Id::Unnamed52, 860, 870);
    end(Id::Unnamed51, 900); // must not pop Render
    end(Id::Render, 1000);
    end(Id::GameRoot, 1000);
    profiler.buildReport();

    EXPECT_EQ(profiler.getReportLabels(), "Game Root\n"
                                          "  Update\n"
                                          "    Audio Update\n"
                                          "  Render\n");
    // Audio Update adds up both calls, 100 + 300 = 400. With two parents there is no single total
    // to measure it against, so its share is 0, yet each parent still subtracts its own part.
    EXPECT_EQ(profiler.getReportValues(), "    1     1000        0   100\n"
                                          "    1      400      300    40\n"
                                          "    2      400      400     0\n"
                                          "    1      600      300    60\n");
    const ProfilerLabel& audio = profiler.getLabel(Id::AudioUpdate);
    // No single parent can be named, so the field reads -1. The depth is 2 under either one.
    EXPECT_EQ(audio.parent, -1);
    EXPECT_EQ(audio.depth, 2u);
    EXPECT_EQ(audio.count, 2u);
    for (const Id unnamed : {Id::Unnamed51, Id::Unnamed52}) {
        const ProfilerLabel& l = profiler.getLabel(unnamed);
        EXPECT_EQ(l.name, nullptr);
        // The fields are added up so that one comparison shows none of them was touched.
        EXPECT_EQ(l.count + l.start + l.totalTicks + l.childTicks + l.order + l.depth, 0u);
    }
}

TEST_F(ProfilerTest, ZeroTicksGiveShareZero) {
    begin(Id::GameRoot, 5);
    span(Id::Update, 5, 5);
    end(Id::GameRoot, 5);
    profiler.buildReport();
    EXPECT_EQ(profiler.getReportLabels(), "Game Root\n  Update\n");
    // The parent and the frame both total 0 here, so the share has to be given as 0 without
    // dividing.
    EXPECT_EQ(profiler.getReportValues(), "    1        0        0     0\n"
                                          "    1        0        0     0\n");
}

TEST_F(ProfilerTest, EachFrameStartsAfreshAndNoReportIsBuiltWhileDisabled) {
    span(Id::Streaming, 0, 10);
    profiler.buildReport();
    // The next frame must clear the counts of Streaming, or it would turn up again in the second
    // report.
    profiler.beginFrame();
    span(Id::Render, 0, 10);
    profiler.buildReport();
    EXPECT_EQ(profiler.getReportLabels(), "Render\n");
    EXPECT_EQ(profiler.getLabel(Id::Streaming).count, 0u);

    profiler.setReportEnabled(false);
    profiler.beginFrame();
    span(Id::Update, 0, 10);
    profiler.buildReport();
    EXPECT_EQ(profiler.getReportLabels(), "Render\n"); // the last report stays
}

// Labels cost nothing while nobody reads them: a frame records only when it began with the
// report enabled, so that switching the report on mid-frame never sees half a frame.
TEST_F(ProfilerTest, FramesBegunWithTheReportOffRecordNothing) {
    profiler.setReportEnabled(false);
    profiler.beginFrame();
    span(Id::Update, 0, 10);
    // This label begins while nothing is recorded and ends after the report was switched on. The
    // end must be ignored, as it has no matching begin.
    profiler.beginLabel(Id::Render);
    profiler.setReportEnabled(true);
    profiler.endLabel(Id::Render);
    EXPECT_EQ(profiler.getLabel(Id::Update).count, 0u);
    EXPECT_EQ(profiler.getLabel(Id::Render).count, 0u);

    profiler.beginFrame();
    begin(Id::GameRoot, 0);
    // Without a time argument the label reads the clock itself. Its times then have nothing to do
    // with the fixed 0 and 10 around it, so only names and counts are checked.
    profiler.beginLabel(Id::Render);
    profiler.endLabel(Id::Render);
    end(Id::GameRoot, 10);
    profiler.buildReport();
    EXPECT_EQ(profiler.getReportLabels(), "Game Root\n  Render\n");
    EXPECT_EQ(profiler.getLabel(Id::Render).count, 1u);
}

TEST_F(ProfilerTest, NestingBeyondTheStackAndStrayEndsLeaveTheProfilerSound) {
    // Three times the stack's size, so most begins find no room. Their ends must be matched up
    // just the same, or later ends would pop the wrong labels.
    constexpr int Deep = 3 * Profiler::StackSize;
    for (int i = 0; i < Deep; ++i)
        begin(Id::Render, static_cast<u64>(i));
    for (int i = 0; i < Deep; ++i)
        end(Id::Render, static_cast<u64>(Deep + i));
    end(Id::Update, 0); // an end without a begin
    // A normal frame afterwards shows that nothing was left on the stack: 40 in total, 30 of it
    // nested, leaves 10 and a share of 75 percent.
    profiler.beginFrame();
    begin(Id::GameRoot, 0);
    span(Id::Update, 0, 30);
    end(Id::GameRoot, 40);
    profiler.buildReport();
    EXPECT_EQ(profiler.getReportLabels(), "Game Root\n  Update\n");
    EXPECT_EQ(profiler.getReportValues(), "    1       40       10   100\n"
                                          "    1       30       30    75\n");
}

// The fastest clock (the time-stamp counter where it is invariant) is reported in the
// performance counter's microseconds: a label around a stretch of known counter time reports
// that time.
TEST(ProfilerClockTest, LabelsOfTheFastestClockReportCounterMicroseconds) {
    // No clock is named, so the profiler picks the fastest one available.
    Profiler profiler;
    profiler.setReportEnabled(true);
    profiler.beginFrame();
    // The counter is read outside and inside both label calls. The label's true time therefore
    // lies between the inner and the outer stretch, whatever the calls themselves cost.
    const u64 outerStart = readPerformanceCounter();
    profiler.beginLabel(Id::Update);
    const u64 innerStart = readPerformanceCounter();
    // Spins for 20 million nanoseconds, or 20 ms, long enough for the cost of reading the clocks
    // to be negligible.
    while (readPerformanceCounter() - innerStart < 20'000'000u) {
    }
    const u64 innerEnd = readPerformanceCounter();
    profiler.endLabel(Id::Update);
    const u64 outerEnd = readPerformanceCounter();
    profiler.buildReport();

    unsigned count = 0;
    double total = 0, self = 0, share = 0;
    // Only one label was used, so the first four numbers are its whole line.
    ASSERT_EQ(std::sscanf(profiler.getReportValues().c_str(), "%u %lf %lf %lf", &count, &total,
                          &self, &share),
              4);
    EXPECT_EQ(count, 1u);
    // The rate between the clocks is measured over the same stretch: a few percent cover
    // a reading of the two clocks that was interrupted in between.
    EXPECT_GE(total, ticksToMilliseconds(innerEnd - innerStart) * 1000.0 * 0.95);
    // Milliseconds times 1000 are the report's microseconds, and the last factor is the 5 percent
    // allowance.
    EXPECT_LE(total, ticksToMilliseconds(outerEnd - outerStart) * 1000.0 * 1.05);
}

} // namespace
