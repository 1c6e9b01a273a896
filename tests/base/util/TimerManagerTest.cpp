#include "base/util/TimerManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

// Appends its tag to a shared trace when it fires, then runs an optional action.
class TraceListener : public TimerManager::TimerListener {
public:
    TraceListener(std::string& trace, char tag) : trace(trace), tag(tag) {}
    void onTimer() override {
        trace += tag;
        if (action) action();
    }

    std::string& trace;
    char tag;
    std::function<void()> action;
};

class TimerManagerTest : public testing::Test {
protected:
    TimerManager timers;
    std::string trace;
    TraceListener a{trace, 'a'}, b{trace, 'b'}, c{trace, 'c'}, d{trace, 'd'};
};

TEST_F(TimerManagerTest, FiresByDueTimeAndEqualDueTimesInInsertionOrder) {
    timers.addTimer(&a, 30.0f);
    timers.addTimer(&b, 10.0f);
    timers.addTimer(&c, 10.0f);
    timers.addTimer(&d, 20.0f);
    timers.update(9.5f);
    EXPECT_EQ(trace, "");
    timers.update(10.5f); // now 20: due times up to and including now fire
    EXPECT_EQ(trace, "bcd");
    timers.update(10.0f);
    EXPECT_EQ(trace, "bcda");
    EXPECT_EQ(timers.getNow(), 30.0);
    timers.update(100.0f);
    EXPECT_EQ(trace, "bcda"); // each entry fires once
}

TEST_F(TimerManagerTest, DelayIsCountedFromTheClockWhenAdded) {
    timers.update(50.0f);
    timers.addTimer(&a, 10.0f);
    timers.update(9.0f);
    EXPECT_EQ(trace, "");
    timers.update(1.0f);
    EXPECT_EQ(trace, "a");
}

TEST_F(TimerManagerTest, DelayZeroFiresAtTheNextUpdateEvenWithDtZero) {
    timers.addTimer(&a, 0.0f);
    EXPECT_EQ(trace, "");
    timers.update(0.0f);
    EXPECT_EQ(trace, "a");
}

// A NaN due time would break the order of the list: behind a timer that is not due yet it
// would never fire.
TEST_F(TimerManagerTest, DelayNaNCountsAsZeroAndKeepsTheOrder) {
    timers.addTimer(&a, 1000.0f);
    timers.addTimer(&b, std::nanf(""));
    timers.addTimer(&c, 5.0f);
    timers.update(0.0f);
    EXPECT_EQ(trace, "b");
    timers.update(5.0f);
    EXPECT_EQ(trace, "bc");
}

TEST_F(TimerManagerTest, TimerReaddedFromItsCallbackFiresAtALaterUpdate) {
    a.action = [&] { timers.addTimer(&a, 0.0f); }; // a repeating timer
    timers.addTimer(&a, 5.0f);
    timers.update(5.0f);
    EXPECT_EQ(trace, "a");
    timers.update(0.0f);
    EXPECT_EQ(trace, "aa");
}

TEST_F(TimerManagerTest, RemovingTakesOnlyTheEarliestEntryOfTheListener) {
    timers.addTimer(&a, 20.0f);
    timers.addTimer(&a, 10.0f);
    timers.addTimer(&b, 15.0f);
    timers.removeTimer(&a);
    timers.removeTimer(&c); // has no entry: nothing changes
    timers.update(15.0f);
    EXPECT_EQ(trace, "b");
    timers.update(5.0f);
    EXPECT_EQ(trace, "ba");
}

TEST_F(TimerManagerTest, ListenerRemovedByAnEarlierCallbackOfTheSameUpdateIsNeverCalled) {
    auto doomed = std::make_unique<TraceListener>(trace, 'x');
    a.action = [&] {
        timers.removeTimer(doomed.get());
        doomed.reset(); // its owner deletes it once it is off the timers
    };
    timers.addTimer(&a, 1.0f);
    timers.addTimer(doomed.get(), 2.0f);
    timers.addTimer(&b, 3.0f);
    timers.update(5.0f); // all three are due in this update
    EXPECT_EQ(trace, "ab");
    timers.update(5.0f);
    EXPECT_EQ(trace, "ab");
}

TEST_F(TimerManagerTest, RemovingFromACallbackPrefersTheEntryStillWaitingInTheUpdate) {
    // b is due twice: once in this update, once later. a removes b once: the pending call
    // goes, the later entry stays.
    a.action = [&] { timers.removeTimer(&b); };
    timers.addTimer(&a, 1.0f);
    timers.addTimer(&b, 2.0f);
    timers.addTimer(&b, 50.0f);
    timers.update(5.0f);
    EXPECT_EQ(trace, "a");
    timers.update(50.0f);
    EXPECT_EQ(trace, "ab");
}

TEST_F(TimerManagerTest, CallbackRemovingItselfRemovesItsNextEntry) {
    a.action = [&] { timers.removeTimer(&a); };
    timers.addTimer(&a, 1.0f);
    timers.addTimer(&a, 10.0f);
    timers.update(5.0f);
    timers.update(10.0f);
    EXPECT_EQ(trace, "a");
}

TEST(TimerManager, ProcessWideManagerIsOneObject) {
    EXPECT_EQ(&TimerManager::getInstance(), &TimerManager::getInstance());
}

} // namespace
